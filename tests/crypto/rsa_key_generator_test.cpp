#include "crypto/rsa_key_generator.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace rsa_key_generator_test_cpp {

using namespace pbx;

TEST(rsa_key_generator, primes_and_composites)
{
    struct case_ {
        const char* hex_value;
        bool prime;
    } cases[] = {
        {"02", true},
        {"03", true},
        {"01", false},
        {"00", false},
        {"0231", false},                                 // 561, a Carmichael number
        {"a051", false},                                 // 41041, a Carmichael number
        {"0fff1", true},                                 // 65521
        {"7fffffffffffffffffffffffffffffff", true},      // 2^127 - 1
        {"0100000000000000000000000000000001", false},   // 2^128 + 1
        {"ffffffffffffffffffffffffffffff61", true},      // 2^128 - 159
        // 2^61 - 1 squared
        {"03ffffffffffffffc0000000000000001", false},
    };
    for (const case_& c : cases) {
        std::string h = c.hex_value;
        if (h.size() % 2)
            h = "0" + h;
        big_number n(crypto_test::str(crypto_test::unhex(h)));
        EXPECT_EQ(is_probable_prime(n, 20), c.prime) << c.hex_value;
    }
}

TEST(rsa_key_generator, key_parts_fit_together)
{
    rsa_key_parts key;
    EXPECT_FALSE(rsa_generate_key(key, 511));
    ASSERT_TRUE(rsa_generate_key(key, 768));
    big_number n(key.n), e(key.e), d(key.d), p(key.p), q(key.q);
    EXPECT_EQ(n.bit_length(), 768);
    EXPECT_TRUE(p * q == n);
    EXPECT_EQ(crypto_test::hex(key.e), "010001");
    const big_number& one = big_number::one();
    EXPECT_TRUE(e * d % ((p - one) * (q - one)) == one);
    EXPECT_TRUE(is_probable_prime(p, 20));
    EXPECT_TRUE(is_probable_prime(q, 20));
    EXPECT_FALSE(p == q);
}

} // namespace rsa_key_generator_test_cpp
