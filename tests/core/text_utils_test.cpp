#include "core/string_lists.h"
#include "core/text_utils.h"

#include "core/encoding.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_utils_test_cpp {

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), static_cast<int>(s.size())); }

template <typename Container>
std::vector<std::string> strings(const Container& c) {
    std::vector<std::string> out;
    for (const shared_string& s : c) out.emplace_back(view_of(s));
    return out;
}

using words = std::vector<std::string>;

}  // namespace

TEST(text_utils, split_keeps_empty_fields_and_lists_drop_them) {
    EXPECT_EQ(strings(split("a,,b", ',')), (words{"a", "", "b"}));
    EXPECT_EQ(strings(split("", ',')), (words{""}));
    EXPECT_EQ(strings(split(",", ',')), (words{"", ""}));
    EXPECT_EQ(strings(split_list("a,,b", ',')), (words{"a", "b"}));
    EXPECT_EQ(strings(split_list("", ',')), (words{}));
    EXPECT_EQ(strings(split_words(" a  b ", ' ')), (words{"a", "b"}));
    EXPECT_EQ(strings(split_words("", ' ')), (words{}));
    EXPECT_EQ(strings(split_set("c b  a b", ' ')), (words{"a", "b", "c"}));
    EXPECT_EQ(strings(split_by("a::b::::c", "::")), (words{"a", "b", "", "c"}));
    EXPECT_EQ(strings(split_by("aaa", "aa")), (words{"", "a"}));
    EXPECT_EQ(strings(split_by("", "::")), (words{""}));
    EXPECT_EQ(strings(split_by("abc", "")), (words{"a", "b", "c"}));
}

TEST(text_utils, joins) {
    const string_vector v{"a", "", "b"};
    EXPECT_EQ(view_of(join(v, ',')), "a,,b");
    EXPECT_EQ(view_of(join_by(v, "--")), "a----b");
    EXPECT_TRUE(join(string_vector{}, ',').empty());
    EXPECT_EQ(view_of(join(string_vector{"only"}, ',')), "only");
    EXPECT_EQ(view_of(join_list(string_list{"", "a", "", "b"})), "a  b");
    EXPECT_EQ(view_of(join_list(string_list{"", "a", "", "b"}, ',')), "a,,b");
    EXPECT_EQ(view_of(join_set(split_set("b a", ' '), ';')), "a;b");
}

TEST(text_utils, word_tests) {
    EXPECT_TRUE(word_in_set("any", ""));
    EXPECT_TRUE(word_in_set("b", "a b c"));
    EXPECT_FALSE(word_in_set("d", "a b c"));
    EXPECT_FALSE(word_in_list("", "w"));
    EXPECT_TRUE(word_in_list("w  x", "x"));
    EXPECT_FALSE(word_in_list("wx", "w"));
    EXPECT_FALSE(word_in_list("a  b", ""));
}

TEST(text_utils, ip_in_network_list) {
    struct case_ {
        const char* address;
        const char* list;
        bool in;
    } cases[] = {
        {"10.1.2.3", "192.168.0.0/16 10.0.0.0/8", true},
        {"10.1.2.3", "0.0.0.0/0", true},
        {"10.1.2.3", "192.168.0.0/16", false},
        {"10.1.2.3", "10.1.2.0/25", true},
        {"10.1.2.200", "10.1.2.0/25", false},
        {"2001:db8::5", "2001:db8::/32", true},
        {"2001:db9::5", "2001:db8::/32", false},
        {"127.0.0.1", "localhost", true},
        {"127.0.0.1", "LocalHost", true},
        {"10.0.0.0", "10.0.0.0/40", true},   // beyond 32 bits: the plain address
        {"10.0.0.1", "10.0.0.0/40", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "", false},
        {"10.0.0.1", "  10.0.0.1  ", true},
        {"10.0.0.1", "2001:db8::/0", false}, // an IPv6 network never holds an IPv4 address
    };
    for (const case_& c : cases)
        EXPECT_EQ(ip_in_network_list(ip_text_to_bytes(c.address), c.list), c.in) << c.address << " in " << c.list;
}

TEST(text_utils, is_host_name) {
    struct case_ {
        const char* text;
        bool host;
    } cases[] = {
        {"example.com", true}, {"192.168.1.1", false}, {"192.168.1.256", true}, {"1.2.3", true},
        {"::1", false},        {"[::1]", false},       {"face", true},          {"", true},
        {"fe80::1", false},    {"1.2.3.4.5", true},    {"a:b", true},
        // Runs of dots count as one; blanks around an octet and a minus
        // sign are read as numbers are.
        {"10..0.0.1", false},  {".1.2.3.4.", false},   {"1.2.3.4x", true},      {"1.2. 3 .4", false},
        {"1.2.3.-1", false},   {"1.2.3.+1", true},     {"1.2.3.0255", false},   {"1.2.3.00256", true},
    };
    for (const case_& c : cases) EXPECT_EQ(is_host_name(c.text), c.host) << c.text;
}

