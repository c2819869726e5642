#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The one way a test reads a file: every byte of the file at `path`; empty
// when it cannot be read.
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of the file at `path`, each without its '\n' (a "\r" before it
// is kept, for the files written with CR LF).
inline std::vector<std::string> FileLines(const std::string& path)
{
    const std::string bytes = FileBytes(path);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}
