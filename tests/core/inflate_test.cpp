#include "core/inflate.h"

#include "core/deflate.h"

#include "compression_corpus.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "text_of.h"
#include "zlib_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace inflate_test_cpp {

using namespace pbx;

namespace {

shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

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

TEST(inflate, damaged_streams_fail_and_say_why_once)
{
    // Distances beyond the data, bad distance symbols, reserved block type,
    // symbols 286/287, bad code sets and counts, a repeat code 16 with no
    // length before it (zlib refuses it too).
    struct case_ {
        const char* name;
        std::string stream;
        bool fails;
        std::string output;
        const char* reason = nullptr; // the log line's text behind "Inflate: "
    };
    std::vector<case_> cases;
    {
        bit_packer p; // match before any byte
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 257);
        p.code(0, 5);
        fixed_symbol(p, 256);
        cases.push_back({"distance before the first byte", p.finish(), true, "", "distance behind the start of the data"});
    }
    {
        bit_packer p; // distance 2 after one byte
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, 257);
        p.code(1, 5);
        fixed_symbol(p, 256);
        cases.push_back({"distance beyond the bytes produced", p.finish(), true, "",
                         "distance behind the start of the data"});
    }
    for (int d : {30, 31}) {
        bit_packer p;
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, 257);
        p.code(uint32_t(d), 5);
        fixed_symbol(p, 256);
        cases.push_back({d == 30 ? "distance symbol 30" : "distance symbol 31", p.finish(), true, "",
                         "distance symbol 30 or 31"});
    }
    for (int s : {286, 287}) {
        bit_packer p; // literal, 286 or 287, literal
        p.bytes(zlib_header).bits(3, 3);
        fixed_symbol(p, 'a');
        fixed_symbol(p, s);
        fixed_symbol(p, 'b');
        fixed_symbol(p, 256);
        cases.push_back({s == 286 ? "symbol 286" : "symbol 287", p.finish(), true, "",
                         "literal/length symbol 286 or 287"});
    }
    {
        bit_packer p; // block type 3, then a fixed block
        p.bytes(zlib_header).bits(6, 3).bits(3, 3);
        fixed_symbol(p, 'k');
        fixed_symbol(p, 256);
        cases.push_back({"reserved block type", p.finish(), true, "", "reserved block type"});
    }
    for (int hlit : {287, 288}) {
        bit_packer p; // counts only: the error comes before any code length
        p.bytes(zlib_header).bits(1, 1).bits(2, 2).bits(uint32_t(hlit - 257), 5).bits(0, 5).bits(0, 4);
        p.bits(0, 32);
        cases.push_back({"too many length codes", p.finish(), true, "", "too many length or distance codes"});
    }
    {
        bit_packer p;
        p.bytes(zlib_header).bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(0, 4);
        p.bits(0, 32);
        cases.push_back({"too many distance codes", p.finish(), true, "", "too many length or distance codes"});
    }
    {
        // Code-length code of three two-bit codes: one pattern left over.
        std::vector<int> clen(19, 0);
        clen[0] = clen[1] = clen[18] = 2;
        bit_packer p;
        p.bytes(zlib_header);
        dynamic_header(p, true, 257, 1, clen, {});
        p.bits(0, 32);
        cases.push_back({"incomplete code-length code", p.finish(), true, "", "bad code-length code"});
    }
    {
        bit_packer p; // all 19 code-length codes one bit long
        p.bytes(zlib_header).bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        for (int i = 0; i < 19; ++i)
            p.bits(1, 3);
        p.bits(0, 16);
        cases.push_back({"over-subscribed code-length code", p.finish(), true, "", "bad code-length code"});
    }
    // Dynamic block: 'a' and 256 one bit long, one distance length.
    // Six zeros first (one by one, or as the given items), zeros up to 'a',
    // 'a', zeros up to 256, 256, then the distance length.
    const std::vector<length_item> six_zeros(6, length_item{0, 0});
    auto dynamic_aa = [&six_zeros](const std::vector<length_item>& tail, const std::string& data_bits,
                                   const std::vector<length_item>* first = nullptr) {
        bit_packer p;
        p.bytes(zlib_header);
        std::vector<length_item> items = first ? *first : six_zeros;
        for (const length_item& item : {length_item{18, 91 - 11}, length_item{1, 0}, length_item{18, 138 - 11},
                                        length_item{18, 20 - 11}})
            items.push_back(item);
        items.insert(items.end(), tail.begin(), tail.end());
        dynamic_header(p, true, 257, 1, small_clen(), items);
        for (char c : data_bits)
            p.bits(c == '1' ? 1 : 0, 1);
        return p.finish();
    };
    const std::vector<length_item> sixteen_first = {{16, 3}};
    // With its Adler-32, so that the stream is complete.
    const uint32_t aa_sum = adler32(1, reinterpret_cast<const uint8_t*>("aa"), 2);
    cases.push_back({"six zeros one by one",
                     dynamic_aa({{1, 0}, {0, 0}}, "001") +
                         std::string{char(aa_sum >> 24), char(aa_sum >> 16), char(aa_sum >> 8), char(aa_sum)},
                     false, "aa"});
    cases.push_back({"repeat 16 with no previous length", dynamic_aa({{1, 0}, {0, 0}}, "001", &sixteen_first), true,
                     "", "repeat of no previous length"});
    cases.push_back({"repeat past the last length", dynamic_aa({{1, 0}, {18, 127}}, "001"), true, "",
                     "code length repeat past the last length"});
    {
        // 'a' and 'b' one bit long, no end-of-block code.
        bit_packer p;
        p.bytes(zlib_header);
        dynamic_header(p, true, 257, 1, small_clen(), {{18, 86}, {1, 0}, {1, 0}, {18, 127}, {18, 9}, {0, 0}});
        p.bits(0, 8);
        cases.push_back({"no end-of-block code", p.finish(), true, "", "no end-of-block code"});
    }
    {
        // Literal code over-subscribed: three codes of one bit (0, 1 and 256).
        bit_packer p;
        p.bytes(zlib_header);
        dynamic_header(p, true, 257, 1, small_clen(), {{1, 0}, {1, 0}, {18, 127}, {18, 105}, {1, 0}, {0, 0}});
        p.bits(0, 8);
        cases.push_back({"over-subscribed literal code", p.finish(), true, "", "bad literal/length or distance code"});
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
                       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {18, 80}, {2, 0}, {18, 127}, {18, 9}, {2, 0},
                        {0, 0}});
        p.code(0, 2).code(3, 2).code(1, 2);
        cases.push_back({"incomplete literal code", p.finish(), true, "", "bad literal/length or distance code"});
    }
    const test_support::log_capture log(log_category_general, 5);
    for (const case_& c : cases) {
        const std::vector<std::string> logged =
            c.fails ? std::vector<std::string>{std::string("5 Inflate: ") + c.reason} : std::vector<std::string>{};
        log.clear();
        inflate_state state;
        std::string out = text_of(state.run(to_shared(c.stream)));
        EXPECT_EQ(state.failed(), c.fails) << c.name;
        EXPECT_EQ(out, c.output) << c.name;
        state.run(to_shared(c.stream)); // a failed state stays quiet
        EXPECT_EQ(log.lines(), logged) << c.name;

        log.clear();
        std::vector<shared_string> pieces;
        EXPECT_EQ(inflate_stream(to_shared(c.stream), pieces), !c.fails) << c.name;
        EXPECT_EQ(join(pieces), c.output) << c.name;
        EXPECT_EQ(log.lines(), logged) << c.name;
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

// A dynamic block that sends all 19 code-length codes from bit 7 of a byte:
// its header needs 57 bits while a refill holds 56. Whole, and in pieces of
// every size, it gives what zlib gives.
TEST(inflate, zlib_agrees_on_a_header_that_needs_57_bits)
{
    const std::string stream = from_hex("789c3a70e0c081038002f090040000000010b6f9ff9402103ec6064b");
    ASSERT_EQ(stream.size(), 28u);
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run("out.append(zlib.decompress(items[0]))\n", {stream}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), 1u);
    ASSERT_EQ(z[0].size(), 15u);

    std::vector<shared_string> pieces;
    EXPECT_TRUE(inflate_stream(to_shared(stream), pieces));
    EXPECT_EQ(join(pieces), z[0]);
    for (size_t size = 1; size <= stream.size(); ++size) {
        inflate_state state;
        std::string out;
        for (size_t pos = 0; pos < stream.size(); pos += size)
            out += text_of(state.run(reinterpret_cast<const uint8_t*>(stream.data()) + pos,
                                     std::min(size, stream.size() - pos)));
        EXPECT_EQ(out, z[0]) << "pieces of " << size;
        EXPECT_TRUE(state.finished() && !state.failed()) << "pieces of " << size;
    }
}

