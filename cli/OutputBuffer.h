#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Output to a file descriptor in large blocks. A search may print a million
// paths; one write(2) per megabyte instead of one per line is what keeps
// printing them from costing more than finding them.
class OutputBuffer {
public:
    explicit OutputBuffer(int fd, std::size_t capacity = std::size_t{1} << 20);
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void Append(std::string_view bytes);
    void Put(char byte)
    {
        if (m_used == m_capacity)
            Flush();
        m_data[m_used++] = byte;
    }

    // Writes out what is buffered. False once any write has failed; the
    // errno of the first failure is kept in Error().
    bool Flush();
    int Error() const { return m_error; }

private:
    void WriteAll(const char* bytes, std::size_t size);

    int m_fd;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    std::unique_ptr<char[]> m_data;
    int m_error = 0;
};
