#pragma once
// Keyed hashes (HMAC, RFC 2104) over MD5, SHA-1 and SHA-256, the TLS P_hash
// expansion, the HTTP/SIP digest response, and a constant-time comparison
// for checking MACs and tags.
#include "crypto/hash.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

// HMAC over raw bytes; the MAC is written to out (16, 20 or 32 bytes).
// Keys longer than the 64-byte block are hashed first, shorter ones are
// padded with zero bytes, so the empty key equals 64 zero bytes.
void hmac_md5(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[md5_size]);
void hmac_sha1(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[sha1_size]);
void hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[sha256_size]);

// An HMAC-SHA-1 key with its inner and outer pads already hashed, for MACs
// computed again and again under one key (SRTP and SRTCP tags): each MAC
// then costs two compressions less than hmac_sha1 and allocates nothing.
class hmac_sha1_key {
public:
    hmac_sha1_key() { set_key(nullptr, 0); }
    void set_key(const uint8_t* key, size_t key_len);
    // MAC of the concatenation a || b (b may be empty).
    void mac(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, uint8_t out[sha1_size]) const;

private:
    sha1_context inner_, outer_;
};

// True when the n bytes at a and b are equal. Every byte is looked at, so
// the time taken does not depend on where the first difference lies.
bool ct_equals(const uint8_t* a, const uint8_t* b, size_t n);

} // namespace pbx