// A few thousand inputs of every kind, compressed by zlib at levels 0-9 with
// every strategy and a spread of window and memory settings: each stream
// inflates to its input and is complete. One input in fifteen has symbols of
// geometric frequency: its Huffman codes reach 15 bits, so that its dynamic
// headers send all 19 code-length codes; a short first block makes the
// blocks behind it start at every bit position.
TEST(inflate, zlib_differential_over_generated_streams)
{
    constexpr int stream_count = 3000;
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run(
        "import random\n"
        "r = random.Random(85)\n"
        "words = [bytes(r.choices(b'abcdefghijklmnop', k=r.randrange(1, 9))) for _ in range(60)]\n"
        "ctz = bytes((b & -b).bit_length() - 1 if b else 8 for b in range(256))\n"
        "deeper = bytes(8 + v for v in ctz)\n"
        "def geometric(n):\n"
        "    x = r.randbytes(n).translate(ctz)\n"
        "    tail = r.randbytes(n // 64 + 64).translate(deeper)\n"
        "    return b''.join(p + tail[k:k + 1] for k, p in enumerate(x.split(b'\\x08')))[:n]\n"
        "strategies = (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED)\n"
        "for i in range(" + std::to_string(stream_count) + "):\n"
        "    if i % 15 == 14:\n"
        "        x = geometric(r.randrange(33000, 50000))\n"
        "        o = zlib.compressobj(1 + i % 9, zlib.DEFLATED, 9 + i % 7, 8, strategies[2 + i % 2])\n"
        "        k = r.randrange(1, 40)\n"
        "        out.append(x)\n"
        "        out.append(o.compress(x[:k]) + o.flush(zlib.Z_BLOCK) + o.compress(x[k:]) + o.flush())\n"
        "        continue\n"
        "    n = r.choice((r.randrange(0, 64), r.randrange(0, 2000), r.randrange(0, 12000)))\n"
        "    kind = i % 4\n"
        "    if kind == 0:\n"
        "        x = r.randbytes(n)\n"
        "    elif kind == 1:\n"
        "        x = bytes(r.choices(b'ab \\n0123', k=n))\n"
        "    elif kind == 2:\n"
        "        x = b' '.join(r.choices(words, k=n // 5))\n"
        "    else:\n"
        "        x = b''.join(bytes([r.randrange(256)]) * r.randrange(1, 300) for _ in range(n // 100))\n"
        "    level, strategy = i % 10, strategies[(i // 10) % 5]\n"
        "    wbits, memlevel = 9 + (i // 50) % 7, 1 + (i // 7) % 9\n"
        "    o = zlib.compressobj(level, zlib.DEFLATED, wbits, memlevel, strategy)\n"
        "    out.append(x)\n"
        "    out.append(o.compress(x) + o.flush())\n",
        {}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), size_t(2 * stream_count));
    int wrong = 0;
    for (int i = 0; i < stream_count; ++i) {
        const std::string& input = z[size_t(2 * i)];
        const std::string& stream = z[size_t(2 * i + 1)];
        std::vector<shared_string> pieces;
        bool complete = inflate_stream(to_shared(stream), pieces);
        inflate_state whole;
        std::string at_once = text_of(whole.run(to_shared(stream)));
        if (!complete || join(pieces) != input || !whole.finished() || at_once != input) {
            if (++wrong <= 5)
                ADD_FAILURE() << "stream " << i << " of " << stream.size() << " bytes for " << input.size()
                              << " bytes";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// zlib streams with one bit flipped anywhere (the trailer too), and a
// dynamic block that opens with a repeat code 16: where zlib refuses a
// stream, ours is never complete; where zlib takes it, ours gives the same
// bytes. A trailer that does not match the data is refused in pieces and
// at once.
TEST(inflate, zlib_differential_over_damaged_streams)
{
    constexpr int stream_count = 400;
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run(
        "import random\n"
        "r = random.Random(103)\n"
        "streams = [bytes.fromhex('789c05c0a5610000000020f98cff9f020100420042')]\n"
        "for i in range(" + std::to_string(stream_count) + "):\n"
        "    n = r.randrange(0, 4000)\n"
        "    x = bytes(r.choices(b'abc \\n012', k=n)) if i % 2 else r.randbytes(n)\n"
        "    s = bytearray(zlib.compress(x, i % 10))\n"
        "    k = len(s) - 1 - r.randrange(4) if i % 3 == 0 else r.randrange(2, len(s))\n"
        "    s[k] ^= 1 << r.randrange(8)\n"
        "    streams.append(bytes(s))\n"
        "for s in streams:\n"
        "    try:\n"
        "        y, good = zlib.decompress(s), b'1'\n"
        "    except zlib.error:\n"
        "        y, good = b'', b'0'\n"
        "    out.append(s)\n"
        "    out.append(good + y)\n",
        {}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), size_t(2 * (stream_count + 1)));
    int wrong = 0, refused_by_zlib = 0;
    for (size_t i = 0; i < z.size(); i += 2) {
        const std::string& stream = z[i];
        const bool zlib_ok = z[i + 1][0] == '1';
        const std::string zlib_out = z[i + 1].substr(1);
        refused_by_zlib += !zlib_ok;
        std::vector<shared_string> pieces;
        const bool complete = inflate_stream(to_shared(stream), pieces);
        inflate_state whole;
        const std::string at_once = text_of(whole.run(to_shared(stream)));
        const bool agrees = zlib_ok ? complete && join(pieces) == zlib_out && whole.finished() && at_once == zlib_out
                                    : !complete && !whole.finished();
        if (!agrees && ++wrong <= 5)
            ADD_FAILURE() << "stream " << i / 2 << " of " << stream.size() << " bytes: zlib "
                          << (zlib_ok ? "takes" : "refuses") << " it, ours " << (complete ? "completes" : "does not");
    }
    EXPECT_EQ(wrong, 0);
    // The run holds both kinds.
    EXPECT_GT(refused_by_zlib, stream_count / 4);
}

// zlib streams cut short (anywhere, in the Adler-32 too, or just before
// it) and streams with bytes taken out of their middle; level 0 makes the
// stored blocks whose length then reaches into the trailer. Where zlib
// refuses a stream ("incomplete or truncated stream" among others), ours
// is not complete, whole or in pieces of one byte; where zlib takes it, ours
// gives the same bytes.
TEST(inflate, zlib_differential_over_cut_and_shortened_streams)
{
    constexpr int stream_count = 3000;
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run(
        "import random\n"
        "r = random.Random(202)\n"
        "x = bytes(range(30))\n"
        "s = zlib.compress(x, 0)\n"
        "streams = [s[:-4], s[:7] + s[11:], s[:-1]]\n"
        "for i in range(" + std::to_string(stream_count) + "):\n"
        "    n = r.choice((r.randrange(0, 40), r.randrange(0, 3000)))\n"
        "    x = bytes(r.choices(b'abc \\n012', k=n)) if i % 2 else r.randbytes(n)\n"
        "    s = zlib.compress(x, 0 if i % 3 == 0 else i % 10)\n"
        "    kind = i % 4\n"
        "    if kind == 0:\n"
        "        s = s[:len(s) - r.randrange(1, 5)]\n"
        "    elif kind == 1:\n"
        "        s = s[:r.randrange(2, len(s))]\n"
        "    else:\n"
        "        k = r.randrange(2, len(s))\n"
        "        s = s[:k] + s[k + r.randrange(1, 9):]\n"
        "    streams.append(s)\n"
        "for s in streams:\n"
        "    try:\n"
        "        y, good = zlib.decompress(s), b'1'\n"
        "    except zlib.error:\n"
        "        y, good = b'', b'0'\n"
        "    out.append(s)\n"
        "    out.append(good + y)\n",
        {}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), size_t(2 * (stream_count + 3)));
    int wrong = 0, taken_by_zlib = 0;
    for (size_t i = 0; i < z.size(); i += 2) {
        const std::string& stream = z[i];
        const bool zlib_ok = z[i + 1][0] == '1';
        const std::string zlib_out = z[i + 1].substr(1);
        taken_by_zlib += zlib_ok;
        std::vector<shared_string> pieces;
        const bool complete = inflate_stream(to_shared(stream), pieces);
        inflate_state bytewise;
        std::string by_byte;
        for (size_t k = 0; k < stream.size(); ++k)
            by_byte += text_of(bytewise.run(reinterpret_cast<const uint8_t*>(stream.data()) + k, 1));
        const bool agrees = zlib_ok ? complete && join(pieces) == zlib_out && bytewise.finished() && by_byte == zlib_out
                                    : !complete && !bytewise.finished();
        if (!agrees && ++wrong <= 5)
            ADD_FAILURE() << "stream " << i / 2 << " of " << stream.size() << " bytes: zlib "
                          << (zlib_ok ? "takes" : "refuses") << " it, ours " << (complete ? "completes" : "does not");
    }
    EXPECT_EQ(wrong, 0);
    // Nearly every damaged stream is refused; the few that zlib takes (a
    // deletion that happens to leave a valid stream) are rare.
    EXPECT_LT(taken_by_zlib, stream_count / 20);
}

