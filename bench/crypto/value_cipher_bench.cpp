// The value cipher of secret columns and settings: every call reads the
// installation value, decodes it, combines it with the constant and expands
// the key (its schedule kept while the setting stays the same) before it
// encrypts or decrypts, and draws a fresh random IV when encrypting.
// Baselines: raw AES-128-CFB of the same bytes with a key expanded once, and
// the IV draw alone (one getrandom call).
#include "crypto/value_cipher.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/random.h"
#include "crypto/aes_key.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"

using namespace pbx;

namespace {

void install_settings()
{
    ctrl_read_registry = settings_store_read;
    global_settings.values[setting_random] = "MDEyMzQ1Njc4OWFiY2RlZg==";
}

void BM_table_encrypt(benchmark::State& state)
{
    install_settings();
    shared_string value('v', int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(table_encrypt(value));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_table_decrypt(benchmark::State& state)
{
    install_settings();
    shared_string stored = table_encrypt(shared_string('v', int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(table_decrypt(stored));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_aes_cfb_raw(benchmark::State& state)
{
    aes_key aes;
    aes.set_size(128, aes_mode_cfb);
    aes.set_key(shared_string("0123456789abcdef"));
    shared_string iv('i', 16), value('v', int(state.range(0)));
    for (auto _ : state) {
        aes.set_chain(iv);
        benchmark::DoNotOptimize(aes.encrypt(value));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_iv_draw(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(random_bytes(16));
}

} // namespace

BENCHMARK(BM_table_encrypt)->Arg(16)->Arg(256);
BENCHMARK(BM_table_decrypt)->Arg(16)->Arg(256);
BENCHMARK(BM_aes_cfb_raw)->Arg(16)->Arg(256);
BENCHMARK(BM_iv_draw);
