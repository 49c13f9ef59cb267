// WebSocket input: unmasking 64 KB frames word by word against a
// byte-by-byte XOR loop (target: at least 4x), and permessage-deflate
// inflation of 16 KB JSON messages through http_request::
// handle_websocket_input against zlib's raw inflate of the same data
// (target: at least 0.5x zlib's speed). zlib is loaded into this benchmark
// program only (dlopen), as the baseline and to compress the test message.
//
// Baseline, release build on the shared 8-core machine (CPU time, medians
// of 5):
//   BM_unmask_words_64k          1.5-2.4 us  BM_unmask_bytes_64k       27-44 us  (18x)
//   BM_inflate_message_16k_json  23-32 us    BM_zlib_inflate_16k_json  10-14 us  (0.43-0.48x)
// Nine tenths of the inflation time is the decoder of core/inflate (its
// literal/length loop and the table builds of each dynamic block); the
// frame reader around it costs about 1%.
// Each message now goes on to the WebSocket command processor, which reads
// its JSON and drops it (its action is none of the commands), so
// BM_inflate_message_16k_json carries that reading too;
// BM_plain_message_16k_json sends the same message uncompressed, and the
// difference of the two is the inflation. Three runs on the loaded machine:
// 81-125 us and 60-98 us, a difference of 22-28 us against zlib's 8.7-11 us
// (0.39-0.40x).
#include "web/connection_table.h"
#include "web/websocket.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/inflate.h"

using namespace pbx;

namespace {

struct zlib_api {
    decltype(&::deflateInit2_) deflate_init2 = nullptr;
    decltype(&::deflate) deflate = nullptr;
    decltype(&::deflateEnd) deflate_end = nullptr;
    decltype(&::inflateInit2_) inflate_init2 = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateEnd) inflate_end = nullptr;

    zlib_api()
    {
        void* lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        deflate_init2 = reinterpret_cast<decltype(deflate_init2)>(dlsym(lib, "deflateInit2_"));
        deflate = reinterpret_cast<decltype(deflate)>(dlsym(lib, "deflate"));
        deflate_end = reinterpret_cast<decltype(deflate_end)>(dlsym(lib, "deflateEnd"));
        inflate_init2 = reinterpret_cast<decltype(inflate_init2)>(dlsym(lib, "inflateInit2_"));
        inflate = reinterpret_cast<decltype(inflate)>(dlsym(lib, "inflate"));
        inflate_end = reinterpret_cast<decltype(inflate_end)>(dlsym(lib, "inflateEnd"));
    }
    bool ok() const { return deflate_init2 && deflate && deflate_end && inflate_init2 && inflate && inflate_end; }

    // Raw deflate with a sync flush, the trailing 00 00 ff ff removed: a
    // permessage-deflate message.
    std::string message(const std::string& data) const
    {
        z_stream z{};
        deflate_init2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, int(sizeof z));
        std::string out(data.size() + 1024, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out - 4);
        deflate_end(&z);
        return out;
    }
};

const zlib_api& zlib()
{
    static const zlib_api api;
    return api;
}

// About 16 KB of JSON as the web interface exchanges it.
const std::string& json_16k()
{
    static const std::string text = [] {
        std::string t = "{\"action\":\"call-state\",\"calls\":[";
        for (int i = 0; t.size() < 16000; ++i)
            t += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(1000 + i) +
                 "\",\"from\":\"\\\"Extension " + std::to_string(40 + i % 60) + "\\\" <sip:" +
                 std::to_string(40 + i % 60) + "@pbx.example.com>\",\"to\":\"sip:+4930" +
                 std::to_string(5550000 + i * 7) + "@pbx.example.com\",\"state\":\"" +
                 (i % 3 ? "connected" : "ringing") + "\",\"start\":" + std::to_string(1700000000 + i * 13) + "}";
        return t + "]}";
    }();
    return text;
}