// gzip's own bodies: the raw deflate data between the 10-byte header and
// the 8-byte trailer.
TEST(inflate, gzip_bodies_inflate_as_raw_deflate)
{
    const std::string input = compression_corpus::sip_log(120000, 61) + compression_corpus::random_data(5000, 62) +
                              compression_corpus::prose(80000, 63);
    for (int level = 1; level <= 9; ++level) {
        peer::result r = peer::run("gzip -c -n -" + std::to_string(level), input);
        ASSERT_TRUE(r.ok) << "gzip -" << level;
        ASSERT_GT(r.out.size(), 18u);
        ASSERT_EQ(uint8_t(r.out[3]), 0) << "no optional header fields with -n";
        std::string body = r.out.substr(10, r.out.size() - 18);
        inflate_state state;
        state.expect_block_header();
        std::string out;
        for (size_t pos = 0; pos < body.size(); pos += 1000)
            out += text_of(state.run(reinterpret_cast<const uint8_t*>(body.data()) + pos,
                                     std::min<size_t>(1000, body.size() - pos)));
        EXPECT_TRUE(out == input) << "gzip -" << level;
        EXPECT_TRUE(state.finished()) << "gzip -" << level;
    }
}

TEST(inflate, complete_streams_are_told_from_cut_ones)
{
    const std::string data = compression_corpus::prose(30000, 71);
    bool ok = false;
    std::vector<std::string> z = zlib_peer::run("x = items[0]\n"
                                                "out.append(zlib.compress(x, 6))\n"
                                                "o = zlib.compressobj(6)\n"
                                                "out.append(o.compress(x) + o.flush(zlib.Z_SYNC_FLUSH))\n",
                                                {data}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(z.size(), 2u);
    const std::string whole = z[0];
    struct case_ {
        const char* name;
        std::string stream;
        bool complete;
        size_t output; // bytes given; 0: a beginning of the data
    } cases[] = {
        {"whole, with its Adler-32", whole, true, data.size()},
        // All the data, but nothing vouches for it.
        {"trailer cut off", whole.substr(0, whole.size() - 4), false, data.size()},
        {"trailer cut short", whole.substr(0, whole.size() - 1), false, data.size()},
        {"last byte of the final block missing", whole.substr(0, whole.size() - 5), false, 0},
        {"cut in the middle", whole.substr(0, whole.size() / 2), false, 0},
        {"ended by a sync flush", z[1], false, data.size()},
        {"our sync-flushed form", text_of(deflate_compress(to_shared(data))), false, data.size()},
        {"our complete form", text_of(deflate_compress_final(to_shared(data))), true, data.size()},
    };
    for (const case_& c : cases) {
        std::vector<shared_string> pieces;
        EXPECT_EQ(inflate_stream(to_shared(c.stream), pieces), c.complete) << c.name;
        std::string out = join(pieces);
        if (c.output > 0)
            EXPECT_TRUE(out == data) << c.name;
        else
            EXPECT_TRUE(out == data.substr(0, out.size())) << c.name;
    }
}

} // namespace inflate_test_cpp
