/*
 * Encrypts, decrypts and authenticates RTP and RTCP packets with AES counter mode and HMAC-SHA1,
 * working on a srtp_context. The suite goes in before the keys, because set_keys reads tag_length;
 * set_keys then derives separate session values for the RTP and the RTCP part. For each packet the
 * counter block is rebuilt from salt, SSRC and index before the keystream is XORed over the body.
 * Counter block and keystream position live in the context, so it works on one packet at a time.
 * RTP callers combine encryption and tag themselves, while the SRTCP functions do both.
 */
#include "media/srtp_context.h"

#include <cstring>

#include "core/byte_order.h"
#include "crypto/aes_fast.h"
#include "crypto/hash.h"

namespace pbx {

namespace {

void append_raw(shared_string& text, const void* bytes, int32_t n)
{
    // extend returns the start of the grown text, so the new bytes begin n before its end.
    char* p = text.extend(n);
    std::memcpy(p + text.length() - n, bytes, size_t(n));
}

// The counter block of one packet: the session salt with the SSRC at
// bytes 4-7 and index bytes XORed in, block counter 0.
void counter_for(srtp_cipher& cipher, const char* stream_ssrc, uint32_t high, uint32_t low, int low_bytes)
{
    // A fresh copy of the salt each time: the XORs below would otherwise pile up on the previous
    // packet's counter.
    std::memcpy(cipher.counter_block, cipher.salt_block, 16);
    for (int i = 0; i < 4; ++i)
        cipher.counter_block[4 + i] ^= uint8_t(stream_ssrc[i]);
    if (low_bytes == 2) {
        // RTP: roll-over counter at 8-11, sequence number at 12-13.
        uint8_t index[6];
        // Index 0x12345 arrives as high 1 and low 0x2345: bytes 8-11 are XORed with 00 00 00 01,
        // bytes 12-13 with 23 45.
        store_be32(index, high);
        store_be16(index + 4, low);
        for (int i = 0; i < 6; ++i)
            cipher.counter_block[8 + i] ^= index[i];
    } else {
        // SRTCP: the 31-bit index at 10-13.
        uint8_t index[4];
        store_be32(index, low);
        for (int i = 0; i < 4; ++i)
            cipher.counter_block[10 + i] ^= index[i];
    }
    cipher.counter_block[14] = cipher.counter_block[15] = 0;
    cipher.keystream_position = 0;
}

void expand_and_derive(srtp_cipher& cipher, const shared_string& key, const shared_string& salt, bool rtcp)
{
    // A default cipher first, so that nothing of an earlier key survives a new one.
    cipher = srtp_cipher();
    cipher.key = key;
    cipher.salt = salt;
    aes_fast_expand_key(reinterpret_cast<const uint8_t*>(key.data()), cipher.round_keys);
    if (rtcp)
        cipher.derive_srtcp_keys(salt);
    else
        cipher.derive_srtp_keys(salt);
}

} // namespace

int32_t srtp_suite_tag_length(const shared_string& suite)
{
    if (suite.equals("AES_CM_128_HMAC_SHA1_80"))
        return 10;
    if (suite.equals("AES_CM_128_HMAC_SHA1_32"))
        return 4;
    if (suite.equals("AES_CM_128_HMAC_SHA1_0"))
        return 0;
    // Callers test for a negative value, since 0 is a known suite that carries no tag.
    return -1;
}

// A known suite does not key the context by itself; after an unknown one set_keys has to run
// again.
bool srtp_context::set_suite(const shared_string& suite)
{
    tag_length = srtp_suite_tag_length(suite);
    if (tag_length < 0)
        keyed = false;
    return tag_length >= 0;
}

void srtp_context::set_mki(const shared_string& text)
{
    mki_value = 0;
    mki_length = 0;
    const int colon = text.find(":");
    // "7:4" gives value 7 and length 4; without a colon, or with nothing before it, both stay 0.
    if (text.empty() || colon <= 0)
        return;
    const int32_t length = text.substr_from(colon + 1).to_int();
    // A key id longer than a tag leaves nothing sensible to strip.
    if (length <= 0 || length > 16)
        return;
    mki_value = text.left(colon).to_int();
    mki_length = length;
}

void srtp_context::set_keys(const shared_string& key, const shared_string& salt, const shared_string& stream_ssrc)
{
    // Unkeyed until the end, so that the early return below leaves no context that still works
    // with the old session values.
    keyed = false;
    roc = 0;
    std::memset(ssrc, 0, sizeof ssrc);
    if (stream_ssrc.length() == 4)
        std::memcpy(ssrc, stream_ssrc.data(), 4);
    master_key = key;
    master_salt = salt;
    if (key.length() != 16 || salt.length() != 14 || tag_length < 0)
        return;
    expand_and_derive(rtp, key, salt, false);
    expand_and_derive(rtcp, key, salt, true);
    rtp_auth.set_key(reinterpret_cast<const uint8_t*>(rtp.authentication_key.data()),
                     size_t(rtp.authentication_key.length()));
    rtcp_auth.set_key(reinterpret_cast<const uint8_t*>(rtcp.authentication_key.data()),
                      size_t(rtcp.authentication_key.length()));
    keyed = true;
}

void srtp_context::clear() { *this = srtp_context(); }

void srtp_set_rtp_index(srtp_context& context, uint64_t index, const char* stream_ssrc)
{
    counter_for(context.rtp, stream_ssrc, uint32_t(index >> 16), uint32_t(index & 0xFFFF), 2);
}

void srtp_set_rtcp_index(srtp_context& context, uint32_t index, const char* stream_ssrc)
{
    counter_for(context.rtcp, stream_ssrc, 0, index & 0x7FFFFFFFu, 4);
}

void srtp_protect_payload(srtp_context& context, char* payload, int32_t length, uint64_t index,
                          const char* stream_ssrc)
{
    context.roc = uint32_t(index >> 16);
    srtp_set_rtp_index(context, index, stream_ssrc);
    if (length > 0)
        context.rtp.keystream_xor(reinterpret_cast<uint8_t*>(payload), size_t(length));
}

void srtp_auth_tag(const srtp_context& context, const char* packet, int32_t length, uint32_t roc, char* tag)
{
    if (context.tag_length <= 0)
        return;
    uint8_t roc_bytes[4];
    store_be32(roc_bytes, roc);
    uint8_t mac[sha1_size];
    context.rtp_auth.mac(reinterpret_cast<const uint8_t*>(packet), size_t(length), roc_bytes, 4, mac);
    std::memcpy(tag, mac, size_t(context.tag_length));
}

bool srtp_check_tag(const srtp_context& context, const char* packet, int32_t length, uint32_t roc,
                    const char* tag, int32_t tag_length)
{
    // The length check comes before the cast to size_t in srtp_auth_tag, where a negative length
    // would become huge.
    if (!context.keyed || tag_length != context.tag_length || length < 0)
        return false;
    if (tag_length == 0)
        return true;
    char expected[sha1_size];
    srtp_auth_tag(context, packet, length, roc, expected);
    return ct_equals(reinterpret_cast<const uint8_t*>(expected), reinterpret_cast<const uint8_t*>(tag),
                     size_t(tag_length));
}

shared_string srtcp_protect(srtp_context& context, const shared_string& packet, uint32_t& send_index)
{
    if (!context.keyed || packet.length() < 8)
        return shared_string();
    const uint32_t index = send_index & 0x7FFFFFFFu;
    ++send_index;
    const int32_t tag = context.tag_length < srtcp_min_tag ? srtcp_min_tag : context.tag_length;
    shared_string out = packet;
    uint8_t word[4];
    store_be32(word, index | 0x80000000u);
    // The index word goes in before the MAC, which covers it, and before the pointer is taken, as
    // growing the text may move it.
    append_raw(out, word, 4);
    char* bytes = out.extend(0);
    srtp_set_rtcp_index(context, index, bytes + 4);
    context.rtcp.keystream_xor(reinterpret_cast<uint8_t*>(bytes + 8), size_t(packet.length() - 8));
    uint8_t mac[sha1_size];
    context.rtcp_auth.mac(reinterpret_cast<const uint8_t*>(out.data()), size_t(out.length()), nullptr, 0, mac);
    // A 100-byte packet with a 10-byte tag becomes 114 bytes: 8 clear, 92 encrypted, 4 index, 10
    // tag.
    append_raw(out, mac, tag);
    return out;
}

bool srtcp_unprotect(srtp_context& context, const shared_string& packet, shared_string& plain)
{
    plain.clear();
    if (!context.keyed)
        return false;
    const int32_t tag = context.tag_length < srtcp_min_tag ? srtcp_min_tag : context.tag_length;
    const int32_t mki = context.mki_length;
    const int32_t length = packet.length();
    if (length < 8 + 4 + mki + tag)
        return false;
    // The tag covers neither itself nor the key id before it: 118 bytes with a 4-byte id and a
    // 10-byte tag leave 104, of which the last 4 are the index word.
    const int32_t covered = length - tag - mki;
    const char* bytes = packet.data();
    uint8_t mac[sha1_size];
    context.rtcp_auth.mac(reinterpret_cast<const uint8_t*>(bytes), size_t(covered), nullptr, 0, mac);
    if (!ct_equals(mac, reinterpret_cast<const uint8_t*>(bytes + length - tag), size_t(tag)))
        return false;
    const uint32_t word = load_be32(bytes + covered - 4);
    plain = packet.left(covered - 4);
    // A clear E bit means the sender did not encrypt; the compound is then handed over as it came,
    // its tag already checked.
    if (word & 0x80000000u) {
        char* p = plain.extend(0);
        srtp_set_rtcp_index(context, word & 0x7FFFFFFFu, p + 4);
        context.rtcp.keystream_xor(reinterpret_cast<uint8_t*>(p + 8), size_t(covered - 4 - 8));
    }
    return true;
}

} // namespace pbx