void BM_unmask_words_64k(benchmark::State& state)
{
    std::vector<uint8_t> in(65536, 0x5a), out(65536);
    const uint8_t key[4] = {1, 2, 3, 4};
    for (auto _ : state) {
        websocket_unmask(in.data(), out.data(), in.size(), key);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_unmask_words_64k);

// The baseline: one byte at a time.
[[gnu::noinline]] void unmask_bytes(const uint8_t* in, uint8_t* out, size_t n, const uint8_t key[4])
{
    for (size_t i = 0; i < n; ++i) {
        out[i] = uint8_t(in[i] ^ key[i % 4]);
        benchmark::ClobberMemory();
    }
}

void BM_unmask_bytes_64k(benchmark::State& state)
{
    std::vector<uint8_t> in(65536, 0x5a), out(65536);
    const uint8_t key[4] = {1, 2, 3, 4};
    for (auto _ : state) {
        unmask_bytes(in.data(), out.data(), in.size(), key);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_unmask_bytes_64k);

// One compressed, unmasked 16 KB JSON message through the frame reader
// with permessage-deflate.
void BM_inflate_message_16k_json(benchmark::State& state)
{
    if (!zlib().ok()) {
        state.SkipWithError("zlib not loadable");
        return;
    }
    const std::string packed = zlib().message(json_16k());
    std::string frame = "\xc1\x7e";
    frame.push_back(char(packed.size() >> 8));
    frame.push_back(char(packed.size()));
    frame += packed;
    const shared_string data(frame.data(), int(frame.size()));
    http_request& c = create_connection();
    const int32_t id = c.id;
    c.kind = connection_websocket;
    c.ws_inflate = std::make_unique<inflate_state>();
    for (auto _ : state) {
        c.input = data;
        c.handle_websocket_input();
        // A message that does not inflate whole closes the connection.
        if (find_connection(id) != &c || !c.input.empty()) {
            state.SkipWithError("messages did not inflate whole");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json_16k().size()));
    state.counters["compressed"] = double(packed.size());
    if (find_connection(id) == &c)
        delete_connection(id);
}
BENCHMARK(BM_inflate_message_16k_json);

// The same message sent uncompressed through the frame reader and the
// command processor: the part of BM_inflate_message_16k_json that is not
// inflation.
void BM_plain_message_16k_json(benchmark::State& state)
{
    const std::string& message = json_16k();
    std::string frame = "\x81\x7e";
    frame.push_back(char(message.size() >> 8));
    frame.push_back(char(message.size()));
    frame += message;
    const shared_string data(frame.data(), int(frame.size()));
    http_request& c = create_connection();
    const int32_t id = c.id;
    c.kind = connection_websocket;
    for (auto _ : state) {
        c.input = data;
        c.handle_websocket_input();
        if (find_connection(id) != &c || !c.input.empty()) {
            state.SkipWithError("message not taken whole");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
    if (find_connection(id) == &c)
        delete_connection(id);
}
BENCHMARK(BM_plain_message_16k_json);

// The baseline: zlib's raw inflate of the same message (the tail put back,
// as a zlib-based receiver does).
void BM_zlib_inflate_16k_json(benchmark::State& state)
{
    if (!zlib().ok()) {
        state.SkipWithError("zlib not loadable");
        return;
    }
    std::string packed = zlib().message(json_16k());
    packed += std::string("\x00\x00\xff\xff", 4);
    std::string out(json_16k().size() + 64, '\0');
    z_stream z{};
    zlib().inflate_init2(&z, -15, ZLIB_VERSION, int(sizeof z));
    size_t produced = 0;
    for (auto _ : state) {
        z.next_in = reinterpret_cast<Bytef*>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        zlib().inflate(&z, Z_SYNC_FLUSH);
        produced = out.size() - z.avail_out;
        benchmark::DoNotOptimize(out.data());
    }
    zlib().inflate_end(&z);
    if (produced != json_16k().size())
        state.SkipWithError("zlib did not inflate whole");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json_16k().size()));
}
BENCHMARK(BM_zlib_inflate_16k_json);

} // namespace
