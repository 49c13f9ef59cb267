// The cost of the crypto bindings over the crypto code they call.
//
//   BM_Sha256Binding   1 MiB in 64 KiB chunks through cryptoSha256Update,
//                      with Construct, Digest and Destruct, from a script
//   BM_Sha256Direct    the same through sha256_context
//   BM_Rc4Binding      update of a script cipher object on 1 MiB
//   BM_Rc4Direct       rc4::process on 1 MiB into a buffer
//
// Baseline (release build, shared 8-core machine under load, one core of
// 2-7; CPU time, medians of 5; targets in brackets):
//   BM_Sha256Binding   3.23 ms    BM_Sha256Direct   3.08 ms   [<= 1.3x: 1.05x]
//   BM_Rc4Binding      2.13 ms    BM_Rc4Direct      2.03 ms   [<= 1.5x: 1.05x]
// The bindings feed the engine's bytes to the contexts without a copy; the
// cipher's extra is the output buffer and the state's 1 KB round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <duktape.h>

#include "crypto/hash.h"
#include "crypto/rc4.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_values.h"

using namespace pbx;

namespace {

constexpr size_t mebibyte = 1024 * 1024;
constexpr size_t chunk = 64 * 1024;

std::vector<uint8_t> data()
{
    std::vector<uint8_t> out(mebibyte);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 131 + (i >> 8));
    return out;
}

// A context of its own with the bindings, the 1 MiB as the global "input"
// and the script's functions defined.
duk_context* context()
{
    static duk_context* ctx = [] {
        duk_context* c = create_script_heap();
        init_script_globals(c);
        const std::vector<uint8_t> bytes = data();
        js_push_buffer(c, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
        duk_put_global_string(c, "input");
        duk_peval_string_noresult(
            c,
            "var chunks = []; for (var i = 0; i < input.length; i += 65536) chunks.push(input.subarray(i, i + 65536));"
            "function sha() { var h = {id: system.cryptoSha256Construct()};"
            "  for (var i = 0; i < chunks.length; i++) system.cryptoSha256Update.call(h, chunks[i]);"
            "  var d = system.cryptoSha256Digest.call(h); system.cryptoSha256Destruct(h.id); return d; }"
            "var cipher = system.createCipher('rc4', '0123456789abcdef');"
            "function rc4() { return cipher.update(input); }");
        return c;
    }();
    return ctx;
}

void call(duk_context* ctx, const char* name)
{
    duk_get_global_string(ctx, name);
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
        std::abort();
    duk_pop(ctx);
}

void BM_Sha256Binding(benchmark::State& state)
{
    duk_context* ctx = context();
    for (auto _ : state)
        call(ctx, "sha");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mebibyte));
}
BENCHMARK(BM_Sha256Binding)->Unit(benchmark::kMicrosecond);

void BM_Sha256Direct(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = data();
    uint8_t out[sha256_size];
    for (auto _ : state) {
        sha256_context h;
        for (size_t i = 0; i < bytes.size(); i += chunk)
            h.update(bytes.data() + i, chunk);
        h.final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mebibyte));
}
BENCHMARK(BM_Sha256Direct)->Unit(benchmark::kMicrosecond);

void BM_Rc4Binding(benchmark::State& state)
{
    duk_context* ctx = context();
    for (auto _ : state)
        call(ctx, "rc4");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mebibyte));
}
BENCHMARK(BM_Rc4Binding)->Unit(benchmark::kMicrosecond);

void BM_Rc4Direct(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = data();
    std::vector<uint8_t> out(bytes.size());
    rc4 cipher;
    cipher.set_key(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    for (auto _ : state) {
        cipher.process(bytes.data(), bytes.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mebibyte));
}
BENCHMARK(BM_Rc4Direct)->Unit(benchmark::kMicrosecond);

} // namespace
