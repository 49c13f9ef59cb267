// SRTP of call ports: contexts and their RFC 3711 values, the send and
// receive paths with real contexts, SRTCP, the DTLS-SRTP result and STUN
// answers; openssl recomputes our keystream and tags.
#include "media/srtp_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/call_port.h"
#include "callport/wiring.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "callport/secure_media.h"
#include "rtp_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace srtp_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

std::string hex(const shared_string& s) { return text_of(hex_encode(s, false)); }
std::string hex(const std::string& s) { return hex(str(s)); }

// Two digits make one byte, so "c61e" gives c6 and 1e; a last odd digit is dropped, and text that
// does not start as hex makes std::stoi throw.
shared_string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return str(out);
}

// RFC 3711 appendix B.3.
const char* const master_key = "e13e0484609dadb8701888a725ca3713";
const char* const master_salt = "0ec675ad498afeebb6960b3aabe6";

// The suite is set before the keys, and an unknown suite leaves keyed false. Two contexts made
// here share key and salt, so one can check what the other produced.
srtp_context keyed(const char* suite, const shared_string& ssrc = shared_string())
{
    srtp_context c;
    c.set_suite(str(suite));
    c.set_keys(unhex(master_key), unhex(master_salt), ssrc);
    return c;
}

std::string rtp(uint16_t seq, uint32_t ssrc, const std::string& payload)
{
    // 0x80 is version 2 without padding, extension or CSRC entries; payload type and timestamp
    // stay zero. Sequence number and SSRC go in high byte first.
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; ++i)
        p[size_t(8 + i)] = char(ssrc >> (24 - 8 * i));
    return p + payload;
}

// The sending side of a test: a packet protected with a context at an
// index (roll-over counter << 16 | sequence number).
std::string protect(srtp_context& c, uint64_t index, uint32_t ssrc, const std::string& payload)
{
    // The cast keeps the low 16 bits: index 0x30102 gives sequence number 0x0102 in the header,
    // and the 3 above them goes only into the cipher and the tag.
    std::string p = rtp(uint16_t(index), ssrc, payload);
    // Room for the tag is made before pointers into the string are taken, as resizing may move it.
    // The context must be keyed: tag length -1 would shorten the packet by a byte.
    p.resize(p.size() + size_t(c.tag_length));
    srtp_protect_payload(c, p.data() + 12, int32_t(payload.size()), index, p.data() + 8);
    // The tag is computed last because it covers the header and the already encrypted payload. The
    // roll-over counter is passed beside them since the packet itself does not carry it.
    srtp_auth_tag(c, p.data(), int32_t(12 + payload.size()), uint32_t(index >> 16), p.data() + 12 + payload.size());
    return p;
}

class srtp : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        // The SIP side's keying of the contexts.
        wire_port_media();
    }
};

} // namespace

