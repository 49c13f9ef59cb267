#include "core/shared_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include "text_of.h"

namespace string_text_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

} // namespace

TEST(string_text, numbers)
{
    struct case_ {
        const char* in;
        int32_t as_int;
        uint32_t as_unsigned;
        bool number;
    };
    const case_ cases[] = {
        {"  42abc", 42, 42, false},
        {" -7", -7, 0, true},
        {"+-7", -7, 0, false},
        {"-+7", 0, 0, false},
        {"+", 0, 0, false},
        {"", 0, 0, false},
        {" \t ", 0, 0, false},
        {"4294967297", 1, 1, true},
        {"4294967296", 0, 0, true},
        {"2147483648", INT32_MIN, 2147483648u, true},
        {"-2147483648", INT32_MIN, 0, true},
        {"99999999999999999999", int32_t(1661992959), 1661992959u, true},
        {"-1", -1, 0, true},
        {"+12", 12, 12, false},
        {" -12 ", -12, 0, true},
        {"1 2", 1, 1, false},
        {"-", 0, 0, false},
        {"\t7\t", 7, 7, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.in);
        const shared_string s(c.in);
        EXPECT_EQ(s.to_int(), c.as_int);
        EXPECT_EQ(s.to_unsigned(), c.as_unsigned);
        EXPECT_EQ(s.is_number(), c.number);
    }
}

