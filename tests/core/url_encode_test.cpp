/*
 * Checks form encoding and decoding, with fixed tables for both directions and with Python's own
 * decoder as an independent reader of the encoded text. Inputs are passed with their lengths, so
 * zero bytes take part like other bytes.
 */
#include "core/url_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_peer.h"
#include "text_of.h"

namespace url_encode_test_cpp {

using namespace pbx;

namespace {

std::string encode(const std::string& in) { return text_of(url_encode(shared_string(in.data(), int(in.size())))); }

// The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes into the
// digits.
std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

} // namespace

TEST(url_encode, form_encoding_table)
{
    // Of the punctuation here only '-', '.' and '_' stay as they are; '~' and '*' are escaped too,
    // and the hex digits are lower case. The row with a zero byte gives its length, since a plain
    // literal would end there.
    struct case_ {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._", "AZaz09-._"},
        {"a b", "a+b"},
        {"a b&\xc3\xa9", "a+b%26%c3%a9"},
        {"~*'()!", "%7e%2a%27%28%29%21"},
        {"+%", "%2b%25"},
        {std::string("\0\x7f\x80\xff", 4), "%00%7f%80%ff"},
        {"sip:100@pbx.example.com;transport=tls", "sip%3a100%40pbx.example.com%3btransport%3dtls"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.in), c.out) << c.in;
}

// python3's form decoder reads back every byte value and UTF-8 text.
TEST(url_encode, python_unquote_plus_reads_ours)
{
    // Latin-1 maps each byte to one character, so single bytes that would be invalid UTF-8 can
    // still be compared.
    std::vector<std::string> latin1;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        latin1.push_back(std::string(1, char(b)));
        all += char(b);
    }
    latin1.push_back(all);
    const std::vector<std::string> utf8 = {"Grüße aus Köln", "日本語のテキスト", "emoji 😀 + more",
                                           "a&b=c d/e?f#g"};
    // Each line holds codec, hex and encoded text, separated by spaces. The encoding leaves no
    // whitespace in its output, so the split gives three fields; an empty input would give two and
    // break the script.
    std::string cases;
    for (const auto& in : latin1)
        cases += "latin-1 " + hex(in) + ' ' + encode(in) + '\n';
    for (const auto& in : utf8)
        cases += "utf-8 " + hex(in) + ' ' + encode(in) + '\n';

    // The script is passed inside double quotes on a shell command line, so it must contain no
    // double quote, dollar sign or backtick.
    const char* check = R"(
import sys, urllib.parse
bad = 0
for line in sys.stdin:
    codec, want, enc = line.split()
    if urllib.parse.unquote_plus(enc, encoding=codec) != bytes.fromhex(want).decode(codec):
        bad += 1
        print('mismatch', want, enc)
print('checked', bad)
)";
    const peer::result r = peer::run(std::string("python3 -c \"") + check + "\"", cases);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "checked 0\n");
}

TEST(url_encode, form_decode_gives_lines_of_name_and_value)
{
    struct case_ {
        std::string input;
        std::string expected;
    };
    // Separators are recognised before escapes are decoded, so %26 and %3d give a literal '&' and
    // '='. An escape cut off by the end of the text stays as it is. In "%%41" the second '%' and
    // the '4' are used up as the two digits and the '1' remains; the expected literal is split so
    // that the 1 does not join the \x04 escape.
    const case_ cases[] = {
        {"a=1&b=x+y", "a:1\nb:x y"},
        {"%4a%4B", "JK"},
        {"%zz", " "},
        {"%4", "%4"},
        {"end%", "end%"},
        {"%26%3d%2b", "&=+"},
        {"%ff%00", std::string("\xff\x00", 2)},
        {"%%41", std::string("\x04" "1", 2)},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(form_decode(shared_string(c.input.data(), int(c.input.size())))), c.expected) << c.input;
}

} // namespace url_encode_test_cpp
