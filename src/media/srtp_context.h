#pragma once
// SRTP and SRTCP contexts of a call port (AES-128 counter mode with
// HMAC-SHA1, RFC 3711): one for what the port receives (srtp_rx) and one
// for what it sends (srtp_tx). A context holds the master key and salt it
// was keyed with, the session values derived from them for RTP and for
// RTCP, and the roll-over counter of its stream.
//
// Only the three AES-CM suites key a context. A context whose suite is
// unknown stays unkeyed: it protects nothing and accepts nothing, so a
// port with a key set never falls back to plain RTP.
//
// Runs on the RTP thread under srv_run_mutex; the per-packet operations
// allocate nothing.
#include <cstdint>

#include "core/shared_string.h"
#include "crypto/hmac.h"
#include "crypto/srtp_cipher.h"

namespace pbx {

// Tag length in bytes of a suite name: 10, 4 or 0 for the three AES-CM
// suites, -1 for any other name.
int32_t srtp_suite_tag_length(const shared_string& suite);

// SRTCP tags are never shorter than this, whatever the RTP tag.
constexpr int32_t srtcp_min_tag = 10;

struct srtp_context {
    // Set by set_keys once the suite is one of the three; false otherwise.
    bool keyed = false;
    // The suite's tag length; -1 while the suite is unknown.
    int32_t tag_length = 10;
    // Receive context only: bytes of key id in front of the tag, and their
    // value (from the MKI text "value:length").
    int32_t mki_length = 0;
    int32_t mki_value = 0;
    // 4 bytes XORed into the counter blocks; zero bytes for receiving.
    char ssrc[4] = {};
    shared_string master_key;  // 16 bytes
    shared_string master_salt; // 14 bytes
    // Roll-over counter of the RTP stream.
    uint32_t roc = 0;
    srtp_cipher rtp;
    srtp_cipher rtcp;
    hmac_sha1_key rtp_auth;
    hmac_sha1_key rtcp_auth;

    // The suite's tag length; an unknown suite leaves the context unkeyed
    // until a known one is set. False for an unknown suite.
    bool set_suite(const shared_string& suite);
    // The MKI text "value:length"; empty clears both.
    void set_mki(const shared_string& text);
    // Stores the keys and derives both parts' session values (key
    // derivation rate 0); the counters start from 0. A key or salt of the
    // wrong length leaves the context unkeyed.
    void set_keys(const shared_string& key, const shared_string& salt, const shared_string& stream_ssrc);
    // Forgets everything (an empty port).
    void clear();
};

// Sets the index bytes of the RTP counter block (roll-over counter and
// sequence number) with the SSRC given (4 bytes).
void srtp_set_rtp_index(srtp_context& context, uint64_t index, const char* stream_ssrc);
// Sets the SRTCP index bytes of the RTCP counter block.
void srtp_set_rtcp_index(srtp_context& context, uint32_t index, const char* stream_ssrc);
// Encrypts (or decrypts: the same operation) payload in place for the
// packet index (roll-over counter << 16 | sequence number) of the stream.
void srtp_protect_payload(srtp_context& context, char* payload, int32_t length, uint64_t index,
                          const char* stream_ssrc);
// The tag of a packet (header and encrypted payload) under the roll-over
// counter: the first tag_length bytes of HMAC-SHA1 over packet || ROC.
// Writes tag_length bytes to tag.
void srtp_auth_tag(const srtp_context& context, const char* packet, int32_t length, uint32_t roc, char* tag);
// Whether tag (tag_length bytes) is the packet's tag under roc; compares in
// constant time.
bool srtp_check_tag(const srtp_context& context, const char* packet, int32_t length, uint32_t roc,
                    const char* tag, int32_t tag_length);

// Protects an RTCP compound packet as SRTCP with the send index (then
// increased): everything after the first 8 bytes encrypted, the index word
// with the E bit, the tag (at least 10 bytes). An unkeyed context or a
// packet shorter than 8 bytes gives an empty result.
shared_string srtcp_protect(srtp_context& context, const shared_string& packet, uint32_t& send_index);
// Checks and removes SRTCP: true with the plain compound in plain; false
// when the packet is too short or its tag is wrong.
bool srtcp_unprotect(srtp_context& context, const shared_string& packet, shared_string& plain);

} // namespace pbx
