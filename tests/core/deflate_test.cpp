/*
 * Tests the deflate encoder from three sides: the exact bytes and tokens it emits, a round trip
 * through the project's own inflater, and decompression by Python's zlib. Both output forms are
 * covered, the one that ends in a sync flush and the complete one with a final block and checksum.
 * For the token checks, a small bit reader decodes the first block by itself, so an error shared
 * by encoder and inflater can't hide there.
 */
#include "core/deflate.h"

#include "core/inflate.h"

#include "compression_corpus.h"
#include "text_of.h"
#include "zlib_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deflate_test_cpp {

using namespace pbx;

namespace {

// Passes the length along, since corpus items contain zero bytes that would end a plain C string.
shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string h;
    // The unsigned type matters: a negative char shifted right would index before the digits.
    for (unsigned char c : s) {
        if (!h.empty())
            h += ' ';
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Reads the first fixed block of a stream back into literals and
// (length, distance) pieces, independently of the inflater.
struct token {
    int literal; // -1 for a match
    int length;
    int distance;
    bool operator==(const token& o) const
    {
        return literal == o.literal && length == o.length && distance == o.distance;
    }
};

// Keeps only a reference, so the string must outlive the reader; a temporary lasts long enough
// when tokens() is called in the same expression. The position moves forward only, so one reader
// serves one tokens() call.
class fixed_block_reader {
public:
    explicit fixed_block_reader(const std::string& s) : s_(s) {}

    std::vector<token> tokens()
    {
        std::vector<token> out;
        bits(16); // zlib header
        // Header bits arrive lowest first: a final flag of 0, then block type 1 in the next two
        // bits, gives 1 << 1 = 2.
        EXPECT_EQ(bits(3), 2u) << "a non-final block with fixed codes";
        for (;;) {
            int sym = symbol();
            if (sym < 256) {
                out.push_back({sym, 0, 0});
                continue;
            }
            if (sym == 256 || sym < 0)
                return out;
            static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
            static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            int i = sym - 257;
            // A length of 41 arrives as symbol 273: index 16 has base 35 and three extra bits,
            // which hold 6.
            int length = base[i] + int(bits(extra[i]));
            int d = int(reversed(5));
            // From code 4 on, each pair of codes shares one count of extra bits. Code 7 gives (2 +
            // 1) << 2, plus 1, so base 13 with two extra bits: distances 13 to 16.
            int dbase = d < 4 ? d + 1 : ((2 + (d & 1)) << ((d / 2) - 1)) + 1;
            int dextra = d < 4 ? 0 : d / 2 - 1;
            out.push_back({-1, length, dbase + int(bits(dextra))});
        }
    }

private:
    uint32_t bit()
    {
        // Reading past the end yields zeros, and seven zeros are the end-of-block code, so
        // tokens() still terminates on a stream that was cut short.
        if (pos_ / 8 >= s_.size())
            return 0;
        uint32_t b = (uint8_t(s_[pos_ / 8]) >> (pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= bit() << i;
        return v;
    }
    // Huffman codes are packed with their highest bit first, unlike the plain numbers that bits()
    // reads.
    uint32_t reversed(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    // Fixed codes are 7, 8 or 9 bits long, and the value read so far tells whether another bit is
    // needed. For 'z' (122) the first seven bits are 0x55, above 0x17; the eighth makes 0xAA, and
    // 0xAA - 0x30 = 122.
    int symbol()
    {
        uint32_t c = reversed(7);
        if (c <= 0x17)
            return 256 + int(c);
        c = (c << 1) | bit();
        if (c >= 0x30 && c <= 0xBF)
            return int(c - 0x30);
        if (c >= 0xC0 && c <= 0xC7)
            return 280 + int(c - 0xC0);
        c = (c << 1) | bit();
        return int(c - 0x190 + 144);
    }

    const std::string& s_;
    size_t pos_ = 0;
};

std::string inflate_all(const shared_string& stream)
{
    std::vector<shared_string> pieces;
    inflate_stream(stream, pieces);
    std::string joined;
    for (const shared_string& p : pieces)
        joined += text_of(p);
    return joined;
}

} // namespace

TEST(deflate, exact_bytes_of_small_inputs)
{
    // 72 04 and the low bits of the next byte hold the block header, the code of 'A' and the
    // end-of-block code. An empty stored block follows, whose length 00 00 and complement FF FF
    // close the flush.
    EXPECT_EQ(hex(text_of(deflate_compress(shared_string("A")))), "78 9C 72 04 00 00 00 FF FF");
    EXPECT_EQ(deflate_compress(shared_string()).length(), 0);
    // The complete form closes the same blocks with a final block and the
    // Adler-32 (of "A": 0x00420042).
    EXPECT_EQ(hex(text_of(deflate_compress_final(shared_string("A")))),
              "78 9C 72 04 00 00 00 FF FF 03 00 00 42 00 42");
    EXPECT_EQ(hex(text_of(deflate_compress_final(shared_string()))), "78 9C 03 00 00 00 00 01");
}

TEST(deflate, long_matches_split_into_pieces)
{
    // The first 'z' is a literal and the rest matches at distance 1. A run of 261 leaves 260:
    // taking 258 would strand 2 bytes, below the minimum match of 3, so 257 + 3 is expected. For
    // 262 the remainder is 3 and the full 258 can be used.
    struct case_ {
        int run;
        std::vector<token> expected;
    } cases[] = {
        {300, {{'z', 0, 0}, {-1, 258, 1}, {-1, 41, 1}}},
        {262, {{'z', 0, 0}, {-1, 258, 1}, {-1, 3, 1}}},
        {261, {{'z', 0, 0}, {-1, 257, 1}, {-1, 3, 1}}},
        {260, {{'z', 0, 0}, {-1, 256, 1}, {-1, 3, 1}}},
        {259, {{'z', 0, 0}, {-1, 258, 1}}},
        {4, {{'z', 0, 0}, {-1, 3, 1}}},
        {3, {{'z', 0, 0}, {'z', 0, 0}, {'z', 0, 0}}},
    };
    for (const case_& c : cases) {
        std::string out = text_of(deflate_compress(to_shared(std::string(size_t(c.run), 'z'))));
        EXPECT_EQ(fixed_block_reader(out).tokens(), c.expected) << "run of " << c.run;
        // The token reader stops after the first block, so the tail of the stream is checked
        // separately.
        EXPECT_EQ(out.substr(out.size() - 4), std::string("\0\0\xff\xff", 4)) << "sync flush at the end";
    }
}

TEST(deflate, lazy_match_prefers_a_longer_match_one_byte_on)
{
    // At 'x' the best match is "xab" (3); one byte on "abcdefg" matches 7, so
    // 'x' goes out as a literal and the longer match is taken.
    std::string data = "abcdefg1xab2xabcdefg";
    std::vector<token> tokens = fixed_block_reader(text_of(deflate_compress(to_shared(data)))).tokens();
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[tokens.size() - 2], (token{'x', 0, 0}));
    EXPECT_EQ(tokens.back(), (token{-1, 7, 13}));
}

TEST(deflate, round_trip_through_inflate_stream)
{
    for (const compression_corpus::item& item : compression_corpus::all()) {
        shared_string data = to_shared(item.bytes);
        // Comparing inside EXPECT_TRUE makes a failure print the item's name and not up to a
        // megabyte of data.
        EXPECT_TRUE(inflate_all(deflate_compress(data)) == item.bytes) << item.name;
        EXPECT_TRUE(inflate_all(deflate_compress_final(data)) == item.bytes) << item.name << " (final form)";
    }
}

TEST(deflate, zlib_inflates_ours)
{
    // The sync-flush form through a decompress object (it has no end); the
    // complete form through zlib.decompress, which checks the Adler-32 and
    // fails on anything short of a whole stream.
    std::vector<compression_corpus::item> corpus = compression_corpus::all();
    std::vector<std::string> streams;
    for (const compression_corpus::item& item : corpus) {
        shared_string data = to_shared(item.bytes);
        // Each item adds two streams, so item i has its flushed form at 2i and its complete form
        // at 2i + 1; the script and the final loop rely on that order.
        streams.push_back(text_of(deflate_compress(data)));
        streams.push_back(text_of(deflate_compress_final(data)));
    }
    bool ok = false;
    std::vector<std::string> out = zlib_peer::run("for k in range(0, len(items), 2):\n"
                                                  "    o = zlib.decompressobj()\n"
                                                  "    out.append(o.decompress(items[k]))\n"
                                                  "    assert not o.eof and not o.unconsumed_tail\n"
                                                  "    out.append(zlib.decompress(items[k + 1]))\n",
                                                  streams, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), streams.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        EXPECT_TRUE(out[2 * i] == corpus[i].bytes) << corpus[i].name;
        EXPECT_TRUE(out[2 * i + 1] == corpus[i].bytes) << corpus[i].name << " (final form)";
    }
}

} // namespace deflate_test_cpp
