/*
 * Tests the hex, base64 and IP address conversions with tables of small inputs, many of them
 * malformed, to fix how leniently each decoder reads. Larger inputs come from a seeded byte
 * generator and are exchanged with the coreutils base64 tool in both directions. Addresses are
 * also compared with what Python's ipaddress module packs. Binary results are turned into
 * lower-case hex first, so a mismatch prints readably.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_peer.h"
#include "text_of.h"

namespace encoding_test_cpp {

using namespace pbx;

namespace {

// Takes the length from the string, so that zero bytes in generated data don't cut it short.
shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string hex(const shared_string& s) { return text_of(hex_encode(s, false)); }

// Deterministic bytes of every value.
std::string noise(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Uses bits 23 to 30 of the state, because the low bits of such a generator repeat after
        // very few steps.
        out[i] = char(seed >> 23);
    }
    return out;
}

} // namespace

TEST(encoding, hex)
{
    struct case_ {
        const char* in;
        const char* bytes_as_hex;
    };
    // Digits are taken in pairs. An odd last digit is dropped ("abc" gives one byte), and nothing
    // after a bad pair is decoded: "zz00" yields nothing although "00" is valid.
    const case_ cases[] = {
        {"0aFF", "0aff"}, {"0g", ""}, {"abc", "ab"}, {"a", ""}, {"", ""}, {"00ff10", "00ff10"}, {"zz00", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(hex(hex_decode(c.in)), c.bytes_as_hex) << c.in;
    EXPECT_EQ(text_of(hex_encode(str("\x0a\xff"), true)), "0AFF");
    EXPECT_EQ(text_of(hex_encode(shared_string(), true)), "");

    EXPECT_EQ(bytes_to_uint(shared_string()), 0u);
    EXPECT_EQ(bytes_to_uint(str("\x01\x02")), 0x0102u);
    // Bytes are read highest first and only the last four count, so the leading 09 drops out.
    EXPECT_EQ(bytes_to_uint(str("\x09\x01\x02\x03\x04")), 0x01020304u);
}

TEST(encoding, base64_encode_breaks_lines)
{
    struct case_ {
        size_t bytes;
        int groups_per_line;
        std::vector<size_t> line_lengths;
    };
    // Each group turns 3 bytes into 4 characters, so 18 groups take 54 bytes and fill 72
    // characters. With 57 bytes a nineteenth group moves to a second line; with 55 that group
    // holds one byte and is padded to 4. A group count of zero or less gives a single unbroken
    // line.
    const case_ cases[] = {
        {54, 18, {72}},
        {57, 18, {72, 4}},
        {55, 18, {72, 4}},
        {108, 18, {72, 72}},
        {109, 18, {72, 72, 4}},
        {57, 0, {76}},
        {57, -3, {76}},
        {6, 1, {4, 4}},
        {1, 18, {4}},
        {0, 18, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + "/" + std::to_string(c.groups_per_line));
        const std::string out = text_of(base64_encode(str(noise(c.bytes, 7)), c.groups_per_line));
        std::vector<size_t> lines;
        std::istringstream split(out);
        for (std::string line; std::getline(split, line);) {
            // Lines are separated by CR LF and getline removes only the LF; the last line may have
            // neither.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line.size());
        }
        EXPECT_EQ(lines, c.line_lengths);
    }
    EXPECT_EQ(text_of(base64_encode("f", 18)), "Zg==");
    EXPECT_EQ(text_of(base64_encode("fo", 18)), "Zm8=");
    EXPECT_EQ(text_of(base64_encode("foobar", 18)), "Zm9vYmFy");
}

TEST(encoding, base64_decode)
{
    struct case_ {
        const char* in;
        const char* out;
    };
    // Characters outside the standard alphabet are skipped wherever they stand, so broken or
    // spaced text still decodes. A lone "Z" carries only six bits and produces no byte.
    const case_ cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm8=", "fo"},
        {"Zg==Zm9v", "f"},  // the first "=" ends decoding
        {" Z m 9 v ", "foo"},
        {"Zm9-_v", "foo"},  // URL-safe characters are skipped
        {"Z", ""},
        {"", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(base64_decode(c.in)), c.out) << c.in;

    EXPECT_EQ(text_of(base64url_decode("Pz8-")), "?\?>");
    EXPECT_EQ(text_of(base64url_decode("Pz8_")), "???");
    // With the padding skipped, the six characters ZgZm9v carry 36 bits: four whole bytes, and
    // four bits left over that are dropped.
    EXPECT_EQ(hex(base64url_decode("Zg==Zm9v")), "660666f6");  // padding is skipped, not an end
    EXPECT_EQ(text_of(base64url_decode("Zm8=")), "fo");
}

TEST(encoding, ipv4_texts)
{
    struct case_ {
        const char* in;
        bool valid;
    };
    // Empty fields are not counted, so "1..2.3.4" still has its four numbers. Blanks around a
    // number are accepted, but a sign is not, even in "+4".
    const case_ cases[] = {
        {"1.2.3.4", true},   {"1..2.3.4", true},   {".1.2.3.4.", true}, {" 1. 2 .3.4", true},
        {"0.0.0.0", true},   {"1.2.3", false},     {"1.2.3.4.5", false}, {"1.2.3.256", false},
        {"-1.2.3.4", false}, {"a.b.c.d", false},   {"", false},          {"1.2.3.+4", false},
        {"1.2.3.4\r\n", true},
        {"0\n:ff.0.9.9.\n", true},  // field 0 ends at the line end
    };
    for (const case_& c : cases)
        EXPECT_EQ(is_ipv4_text(c.in), c.valid) << c.in;
}

TEST(encoding, ip_text_to_bytes)
{
    struct case_ {
        const char* in;
        const char* bytes_as_hex;
    };
    // The conversion doesn't validate, so a caller that needs a real address has to check the text
    // beforehand. The length of the result varies too: 4 bytes for dotted text, normally 16 with
    // colons, and 18 for nine groups. Even without "::" a short address has its last group at the
    // end, as "1:2" shows. A character that is no hex digit counts as 0: the last row ends in the
    // four characters ".9.\n", which read as 0900.
    const case_ cases[] = {
        {"fe80::1", "fe800000000000000000000000000001"},
        {"::1", "00000000000000000000000000000001"},
        {"[::1]", "00000000000000000000000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"::", "00000000000000000000000000000000"},
        {"1:2", "00010000000000000000000000000002"},
        {"12345::", "23450000000000000000000000000000"},  // last four characters count
        {"1:2:3:4:5:6:7:8:9", "000100020003000400050006000700080009"},
        {"g::1", "00000000000000000000000000000001"},
        {"10.1.2.3", "0a010203"},
        {"1.2", "01020000"},
        {"300.1.2.3", "2c010203"},  // modulo 256, nothing checked
        {"[]", "00000000"},
        // passes is_ipv4_text, but its ":" comes before any "."
        {"0\n:ff.0.9.9.\n", "00000000000000000000000000000900"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(hex(ip_text_to_bytes(c.in)), c.bytes_as_hex) << c.in;

    // The text form always writes eight groups, in lower case and without leading zeros, and never
    // shortens a run of zeros to "::".
    EXPECT_EQ(text_of(ipv6_to_text(ip_text_to_bytes("::1"))), "0:0:0:0:0:0:0:1");
    EXPECT_EQ(text_of(ipv6_to_text(ip_text_to_bytes("2001:db8:0:0:ab:ff00:42:8329"))),
              "2001:db8:0:0:ab:ff00:42:8329");
    EXPECT_EQ(text_of(ipv6_to_text(ip_text_to_bytes("FE80::ABCD"))), "fe80:0:0:0:0:0:0:abcd");
}

TEST(encoding, coreutils_base64_decodes_ours)
{
    // The sizes leave 0, 1 and 2 bytes after the last whole group, so each form of padding occurs;
    // 57 is the first multiple of three that needs a second line.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(57), size_t(58), size_t(1000), size_t(4099)}) {
        SCOPED_TRACE(n);
        const std::string bytes = noise(n, uint32_t(n) + 1);
        // Our lines end in CR LF, which coreutils skips only as garbage.
        const peer::result broken = peer::run("base64 -d -i", text_of(base64_encode(str(bytes), 18)));
        ASSERT_TRUE(broken.ok);
        EXPECT_EQ(broken.out, bytes);
        const peer::result single = peer::run("base64 -d", text_of(base64_encode(str(bytes), 0)));
        // The unbroken form has to decode without -i, which proves that it contains no character
        // outside the alphabet.
        ASSERT_TRUE(single.ok);
        EXPECT_EQ(single.out, bytes);
    }
}

TEST(encoding, coreutils_base64_output_decodes)
{
    // At 76 characters a line, 57 bytes fill one line exactly, 56 end in padding and 3000 spread
    // over many lines, whose line feeds the decoder has to skip.
    for (size_t n : {size_t(1), size_t(56), size_t(57), size_t(3000)}) {
        SCOPED_TRACE(n);
        const std::string bytes = noise(n, uint32_t(n) * 3);
        const peer::result encoded = peer::run("base64 -w 76", bytes);
        ASSERT_TRUE(encoded.ok);
        EXPECT_EQ(text_of(base64_decode(str(encoded.out))), bytes);
    }
}

TEST(encoding, python_ipaddress_packs_alike)
{
    // Lists valid addresses only: ip_address raises an exception on anything else, which would end
    // the script before the remaining lines.
    const std::vector<std::string> texts = {
        "127.0.0.1",
        "0.0.0.0",
        "255.255.255.255",
        "192.168.100.7",
        "::1",
        "::",
        "fe80::1",
        "1::",
        "2001:db8::8a2e:370:7334",
        "2001:0db8:0000:0000:0000:ff00:0042:8329",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6::8",
        "ABCD:ef01::",
        "[::1]",
        "[2001:db8::1]",
    };
    std::string input;
    // One address per line, and the results come back in the same order. The script removes
    // brackets, which the Python module doesn't accept.
    for (const std::string& t : texts)
        input += t + "\n";
    const peer::result packed = peer::run(
        "python3 -c '\n"
        "import sys, ipaddress\n"
        "for line in sys.stdin:\n"
        "    t = line.strip()\n"
        "    if t.startswith(\"[\"):\n"
        "        t = t[1:-1]\n"
        "    print(ipaddress.ip_address(t).packed.hex())\n"
        "'",
        input);
    ASSERT_TRUE(packed.ok);
    std::istringstream lines(packed.out);
    for (const std::string& t : texts) {
        // Declared inside the loop, so if the output runs short the expected value is empty and
        // the comparison fails.
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(hex(ip_text_to_bytes(str(t))), expected) << t;
    }
}

} // namespace encoding_test_cpp
