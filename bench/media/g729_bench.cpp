// G.729 Annex A per 10 ms frame, and whole transcoding channels.
//   BM_g729_encode / BM_g729_decode: one frame through our record (frame
//     interface, bit packing, parity), against BM_g729_encode_direct /
//     BM_g729_decode_direct, the library called directly on the same
//     frames. Target: at most 1.05x the direct calls.
//   BM_g729_packing: unpacking, parity and packing of one frame, the part
//     of the wrapping that costs anything.
//   BM_g729_channel: one transcoding channel for 20 ms through the
//     transcoder: PCMU decoded and coded to G.729, and G.729 decoded and
//     coded to PCMU. Counter channels_per_core = 20 ms / time.
//
// Baseline (release build, shared 8-core machine under a load average of
// about 22, medians of 15 repetitions interleaved at random, CPU time;
// target in brackets):
//   BM_g729_encode 25.0 us, direct 25.1 us: 1.00x   [<= 1.05x]
//   BM_g729_decode 5.07 us, direct 5.06 us: 1.00x   [<= 1.05x]
//   BM_g729_packing 42 ns (under 1% of a decoded frame)
//   BM_g729_channel 62 us: 322 channels per core (G.711 <-> G.729A both ways)
#include <benchmark/benchmark.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "core/shared_string.h"
#include "media/codec_registry.h"
#include "media/g711.h"
#include "media/g729/g729.h"
#include "media/transcoder.h"

using namespace pbx;

namespace {

constexpr int frames = 200;  // 2 s of signal, coded round and round

std::vector<int16_t> speech()
{
    const int n = frames * g729_frame_samples;
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * i / 1900.0);
        s[size_t(i)] = int16_t(std::lround(9000 * env *
                                           (0.7 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                                            0.3 * std::sin(2 * M_PI * 1330 * i / 8000.0)) +
                                           300 * std::sin(2 * M_PI * 3100 * i / 8000.0)));
    }
    return s;
}

std::vector<uint8_t> coded(const std::vector<int16_t>& in)
{
    g729_state s;
    s.init();
    std::vector<uint8_t> out(size_t(frames * g729_frame_octets));
    for (int f = 0; f < frames; ++f)
        s.encode_frame(in.data() + f * g729_frame_samples, out.data() + f * g729_frame_octets);
    return out;
}

void BM_g729_encode(benchmark::State& state)
{
    const std::vector<int16_t> in = speech();
    g729_state s;
    s.init();
    uint8_t out[g729_frame_octets];
    int f = 0;
    for (auto _ : state) {
        s.encode_frame(in.data() + f * g729_frame_samples, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
}
BENCHMARK(BM_g729_encode);

void BM_g729_encode_direct(benchmark::State& state)
{
    const std::vector<int16_t> in = speech();
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    uint8_t out[g729_frame_octets];
    uint8_t length = 0;
    int f = 0;
    for (auto _ : state) {
        bcg729Encoder(e, in.data() + f * g729_frame_samples, out, &length);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    closeBcg729EncoderChannel(e);
}
BENCHMARK(BM_g729_encode_direct);

void BM_g729_decode(benchmark::State& state)
{
    const std::vector<uint8_t> in = coded(speech());
    g729_state s;
    s.init();
    int16_t out[g729_frame_samples];
    int f = 0;
    for (auto _ : state) {
        s.decode_frame(in.data() + f * g729_frame_octets, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
}
BENCHMARK(BM_g729_decode);

void BM_g729_decode_direct(benchmark::State& state)
{
    const std::vector<uint8_t> in = coded(speech());
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    int16_t out[g729_frame_samples];
    int f = 0;
    for (auto _ : state) {
        bcg729Decoder(d, in.data() + f * g729_frame_octets, g729_frame_octets, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    closeBcg729DecoderChannel(d);
}
BENCHMARK(BM_g729_decode_direct);

// What the wrapping adds to a decoded frame: unpacking, the parity and
// packing again (an encoded frame has the same less the parity).
void BM_g729_packing(benchmark::State& state)
{
    const std::vector<uint8_t> in = coded(speech());
    uint16_t parameters[g729_parameter_count];
    uint8_t out[g729_frame_octets];
    int f = 0;
    for (auto _ : state) {
        g729_unpack(in.data() + f * g729_frame_octets, parameters);
        parameters[3] = g729_pitch_parity(parameters[2]);
        g729_pack(parameters, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
}
BENCHMARK(BM_g729_packing);

void BM_g729_channel(benchmark::State& state)
{
    reset_codec_registry();
    init_codec_ids();
    const std::vector<int16_t> in = speech();
    // 20 ms packets of PCMU from the caller.
    std::vector<shared_string> pcmu;
    for (size_t at = 0; at + 160 <= in.size(); at += 160) {
        shared_string p;
        char* b = p.extend(160);
        for (size_t i = 0; i < 160; ++i)
            b[i] = char(linear_to_ulaw(in[at + i]));
        pcmu.push_back(p);
    }
    transcoder a_rx, a_tx, b_rx, b_tx;
    size_t i = 0;
    for (auto _ : state) {
        const shared_string& packet = pcmu[i++ % pcmu.size()];
        // Caller to callee: PCMU in, G.729 out.
        const shared_string g729 = b_tx.encode(codec_g729, a_rx.decode(codec_pcmu, packet, true));
        // Callee to caller: G.729 in, PCMU out.
        benchmark::DoNotOptimize(a_tx.encode(codec_pcmu, b_rx.decode(codec_g729, g729, true)));
    }
    state.counters["channels_per_core"] =
        benchmark::Counter(0.020 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_g729_channel);

} // namespace
