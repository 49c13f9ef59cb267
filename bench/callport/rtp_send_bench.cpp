// The send path of call ports: the 10 ms clock's tick, transcoding
// channels, the clock's jitter, mixing and packet building. Sockets are
// replaced by a counter (rtp_socket_send).
//   BM_tick/fast: call_port::next_rtp_batch over 1,000 ports at 20 ms whose
//     one source queues PCMU while they send PCMU (frames forwarded as they
//     are), per tick; BM_tick/full: the same ports on the full path (a
//     second, empty source slot makes them decode, mix and encode G.711).
//     Targets: fast at most 1 ms per tick, at least 5x cheaper than full.
//   BM_send_channel/X: ports whose one source queues PCMU while they send X
//     (Opus, G.722), tick time per port and 10 ms; BM_bare_channel/X: the
//     transcoder's decode of the PCMU frame and encode to X alone. Counter
//     channels_per_core = 10 ms / time. Target: the send path at most 1.2x
//     the bare transcoding.
//   BM_clock_jitter/N: the clock on rtp_timer_queue with N sending ports,
//     served by a loop that sleeps to the absolute deadline
//     (clock_nanosleep(TIMER_ABSTIME), timer slack 1 ns, time-critical
//     priority when granted) and runs the tick under srv_run_mutex;
//     BM_clock_jitter_ms_wait/N: the same served by a loop that waits only
//     the millisecond delay() of the queue; BM_sleep_jitter: a bare 10 ms
//     clock_nanosleep(TIMER_ABSTIME) loop. Each runs PBX_JITTER_SECONDS
//     (default 60) and reports the lateness of each tick against its
//     schedule in microseconds (p50, p99, max). Target: the clock's p99 at
//     most 2x the bare loop's.
//   BM_mix_add: 80 samples saturating, against BM_mix_add_branchy (a
//     naive clamp with branches, compiled scalar). Target: at least 2x
//     faster.
//   BM_send_payload: one 20 ms PCMU packet built and handed to the
//     (counting) socket. Target: at most 200 ns.
//
// Baseline (release build, shared 8-core machine under a load average of
// 16-22, wall time, medians of 5-15 repetitions interleaved at random;
// targets in brackets):
//   BM_tick fast 51-75 us   [<= 1 ms]   full 222-394 us: 4.1-5.2x,
//     min-to-min 4.0x   [>= 5x: borderline, varies with the load]
//   channels per core, send path / bare transcoding:
//     Opus 180 / 202 (1.12x)   G.722 1147-1212 / 1145-1230 (0.94-1.07x)
//     [<= 1.2x]
//   BM_clock_jitter (60 s) p50 / p99 / max in us:
//     absolute sleep   1 port 226 / 6242 / 115545, 100 ports 151 / 6359 /
//                      147739, 1000 ports 123 / 7319 / 116786
//     ms delay() wait  309 / 7069 / 142074, 333 / 6591 / 122524,
//                      322 / 7006 / 108326
//     BM_sleep_jitter   90 / 34859 / 132229: p99 of the clock 0.21x the
//     bare loop's   [<= 2x]; the load dominates every tail
//   BM_mix_add 5.1-8.3 ns, branchy 76-92 ns: 11-15x   [>= 2x]
//   BM_send_payload 14-25 ns   [<= 200 ns]
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/queues.h"
#include "callport/port_table.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "media/g711.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "media/transcoder.h"
#include "plat/thread.h"

using namespace pbx;

