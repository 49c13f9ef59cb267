/*
 * Feeds hand-written hex elements to the DER reader and writer and compares the results as hex
 * text. Readers take the text by reference and cut off what they consume, so the tests check both
 * the content handed out and the text that remains. Encoded elements go back through the reader or
 * through the openssl command line, and time strings are checked against known epoch seconds. The
 * last test also captures the log, because unreadable certificate input shows there as well as in
 * the returned tag.
 */
#include "crypto/der.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto_test_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace der_test_cpp {

using namespace pbx;
using crypto_test::hex;
using crypto_test::str;
using crypto_test::unhex;

namespace {

// Blanks in the hex text are dropped by unhex, so the tables can group the bytes by element. The
// length is passed along explicitly, so zero bytes survive.
shared_string bytes(const std::string& hex_text) { return str(unhex(hex_text)); }
// Built from pointer and length, since DER text holds zero bytes that would end a C string early.
std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace

TEST(der, take_matches_tag_and_text_class)
{
    struct case_ {
        const char* input;
        int tag;
        const char* content; // hex
        const char* rest;    // hex
    } cases[] = {
        // GeneralizedTime asked for as UTCTime, PrintableString as UTF8String.
        {"180f3230343931323331323335393539 5a 0500", 0x17, "32303439313233313233353935395a", "0500"},
        {"1302 6869 ff", 0x0C, "6869", "ff"},
        // Leading zero bytes are skipped: a SEQUENCE inside a BIT STRING.
        {"00 3003 020101", 0x30, "020101", ""},
        // A mismatched tag leaves the text as it was.
        {"0201 05 3000", 0x30, "", "020105 3000"},
        // A length running past the end gives what is there.
        {"0405 aabb", 0x04, "aabb", ""},
        // Long-form length bytes past the end: nothing, text used up.
        {"0484 0000", 0x04, "", ""},
        {"04", 0x04, "", "04"},
    };
    for (const case_& c : cases) {
        shared_string input = bytes(c.input), out;
        der_take(out, c.tag, input);
        // The expected hex goes through unhex and back, which removes its blanks before the
        // comparison.
        EXPECT_EQ(hex(out), hex(unhex(c.content))) << c.input;
        EXPECT_EQ(hex(input), hex(unhex(c.rest))) << c.input;
    }
}

TEST(der, long_form_length_and_any_tag)
{
    // 128 is the smallest length that no longer fits the one-byte form: it is written 81 80, one
    // length byte following.
    shared_string content(char('x'), 128);
    shared_string element = shared_string::concat(bytes("048180"), content);
    element.append(bytes("0500"));
    shared_string text = element, out;
    der_take(out, der_octet_string, text);
    EXPECT_EQ(out.length(), 128);
    EXPECT_TRUE(out.equals(content));
    EXPECT_EQ(hex(text), "0500");

    // Starts at -1, a value no call is expected to give, so the checks prove that tag was written.
    // The third read finds the text used up and reports tag 0.
    int tag = -1;
    der_take_any(text, tag, out);
    EXPECT_EQ(tag, der_null);
    EXPECT_TRUE(out.empty());
    der_take_any(text, tag, out);
    EXPECT_EQ(tag, 0);
}

TEST(der, encode_lengths)
{
    // der16 is the header expected from der_encode16, der the one from der_encode. They differ
    // just at 200: the first writes 81 c8, the second goes straight to the two-byte form 82 00 c8.
    struct case_ {
        int length;
        const char* der16;
        const char* der;
    } cases[] = {
        {5, "0405", "0405"},
        {127, "047f", "047f"},
        {200, "0481c8", "048200c8"},
        {300, "0482012c", "0482012c"},
        {70000, "0483011170", "0483011170"},
    };
    for (const case_& c : cases) {
        shared_string content(char(1), c.length), out;
        der_encode16(out, der_octet_string, content);
        // Two hex digits make one byte, so "0481c8" stands for a header of 3 bytes, and a content
        // of 200 must give 203 bytes in all.
        EXPECT_EQ(hex(out.left(int(std::string(c.der16).size() / 2))), c.der16);
        EXPECT_EQ(out.length(), c.length + int(std::string(c.der16).size() / 2));
        der_encode(out, der_octet_string, content);
        EXPECT_EQ(hex(out.left(int(std::string(c.der).size() / 2))), c.der);
        // What was written reads back.
        shared_string back;
        // Reads the der_encode form, so the reader has to accept 82 00 c8 although a shorter
        // length form exists.
        der_take(back, der_octet_string, out);
        EXPECT_EQ(back.length(), c.length);
    }
}

TEST(der, openssl_asn1parse_reads_ours)
{
    shared_string inner16, inner, outer;
    der_encode16(inner16, der_octet_string, shared_string(char('a'), 200));
    der_encode(inner, der_utf8_string, shared_string(char('b'), 300));
    // The elements take 3 + 200 and 4 + 300 bytes, together the 507 that openssl must report as
    // the length of the SEQUENCE.
    shared_string both = shared_string::concat(inner16, inner);
    der_encode(outer, der_sequence, both);
    peer::result r = peer::run("openssl asn1parse -inform DER", text(outer));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_NE(r.out.find("d=0  hl=4 l= 507 cons: SEQUENCE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("d=1  hl=3 l= 200 prim: OCTET STRING"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("d=1  hl=4 l= 300 prim: UTF8STRING"), std::string::npos) << r.out;
}

TEST(der, times)
{
    // A two-digit year up to 49 means 20xx and from 50 on 19xx. The result is in milliseconds,
    // hence the factor 1000 below. 0 stands for the epoch itself, for earlier times and for
    // unreadable text alike, so a caller can't tell these apart.
    struct case_ {
        const char* text;
        uint64_t seconds;
    } cases[] = {
        {"700101000000Z", 0},
        {"491231235959Z", 2524607999},        // 2049-12-31 23:59:59
        {"500101000000Z", 0},                 // 1950: before the epoch
        {"991231235959Z", 946684799},         // 1999
        {"20491231235959Z", 2524607999},
        {"21060207062816Z", 4294967296},      // past 32 bits
        {"99991231235959Z", 253402300799},
        {"19700101000001Z", 1},
        {"240229120000Z", 1709208000},        // a leap day
        {"230229120000Z", 0},                 // no such day
        {"241301000000Z", 0},
        {"2412x1000000Z", 0},
        {"", 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(parse_asn1_time(shared_string(c.text)).value, c.seconds * 1000) << c.text;
}

TEST(der, time_elements_read_back)
{
    // The form changes between 2524607999 and 2524608000, the first second of 2050: tag 17 with a
    // two-digit year before it, tag 18 with four digits from there on.
    struct case_ {
        int64_t seconds;
        const char* element;
    } cases[] = {
        {0, "170d3730303130313030303030305a"},
        {2524607999, "170d3439313233313233353935395a"},
        {2524608000, "180f32303530303130313030303030305a"},
        {4102444800, "180f32313030303130313030303030305a"},
    };
    for (const case_& c : cases) {
        shared_string element = asn1_time_element(c.seconds);
        EXPECT_EQ(hex(element), c.element);
        shared_string time;
        // Asks for UTCTime even where the element is a GeneralizedTime; the reader treats the two
        // time tags as one class.
        der_take(time, der_utc_time, element);
        EXPECT_EQ(int64_t(parse_asn1_time(time).value / 1000), c.seconds);
    }
}

TEST(der, certificate_reader_logs_short_and_overlong_input)
{
    test_support::log_capture log(log_category_webserver);
    // An empty line means that nothing may be logged. With 7fffffff the claimed length is the
    // largest 32-bit int, so a reader adding the header size to it in int would overflow.
    struct case_ {
        const char* input;
        int tag;
        const char* content;
        const char* line;
    } cases[] = {
        {"30", 0, "", "4 Certificate: Cannot read certificate"},
        {"3005 0102", 0, "", "4 Certificate: Cannot read 5 bytes of certificate"},
        {"3084 7fffffff 00", 0, "", "4 Certificate: Cannot read 2147483647 bytes of certificate"},
        {"3002 0500 ff", 0x30, "0500", ""},
        {"3081 02 0500", 0x30, "0500", ""},
    };
    for (const case_& c : cases) {
        // Log and last text are both emptied, so that each case is judged by its own lines.
        clear_log();
        global_log.last_text = shared_string();
        shared_string input = bytes(c.input), content;
        int tag = -1;
        read_certificate_der(input, tag, content);
        EXPECT_EQ(tag, c.tag) << c.input;
        EXPECT_EQ(hex(content), hex(unhex(c.content))) << c.input;
        if (*c.line) {
            // On a failed read the input is used up, so a caller looping over a chain comes to an
            // end.
            EXPECT_TRUE(input.empty());
            EXPECT_TRUE(log.has(c.line)) << c.input;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.input;
        }
    }
}

} // namespace der_test_cpp
