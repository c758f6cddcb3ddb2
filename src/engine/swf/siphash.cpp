/*
 * Hashes a message by mixing it, one eight-byte word at a time, into a four-word state seeded from
 * the key. A last word carrying the leftover bytes and the length is always added, then extra
 * rounds finish the state.
 */
#include "engine/swf/siphash.h"

#include <bit>

namespace vantrel::swf {

namespace {

struct SipState {
    std::uint64_t v0;
    std::uint64_t v1;
    std::uint64_t v2;
    std::uint64_t v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

// Assembles the word byte by byte, so the result does not depend on the machine's byte order or
// alignment. The count must not exceed 8.
std::uint64_t load_le64(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t(bytes[i]) << (8 * i);
    return word;
}

} // namespace

std::uint64_t siphash_1_3(std::span<const std::uint8_t> message, std::uint64_t key0, std::uint64_t key1)
{
    SipState state { key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
        key1 ^ 0x7465646279746573ULL };
    std::size_t const whole = message.size() / 8 * 8;
    for (std::size_t offset = 0; offset < whole; offset += 8)
        state.compress(load_le64(message.data() + offset, 8));
    // For 26 bytes, 24 went through the loop; this word holds bytes 24 and 25 at the bottom and 26
    // in the top byte.
    std::uint64_t const last
        = load_le64(message.data() + whole, message.size() - whole) | std::uint64_t(message.size() & 0xff) << 56;
    state.compress(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace vantrel::swf
