/*
 * Computes MD5, SHA-1 and the SHA-2 digests, either piecewise through a context or in one call.
 * Input goes from update through a counting helper to feed_blocks, which hands complete blocks to
 * the algorithm's compress function and keeps the rest for the next call. Finishing sends the
 * padding and message length down the same path, so the last block is compressed like the others,
 * and then stores the state words as the digest. The SHA-2 contexts restart themselves after that;
 * those of MD5 and SHA-1 do not and serve one message each. The one-shot functions run a fresh
 * context.
 */
#include "crypto/hash.h"

#include "core/byte_order.h"
#include "core/encoding.h"
#include "crypto/crypto_string.h"

#include <cstring>

namespace pbx {

namespace {

// Adds the working words back into the chaining state, in order.
template <typename word, typename... words>
void add_into(word state[], words... w)
{
    // The comma fold runs strictly left to right, so the n-th argument lands in state[n]. The
    // state must have at least as many words as are passed.
    int i = 0;
    ((state[i++] += w), ...);
}

// ---------------------------------------------------------------- MD5

constexpr uint32_t md5_t[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu,
    0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu,
    0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau,
    0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu,
    0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u,
    0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u,
    0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u,
    0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};

// Expands to two statements, so it must not be the body of an if or loop without braces. Only a
// changes; the callers rotate the names so that the next step changes d.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = rotl32(a, s) + b

// A bitwise choice without a branch: y where x has a 1, z where it has a 0. MD5_G chooses the same
// way with z as the selector, between x and y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// p must point to 64 readable bytes; it may be the context's buffer or the caller's input.
void md5_compress(uint32_t state[4], const uint8_t* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four steps move the changing word through a, d, c and b, so each pass starts again with the
    // names in their original places.
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, x[i], md5_t[i], 7);
        MD5_STEP(MD5_F, d, a, b, c, x[i + 1], md5_t[i + 1], 12);
        MD5_STEP(MD5_F, c, d, a, b, x[i + 2], md5_t[i + 2], 17);
        MD5_STEP(MD5_F, b, c, d, a, x[i + 3], md5_t[i + 3], 22);
    }
    for (int i = 16; i < 32; i += 4) {
        // From here on the message words are read in a different order per group of sixteen steps.
        // For i = 16 the four indices are 1, 6, 11 and 0; the last is 5(i + 3) + 1 = 5i + 16,
        // which modulo 16 is 5i.
        MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) & 15], md5_t[i], 5);
        MD5_STEP(MD5_G, d, a, b, c, x[(5 * i + 6) & 15], md5_t[i + 1], 9);
        MD5_STEP(MD5_G, c, d, a, b, x[(5 * i + 11) & 15], md5_t[i + 2], 14);
        MD5_STEP(MD5_G, b, c, d, a, x[(5 * i) & 15], md5_t[i + 3], 20);
    }
    // Steps of three: i = 32 reads words 5, 8, 11 and 14.
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) & 15], md5_t[i], 4);
        MD5_STEP(MD5_H, d, a, b, c, x[(3 * i + 8) & 15], md5_t[i + 1], 11);
        MD5_STEP(MD5_H, c, d, a, b, x[(3 * i + 11) & 15], md5_t[i + 2], 16);
        MD5_STEP(MD5_H, b, c, d, a, x[(3 * i + 14) & 15], md5_t[i + 3], 23);
    }
    // Steps of seven: i = 48 reads words 0, 7, 14 and 5, the last being 21 modulo 16.
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) & 15], md5_t[i], 6);
        MD5_STEP(MD5_I, d, a, b, c, x[(7 * i + 7) & 15], md5_t[i + 1], 10);
        MD5_STEP(MD5_I, c, d, a, b, x[(7 * i + 14) & 15], md5_t[i + 2], 15);
        MD5_STEP(MD5_I, b, c, d, a, x[(7 * i + 21) & 15], md5_t[i + 3], 21);
    }
    add_into(state, a, b, c, d);
}

// ---------------------------------------------------------------- SHA-1

