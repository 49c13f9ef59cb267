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
                                   "..dot\r\nlf only\r\n..\r\nend\r\n\r\n"
                                   "--b-1\r\n"
                                   "Content-Type: application/octet-stream\r\n\r\n"
                                   ".as\0is\n\r\n"
                                   "--b-1--\r\n";
    EXPECT_EQ(str(text), std::string(expected, sizeof expected - 1));
    // What the builders write, the splitter cuts again.
    EXPECT_EQ(mime_split_parts(text, "b-1").size(), 2u);
}

} // namespace

} // namespace mime_test_cpp
