/*
 * Calculates with little-endian 32-bit words on two levels. The nine-word helpers compare, branch
 * and loop on the values they are given, so their running time varies. The field functions work on
 * eight words below the prime, compute both candidates of a result and pick one by mask. A field
 * product passes from mul8 through p256_reduce to reduce_once8, and inversion is a chain of such
 * products. Results are built in locals or written after the inputs are read, so an output may be
 * the same object as an input.
 */
#include "crypto/fixed_number.h"

#include "crypto/byte_string.h"

namespace pbx {

namespace {

// out = a * b, eight words each, sixteen words out; computed on 64-bit
// limbs (four products of a row instead of eight).
inline void mul8(uint32_t out[16], const uint32_t a[8], const uint32_t b[8])
{
    using u128 = unsigned __int128;
    // Both inputs are copied into limbs and the product grows in r, so out may overlap a or b.
    uint64_t x[4], y[4], r[8] = {};
    for (int i = 0; i < 4; i++) {
        x[i] = uint64_t(a[2 * i]) | uint64_t(a[2 * i + 1]) << 32;
        y[i] = uint64_t(b[2 * i]) | uint64_t(b[2 * i + 1]) << 32;
    }
    for (int i = 0; i < 4; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; j++) {
            // This cannot overflow: (2^64-1)^2 + 2(2^64-1) is exactly 2^128-1.
            u128 t = u128(x[i]) * y[j] + r[i + j] + carry;
            r[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        // Earlier rows reached r[i + 3] at most, so this limb is still untouched and takes a plain
        // assignment.
        r[i + 4] = carry;
    }
    for (int i = 0; i < 8; i++) {
        out[2 * i] = uint32_t(r[i]);
        out[2 * i + 1] = uint32_t(r[i] >> 32);
    }
}

// out = mask ? a : b over eight words.
inline void select8(uint32_t out[8], uint32_t mask, const uint32_t a[8], const uint32_t b[8])
{
    // The mask must be all ones or all zeros; any other value would mix the two numbers bit by
    // bit.
    for (int i = 0; i < 8; i++)
        out[i] = (a[i] & mask) | (b[i] & ~mask);
}

} // namespace

// One subtraction brings the result below m only if the nine-word input is below 2m; callers must
// ensure that.
void reduce_once8(uint32_t a[8], const uint32_t m[8], uint32_t top)
{
    uint32_t d[8];
    int64_t borrow = 0;
    for (int i = 0; i < 8; i++) {
        int64_t t = int64_t(a[i]) - m[i] - borrow;
        d[i] = uint32_t(t);
        // A negative t has bit 32 set, so this yields 1 exactly when the word had to borrow.
        borrow = (t >> 32) & 1;
    }
    // Take d when there was no borrow, or when the ninth word absorbs it.
    uint32_t take = uint32_t(0) - ((uint32_t(borrow) ^ 1) | top);
    select8(a, take, d, a);
}

const uint32_t p256_p[8] = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                            0x00000000, 0x00000000, 0x00000001, 0xffffffff};

fixed_number fixed_number::from_bytes(const shared_string& bytes)
{
    return from_bytes(byte_pointer(bytes), bytes.length());
}

fixed_number fixed_number::from_bytes(const uint8_t* bytes, int n)
{
    fixed_number f;
    // Bytes more than 36 from the end are ignored. The five bytes 01 02 03 04 05 give w[0] =
    // 0x02030405 and w[1] = 0x01.
    for (int k = 0; k < n && k < 36; k++) {
        // k counts bytes from the end.
        f.w[k / 4] |= uint32_t(bytes[n - 1 - k]) << (8 * (k % 4));
    }
    return f;
}

void fixed_number::to_bytes(uint8_t out[32]) const
{
    for (int k = 0; k < 32; k++)
        out[31 - k] = uint8_t(w[k / 4] >> (8 * (k % 4)));
}

void fixed_add_to(fixed_number& a, const fixed_number& b)
{
    uint64_t carry = 0;
    for (int i = 0; i < 9; i++) {
        uint64_t s = uint64_t(a.w[i]) + b.w[i] + carry;
        a.w[i] = uint32_t(s);
        carry = s >> 32;
    }
}

void fixed_add(const fixed_number& a, fixed_number& out, const fixed_number& b)
{
    fixed_number r = a;
    fixed_add_to(r, b);
    // The copy of a brought its upper words along, for instance from a full product, so they are
    // cleared here.
    for (int i = 9; i < 16; i++)
        r.w[i] = 0;
    out = r;
}

void fixed_sub(const fixed_number& a, fixed_number& out, const fixed_number& b)
{
    fixed_number r;
    int64_t borrow = 0;
    for (int i = 0; i < 9; i++) {
        int64_t t = int64_t(a.w[i]) - b.w[i] - borrow;
        r.w[i] = uint32_t(t);
        borrow = (t >> 32) & 1;
    }
    out = r;
}

void fixed_mul(const fixed_number& a, fixed_number& out, const fixed_number& b)
{
    mul8(out.w, a.w, b.w);
}

bool fixed_at_least(const fixed_number& a, const fixed_number& b)
{
    for (int i = 8; i >= 0; i--)
        if (a.w[i] != b.w[i])
            return a.w[i] > b.w[i];
    return true;
}

void fixed_reduce_below(fixed_number& a, const fixed_number& p)
{
    // p must not be zero, or the loop would not end. The number of rounds is the quotient a / p,
    // so a should be only a few multiples of p.
    while (fixed_at_least(a, p))
        fixed_sub(a, a, p);
}

void fixed_sub_mod(fixed_number& out, const fixed_number& a, const fixed_number& b, const fixed_number& p)
{
    // The smaller value is taken from the larger and the sign is restored at the end. With p = 7,
    // a = 2, b = 5 the difference is 3 and the result 7 - 3 = 4.
    bool a_smaller = !fixed_at_least(a, b);
    fixed_number d;
    if (a_smaller)
        fixed_sub(b, d, a);
    else
        fixed_sub(a, d, b);
    fixed_reduce_below(d, p);
    bool zero = true;
    for (int i = 0; i < 9; i++)
        zero = zero && d.w[i] == 0;
    // Without the zero test, a = 0 and b = p would reduce to d = 0 and then return p, which is out
    // of range.
    if (a_smaller && !zero)
        fixed_sub(p, d, d);
    out = d;
}

void p256_reduce(uint32_t out[8], const uint32_t c[16])
{
    // The nine rearrangements of FIPS 186-4 D.2.3, most significant word
    // first in the standard's notation; here word by word from word 0:
    // t + 2 s1 + 2 s2 + s3 + s4 - d1 - d2 - d3 - d4.
    int64_t a[8];
    // The cast of the first term makes the whole chain signed 64-bit, so the subtractions may go
    // negative. Each sum stays within a few multiples of 2^32.
    a[0] = int64_t(c[0]) + c[8] + c[9] - c[11] - c[12] - c[13] - c[14];
    a[1] = int64_t(c[1]) + c[9] + c[10] - c[12] - c[13] - c[14] - c[15];
    a[2] = int64_t(c[2]) + c[10] + c[11] - c[13] - c[14] - c[15];
    a[3] = int64_t(c[3]) + 2 * int64_t(c[11]) + 2 * int64_t(c[12]) + c[13] - c[15] - c[8] - c[9];
    a[4] = int64_t(c[4]) + 2 * int64_t(c[12]) + 2 * int64_t(c[13]) + c[14] - c[9] - c[10];
    a[5] = int64_t(c[5]) + 2 * int64_t(c[13]) + 2 * int64_t(c[14]) + c[15] - c[10] - c[11];
    a[6] = int64_t(c[6]) + 2 * int64_t(c[14]) + 2 * int64_t(c[15]) + c[14] + c[13] - c[8] - c[9];
    a[7] = int64_t(c[7]) + 2 * int64_t(c[15]) + c[15] + c[8] - c[10] - c[11] - c[12] - c[13];

    uint32_t r[8];
    int64_t carry = 0;
    for (int i = 0; i < 8; i++) {
        int64_t t = a[i] + carry;
        r[i] = uint32_t(t);
        // The shift keeps the sign: t = -1 leaves the word 0xffffffff and carries -1 into the next
        // one.
        carry = t >> 32;
    }
    // Fold the signed carry back with 2^256 = 2^224 - 2^192 - 2^96 + 1
    // (mod p). Three folds always bring it to zero; they run whatever the
    // carry is.
    for (int fold = 0; fold < 3; fold++) {
        int64_t t[8];
        for (int i = 0; i < 8; i++)
            t[i] = r[i];
        // The powers 1, 2^96, 2^192 and 2^224 are the lowest bits of words 0, 3, 6 and 7.
        t[0] += carry;
        t[3] -= carry;
        t[6] -= carry;
        t[7] += carry;
        carry = 0;
        for (int i = 0; i < 8; i++) {
            int64_t v = t[i] + carry;
            r[i] = uint32_t(v);
            carry = v >> 32;
        }
    }
    // The value is now below 2^256, which is less than 2p, so one conditional subtraction is
    // enough.
    reduce_once8(r, p256_p);
    for (int i = 0; i < 8; i++)
        out[i] = r[i];
}

void p256_mul(uint32_t out[8], const uint32_t a[8], const uint32_t b[8])
{
    uint32_t c[16];
    mul8(c, a, b);
    p256_reduce(out, c);
}

void p256_add(uint32_t out[8], const uint32_t a[8], const uint32_t b[8])
{
    uint32_t r[8];
    uint64_t carry = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t s = uint64_t(a[i]) + b[i] + carry;
        r[i] = uint32_t(s);
        carry = s >> 32;
    }
    // Two values below p add up to less than 2p, but the sum can pass 2^256; the carry must go
    // along as the ninth word.
    reduce_once8(r, p256_p, uint32_t(carry));
    for (int i = 0; i < 8; i++)
        out[i] = r[i];
}

