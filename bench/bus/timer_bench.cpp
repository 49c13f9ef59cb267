// Lateness of the SIP timer thread: 10,000 timers armed on srv_timer_queue,
// 100 µs apart, served by run_pbxsrv_sip_timer; each records how long after
// its deadline it ran.
//
// Baseline: one thread that sleeps to the same deadlines with
// clock_nanosleep(TIMER_ABSTIME) on the monotonic clock. Target: p99
// lateness at most 1 ms and at most 1.5 times the baseline's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <time.h>

#include "bus/server_loops.h"
#include "core/callback.h"
#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "core/timeout.h"

using namespace pbx;

namespace {

constexpr int timer_count = 10000;
constexpr int64_t spacing_ns = 100000;
constexpr int64_t lead_ns = 20000000;  // the first deadline, after the set-up

std::vector<int64_t> deadlines;
std::vector<int64_t> lateness;
std::atomic<int> fired{0};

void record(int32_t index)
{
    lateness[size_t(index)] = ticks_now() - deadlines[size_t(index)];
    ++fired;
}

// p50, p99 and the largest lateness in microseconds; the smallest (negative
// for a timer that ran before its deadline: the loop waits in whole
// milliseconds, rounded).
void report(benchmark::State& state, std::vector<int64_t> values)
{
    std::sort(values.begin(), values.end());
    state.counters["min_us"] = double(values.front()) / 1000.0;
    state.counters["p50_us"] = double(values[values.size() / 2]) / 1000.0;
    state.counters["p99_us"] = double(values[values.size() * 99 / 100]) / 1000.0;
    state.counters["max_us"] = double(values.back()) / 1000.0;
}

void BM_TimerLateness(benchmark::State& state)
{
    single_thread_mode = false;
    std::vector<timeout> timers(timer_count);
    std::vector<int64_t> all;
    for (auto _ : state) {
        deadlines.assign(timer_count, 0);
        lateness.assign(timer_count, 0);
        fired = 0;
        std::atomic<bool> stop{false};
        std::thread loop([&] { run_pbxsrv_sip_timer(&stop); });
        const int64_t start = ticks_now() + lead_ns;
        for (int i = 0; i < timer_count; ++i) {
            deadlines[size_t(i)] = start + i * spacing_ns;
            timers[size_t(i)].callback(srv_timer_queue, at_ticks{deadlines[size_t(i)]},
                                       callback_argument(record, int32_t(i)));
        }
        while (fired.load() < timer_count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        timeout wake;
        wake.callback(srv_timer_queue, 0, callback_argument());
        loop.join();
        wake.clear();
        all.insert(all.end(), lateness.begin(), lateness.end());
    }
    report(state, all);
}
BENCHMARK(BM_TimerLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_NanosleepLateness(benchmark::State& state)
{
    std::vector<int64_t> all;
    for (auto _ : state) {
        std::vector<int64_t> late(timer_count);
        std::thread sleeper([&] {
            const int64_t start = ticks_now() + lead_ns;
            for (int i = 0; i < timer_count; ++i) {
                const int64_t deadline = start + i * spacing_ns;
                timespec at{time_t(deadline / 1000000000), long(deadline % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
                }
                late[size_t(i)] = ticks_now() - deadline;
            }
        });
        sleeper.join();
        all.insert(all.end(), late.begin(), late.end());
    }
    report(state, all);
}
BENCHMARK(BM_Baseline_NanosleepLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
