// The TLS record layer with AES-128-CBC and HMAC-SHA-1 (suite 0x002F, TLS
// 1.2): one side protects, the other unprotects. 16 KB records measure the
// throughput, 200-byte SIP messages the cost per record. Baseline in this
// file: the bare primitives over the same bytes (CBC encryption and
// decryption and two HMAC-SHA-1 with precomputed pads), which the record
// layer cannot beat; `openssl speed -evp aes-128-cbc-hmac-sha1` with
// OPENSSL_ia32cap masking AES-NI is the outside reference.
#include "crypto/aes_key.h"
#include "crypto/hmac.h"

#include <benchmark/benchmark.h>

#include "../../tests/crypto/tls_pair.h"

#include <vector>

using namespace pbx;

namespace {

void bm_tls_protect_unprotect(benchmark::State& state)
{
    tls_test::tls_pair p(tls_rsa_with_aes_128_cbc_sha);
    const shared_string data('x', int(state.range(0)));
    shared_string wire, app;
    for (auto _ : state) {
        p.client.encrypt(wire, data);
        p.server.decrypt(app, wire);
        benchmark::DoNotOptimize(app.length());
    }
    if (app.length() != data.length())
        state.SkipWithError("record not delivered");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void bm_baseline_cbc_and_hmac(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> data(n + 13 + 20 + 16, 0x5a), out(data.size());
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    aes_key enc, dec;
    enc.set_size(128, aes_mode_cbc);
    enc.expand_key(key, sizeof key);
    dec.set_size(128, aes_mode_cbc);
    dec.set_decrypt_key(key, sizeof key, key, sizeof key);
    hmac_sha1_key mac;
    mac.set_key(key, sizeof key);
    uint8_t tag[20];
    const size_t blocks = (n + 20 + 16) / 16 * 16;
    for (auto _ : state) {
        mac.mac(data.data(), n + 13, nullptr, 0, tag);
        enc.encrypt(data.data(), blocks, out.data());
        dec.decrypt(out.data(), blocks, out.data());
        mac.mac(out.data(), n + 13, nullptr, 0, tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(bm_tls_protect_unprotect)->Name("tls_aes128_sha1_protect_unprotect")->Arg(16384)->Arg(200);
BENCHMARK(bm_baseline_cbc_and_hmac)->Name("baseline_cbc_and_hmac_sha1")->Arg(16384)->Arg(200);
