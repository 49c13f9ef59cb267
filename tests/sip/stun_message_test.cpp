/*
 * Checks the STUN codec against fixed bytes, its own round trips, published samples and Python's
 * CRC. Input is written as hex text, turned into bytes by from_hex and parsed by
 * stun_message::from_bytes, whose second argument says whether the header carries the magic
 * cookie. Parsed or outgoing attributes sit in attribute_slots, where an empty slot means absent,
 * and encode turns them back into bytes. The tests share no state beyond the constant samples, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crc32.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "net/address.h"
#include "sip/stun_message.h"
#include "sip_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace stun_message_test_cpp {

using namespace pbx;
using sip_test::ss;
using sip_test::str;

namespace {

// Spaces and newlines are dropped before the digits are paired, so samples can be grouped freely.
// An odd last digit is ignored by the loop bound, and std::stoi throws on a pair that does not
// start with a hex digit.
shared_string from_hex(std::string hex)
{
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != '\n')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return ss(out);
}

// The expected strings are written in lower case, so the false passed here has to give lower-case
// digits.
std::string hex(const shared_string& s) { return str(hex_encode(s, false)); }

// The samples of RFC 5769 (request, IPv4 and IPv6 responses), with their
// short-term password.
const char* const sample_password = "VOgYmcXo6WrTqBz/QlBxDz";
// The header length 0x58 is 88, making 108 bytes with the 20-byte header. The 9-byte USERNAME is
// padded with 20 20 20 instead of zeros, so its integrity check holds only over the bytes as
// received, not over a message encoded again with zero padding.
const char* const sample_request =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c"
    "69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09 65 76 74 6a 3a 68 36 76"
    "59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2 80 28 00 04 e5 7a 3b cf";
const char* const sample_response_v4 =
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43 00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96";
const char* const sample_response_v6 =
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9 00 08 00 14 a3 82 95 4e 4b e6 7b f1"
    "17 84 c9 7c 82 92 c2 75 bf e3 ed 41 80 28 00 04 c8 fb 0b 4c";

} // namespace

TEST(stun_message, binding_request_without_attributes_decodes_with_empty_slots)
{
    struct case_ {
        bool cookie;
        const char* bytes;
        int id_length;
    } const cases[] = {
        {true, "00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c", 12},
        {false, "00 01 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10", 16},
    };
    // With the cookie the id is the last 12 header bytes; without it the id takes all 16 bytes
    // after the length. Both ids start with 01, so the check of byte 0 also shows that the cookie
    // is not counted as part of the id.
    for (const case_& c : cases) {
        const stun_message m = stun_message::from_bytes(from_hex(c.bytes), c.cookie);
        EXPECT_EQ(m.type, stun_binding_request);
        EXPECT_EQ(m.transaction_id.length(), c.id_length);
        EXPECT_EQ(uint8_t(m.transaction_id.at(0)), 1);
        for (const shared_string& slot : m.attribute_slots)
            EXPECT_TRUE(slot.empty());
    }
}

TEST(stun_message, binding_answer_encodes_to_the_sample_bytes)
{
    const shared_string id = from_hex("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
    stun_message answer(stun_binding_success, id, false);
    // Family 1 is IPv4, port 5060 is 0x13c4 and c0000207 is 192.0.2.7. The value is 8 bytes, so
    // the attribute takes 12, the length field reads 000c and the whole message is 20 + 12 = 32
    // bytes.
    answer.attribute_slots[stun_slot_mapped_address] = stun_address_value(1, from_hex("c0 00 02 07"), 5060);
    const shared_string bytes = answer.encode();
    ASSERT_EQ(bytes.length(), 32);
    EXPECT_EQ(hex(bytes), "0101000c00112233445566778899aabbccddeeff000100080001" "13c4c0000207");
    EXPECT_EQ(hex(bytes.right(12)), "00010008000113c4c0000207");
}

TEST(stun_message, integrity_and_fingerprint_round_trip)
{
    for (const bool fingerprint : {true, false}) {
        // An empty id makes the message supply its own, 12 bytes long because the cookie is in
        // use.
        stun_message request(stun_binding_request, shared_string(), true);
        EXPECT_EQ(request.transaction_id.length(), 12);
        request.attribute_slots[stun_slot_username] = "alice:bob";
        request.attribute_slots[stun_slot_ice_controlled] = from_hex("01 02 03 04 05 06 07 08");
        request.integrity_key = "secret";
        // The flag is text and compared with its case: "TRUE" leaves the fingerprint out, as the
        // shorter tail and the false check_fingerprint below show.
        request.fingerprint_flag = fingerprint ? "true" : "TRUE";
        const shared_string bytes = request.encode();
        // MESSAGE-INTEGRITY takes 4 + 20 = 24 bytes and FINGERPRINT another 4 + 4 = 8. Integrity
        // must come first because the fingerprint covers it, so it starts 32 or 24 bytes before
        // the end.
        const int tail = fingerprint ? 32 : 24;
        // The big-endian length field leaves out the 20-byte header but counts both trailing
        // attributes.
        EXPECT_EQ(int(uint8_t(bytes.at(2))) << 8 | uint8_t(bytes.at(3)), bytes.length() - 20);
        EXPECT_EQ(hex(bytes.substr(bytes.length() - tail, 4)), "00080014");
        const stun_message back = stun_message::from_bytes(bytes, true);
        EXPECT_EQ(str(back.attribute_slots[stun_slot_username]), "alice:bob");
        EXPECT_TRUE(back.check_integrity("secret"));
        EXPECT_FALSE(back.check_integrity("Secret"));
        EXPECT_EQ(back.check_fingerprint(), fingerprint);

        // One changed byte of the covered part breaks both checks.
        shared_string changed = bytes;
        // Byte 25 is the second value byte of the first attribute (20 header, 4 attribute header).
        // Types and lengths stay intact, so the message still parses and the checks fail on
        // content alone.
        changed.set_at(25, char(changed.at(25) ^ 1));
        const stun_message bad = stun_message::from_bytes(changed, true);
        EXPECT_FALSE(bad.check_integrity("secret"));
        EXPECT_FALSE(bad.check_fingerprint());
    }
}

TEST(stun_message, attribute_values_are_padded_to_four_bytes)
{
    stun_message m(stun_binding_request, from_hex("01 02 03 04 05 06 07 08 09 0a 0b 0c"), true);
    m.attribute_slots[stun_slot_username] = "abcde";
    const shared_string bytes = m.encode();
    // Five bytes are padded to eight, yet the attribute's own length stays 0005; a reader needs
    // the unpadded length to recover the value.
    ASSERT_EQ(bytes.length(), 20 + 4 + 8);
    EXPECT_EQ(hex(bytes.substr(20, 12)), "000600056162636465000000");

    // add_attribute appends to bytes, so the encoded message is cleared first to leave the new
    // attribute alone in it.
    m.bytes = shared_string();
    m.add_attribute("xy", 0x8022);
    EXPECT_EQ(hex(m.bytes), "802200027879" "0000");
}

TEST(stun_message, unknown_attributes_and_a_truncated_last_attribute)
{
    // The capture must exist before from_bytes runs, since the log lines are written during
    // parsing.
    test_support::log_capture log(log_category_sip, 8);
    const stun_message m = stun_message::from_bytes(
        from_hex("00 01 00 18 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c"
                 "00 16 00 01 aa 00 00 00"   // comprehension-required, unknown
                 "80 22 00 02 bb cc 00 00"   // comprehension-optional, unknown
                 "00 06 00 10 61 62 63"),    // USERNAME claiming 16 bytes, 3 left
        true);
    // Types below 0x8000 must be understood by the receiver, so 0x0016 is collected as two bytes,
    // ready to be reported back. 0x8022 is merely logged; in decimal the two are 22 and 32802.
    EXPECT_EQ(hex(m.attribute_slots[stun_slot_unknown]), "0016");
    EXPECT_EQ(str(m.attribute_slots[stun_slot_username]), "abc");
    EXPECT_TRUE(log.has("8 STUN: Unknown message attribute type 22")) << log.all();
    EXPECT_TRUE(log.has("8 STUN: Unknown message attribute type 32802")) << log.all();
}

TEST(stun_message, malformed_lengths_stay_inside_the_datagram)
{
    struct case_ {
        const char* bytes;
        bool cookie;
        int id_length;
    } const cases[] = {
        {"00 01 ff ff 21 12 a4 42 01 02", true, 0},        // declared length beyond the datagram
        {"00 01", false, 0},                                // shorter than any header
        {"01", true, 0},
        {"00 01 00 00 00 00 00", false, 3},                 // a classic id cut short
        {"00 01 00 04 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 00 25 00 00", true, 12},
    };
    // With the cookie a cut id is dropped whole (two bytes present, length 0), while a classic id
    // keeps what arrived (three bytes). A message lacking the integrity or fingerprint attribute
    // must fail that check, not pass it.
    for (const case_& c : cases) {
        const stun_message m = stun_message::from_bytes(from_hex(c.bytes), c.cookie);
        EXPECT_EQ(m.transaction_id.length(), c.id_length) << c.bytes;
        EXPECT_FALSE(m.check_integrity("k"));
        EXPECT_FALSE(m.check_fingerprint());
    }
    // USE-CANDIDATE has no value, so the parser stores a text in its slot; an empty one would look
    // the same as an absent attribute.
    EXPECT_EQ(str(stun_message::from_bytes(from_hex(cases[4].bytes), true).attribute_slots[stun_slot_use_candidate]),
              "use-candidate");
}

TEST(stun_message, rfc5769_samples_verify_with_their_key)
{
    for (const char* sample : {sample_request, sample_response_v4, sample_response_v6}) {
        const stun_message m = stun_message::from_bytes(from_hex(sample), true);
        EXPECT_TRUE(m.check_integrity(sample_password)) << sample;
        EXPECT_TRUE(m.check_fingerprint()) << sample;
        EXPECT_EQ(hex(m.transaction_id), "b7e7a701bc34d686fa87dfae");
    }
    const stun_message request = stun_message::from_bytes(from_hex(sample_request), true);
    EXPECT_EQ(str(request.attribute_slots[stun_slot_username]), "evtj:h6vY");
    EXPECT_EQ(hex(request.attribute_slots[stun_slot_priority]), "6e0001ff");
    EXPECT_EQ(hex(request.attribute_slots[stun_slot_ice_controlled]), "932ff9b151263b36");
    const stun_message v4 = stun_message::from_bytes(from_hex(sample_response_v4), true);
    // The slot keeps the value still XORed with the cookie: a147 ^ 2112 is 8055, port 32853, and
    // e112a643 ^ 2112a442 is c0000201, 192.0.2.1.
    EXPECT_EQ(hex(v4.attribute_slots[stun_slot_xor_mapped_address]), "0001a147e112a643");
}

// Our FINGERPRINT is python3's zlib.crc32 of the message before it, XORed
// with 0x5354554E.
TEST(stun_message, python_zlib_agrees_with_our_fingerprint)
{
    stun_message m(stun_binding_request, shared_string(), true);
    m.attribute_slots[stun_slot_username] = "peer:check";
    m.integrity_key = "pw";
    m.fingerprint_flag = "true";
    const shared_string bytes = m.encode();
    // Dropping the 8 bytes of FINGERPRINT leaves what it covers. The header in that part already
    // counts those 8 bytes in its length.
    const shared_string covered = bytes.left(bytes.length() - 8);
    const peer::result r = peer::run(
        "python3 -c 'import sys,zlib; d=bytes.fromhex(sys.stdin.read().strip()); "
        "print(\"%08x\" % (zlib.crc32(d) ^ 0x5354554E))'",
        hex(covered));
    ASSERT_TRUE(r.ok) << r.out;
    // %08x keeps leading zeros, so the first 8 characters are the full value without the newline
    // that print adds.
    EXPECT_EQ(r.out.substr(0, 8), hex(bytes.right(4)));
    EXPECT_EQ(crc32(covered) ^ 0x5354554Eu, uint32_t(std::stoul(r.out.substr(0, 8), nullptr, 16)));
}

TEST(stun_message, binding_response_answers_only_binding_requests)
{
    shared_string answer;
    const address_port v6(ip_text_to_bytes("::1"), 40000);
    // The request has no cookie, so the 16-byte id must come back unchanged. Port 40000 is 9c40
    // and family 2 is IPv6.
    ASSERT_TRUE(stun_binding_response(from_hex("00 01 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"), v6,
                                      answer));
    const stun_message m = stun_message::from_bytes(answer, false);
    EXPECT_EQ(m.type, stun_binding_success);
    EXPECT_EQ(hex(m.transaction_id), "0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(hex(m.attribute_slots[stun_slot_mapped_address]), "00029c40" "00000000000000000000000000000001");
    // A success response is not a request: the call returns false and must leave the output alone,
    // which the preset "x" makes visible.
    shared_string untouched("x");
    EXPECT_FALSE(stun_binding_response(from_hex("01 01 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"), v6,
                                       untouched));
    EXPECT_EQ(str(untouched), "x");
}

} // namespace stun_message_test_cpp
