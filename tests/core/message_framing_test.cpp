#include "core/message_framing.h"

#include "core/text_utils.h"

#include <gtest/gtest.h>

#include <string>

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), static_cast<int>(s.size())); }

const std::string invite_head =
    "INVITE sip:200@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "Content-Length: 10\r\n"
    "\r\n";

}  // namespace

TEST(message_framing, header_end_forms) {
    struct case_ {
        std::string input;
        int end;
    } cases[] = {
        {"A: 1\r\n\r\nbody", 8},
        {"A: 1\n\nbody", 6},
        {"A: 1\r\rbody", 6},
        {"\r\n\r\nA: 1\r\n\r\n", 12},  // leading white space counts in the position
        {"A: 1\r\n", 0},
        {"A: 1\n\r\n", 0},             // LF CR LF alone ends nothing
        {"A: 1\n\r\n\r\n", 9},
        {"", 0},
        {"\r\n\r\n\r\n", 0},
    };
    for (const case_& c : cases) EXPECT_EQ(find_header_end(text(c.input)), c.end) << c.input;
}

TEST(message_framing, headers_and_body) {
    const shared_string m = text("\r\n" + invite_head + "0123456789");
    EXPECT_EQ(view_of(message_headers(m)), invite_head);
    EXPECT_EQ(view_of(message_body(m)), "0123456789");
    EXPECT_TRUE(message_headers(text("A: 1\r\n")).empty());
    EXPECT_TRUE(message_body(text("A: 1\r\n")).empty());
}

TEST(message_framing, complete_message_cases) {
    struct case_ {
        std::string stream;
        std::string message;  // empty: nothing complete yet
    } cases[] = {
        {"\r\n\r\n\r\n\r\n", ""},
        {invite_head + "0123456789", invite_head + "0123456789"},
        {invite_head + "012345678", ""},
        {"\r\n  " + invite_head + "0123456789", invite_head + "0123456789"},
        {"MESSAGE sip:a SIP/2.0\r\nl: 3\r\n\r\nabcdef", "MESSAGE sip:a SIP/2.0\r\nl: 3\r\n\r\nabc"},
        {"GET / HTTP/1.1\nHost: a\n\nGET /2", "GET / HTTP/1.1\nHost: a\n\n"},
        {"OPTIONS sip:a SIP/2.0\r\nCONTENT-LENGTH:2\r\n\r\nxy", "OPTIONS sip:a SIP/2.0\r\nCONTENT-LENGTH:2\r\n\r\nxy"},
        // Negative and non-numeric lengths count as 0.
        {"A: 1\r\nContent-Length: -30\r\n\r\nbody", "A: 1\r\nContent-Length: -30\r\n\r\n"},
        {"A: 1\r\nContent-Length: many\r\n\r\nbody", "A: 1\r\nContent-Length: many\r\n\r\n"},
        // A body line that looks like a header does not count.
        {"A: 1\r\n\r\nContent-Length: 5\r\n", "A: 1\r\n\r\n"},
    };
    for (const case_& c : cases) EXPECT_EQ(view_of(complete_message(text(c.stream))), c.message) << c.stream;
}

TEST(message_framing, two_messages_come_off_one_by_one) {
    const std::string first = invite_head + "0123456789";
    const std::string second = "BYE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    shared_string stream = text(first + second);
    const shared_string m1 = complete_message(stream);
    EXPECT_EQ(view_of(m1), first);
    stream = stream.substr_from(m1.length());
    EXPECT_EQ(view_of(complete_message(stream)), second);
}

TEST(message_framing, expect_is_seen_before_the_body) {
    const std::string head = "PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
    shared_string expect("unchanged");
    EXPECT_TRUE(complete_message_expect(text("PUT /f HTTP/1.1\r\nExpect: 100"), expect).empty());
    EXPECT_EQ(view_of(expect), "unchanged");
    EXPECT_TRUE(complete_message_expect(text(head + "ab"), expect).empty());
    EXPECT_EQ(view_of(expect), "100-continue");
    EXPECT_EQ(view_of(complete_message_expect(text(head + "abcde"), expect)), head + "abcde");
    complete_message_expect(text("GET / HTTP/1.1\r\n\r\n"), expect);
    EXPECT_TRUE(expect.empty());
}
