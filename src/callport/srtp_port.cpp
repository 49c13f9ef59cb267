// SRTP of call ports: the protection and checks of the send and receive
// paths, the DTLS-SRTP result turned into keys, and the answer to STUN
// binding requests on the RTP socket.
#include <cstring>

#include "callport/call_port.h"
#include "core/logging.h"
#include "core/format_text.h"
#include "callport/secure_media.h"
#include "media/srtp_context.h"

namespace pbx {

namespace {

// Length of an RTP header with its CSRC list and extension; 0 when the
// bytes are shorter than it.
int32_t rtp_header_length(const char* packet, int32_t length)
{
    // The fixed part of an RTP header is 12 bytes, so nothing shorter is read any further.
    if (length < 12)
        return 0;
    // The low four bits count the CSRC entries of 4 bytes each: a first byte of 0x82 gives 12 + 8
    // = 20.
    int32_t header = 12 + 4 * (uint8_t(packet[0]) & 0x0F);
    if (uint8_t(packet[0]) & 0x10) {
        if (header + 4 > length)
            return 0;
        // The extension states its length in 32-bit words without its own 4 bytes: at header 12 a
        // count of 1 gives 12 + 4 + 4 = 20.
        header += 4 + 4 * (uint8_t(packet[header + 2]) << 8 | uint8_t(packet[header + 3]));
    }
    return header <= length ? header : 0;
}

} // namespace

// Encrypts the payload in place, appends the tag and returns the new length. 0 means nothing to
// send: no keys, a malformed header or no room for the tag. These tests come before the first
// write, so a refused packet is unchanged.
int32_t srtp_protect_rtp(call_port& port, char* packet, int32_t length, int32_t capacity)
{
    srtp_context& context = port.srtp_tx;
    const int32_t header = rtp_header_length(packet, length);
    if (!context.keyed || header == 0 || length + context.tag_length > capacity)
        return 0;
    // The low 16 bits are the sequence part and the rest the rollover counter: 131077 is counter
    // 2, sequence 5.
    const uint64_t index = port.tx_seq;
    // Encryption comes first because the SRTP tag covers the encrypted payload. The SSRC at byte 8
    // enters the key stream.
    srtp_protect_payload(context, packet + header, length - header, index, packet + 8);
    srtp_auth_tag(context, packet, length, uint32_t(index >> 16), packet + length);
    return length + context.tag_length;
}

// Returns -1 without keys, so that a caller can tell this from a keyed context.
int32_t srtp_rx_tag_bytes(const call_port& port)
{
    const srtp_context& context = port.srtp_rx;
    return context.keyed ? context.tag_length + context.mki_length : -1;
}

uint32_t srtp_rx_counter(const call_port& port) { return port.srtp_rx.roc; }

bool srtp_rx_check(call_port& port, const char* bytes, int32_t length, uint32_t roc, const char* tag,
                   int32_t tag_length)
{
    const srtp_context& context = port.srtp_rx;
    // The key id sits between the payload and the tag and is not covered.
    const int32_t mki = context.mki_length;
    // Without this test the tag length passed on below could be negative.
    if (tag_length < mki)
        return false;
    return srtp_check_tag(context, bytes, length, roc, tag + mki, tag_length - mki);
}

void srtp_rx_decrypt_payload(call_port& port, uint32_t roc, uint32_t seq, shared_string& payload)
{
    // The SSRC is handed on as a bare pointer, so it must be its 4 bytes; otherwise the payload
    // stays encrypted.
    if (port.rx_ssrc.length() != 4)
        return;
    char* bytes = payload.extend(0);
    // Counter mode decrypts with the operation that encrypts. The mask keeps higher bits of seq
    // out of the counter: roc 1 and seq 5 give index 65541.
    srtp_protect_payload(port.srtp_rx, bytes, payload.length(), uint64_t(roc) << 16 | (seq & 0xFFFF),
                         port.rx_ssrc.data());
}

void call_port::dtls_output(const shared_string& material, const shared_string& profile, const shared_string& mki,
                            const shared_string& role)
{
    const bool client = role.equals("client");
    const int32_t number = profile.length() == 2 ? (uint8_t(profile.at(0)) << 8 | uint8_t(profile.at(1))) : -1;
    if (log_on(9)) {
        shared_string text;
        format_text(text, "Port %d: DTLS-SRTP result for role %s, profile %d", 3, format_arg_int(port_index),
                    format_arg_string(client ? shared_string("client") : shared_string("server")),
                    format_arg_int(number));
        log(9, text);
    }
    // Any other length leaves the port's keys and suite as they were.
    if (material.length() != 60) {
        if (log_on(4)) {
            shared_string text;
            format_text(text, "Port %d: DTLS-SRTP keying material of %d bytes ignored", 2,
                        format_arg_int(port_index), format_arg_int(material.length()));
            log(4, text);
        }
        return;
    }
    // The material holds client key, server key, client salt and server salt in this order, 16 +
    // 16 + 14 + 14 = 60 bytes. Each side's 30 bytes are joined from two places.
    const shared_string client_key = shared_string::concat(material.substr(0, 16), material.substr(32, 14));
    const shared_string server_key = shared_string::concat(material.substr(16, 16), material.substr(46, 14));
    srtp_local_key = client ? client_key : server_key;
    srtp_remote_key = client ? server_key : client_key;
    // Profile 1 is AES_CM_128_HMAC_SHA1_80; every other takes the short tag.
    if (number == 1) {
        srtp_suite = shared_string("AES_CM_128_HMAC_SHA1_80");
        crypto_tag = 2;
    } else {
        srtp_suite = shared_string("AES_CM_128_HMAC_SHA1_32");
        crypto_tag = 1;
    }
    srtp_tx.set_suite(srtp_suite);
    srtp_rx.set_suite(srtp_suite);
    set_srtp_tx_keys();
    set_srtp_rx_keys();
    srtp_rx.set_mki(mki);
}

void call_port::answer_stun(const shared_string& request, const address_port& source, int64_t ticks)
{
    // Only a binding request, type 0x0001, with the full 20-byte STUN header is answered.
    if (request.length() < 20 || request.at(0) != 0 || request.at(1) != 1)
        return;
    const int32_t address_length = source.address.length();
    if (address_length != 4 && address_length != 16)
        return;
    // Zero filled, so bytes not set below are 0. The answer is 32 bytes for IPv4 and 44 for IPv6.
    shared_string answer('\0', 20 + 4 + 4 + address_length);
    char* p = answer.extend(0);
    p[0] = 1;
    p[1] = 1;
    // The STUN length leaves out the 20-byte header: 12 for IPv4, 24 for IPv6.
    p[3] = char(address_length + 8);
    p[4] = 0x21;
    p[5] = 0x12;
    p[6] = char(0xA4);
    p[7] = 0x42;
    // The transaction id is echoed, as the sender matches the answer by it.
    std::memcpy(p + 8, request.data() + 8, 12);
    // MAPPED-ADDRESS
    p[21] = 1;
    p[23] = char(address_length + 4);
    p[25] = address_length == 16 ? 2 : 1;
    // The port goes out high byte first: 5060 becomes 0x13, 0xC4.
    p[26] = char(source.port >> 8);
    p[27] = char(source.port);
    std::memcpy(p + 28, source.address.data(), size_t(address_length));
    send_raw_rtp(answer, ticks);
}

} // namespace pbx