TEST(srtp_context, rfc3711_session_keys_and_keystream)
{
    srtp_context c = keyed("AES_CM_128_HMAC_SHA1_80");
    ASSERT_TRUE(c.keyed);
    EXPECT_EQ(hex(c.rtp.encryption_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(hex(c.rtp.derived_salt.left(14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(hex(c.rtp.authentication_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");

    // Appendix B.2: session key and salt given, SSRC and index 0.
    srtp_context s;
    const shared_string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    aes_fast_expand_key(reinterpret_cast<const uint8_t*>(key.data()), s.rtp.round_keys);
    aes_fast_load_block(s.rtp.salt_block, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    // Encrypting zeros gives the keystream itself; 48 bytes are three AES blocks, so the step of
    // the block counter is checked as well.
    std::string zeros(48, '\0');
    const char no_ssrc[4] = {};
    srtp_protect_payload(s, zeros.data(), 48, 0, no_ssrc);
    EXPECT_EQ(hex(zeros), "e03ead0935c95e80e166b16dd92b4eb4"
                          "d23513162b02d0f72a43a2fe4a5f97ab"
                          "41e95b3bb0a2e8dd477901e4fca894c0");
}

TEST(srtp_context, suites_tags_and_srtcp)
{
    // Tag length -1 marks a context without a usable suite, unlike 0, which is a usable suite that
    // sends no SRTP tag. For the usable suites the SRTCP tag stays at 10 bytes whatever the SRTP
    // tag length is.
    struct case_ {
        const char* suite;
        bool keyed;
        int tag;      // on SRTP
        int rtcp_tag; // on SRTCP
    } cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", true, 10, 10},
        {"AES_CM_128_HMAC_SHA1_32", true, 4, 10},
        {"AES_CM_128_HMAC_SHA1_0", true, 0, 10},
        {"AES_256_CM_HMAC_SHA1_80", false, -1, 0},
        {"", false, -1, 0},
    };
    for (const case_& k : cases) {
        srtp_context tx = keyed(k.suite);
        srtp_context rx = keyed(k.suite);
        EXPECT_EQ(tx.keyed, k.keyed) << k.suite;
        EXPECT_EQ(tx.tag_length, k.tag) << k.suite;
        uint32_t index = 7;
        // The literal is split after the 06 escape because A to D are hex digits and would be read
        // into it, and the explicit 8 keeps the zero byte. The length field 6 counts 32-bit words
        // less one: 28 bytes, which are 8 of header and SSRC plus 20.
        const shared_string report = str(std::string("\x81\xc8\x00\x06" "ABCD", 8) + std::string(20, 'r'));
        const shared_string srtcp = srtcp_protect(tx, report, index);
        shared_string plain;
        if (!k.keyed) {
            EXPECT_TRUE(srtcp.empty()) << k.suite;
            EXPECT_FALSE(srtcp_unprotect(rx, report, plain)) << k.suite;
            continue;
        }
        // The index is taken by reference: the packet uses 7 and the caller is left with 8 for the
        // next one.
        EXPECT_EQ(index, 8u);
        ASSERT_EQ(srtcp.length(), report.length() + 4 + k.rtcp_tag) << k.suite;
        // The index with the E bit, the header in clear, the rest not.
        EXPECT_EQ(hex(srtcp.substr(report.length(), 4)), "80000007");
        EXPECT_TRUE(srtcp.left(8).equals(report.left(8)));
        EXPECT_FALSE(srtcp.substr(8, 20).equals(report.substr(8, 20)));
        ASSERT_TRUE(srtcp_unprotect(rx, srtcp, plain)) << k.suite;
        EXPECT_TRUE(plain.equals(report));
        // A flipped bit anywhere, or a packet shorter than header, index
        // and tag, is refused.
        for (int at : {0, 9, report.length() + 1, srtcp.length() - 1}) {
            // Each round damages a fresh copy in one bit. With the 10-byte tag the packet has 42
            // bytes and the positions are 0, 9, 29 and 41: header, encrypted body, index and tag.
            shared_string bad = srtcp;
            bad.set_at(at, char(bad.at(at) ^ 0x10));
            EXPECT_FALSE(srtcp_unprotect(rx, bad, plain)) << k.suite << " byte " << at;
        }
        EXPECT_FALSE(srtcp_unprotect(rx, srtcp.left(8 + 4 + k.rtcp_tag - 1), plain));

        // SRTP tags of the suite's length round-trip.
        const std::string p = protect(tx, 5, 0x01020304, "hello");
        EXPECT_EQ(int(p.size()), 12 + 5 + k.tag);
        EXPECT_TRUE(srtp_check_tag(rx, p.data(), 17, 0, p.data() + 17, k.tag));
        // A roll-over counter of 1 instead of 0 must spoil the tag. With a tag length of 0 there
        // are no bytes that could differ, so the last operand exempts that suite.
        EXPECT_FALSE(srtp_check_tag(rx, p.data(), 17, 1, p.data() + 17, k.tag) && k.tag > 0);
    }
}

// openssl recomputes the keystream of our counter block and the tag over
// packet || ROC.
TEST(srtp_context, openssl_enc_and_dgst_reproduce_keystream_and_tag_real_peer)
{
    srtp_context c = keyed("AES_CM_128_HMAC_SHA1_80");
    std::string payload(160, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    const uint64_t index = 0x3'0102;
    const std::string packet = protect(c, index, 0xCAFEBABE, payload);
    // The counter block of that packet, as the context last built it.
    const std::string iv = hex(std::string(reinterpret_cast<const char*>(c.rtp.salt_block), 16));
    // This rebuilds the counter block for the index and SSRC of the packet; iv above holds the
    // salt block, and the two must differ because SSRC and index are mixed into the salt.
    srtp_set_rtp_index(c, index, packet.data() + 8);
    const std::string counter = hex(std::string(reinterpret_cast<const char*>(c.rtp.counter_block), 16));
    ASSERT_NE(iv, counter);

    const peer::result enc = peer::run("openssl enc -aes-128-ctr -nosalt -K " + hex(c.rtp.encryption_key) +
                                           " -iv " + counter,
                                       payload);
    ASSERT_TRUE(enc.ok);
    EXPECT_EQ(hex(enc.out), hex(packet.substr(12, 160)));

    // 172 is the 12-byte header plus 160 payload bytes. The counter 3 follows as four bytes, high
    // byte first.
    const std::string signed_part = packet.substr(0, 172) + std::string("\x00\x00\x00\x03", 4);
    const peer::result mac = peer::run(
        "openssl dgst -sha1 -mac HMAC -macopt hexkey:" + hex(c.rtp.authentication_key) + " -r", signed_part);
    ASSERT_TRUE(mac.ok);
    // With -r the digest is printed first; its first 20 hex digits are 10 bytes, the 80 bits the
    // suite keeps of the 160-bit HMAC.
    EXPECT_EQ(mac.out.substr(0, 20), hex(packet.substr(172, 10))) << mac.out;
}

// Sending: the payload goes out encrypted with its tag; the sequence
// number after 65535 is 0 in the header and counts under ROC 1.
TEST_F(srtp, send_path_wraps_into_the_next_roll_over_counter)
{
    call_port& port = open_port("s1");
    port.srtp_suite = str("AES_CM_128_HMAC_SHA1_32");
    port.srtp_local_key = shared_string::concat(unhex(master_key), unhex(master_salt));
    port.set_srtp_tx_keys();
    ASSERT_TRUE(port.srtp_tx.keyed);
    port.tx_seq = 65535;
    const std::string payload(160, '\x55');
    port.send_payload(str(payload), 0);
    port.send_payload(str(payload), 0);
    ASSERT_EQ(sent.size(), 2u);
    srtp_context rx = keyed("AES_CM_128_HMAC_SHA1_32");
    for (size_t i = 0; i < 2; ++i) {
        const std::string& p = sent[i].bytes;
        ASSERT_EQ(p.size(), 12u + 160 + 4);
        // The loop index serves as the roll-over counter: the first packet has sequence number
        // 65535 under 0, the second has 0 under 1, which is index 65536.
        const uint32_t roc = uint32_t(i);
        EXPECT_EQ(sent[i].seq(), i == 0 ? 65535 : 0);
        EXPECT_TRUE(srtp_check_tag(rx, p.data(), 172, roc, p.data() + 172, 4)) << i;
        std::string plain = p.substr(12, 160);
        // Counter mode XORs the keystream, so running the encryption again with the same index and
        // SSRC decrypts.
        srtp_protect_payload(rx, plain.data(), 160, uint64_t(roc) << 16 | sent[i].seq(), p.data() + 8);
        EXPECT_EQ(plain, payload) << i;
    }

    // A key set without a keyed context hands the socket no bytes (the
    // platform's send refuses a length of 0), never plain RTP.
    sent.clear();
    port.srtp_tx.set_suite(str("F8_128_HMAC_SHA1_80"));
    EXPECT_FALSE(port.srtp_tx.keyed);
    port.send_payload(str(payload), 0);
    for (const sent_packet& p : sent)
        EXPECT_TRUE(p.bytes.empty());
}

// Receiving: the roll-over counter is found among the candidates, a
// restarted stream by the last one; wrong tags are dropped and counted.
TEST_F(srtp, receive_path_finds_the_roll_over_counter_and_drops_wrong_tags)
{
    call_port& port = open_port("r1");
    port.srtp_suite = str("AES_CM_128_HMAC_SHA1_80");
    // The test sets only suite and remote key and does not call set_srtp_rx_keys, so the
    // expectations below also need the receive path to key srtp_rx itself.
    port.srtp_remote_key = shared_string::concat(unhex(master_key), unhex(master_salt));
    srtp_context tx = keyed("AES_CM_128_HMAC_SHA1_80");
    const address_port peer_address(ip_text_to_bytes("127.0.0.1"), 5004);
    const std::string payload(160, '\x2a');
    int64_t t = fake_now;
    auto receive = [&](uint64_t index) {
        t += ms_ticks(20);
        // Only the low 16 bits of the index travel in the packet, so the port has to find the rest
        // by trying counters against the tag.
        port.receive_rtp(str(protect(tx, index, 0x0A0B0C0D, payload)), peer_address, t);
    };
    receive(10);
    EXPECT_EQ(port.rx_ext_seq, 10);
    EXPECT_EQ(port.srtp_rx.roc, 0u);
    struct case_ {
        uint64_t index;
        int32_t ext_seq;
    } steps[] = {
        {0x1'0005, 0x1'0005}, // ROC + 1 across lost packets
        {0x3'0009, 0x3'0009}, // ROC + 2
        {0x6'0001, 0x6'0001}, // ROC + 3
        {0x0'0100, 0x0'0100}, // the stream restarted at ROC 0
    };
    for (const case_& k : steps) {
        // The steps build on each other: each accepted packet moves srtp_rx.roc, from 0 to 1, 3, 6
        // and back to 0, and the next search starts there.
        receive(k.index);
        EXPECT_EQ(port.rx_ext_seq, k.ext_seq) << std::hex << k.index;
        EXPECT_EQ(port.srtp_rx.roc, uint32_t(k.ext_seq >> 16));
    }
    EXPECT_EQ(port.rx_packets, 5u);
    EXPECT_EQ(port.srtp_mac_failures, 0);

    // ROC + 5 is no candidate; neither is a wrong tag.
    test_support::log_capture log(log_category_media, 4);
    receive(0x5'0200);
    for (int i = 0; i < 999; ++i) {
        // One drop above and 999 here make 1000. The indices run from 0x101 to 0x4e7, all under
        // counter 0, so nothing but the flipped tag bit is wrong.
        std::string p = protect(tx, 0x0'0101 + uint64_t(i), 0x0A0B0C0D, payload);
        p.back() = char(p.back() ^ 1);
        t += ms_ticks(20);
        port.receive_rtp(str(p), peer_address, t);
    }
    EXPECT_EQ(port.srtp_mac_failures, 1000);
    EXPECT_EQ(port.rx_packets, 5u);
    for (int n : {10, 100, 1000})
        EXPECT_EQ(log.count("4 Port " + std::to_string(port.port_index) + ": Dropped " + std::to_string(n) +
                            " SRTP packets with wrong MAC"),
                  1)
            << log.all();

    // A key id before the tag is stripped and not covered by it.
    port.srtp_rx.set_mki(str("7:2"));
    std::string p = protect(tx, 0x0'0400, 0x0A0B0C0D, payload);
    // The id 7 in 2 bytes goes in at 172, between payload and tag. Index 0x400 lies in the range
    // sent above, but those packets were dropped and left the port's sequence state at 0x100.
    p.insert(172, std::string("\x00\x07", 2));
    port.receive_rtp(str(p), peer_address, t + ms_ticks(20));
    EXPECT_EQ(port.rx_ext_seq, 0x400);
    EXPECT_EQ(port.rx_packets, 6u);
}

TEST_F(srtp, dtls_result_keys_both_contexts_by_role_and_profile)
{
    std::string material(60, '\0');
    for (size_t i = 0; i < 60; ++i)
        material[i] = char(0x40 + i);
    // The 60 bytes are laid out as client key and server key, 16 each, then client salt and server
    // salt, 14 each. The filler bytes all differ, so a slice from the wrong place cannot compare
    // equal.
    const std::string client = material.substr(0, 16) + material.substr(32, 14);
    const std::string server = material.substr(16, 16) + material.substr(46, 14);
    struct case_ {
        const char* role;
        const char* profile;
        bool keyed;
        int tag;
        int crypto_tag;
        const char* suite;
    } cases[] = {
        {"client", "\x00\x01", true, 10, 2, "AES_CM_128_HMAC_SHA1_80"},
        {"server", "\x00\x01", true, 10, 2, "AES_CM_128_HMAC_SHA1_80"},
        {"client", "\x00\x02", true, 4, 1, "AES_CM_128_HMAC_SHA1_32"},
        {"client", "\x00\x07", true, 4, 1, "AES_CM_128_HMAC_SHA1_32"},
    };
    for (const case_& k : cases) {
        call_port& port = open_port(std::string("d") + k.role + k.profile[1]);
        // Starts at 1 so that the change to 2 for the 80-bit suite is seen to come from
        // dtls_output.
        port.crypto_tag = 1;
        port.dtls_output(str(material), shared_string(k.profile, 2), shared_string(), str(k.role));
        const bool is_client = std::string(k.role) == "client";
        // Each side sends with its own half: as client the local key is the client's, as server
        // the two are swapped.
        EXPECT_EQ(text_of(port.srtp_local_key), is_client ? client : server) << k.role;
        EXPECT_EQ(text_of(port.srtp_remote_key), is_client ? server : client) << k.role;
        EXPECT_EQ(text_of(port.srtp_suite), k.suite);
        EXPECT_EQ(port.crypto_tag, k.crypto_tag);
        EXPECT_EQ(port.srtp_tx.keyed, k.keyed);
        EXPECT_EQ(port.srtp_rx.keyed, k.keyed);
        EXPECT_EQ(port.srtp_tx.tag_length, k.tag);
        EXPECT_EQ(port.srtp_rx.tag_length, k.tag);
        if (k.keyed) {
            EXPECT_EQ(hex(port.srtp_tx.master_key), hex(port.srtp_local_key.left(16)));
        }
    }

    call_port& port = open_port("mki");
    port.dtls_output(str(material), shared_string("\x00\x01", 2), str("258:4"), str("client"));
    // The text is value and length, here 258 in 4 bytes. Only the receive context takes the key
    // id.
    EXPECT_EQ(port.srtp_rx.mki_value, 258);
    EXPECT_EQ(port.srtp_rx.mki_length, 4);
    EXPECT_EQ(port.srtp_tx.mki_length, 0);
}

// SDES keys as the SIP side sets them (call_port::set_srtp_tx_keys and the
// remote's a=crypto line): one port's send context and another's receive
// context, keyed with the same key, agree on a 32-bit tag; the key id and
// a suite the contexts do not know reach the contexts as they should.
TEST_F(srtp, sdes_keys_from_the_sip_side_key_the_contexts)
{
    test_support::seam_override<decltype(callport_neighbours)> saved_callport(callport_neighbours);
    const shared_string key = str("0123456789ABCDEFGHIJKLMNOPQRST");

    call_port& sender = open_port("sdes-tx");
    sender.srtp_suite = str("AES_CM_128_HMAC_SHA1_32");
    sender.srtp_local_key = key;
    sender.ssrc = str(std::string("\x11\x22\x33\x44", 4));
    sender.set_srtp_tx_keys();
    ASSERT_TRUE(sender.srtp_tx.keyed);
    EXPECT_EQ(sender.srtp_tx.tag_length, 4);
    EXPECT_EQ(hex(sender.srtp_tx.master_key), hex(key.left(16)));

    call_port& receiver = open_port("sdes-rx");
    sdp_media audio;
    audio.media_type = "audio";
    audio.protocol = "RTP/SAVP";
    // The inline value carries the Base64 key, the lifetime and the key id 7 in 2 bytes; suite and
    // key reach the receiver by this line alone.
    audio.lines = {str("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + text_of(base64_encode(key, 0)) + "|2^20|7:2")};
    receiver.take_sdes_keys(audio);
    ASSERT_TRUE(receiver.srtp_rx.keyed);
    EXPECT_EQ(receiver.srtp_rx.tag_length, 4);
    EXPECT_EQ(receiver.srtp_tx.tag_length, 4);
    EXPECT_EQ(receiver.srtp_rx.mki_value, 7);
    EXPECT_EQ(receiver.srtp_rx.mki_length, 2);

    const std::string packet = protect(sender.srtp_tx, 5, 0x11223344, "payload!");
    ASSERT_EQ(packet.size(), 12u + 8u + 4u);
    // The tag's position is passed in, so the packet needs no key id here. The tag covers 20
    // bytes: 12 of header and 8 of payload.
    EXPECT_TRUE(srtp_check_tag(receiver.srtp_rx, packet.data(), 20, 0, packet.data() + 20, 4));
    std::string flipped = packet;
    flipped[13] ^= 1;
    EXPECT_FALSE(srtp_check_tag(receiver.srtp_rx, flipped.data(), 20, 0, flipped.data() + 20, 4));

    // An unknown suite after a DTLS result leaves the context unkeyed.
    call_port& odd = open_port("sdes-odd");
    odd.srtp_rx.set_suite(shared_string());
    odd.srtp_remote_key = key;
    odd.set_srtp_rx_keys();
    EXPECT_FALSE(odd.srtp_rx.keyed);
}

TEST_F(srtp, stun_binding_requests_get_the_mapped_address)
{
    // A binding request of 20 bytes: type 0001, length 0, the magic cookie and the 12-byte
    // transaction id, which the answer must repeat.
    const std::string request = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "transactionX";
    struct case_ {
        std::string request;
        const char* source;
        const char* answer; // empty: no answer
    } cases[] = {
        {request, "192.0.2.7", "0101000c2112a442" "7472616e73616374696f6e58" "0001000800011388c0000207"},
        {request, "2001:db8::1", "010100182112a442" "7472616e73616374696f6e58"
                                 "0001001400021388" "20010db8000000000000000000000001"},
        {request.substr(0, 19), "192.0.2.7", ""},
        {std::string("\x01\x01", 2) + request.substr(2), "192.0.2.7", ""},
    };
    call_port& port = open_port("stun");
    for (const case_& k : cases) {
        sent.clear();
        // Source port 5000 comes back as 1388 in the mapped address, followed by the address
        // itself in clear: 4 bytes under family 01, 16 under family 02.
        port.receive_rtp(str(k.request), address_port(ip_text_to_bytes(k.source), 5000), fake_now);
        if (!*k.answer) {
            EXPECT_TRUE(sent.empty()) << k.source;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << k.source;
        EXPECT_EQ(hex(sent[0].bytes), k.answer);
        // Only toward the RTP destination.
        EXPECT_TRUE(sent[0].to == port.rtp_destination);
    }
}

// Keys never reach the log, at any level, neither in Base64 nor in hex.
TEST_F(srtp, no_key_material_in_logs)
{
    test_support::log_capture log(log_category_media, 9);
    log.also(log_category_tls, 9);
    std::string material(60, '\0');
    for (size_t i = 0; i < 60; ++i)
        material[i] = char(0x90 + i);
    call_port& port = open_port("logs");
    port.dtls_output(str(material), shared_string("\x00\x01", 2), str("1:4"), str("server"));
    // This context uses another key than the DTLS result, so the 12 packets fail the tag check and
    // the path that logs drops runs too, with its line at the tenth.
    srtp_context tx = keyed("AES_CM_128_HMAC_SHA1_80");
    for (int i = 0; i < 12; ++i) {
        std::string p = protect(tx, uint64_t(i), 0x1234, "abcdefgh");
        port.receive_rtp(str(p), address_port(ip_text_to_bytes("127.0.0.1"), 6000), fake_now + i);
    }
    shared_string plain;
    srtcp_unprotect(port.srtp_rx, str(std::string(40, 'x')), plain);
    const std::string all = log.all();
    // Guards the searches below, which would also succeed on an empty log.
    EXPECT_NE(all.find("DTLS-SRTP result"), std::string::npos) << all;
    for (const shared_string& key : {port.srtp_local_key, port.srtp_remote_key, str(material)}) {
        // The key is searched in pieces of 8 bytes, so a partial leak is found too; a 30-byte key
        // gives pieces at 0, 8 and 16.
        for (int from = 0; from + 8 <= key.length(); from += 8) {
            const shared_string piece = key.substr(from, 8);
            EXPECT_EQ(all.find(hex(piece)), std::string::npos);
            EXPECT_EQ(all.find(text_of(hex_encode(piece, true))), std::string::npos);
        }
        EXPECT_EQ(all.find(text_of(base64_encode(key, 0)).substr(0, 12)), std::string::npos);
    }
}

} // namespace srtp_test_cpp
