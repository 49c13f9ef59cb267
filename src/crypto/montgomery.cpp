/*
 * Does arithmetic modulo an odd number m of n 64-bit limbs, least significant limb first. Values
 * are kept in Montgomery form, a * R mod m with R = 2^(64n): to_mont enters it, mul, add and sub
 * stay in it, and from_mont leaves it, while pow takes and returns plain values. The constructor
 * prepares the two constants this rests on, m0inv_ for the reduction in mul and rr_ for the
 * conversions. Choices that depend on operand values go through all-ones or all-zero masks instead
 * of branches, so the steps taken follow from the sizes alone.
 */
#include "crypto/montgomery.h"

#include <cstring>

namespace pbx {

namespace {

using u128 = unsigned __int128;

// All ones when x is not zero.
inline uint64_t nonzero_mask(uint64_t x)
{
    // For a nonzero x, either x or its negation has the top bit set; for zero neither has. The
    // shift leaves 1 or 0, and negating that gives the full mask.
    return uint64_t(0) - ((x | (uint64_t(0) - x)) >> 63);
}

} // namespace

uint64_t limbs_sub(uint64_t* out, const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; i++) {
        // A negative difference wraps in 128 bits and sets the whole upper half, so its lowest bit
        // is the borrow: 0 - 1 stores 2^64 - 1 and borrows 1. Limb i is read before it is written,
        // so out may be a or b.
        u128 d = u128(a[i]) - b[i] - borrow;
        out[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    return borrow;
}

// Returns the carry out of the top limb, 0 or 1. out may be the same array as a and b, which the
// doubling in the constructor relies on.
uint64_t limbs_add(uint64_t* out, const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        u128 s = u128(a[i]) + b[i] + carry;
        out[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return carry;
}

// mask must be all ones (takes a) or all zeros (takes b); anything else mixes the bits of both.
void limbs_select(uint64_t* out, uint64_t mask, const uint64_t* a, const uint64_t* b, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = (a[i] & mask) | (b[i] & ~mask);
}

uint64_t limbs_zero_mask(const uint64_t* a, int n)
{
    uint64_t acc = 0;
    for (int i = 0; i < n; i++)
        acc |= a[i];
    return ~nonzero_mask(acc);
}

uint64_t limbs_equal_mask(const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t acc = 0;
    for (int i = 0; i < n; i++)
        acc |= a[i] ^ b[i];
    return ~nonzero_mask(acc);
}

// m must be odd, or it has no inverse modulo 2^64, and limbs at least 1. A given rr is taken over
// unchecked and must be R^2 mod m for this same limb count.
montgomery_modulus::montgomery_modulus(const uint64_t* m, int limbs, const uint64_t* rr)
    : n_(limbs), m_(m, m + limbs), rr_(static_cast<size_t>(limbs), 0)
{
    // Newton's iteration for m^-1 mod 2^64: each step doubles the correct
    // low bits, starting from 3 (an odd m is its own inverse mod 8).
    uint64_t inv = m[0];
    // Three correct bits grow to 6, 12, 24, 48 and 96, so five steps cover the 64 that are needed.
    for (int i = 0; i < 5; i++)
        inv *= 2 - m[0] * inv;
    // The negated inverse is stored, so that adding q * m in mul cancels the lowest word instead
    // of having to subtract.
    m0inv_ = uint64_t(0) - inv;

    if (rr) {
        rr_.assign(rr, rr + limbs);
        return;
    }
    // R^2 mod m by doubling 1 modulo m, 2 * 64 * limbs times. Each step is
    // a doubling and a masked subtraction, so a secret modulus (an RSA
    // prime) does not show in the timing.
    std::vector<uint64_t> t(static_cast<size_t>(limbs), 0), u(static_cast<size_t>(limbs));
    // t stays below m, so a doubled t is below 2m and one subtraction is enough. With m = 7 the
    // values run 1, 2, 4, then 8 - 7 = 1.
    t[0] = 1;
    for (int i = 0; i < 128 * limbs; i++) {
        uint64_t top = limbs_add(t.data(), t.data(), t.data(), limbs);
        uint64_t borrow = limbs_sub(u.data(), t.data(), m, limbs);
        // Take t - m when t overflowed or t >= m.
        uint64_t take = nonzero_mask(top | (borrow ^ 1));
        limbs_select(t.data(), take, u.data(), t.data(), limbs);
    }
    rr_ = t;
}

void montgomery_modulus::mul(uint64_t* out, const uint64_t* a, const uint64_t* b) const
{
    const int n = n_;
    const uint64_t* m = m_.data();
    // Holds n + 2 words of running sum and n words for the final subtraction, 2n + 2 in all. Up to
    // 64 limbs this fits on the stack; larger moduli allocate.
    uint64_t small[2 * 64 + 2];
    std::vector<uint64_t> big;
    uint64_t* t = small;
    if (n > 64) {
        big.assign(static_cast<size_t>(2 * n + 2), 0);
        t = big.data();
    }
    std::memset(t, 0, sizeof(uint64_t) * size_t(n + 2));

    // CIOS: one row of a * b[i], then one row of the reduction.
    for (int i = 0; i < n; i++) {
        uint64_t carry = 0;
        uint64_t bi = b[i];
        for (int j = 0; j < n; j++) {
            u128 s = u128(a[j]) * bi + t[j] + carry;
            t[j] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        u128 s = u128(t[n]) + carry;
        t[n] = uint64_t(s);
        t[n + 1] = uint64_t(s >> 64);

        // q makes t + q * m divisible by 2^64. The lowest word of that sum is therefore zero and
        // only its carry is kept; storing word j at j - 1 below does the division. After n rows
        // the product has been divided by R.
        uint64_t q = t[0] * m0inv_;
        s = u128(q) * m[0] + t[0];
        carry = uint64_t(s >> 64);
        for (int j = 1; j < n; j++) {
            s = u128(q) * m[j] + t[j] + carry;
            t[j - 1] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        s = u128(t[n]) + carry;
        t[n - 1] = uint64_t(s);
        t[n] = t[n + 1] + uint64_t(s >> 64);
    }

    // t < 2m: subtract m unless that borrows out of the top word.
    uint64_t* u = t + n + 2; // n more limbs of scratch
    uint64_t borrow = limbs_sub(u, t, m, n);
    // t is kept only if subtracting borrowed and t has no extra top word. When t[n] is 1 the
    // borrow is paid from it, so u is the right result. out is written only here, so it may be the
    // same array as a or b, as in the squarings of pow.
    uint64_t keep_t = nonzero_mask(borrow & (t[n] ^ 1));
    limbs_select(out, keep_t, t, u, n);
}

void montgomery_modulus::to_mont(uint64_t* out, const uint64_t* a) const
{
    // Multiplying by R^2 and dividing by R leaves a * R mod m.
    mul(out, a, rr_.data());
}

void montgomery_modulus::from_mont(uint64_t* out, const uint64_t* a) const
{
    std::vector<uint64_t> unit(static_cast<size_t>(n_), 0);
    unit[0] = 1;
    // Multiplying by a plain 1 leaves just the division by R, which removes the Montgomery factor.
    mul(out, a, unit.data());
}

void montgomery_modulus::one(uint64_t* out) const
{
    std::vector<uint64_t> unit(static_cast<size_t>(n_), 0);
    unit[0] = 1;
    // R^2 * 1 / R is R mod m, the Montgomery form of 1.
    mul(out, rr_.data(), unit.data());
}

void montgomery_modulus::add(uint64_t* out, const uint64_t* a, const uint64_t* b) const
{
    std::vector<uint64_t> s(static_cast<size_t>(n_)), d(static_cast<size_t>(n_));
    uint64_t carry = limbs_add(s.data(), a, b, n_);
    uint64_t borrow = limbs_sub(d.data(), s.data(), m_.data(), n_);
    // Both operands must be below m, so that one subtraction reduces the sum. A carry means the
    // sum passed 2^(64n) and so exceeds m, even though the low limbs alone may look smaller.
    uint64_t take = nonzero_mask(carry | (borrow ^ 1));
    limbs_select(out, take, d.data(), s.data(), n_);
}

void montgomery_modulus::sub(uint64_t* out, const uint64_t* a, const uint64_t* b) const
{
    std::vector<uint64_t> d(static_cast<size_t>(n_)), s(static_cast<size_t>(n_));
    uint64_t borrow = limbs_sub(d.data(), a, b, n_);
    // m is added back whether or not it is needed, and the borrow picks the result. The carry
    // dropped here cancels the wrap of the subtraction: modulo 7, 2 - 5 wraps and adding 7 gives
    // 4.
    limbs_add(s.data(), d.data(), m_.data(), n_);
    limbs_select(out, uint64_t(0) - borrow, s.data(), d.data(), n_);
}

void montgomery_modulus::pow(uint64_t* out, const uint64_t* base, const uint64_t* exp, int exp_bits) const
{
    const int n = n_;
    // Longer exponents repay a larger table: 32 entries with 5-bit windows instead of 16 with
    // 4-bit ones. Entry i holds base^i in Montgomery form.
    const int w = exp_bits > 512 ? 5 : 4;
    const int entries = 1 << w;
    std::vector<uint64_t> table(static_cast<size_t>(entries * n));
    std::vector<uint64_t> acc(static_cast<size_t>(n)), pick(static_cast<size_t>(n));

    one(table.data());
    if (entries > 1)
        to_mont(table.data() + n, base);
    for (int i = 2; i < entries; i++)
        mul(table.data() + i * n, table.data() + (i - 1) * n, table.data() + n);

    auto window = [&](int pos, int width) {
        // Bits pos .. pos + width - 1 of the exponent; the position is public.
        uint64_t v = exp[pos / 64] >> (pos % 64);
        // A window can straddle two words: at pos 62 with width 5, two bits come from this word
        // and three from the next, shifted left by 2. Crossing implies pos % 64 > 0, so the shift
        // stays below 64.
        if (pos % 64 + width > 64 && pos / 64 + 1 < (exp_bits + 63) / 64)
            v |= exp[pos / 64 + 1] << (64 - pos % 64);
        return v & ((uint64_t(1) << width) - 1);
    };
    auto select = [&](uint64_t index) {
        std::memset(pick.data(), 0, sizeof(uint64_t) * size_t(n));
        // Reads the whole table and masks out all but the wanted entry, so the memory accessed
        // does not depend on the exponent bits.
        for (int i = 0; i < entries; i++) {
            uint64_t d = uint64_t(i) ^ index;
            uint64_t mask = ~nonzero_mask(d);
            const uint64_t* e = table.data() + i * n;
            for (int j = 0; j < n; j++)
                pick[size_t(j)] |= e[j] & mask;
        }
    };

    one(acc.data());
    // Works from the top bit down: 1027 bits with w = 5 give a first window of 2 bits and then 205
    // full ones. With exp_bits = 0 the loop is skipped and the result is 1 mod m.
    int pos = exp_bits;
    // The first window takes the bits left over at the top.
    int first = exp_bits % w == 0 ? w : exp_bits % w;
    bool started = false;
    while (pos > 0) {
        int width = started ? w : first;
        pos -= width;
        // Squaring width times makes room for the next digit. Before the first window acc is still
        // one, so squaring would change nothing.
        if (started)
            for (int i = 0; i < width; i++)
                mul(acc.data(), acc.data(), acc.data());
        select(window(pos, width));
        // A zero digit multiplies by entry 0, which is one, so it takes the same steps as any
        // other digit.
        mul(acc.data(), acc.data(), pick.data());
        started = true;
    }
    from_mont(out, acc.data());
}

} // namespace pbx