void p256_sub(uint32_t out[8], const uint32_t a[8], const uint32_t b[8])
{
    uint32_t r[8], s[8];
    int64_t borrow = 0;
    for (int i = 0; i < 8; i++) {
        int64_t t = int64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(t);
        borrow = (t >> 32) & 1;
    }
    // a - b + p is computed even when it isn't needed. After a borrow, r is 2^256 too large, and
    // the carry dropped here cancels that.
    uint64_t carry = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t t = uint64_t(r[i]) + p256_p[i] + carry;
        s[i] = uint32_t(t);
        carry = t >> 32;
    }
    select8(out, uint32_t(0) - uint32_t(borrow), s, r);
}

void p256_invert(uint32_t out[8], const uint32_t a[8])
{
    // a^(p-2) by square and multiply over the public exponent's bits.
    uint32_t e[8];
    for (int i = 0; i < 8; i++)
        e[i] = p256_p[i];
    // The lowest word of p is 0xffffffff, so subtracting 2 needs no borrow from the next word.
    e[0] -= 2;
    uint32_t r[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (int bit = 255; bit >= 0; bit--) {
        p256_mul(r, r, r);
        if ((e[bit / 32] >> (bit % 32)) & 1)
            p256_mul(r, r, a);
    }
    for (int i = 0; i < 8; i++)
        out[i] = r[i];
}

} // namespace pbx
