// SDES keys of a call port: the remote's a=crypto key from an SDP that came
// over TLS, and the keys given to the receive and send SRTP contexts. No log
// line carries key material: the key lines name the suite, the tag, the
// SSRC and a fingerprint (the first 4 bytes of SHA-256 of the 30 bytes).
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "crypto/hash.h"
#include "media/srtp_context.h"

namespace pbx {

namespace {

// Master key and salt of a suite: 16 + 14 bytes.
constexpr int key_and_salt_bytes = 30;

// The authentication tag length of a suite we key; -1 for any other.
int32_t tag_length_of(const shared_string& suite)
{
    if (suite.equals("AES_CM_128_HMAC_SHA1_32"))
        return 4;
    if (suite.equals("AES_CM_128_HMAC_SHA1_80"))
        return 10;
    if (suite.equals("AES_CM_128_HMAC_SHA1_0"))
        return 0;
    return -1;
}

// Keys one of the port's contexts: the port's suite (when it is one the
// contexts know; a DTLS result has set it already), then master key
// (16 bytes), master salt (14 bytes) and SSRC (4 bytes).
void key_context(const call_port& port, srtp_context& context, const shared_string& master_key,
                 const shared_string& master_salt, const shared_string& ssrc)
{
    if (srtp_suite_tag_length(port.srtp_suite) >= 0)
        context.set_suite(port.srtp_suite);
    context.set_keys(master_key, master_salt, ssrc);
}

shared_string key_fingerprint(const shared_string& key)
{
    sha256_context hash;
    hash.update(key);
    uint8_t digest[sha256_size];
    hash.final(digest);
    return hex_encode(shared_string(reinterpret_cast<const char*>(digest), 4), false);
}

void log_key_line(const call_port& port, const char* direction, const shared_string& key, const shared_string& ssrc)
{
    if (!port.log_on(7))
        return;
    shared_string line;
    format_text(line, "Port %d: SRTP %s keys: %s tag %d ssrc %s fingerprint %s", 6, format_arg_int(port.port_index),
                format_arg_string(direction), format_arg_string(port.srtp_suite), format_arg_int(port.crypto_tag),
                format_arg_string(hex_encode(ssrc, false)), format_arg_string(key_fingerprint(key)));
    port.log(7, line);
}

void log_skipped(const call_port& port, const char* why)
{
    if (!port.log_on(5))
        return;
    shared_string line;
    format_text(line, "Port %d: Skipping a=crypto line: %s", 2, format_arg_int(port.port_index),
                format_arg_string(why));
    port.log(5, line);
}

} // namespace

void call_port::take_sdes_keys(const sdp_media& audio)
{
    for (const shared_string& value : audio.crypto_attributes()) {
        const shared_string suite = value.field(1, ' ');
        const int32_t tag_length = tag_length_of(suite);
        if (tag_length < 0)
            continue;
        const shared_string params = value.field(2, ' ');
        const int colon = params.find(":");
        const shared_string key_params = colon < 0 ? params : params.substr_from(colon + 1);
        const string_vector parts = split(key_params, '|');
        // A key of another length would key the contexts with bytes that
        // are not there; such a line is passed over.
        const shared_string key = base64_decode(parts.empty() ? shared_string() : parts.front());
        if (key.length() != key_and_salt_bytes) {
            log_skipped(*this, "key is not 30 bytes");
            continue;
        }
        bool has_mki = false;
        uint32_t mki_value = 0;
        int32_t mki_length = 0;
        if (parts.size() >= 3) {
            const shared_string mki = parts[2];
            mki_value = mki.field(0, ':').to_unsigned();
            mki_length = mki.field(1, ':').to_int();
            if (mki_length < 1 || mki_length > 4) {
                log_skipped(*this, "MKI length is not 1 to 4");
                continue;
            }
            has_mki = true;
        }

        srtp_suite = suite;
        media_profile = audio.protocol;
        crypto_tag = value.field(0, ' ').to_int();
        if (!key.equals(srtp_remote_key)) {
            srtp_remote_key = key;
            set_srtp_rx_keys();
        }
        srtp_rx.tag_length = tag_length;
        srtp_tx.tag_length = tag_length;
        if (has_mki) {
            srtp_rx.mki_value = int32_t(mki_value);
            srtp_rx.mki_length = mki_length;
        }
        return;
    }
}

void call_port::set_srtp_rx_keys()
{
    if (srtp_remote_key.equals(applied_rx_key))
        return;
    applied_rx_key = srtp_remote_key;
    if (applied_rx_key.length() != key_and_salt_bytes)
        return;
    const shared_string any_ssrc('\0', 4);
    log_key_line(*this, "rx", applied_rx_key, any_ssrc);
    key_context(*this, srtp_rx, applied_rx_key.left(16), applied_rx_key.substr(16, 14), any_ssrc);
}

void call_port::set_srtp_tx_keys()
{
    if (srtp_local_key.equals(applied_tx_key) && ssrc.equals(applied_tx_ssrc))
        return;
    applied_tx_key = srtp_local_key;
    applied_tx_ssrc = ssrc;
    if (applied_tx_key.length() != key_and_salt_bytes)
        return;
    log_key_line(*this, "tx", applied_tx_key, ssrc);
    key_context(*this, srtp_tx, applied_tx_key.left(16), applied_tx_key.substr(16, 14), ssrc);
}

} // namespace pbx
