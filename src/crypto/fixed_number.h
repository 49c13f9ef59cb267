#pragma once
// Fixed-width numbers for the P-256 field: 32-bit words, least significant
// first. A fixed_number is a 16-word area (the width of a full product) whose
// low nine words hold the value: 256 bits and one word of headroom for
// carries. Helpers that produce a fixed_number clear the words above the
// ones they compute.
//
// The p256_* functions are the field arithmetic modulo the P-256 prime on
// eight-word values below p. They run in constant time: no branch and no
// memory access depends on the values.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct fixed_number {
    uint32_t w[16] = {};

    // Words 0 to 7 from the last 32 bytes (word 0 = the last four bytes);
    // the 1 to 4 bytes before them, if any, go into word 8; a shorter
    // string fills the whole four-byte groups it holds, from the end.
    static fixed_number from_bytes(const shared_string& bytes);
    static fixed_number from_bytes(const uint8_t* bytes, int n);
    // The low 256 bits as 32 big-endian bytes.
    void to_bytes(uint8_t out[32]) const;
};

// a = a + b over nine words (a carry out of word 8 is lost).
void fixed_add_to(fixed_number& a, const fixed_number& b);
// out = a + b over nine words; out's words 9 to 15 cleared.
void fixed_add(const fixed_number& a, fixed_number& out, const fixed_number& b);
// out = a - b over nine words, wrapping modulo 2^288; words 9 to 15 cleared.
void fixed_sub(const fixed_number& a, fixed_number& out, const fixed_number& b);
// out = (low eight words of a) * (low eight words of b), all 16 words.
void fixed_mul(const fixed_number& a, fixed_number& out, const fixed_number& b);
// a >= b over nine words.
bool fixed_at_least(const fixed_number& a, const fixed_number& b);
// Subtracts p from a while a >= p.
void fixed_reduce_below(fixed_number& a, const fixed_number& p);
// out = (a - b) mod p for a, b in [0, p].
void fixed_sub_mod(fixed_number& out, const fixed_number& a, const fixed_number& b, const fixed_number& p);

// P-256 field arithmetic on eight-word values below p.
// out = the 16-word product c reduced modulo p (fast reduction for the
// P-256 prime, FIPS 186-4 D.2.3).
void p256_reduce(uint32_t out[8], const uint32_t c[16]);
void p256_mul(uint32_t out[8], const uint32_t a[8], const uint32_t b[8]);
void p256_add(uint32_t out[8], const uint32_t a[8], const uint32_t b[8]);
void p256_sub(uint32_t out[8], const uint32_t a[8], const uint32_t b[8]);
// out = a^-1 mod p (a^(p-2)); zero stays zero.
void p256_invert(uint32_t out[8], const uint32_t a[8]);
// The prime.
extern const uint32_t p256_p[8];
// Subtracts m once from a (eight words, with `top` as a ninth word of 0 or
// 1) when that value is at least m; constant time.
void reduce_once8(uint32_t a[8], const uint32_t m[8], uint32_t top = 0);

} // namespace pbx
