/*
 * Compares the small text helpers of the web pages with tables of inputs and exact outputs: HTML
 * escaping, form encoding, MIME types by file ending and the names of session types. The helpers
 * are called directly, with no connection or settings behind them. Lengths are passed along with
 * the bytes, so nothing depends on a closing zero.
 */
#include "web/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "core/url_encode.h"

namespace text_encoding_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct case_ {
    std::string input;
    std::string expected;
};

} // namespace

TEST(text_encoding, html_escape_keeps_leading_blanks_and_line_breaks_visible)
{
    // Two line-break characters in a row count as one break, whatever their mix: "\n\n" gives one
    // <br>, and "\n\n\n" a pair and a single, so two.
    const case_ cases[] = {
        {"  a  b\r\n  c", "&nbsp;&nbsp;a  b<br>\n&nbsp;&nbsp;c"},
        {"a\n\nb", "a<br>\nb"},
        {"a\n\n\nb", "a<br>\n<br>\nb"},
        {"a\r\rb\n\rc\r\nd", "a<br>\nb<br>\nc<br>\nd"},
        {"x < y && y > z", "x &#60; y &#38;&#38; y &#62; z"},
        // Quotes stay; bytes above 0x7f pass unchanged.
        {"\"q\" '\xc3\xa9'", "\"q\" '\xc3\xa9'"},
        // A blank after an escaped byte is no longer at a line start.
        {"< x", "&#60; x"},
        {"", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(html_escape(text(c.input))), c.expected) << c.input;
}

TEST(text_encoding, url_encode_is_the_form_encoding_of_the_web_server)
{
    // Hex digits are lower case, and "~" is encoded although "-", "." and "_" are not.
    const case_ cases[] = {
        {"a b", "a+b"},
        {"a&b=c/d", "a%26b%3dc%2fd"},
        {"\xc3\xa9", "%c3%a9"},
        {"AZaz09-._~", "AZaz09-._%7e"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(url_encode(text(c.input))), c.expected) << c.input;
}

TEST(text_encoding, mime_type_of_goes_by_the_exact_ending)
{
    // The dot belongs to the ending and case matters, so "gif" and "a.PNG" both get the general
    // type.
    const case_ cases[] = {
        {"logo.gif", "image/gif"},   {".gif", "image/gif"},          {"photo.jpg", "image/jpeg"},
        {"a.png", "image/png"},      {"a.PNG", "application/octet-stream"},
        {"scan.tif", "image/tiff"},  {"a.bmp", "image/bmp"},          {"favicon.ico", "image/x-icon"},
        {"site.css", "text/css"},    {"ring.wav", "audio/wav"},       {"icon.svg", "image/svg+xml"},
        {"app.js", "application/javascript"}, {".js", "application/javascript"},
        {"index.htm", "application/octet-stream"}, {"page.html", "application/octet-stream"},
        {"gif", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(mime_type_of(text(c.input))), c.expected) << c.input;
}

TEST(text_encoding, session_type_names)
{
    // Shifted by one: entry 0 is for type -1, and the last for 5, one past the known types.
    const char* const expected[] = {"unknown", "administrator", "admin", "domain", "user", "login", "unknown"};
    for (int type = -1; type <= 5; ++type)
        EXPECT_STREQ(web_session_type_name(type), expected[type + 1]) << type;
}

} // namespace text_encoding_test_cpp
