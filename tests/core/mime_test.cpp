#include "core/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_utils.h"

namespace mime_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(view_of(s)); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string parts_of(const std::string& body, const std::string& boundary)
{
    std::string out;
    for (const shared_string& p : mime_split_parts(ss(body), ss(boundary)))
        out += "[" + str(p) + "]";
    return out;
}

TEST(mime, split_parts)
{
    struct case_ {
        const char* body;
        const char* boundary;
        const char* parts;
    };
    const case_ cases[] = {
        {"--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nepilogue", "b", "[one\r\n][two\r\n]"},
        // The preamble is a part; a part keeps the CR LF before the delimiter.
        {"pre\r\n--b\r\none\r\n--b--", "b", "[pre\r\n][one\r\n]"},
        // No delimiter after the last part: it is dropped.
        {"--b\r\none\r\n--b\r\ntwo", "b", "[one\r\n]"},
        // Empty parts are skipped; without CR LF behind the delimiter the
        // text goes on at once.
        {"--b\r\n--bx--b--", "b", "[x]"},
        {"no delimiter at all", "b", ""},
        {"", "b", ""},
        // A boundary whose prefix repeats: the search must not miss the
        // delimiter that starts inside a false start.
        {"--aab--aab--aaab\r\nx\r\n--aaab--", "aaab", "[--aab--aab][x\r\n]"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(parts_of(c.body, c.boundary), c.parts) << c.body;
}

TEST(mime, builders)
{
    shared_string text;
    mime_add_boundary(text, "b-1");
    mime_add_header(text, "Content-ID", "<x@y>");
    mime_add_part(text, "text/plain", ".dot\nlf only\r\n.\r\nend", true);
    mime_add_boundary(text, "b-1");
    mime_add_part(text, "application/octet-stream", ss(std::string(".as\0is\n", 7)), false);
    mime_end_boundary(text, "b-1");
    static const char expected[] = "--b-1\r\n"
                                   "Content-ID: <x@y>\r\n"
                                   "Content-Type: text/plain\r\n\r\n"
                                   ".dot\r\nlf only\r\n.\r\nend\r\n\r\n"
                                   "--b-1\r\n"
                                   "Content-Type: application/octet-stream\r\n\r\n"
                                   ".as\0is\n\r\n"
                                   "--b-1--\r\n";
    EXPECT_EQ(str(text), std::string(expected, sizeof expected - 1));
    // What the builders write, the splitter cuts again.
    EXPECT_EQ(mime_split_parts(text, "b-1").size(), 2u);
}

TEST(mime, line_mode_ends_every_line_with_crlf_and_leaves_dots)
{
    struct case_ {
        const char* content;
        const char* written; // between the part's empty line and its closing CR LF
    };
    const case_ cases[] = {
        {"one\n.two\nthree\n", "one\r\n.two\r\nthree\r\n"},
        // The last line without a line end still gets one.
        {"a\nb", "a\r\nb\r\n"},
        // Bare CR, CR LF and LF all end a line; an empty line stays.
        {"a\rb\r\n\nc", "a\r\nb\r\n\r\nc\r\n"},
        {"..\n.\n", "..\r\n.\r\n"},
        // LF CR is two line ends, not one.
        {"a\n\rb", "a\r\n\r\nb\r\n"},
        {"", ""},
    };
    for (const case_& c : cases) {
        shared_string text;
        mime_add_part(text, "text/plain", c.content, true);
        EXPECT_EQ(str(text), std::string("Content-Type: text/plain\r\n\r\n") + c.written + "\r\n") << c.content;
    }
}

TEST(mime, boundaries_are_fresh_random_tokens)
{
    const std::string a = str(mime_make_boundary());
    const std::string b = str(mime_make_boundary());
    EXPECT_NE(a, b);
    for (const std::string& x : {a, b}) {
        ASSERT_EQ(x.size(), 28u) << x;
        EXPECT_EQ(x.substr(0, 2), "b-");
        EXPECT_EQ(x.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 2), std::string::npos) << x;
    }
}

} // namespace

} // namespace mime_test_cpp
