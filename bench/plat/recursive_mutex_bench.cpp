// Lock and release of the recursive mutex that guards the memory pool,
// against the standard library's recursive mutexes.
#include "plat/recursive_mutex.h"

#include <mutex>

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

plat::recursive_mutex ours;
std::recursive_mutex standard;
std::recursive_timed_mutex standard_timed;

void bm_plat_lock_unlock(benchmark::State& state)
{
    for (auto _ : state) {
        ours.lock();
        ours.unlock();
    }
}
BENCHMARK(bm_plat_lock_unlock)->ThreadRange(1, 4);

void bm_plat_lock_for(benchmark::State& state)
{
    for (auto _ : state) {
        ours.lock_for(15000);
        ours.unlock();
    }
}
BENCHMARK(bm_plat_lock_for)->ThreadRange(1, 4);

void bm_std_recursive_mutex(benchmark::State& state)
{
    for (auto _ : state) {
        standard.lock();
        standard.unlock();
    }
}
BENCHMARK(bm_std_recursive_mutex)->ThreadRange(1, 4);

void bm_std_recursive_timed_mutex_try_lock_for(benchmark::State& state)
{
    for (auto _ : state) {
        standard_timed.try_lock_for(std::chrono::milliseconds(15000));
        standard_timed.unlock();
    }
}
BENCHMARK(bm_std_recursive_timed_mutex_try_lock_for)->ThreadRange(1, 4);

} // namespace
