#include "platform/HandleTable.h"

#include <functional>

namespace {

std::size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

} // namespace

std::string_view HandleTable::KeyOf(std::int32_t number) const
{
    const Entry& entry = m_entries[static_cast<std::size_t>(number)];
    return std::string_view(m_bytes).substr(entry.offset, entry.length);
}

std::size_t HandleTable::SlotOf(std::string_view key) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t free = m_slots.size();
    for (std::size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
        const std::int32_t number = m_slots[slot];
        if (number == kEmpty)
            return free != m_slots.size() ? free : slot;
        if (number == kTombstone) {
            if (free == m_slots.size())
                free = slot;
        } else if (KeyOf(number) == key) {
            return slot;
        }
    }
}

int HandleTable::Find(std::string_view key) const
{
    if (m_slots.empty())
        return kNone;
    const std::int32_t number = m_slots[SlotOf(key)];
    return number >= 0 ? number : kNone;
}

int HandleTable::Add(std::string_view key)
{
    // At most three quarters of the slots taken, tombstones included, so
    // that every probe ends soon at an empty one.
    if ((m_live + m_tombstones + 1) * 4 > m_slots.size() * 3)
        Rehash();
    const std::size_t slot = SlotOf(key);
    if (m_slots[slot] >= 0)
        return m_slots[slot];
    if (m_slots[slot] == kTombstone)
        --m_tombstones;
    const auto number = static_cast<std::int32_t>(m_entries.size());
    m_entries.push_back({static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(key.size())});
    m_bytes.append(key);
    m_slots[slot] = number;
    ++m_live;
    return number;
}

bool HandleTable::Remove(int number)
{
    if (number < 0 || static_cast<std::size_t>(number) >= m_entries.size() ||
        m_entries[static_cast<std::size_t>(number)].length == kRemoved)
        return false;
    Entry& entry = m_entries[static_cast<std::size_t>(number)];
    m_slots[SlotOf(KeyOf(number))] = kTombstone;
    ++m_tombstones;
    --m_live;
    m_removedBytes += entry.length;
    entry.length = kRemoved;
    // Folders come and go for as long as the program runs: the bytes of
    // those gone are given back once they are half of all.
    if (m_removedBytes > 4096 && m_removedBytes * 2 > m_bytes.size())
        CompactBytes();
    return true;
}

void HandleTable::Rehash()
{
    // Twice the slots the live keys need at most, so that the table grows
    // only when they do and tombstones alone just clear it.
    std::size_t size = 16;
    while (size * 3 < (m_live + 1) * 4 * 2)
        size *= 2;
    m_slots.assign(size, kEmpty);
    m_tombstones = 0;
    const std::size_t mask = size - 1;
    for (std::size_t number = 0; number < m_entries.size(); ++number) {
        if (m_entries[number].length == kRemoved)
            continue;
        std::size_t slot = Hash(KeyOf(static_cast<std::int32_t>(number))) & mask;
        while (m_slots[slot] != kEmpty)
            slot = (slot + 1) & mask;
        m_slots[slot] = static_cast<std::int32_t>(number);
    }
}

void HandleTable::CompactBytes()
{
    std::string bytes;
    bytes.reserve(m_bytes.size() - m_removedBytes);
    for (Entry& entry : m_entries) {
        if (entry.length == kRemoved)
            continue;
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        bytes.append(m_bytes, entry.offset, entry.length);
        entry.offset = offset;
    }
    m_bytes = std::move(bytes);
    m_removedBytes = 0;
}
