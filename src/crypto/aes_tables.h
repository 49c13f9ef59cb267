#pragma once
// The constant tables of the table-driven AES shared by aes_key and aes_fast,
// computed by the compiler (so no thread ever writes them), and the block
// encryption and decryption over a key schedule.
//
// A column of the state and every round-key word is four bytes assembled
// least significant byte first. Table lookups are indexed by secret bytes,
// so the running time depends on the cache: the price of a portable AES
// without hardware instructions.
#include "core/byte_order.h"

#include <cstdint>

namespace pbx::aes_detail {

struct table_set {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint8_t rcon[59];
    uint32_t te[4][256]; // SubBytes and MixColumns, one table per byte position
    uint32_t td[4][256]; // InvSubBytes and InvMixColumns
};

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1)
            r ^= a;
    return r;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

constexpr uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

constexpr table_set make_tables()
{
    table_set t{};
    // Multiplicative inverses in GF(2^8) (polynomial 0x11b) through powers of
    // the generator 3; 0 maps to 0.
    uint8_t exp[255] = {}, log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = uint8_t(i);
        x = uint8_t(x ^ xtime(x));
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        uint8_t s = inv;
        for (int k = 1; k <= 4; ++k)
            s ^= uint8_t((inv << k) | (inv >> (8 - k)));
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv_sbox[s] = uint8_t(i);
    }
    t.rcon[0] = 0;
    t.rcon[1] = 1;
    for (int i = 2; i < 59; ++i)
        t.rcon[i] = xtime(t.rcon[i - 1]);
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        uint32_t e = word(xtime(s), s, s, uint8_t(xtime(s) ^ s));
        uint8_t v = t.inv_sbox[i];
        uint32_t d = word(gf_mul(v, 14), gf_mul(v, 9), gf_mul(v, 13), gf_mul(v, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = rotl(e, 8 * k);
            t.td[k][i] = rotl(d, 8 * k);
        }
    }
    return t;
}

inline constexpr table_set tables = make_tables();

inline uint32_t sub_word(uint32_t w)
{
    const uint8_t* s = tables.sbox;
    return word(s[w & 0xff], s[(w >> 8) & 0xff], s[(w >> 16) & 0xff], s[w >> 24]);
}

// Key schedule of nk words of key, nr rounds: 4 * (nr + 1) words into rk.
inline void expand_key(const uint8_t* key, int nk, int nr, uint32_t* rk)
{
    int total = 4 * (nr + 1);
    for (int i = 0; i < nk; ++i)
        rk[i] = load_le32(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0)
            temp = sub_word(rotl(temp, 24)) ^ tables.rcon[i / nk];
        else if (nk > 6 && i % nk == 4)
            temp = sub_word(temp);
        rk[i] = rk[i - nk] ^ temp;
    }
}

// Turns an encryption schedule into the equivalent inverse cipher's:
// round order reversed, InvMixColumns on the round keys of rounds 1..nr-1.
inline void invert_schedule(int nr, uint32_t* rk)
{
    for (int i = 0, j = 4 * nr; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; ++k) {
            uint32_t t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    const uint8_t* s = tables.sbox;
    for (int i = 4; i < 4 * nr; ++i) {
        uint32_t w = rk[i];
        rk[i] = tables.td[0][s[w & 0xff]] ^ tables.td[1][s[(w >> 8) & 0xff]]
                ^ tables.td[2][s[(w >> 16) & 0xff]] ^ tables.td[3][s[w >> 24]];
    }
}

inline void encrypt_block(const uint32_t* rk, int nr, const uint8_t in[16], uint8_t out[16])
{
    const auto& te = tables.te;
    uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
    uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < nr; ++r) {
        rk += 4;
        uint32_t t0 = te[0][s0 & 0xff] ^ te[1][(s1 >> 8) & 0xff] ^ te[2][(s2 >> 16) & 0xff] ^ te[3][s3 >> 24] ^ rk[0];
        uint32_t t1 = te[0][s1 & 0xff] ^ te[1][(s2 >> 8) & 0xff] ^ te[2][(s3 >> 16) & 0xff] ^ te[3][s0 >> 24] ^ rk[1];
        uint32_t t2 = te[0][s2 & 0xff] ^ te[1][(s3 >> 8) & 0xff] ^ te[2][(s0 >> 16) & 0xff] ^ te[3][s1 >> 24] ^ rk[2];
        uint32_t t3 = te[0][s3 & 0xff] ^ te[1][(s0 >> 8) & 0xff] ^ te[2][(s1 >> 16) & 0xff] ^ te[3][s2 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* s = tables.sbox;
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return word(s[a & 0xff], s[(b >> 8) & 0xff], s[(c >> 16) & 0xff], s[d >> 24]);
    };
    store_le32(out, last(s0, s1, s2, s3) ^ rk[0]);
    store_le32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_le32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_le32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Decryption with the schedule from invert_schedule.
inline void decrypt_block(const uint32_t* rk, int nr, const uint8_t in[16], uint8_t out[16])
{
    const auto& td = tables.td;
    uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
    uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < nr; ++r) {
        rk += 4;
        uint32_t t0 = td[0][s0 & 0xff] ^ td[1][(s3 >> 8) & 0xff] ^ td[2][(s2 >> 16) & 0xff] ^ td[3][s1 >> 24] ^ rk[0];
        uint32_t t1 = td[0][s1 & 0xff] ^ td[1][(s0 >> 8) & 0xff] ^ td[2][(s3 >> 16) & 0xff] ^ td[3][s2 >> 24] ^ rk[1];
        uint32_t t2 = td[0][s2 & 0xff] ^ td[1][(s1 >> 8) & 0xff] ^ td[2][(s0 >> 16) & 0xff] ^ td[3][s3 >> 24] ^ rk[2];
        uint32_t t3 = td[0][s3 & 0xff] ^ td[1][(s2 >> 8) & 0xff] ^ td[2][(s1 >> 16) & 0xff] ^ td[3][s0 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* s = tables.inv_sbox;
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return word(s[a & 0xff], s[(b >> 8) & 0xff], s[(c >> 16) & 0xff], s[d >> 24]);
    };
    store_le32(out, last(s0, s3, s2, s1) ^ rk[0]);
    store_le32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_le32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_le32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

} // namespace pbx::aes_detail
