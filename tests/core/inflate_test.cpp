#include "core/inflate.h"

#include "core/deflate.h"

#include "compression_corpus.h"
#include "text_of.h"
#include "zlib_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pbx;

namespace {

shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string join(const std::vector<shared_string>& pieces)
{
    std::string joined;
    for (const shared_string& p : pieces)
        joined += text_of(p);
    return joined;
}

std::string inflate_all(const std::string& stream)
{
    std::vector<shared_string> pieces;
    inflate_stream(to_shared(stream), pieces);
    return join(pieces);
}

// Writes streams bit by bit: values least significant bit first, Huffman
// codes most significant bit first.
class bit_packer {
public:
    bit_packer& bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i)
            bit((value >> i) & 1);
        return *this;
    }
    bit_packer& code(uint32_t code, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((code >> i) & 1);
        return *this;
    }
    bit_packer& bytes(const std::string& s)
    {
        align();
        out_ += s;
        return *this;
    }
    bit_packer& align()
    {
        while (count_ != 0)
            bit(0);
        return *this;
    }
    std::string finish()
    {
        align();
        return out_;
    }

private:
    void bit(uint32_t b)
    {
        if (count_ == 0)
            out_ += '\0';
        out_.back() = char(uint8_t(out_.back()) | (b << count_));
        count_ = (count_ + 1) & 7;
    }
    std::string out_;
    int count_ = 0;
};

const std::string zlib_header("\x78\x9c", 2);

// Fixed literal/length code of a symbol (RFC 1951 3.2.6).
void fixed_symbol(bit_packer& p, int s)
{
    if (s < 144)
        p.code(uint32_t(0x30 + s), 8);
    else if (s < 256)
        p.code(uint32_t(0x190 + s - 144), 9);
    else if (s < 280)
        p.code(uint32_t(s - 256), 7);
    else
        p.code(uint32_t(0xC0 + s - 280), 8);
}

// Canonical codes for a set of code lengths (RFC 1951 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths)
{
    int count[16] = {};
    for (int l : lengths)
        ++count[l];
    count[0] = 0;
    uint32_t next[16] = {}, code = 0;
    for (int l = 1; l < 16; ++l)
        next[l] = code = (code + uint32_t(count[l - 1])) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] > 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block header: the code-length code (lengths by symbol 0..18) and
// the items that spell the literal/length and distance lengths.
struct length_item {
    int symbol;
    uint32_t extra;
};

void dynamic_header(bit_packer& p, bool final, int hlit, int hdist, const std::vector<int>& clen,
                    const std::vector<length_item>& items)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && clen[size_t(order[hclen - 1])] == 0)
        --hclen;
    p.bits(final ? 1 : 0, 1).bits(2, 2).bits(uint32_t(hlit - 257), 5).bits(uint32_t(hdist - 1), 5).bits(uint32_t(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        p.bits(uint32_t(clen[size_t(order[i])]), 3);
    std::vector<uint32_t> codes = canonical_codes(clen);
    for (const length_item& it : items) {
        p.code(codes[size_t(it.symbol)], clen[size_t(it.symbol)]);
        if (it.symbol == 16)
            p.bits(it.extra, 2);
        else if (it.symbol == 17)
            p.bits(it.extra, 3);
        else if (it.symbol == 18)
            p.bits(it.extra, 7);
    }
}

// Code-length alphabet used below: 0, 1, 16 and 18, each two bits long.
std::vector<int> small_clen()
{
    std::vector<int> clen(19, 0);
    clen[0] = clen[1] = clen[16] = clen[18] = 2;
    return clen;
}

} // namespace

