// Base64 encoding of 1 MB against a plain std::string encoder.
#include "core/encoding.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pbx;

namespace {

// Measures base64_encode and a byte-by-byte baseline on the same pseudo-random megabyte, which
// megabyte() derives from a fixed seed. Both benchmarks prepare the source before timing and
// create a fresh output string in each iteration, so the cost of growing or allocating the result
// is part of the figure. Throughput is counted in source bytes, not in the longer encoded text.
std::string megabyte()
{
    std::string bytes(1 << 20, '\0');
    uint32_t seed = 1;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    return bytes;
}

void base64_encode_1m(benchmark::State& state)
{
    const std::string source = megabyte();
    const shared_string bytes(source.data(), int(source.size()));
    for (auto _ : state) {
        shared_string text = base64_encode(bytes, 18);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(base64_encode_1m);

// Baseline: the textbook encoder appending to a std::string.
void std_string_base64_encode_1m(benchmark::State& state)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string source = megabyte();
    for (auto _ : state) {
        std::string out;
        int groups = 0;
        for (size_t i = 0; i < source.size(); i += 3) {
            // The break is written only when another group follows, so lines hold 72 characters
            // and the text doesn't end in a line break.
            if (groups == 18) {
                out += "\r\n";
                groups = 0;
            }
            // Three bytes form a 24-bit value that is cut into four 6-bit indexes, with absent
            // bytes left as zero. The megabyte is 3 * 349525 + 1 bytes, so the last group has one
            // byte and ends in "==". A lone 'M' (0x4D) gives indexes 19 and 16, hence "TQ==".
            uint32_t v = uint32_t(static_cast<unsigned char>(source[i])) << 16;
            if (i + 1 < source.size())
                v |= uint32_t(static_cast<unsigned char>(source[i + 1])) << 8;
            if (i + 2 < source.size())
                v |= static_cast<unsigned char>(source[i + 2]);
            out += alphabet[v >> 18];
            out += alphabet[(v >> 12) & 63];
            out += i + 1 < source.size() ? alphabet[(v >> 6) & 63] : '=';
            out += i + 2 < source.size() ? alphabet[v & 63] : '=';
            ++groups;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(std_string_base64_encode_1m);

} // namespace
