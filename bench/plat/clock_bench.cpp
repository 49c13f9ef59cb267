// Reading the performance counter and the system time, against the
// standard library's clocks.
#include "plat/clock.h"

#include <chrono>

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

void bm_counter_ticks(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::counter_ticks());
}
BENCHMARK(bm_counter_ticks);

void bm_steady_clock_now(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(bm_steady_clock_now);

void bm_system_time_ms(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::system_time_ms());
}
BENCHMARK(bm_system_time_ms);

void bm_system_clock_now(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(bm_system_clock_now);

} // namespace
