#pragma once
// Keyed hashes (HMAC, RFC 2104) over MD5, SHA-1 and SHA-256, the TLS P_hash
// expansion, the HTTP/SIP digest response, and a constant-time comparison
// for checking MACs and tags.
#include "core/shared_string.h"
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

shared_string hmac_md5(const shared_string& key, const shared_string& data);
shared_string hmac_sha1(const shared_string& key, const shared_string& data);
shared_string hmac_sha256(const shared_string& key, const shared_string& data);

// P_hash of the TLS PRF: HMAC(secret, A(i) || seed) for A(1) = HMAC(secret,
// seed), A(i+1) = HMAC(secret, A(i)), until at least length bytes; the
// result is a whole number of MACs (callers cut it). length <= 0: empty.
shared_string p_md5(const shared_string& secret, const shared_string& seed, int length);
shared_string p_sha1(const shared_string& secret, const shared_string& seed, int length);
shared_string p_sha256(const shared_string& secret, const shared_string& seed, int length);

// The HTTP and SIP digest response (algorithm MD5) as 32 lower-case
// hexadecimal characters. The arguments are used as they are, without
// quoting or unquoting; an empty qop gives the form without nc and cnonce.
shared_string digest_response(const shared_string& nonce, const shared_string& user, const shared_string& realm,
                              const shared_string& password, const shared_string& method, const shared_string& uri,
                              const shared_string& qop, const shared_string& nc, const shared_string& cnonce);
// The same into out, without a string: what a check compares in place.
constexpr size_t digest_response_size = 32;
void digest_response(const shared_string& nonce, const shared_string& user, const shared_string& realm,
                     const shared_string& password, const shared_string& method, const shared_string& uri,
                     const shared_string& qop, const shared_string& nc, const shared_string& cnonce,
                     char out[digest_response_size]);

// The pads of the SSL 3.0 record MAC and handshake hashes: 48 (MD5) or 40
// (SHA-1) bytes of 0x36 and of 0x5c.
extern const shared_string ssl3_pad1_md5;
extern const shared_string ssl3_pad1_sha1;
extern const shared_string ssl3_pad2_md5;
extern const shared_string ssl3_pad2_sha1;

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
// Strings of different lengths are unequal (the length is not secret).
bool ct_equals(const shared_string& a, const shared_string& b);

} // namespace pbx
