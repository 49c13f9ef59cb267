/*
 * Checks the fixed-size arithmetic under the P-256 code: word-level sums and products, conversion
 * from and to bytes, and the field operations modulo p. Expected values are either written out by
 * hand or computed with big_number, which serves as the independent reference. Words are stored
 * lowest first, and results are compared over all 16 words, so leftovers above the value count as
 * errors.
 */
#include "crypto/fixed_number.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/big_number.h"
#include "peer_tools.h"

namespace fixed_number_test_cpp {

using namespace pbx;
using namespace pk_test;

namespace {

// Relies on a new fixed_number being zero, as the other 15 words are not set.
fixed_number small(uint32_t v)
{
    fixed_number f;
    f.w[0] = v;
    return f;
}

fixed_number prime()
{
    fixed_number p;
    for (int i = 0; i < 8; i++)
        p.w[i] = p256_p[i];
    return p;
}

bool same(const fixed_number& a, const fixed_number& b)
{
    for (int i = 0; i < 16; i++)
        if (a.w[i] != b.w[i])
            return false;
    return true;
}

} // namespace

TEST(fixed_number, subtraction_modulo_the_prime)
{
    fixed_number p = prime(), out;
    fixed_sub_mod(out, small(1), small(2), p);
    fixed_number p_minus_1 = p;
    // The lowest word of p is 0xffffffff, so this needs no borrow.
    p_minus_1.w[0] -= 1;
    EXPECT_TRUE(same(out, p_minus_1));
    fixed_sub_mod(out, small(5), small(5), p);
    EXPECT_TRUE(same(out, fixed_number()));
    fixed_sub_mod(out, p, small(0), p); // p itself is reduced to zero
    EXPECT_TRUE(same(out, fixed_number()));
    EXPECT_TRUE(fixed_at_least(p, p));
    EXPECT_FALSE(fixed_at_least(small(1), small(2)));
}

TEST(fixed_number, full_product_and_sums)
{
    fixed_number all_ones, square;
    for (int i = 0; i < 8; i++)
        all_ones.w[i] = 0xffffffff;
    fixed_mul(all_ones, square, all_ones);
    // (2^256 - 1)^2 = 2^512 - 2^257 + 1
    big_number expected = big_number::power_of_two(512) - big_number::power_of_two(257) + big_number::one();
    uint32_t w[16];
    expected.to_words16(w);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(square.w[i], w[i]) << i;

    fixed_number sum;
    fixed_add(all_ones, sum, small(1));
    EXPECT_EQ(sum.w[8], 1u); // the carry lands in the ninth word
    fixed_number back;
    // The borrow must clear the ninth word again, since same looks at it too.
    fixed_sub(sum, back, small(1));
    EXPECT_TRUE(same(back, all_ones));
    fixed_sub(small(0), back, small(1)); // wraps modulo 2^288
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(back.w[i], 0xffffffffu);
    EXPECT_EQ(big_number(all_ones), big_number::power_of_two(256) - big_number::one());
}

TEST(fixed_number, from_bytes_ignores_leading_zero_bytes)
{
    std::string value;
    for (int i = 0; i < 32; i++)
        value += char(0x80 + i);
    fixed_number plain = fixed_number::from_bytes(ss(value));
    // Bytes come highest first: the last four, 9c 9d 9e 9f, form word 0.
    EXPECT_EQ(plain.w[0], 0x9c9d9e9fu);
    EXPECT_EQ(plain.w[7], 0x80818283u);
    for (int zeros = 1; zeros <= 4; zeros++)
        EXPECT_TRUE(same(fixed_number::from_bytes(ss(std::string(size_t(zeros), '\0') + value)), plain)) << zeros;
    // 33 to 36 bytes: the leading bytes go into the ninth word.
    EXPECT_EQ(fixed_number::from_bytes(ss("\x01" + value)).w[8], 1u);
    // A short value keeps all its bytes.
    EXPECT_EQ(fixed_number::from_bytes(ss("\x01\x02\x03")).w[0], 0x010203u);
    uint8_t out[32];
    plain.to_bytes(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), value);
}

TEST(fixed_number, field_arithmetic_matches_big_numbers)
{
    // Products, sums and differences of random values (and the extremes)
    // against the general arithmetic modulo p.
    std::mt19937_64 rng(256);
    big_number p(prime());
    // Kind 0 gives a random value, kind 1 gives p - 1 and kind 2 gives zero.
    auto random_below_p = [&](int kind) {
        uint32_t w[8];
        for (auto& x : w)
            x = kind == 0 ? uint32_t(rng()) : kind == 1 ? 0xffffffff : 0;
        big_number v = big_number::from_words(w, 8) % p;
        if (kind == 1)
            v = p - big_number::one();
        return v;
    };
    for (int i = 0; i < 2000; i++) {
        // a is p - 1 at i = 0, 50, 100 and zero at i = 1, 51, 101. b is p - 1 at every 70th round,
        // so both are p - 1 together at every 350th, the largest product and sum.
        big_number a = random_below_p(i % 50 == 0 ? 1 : i % 50 == 1 ? 2 : 0);
        big_number b = random_below_p(i % 70 == 0 ? 1 : 0);
        uint32_t wa[16], wb[16], r[8];
        a.to_words16(wa);
        b.to_words16(wb);
        p256_mul(r, wa, wb);
        ASSERT_EQ(big_number::from_words(r, 8), (a * b) % p);
        p256_add(r, wa, wb);
        ASSERT_EQ(big_number::from_words(r, 8), (a + b) % p);
        p256_sub(r, wa, wb);
        ASSERT_EQ(big_number::from_words(r, 8), (a - b) % p);
        // Zero has no inverse, and inversion costs far more than the other operations, so it runs
        // in few rounds.
        if (i % 100 == 0 && !a.is_zero()) {
            p256_invert(r, wa);
            ASSERT_EQ(big_number::from_words(r, 8), a.mod_inverse(p));
        }
    }
    // Reduction of the largest products.
    uint32_t c[16], r[8];
    // 2^512 - 1 is more than (p - 1)^2, so p256_reduce is tested beyond any product of reduced
    // values.
    for (auto& x : c)
        x = 0xffffffff;
    p256_reduce(r, c);
    EXPECT_EQ(big_number::from_words(r, 8), (big_number::power_of_two(512) - big_number::one()) % p);
}

} // namespace fixed_number_test_cpp
