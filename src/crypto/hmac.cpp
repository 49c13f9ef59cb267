/*
 * Builds keyed hashes, the TLS expansion and the digest response on the contexts of hash.h, and
 * compares MACs by gathering differences over their full length. The HMAC forms share one path:
 * key_block brings the key to 64 bytes, start_pads feeds it, XORed with the two pads, into a pair
 * of fresh contexts, and mac_with_pads finishes copies of that pair over a message. Because the
 * started pair is copied and not consumed, p_hash and hmac_sha1_key hash the pads once and reuse
 * them for many MACs. digest_response stands apart and uses plain MD5 over text joined with
 * colons.
 */
#include "crypto/hmac.h"

#include "crypto/crypto_string.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace pbx {

const shared_string ssl3_pad1_md5(char(0x36), 48);
const shared_string ssl3_pad1_sha1(char(0x36), 40);
const shared_string ssl3_pad2_md5(char(0x5c), 48);
const shared_string ssl3_pad2_sha1(char(0x5c), 40);

namespace {

// MD5, SHA-1 and SHA-256 all work on 64-byte blocks. SHA-384 and SHA-512 use 128-byte blocks, so
// the templates below must not be instantiated with them.
constexpr size_t hmac_block = 64;

// The key as one 64-byte block: hashed when longer, zero-padded when shorter.
template <typename context, size_t size>
void key_block(const uint8_t* key, size_t key_len, uint8_t block[hmac_block])
{
    // Clearing first supplies the zero padding for both branches: a hashed key fills only the
    // first 16 to 32 bytes. A key of exactly 64 bytes is not hashed.
    std::memset(block, 0, hmac_block);
    if (key_len > hmac_block) {
        context c;
        c.update(key, key_len);
        c.final(block);
    } else if (key_len > 0) {
        // The length test keeps a null key away from memcpy, which does not allow one even for
        // zero bytes; hmac_sha1_key starts out with such a key.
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
    // Each context must be fresh here, since update appends. The pad is exactly one block, so the
    // key is fully absorbed into the state and the message starts on a block boundary.
    inner.update(pad, hmac_block);
    for (size_t i = 0; i < hmac_block; ++i)
        pad[i] = block[i] ^ 0x5c;
    outer.update(pad, hmac_block);
}

// H(outer pad || H(inner pad || a || b)) from the two started hashes.
template <typename context, size_t size>
void mac_with_pads(const context& inner_start, const context& outer_start, const uint8_t* a, size_t a_len,
                   const uint8_t* b, size_t b_len, uint8_t* out)
{
    // Working on copies leaves the started pair usable for the next MAC. Finishing the originals
    // would spend an MD5 or SHA-1 context after a single use.
    context inner = inner_start, outer = outer_start;
    inner.update(a, a_len);
    inner.update(b, b_len);
    // size must be the digest size that belongs to context: final writes its full digest here, and
    // the outer hash takes exactly size bytes of it.
    uint8_t inner_digest[size];
    inner.final(inner_digest);
    outer.update(inner_digest, size);
    outer.final(out);
}

template <typename context, size_t size>
void hmac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t n, uint8_t* out)
{
    context inner, outer;
    start_pads<context, size>(key, key_len, inner, outer);
    mac_with_pads<context, size>(inner, outer, data, n, nullptr, 0, out);
}

template <typename context, size_t size>
shared_string hmac_string(const shared_string& key, const shared_string& data)
{
    // The MAC is written through p straight into the buffer of the string that is returned.
    uint8_t* p;
    shared_string out = crypto_string::make(size, &p);
    hmac<context, size>(crypto_string::bytes_of(key), crypto_string::size_of(key), crypto_string::bytes_of(data),
                        crypto_string::size_of(data), p);
    return out;
}

template <typename context, size_t size>
shared_string p_hash(const shared_string& secret, const shared_string& seed, int length)
{
    if (length <= 0)
        return shared_string();
    // Rounds up to whole MACs: 48 bytes with SHA-256 give (48 + 31) / 32 = 2 rounds, so 64 bytes
    // come back. Widening length before the addition keeps a value near the int maximum from
    // overflowing.
    size_t rounds = (size_t(length) + size - 1) / size;
    uint8_t* out;
    shared_string result = crypto_string::make(rounds * size, &out);
    const uint8_t* key = crypto_string::bytes_of(secret);
    size_t key_len = crypto_string::size_of(secret);
    const uint8_t* seed_bytes = crypto_string::bytes_of(seed);
    size_t seed_len = crypto_string::size_of(seed);

    // The secret is the same for all 2 * rounds + 1 MACs, so its pads are hashed just once.
    context inner_start, outer_start;
    start_pads<context, size>(key, key_len, inner_start, outer_start);
    auto mac = [&](const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, uint8_t* dst) {
        mac_with_pads<context, size>(inner_start, outer_start, a, a_len, b, b_len, dst);
    };
    uint8_t a[size];
    // a holds A(1) from here on, and A(r + 1) at the top of round r.
    mac(seed_bytes, seed_len, nullptr, 0, a);
    for (size_t r = 0; r < rounds; ++r) {
        // The output block needs the current A, so it is made before a moves on. The next call may
        // use a as input and destination, because the MAC is written only after the input has been
        // absorbed.
        mac(a, size, seed_bytes, seed_len, out + r * size);
        mac(a, size, nullptr, 0, a);
    }
    return result;
}

} // namespace

