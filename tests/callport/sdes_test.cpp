#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/logging.h"
#include "dialog_fixture.h"
#include "media/codec_registry.h"
#include "media/srtp_context.h"
#include "callport/local_sdp.h"
#include "support/log_capture.h"

namespace sdes_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::ss;
using callport_test::str;

namespace {

// 30 bytes of master key and salt, and the same with one byte less or more.
const std::string key_bytes = "0123456789ABCDEFGHIJKLMNOPQRST";
const std::string other_key_bytes = "abcdefghijklmnopqrstuvwxyz0123";

std::string b64(const std::string& bytes) { return str(base64_encode(ss(bytes), 0)); }

struct sdes : dialog_fixture {
    void SetUp() override
    {
        dialog_fixture::SetUp();
        reset_codec_registry();
        init_codec_ids();
    }

    // What the remote's key put into the port's contexts: the receive
    // context's key, salt and SSRC, the tag length of both contexts and the
    // receive context's key id; nothing while the receive context is
    // unkeyed.
    static std::vector<std::string> contexts(const call_port& port)
    {
        const srtp_context& rx = port.srtp_rx;
        if (!rx.keyed)
            return {};
        std::vector<std::string> out = {"rx " + str(rx.master_key) + "/" + str(rx.master_salt) + " " +
                                        str(hex_encode(shared_string(rx.ssrc, 4), false))};
        out.push_back("tag " + std::to_string(rx.tag_length));
        if (port.srtp_tx.tag_length != rx.tag_length)
            out.push_back("tx tag " + std::to_string(port.srtp_tx.tag_length));
        if (rx.mki_length != 0)
            out.push_back("mki " + std::to_string(rx.mki_value) + ":" + std::to_string(rx.mki_length));
        return out;
    }

    call_port& fresh_port()
    {
        call_port& port = outgoing_port();
        port.srtp_local_key = ss(other_key_bytes);
        port.srtp_suite = "AES_CM_128_HMAC_SHA1_32";
        port.crypto_tag = 1;
        port.media_profile = "RTP/AVP";
        return port;
    }

