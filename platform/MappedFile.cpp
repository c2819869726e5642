/*
 * Owns one mapping at a time as an address and a length: moves hand both over and leave the source
 * empty, and Unmap clears them so that no mapping is released twice.
 */
#include "platform/MappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        Unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool MappedFile::Map(int fd)
{
    Unmap();
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // mmap refuses a length of zero, so an empty file succeeds here with no mapping.
    if (st.st_size == 0)
        return true;
    void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return false;
    m_data = data;
    m_size = static_cast<std::size_t>(st.st_size);
    return true;
}

void MappedFile::Unmap()
{
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
