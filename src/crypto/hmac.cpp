#include "crypto/hmac.h"

#include <cstring>

namespace pbx {

namespace {

constexpr size_t hmac_block = 64;

// The key as one 64-byte block: hashed when longer, zero-padded when shorter.
template <typename context, size_t size>
void key_block(const uint8_t* key, size_t key_len, uint8_t block[hmac_block])
{
    std::memset(block, 0, hmac_block);
    if (key_len > hmac_block) {
        context c;
        c.update(key, key_len);
        c.final(block);
    } else if (key_len > 0) {
        std::memcpy(block, key, key_len);
    }
}

// Starts the inner and outer hashes with the key XOR the pads.
template <typename context, size_t size>
void start_pads(const uint8_t* key, size_t key_len, context& inner, context& outer)
{
    uint8_t block[hmac_block];
    key_block<context, size>(key, key_len, block);
    uint8_t pad[hmac_block];
    for (size_t i = 0; i < hmac_block; ++i)
        pad[i] = block[i] ^ 0x36;
    inner.update(pad, hmac_block);
    for (size_t i = 0; i < hmac_block; ++i)
        pad[i] = block[i] ^ 0x5c;
    outer.update(pad, hmac_block);
}

template <typename context, size_t size>
void hmac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t* out)
{
    context inner, outer;
    start_pads<context, size>(key, key_len, inner, outer);
    inner.update(data, n);
    uint8_t inner_digest[size];
    inner.final(inner_digest);
    outer.update(inner_digest, size);
    outer.final(out);
}

} // namespace

void hmac_md5(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[md5_size])
{
    hmac<md5_context, md5_size>(key, key_len, data, n, out);
}

void hmac_sha1(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[sha1_size])
{
    hmac<sha1_context, sha1_size>(key, key_len, data, n, out);
}

void hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t out[sha256_size])
{
    hmac<sha256_context, sha256_size>(key, key_len, data, n, out);
}

void hmac_sha1_key::set_key(const uint8_t* key, size_t key_len)
{
    inner_ = sha1_context();
    outer_ = sha1_context();
    start_pads<sha1_context, sha1_size>(key, key_len, inner_, outer_);
}

void hmac_sha1_key::mac(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len,
                        uint8_t out[sha1_size]) const
{
    sha1_context inner = inner_, outer = outer_;
    inner.update(a, a_len);
    inner.update(b, b_len);
    uint8_t inner_digest[sha1_size];
    inner.final(inner_digest);
    outer.update(inner_digest, sha1_size);
    outer.final(out);
}

bool ct_equals(const uint8_t* a, const uint8_t* b, size_t n)
{
    // The volatile accumulator keeps the compiler from turning the loop into
    // a comparison that stops at the first difference.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

} // namespace pbx