    static sdp_session offer(const std::string& crypto_lines, const std::string& profile = "RTP/SAVP")
    {
        return sdp_session::from_text(ss("v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
                                         "m=audio 4000 " + profile + " 0\r\n" + crypto_lines));
    }
};

// Which a=crypto line is taken, and what the contexts get.
TEST_F(sdes, crypto_lines_taken_or_skipped)
{
    const std::string k = b64(key_bytes);
    struct case_ {
        const char* name;
        bool secure;
        std::string lines;
        std::vector<std::string> calls; // empty: no key taken
        int tag;
        const char* suite;
    };
    const std::string rx = "rx " + key_bytes.substr(0, 16) + "/" + key_bytes.substr(16) + " 00000000";
    const case_ cases[] = {
        {"over udp nothing is taken", false, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", {}, 1,
         "AES_CM_128_HMAC_SHA1_32"},
        {"unknown suite skipped", true,
         "a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + b64(other_key_bytes) + "\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n",
         {rx, "tag 10"}, 2, "AES_CM_128_HMAC_SHA1_80"},
        {"32-bit tag", true, "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n", {rx, "tag 4"}, 3,
         "AES_CM_128_HMAC_SHA1_32"},
        {"no authentication", true, "a=crypto:4 AES_CM_128_HMAC_SHA1_0 inline:" + k + "\r\n", {rx, "tag 0"}, 4,
         "AES_CM_128_HMAC_SHA1_0"},
        {"lifetime and mki", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|2^20|1:4\r\n",
         {rx, "tag 10", "mki 1:4"}, 1, "AES_CM_128_HMAC_SHA1_80"},
        {"mki without lifetime leaves it", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|1:4\r\n",
         {rx, "tag 10"}, 1, "AES_CM_128_HMAC_SHA1_80"},
        {"29-byte key skipped", true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(other_key_bytes.substr(0, 29)) + "\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n",
         {rx, "tag 4"}, 2, "AES_CM_128_HMAC_SHA1_32"},
        {"31-byte key skipped", true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(other_key_bytes + "x") + "\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n",
         {rx, "tag 4"}, 2, "AES_CM_128_HMAC_SHA1_32"},
        {"mki length 5 skipped", true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(other_key_bytes) + "|2^20|1:5\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k + "|2^20|7:2\r\n",
         {rx, "tag 4", "mki 7:2"}, 2, "AES_CM_128_HMAC_SHA1_32"},
        {"mki length 0 skipped, nothing else", true,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|2^20|1:0\r\n", {}, 1, "AES_CM_128_HMAC_SHA1_32"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = fresh_port();
        port.parse_sdp(offer(c.lines), c.secure);
        EXPECT_EQ(contexts(port), c.calls);
        EXPECT_EQ(port.crypto_tag, c.tag);
        EXPECT_EQ(str(port.srtp_suite), c.suite);
        // No key from the remote: plain RTP both ways.
        EXPECT_EQ(port.srtp_local_key.empty(), c.calls.empty());
        if (!c.calls.empty()) {
            EXPECT_EQ(str(port.srtp_remote_key), key_bytes);
            EXPECT_EQ(str(port.media_profile), "RTP/SAVP");
        }
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// Our answer carries the remote's tag and suite with our own key.
TEST_F(sdes, answer_carries_the_remote_tag)
{
    call_port& port = fresh_port();
    port.local_sdp = offer("");
    port.codec_list = {codec_pcmu};
    port.parse_sdp(offer("a=crypto:1 NULL_CIPHER inline:" + b64(key_bytes) +
                         "\r\na=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_bytes) + "\r\n"),
                   true);
    build_sdp(port);
    const std::string text = str(port.local_sdp.write(true));
    EXPECT_NE(text.find("a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + b64(other_key_bytes) + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("m=audio 4000 RTP/SAVP 0"), std::string::npos) << text;
}

TEST_F(sdes, same_key_keys_once_and_sdp_without_crypto_keeps_it)
{
    call_port& port = fresh_port();
    const sdp_session keyed = offer("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_bytes) + "\r\n");
    port.parse_sdp(keyed, true);
    ASSERT_TRUE(port.srtp_rx.keyed);
    // Keying again would start the stream's roll-over counter afresh.
    port.srtp_rx.roc = 5;
    port.sdp_state = 5;
    port.parse_sdp(keyed, true);
    EXPECT_EQ(port.srtp_rx.roc, 5u) << "the same key keys the receive context once";

    port.parse_sdp(offer("a=sendonly\r\n"), true);
    EXPECT_EQ(str(port.srtp_remote_key), key_bytes);
    EXPECT_EQ(str(port.srtp_local_key), other_key_bytes);
    EXPECT_EQ(port.srtp_rx.roc, 5u);

    // The send key applies once per key and SSRC.
    const auto tx = [&port] {
        return str(port.srtp_tx.master_key) + "/" + str(port.srtp_tx.master_salt) + " " +
               str(hex_encode(shared_string(port.srtp_tx.ssrc, 4), false));
    };
    port.ssrc = "\x0a\x0b\x0c\x0d";
    port.set_srtp_tx_keys();
    EXPECT_EQ(tx(), other_key_bytes.substr(0, 16) + "/" + other_key_bytes.substr(16) + " 0a0b0c0d");
    port.srtp_tx.roc = 7;
    port.set_srtp_tx_keys();
    EXPECT_EQ(port.srtp_tx.roc, 7u) << "the same key and SSRC key the send context once";
    port.ssrc = "\x0a\x0b\x0c\x0e";
    port.set_srtp_tx_keys();
    EXPECT_EQ(tx(), other_key_bytes.substr(0, 16) + "/" + other_key_bytes.substr(16) + " 0a0b0c0e");
    EXPECT_EQ(port.srtp_tx.roc, 0u);
}

// No log line at any level holds key material; the key lines carry the
// fingerprint.
TEST_F(sdes, no_key_material_in_logs)
{
    test_support::log_capture log(log_category_media, 9);
    for (int c = 0; c < log_category_count; ++c)
        log.also(c, 9);
    call_port& port = fresh_port();
    port.ssrc = "\x01\x02\x03\x04";
    port.parse_sdp(offer("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_bytes) + "|2^20|1:4\r\n"), true);
    port.set_srtp_tx_keys();
    const std::string all = log.all();
    for (const std::string& secret :
         {b64(key_bytes), key_bytes, key_bytes.substr(0, 16), b64(other_key_bytes), other_key_bytes,
          str(hex_encode(ss(key_bytes), false)), str(hex_encode(ss(other_key_bytes), false))})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    // The first 4 bytes of SHA-256 of the 30 key bytes.
    const std::string index = std::to_string(port.port_index);
    EXPECT_NE(all.find("Port " + index + ": SRTP rx keys: AES_CM_128_HMAC_SHA1_80 tag 1 ssrc 00000000 fingerprint 64715f3e"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Port " + index + ": SRTP tx keys: AES_CM_128_HMAC_SHA1_80 tag 1 ssrc 01020304 fingerprint 0bf245c7"),
              std::string::npos)
        << all;
}

} // namespace

} // namespace sdes_test_cpp