// Rounds unrolled five at a time so that the five working words rotate by
// name instead of being moved.
#define SHA1_W(i) \
    (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Changes only e and b. The new value in e acts as a in the next round through the renamed
// arguments. x must appear exactly once, because SHA1_W stores into the schedule each time it is
// expanded.
#define SHA1_ROUND(a, b, c, d, e, f, k, x) \
    e += rotl32(a, 5) + (f) + (k) + (x);    \
    b = rotl32(b, 30)
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Each result bit is the value that at least two of the three inputs have.
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Uses the caller's local variables a to e by name. Five rounds bring every name back to its
// starting place, so groups can follow each other without moving data.
#define SHA1_FIVE(f, k, x0, x1, x2, x3, x4)        \
    SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, x0); \
    SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, x1); \
    SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, x2); \
    SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, x3); \
    SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, x4)

void sha1_compress(uint32_t state[5], const uint8_t* p)
{
    // A ring of the latest sixteen schedule words. SHA1_W(i) replaces word i - 16 with one made
    // from words i - 3, i - 8, i - 14 and i - 16, so it must run once for each i, in rising order.
    // SHA1_W(16), for example, rewrites w[0] from w[13], w[8], w[2] and w[0].
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_FIVE(SHA1_CH, 0x5a827999u, w[0], w[1], w[2], w[3], w[4]);
    SHA1_FIVE(SHA1_CH, 0x5a827999u, w[5], w[6], w[7], w[8], w[9]);
    SHA1_FIVE(SHA1_CH, 0x5a827999u, w[10], w[11], w[12], w[13], w[14]);
    // Sixteen input words don't divide by five, so this group takes the last one and starts the
    // expansion. As macro arguments the SHA1_W calls are expanded inside their own rounds and run
    // in order; as function arguments their order would be unspecified.
    SHA1_FIVE(SHA1_CH, 0x5a827999u, w[15], SHA1_W(16), SHA1_W(17), SHA1_W(18), SHA1_W(19));
    for (int i = 20; i < 40; i += 5) {
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    }
    for (int i = 40; i < 60; i += 5) {
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdcu, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    }
    for (int i = 60; i < 80; i += 5) {
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    }
    add_into(state, a, b, c, d, e);
}

// ---------------------------------------------------------------- SHA-256

constexpr uint32_t sha256_k[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u,
    0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u,
    0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu,
    0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u,
    0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u,
    0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u,
    0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u,
    0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr uint32_t sha256_iv[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// Rounds unrolled eight at a time: the working words rotate by name.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, x)                                                    \
    {                                                                                                \
        uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g)))       \
                      + sha256_k[i] + (x);                                                           \
        d += t1;                                                                                     \
        h = t1 + (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b)));         \
    }
// The last term is a plain shift, not a rotation, here and in SHA256_SIGMA1. The argument is
// expanded three times, so it must have no side effects.
#define SHA256_SIGMA0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define SHA256_SIGMA1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
// The slot still holds word i - 16, which is why += is enough: it adds the terms from words i -
// 15, i - 2 and i - 7. For i = 16, w[0] grows by terms from w[1], w[14] and w[9]. Like SHA1_W it
// must run once per i, in order.
#define SHA256_W(i) \
    (w[(i) & 15] += SHA256_SIGMA0(w[((i) + 1) & 15]) + SHA256_SIGMA1(w[((i) + 14) & 15]) + w[((i) + 9) & 15])
// X is the name of a macro that supplies the round's message word, either SHA256_INPUT or
// SHA256_W. After eight rounds the names a to h are back in place.
#define SHA256_EIGHT(i, X)                                 \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (i), X((i)));     \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, X((i) + 1)); \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, X((i) + 2)); \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, X((i) + 3)); \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, X((i) + 4)); \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, X((i) + 5)); \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, X((i) + 6)); \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, X((i) + 7))
// The index is not masked, so this is valid only for the first sixteen rounds.
#define SHA256_INPUT(i) w[i]

void sha256_compress(uint32_t state[8], const uint8_t* p)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA256_EIGHT(0, SHA256_INPUT);
    SHA256_EIGHT(8, SHA256_INPUT);
    // The remaining 48 rounds extend the schedule as they go, so the ring of sixteen words is
    // enough and no table of 64 is needed.
    for (int i = 16; i < 64; i += 8) {
        SHA256_EIGHT(i, SHA256_W);
    }
    add_into(state, a, b, c, d, e, f, g, h);
}

// ---------------------------------------------------------------- SHA-512

constexpr uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

