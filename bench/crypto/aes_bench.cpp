// AES-128-CBC encryption of 16 KB and the SRTP per-packet path. Baselines:
// a byte-oriented textbook AES-128 (SubBytes, ShiftRows, MixColumns as the
// standard describes them, no lookup tables beyond the S-box) in this file;
// `openssl speed -evp aes-128-cbc` with and without OPENSSL_ia32cap=0 on the
// same machine is the outside reference.
#include "crypto/aes_key.h"
#include "crypto/hmac.h"
#include "crypto/srtp_cipher.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace pbx;

namespace {

const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void bm_aes128_cbc_encrypt(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5a), out(data.size());
    aes_key k;
    k.set_size(128, aes_mode_cbc);
    k.expand_key(key, sizeof key);
    for (auto _ : state) {
        k.encrypt(data.data(), data.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void bm_aes128_cbc_decrypt(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5a), out(data.size());
    aes_key k;
    k.set_size(128, aes_mode_cbc);
    k.set_decrypt_key(key, sizeof key, key, sizeof key);
    for (auto _ : state) {
        k.decrypt(data.data(), data.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One protected RTP packet: counter-mode over a 160-byte payload, then the
// 80-bit HMAC-SHA-1 tag over the 172-byte packet and the 4-byte roll-over
// counter, then (receiving side) the constant-time tag check.
void bm_srtp_packet(benchmark::State& state)
{
    srtp_cipher c;
    aes_fast_expand_key(key, c.round_keys);
    uint8_t master_salt[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    c.derive_srtp_keys(master_salt, sizeof master_salt);
    hmac_sha1_key auth;
    auth.set_key(reinterpret_cast<const uint8_t*>(c.authentication_key.data()), 20);
    uint8_t packet[172 + 10] = {0x80, 0x00};
    uint8_t roc[4] = {};
    uint8_t tag[20];
    uint32_t seq = 0;
    for (auto _ : state) {
        c.counter_block[12] = uint8_t(seq >> 8);
        c.counter_block[13] = uint8_t(seq++);
        c.counter_block[14] = c.counter_block[15] = 0;
        c.keystream_xor(packet + 12, 160);
        auth.mac(packet, 172, roc, sizeof roc, tag);
        std::memcpy(packet + 172, tag, 10);
        benchmark::DoNotOptimize(ct_equals(packet + 172, tag, 10));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The same with the one-shot hmac_sha1 (the packet and counter copied into
// one buffer), as a caller without the prepared key would do it.
void bm_srtp_packet_one_shot_hmac(benchmark::State& state)
{
    srtp_cipher c;
    aes_fast_expand_key(key, c.round_keys);
    uint8_t master_salt[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    c.derive_srtp_keys(master_salt, sizeof master_salt);
    const uint8_t* auth_key = reinterpret_cast<const uint8_t*>(c.authentication_key.data());
    uint8_t packet[176] = {0x80, 0x00};
    uint8_t tag[20];
    for (auto _ : state) {
        c.counter_block[14] = c.counter_block[15] = 0;
        c.keystream_xor(packet + 12, 160);
        hmac_sha1(auth_key, 20, packet, 176, tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- baseline: AES-128 as the standard describes it, byte by byte.

uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

struct textbook_aes {
    uint8_t sbox[256];
    uint8_t round_keys[176];

    explicit textbook_aes(const uint8_t k[16])
    {
        // S-box from the inverse found by search, then the affine map.
        for (int i = 0; i < 256; ++i) {
            uint8_t inv = 0;
            for (int j = 1; j < 256 && i; ++j) {
                uint8_t a = uint8_t(i), b = uint8_t(j), p = 0;
                for (; b; b >>= 1, a = xtime(a))
                    if (b & 1)
                        p ^= a;
                if (p == 1) {
                    inv = uint8_t(j);
                    break;
                }
            }
            uint8_t s = inv;
            for (int r = 1; r <= 4; ++r)
                s ^= uint8_t((inv << r) | (inv >> (8 - r)));
            sbox[i] = s ^ 0x63;
        }
        std::memcpy(round_keys, k, 16);
        uint8_t rcon = 1;
        for (int i = 16; i < 176; i += 4) {
            uint8_t t[4];
            std::memcpy(t, round_keys + i - 4, 4);
            if (i % 16 == 0) {
                uint8_t first = t[0];
                t[0] = sbox[t[1]] ^ rcon;
                t[1] = sbox[t[2]];
                t[2] = sbox[t[3]];
                t[3] = sbox[first];
                rcon = xtime(rcon);
            }
            for (int j = 0; j < 4; ++j)
                round_keys[i + j] = round_keys[i - 16 + j] ^ t[j];
        }
    }

    void encrypt(uint8_t s[16]) const
    {
        for (int i = 0; i < 16; ++i)
            s[i] ^= round_keys[i];
        for (int round = 1; round <= 10; ++round) {
            uint8_t t[16];
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    t[4 * c + r] = sbox[s[4 * ((c + r) % 4) + r]];
            if (round < 10)
                for (int c = 0; c < 4; ++c) {
                    uint8_t* col = t + 4 * c;
                    uint8_t all = col[0] ^ col[1] ^ col[2] ^ col[3], first = col[0];
                    col[0] ^= all ^ xtime(col[0] ^ col[1]);
                    col[1] ^= all ^ xtime(col[1] ^ col[2]);
                    col[2] ^= all ^ xtime(col[2] ^ col[3]);
                    col[3] ^= all ^ xtime(col[3] ^ first);
                }
            for (int i = 0; i < 16; ++i)
                s[i] = t[i] ^ round_keys[16 * round + i];
        }
    }
};

void bm_baseline_textbook_aes128_cbc(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5a), out(data.size());
    textbook_aes aes(key);
    for (auto _ : state) {
        uint8_t chain[16] = {};
        for (size_t off = 0; off < data.size(); off += 16) {
            for (int i = 0; i < 16; ++i)
                chain[i] ^= data[off + i];
            aes.encrypt(chain);
            std::memcpy(out.data() + off, chain, 16);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(bm_aes128_cbc_encrypt)->Name("aes128_cbc_encrypt")->Arg(16384);
BENCHMARK(bm_aes128_cbc_decrypt)->Name("aes128_cbc_decrypt")->Arg(16384);
BENCHMARK(bm_baseline_textbook_aes128_cbc)->Name("baseline_textbook_aes128_cbc")->Arg(16384);
BENCHMARK(bm_srtp_packet)->Name("srtp_packet_160B_payload");
BENCHMARK(bm_srtp_packet_one_shot_hmac)->Name("srtp_packet_160B_payload_one_shot_hmac");
