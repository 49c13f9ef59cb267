/*
 * Encrypts with AES in counter mode and derives session keys from the same keystream. Before a
 * derive call round_keys must hold the expanded master key; the call replaces it with the session
 * key schedule, so a further derivation needs the master key expanded again. Encryption and
 * decryption are the same XOR.
 */
#include "crypto/srtp_cipher.h"

#include "crypto/crypto_string.h"

#include <cstring>

namespace pbx {

void srtp_cipher::next_keystream_block()
{
    std::memcpy(keystream_block, counter_block, 16);
    aes_fast_encrypt_block(keystream_block, round_keys);
    // The last two bytes form a big-endian block counter: 00ff becomes 0100. It wraps after 65536
    // blocks without carrying into byte 13, and the keystream would then repeat.
    if (++counter_block[15] == 0)
        ++counter_block[14];
}

void srtp_cipher::keystream_xor(const uint8_t* in, uint8_t* out, size_t n)
{
    while (n >= 16) {
        next_keystream_block();
        uint64_t a[2], k[2];
        // Copying through locals allows unaligned buffers and in equal to out.
        std::memcpy(a, in, 16);
        std::memcpy(k, keystream_block, 16);
        a[0] ^= k[0];
        a[1] ^= k[1];
        std::memcpy(out, a, 16);
        in += 16;
        out += 16;
        n -= 16;
    }
    // The unused rest of this block is dropped and the next call starts a new one, so a message
    // may be split between calls only at multiples of 16 bytes.
    if (n > 0) {
        next_keystream_block();
        for (size_t i = 0; i < n; ++i)
            out[i] = in[i] ^ keystream_block[i];
    }
    keystream_position = 0;
}

void srtp_cipher::keystream_xor(uint8_t* data, size_t n) { keystream_xor(data, data, n); }

void srtp_cipher::derive(const uint8_t* master_salt, size_t salt_len, const uint8_t labels[3])
{
    // The buffers start as zeros, so XORing the keystream into them yields the keystream itself as
    // key material.
    uint8_t enc[16] = {}, session_salt[16] = {}, auth[20] = {};
    aes_fast_load_block(counter_block, master_salt, salt_len);
    uint8_t salt7 = counter_block[7];
    uint8_t* outputs[3] = {enc, session_salt, auth};
    const size_t sizes[3] = {sizeof enc, sizeof session_salt, sizeof auth};
    for (int i = 0; i < 3; ++i) {
        // The counter restarts for each output, as the previous one advanced it. Byte 7 is rebuilt
        // from the saved salt byte so that labels don't accumulate: 0x10 with label 0x02 gives
        // 0x12.
        counter_block[14] = counter_block[15] = 0;
        counter_block[7] = salt7 ^ labels[i];
        keystream_xor(outputs[i], sizes[i]);
    }
    encryption_key = crypto_string::copy_of(enc, sizeof enc);
    authentication_key = crypto_string::copy_of(auth, sizeof auth);
    derived_salt = crypto_string::copy_of(session_salt, sizeof session_salt);
    key = encryption_key;
    salt = derived_salt;
    aes_fast_load_block(counter_block, session_salt, sizeof session_salt);
    // These two bytes count blocks, so only the first 14 bytes of the session salt take effect.
    counter_block[14] = counter_block[15] = 0;
    std::memcpy(salt_block, counter_block, 16);
    // Must follow the loop, whose three outputs all need the master key schedule.
    aes_fast_expand_key(enc, round_keys);
    keystream_position = 0;
}

void srtp_cipher::derive_srtp_keys(const uint8_t* master_salt, size_t salt_len)
{
    static const uint8_t labels[3] = {0x00, 0x02, 0x01}; // key, salt, authentication
    derive(master_salt, salt_len, labels);
}

void srtp_cipher::derive_srtcp_keys(const uint8_t* master_salt, size_t salt_len)
{
    // Same order as the SRTP labels, matching the outputs array in derive.
    static const uint8_t labels[3] = {0x03, 0x05, 0x04};
    derive(master_salt, salt_len, labels);
}

void srtp_cipher::derive_srtp_keys(const shared_string& master_salt)
{
    derive_srtp_keys(crypto_string::bytes_of(master_salt), crypto_string::size_of(master_salt));
}

void srtp_cipher::derive_srtcp_keys(const shared_string& master_salt)
{
    derive_srtcp_keys(crypto_string::bytes_of(master_salt), crypto_string::size_of(master_salt));
}

shared_string srtp_cipher::keystream_xor(const shared_string& data)
{
    uint8_t* out;
    shared_string result = crypto_string::make(crypto_string::size_of(data), &out);
    keystream_xor(crypto_string::bytes_of(data), out, crypto_string::size_of(data));
    return result;
}

} // namespace pbx
