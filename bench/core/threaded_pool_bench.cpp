// Four threads allocating and releasing at once: the pool with its one
// global lock against glibc malloc/free with its per-thread caches. This
// file sorts last so that these run after every single-threaded benchmark.
#include "core/memory_pool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace pbx;

namespace {

void pool_alloc_free_threads(benchmark::State& state)
{
    if (state.thread_index() == 0)
        single_thread_mode = false;
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = pool_new(n);
        benchmark::DoNotOptimize(p);
        pool_delete(p);
    }
}
BENCHMARK(pool_alloc_free_threads)->Arg(32)->Arg(1024)->Threads(4)->UseRealTime();

void malloc_free_threads(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(malloc_free_threads)->Arg(32)->Arg(1024)->Threads(4)->UseRealTime();

} // namespace
