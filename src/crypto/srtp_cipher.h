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

    // Derive the session keys from the master key (already expanded into
    // round_keys) and the master salt, then rekey with them. A salt shorter
    // than 14 bytes counts as padded with zero bytes.
    void derive_srtp_keys(const uint8_t* master_salt, size_t salt_len);
    void derive_srtcp_keys(const uint8_t* master_salt, size_t salt_len);

    uint8_t counter_block[16] = {};
    uint8_t salt_block[16] = {};
    uint8_t keystream_block[16] = {};
    int keystream_position = 0;
    aes_fast_round_keys round_keys = {};

    // Results of the last derivation.
    uint8_t encryption_key[16] = {};
    uint8_t authentication_key[20] = {};
    uint8_t derived_salt[16] = {}; // the session salt is its first 14 bytes

private:
    void derive(const uint8_t* master_salt, size_t salt_len, const uint8_t labels[3]);
    void next_keystream_block();
};

} // namespace pbx
