#include "image/SectionSum.h"

#include <algorithm>
#include <cstring>

namespace {

// Odd constants with their bits well mixed; each lane's word is multiplied
// in and the sum turned, so that every input bit reaches the high bits.
constexpr std::uint64_t kMultiplyIn = 0xA0761D6478BD642Full;
constexpr std::uint64_t kMultiplyOut = 0xE7037ED1A0B428DBull;
constexpr std::uint64_t kLaneSeeds[4] = {0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull, 0x1D8E4E27C47D124Full,
                                         0xD3A2646CAB3487E3ull};

std::uint64_t Rotate(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

std::uint64_t Word(const char* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word); // a section's length need not be a multiple of 8
    return word;
}

std::uint64_t Mix(std::uint64_t lane, std::uint64_t word)
{
    return Rotate(lane + word * kMultiplyIn, 31) * kMultiplyOut;
}

// Every bit of the result depends on every bit of `value`.
std::uint64_t Avalanche(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    return value ^ (value >> 33);
}

} // namespace

SectionSummer::SectionSummer() : m_lanes{kLaneSeeds[0], kLaneSeeds[1], kLaneSeeds[2], kLaneSeeds[3]} {}

// Four words at a time, one per lane: the lanes do not wait for each other,
// which keeps the multiplier busy.
inline void SectionSummer::AddBlock(const char* block)
{
    m_lanes[0] = Mix(m_lanes[0], Word(block));
    m_lanes[1] = Mix(m_lanes[1], Word(block + 8));
    m_lanes[2] = Mix(m_lanes[2], Word(block + 16));
    m_lanes[3] = Mix(m_lanes[3], Word(block + 24));
}

void SectionSummer::Add(std::string_view bytes)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    m_length += bytes.size();
    if (m_pendingSize != 0) {
        const std::size_t taken = std::min(kBlock - m_pendingSize, bytes.size());
        std::memcpy(m_pending + m_pendingSize, at, taken);
        m_pendingSize += taken;
        at += taken;
        if (m_pendingSize < kBlock)
            return;
        AddBlock(m_pending);
        m_pendingSize = 0;
    }
    for (; static_cast<std::size_t>(end - at) >= kBlock; at += kBlock)
        AddBlock(at);
    m_pendingSize = static_cast<std::size_t>(end - at);
    if (m_pendingSize != 0) // an empty piece may have no bytes at all to point at
        std::memcpy(m_pending, at, m_pendingSize);
}

std::uint64_t SectionSummer::Sum() const
{
    std::uint64_t sum = Rotate(m_lanes[0], 1) + Rotate(m_lanes[1], 7) + Rotate(m_lanes[2], 12) + Rotate(m_lanes[3], 18);
    const char* at = m_pending;
    const char* const end = m_pending + m_pendingSize;
    for (; end - at >= 8; at += 8)
        sum = Mix(sum, Word(at));
    // The last few bytes, with the length, so that trailing zeros count.
    std::uint64_t tail = 0;
    std::memcpy(&tail, at, static_cast<std::size_t>(end - at));
    sum = Mix(sum, tail ^ (m_length * kMultiplyOut));
    return Avalanche(sum);
}

std::uint64_t SectionSum(std::string_view bytes)
{
    SectionSummer summer;
    summer.Add(bytes);
    return summer.Sum();
}
