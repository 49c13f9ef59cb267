// The audio fax modem's work on the RTP thread.
//   BM_v29_receive: v29_receiver::receive of 80 samples (10 ms) of a V.29
//     page signal after training. Target: at most 20 us (500x real time).
//   BM_v21_demodulate: v21_modem::demodulate of 80 samples of V.21 frames.
//     Target: at most 10 us.
//   BM_hdlc_repair_two_bits: hdlc_repair of a 64-octet frame with two
//     flipped bits (the syndrome search), against BM_hdlc_repair_naive, the
//     same search recomputing the CRC for every candidate pair. Target: at
//     most 1 ms and at least 50x faster than the naive search.
//
// Baseline (release build, one core of the 8-core development machine):
//   BM_v29_receive 5.8 us, BM_v21_demodulate 1.0 us,
//   BM_hdlc_repair_two_bits 3.3 us against BM_hdlc_repair_naive 7450 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/hdlc.h"
#include "media/v21_modem.h"
#include "media/v29_receiver.h"

using namespace pbx;

namespace {

shared_string frame_64()
{
    shared_string f;
    f.append(char(0xFF));
    f.append(char(0x13));
    for (int i = 2; i < 62; ++i)
        f.append(char(i * 37));
    hdlc_append_fcs(f);
    return f;
}

void flip(shared_string& frame, int bit)
{
    frame.set_at(bit / 8, char(uint8_t(frame.at(bit / 8)) ^ (1u << (bit % 8))));
}

void BM_hdlc_repair_two_bits(benchmark::State& state)
{
    shared_string damaged = frame_64();
    damaged.isolate();
    flip(damaged, 300);
    flip(damaged, 490);
    for (auto _ : state) {
        shared_string f(damaged.data(), damaged.length());
        benchmark::DoNotOptimize(hdlc_repair(f));
    }
}
BENCHMARK(BM_hdlc_repair_two_bits)->Unit(benchmark::kMicrosecond);

void BM_hdlc_repair_naive(benchmark::State& state)
{
    shared_string damaged = frame_64();
    damaged.isolate();
    flip(damaged, 300);
    flip(damaged, 490);
    for (auto _ : state) {
        shared_string f(damaged.data(), damaged.length());
        const int bits = 8 * f.length();
        bool ok = false;
        for (int i = 0; i < bits && !ok; ++i) {
            for (int j = 0; j < bits && !ok; ++j) {
                if (i == j)
                    continue;
                flip(f, i);
                flip(f, j);
                ok = hdlc_check(f) == hdlc_good_residue;
                if (!ok) {
                    flip(f, i);
                    flip(f, j);
                }
            }
        }
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_hdlc_repair_naive)->Unit(benchmark::kMicrosecond);

void BM_v21_demodulate(benchmark::State& state)
{
    v21_modem tx;
    std::vector<int16_t> audio;
    while (audio.size() < 8000) {
        if (!tx.symbols_left())
            tx.send_frame(frame_64());
        audio.push_back(tx.modulate());
    }
    v21_modem rx;
    size_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < 80; ++i)
            rx.demodulate(audio[at + size_t(i)]);
        at = (at + 80) % (audio.size() - 80);
        rx.rx_done.clear();
    }
}
BENCHMARK(BM_v21_demodulate)->Unit(benchmark::kMicrosecond);

void BM_v29_receive(benchmark::State& state)
{
    // A 1700 Hz carrier with random QPSK-like phase steps at 2400 baud: the
    // receiver runs its filters, timing and equaliser as on a page.
    std::vector<int16_t> audio(16000);
    uint32_t seed = 1;
    double phase = 0;
    for (size_t n = 0; n < audio.size(); ++n) {
        if (n % 10 == 0 || n % 10 == 3 || n % 10 == 7) {
            seed = seed * 1664525u + 1013904223u;
            phase += (seed >> 30) * M_PI / 2;
        }
        audio[n] = int16_t(3000 * std::cos(2 * M_PI * 1700 * double(n) / 8000 + phase));
    }
    v29_receiver rx;
    rx.setup(9600);
    rx.receive(audio.data(), 8000); // carrier up, training runs or parks
    rx.stage = 0;                   // demodulate as on a page
    rx.agc_scaling_save = rx.agc_scaling;
    rx.signal_present = 60;
    size_t at = 8000;
    int64_t bits = 0;
    for (auto _ : state) {
        rx.receive(audio.data() + at, 80);
        bits += rx.out_count;
        rx.out_count = 0;
        at += 80;
        if (at + 80 > audio.size())
            at = 8000;
    }
    // 96 per 10 ms at 9600 bit/s: the whole page path ran.
    state.counters["bits_per_call"] = double(bits) / double(state.iterations());
}
BENCHMARK(BM_v29_receive)->Unit(benchmark::kMicrosecond);

} // namespace