namespace {

int64_t packets_sent = 0;
bool count_send(udp_socket&, const char*, int32_t) { return ++packets_sent, true; }

constexpr int32_t feeder = 1023;         // holds the talk slot of every port
constexpr int32_t empty_feeder = 1022;   // a second slot that stays empty

// A table with ports 0..n-1 sending at 20 ms in send_codec, each fed by
// feeder; half of them are due on each tick.
void make_ports(int n, int32_t send_codec, bool second_slot)
{
    static bool ready = false;
    if (!ready) {
        reset_codec_registry();
        init_codec_ids();
        ready = true;
    }
    stop_rtp_clock();
    create_port_table();
    rtp_socket_send = count_send;
    for (int i = 0; i < n; ++i) {
        const shared_string call_id(i);
        const int32_t index = allocate_call_port(call_id, call_id);
        call_port& p = *port_at(index);
        p.packet_time = 20;
        p.send_codec = send_codec;
        p.payloads = default_payload_map;
        p.payloads.set(111, codec_opus);
        p.ssrc = shared_string("\x11\x22\x33\x44", 4);
        p.send_ipv6 = false;
        p.rtp_destination = address_port(shared_string("\x7f\0\0\x01", 4), 4000);
        p.rtp_socket4.destination = p.rtp_destination;
        p.sending = true;
        p.send_elapsed_ms = (i % 2) * 10;
        p.source_slots[0].holder = feeder;
        p.source_slots[0].kind = slot_kind_talk;
        if (second_slot) {
            p.source_slots[1].holder = empty_feeder;
            p.source_slots[1].kind = slot_kind_talk;
        }
    }
}

// One 10 ms PCMU unit into every sending port's talk slot.
void feed_ports(int n, const shared_string& unit, uint32_t stamp)
{
    for (int i = 0; i < n; ++i)
        port_table[size_t(i)].queue_source_frame(feeder, codec_pcmu, stamp, unit);
}

shared_string pcmu_unit()
{
    std::vector<int16_t> s(80);
    for (int i = 0; i < 80; ++i)
        s[size_t(i)] = int16_t(8000 * ((i * 7) % 13 - 6) / 6);
    uint8_t out[80];
    ulaw_compress(s.data(), 80, out);
    return shared_string(reinterpret_cast<const char*>(out), 80);
}

// Runs ticks and times only next_rtp_batch (the queues are filled between).
void time_ticks(benchmark::State& state, int n)
{
    const shared_string unit = pcmu_unit();
    uint32_t stamp = 0;
    srv_run_mutex.lock("bench", 1);
    for (auto _ : state) {
        feed_ports(n, unit, stamp += 80);
        const auto start = std::chrono::steady_clock::now();
        call_port::next_rtp_batch();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    stop_rtp_clock();
    srv_run_mutex.unlock("bench", 1);
    port_table.clear();
    port_callid_map.clear();
}

void BM_tick(benchmark::State& state)
{
    const bool full = state.range(0) == 1;
    make_ports(1000, codec_pcmu, full);
    packets_sent = 0;
    time_ticks(state, 1000);
    state.counters["packets_per_tick"] = double(packets_sent) / double(state.iterations());
}
BENCHMARK(BM_tick)->ArgName("full")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_send_channel(benchmark::State& state)
{
    const int32_t codec = state.range(0) == 0 ? codec_opus : codec_g722;
    constexpr int ports = 100;
    make_ports(ports, codec, false);
    time_ticks(state, ports);
    // Time per port and 10 ms of audio.
    state.counters["channels_per_core"] =
        benchmark::Counter(double(ports) * 0.010 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 0 ? "opus" : "g722");
}
BENCHMARK(BM_send_channel)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_bare_channel(benchmark::State& state)
{
    const int32_t codec = state.range(0) == 0 ? codec_opus : codec_g722;
    make_ports(0, codec, false);
    const shared_string unit = pcmu_unit();
    constexpr int ports = 100;
    std::vector<transcoder> coders(ports);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (transcoder& t : coders) {
            const shared_string samples = t.decode(codec_pcmu, unit, false);
            benchmark::DoNotOptimize(t.encode(codec, samples));
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["channels_per_core"] =
        benchmark::Counter(double(ports) * 0.010 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 0 ? "opus" : "g722");
    port_table.clear();
}
BENCHMARK(BM_bare_channel)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- jitter ----

int jitter_seconds()
{
    const char* s = getenv("PBX_JITTER_SECONDS");
    const int n = s ? atoi(s) : 60;
    return n > 0 ? n : 60;
}

void report_lateness(benchmark::State& state, std::vector<int64_t>& late_ns)
{
    if (late_ns.empty())
        return;
    std::sort(late_ns.begin(), late_ns.end());
    auto at = [&](double q) { return double(late_ns[size_t(q * double(late_ns.size() - 1))]) / 1000.0; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = double(late_ns.back()) / 1000.0;
    state.counters["ticks"] = double(late_ns.size());
}

timespec timespec_of(int64_t ticks)
{
    return timespec{time_t(ticks / counter_frequency), long(ticks % counter_frequency * 1000000000 / counter_frequency)};
}

void prepare_loop_thread()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // The RTP thread's time-critical priority (nice -15), when granted.
    setpriority(PRIO_PROCESS, id_t(plat::current_thread_id()), -15);
}

void BM_clock_jitter(benchmark::State& state)
{
    const int n = int(state.range(0));
    const bool ms_wait = state.range(1) == 1;
    make_ports(n, codec_pcmu, false);
    prepare_loop_thread();
    const shared_string unit = pcmu_unit();
    std::vector<int64_t> late;
    for (auto _ : state) {
        late.clear();
        srv_run_mutex.lock("bench", 1);
        port_at(0)->start_sending();
        const int64_t end = ticks_now() + int64_t(jitter_seconds()) * counter_frequency;
        uint32_t stamp = 0;
        while (ticks_now() < end) {
            const int64_t deadline = rtp_clock_timer.position->first;
            if (ms_wait) {
                int64_t now;
                uint32_t id;
                const int32_t ms = rtp_timer_queue.delay(now, id);
                if (ms > 0) {
                    srv_run_mutex.unlock("bench", 2);
                    poll(nullptr, 0, ms);
                    srv_run_mutex.lock("bench", 3);
                    continue;
                }
            } else {
                srv_run_mutex.unlock("bench", 2);
                const timespec t = timespec_of(deadline);
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
                }
                srv_run_mutex.lock("bench", 3);
            }
            late.push_back(ticks_now() - deadline);
            feed_ports(n, unit, stamp += 80);
            rtp_timer_queue.next();
            // The RTCP timers of another unit stay out of this loop.
            for (int i = 0; i < n; ++i)
                port_table[size_t(i)].rtcp_timer.clear();
        }
        stop_rtp_clock();
        srv_run_mutex.unlock("bench", 4);
    }
    report_lateness(state, late);
    port_table.clear();
    port_callid_map.clear();
}
BENCHMARK(BM_clock_jitter)
    ->ArgNames({"ports", "ms_wait"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_sleep_jitter(benchmark::State& state)
{
    prepare_loop_thread();
    std::vector<int64_t> late;
    for (auto _ : state) {
        const int64_t interval = counter_frequency / 100;
        const int64_t end = ticks_now() + int64_t(jitter_seconds()) * counter_frequency;
        for (int64_t deadline = ticks_now() + interval; deadline < end; deadline += interval) {
            const timespec t = timespec_of(deadline);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
            }
            late.push_back(ticks_now() - deadline);
        }
    }
    report_lateness(state, late);
}
BENCHMARK(BM_sleep_jitter)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- mixing and packets ----

// The naive loop as written, kept scalar (the compiler would otherwise turn
// its branches into vector min/max and measure itself).
__attribute__((optimize("no-tree-vectorize"))) void mix_add_branchy(int16_t* acc, const int16_t* frame, int n)
{
    for (int i = 0; i < n; ++i) {
        int32_t s = int32_t(acc[i]) + frame[i];
        if (s > 32767)
            s = 32767;
        else if (s < -32767)
            s = -32767;
        acc[i] = int16_t(s);
    }
}

template <void (*Mix)(int16_t*, const int16_t*, int32_t)>
void mix_bench(benchmark::State& state)
{
    int16_t acc[80], frame[80];
    for (int i = 0; i < 80; ++i) {
        acc[i] = int16_t((i * 997) % 65536 - 32768);
        frame[i] = int16_t((i * 7919) % 65536 - 32768);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame);
        Mix(acc, frame, 80);
        benchmark::DoNotOptimize(acc);
        benchmark::ClobberMemory();
    }
}
void branchy(int16_t* a, const int16_t* f, int32_t n) { mix_add_branchy(a, f, n); }
void saturating(int16_t* a, const int16_t* f, int32_t n) { mix_add(a, f, n); }
void BM_mix_add(benchmark::State& state) { mix_bench<saturating>(state); }
void BM_mix_add_branchy(benchmark::State& state) { mix_bench<branchy>(state); }
BENCHMARK(BM_mix_add);
BENCHMARK(BM_mix_add_branchy);

void BM_send_payload(benchmark::State& state)
{
    make_ports(1, codec_pcmu, false);
    call_port& p = *port_at(0);
    const shared_string payload('\x55', 160);
    for (auto _ : state)
        p.send_payload(payload, 0);
    benchmark::DoNotOptimize(packets_sent);
    port_table.clear();
    port_callid_map.clear();
}
BENCHMARK(BM_send_payload);

} // namespace
