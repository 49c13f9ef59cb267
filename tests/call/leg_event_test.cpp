/*
 * Builds message bodies byte by byte and checks what read_leg_event makes of them. A complete body
 * fills the record, with defaults for fields that are missing; a body that ends too early gives
 * false, an empty record and one log line.
 */
#include "call/leg_event.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_of.h"
#include "support/log_capture.h"

namespace leg_event_test_cpp {

using namespace pbx;

namespace {

// One bus element: tag, 24-bit big-endian length, value.
std::string element(int tag, const std::string& value)
{
    // The length is written high byte first: tag 26 with "183" becomes the bytes 1a 00 00 03
    // followed by the three digits.
    const size_t n = value.size();
    return std::string{char(tag), char(n >> 16), char(n >> 8), char(n)} + value;
}

// The size is passed along because the bodies contain zero bytes, at which a plain C string would
// end.
shared_string bytes(const std::string& s) { return shared_string(s.data(), int(s.size())); }

TEST(leg_event, fields_of_message_22)
{
    struct case_ {
        const char* name;
        std::string body;
        const char* port;
        // Number text is read leniently: " +-42x" gives -42, so the blank and the plus are skipped
        // and reading stops at the x.
        int32_t code;
        const char* reason;
        uint32_t cseq;
        const char* method;
        const char* direction;
        const char* contact;
        bool has_body;
    } cases[] = {
        {"all fields",
         element(19, "12") + element(26, "183") + element(51, "Session Progress") + element(36, "4294967295") +
             element(75, "INVITE") + element(135, "sendonly") + element(110, "<sip:41@192.0.2.1:5060>") +
             element(58, "true"),
         "12", 183, "Session Progress", 4294967295u, "INVITE", "sendonly", "<sip:41@192.0.2.1:5060>", true},
        {"no direction, flag not exactly true, unknown tags skipped",
         element(99, "x") + element(19, "3") + element(26, " +-42x") + element(58, "TRUE") + element(0, ""),
         "3", -42, "", 0, "", "sendrecv", "", false},
        {"the last of a repeated field wins", element(26, "180") + element(26, "200") + element(58, "1"), "", 200,
         "", 0, "", "sendrecv", "", false},
        {"empty body", "", "", 0, "", 0, "", "sendrecv", "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        leg_event event;
        // Set beforehand to show that reading resets the flag and does not leave it as it was.
        event.internal = true;
        ASSERT_TRUE(read_leg_event(bytes(c.body), event));
        EXPECT_EQ(text_of(event.port), c.port);
        EXPECT_EQ(event.code, c.code);
        EXPECT_EQ(text_of(event.reason), c.reason);
        EXPECT_EQ(event.cseq, c.cseq);
        EXPECT_EQ(text_of(event.method), c.method);
        EXPECT_EQ(text_of(event.direction), c.direction);
        EXPECT_EQ(text_of(event.contact), c.contact);
        EXPECT_EQ(event.has_body, c.has_body);
        EXPECT_FALSE(event.internal);
    }
}

TEST(leg_event, a_body_cut_short_gives_an_empty_record)
{
    test_support::log_capture log(log_category_general, 9);
    // Port and code stand complete before the cut, yet they must not survive in the record. Even
    // direction stays empty and does not get its usual "sendrecv".
    const std::string whole = element(19, "12") + element(26, "200") + element(110, "<sip:41@192.0.2.1>");
    struct case_ {
        const char* name;
        // The literals below carry explicit lengths because of the zero byte in one of them. The
        // other is split before "200", since the digits would otherwise be read as part of the hex
        // escape.
        std::string body;
    } cases[] = {
        {"value cut short", whole.substr(0, whole.size() - 3)},
        {"header cut short", element(19, "12") + std::string("\x1a\x00", 2)},
        {"length past the end", element(19, "12") + std::string("\x1a\xff\xff\xff" "200", 7)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        leg_event event;
        EXPECT_FALSE(read_leg_event(bytes(c.body), event));
        EXPECT_TRUE(event.port.empty());
        EXPECT_EQ(event.code, 0);
        EXPECT_TRUE(event.direction.empty());
        EXPECT_TRUE(event.contact.empty());
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }
}

} // namespace

} // namespace leg_event_test_cpp