TEST(text_utils, fold_line) {
    const std::string word130(130, 'x');
    EXPECT_EQ(view_of(fold_line(text(word130))),
              std::string(60, 'x') + "\r\n  " + std::string(58, 'x') + "\r\n  " + std::string(12, 'x'));
    EXPECT_EQ(view_of(fold_line("short text")), "short text");
    // A blank at position 59 or below breaks the line there.
    const std::string line = std::string(50, 'a') + " " + std::string(20, 'b');
    EXPECT_EQ(view_of(fold_line(text(line))), std::string(50, 'a') + "\r\n  " + std::string(20, 'b'));
}

TEST(text_utils, wrap_text_breaks_at_blanks_with_hanging_indent) {
    const std::string words = "  - " + std::string(40, 'a') + " " + std::string(40, 'b') + " c";
    EXPECT_EQ(view_of(wrap_text(text(words))),
              "  - " + std::string(40, 'a') + "\r\n    " + std::string(40, 'b') + " c\r\n");
    EXPECT_EQ(view_of(wrap_text("one\r\n\r\ntwo")), "one\r\n\r\ntwo\r\n");
}

TEST(text_utils, wrap_text_warns_when_no_break_is_possible) {
    test_support::log_capture log(log_category_general, 9);
    const std::string word(100, 'w');
    EXPECT_EQ(view_of(wrap_text(text(word))), word + "\r\n");
    EXPECT_EQ(log.texts(9), (words{"Warning: Line break for " + word + " was not possible"}));
}

TEST(text_utils, wrap_text_with_indent_beyond_the_width_terminates) {
    test_support::log_capture log(log_category_general, 9);
    const std::string line = std::string(80, ' ') + "x y z";
    EXPECT_EQ(view_of(wrap_text(text(line))), std::string(80, ' ') + "x y z\r\n");
    EXPECT_EQ(log.texts(9).size(), 1u);
    // An indent of exactly 72 leaves no room: each word goes on a line of
    // its own, each with the warning.
    const std::string indent(72, ' ');
    EXPECT_EQ(view_of(wrap_text(text(indent + "x yy"))), indent + "x\r\n" + indent + "yy\r\n");
    EXPECT_EQ(log.texts(9).size(), 3u);
}

TEST(text_utils, html_char_refs) {
    struct case_ {
        std::string in, out;
    } cases[] = {
        {"\xC3\xA9", "&#233;"},
        {"a\xE2\x82\xAC" "b", "a&#8364;b"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"\x80\xFE\xFF", "\x80\xFE\xFF"},
        {"\xC3" "a" "b", "b"},         // a two-byte lead without continuation drops the next byte
        {"x\xE2\x82", "x&#8320;"},    // bytes past the end count as 0
        {"\xFC", "&#0;"},
    };
    for (const case_& c : cases) EXPECT_EQ(view_of(html_char_refs(text(c.in))), c.out);
}

TEST(text_utils, utf8_helpers) {
    EXPECT_EQ(view_of(utf8_encode(0xE9)), "\xC3\xA9");
    EXPECT_EQ(view_of(utf8_encode(0x20AC)), "\xE2\x82\xAC");
    EXPECT_EQ(view_of(utf8_encode(0x41)), "A");
    EXPECT_EQ(view_of(utf8_encode(0x1F600)), "\xEF\x98\x80");  // only the low 16 bits

    EXPECT_EQ(view_of(utf8_to_utf16("A\xC3\xA9\xE2\x82\xAC")), std::string("A\0\xE9\0\xAC\x20", 6));
    EXPECT_EQ(view_of(utf8_to_utf16("\xF0\x9F\x98\x80" "B")), std::string("B\0", 2));
    EXPECT_EQ(view_of(utf8_to_utf16("\xC3" "AB")), std::string("B\0", 2));
    EXPECT_EQ(view_of(utf8_to_utf16("\xE2\x82")), "");

    struct case_ {
        std::string in;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xF0\x80\x80\xAF", false},  // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut off
        {"\x80", false},
        {"\xEF\xBF\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},
    };
    for (const case_& c : cases) EXPECT_EQ(is_utf8(text(c.in)), c.valid);
}

TEST(text_utils, increment_digits_and_bytes) {
    struct case_ {
        const char* in;
        const char* out;
    } cases[] = {{"129", "130"}, {"999", "1000"}, {"", "1"}, {"12a9", "12a9"}, {"1a2", "1a3"}, {"0", "1"}};
    for (const case_& c : cases) EXPECT_EQ(view_of(increment_digits(c.in)), c.out);

    EXPECT_EQ(view_of(uint_to_bytes(0x01020304, 2)), "\x03\x04");
    EXPECT_EQ(view_of(uint_to_bytes(0x01020304, 4)), "\x01\x02\x03\x04");
    EXPECT_TRUE(uint_to_bytes(7, 0).empty());
    EXPECT_TRUE(uint_to_bytes(7, -1).empty());
}

} // namespace text_utils_test_cpp
