/*
 * Holds the count, the length, the bytes and a closing NUL in one allocation, with the bytes right
 * behind the Block. Copies share it, and the last holder to let go frees it.
 */
#include "store/SharedText.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

SharedText::SharedText(std::string_view bytes)
{
    if (bytes.size() > UINT32_MAX)
        throw std::length_error("SharedText: text too long");
    void* memory = ::operator new(sizeof(Block) + bytes.size() + 1);
    m_block = new (memory) Block{{1}, static_cast<std::uint32_t>(bytes.size())};
    std::memcpy(m_block->Bytes(), bytes.data(), bytes.size());
    m_block->Bytes()[bytes.size()] = '\0';
}

SharedText::SharedText(const SharedText& other) noexcept : m_block(other.m_block)
{
    // Relaxed is enough: `other` keeps the block alive meanwhile.
    if (m_block)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}

SharedText& SharedText::operator=(SharedText other) noexcept
{
    // `other` leaves with the old block and releases it, even on self-assignment.
    std::swap(m_block, other.m_block);
    return *this;
}

SharedText::~SharedText() { Release(); }

std::string_view SharedText::View() const noexcept
{
    if (!m_block)
        return std::string_view("", 0);
    return std::string_view(m_block->Bytes(), m_block->size);
}

void SharedText::Release() noexcept
{
    // acq_rel makes the other holders' use of the block happen before its deletion.
    if (m_block && m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_block->~Block();
        ::operator delete(m_block);
    }
    m_block = nullptr;
}
