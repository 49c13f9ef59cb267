/*
 * Absorbs input as 64-bit words into four state words and folds them into one digest. How the
 * input is split between update calls doesn't change the result. Call final once, after the last
 * update, because it alters the state; another message needs a new object.
 */
#include "crypto/siphash.h"

#include <cstring>

namespace pbx {

namespace {

[[gnu::always_inline]] inline uint64_t rotate_left(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

[[gnu::always_inline]] inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = rotate_left(v1, 13);
    v1 ^= v0;
    v0 = rotate_left(v0, 32);
    v2 += v3;
    v3 = rotate_left(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate_left(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate_left(v1, 17);
    v1 ^= v2;
    v2 = rotate_left(v2, 32);
}

// Eight bytes as a little-endian word.
[[gnu::always_inline]] inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

} // namespace

siphash24::siphash24(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull)
{
}

// The word enters v3 before the two rounds and v0 after them.
void siphash24::block(uint64_t m)
{
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void siphash24::update(const uint8_t* bytes, size_t n)
{
    // Bytes gather little-endian; every eighth completes a word. The word
    // begun by an earlier piece is finished byte by byte, then whole words
    // are read at once.
    size_t i = 0;
    // After a 3-byte piece, a 10-byte piece spends five bytes completing the first word; the other
    // five wait in tail_ and total_ is 13.
    for (; i < n && (total_ & 7) != 0; ++i) {
        tail_ |= uint64_t(bytes[i]) << (8 * (total_ & 7));
        if ((++total_ & 7) == 0) {
            block(tail_);
            tail_ = 0;
        }
    }
    for (; i + 8 <= n; i += 8) {
        block(load_le64(bytes + i));
        total_ += 8;
    }
    for (; i < n; ++i) {
        tail_ |= uint64_t(bytes[i]) << (8 * (total_ & 7));
        ++total_;
    }
}

uint64_t siphash24::final()
{
    // At most seven bytes are pending, so the top byte is free for the length modulo 256.
    block(tail_ | (uint64_t(total_ & 0xff) << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 4; ++i)
        sip_round(v0_, v1_, v2_, v3_);
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

} // namespace pbx
