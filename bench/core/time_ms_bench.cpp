// Reading the clocks.
#include <benchmark/benchmark.h>

#include <ctime>

#include "core/time_ms.h"

using namespace pbx;

namespace {

// Times one clock read through time_ms::now and through std::time, and the tick conversion for a
// small and a very large count.
void time_ms_now(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(time_ms::now());
}
BENCHMARK(time_ms_now)->Name("time_ms::now");

void baseline_time(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::time(nullptr));
}
BENCHMARK(baseline_time)->Name("baseline_time(nullptr)");

void ms_from_ticks_far(benchmark::State& state)
{
    int64_t d = int64_t(state.range(0));
    for (auto _ : state) {
        // Makes the compiler treat d as changed, so the conversion can't be computed once ahead of
        // the loop.
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(ms_from_ticks(d));
    }
}
BENCHMARK(ms_from_ticks_far)->Name("ms_from_ticks")->Arg(1'000'000)->Arg(int64_t(1) << 62);

} // namespace
