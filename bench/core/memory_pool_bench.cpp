// Pool allocation and release against glibc malloc/free while the process
// has one thread. The same once threads run (one thread, four at once, and
// blocks handed from one thread to another) is in threaded_pool_bench.cpp,
// which runs last.
#include "core/memory_pool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

using namespace pbx;

namespace {

void pool_alloc_free(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = pool_new(n);
        benchmark::DoNotOptimize(p);
        pool_delete(p);
    }
}
BENCHMARK(pool_alloc_free)->Arg(32)->Arg(1024);

void malloc_free(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(malloc_free)->Arg(32)->Arg(1024);

// 64 live blocks at a time, freed in the order they were taken.
void pool_alloc_free_batch(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    void* held[64];
    for (auto _ : state) {
        for (void*& p : held)
            p = pool_new(n);
        benchmark::DoNotOptimize(held);
        for (void* p : held)
            pool_delete(p);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(pool_alloc_free_batch)->Arg(32)->Arg(1024);

void malloc_free_batch(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    void* held[64];
    for (auto _ : state) {
        for (void*& p : held)
            p = std::malloc(n);
        benchmark::DoNotOptimize(held);
        for (void* p : held)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(malloc_free_batch)->Arg(32)->Arg(1024);

// Buffers of the large classes, whose free blocks beyond the first few give
// their pages back to the system: each round takes a block, fills it (every
// page is touched, as a buffer being filled is) and frees it. Baseline: the
// same with malloc and free. Target: no slower than the baseline by more
// than a quarter (a block taken and freed again and again keeps its pages;
// were every free block to give them back, each round would fault every
// page in again: 1.8 ms instead of 3 us for 300 KB on the same machine).
void pool_fill_free(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        char* p = static_cast<char*>(pool_new(n));
        std::memset(p, 1, n);
        benchmark::DoNotOptimize(p);
        pool_delete(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(pool_fill_free)->Arg(300 << 10)->Arg(2 << 20);

void malloc_fill_free(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        char* p = static_cast<char*>(std::malloc(n));
        std::memset(p, 1, n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(malloc_fill_free)->Arg(300 << 10)->Arg(2 << 20);

} // namespace
