#include "image/SectionSum.h"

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

std::uint64_t SectionSum(std::string_view bytes)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    std::uint64_t lanes[4] = {kLaneSeeds[0], kLaneSeeds[1], kLaneSeeds[2], kLaneSeeds[3]};
    // Four words at a time, one per lane: the lanes do not wait for each
    // other, which keeps the multiplier busy.
    for (; end - at >= 32; at += 32) {
        lanes[0] = Mix(lanes[0], Word(at));
        lanes[1] = Mix(lanes[1], Word(at + 8));
        lanes[2] = Mix(lanes[2], Word(at + 16));
        lanes[3] = Mix(lanes[3], Word(at + 24));
    }
    std::uint64_t sum = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
    for (; end - at >= 8; at += 8)
        sum = Mix(sum, Word(at));
    // The last few bytes, with the length, so that trailing zeros count.
    std::uint64_t tail = 0;
    if (at != end) // an empty section may have no bytes at all to point at
        std::memcpy(&tail, at, static_cast<std::size_t>(end - at));
    sum = Mix(sum, tail ^ (static_cast<std::uint64_t>(bytes.size()) * kMultiplyOut));
    return Avalanche(sum);
}