TEST(inflate, zlib_streams_of_every_level_and_block_type)
{
    std::vector<compression_corpus::item> inputs = {
        {"prose", compression_corpus::prose(200000, 11)},
        {"sip_log", compression_corpus::sip_log(300000, 12)},
        {"random", compression_corpus::random_data(100000, 13)},
        {"short", "hello hello hello"},
        {"runs", std::string(5000, 'a') + std::string(70000, 'b')},
    };
    // zlib.compress at levels 0-9 with the trailer cut off; compressobj
    // streams ended by a sync flush with the default, fixed-code,
    // Huffman-only and RLE strategies; one whole stream with its Adler-32.
    std::vector<std::string> kinds = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                      "sync", "fixed", "huffman", "rle", "whole"};
    std::vector<std::string> items;
    for (const compression_corpus::item& input : inputs)
        items.push_back(input.bytes);
    bool ok = false;
    std::vector<std::string> streams = zlib_peer::run(
        "for x in items:\n"
        "    for level in range(10):\n"
        "        out.append(zlib.compress(x, level)[:-4])\n"
        "    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):\n"
        "        o = zlib.compressobj(6, zlib.DEFLATED, 15, 8, strategy)\n"
        "        out.append(o.compress(x) + o.flush(zlib.Z_SYNC_FLUSH))\n"
        "    out.append(zlib.compress(x, 9))\n",
        items, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(streams.size(), inputs.size() * kinds.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        for (size_t k = 0; k < kinds.size(); ++k)
            EXPECT_TRUE(inflate_all(streams[i * kinds.size() + k]) == inputs[i].bytes)
                << inputs[i].name << " " << kinds[k];
}

TEST(inflate, zlib_raw_messages_share_window)
{
    // permessage-deflate: raw deflate, each message ended by a sync flush
    // whose last four bytes are cut off; the second message refers back into
    // the first.
    std::string first = "{\"command\":\"subscribe\",\"extension\":\"401\",\"domain\":\"pbx.example.com\"}";
    std::string second = "{\"command\":\"subscribe\",\"extension\":\"402\",\"domain\":\"pbx.example.com\"}";
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run("o = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                                                "for x in items:\n"
                                                "    c = o.compress(x) + o.flush(zlib.Z_SYNC_FLUSH)\n"
                                                "    assert c.endswith(b'\\x00\\x00\\xff\\xff')\n"
                                                "    out.append(c[:-4])\n",
                                                {first, second}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), 2u);
    ASSERT_LT(z[1].size(), second.size() / 2) << "the second message should be mostly a back reference";

    inflate_state state;
    state.expect_block_header();
    EXPECT_EQ(text_of(state.run(to_shared(z[0]))), first);
    state.expect_block_header();
    EXPECT_EQ(text_of(state.run(to_shared(z[1]))), second);
    EXPECT_FALSE(state.failed());
}

TEST(inflate, resumes_at_every_byte_boundary)
{
    // One byte per run: every state has to keep its place between pieces.
    std::string data = compression_corpus::sip_log(20000, 21) + std::string(3000, 'q') +
                       compression_corpus::random_data(2000, 22);
    std::string stream = text_of(deflate_compress(to_shared(data)));
    inflate_state state;
    std::string joined;
    for (char c : stream)
        joined += text_of(state.run(reinterpret_cast<const uint8_t*>(&c), 1));
    EXPECT_FALSE(state.failed());
    EXPECT_TRUE(joined == data);
}

TEST(inflate, header_errors_give_an_empty_first_piece)
{
    std::string body = text_of(deflate_compress(to_shared(compression_corpus::prose(2000, 31)))).substr(2);
    struct case_ {
        const char* name;
        std::string header;
    } cases[] = {
        {"preset dictionary", std::string("\x78\x20", 2)}, // check is right, FDICT set
        {"bad check", std::string("\x78\x9d", 2)},
        {"method 7", std::string("\x77\x9c", 2)},          // (0x779c % 31 is not 0 either)
        {"window above 32 KB", std::string("\x88\x98", 2)}, // CINFO 8, check right
    };
    for (const case_& c : cases) {
        std::vector<shared_string> pieces;
        inflate_stream(to_shared(c.header + body), pieces);
        ASSERT_EQ(pieces.size(), 1u) << c.name << ": nothing is decoded after the error";
        EXPECT_EQ(pieces[0].length(), 0) << c.name;
    }
}

TEST(inflate, stored_blocks_across_pieces)
{
    // Two stored blocks of 700 and 500 bytes: their bytes, LEN and NLEN lie
    // across the 300-byte pieces.
    std::string a = compression_corpus::random_data(700, 41), b = compression_corpus::random_data(500, 42);
    bit_packer p;
    p.bytes(zlib_header).bits(0, 3).align().bits(700, 16).bits(uint16_t(~700), 16).bytes(a);
    p.bits(1, 3).align().bits(500, 16).bits(uint16_t(~500), 16).bytes(b);
    std::vector<shared_string> pieces;
    inflate_stream(to_shared(p.finish()), pieces);
    EXPECT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].length(), 293); // 300 less header, block header, LEN and NLEN
    EXPECT_TRUE(join(pieces) == a + b);
}

TEST(inflate, rest_of_stream_is_not_decoded_after_an_error)
{
    // A good stored block of 700 bytes, then one whose NLEN is wrong (in the
    // third piece), then a good one that must not come out.
    std::string a = compression_corpus::random_data(700, 51);
    bit_packer p;
    p.bytes(zlib_header).bits(0, 3).align().bits(700, 16).bits(uint16_t(~700), 16).bytes(a);
    p.bits(0, 3).align().bits(10, 16).bits(10, 16).bytes(std::string(10, 'e'));
    p.bits(1, 3).align().bits(400, 16).bits(uint16_t(~400), 16).bytes(std::string(400, 'f'));
    std::vector<shared_string> pieces;
    inflate_stream(to_shared(p.finish()), pieces);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(text_of(pieces[0]) + text_of(pieces[1]), a.substr(0, 593));
    EXPECT_EQ(pieces[2].length(), 0) << "the failing piece drops what it had decoded";
}

