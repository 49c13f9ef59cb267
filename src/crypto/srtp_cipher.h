#pragma once
// AES counter mode of SRTP and SRTCP (AES_CM_128, RFC 3711 section 4.1.1)
// and the session-key derivation of RFC 3711 section 4.3 with key
// derivation rate 0.
//
// Set-up by the stream owner, per direction: store the master salt and key,
// load the master salt into the counter and salt blocks (bytes 14 and 15
// zero), expand the master key into the round keys, set the keystream
// position to 0, derive. Per packet: write the IV into bytes 0 to 13 of the
// counter block, zero bytes 14 and 15, and call keystream_xor over the
// payload. The per-packet path allocates nothing.
#include "core/shared_string.h"
#include "crypto/aes_fast.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

class srtp_cipher {
public:
    // data XOR keystream, in place. Every call starts a fresh keystream
    // block at the current counter; the unused rest of the last block is
    // dropped. The block counter is bytes 14 (high) and 15 (low); byte 14
    // wraps without carrying further.
    void keystream_xor(uint8_t* data, size_t n);
    void keystream_xor(const uint8_t* in, uint8_t* out, size_t n);
    shared_string keystream_xor(const shared_string& data);

    // Derive the session keys from the master key (already expanded into
    // round_keys) and the master salt, then rekey with them. A salt shorter
    // than 14 bytes counts as padded with zero bytes.
    void derive_srtp_keys(const shared_string& master_salt);
    void derive_srtcp_keys(const shared_string& master_salt);
    void derive_srtp_keys(const uint8_t* master_salt, size_t salt_len);
    void derive_srtcp_keys(const uint8_t* master_salt, size_t salt_len);

    uint8_t counter_block[16] = {};
    uint8_t salt_block[16] = {};
    uint8_t keystream_block[16] = {};
    int keystream_position = 0;
    aes_fast_round_keys round_keys = {};

    // The master salt (14 bytes) before derivation, the 16 derived salt
    // bytes after it; the master key before, the session key after.
    shared_string salt;
    shared_string key;
    // Results of the last derivation.
    shared_string encryption_key;     // 16 bytes
    shared_string authentication_key; // 20 bytes
    shared_string derived_salt;       // 16 bytes, the session salt is the first 14

private:
    void derive(const uint8_t* master_salt, size_t salt_len, const uint8_t labels[3]);
    void next_keystream_block();
};

// The names used by the media code.
inline shared_string aes_cm_xor(srtp_cipher& cipher, const shared_string& data) { return cipher.keystream_xor(data); }
inline void srtp_derive_rtp_keys(srtp_cipher& cipher, const shared_string& master_salt)
{
    cipher.derive_srtp_keys(master_salt);
}
inline void srtp_derive_rtcp_keys(srtp_cipher& cipher, const shared_string& master_salt)
{
    cipher.derive_srtcp_keys(master_salt);
}

} // namespace pbx
