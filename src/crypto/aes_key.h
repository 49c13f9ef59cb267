#pragma once
// The general AES (FIPS 197) of the system: 128-, 192- and 256-bit keys in
// cipher block chaining (CBC) or 128-bit cipher feedback (CFB) mode. The
// chaining value persists from call to call, so successive calls continue
// one stream (the TLS 1.0 record layer's implicit IV relies on it).
//
// Order of use: encryption sets the chain to the IV and calls expand_key;
// decryption calls set_decrypt_key with key and IV.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

constexpr int aes_mode_cbc = 0;
constexpr int aes_mode_cfb = 1;

// A plain copyable record; not for concurrent use.
class aes_key {
public:
    aes_key() = default;

    // Sets the mode and, for 128, 192 or 256 bits, Nb 4, Nk bits/32 and
    // Nr 10, 12 or 14; any other size makes Nb, Nk and Nr 0, after which
    // encryption and decryption give nothing.
    void set_size(int bits, int mode);
    // Encryption schedule from the first 4 x Nk bytes of the key (missing
    // bytes count as zero).
    void expand_key(const uint8_t* key, size_t key_len);
    // Chain = the first 16 bytes of iv (zero-padded); key schedule from the
    // key, turned into the inverse cipher's in mode CBC.
    void set_decrypt_key(const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len);
    // Sets the chaining value (the IV) and starts a new CFB segment.
    void set_chain(const uint8_t* iv, size_t iv_len);

    // One block with the current schedule (needs the inverse schedule for
    // decrypt_block). No chaining.
    void encrypt_block(const uint8_t in[16], uint8_t out[16]) const;
    void decrypt_block(const uint8_t in[16], uint8_t out[16]) const;

    // Mode CBC: whole blocks only, trailing bytes dropped; mode CFB: any
    // length. out may equal in. Returns the number of bytes written.
    size_t encrypt(const uint8_t* in, size_t n, uint8_t* out);
    size_t decrypt(const uint8_t* in, size_t n, uint8_t* out);

    // The same over strings.
    void expand_key(const shared_string& key);
    void set_decrypt_key(const shared_string& key, const shared_string& iv);
    void set_chain(const shared_string& iv);
    // The encrypted (decrypted) block; a shorter input counts as padded with
    // zero bytes, an input longer than 128 bytes gives the empty string.
    shared_string encrypt_block(const shared_string& block) const;
    shared_string decrypt_block(const shared_string& block) const;
    shared_string encrypt(const shared_string& data);
    shared_string decrypt(const shared_string& data);

    // Names used by the table cipher.
    void set_key(const shared_string& key) { expand_key(key); }
    void start_decrypt(const shared_string& key, const shared_string& iv) { set_decrypt_key(key, iv); }

    int mode = aes_mode_cbc;
    int Nb = 4; // block size in words
    int Nk = 4; // key size in words
    int Nr = 10; // rounds
    uint32_t round_keys[60] = {};

    // The chaining value (16 bytes): the IV, then the last ciphertext block.
    const uint8_t* chain() const { return chain_; }

private:
    // Set only through set_chain and set_decrypt_key, which also restart the
    // CFB segment. A CFB message that ends inside a block leaves that
    // block's ciphertext bytes in the chain and their count in cfb_used_, so
    // the next call goes on with the same stream as one call over both.
    uint8_t chain_[16] = {};
    int cfb_used_ = 0;
    size_t cfb(const uint8_t* in, size_t n, uint8_t* out, bool decrypting);
    shared_string crypt(const shared_string& data, bool decrypting);
};

} // namespace pbx