constexpr uint64_t sha512_iv[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// SHA-384 uses the compression of SHA-512 and differs in this starting state and in the shorter
// digest.
constexpr uint64_t sha384_iv[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull,
};

void sha512_compress(uint64_t state[8], const uint8_t* p)
{
    uint64_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be64(p + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Unlike the unrolled functions above, this loop moves the eight working words in every round.
    for (int i = 0; i < 80; ++i) {
        uint64_t x;
        if (i < 16) {
            x = w[i];
        } else {
            uint64_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
            uint64_t s0 = rotr64(w15, 1) ^ rotr64(w15, 8) ^ (w15 >> 7);
            uint64_t s1 = rotr64(w2, 19) ^ rotr64(w2, 61) ^ (w2 >> 6);
            // The compound assignment both stores the new schedule word in the ring and yields it
            // as x. The terms come from words i - 16, i - 15, i - 2 and i - 7.
            x = w[i & 15] += s0 + s1 + w[(i + 9) & 15];
        }
        uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g)))
                      + sha512_k[i] + x;
        uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b)));
        // The moves must run from h down to a, so that each word is read before it is overwritten:
        // e needs the old d, and d the old c. t1 and t2 are computed beforehand from the old
        // values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    add_into(state, a, b, c, d, e, f, g, h);
}

// Feeds bytes into a block buffer holding `waiting` bytes, compressing each
// completed block and whole blocks straight from the input.
template <size_t block_size, typename compress_fn>
void feed_blocks(uint8_t* block, size_t waiting, const uint8_t* data, size_t n, compress_fn compress)
{
    // waiting must be less than block_size. With 64-byte blocks, 60 bytes waiting and 10 new ones,
    // 4 complete the block, it is compressed, and the other 6 go to its start.
    if (waiting > 0) {
        size_t take = block_size - waiting;
        // Input that exactly fills the block doesn't return here but is compressed at once, so a
        // full block is never left waiting.
        if (n < take) {
            std::memcpy(block + waiting, data, n);
            return;
        }
        std::memcpy(block + waiting, data, take);
        compress(block);
        data += take;
        n -= take;
    }
    // Whole blocks are compressed where they lie in the input, without a copy through the buffer.
    for (; n >= block_size; n -= block_size, data += block_size)
        compress(data);
    if (n > 0)
        std::memcpy(block, data, n);
}

// The 0x80 byte that starts the padding, followed by zeros. The size matches the longest padding
// asked for: 112 bytes waiting in a 128-byte block with a 16-byte length field need all 128.
constexpr uint8_t zero_pad[128] = {0x80};

// Adds a byte count to a 64-bit count kept as two 32-bit words.
void add_count(uint32_t& lo, uint32_t& hi, uint64_t n)
{
    // The two halves are joined so that a carry out of the low word reaches the high one; the
    // total wraps modulo 2^64.
    uint64_t total = (uint64_t(hi) << 32 | lo) + n;
    lo = uint32_t(total);
    hi = uint32_t(total >> 32);
}

// MD5 and SHA-1 keep a bit count in two words and 64-byte blocks: the
// bytes waiting in the block follow from the count.
void bit_counted_update(uint32_t state[], uint32_t& bits_lo, uint32_t& bits_hi, uint8_t block[64],
                        void (*compress)(uint32_t*, const uint8_t*), const uint8_t* data, size_t n)
{
    // Returns before data is looked at, so an empty input may come with a null pointer.
    if (n == 0)
        return;
    // Must be read before the count grows, since it describes the buffer as the previous call left
    // it: a count of 480 bits means 60 bytes waiting. The low word is enough, because 2^32 is a
    // multiple of the 512 bits in a block.
    size_t waiting = (bits_lo >> 3) & 63;
    add_count(bits_lo, bits_hi, uint64_t(n) * 8);
    feed_blocks<64>(block, waiting, data, n, [state, compress](const uint8_t* b) { compress(state, b); });
}

// SHA-256 and SHA-512 keep a byte count in two words and the number of
// bytes waiting in the block.
template <size_t block_size, typename word>
void byte_counted_update(word state[], uint32_t& waiting, uint32_t& bytes_lo, uint32_t& bytes_hi, uint8_t block[],
                         void (*compress)(word*, const uint8_t*), const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    add_count(bytes_lo, bytes_hi, n);
    feed_blocks<block_size>(block, waiting, data, n, [state, compress](const uint8_t* b) { compress(state, b); });
    // Set only after feed_blocks has used the old value. The mask works as a remainder because the
    // block size is a power of two: 60 + 10 = 70 bytes leave 6 in a 64-byte block.
    waiting = bytes_lo & (block_size - 1);
}

