#pragma once

#include <cstddef>
#include <string>

// A read-only, private mapping of a whole file, unmapped when it goes. The
// file may be renamed over or removed while mapped: the mapping keeps the
// bytes it was made of.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file open at `fd`. False with errno set when it cannot be
    // mapped; an empty file maps to an empty view.
    bool Map(int fd);

    const void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    void Unmap();

    void* m_data = nullptr;
    std::size_t m_size = 0;
};
