// Digest and HMAC throughput on 8 KB. Baselines: a textbook SHA-256 written
// straight from the standard's pseudo-code (64-word schedule, no unrolling)
// in this file; `openssl speed -evp sha256` (and md5, sha1) on the same
// machine, with and without OPENSSL_ia32cap=0, is the outside reference.
//
// siphash24 on 8 KB and on the registrar's shape of input (eleven texts of
// a REGISTER, each behind its 4-byte length, as the binding's digest of an
// unchanged refresh feeds them). Baseline: the same SipHash gathering every
// byte into its word one at a time, as siphash24 did before it read whole
// words.
//   Release build, one core of the shared 15-core machine under the load
//   of other benchmarks, medians of five: the eleven texts 257 ns, bytewise
//   369 ns; 8 KB 3.6 us (2.1 GB/s), bytewise 10.4 us (0.75 GB/s).
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/siphash.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace pbx;

namespace {

std::vector<uint8_t> input(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + 7);
    return b;
}

template <typename context, size_t size>
void bm_digest(benchmark::State& state)
{
    auto data = input(size_t(state.range(0)));
    uint8_t out[size];
    for (auto _ : state) {
        context c;
        c.update(data.data(), data.size());
        c.final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void bm_hmac_sha1(benchmark::State& state)
{
    auto data = input(size_t(state.range(0)));
    uint8_t key[20] = {1, 2, 3}, out[sha1_size];
    for (auto _ : state) {
        hmac_sha1(key, sizeof key, data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ct_equals over 1 KB with the only difference at the first or the last
// byte: the two times should be the same (no early exit). memcmp, which
// stops at the first difference, is the contrast.
void bm_ct_equals(benchmark::State& state)
{
    std::vector<uint8_t> a(1024, 7), b(1024, 7);
    b[size_t(state.range(0))] ^= 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(ct_equals(a.data(), b.data(), a.size()));
}

void bm_baseline_memcmp(benchmark::State& state)
{
    std::vector<uint8_t> a(1024, 7), b(1024, 7);
    b[size_t(state.range(0))] ^= 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    }
}

// ---- baseline: SHA-256 as the standard writes it.

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void textbook_sha256(const uint8_t* msg, size_t n, uint8_t out[32])
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m(msg, msg + n);
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; --i)
        m.push_back(uint8_t(uint64_t(n) * 8 >> (8 * i)));
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = uint32_t(m[off + 4 * t]) << 24 | uint32_t(m[off + 4 * t + 1]) << 16 |
                   uint32_t(m[off + 4 * t + 2]) << 8 | m[off + 4 * t + 3];
        for (int t = 16; t < 64; ++t)
            w[t] = (rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10)) + w[t - 7] +
                   (rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3)) + w[t - 16];
        uint32_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) + ((v[4] & v[5]) ^ (~v[4] & v[6])) +
                          k[t] + w[t];
            uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            std::memmove(v + 1, v, 7 * sizeof(uint32_t));
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = uint8_t(h[i] >> (24 - 8 * b));
}

void bm_baseline_textbook_sha256(benchmark::State& state)
{
    auto data = input(size_t(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        textbook_sha256(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- SipHash: whole words against bytes one at a time.

// The REGISTER's texts as the binding's digest sees them: source, From, To,
// Contact, event, its parameters, instance, web contact, User-Agent,
// Supported, Proxy-Require.
const size_t register_text_lengths[11] = {20, 48, 40, 52, 0, 0, 0, 0, 22, 0, 0};

class bytewise_siphash {
public:
    bytewise_siphash(uint64_t k0, uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull)
    {
    }
    void update(const uint8_t* bytes, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            tail_ |= uint64_t(bytes[i]) << (8 * (total_ & 7));
            if ((++total_ & 7) == 0) {
                block(tail_);
                tail_ = 0;
            }
        }
    }
    uint64_t final()
    {
        block(tail_ | (uint64_t(total_ & 0xff) << 56));
        v2_ ^= 0xff;
        for (int i = 0; i < 4; ++i)
            round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    [[gnu::noinline]] void round()
    {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void block(uint64_t m)
    {
        v3_ ^= m;
        round();
        round();
        v0_ ^= m;
    }
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;
    size_t total_ = 0;
};

// range(0) 0: the eleven texts; else that many bytes in one piece.
template <class Hash>
void bm_siphash(benchmark::State& state)
{
    const size_t whole = state.range(0) == 0 ? 182 : size_t(state.range(0));
    auto data = input(whole);
    size_t bytes = 0;
    for (auto _ : state) {
        Hash h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
        if (state.range(0) == 0) {
            size_t at = 0;
            for (const size_t n : register_text_lengths) {
                const uint8_t length[4] = {0, 0, 0, uint8_t(n)};
                h.update(length, sizeof length);
                h.update(data.data() + at, n);
                at += n;
            }
        } else {
            h.update(data.data(), data.size());
        }
        benchmark::DoNotOptimize(h.final());
        bytes += whole;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

} // namespace

BENCHMARK(bm_digest<md5_context, md5_size>)->Name("md5")->Arg(8192);
BENCHMARK(bm_digest<sha1_context, sha1_size>)->Name("sha1")->Arg(8192);
BENCHMARK(bm_digest<sha256_context, sha256_size>)->Name("sha256")->Arg(8192);
BENCHMARK(bm_digest<sha512_context, sha512_size>)->Name("sha512")->Arg(8192);
BENCHMARK(bm_hmac_sha1)->Name("hmac_sha1")->Arg(8192)->Arg(172);
BENCHMARK(bm_ct_equals)->Name("ct_equals_1k_difference_at")->Arg(0)->Arg(1023);
BENCHMARK(bm_baseline_memcmp)->Name("baseline_memcmp_1k_difference_at")->Arg(0)->Arg(1023);
BENCHMARK(bm_siphash<siphash24>)->Name("siphash24")->Arg(0)->Arg(8192);
BENCHMARK(bm_siphash<bytewise_siphash>)->Name("baseline_bytewise_siphash24")->Arg(0)->Arg(8192);
BENCHMARK(bm_baseline_textbook_sha256)->Name("baseline_textbook_sha256")->Arg(8192);
