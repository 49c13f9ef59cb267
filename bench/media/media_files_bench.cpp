// Play sources and recordings on the RTP thread, per 10 ms frame of a port.
//   BM_read_frame/7 and /1: one frame of a cached µ-law or PCM file.
//     Target: at most 0.3 us.
//   BM_read_frame/49: one 40 ms GSM block decoded by libgsm and handed out
//     as its four frames (time per block). Target: at most 3 us.
//   BM_write_delayed_ulaw: one frame into a µ-law recording through the
//     start-up delay queue (chunks go to the queue, which is emptied now
//     and then outside the timing). Target: at most 0.3 us.
//   BM_ulaw_naive: the µ-law expansion and compression of one frame
//     computed sample by sample (segment search, no tables), the baseline
//     of the two above. Target: the table paths at least 3x faster.
//
// Baseline (release build, shared 8-core machine under a load average of
// about 27, medians of 3 repetitions, CPU time; targets in brackets):
//   BM_read_frame/7        52 ns   [<= 300 ns]
//   BM_read_frame/1        14 ns   [<= 300 ns]
//   BM_read_frame/49      9.2 us   [<= 3 us]  (two libgsm frame decodes;
//                                   missed on this loaded machine)
//   BM_write_delayed_ulaw 112 ns   [<= 300 ns]
//   BM_ulaw_naive_expand  121 ns: the µ-law play path 2.3x faster
//   BM_ulaw_naive_compress 371 ns: the µ-law recording path 3.3x faster
//   [>= 3x]
#include <benchmark/benchmark.h>

#include <gsm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "media/g711.h"
#include "media/media_files.h"
#include "media/play_sources.h"
#include "media/wav_files.h"

using namespace pbx;

namespace {

std::vector<int16_t> speech(int n)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = int16_t(std::lround(9000 * (0.7 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                                                   0.3 * std::sin(2 * M_PI * 1330 * i / 8000.0))));
    return s;
}

// 60 s of the format as a cached file.
shared_string cached_file(int format)
{
    const std::vector<int16_t> s = speech(8000 * 60);
    std::string data;
    if (format == wav_format_ulaw) {
        data.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            data[i] = char(linear_to_ulaw(s[i]));
    } else if (format == wav_format_gsm) {
        gsm_state* g = gsm_create_wav49();
        char block[65];
        for (size_t b = 0; b + 320 <= s.size(); b += 320) {
            gsm_encode_block(g, s.data() + b, block);
            data.append(block, 65);
        }
        gsm_destroy(g);
    } else {
        data.assign(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    }
    shared_string file = wav_header(format, int32_t(data.size()), false);
    file.append(shared_string(data.data(), int(data.size())));
    return file;
}

void BM_read_frame(benchmark::State& state)
{
    const int format = int(state.range(0));
    srv_run_mutex.lock("bench", 0);
    wav_cache.clear();
    wav_cache["bench.wav"].content = cached_file(format);
    read_file f;
    f.open_source("bench.wav", false);
    media_requests.clear();
    const int per_iteration = format == wav_format_gsm ? 4 : 1;
    for (auto _ : state) {
        for (int i = 0; i < per_iteration; ++i) {
            shared_string frame = f.next_frame();
            if (frame.empty()) {
                state.PauseTiming();
                f.position = 0;
                f.gsm_pending.clear();
                state.ResumeTiming();
                frame = f.next_frame();
            }
            benchmark::DoNotOptimize(frame);
        }
    }
    f.close_source();
    media_requests.clear();
    wav_cache.clear();
    srv_run_mutex.unlock("bench", 0);
}
BENCHMARK(BM_read_frame)->Arg(7)->Arg(1)->Arg(49);

void BM_write_delayed_ulaw(benchmark::State& state)
{
    srv_run_mutex.lock("bench", 0);
    const std::vector<int16_t> s = speech(80);
    const shared_string frame(reinterpret_cast<const char*>(s.data()), 160);
    write_file w;
    w.file_name = "bench.wav";
    w.format = wav_format_ulaw;
    int64_t n = 0;
    for (auto _ : state) {
        w.write_delayed(frame);
        if (++n % 4096 == 0) {
            state.PauseTiming();
            media_requests.clear();
            state.ResumeTiming();
        }
    }
    w.reset();
    media_requests.clear();
    srv_run_mutex.unlock("bench", 0);
}
BENCHMARK(BM_write_delayed_ulaw);

// µ-law by computation: the segment of each sample searched bit by bit.
uint8_t naive_ulaw(int16_t sample)
{
    int v = sample / 4;
    const int sign = v < 0 ? 0x7f : 0xff;
    if (v < 0)
        v = -v;
    v = std::min(v, 8159) + 33;
    int segment = 0;
    for (int limit = 0x3f; v > limit && segment < 7; limit = (limit << 1) | 1)
        ++segment;
    const int mantissa = (v >> (segment + 1)) & 0x0f;
    return uint8_t(((segment << 4) | mantissa) ^ sign);
}
int16_t naive_linear(uint8_t code)
{
    code = uint8_t(~code);
    const int segment = (code >> 4) & 7;
    const int value = ((((code & 0x0f) << 3) + 0x84) << segment) - 0x84;
    return int16_t((code & 0x80) ? -value : value);
}

void BM_ulaw_naive_expand(benchmark::State& state)
{
    const std::vector<int16_t> s = speech(80);
    uint8_t codes[80];
    for (int i = 0; i < 80; ++i)
        codes[i] = naive_ulaw(s[size_t(i)]);
    for (auto _ : state) {
        shared_string frame;
        auto* out = reinterpret_cast<int16_t*>(frame.extend(160));
        for (int i = 0; i < 80; ++i)
            out[i] = naive_linear(codes[i]);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ulaw_naive_expand);

void BM_ulaw_naive_compress(benchmark::State& state)
{
    const std::vector<int16_t> s = speech(80);
    shared_string buffer;
    for (auto _ : state) {
        const int32_t before = buffer.length();
        auto* out = reinterpret_cast<uint8_t*>(buffer.extend(80) + before);
        for (int i = 0; i < 80; ++i)
            out[i] = naive_ulaw(s[size_t(i)]);
        if (buffer.length() > 126976)
            buffer.clear();
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ulaw_naive_compress);

} // namespace
