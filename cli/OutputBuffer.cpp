/*
 * Gathers small pieces in one block and writes it out when the next piece does not fit, or on
 * Flush or destruction. The first write error sticks and turns later writes into no-ops.
 */
#include "cli/OutputBuffer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

OutputBuffer::OutputBuffer(int fd, std::size_t capacity)
    : m_fd(fd), m_capacity(capacity), m_data(std::make_unique_for_overwrite<char[]>(capacity))
{
}

OutputBuffer::~OutputBuffer() { Flush(); }

void OutputBuffer::Append(std::string_view bytes)
{
    // `m_used` never exceeds `m_capacity`, so the subtraction cannot wrap. With capacity 10 and 8
    // used, 3 bytes force a flush and then start the block.
    if (bytes.size() > m_capacity - m_used) {
        Flush();
        if (bytes.size() > m_capacity) {
            WriteAll(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(m_data.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
}

bool OutputBuffer::Flush()
{
    WriteAll(m_data.get(), m_used);
    m_used = 0;
    return m_error == 0;
}

void OutputBuffer::WriteAll(const char* bytes, std::size_t size)
{
    // After a failure the rest is dropped: the caller reports the first error.
    while (size > 0 && m_error == 0) {
        const ssize_t written = write(m_fd, bytes, size);
        if (written < 0) {
            // An interrupted write is retried with the same bytes.
            if (errno != EINTR)
                m_error = errno;
            continue;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}
