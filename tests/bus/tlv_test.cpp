#include "bus/tlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/queues.h"
#include "support/log_capture.h"
#include "core/text_of.h"
#include "net/address.h"

namespace tlv_test_cpp {

using namespace pbx;

namespace {

shared_string bytes(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Every element of a message as "tag:value".
std::vector<std::string> elements(const shared_string& message)
{
    std::vector<std::string> out;
    tlv_each(message, [&](int tag, const shared_string& v) { out.push_back(std::to_string(tag) + ":" + text_of(v)); });
    return out;
}

} // namespace

TEST(tlv, encodes_header_and_value)
{
    EXPECT_EQ(text_of(tlv_encode(7, shared_string())), std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(text_of(tlv_encode(255, bytes("abc"))), std::string("\xff\x00\x00\x03" "abc", 7));
    EXPECT_EQ(text_of(tlv_encode(1, bytes(std::string(300, 'x')))).substr(0, 4), std::string("\x01\x00\x01\x2c", 4));

    // The largest value keeps every length bit and reads back whole.
    const shared_string big(nullptr, tlv_max_value);
    const shared_string element = tlv_encode(9, big);
    ASSERT_EQ(element.length(), 4 + tlv_max_value);
    EXPECT_EQ(text_of(element.left(4)), "\x09\xff\xff\xff");
    shared_string rest(element);
    int tag = 0;
    shared_string value;
    ASSERT_TRUE(tlv_read(rest, tag, value));
    EXPECT_EQ(value.length(), tlv_max_value);
    EXPECT_TRUE(rest.empty());
}

// A value of 2^24 bytes cannot be framed: it is refused whole, logged, and
// a message holding it is never posted.
TEST(tlv, refuses_values_too_large_to_frame)
{
    test_support::log_capture log(log_category_general, 1);
    const shared_string huge(nullptr, tlv_max_value + 1);
    EXPECT_TRUE(tlv_encode(3, huge).empty());
    EXPECT_EQ(log.texts(1), std::vector<std::string>{"Bus value too large (16777216 bytes)"});

    tlv_builder b;
    b.add(85, bytes("name"));
    b.add(159, huge);
    EXPECT_TRUE(b.refused());
    EXPECT_TRUE(b.message(58).empty());
    const std::size_t before = bus_queue_size(pbxsrv_queue);
    pbxsrv_post(b.message(58));
    EXPECT_EQ(bus_queue_size(pbxsrv_queue), before);

    // Fields that fit, whose sum does not, spoil the wrap instead.
    tlv_builder two;
    two.add(1, shared_string(nullptr, tlv_max_value - 4));
    two.add(2, bytes("x"));
    EXPECT_FALSE(two.refused());
    EXPECT_TRUE(two.message(5).empty());
}

// Cut and short input never fails: the bytes present are what is read.
TEST(tlv, reads_cut_elements)
{
    struct case_ {
        std::string input;
        int tag;
        std::string value;
        std::string rest;
    } cases[] = {
        {std::string("\x07\x00\x00\x00", 4), 7, "", ""},
        {std::string("\x05\x01", 2), 5, "", ""},
        {std::string("\x05", 1), 5, "", ""},
        {std::string("\x05\x00\x00", 3), 5, "", ""},
        {std::string("\x05\x00\x00\x0a" "abc", 7), 5, "abc", ""},
        {std::string("\x05\x00\x00\x02" "abcd", 8), 5, "ab", "cd"},
        {std::string("\x05\x00\x00\x03" "abc", 7), 5, "abc", ""},
        {std::string("\x05\x00\x00\x00\x06\x00\x00\x01z", 9), 5, "", std::string("\x06\x00\x00\x01z", 5)},
        {std::string("\x05\xff\xff\xff" "ab", 6), 5, "ab", ""},
    };
    for (const case_& c : cases) {
        shared_string message = bytes(c.input);
        int tag = -1;
        shared_string value;
        ASSERT_TRUE(tlv_read(message, tag, value)) << c.input.size();
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(text_of(value), c.value);
        EXPECT_EQ(text_of(message), c.rest);
    }

    shared_string message = bytes(std::string("\x05\x01", 2));
    int tag = 0;
    shared_string value = bytes("kept");
    ASSERT_TRUE(tlv_read(message, tag, value));
    tag = 42;
    value = bytes("kept");
    EXPECT_FALSE(tlv_read(message, tag, value));
    EXPECT_EQ(tag, 42);
    EXPECT_EQ(text_of(value), "kept");
}

// The values and the remainder are views of the message's own bytes.
TEST(tlv, read_loop_shares_the_buffer)
{
    tlv_builder b;
    b.add(19, bytes("17"));
    b.add(132, bytes("udp:0"));
    b.add(15, bytes(std::string(500, 'b')));
    shared_string message = b.message(76);
    const char* base = message.data();

    shared_string rest(message);
    int type = 0;
    shared_string body;
    ASSERT_TRUE(tlv_read(rest, type, body));
    EXPECT_EQ(type, 76);
    EXPECT_EQ(body.data(), base + 4);
    std::vector<shared_string> values;
    shared_string fields(body);
    int offset = 4;
    int tag = 0;
    shared_string value;
    while (tlv_read(fields, tag, value)) {
        EXPECT_EQ(value.data(), base + offset + 4) << tag;
        offset += 4 + value.length();
        if (!fields.empty()) {
            EXPECT_EQ(fields.data(), base + offset) << tag;
        }
        values.push_back(value);
    }
    EXPECT_EQ(offset, message.length());
    // The message may go; its views keep the bytes where they were.
    message.clear();
    rest.clear();
    body.clear();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2].data(), base + 4 + 6 + 9 + 4);
    EXPECT_EQ(text_of(values[1]), "udp:0");
}

// The spans of a body give, for every tag, what reading it element by
// element and keeping each tag's last value gives: repeated tags, empty
// values, cut headers and cut values alike.
TEST(tlv, spans_give_the_last_value_of_every_tag)
{
    const std::string cases[] = {
        "",
        std::string("\x05\x00\x00\x03" "abc", 7),
        std::string("\x05\x00\x00\x03" "abc" "\x06\x00\x00\x01" "z" "\x05\x00\x00\x02" "de", 18),
        std::string("\x05\x00\x00\x03" "abc" "\x05\x00\x00\x00", 11),
        std::string("\x00\x00\x00\x01" "0" "\xff\x00\x00\x02" "ff", 11),
        std::string("\x05\x00\x00\x02" "ab" "\x07", 7),
        std::string("\x05\x00\x00\x02" "ab" "\x07\x00\x00", 9),
        std::string("\x05\x00\x00\x0a" "abc", 7),
        std::string("\x05\x00\x00\x01" "a" "\x06\xff\xff\xff" "rest", 13),
        std::string("\x05\x01", 2),
        // Numbers: signs, blanks, trailing text and a number cut at the end.
        std::string("\x1a\x00\x00\x04" " -42" "\x32\x00\x00\x03" "+7x" "\x24\x00\x00\x09" "123", 22),
    };
    for (const std::string& input : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        const shared_string body = bytes(input);
        const tlv_last_fields expected(body);
        const tlv_spans spans(body);
        for (int tag = 0; tag < 256; ++tag) {
            EXPECT_EQ(spans.has(tag), expected.present[tag]) << tag;
            const shared_string value = spans.value(tag);
            EXPECT_EQ(text_of(value), text_of(expected.values[tag])) << tag;
            EXPECT_EQ(spans.empty(tag), expected.values[tag].empty()) << tag;
            EXPECT_EQ(spans.to_int(tag), tlv_int(expected.values[tag])) << tag;
            if (!value.empty()) {
                EXPECT_TRUE(value.shares_buffer(body)) << tag;
            }
        }
        EXPECT_FALSE(spans.has(-1));
        EXPECT_FALSE(spans.has(256));
        EXPECT_TRUE(spans.value(256).empty());
    }
}

TEST(tlv, value_readers)
{
    struct int_case {
        const char* text;
        int32_t value;
        int32_t plain; // tlv_plain_decimal with fallback -1
    } ints[] = {
        {"5060", 5060, 5060},     {"-1", -1, -1},          {" +-42x", -42, -1},   {"letters", 0, -1},
        {"", 0, -1},              {" 5 ", 5, 5},           {"\t7\t", 7, 7},       {"5x", 5, -1},
        {"+5", 5, -1},            {"1023", 1023, 1023},    {"-3", -3, -3},        {"-", 0, -1},
        {"2147483647", 2147483647, 2147483647},            {"-2147483648", int32_t(-2147483648LL), int32_t(-2147483648LL)},
        // Too large for 32 bits: the plain reading takes it as absent rather
        // than wrapping it onto a small port number.
        {"4294967301", 5, -1},
        // Digits alone, up to nine of them and past nine.
        {"0", 0, 0},              {"000000012", 12, 12},   {"999999999", 999999999, 999999999},
        {"1000000000", 1000000000, 1000000000},            {"2147483648", int32_t(-2147483648LL), -1},
        {"12 ", 12, 12},
    };
    for (const int_case& c : ints) {
        EXPECT_EQ(tlv_int(shared_string(c.text)), c.value) << c.text;
        EXPECT_EQ(tlv_plain_decimal(shared_string(c.text), -1), c.plain) << c.text;
    }
    EXPECT_EQ(tlv_plain_decimal(shared_string("speed"), 1), 1);

    struct flag_case {
        const char* text;
        bool exact, any_case, not_false;
    } flags[] = {
        {"true", true, true, true},     {"TRUE", false, true, true},   {"True", false, true, true},
        {"1", false, false, true},      {"yes", false, false, true},   {"", false, false, true},
        {"false", false, false, false}, {"FALSE", false, false, true}, {"true ", false, false, true},
        {"tru", false, false, true},
    };
    for (const flag_case& c : flags) {
        const shared_string v(c.text);
        EXPECT_EQ(tlv_flag(v), c.exact) << c.text;
        EXPECT_EQ(tlv_flag_nocase(v), c.any_case) << c.text;
        EXPECT_EQ(tlv_flag_not_false(v), c.not_false) << c.text;
    }
}

TEST(tlv, builder_writes_fields_in_order)
{
    tlv_builder b;
    b.add(85, bytes("codec_preference"));
    b.add(159, "0 8");
    b.add_int(101, -1);
    b.add_int(101, 5060);
    b.add_flag(52, true);
    b.add_flag(84, false);
    b.add(15, "");
    const std::string expected = std::string("\x3a\x00\x00\x3e", 4) + std::string("\x55\x00\x00\x10", 4) +
                                 "codec_preference" + std::string("\x9f\x00\x00\x03", 4) + "0 8" +
                                 std::string("\x65\x00\x00\x02", 4) + "-1" + std::string("\x65\x00\x00\x04", 4) +
                                 "5060" + std::string("\x34\x00\x00\x04", 4) + "true" +
                                 std::string("\x54\x00\x00\x05", 4) + "false" + std::string("\x0f\x00\x00\x00", 4);
    EXPECT_EQ(text_of(b.message(58)), expected);
}

// A value is copied in with its header at once, wherever its bytes live: a
// view of another string's buffer, an empty string, the builder's own fields
// (whose buffer moves as it grows), and a message handed out before more
// fields follow keeps its bytes.
TEST(tlv, builder_copies_values_wherever_they_live)
{
    const shared_string packet = bytes("SIP/2.0 200 OK\r\nVia: x\r\n");
    tlv_builder b(8);
    b.add(54, packet.substr(0, 14));
    b.add(15, shared_string());
    b.add(55, packet.substr_from(16));
    const shared_string first = b.message(57);
    EXPECT_EQ(elements(first.substr_from(4)),
              (std::vector<std::string>{"54:SIP/2.0 200 OK", "15:", "55:Via: x\r\n"}));
    b.add(9, b.body());
    const shared_string second = b.message(57);
    EXPECT_EQ(elements(second.substr_from(4)),
              (std::vector<std::string>{"54:SIP/2.0 200 OK", "15:", "55:Via: x\r\n",
                                        "9:" + std::string("\x36\x00\x00\x0e", 4) + "SIP/2.0 200 OK" +
                                            std::string("\x0f\x00\x00\x00\x37\x00\x00\x08", 8) + "Via: x\r\n"}));
    EXPECT_EQ(text_of(first.left(4)), std::string("\x39\x00\x00\x22", 4));
    EXPECT_EQ(text_of(packet), "SIP/2.0 200 OK\r\nVia: x\r\n");
}

// An address group carries element 4 with the raw bytes and element 101;
// its reader skips other tags and keeps the last of a repeated one.
TEST(tlv, address_groups)
{
    struct case_ {
        std::string address;
        int port;
        std::string group;
    } cases[] = {
        {std::string("\xc0\x00\x02\x07", 4), 5062,
         std::string("\x04\x00\x00\x04\xc0\x00\x02\x07\x65\x00\x00\x04" "5062", 16)},
        {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01", 0,
         std::string("\x04\x00\x00\x10\x20\x01\x0d\xb8", 8) + std::string(11, '\0') + "\x01" +
             std::string("\x65\x00\x00\x01" "0", 5)},
        {"", 65535, std::string("\x04\x00\x00\x00\x65\x00\x00\x05" "65535", 13)},
    };
    for (const case_& c : cases) {
        tlv_builder b;
        b.add_address_group(134, address_port(bytes(c.address), c.port));
        const std::vector<std::string> e = elements(b.body());
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0], "134:" + c.group);
        // Behind other fields, and with one behind it, it is the same bytes.
        tlv_builder among;
        among.add(9, "before");
        among.add_address_group(135, address_port(bytes(c.address), c.port));
        among.add_int(101, 7);
        EXPECT_EQ(elements(among.body()), (std::vector<std::string>{"9:before", "135:" + c.group, "101:7"}));
        const address_port back = tlv_address_group(bytes(c.group));
        EXPECT_EQ(text_of(back.address), c.address);
        EXPECT_EQ(back.port, c.port);
    }

    tlv_builder odd;
    odd.add(101, "5060");
    odd.add(9, "unknown");
    odd.add(4, bytes(std::string("\x0a\x00\x00\x01", 4)));
    odd.add(4, bytes(std::string("\x0a\x00\x00\x02", 4)));
    odd.add(101, "5070");
    const address_port read = tlv_address_group(odd.body());
    EXPECT_EQ(text_of(read.address), std::string("\x0a\x00\x00\x02", 4));
    EXPECT_EQ(read.port, 5070);
    EXPECT_TRUE(tlv_address_group(shared_string()).address.empty());

    // Cut short: a cut value is what is there; a cut header reads its
    // missing length bytes as 0, so its element is empty (and, being last,
    // counts).
    const address_port value_cut = tlv_address_group(bytes(std::string("\x65\x00\x00\x02" "61\x04\x00\x00\x04\xc0\x00", 12)));
    EXPECT_EQ(text_of(value_cut.address), std::string("\xc0\x00", 2));
    EXPECT_EQ(value_cut.port, 61);
    const address_port header_cut = tlv_address_group(bytes(std::string("\x04\x00\x00\x01" "a" "\x04\x00", 7)));
    EXPECT_TRUE(header_cut.address.empty());
}

TEST(tlv, pair_fields_stops_at_the_shorter_list)
{
    std::vector<std::pair<shared_string, shared_string>> out = {{bytes("old"), bytes("pair")}};
    pair_fields(out, {bytes("alice"), bytes("bob"), bytes("carol")}, {bytes("secret1"), bytes("secret2")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(text_of(out[0].first) + "=" + text_of(out[0].second), "alice=secret1");
    EXPECT_EQ(text_of(out[1].first) + "=" + text_of(out[1].second), "bob=secret2");
    pair_fields(out, {}, {bytes("x")});
    EXPECT_TRUE(out.empty());
}

} // namespace tlv_test_cpp
