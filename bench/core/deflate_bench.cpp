// Compression and decompression of 1 MB of SIP log text, against zlib.
// zlib is loaded into this benchmark program only (dlopen), as the baseline.
#include "core/deflate.h"
#include "core/inflate.h"

#include "../../tests/core/compression_corpus.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace pbx;

namespace {

struct zlib_api {
    decltype(&::compress2) compress2 = nullptr;
    decltype(&::compressBound) compress_bound = nullptr;
    decltype(&::uncompress) uncompress = nullptr;

    zlib_api()
    {
        void* lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        compress2 = reinterpret_cast<decltype(compress2)>(dlsym(lib, "compress2"));
        compress_bound = reinterpret_cast<decltype(compress_bound)>(dlsym(lib, "compressBound"));
        uncompress = reinterpret_cast<decltype(uncompress)>(dlsym(lib, "uncompress"));
    }
    bool ok() const { return compress2 && compress_bound && uncompress; }

    std::string compress(const std::string& data, int level) const
    {
        uLongf n = compress_bound(uLong(data.size()));
        std::string out(n, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), level);
        out.resize(n);
        return out;
    }
};

const zlib_api& zlib()
{
    static const zlib_api api;
    return api;
}

const std::string& sip_text()
{
    static const std::string text = compression_corpus::sip_log(1 << 20, 77);
    return text;
}

shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void BM_deflate_compress_sip_log(benchmark::State& state)
{
    shared_string data = to_shared(sip_text());
    int out = 0;
    for (auto _ : state) {
        shared_string packed = deflate_compress(data);
        out = packed.length();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.length());
    state.counters["out_bytes"] = out;
    if (zlib().ok())
        state.counters["size_vs_zlib1"] = double(out) / double(zlib().compress(sip_text(), 1).size());
}
BENCHMARK(BM_deflate_compress_sip_log)->Unit(benchmark::kMillisecond);

void BM_zlib_level1_sip_log(benchmark::State& state)
{
    if (!zlib().ok()) {
        state.SkipWithError("libz.so.1 not loadable");
        return;
    }
    size_t out = 0;
    for (auto _ : state) {
        out = zlib().compress(sip_text(), 1).size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sip_text().size()));
    state.counters["out_bytes"] = double(out);
}
BENCHMARK(BM_zlib_level1_sip_log)->Unit(benchmark::kMillisecond);

// Both decoders on the same zlib stream (level 6, dynamic blocks), and ours
// on its own fixed-code stream.
void inflate_ours(benchmark::State& state, const shared_string& stream)
{
    for (auto _ : state) {
        std::vector<shared_string> pieces;
        inflate_stream(stream, pieces);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sip_text().size()));
}

void BM_inflate_stream_zlib_stream(benchmark::State& state)
{
    if (!zlib().ok()) {
        state.SkipWithError("libz.so.1 not loadable");
        return;
    }
    inflate_ours(state, to_shared(zlib().compress(sip_text(), 6)));
}
BENCHMARK(BM_inflate_stream_zlib_stream)->Unit(benchmark::kMillisecond);

void BM_inflate_stream_own_stream(benchmark::State& state)
{
    inflate_ours(state, deflate_compress(to_shared(sip_text())));
}
BENCHMARK(BM_inflate_stream_own_stream)->Unit(benchmark::kMillisecond);

void BM_zlib_uncompress_zlib_stream(benchmark::State& state)
{
    if (!zlib().ok()) {
        state.SkipWithError("libz.so.1 not loadable");
        return;
    }
    std::string stream = zlib().compress(sip_text(), 6);
    std::string out(sip_text().size(), '\0');
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        zlib().uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(stream.data()),
                          uLong(stream.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sip_text().size()));
}
BENCHMARK(BM_zlib_uncompress_zlib_stream)->Unit(benchmark::kMillisecond);

} // namespace
