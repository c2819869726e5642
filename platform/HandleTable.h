#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Numbers the keys that fanotify names folders by (a file system's id and a
// file handle, a few dozen bytes each) and finds a key's number again, for a
// hundred thousand folders and more. Kept flat, so a folder costs its key's
// bytes and about a dozen more, not a node and a string of its own: the keys
// side by side in one buffer, and an open-addressed table of numbers.
//
// Numbers count up from 0 and are never given again, so an event that names
// a folder removed meanwhile cannot be taken for another one.
class HandleTable {
public:
    static constexpr int kNone = -1;

    // The number of `key`: its own if it has one, else a new one.
    int Add(std::string_view key);
    // The number of `key`, or kNone.
    int Find(std::string_view key) const;
    // Forgets the key numbered `number`. False when there is none.
    bool Remove(int number);

    // How many keys have a number now.
    std::size_t Size() const { return m_live; }
    // How many numbers were ever given.
    std::size_t NumbersGiven() const { return m_entries.size(); }

private:
    struct Entry {
        std::uint32_t offset; // where its bytes start in m_bytes
        std::uint32_t length; // kRemoved once forgotten
    };
    static constexpr std::uint32_t kRemoved = UINT32_MAX;
    static constexpr std::int32_t kEmpty = -1;
    static constexpr std::int32_t kTombstone = -2;

    std::string_view KeyOf(std::int32_t number) const;
    // The slot holding `key`, or the free slot where it would go.
    std::size_t SlotOf(std::string_view key) const;
    void Rehash();
    void CompactBytes();

    std::string m_bytes;                // every key's bytes, side by side
    std::size_t m_removedBytes = 0;     // bytes of m_bytes that belong to forgotten keys
    std::vector<Entry> m_entries;       // by number
    std::vector<std::int32_t> m_slots;  // a number, kEmpty or kTombstone; a power of two long
    std::size_t m_live = 0;
    std::size_t m_tombstones = 0;
};
