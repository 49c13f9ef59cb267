// STUN checks as the RTP thread makes them for ICE, and the CRC-32 behind
// FINGERPRINT against zlib's.
//
// BM_StunCheck: decode, check_integrity and check_fingerprint of the RFC
// 5769 sample request (108 bytes). BM_Crc32 / BM_ZlibCrc32: one CRC-32 of
// 1 KiB, ours (slicing by eight) and zlib's crc32 (libz.so.1, loaded at run
// time).
//
// Baseline (release build on the shared 8-core machine under load; CPU
// time, median of 3; targets in brackets):
//   BM_StunCheck   1.21 us [at most 2 us: met]
//   BM_Crc32       587 ns per KiB, 1.45x BM_ZlibCrc32's 406 ns (zlib
//                  1.2.13) [within 1.5x: met, narrowly]
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "core/crc32.h"
#include "sip/stun_message.h"

using namespace pbx;

namespace {

shared_string sample_request()
{
    static const char hex[] =
        "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e2074657374206"
        "36c69656e74002400046e0001ff80290008932ff9b151263b36000600096576746a3a"
        "6836765920202000080014"
        "9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf";
    std::string out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(char(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return shared_string(out.data(), int(out.size()));
}

void BM_StunCheck(benchmark::State& state)
{
    const shared_string bytes = sample_request();
    const shared_string key("VOkJxbRl1RmTxUk/WvJxBt");
    for (auto _ : state) {
        const stun_message m = stun_message::from_bytes(bytes, true);
        const bool ok = m.check_integrity(key) && m.check_fingerprint();
        if (!ok)
            state.SkipWithError("the sample does not verify");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_StunCheck);

std::vector<uint8_t> kibibyte()
{
    std::vector<uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + 7);
    return data;
}

void BM_Crc32(benchmark::State& state)
{
    const std::vector<uint8_t> data = kibibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32);

void BM_ZlibCrc32(benchmark::State& state)
{
    using zlib_crc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
    void* z = dlopen("libz.so.1", RTLD_NOW);
    const auto zlib = z ? reinterpret_cast<zlib_crc32>(dlsym(z, "crc32")) : nullptr;
    if (!zlib) {
        state.SkipWithError("libz.so.1 missing");
        return;
    }
    const std::vector<uint8_t> data = kibibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(zlib(0, data.data(), unsigned(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ZlibCrc32);

} // namespace
