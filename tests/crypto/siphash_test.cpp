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

// Messages of whole words and of words with a tail (published answers for
// lengths 8 and 63), cut at every point into two pieces and into three: a
// piece that ends inside a word hands its bytes on to the next piece, whose
// whole words are then read at once.
TEST(siphash24, siphash_reads_whole_words_across_pieces)
{
    const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    uint8_t message[63];
    for (int i = 0; i < 63; ++i)
        message[i] = uint8_t(i);
    struct published {
        size_t length;
        uint64_t answer;
    };
    for (const published& p : {published{8, 0x93f5f5799a932462ull}, published{63, 0x958a324ceb064572ull}}) {
        for (size_t first = 0; first <= p.length; ++first) {
            siphash24 two(k0, k1);
            two.update(message, first);
            two.update(message + first, p.length - first);
            EXPECT_EQ(two.final(), p.answer) << p.length << " cut at " << first;
            const size_t second = (p.length - first) / 2;
            siphash24 three(k0, k1);
            three.update(message, first);
            three.update(message + first, second);
            three.update(message + first + second, p.length - first - second);
            EXPECT_EQ(three.final(), p.answer) << p.length << " cut at " << first << " and " << first + second;
        }
    }
}

} // namespace siphash_test_cpp