TEST(string_text, to_double_ignores_the_process_locale)
{
    struct case_ {
        const char* in;
        double expected;
    };
    const case_ cases[] = {
        {"1.5", 1.5}, {"  -2.25xyz", -2.25}, {"abc", 0}, {"", 0}, {"1e3", 1000}, {"+0.5", 0.5},
    };
    // A locale with a decimal comma, when the machine has one.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const case_& c : cases)
        EXPECT_DOUBLE_EQ(shared_string(c.in).to_double(), c.expected) << c.in;
    const std::string long_text = "3.25" + std::string(100, '0');
    EXPECT_DOUBLE_EQ(str(long_text).to_double(), 3.25);
    if (comma)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(string_text, fields_and_rests)
{
    struct case_ {
        const char* in;
        int n;
        char sep;
        const char* field;
        const char* rest;
    };
    const case_ cases[] = {
        {"  INVITE  sip:a SIP/2.0", 1, ' ', "sip:a", "sip:a SIP/2.0"},
        {"  INVITE  sip:a SIP/2.0", 0, ' ', "INVITE", "sip:a SIP/2.0"},
        {"REGISTER sip:x SIP/2.0", 1, ' ', "sip:x", "sip:x SIP/2.0"},
        {"REGISTER sip:x SIP/2.0", 0, ' ', "REGISTER", "sip:x SIP/2.0"},
        {"one two three", 3, ' ', "", ""},
        {"one two three", 2, ' ', "three", "three"},
        {"a b\r\nc d", 1, ' ', "b", "b\r\nc d"},
        {"a\r\nb c", 1, ' ', "c", "c"},  // CR and LF end only the requested field
        {"a,b,", 2, ',', "", ""},
        {",,,", 0, ',', "", ""},
        {"", 0, ',', "", ""},
        {"x", -3, ',', "x", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " #" + std::to_string(c.n));
        const shared_string s(c.in);
        EXPECT_EQ(text_of(s.field(c.n, c.sep)), c.field);
        EXPECT_EQ(text_of(s.rest(c.n, c.sep)), c.rest);
    }

    const shared_string s("a; b,c ;d\r\ne");
    EXPECT_EQ(text_of(s.field_by_set(1, "; ,")), "b");
    EXPECT_EQ(text_of(s.field_by_set(3, "; ,")), "d\r\ne");  // only set bytes end a field
    EXPECT_EQ(text_of(s.rest_by_set(0, "; ,")), "b,c ;d\r\ne");
    EXPECT_EQ(text_of(s.rest_by_set(2, ";, ")), "c ;d\r\ne");
    EXPECT_EQ(text_of(s.field_by_set(0, "")), "a; b,c ;d\r\ne");
    EXPECT_EQ(text_of(s.field_by_set(1, "")), "");
    EXPECT_EQ(text_of(s.rest_by_set(0, "")), "");
}

TEST(string_text, line_ends)
{
    struct case_ {
        const char* in;
        int n;
        bool fold;
        int expected;
    };
    const case_ cases[] = {
        {"To: a\r\n b\r\nFrom: c", 1, true, 11},
        {"To: a\r\n b\r\nFrom: c", 1, false, 7},
        {"a\r\rb", 1, false, 2},  // CR CR is two line ends
        {"a\r\rb", 2, false, 3},
        {"a\n\nb", 2, false, 3},
        {"a\n\r\nb", 1, false, 3},  // LF CR, then a new line starts
        {"a\n\r\nb", 2, false, 4},
        {"a\n\r\tb", 1, true, 3},  // the fold applies only to CR LF
        {"abc", 1, false, 3},
        {"abc\r\n", 2, false, 5},
        {"abc\r\n", 0, false, 0},
        {"a\r\n\tb\r\n", 1, true, 7},
        {"", 1, false, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " #" + std::to_string(c.n));
        EXPECT_EQ(shared_string(c.in).line_end(c.n, c.fold), c.expected);
    }
}

TEST(string_text, next_line_walks_a_text)
{
    shared_string s("abc\r\n");
    EXPECT_EQ(text_of(s.next_line()), "abc");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(text_of(s.next_line()), "");

    shared_string t("a\n\nb");
    EXPECT_EQ(text_of(t.next_line()), "a");
    EXPECT_EQ(text_of(t), "\nb");
    EXPECT_EQ(text_of(t.next_line()), "");
    EXPECT_EQ(text_of(t.next_line()), "b");
    EXPECT_TRUE(t.empty());

    shared_string u("x\r\ny\n\r");
    EXPECT_EQ(text_of(u.next_line()), "x");
    EXPECT_EQ(text_of(u.next_line()), "y");
    EXPECT_TRUE(u.empty());
}

TEST(string_text, parameters)
{
    const shared_string head = str(
        "INVITE sip:b@x SIP/2.0\r\n"
        "Via: SIP/2.0/UDP h\r\n"
        "Subject: first\r\n"
        " continued\r\n"
        "l:  12\r\n"
        "\r\n"
        "Content-Type :  text/plain \t\r\n"
        "Empty:\r\n");
    const shared_string trim(" \t");
    struct case_ {
        const char* name;
        const char* alt;
        const char* line;
        const char* value;
    };
    const case_ cases[] = {
        {"Content-Length", "l", "l:  12", "12"},
        {"content-length", "L", "l:  12", "12"},
        {"VIA", "v", "Via: SIP/2.0/UDP h", "SIP/2.0/UDP h"},
        {"Subject", "", "Subject: first\r\n continued", "first\r\n continued"},
        // found behind the empty line; the name is trimmed of the trim set
        {"content-type", "c", "Content-Type :  text/plain \t", "text/plain"},
        {"Empty", "", "Empty:", ""},
        {"Missing", "", "", ""},
        {"", "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(head.find_parameter(c.name, c.alt, ':', trim)), c.line);
        EXPECT_EQ(text_of(head.get_parameter(c.name, c.alt, ':', trim)), c.value);
    }
    EXPECT_EQ(text_of(head.get_parameter("Via", ':', trim)), "SIP/2.0/UDP h");
    EXPECT_EQ(text_of(shared_string(" \tX-Trim :  v \t").get_parameter("x-trim", ':', trim)), "v");
    // A line starting with a blank continues the line before, even an empty one.
    EXPECT_EQ(text_of(shared_string("a: 1\r\n\r\n b: 2").get_parameter("b", ':', trim)), "");
    // An empty name matches a line whose name is empty.
    EXPECT_EQ(text_of(shared_string("a=1\n  =x").get_parameter("", '=', trim)), "x");
    EXPECT_EQ(text_of(shared_string("a=1\r\n\r\nb=2").find_parameter("", "", '=', trim)), "");
}

TEST(string_text, trimming)
{
    const shared_string ws(" \t\r\n");
    EXPECT_EQ(text_of(shared_string(" \t x \r\n").trim_set(ws)), "x");
    EXPECT_EQ(text_of(shared_string(" \t x \r\n").trim_set_left(ws)), "x \r\n");
    EXPECT_EQ(text_of(shared_string(" \t ").trim_set(ws)), "");
    EXPECT_EQ(text_of(shared_string(" a ").trim_set("")), " a ");
    EXPECT_EQ(text_of(shared_string("--a-b--").trim_char('-')), "a-b");
    EXPECT_EQ(text_of(shared_string("--a-b--").trim_char_left('-')), "a-b--");
    EXPECT_EQ(text_of(shared_string("ab\n\r\r").trim_cr()), "ab\n");
    EXPECT_EQ(text_of(shared_string("----").trim_char('-')), "");
}

TEST(string_text, case_replacement_and_masks)
{
    const shared_string mixed("Hello, World \xC4");
    EXPECT_EQ(text_of(mixed.to_lower()), "hello, world \xC4");
    EXPECT_EQ(text_of(mixed.to_upper()), "HELLO, WORLD \xC4");
    EXPECT_EQ(text_of(mixed), "Hello, World \xC4");
    EXPECT_EQ(text_of(shared_string("abc").to_lower()), "abc");

    struct case_ {
        const char* in;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const case_ cases[] = {
        {"aaa", "aa", "b", "ba"}, {"a.b.c", ".", "::", "a::b::c"}, {"abc", "", "x", "abc"},
        {"abc", "x", "y", "abc"}, {"abab", "ab", "", ""},          {"xab", "ab", "abab", "xabab"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(shared_string(c.in).replace_all(c.search, c.replacement)), c.expected) << c.in;

    const shared_string address = str(std::string("\xC0\xA8\x01\x02", 4));
    const shared_string mask = str(std::string(4, '\xFF') + std::string(12, '\x0F'));
    const shared_string anded = address.bitwise_and(mask);
    EXPECT_EQ(text_of(anded), std::string("\xC0\xA8\x01\x02", 4) + std::string(12, '\0'));
    const shared_string xored = mask.bitwise_xor(address);
    EXPECT_EQ(text_of(xored), std::string("\x3F\x57\xFE\xFD", 4) + std::string(12, '\0'));
    EXPECT_TRUE(shared_string().bitwise_xor(shared_string()).empty());

    EXPECT_TRUE(shared_string("c").is_letter());
    EXPECT_FALSE(shared_string("cd").is_letter());
    EXPECT_FALSE(shared_string("1").is_letter());
    EXPECT_TRUE(shared_string("+49-30.1234*#").is_dial_string());
    EXPECT_FALSE(shared_string("").is_dial_string());
    EXPECT_FALSE(shared_string("12a").is_dial_string());
    EXPECT_FALSE(shared_string("1\0", 2).is_dial_string());
}

} // namespace string_text_test_cpp