// Bytes of 0x80 and zeros that bring `waiting` bytes to the length field
// at the end of a block.
size_t padding_length(size_t waiting, size_t block, size_t length_field)
{
    // The result is at least 1, so the 0x80 byte always has room. For 64-byte blocks with an
    // 8-byte length, 55 waiting bytes need 1 byte of padding, while 56 need 64 and so run into
    // another block.
    size_t room = block - length_field;
    return waiting < room ? room - waiting : room + block - waiting;
}

// MD5 and SHA-1 end alike but for the byte order: 0x80 and zeros up to the
// 64-bit bit count, then the state words as the digest.
void bit_counted_final(uint32_t state[], int words, uint32_t& bits_lo, uint32_t& bits_hi, uint8_t block[64],
                       void (*compress)(uint32_t*, const uint8_t*), bool big_endian, uint8_t* out)
{
    const auto store = [big_endian](uint8_t* p, uint32_t v) { big_endian ? store_be32(p, v) : store_le32(p, v); };
    uint8_t length[8];
    // The length is saved before padding, because the updates below add their own bytes to the
    // same count. MD5 puts the low word first, SHA-1 the high word.
    store(length, big_endian ? bits_hi : bits_lo);
    store(length + 4, big_endian ? bits_lo : bits_hi);
    bit_counted_update(state, bits_lo, bits_hi, block, compress, zero_pad, padding_length((bits_lo >> 3) & 63, 64, 8));
    // These eight bytes complete the block, which triggers the last compression; only then are the
    // state words the digest.
    bit_counted_update(state, bits_lo, bits_hi, block, compress, length, 8);
    for (int i = 0; i < words; ++i)
        store(out + 4 * i, state[i]);
}

} // namespace

// ---------------------------------------------------------------- contexts

md5_context::md5_context() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void md5_context::update(const uint8_t* data, size_t n)
{
    bit_counted_update(state_, bits_lo_, bits_hi_, pending_, md5_compress, data, n);
}

void md5_context::final(uint8_t out[md5_size])
{
    // Four little-endian words make up the 16-byte digest.
    bit_counted_final(state_, 4, bits_lo_, bits_hi_, pending_, md5_compress, false, out);
}

void md5_context::update(const shared_string& data)
{
    update(crypto_string::bytes_of(data), crypto_string::size_of(data));
}

shared_string md5_context::final()
{
    uint8_t* p;
    shared_string digest = crypto_string::make(md5_size, &p);
    // Writes straight into the new string's buffer; the pointer argument selects the raw overload.
    final(p);
    return digest;
}

// Finishes the message just as final() does, so only one of the two can be called for a message.
shared_string md5_context::final_hex() { return hex_encode(final(), false); }

sha1_context::sha1_context() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u} {}

void sha1_context::update(const uint8_t* data, size_t n)
{
    bit_counted_update(state_, bits_lo_, bits_hi_, block_, sha1_compress, data, n);
}

void sha1_context::final(uint8_t out[sha1_size])
{
    // Five big-endian words make up the 20-byte digest.
    bit_counted_final(state_, 5, bits_lo_, bits_hi_, block_, sha1_compress, true, out);
}

sha256_context::sha256_context() { init(); }

// Resetting the count of waiting bytes is enough to empty the block: what it holds is overwritten
// before it is next read.
void sha256_context::init()
{
    waiting_ = 0;
    bytes_lo_ = bytes_hi_ = 0;
    std::memcpy(state_, sha256_iv, sizeof state_);
}

void sha256_context::update(const uint8_t* data, size_t n)
{
    byte_counted_update<64>(state_, waiting_, bytes_lo_, bytes_hi_, block_, sha256_compress, data, n);
}

void sha256_context::update(const shared_string& data)
{
    update(crypto_string::bytes_of(data), crypto_string::size_of(data));
}

void sha256_context::final(uint8_t out[sha256_size])
{
    // Taken before the padding goes through update(), which would otherwise count it as part of
    // the message.
    uint64_t bits = (uint64_t(bytes_hi_) << 32 | bytes_lo_) << 3;
    uint8_t length[8];
    store_be64(length, bits);
    update(zero_pad, padding_length(waiting_, 64, 8));
    update(length, 8);
    for (int i = 0; i < 8; ++i)
        store_be32(out + 4 * i, state_[i]);
    // Leaves the context ready for the next message without a call from the owner.
    init();
}

