#include "crypto/siphash.h"

#include <gtest/gtest.h>

namespace siphash_test_cpp {

using namespace pbx;

// The published SipHash-2-4 answers (key 00..0f; messages 00.. of length
// 0 and 15), whatever pieces the bytes come in.
TEST(siphash24, siphash_gives_the_published_answers_fed_in_any_pieces)
{
    const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    uint8_t message[15];
    for (int i = 0; i < 15; ++i)
        message[i] = uint8_t(i);
    EXPECT_EQ(siphash24(k0, k1).final(), 0x726fdb47dd0e0e31ull);
    for (const size_t first : {size_t(15), size_t(0), size_t(1), size_t(7), size_t(8), size_t(9)}) {
        siphash24 h(k0, k1);
        h.update(message, first);
        h.update(message + first, 15 - first);
        EXPECT_EQ(h.final(), 0xa129ca6149be45e5ull) << first;
    }
    siphash24 bytewise(k0, k1);
    for (const uint8_t b : message)
        bytewise.update(&b, 1);
    EXPECT_EQ(bytewise.final(), 0xa129ca6149be45e5ull);
}

} // namespace siphash_test_cpp
