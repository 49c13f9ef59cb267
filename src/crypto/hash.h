#pragma once
// MD5 (RFC 1321) and SHA-1, SHA-256, SHA-384, SHA-512 (FIPS 180-4): an
// incremental context per algorithm and one-shot digests.
//
// MD5 and SHA-1 contexts are spent after their final call (the padding stays
// in the state; build a new context for the next digest). SHA-256, SHA-384
// and SHA-512 contexts start over by themselves after final, so one context
// can hash message after message. The scripting API relies on both.
//
// Digests are raw bytes; MD5 also has a lower-case hexadecimal text form.
// Every context takes raw bytes too; the hot paths (TLS records, SRTP tags)
// use those and allocate nothing.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

constexpr size_t md5_size = 16;
constexpr size_t sha1_size = 20;
constexpr size_t sha256_size = 32;
constexpr size_t sha384_size = 48;
constexpr size_t sha512_size = 64;

class md5_context {
public:
    md5_context();
    void update(const uint8_t* data, size_t n);
    void update(const shared_string& data);
    void final(uint8_t out[md5_size]);
    shared_string final();
    // The digest as 32 lower-case hexadecimal characters.
    shared_string final_hex();

private:
    uint32_t state_[4];
    uint32_t bits_lo_ = 0, bits_hi_ = 0;
    uint8_t pending_[64];
};

class sha1_context {
public:
    sha1_context();
    void update(const uint8_t* data, size_t n);
    void final(uint8_t out[sha1_size]);

private:
    uint32_t bits_lo_ = 0, bits_hi_ = 0;
    uint32_t state_[5];
    uint8_t block_[64];
};

class sha256_context {
public:
    sha256_context();
    void update(const uint8_t* data, size_t n);
    void update(const shared_string& data);
    // Writes the digest and makes the context ready for a new message.
    void final(uint8_t out[sha256_size]);

private:
    void init();
    uint32_t waiting_ = 0;
    uint32_t bytes_lo_ = 0, bytes_hi_ = 0;
    uint32_t state_[8];
    uint8_t block_[64];
};

// SHA-512, or SHA-384 when built as a sha384_context: an instance keeps the
// variant it was initialised with when it re-initialises after final.
class sha512_context {
public:
    sha512_context() { init(); }
    void init();
    void update(const uint8_t* data, size_t n);
    void update(const shared_string& data);
    // Writes the 64-byte digest (48 for SHA-384) and starts over.
    void final(uint8_t* out);

protected:
    void start(const uint64_t* iv, size_t digest_size);

private:
    const uint64_t* iv_ = nullptr;
    size_t digest_size_ = sha512_size;
    uint32_t waiting_ = 0;
    uint32_t bytes_lo_ = 0, bytes_hi_ = 0;
    uint64_t state_[8];
    uint8_t block_[128];
};

class sha384_context : public sha512_context {
public:
    sha384_context() { init(); }
    void init();
};

// One-shot digests.
shared_string md5(const shared_string& data);
shared_string md5_hex(const shared_string& data);
shared_string sha1(const shared_string& data);
shared_string sha256(const shared_string& data);
shared_string sha384(const shared_string& data);

void md5(const uint8_t* data, size_t n, uint8_t out[md5_size]);
void sha1(const uint8_t* data, size_t n, uint8_t out[sha1_size]);
void sha256(const uint8_t* data, size_t n, uint8_t out[sha256_size]);
void sha384(const uint8_t* data, size_t n, uint8_t out[sha384_size]);


} // namespace pbx