void sha512_context::start(const uint64_t* iv, size_t digest_size)
{
    // Only the pointer is kept, for the restart in final(), so the table must outlive the context
    // and cover the whole state. Both callers pass constants of static lifetime.
    iv_ = iv;
    digest_size_ = digest_size;
    waiting_ = 0;
    bytes_lo_ = bytes_hi_ = 0;
    std::memcpy(state_, iv, sizeof state_);
}

void sha512_context::init() { start(sha512_iv, sha512_size); }

void sha384_context::init() { start(sha384_iv, sha384_size); }

void sha512_context::update(const uint8_t* data, size_t n)
{
    byte_counted_update<128>(state_, waiting_, bytes_lo_, bytes_hi_, block_, sha512_compress, data, n);
}

void sha512_context::update(const shared_string& data)
{
    update(crypto_string::bytes_of(data), crypto_string::size_of(data));
}

// out must have room for digest_size_ bytes: 64 after the SHA-512 init, 48 after that of SHA-384.
void sha512_context::final(uint8_t* out)
{
    // The 128-bit length: the byte count fits 64 bits, so its bit count
    // spills at most three bits into the upper half.
    uint64_t bytes = uint64_t(bytes_hi_) << 32 | bytes_lo_;
    uint8_t length[16];
    // The three bits that the shift on the next line pushes out. A count of 2^61 bytes gives 1
    // here and 0 in the lower half.
    store_be64(length, bytes >> 61);
    store_be64(length + 8, bytes << 3);
    update(zero_pad, padding_length(waiting_, 128, 16));
    update(length, 16);
    // All eight words are stored here first, since out may have room for only the first 48 bytes.
    uint8_t full[sha512_size];
    for (int i = 0; i < 8; ++i)
        store_be64(full + 8 * i, state_[i]);
    std::memcpy(out, full, digest_size_);
    // Restarting from the remembered table and size keeps a SHA-384 context a SHA-384 context.
    start(iv_, digest_size_);
}

// ---------------------------------------------------------------- one-shot

namespace {

// Relies on the context's constructor to set the starting state; there is no init() call here.
template <typename context>
void digest_of(const uint8_t* data, size_t n, uint8_t* out)
{
    context c;
    c.update(data, n);
    c.final(out);
}

// size must equal the number of bytes digest writes, because the string is allocated with it and
// filled in place.
template <size_t size, void (*digest)(const uint8_t*, size_t, uint8_t*)>
shared_string one_shot(const shared_string& data)
{
    uint8_t* p;
    shared_string out = crypto_string::make(size, &p);
    digest(crypto_string::bytes_of(data), crypto_string::size_of(data), p);
    return out;
}

} // namespace

void md5(const uint8_t* data, size_t n, uint8_t out[md5_size]) { digest_of<md5_context>(data, n, out); }
void sha1(const uint8_t* data, size_t n, uint8_t out[sha1_size]) { digest_of<sha1_context>(data, n, out); }
void sha256(const uint8_t* data, size_t n, uint8_t out[sha256_size]) { digest_of<sha256_context>(data, n, out); }
void sha384(const uint8_t* data, size_t n, uint8_t out[sha384_size]) { digest_of<sha384_context>(data, n, out); }

// The name md5 is overloaded; the function pointer type of the template parameter picks the
// version above that writes to a raw buffer, so this does not call itself. The next three work the
// same way.
shared_string md5(const shared_string& data) { return one_shot<md5_size, md5>(data); }
shared_string sha1(const shared_string& data) { return one_shot<sha1_size, sha1>(data); }
shared_string sha256(const shared_string& data) { return one_shot<sha256_size, sha256>(data); }
shared_string sha384(const shared_string& data) { return one_shot<sha384_size, sha384>(data); }

shared_string md5_hex(const shared_string& data) { return hex_encode(md5(data), false); }

} // namespace pbx

// The macros are this file's own: the library compiles in batches of files.
#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
#undef SHA1_FIVE
#undef SHA256_ROUND
#undef SHA256_SIGMA0
#undef SHA256_SIGMA1
#undef SHA256_W
#undef SHA256_EIGHT
#undef SHA256_INPUT