TEST(inflate, damaged_codes_take_the_error_or_the_specified_path)
{
    // Distances beyond the data, bad distance symbols, bad code sets; and the
    // quirks that are decoded on purpose: reserved block type 3 is skipped,
    // symbols 286/287 carry nothing, repeat code 16 at the start repeats 0
    // and a repeat never runs past the last length.
    struct case_ {
        const char* name;
        std::string stream;
        bool fails;
        std::string output;
    };
    std::vector<case_> cases;
    {
        bit_packer p; // match before any byte
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 257);
        p.code(0, 5);
        fixed_symbol(p, 256);
        cases.push_back({"distance before the first byte", p.finish(), true, ""});
    }
    {
        bit_packer p; // distance 2 after one byte
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, 257);
        p.code(1, 5);
        fixed_symbol(p, 256);
        cases.push_back({"distance beyond the bytes produced", p.finish(), true, ""});
    }
    for (int d : {30, 31}) {
        bit_packer p;
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, 257);
        p.code(uint32_t(d), 5);
        fixed_symbol(p, 256);
        cases.push_back({d == 30 ? "distance symbol 30" : "distance symbol 31", p.finish(), true, ""});
    }
    {
        bit_packer p; // literals, 286, 287, literal
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, 286);
        fixed_symbol(p, 287);
        fixed_symbol(p, 'b');
        fixed_symbol(p, 256);
        cases.push_back({"symbols 286 and 287", p.finish(), false, "ab"});
    }
    {
        bit_packer p; // block type 3, then a fixed block
        p.bytes(zlib_header).bits(6, 3).bits(3, 3);
        fixed_symbol(p, 'k');
        fixed_symbol(p, 256);
        cases.push_back({"reserved block type", p.finish(), false, "k"});
    }
    {
        bit_packer p; // all 19 code-length codes one bit long
        p.bytes(zlib_header).bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        for (int i = 0; i < 19; ++i)
            p.bits(1, 3);
        p.bits(0, 16);
        cases.push_back({"over-subscribed code-length code", p.finish(), true, ""});
    }
    // Dynamic block: 'a' and 256 one bit long, one distance length.
    // 16 x6 first (no previous length: zeros), zeros up to 'a', 'a', zeros up
    // to 256, 256, then the distance length.
    auto dynamic_aa = [](const std::vector<length_item>& tail, const std::string& data_bits) {
        bit_packer p;
        p.bytes(zlib_header);
        std::vector<length_item> items = {{16, 3}, {18, 91 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}};
        items.insert(items.end(), tail.begin(), tail.end());
        dynamic_header(p, true, 257, 1, small_clen(), items);
        for (char c : data_bits)
            p.bits(c == '1' ? 1 : 0, 1);
        return p.finish();
    };
    cases.push_back({"repeat 16 with no previous length", dynamic_aa({{1, 0}, {0, 0}}, "001"), false, "aa"});
    cases.push_back({"repeat past the last length", dynamic_aa({{1, 0}, {18, 127}}, "001"), false, "aa"});
    {
        // Literal code over-subscribed: three codes of one bit.
        bit_packer p;
        p.bytes(zlib_header);
        dynamic_header(p, true, 257, 1, small_clen(), {{1, 0}, {1, 0}, {1, 0}, {18, 127}, {18, 116}});
        p.bits(0, 8);
        cases.push_back({"over-subscribed literal code", p.finish(), true, ""});
    }
    {
        // Literal code incomplete: 'a' and 256 two bits long (00, 01); the
        // patterns 10 and 11 form no code. Needs length 2 in the alphabet.
        std::vector<int> clen(19, 0);
        clen[0] = clen[2] = 2;
        clen[16] = clen[18] = 2;
        bit_packer p;
        p.bytes(zlib_header);
        dynamic_header(p, true, 257, 1, clen,
                       {{16, 3}, {18, 80}, {2, 0}, {18, 127}, {18, 9}, {2, 0}, {0, 0}});
        p.code(0, 2).code(3, 2).code(1, 2);
        cases.push_back({"incomplete literal code", p.finish(), true, ""});
    }
    for (const case_& c : cases) {
        inflate_state state;
        std::string out = text_of(state.run(to_shared(c.stream)));
        EXPECT_EQ(state.failed(), c.fails) << c.name;
        EXPECT_EQ(out, c.output) << c.name;
        std::vector<shared_string> pieces;
        inflate_stream(to_shared(c.stream), pieces);
        EXPECT_EQ(join(pieces), c.output) << c.name;
    }
}

TEST(inflate, a_failed_state_decodes_nothing_until_reset)
{
    bit_packer p;
    p.bytes(zlib_header).bits(3, 3);
    fixed_symbol(p, 257);
    p.code(0, 5);
    inflate_state state;
    state.run(to_shared(p.finish()));
    ASSERT_TRUE(state.failed());
    bit_packer good;
    good.bits(3, 3);
    fixed_symbol(good, 'z');
    fixed_symbol(good, 256);
    std::string raw = good.finish();
    EXPECT_EQ(state.run(to_shared(raw)).length(), 0);
    state.expect_block_header();
    EXPECT_EQ(text_of(state.run(to_shared(raw))), "z");
}