shared_string hmac_md5(const shared_string& key, const shared_string& data)
{
    return hmac_string<md5_context, md5_size>(key, data);
}

shared_string hmac_sha1(const shared_string& key, const shared_string& data)
{
    return hmac_string<sha1_context, sha1_size>(key, data);
}

shared_string hmac_sha256(const shared_string& key, const shared_string& data)
{
    return hmac_string<sha256_context, sha256_size>(key, data);
}

shared_string p_md5(const shared_string& secret, const shared_string& seed, int length)
{
    return p_hash<md5_context, md5_size>(secret, seed, length);
}

shared_string p_sha1(const shared_string& secret, const shared_string& seed, int length)
{
    return p_hash<sha1_context, sha1_size>(secret, seed, length);
}

shared_string p_sha256(const shared_string& secret, const shared_string& seed, int length)
{
    return p_hash<sha256_context, sha256_size>(secret, seed, length);
}

namespace {

// The MD5 of the pieces joined with ':', as 32 lower-case hex digits.
void md5_hex_joined(std::initializer_list<std::string_view> pieces, char out[digest_response_size])
{
    // Static, as update needs an address to read the separator from.
    static const uint8_t colon = ':';
    static constexpr char digits[] = "0123456789abcdef";
    md5_context c;
    bool first = true;
    for (const std::string_view piece : pieces) {
        // The colon goes in before every piece but the first, even when a piece is empty: "a", ""
        // and "b" are hashed as "a::b".
        if (!first)
            c.update(&colon, 1);
        c.update(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        first = false;
    }
    uint8_t digest[md5_size];
    c.final(digest);
    for (size_t i = 0; i < md5_size; ++i) {
        // High half first: the byte 0xa7 becomes 'a' and then '7'. The 32 characters fill out
        // completely and no terminating zero is added.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
}

// The view borrows the bytes of s, so it must not outlive the string or be kept across a change to
// it.
std::string_view bytes_view(const shared_string& s)
{
    return std::string_view(reinterpret_cast<const char*>(crypto_string::bytes_of(s)), crypto_string::size_of(s));
}

} // namespace

void digest_response(const shared_string& nonce, const shared_string& user, const shared_string& realm,
                     const shared_string& password, const shared_string& method, const shared_string& uri,
                     const shared_string& qop, const shared_string& nc, const shared_string& cnonce,
                     char out[digest_response_size])
{
    char ha1[digest_response_size];
    char ha2[digest_response_size];
    md5_hex_joined({bytes_view(user), bytes_view(realm), bytes_view(password)}, ha1);
    md5_hex_joined({bytes_view(method), bytes_view(uri)}, ha2);
    // The hex arrays have no terminating zero, so the views need the explicit length. What goes
    // into the last hash is this hex text, not the 16 raw bytes.
    const std::string_view h1(ha1, digest_response_size);
    const std::string_view h2(ha2, digest_response_size);
    if (qop.empty())
        md5_hex_joined({h1, bytes_view(nonce), h2}, out);
    else
        md5_hex_joined({h1, bytes_view(nonce), bytes_view(nc), bytes_view(cnonce), bytes_view(qop), h2}, out);
}

shared_string digest_response(const shared_string& nonce, const shared_string& user, const shared_string& realm,
                              const shared_string& password, const shared_string& method, const shared_string& uri,
                              const shared_string& qop, const shared_string& nc, const shared_string& cnonce)
{
    char out[digest_response_size];
    digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce, out);
    // The length is passed because out is not zero-terminated.
    return shared_string(out, int(digest_response_size));
}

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
    // start_pads appends to whatever a context already holds, so both are replaced first. Without
    // this, a second set_key would hash the new pads after the old ones and every MAC would be
    // wrong.
    inner_ = sha1_context();
    outer_ = sha1_context();
    start_pads<sha1_context, sha1_size>(key, key_len, inner_, outer_);
}

void hmac_sha1_key::mac(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len,
                        uint8_t out[sha1_size]) const
{
    // inner_ and outer_ are only copied from, so one key serves any number of calls and their
    // order does not matter.
    mac_with_pads<sha1_context, sha1_size>(inner_, outer_, a, a_len, b, b_len, out);
}

bool ct_equals(const uint8_t* a, const uint8_t* b, size_t n)
{
    // The empty asm makes the accumulated difference opaque to the compiler
    // after every step, so it cannot turn the loop into one that stops at
    // the first difference.
    uint64_t diff = 0;
    // Whole 8-byte words come first, then the rest one by one: 20 bytes take two words and four
    // single bytes. memcpy allows unaligned pointers, and byte order is irrelevant since only zero
    // or not zero counts. With n = 0 the result is true.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
        asm volatile("" : "+r"(diff));
    }
    for (; i < n; ++i) {
        diff |= uint64_t(a[i] ^ b[i]);
        asm volatile("" : "+r"(diff));
    }
    return diff == 0;
}

bool ct_equals(const shared_string& a, const shared_string& b)
{
    // The lengths must be compared first: the byte comparison runs over the size of a and would
    // read past a shorter b.
    return a.length() == b.length() &&
           ct_equals(crypto_string::bytes_of(a), crypto_string::bytes_of(b), crypto_string::size_of(a));
}

} // namespace pbx
