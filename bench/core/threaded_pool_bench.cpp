// The pool once the process runs threads, against glibc malloc/free in the
// same state: one thread, four threads at once, and blocks freed by another
// thread than the one that took them (the hand-over of packets between the
// halves); and format_text against snprintf. This file sorts last: its first
// benchmark starts a thread, after which the C library and the pool stay in
// their threaded ways for the rest of the run.
#include "core/format_text.h"
#include "core/memory_pool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace pbx;

namespace {

void start_threads()
{
    static const bool started = [] {
        std::thread([] {}).join();
        single_thread_mode = false;
        return true;
    }();
    (void)started;
}

// ---- one thread ---------------------------------------------------------------

void pool_alloc_free_threaded(benchmark::State& state)
{
    start_threads();
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = pool_new(n);
        benchmark::DoNotOptimize(p);
        pool_delete(p);
    }
}
BENCHMARK(pool_alloc_free_threaded)->Name("threaded/pool_alloc_free")->Arg(32)->Arg(1024);

void malloc_free_threaded(benchmark::State& state)
{
    start_threads();
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(malloc_free_threaded)->Name("threaded/baseline_malloc_free")->Arg(32)->Arg(1024);

// ---- four threads at once ----------------------------------------------------------

void pool_alloc_free_threads(benchmark::State& state)
{
    start_threads();
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = pool_new(n);
        benchmark::DoNotOptimize(p);
        pool_delete(p);
    }
}
BENCHMARK(pool_alloc_free_threads)->Name("threaded/pool_alloc_free_4")->Arg(32)->Arg(1024)->Threads(4)->UseRealTime();

void malloc_free_threads(benchmark::State& state)
{
    start_threads();
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(malloc_free_threads)->Name("threaded/baseline_malloc_free_4")->Arg(32)->Arg(1024)->Threads(4)->UseRealTime();

// ---- hand-over ------------------------------------------------------------------

// Thread 0 takes 64 blocks per iteration and passes them through a ring to
// thread 1, which frees them. Both run the same number of iterations.
constexpr size_t ring_size = 1024;
constexpr int handed_per_iteration = 64;

struct hand_over_ring {
    void* slots[ring_size];
    alignas(64) std::atomic<size_t> written{0};
    alignas(64) std::atomic<size_t> read{0};
};

template <void* (*Take)(size_t), void (*Give)(void*)>
void hand_over(benchmark::State& state, hand_over_ring& ring)
{
    const size_t n = size_t(state.range(0));
    if (state.thread_index() == 0) {
        size_t w = ring.written.load(std::memory_order_relaxed);
        for (auto _ : state) {
            for (int k = 0; k < handed_per_iteration; ++k, ++w) {
                while (w - ring.read.load(std::memory_order_acquire) >= ring_size)
                    std::this_thread::yield();
                ring.slots[w % ring_size] = Take(n);
                ring.written.store(w + 1, std::memory_order_release);
            }
        }
    } else {
        size_t r = ring.read.load(std::memory_order_relaxed);
        for (auto _ : state) {
            for (int k = 0; k < handed_per_iteration; ++k, ++r) {
                while (ring.written.load(std::memory_order_acquire) == r)
                    std::this_thread::yield();
                Give(ring.slots[r % ring_size]);
                ring.read.store(r + 1, std::memory_order_release);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * handed_per_iteration);
}

hand_over_ring pool_ring, malloc_ring;

void pool_hand_over(benchmark::State& state)
{
    start_threads();
    hand_over<pool_new, pool_delete>(state, pool_ring);
}
BENCHMARK(pool_hand_over)->Name("threaded/pool_hand_over")->Arg(32)->Arg(1024)->Threads(2)->UseRealTime();

void malloc_hand_over(benchmark::State& state)
{
    start_threads();
    hand_over<std::malloc, std::free>(state, malloc_ring);
}
BENCHMARK(malloc_hand_over)->Name("threaded/baseline_malloc_hand_over")->Arg(32)->Arg(1024)->Threads(2)->UseRealTime();

// ---- formatting -----------------------------------------------------------------------

const char* const host_text = "pbx.example.com";
const char* const branch_text = "z9hG4bK-524287-1---77ba7b2f4a9c8d12";

void format_text_threaded(benchmark::State& state)
{
    start_threads();
    shared_string host(host_text), branch(branch_text), out;
    for (auto _ : state) {
        format_text(out, "%s:%d;branch=%s", 3, format_arg_string(host), format_arg_int(5060),
                    format_arg_string(branch));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(format_text_threaded)->Name("threaded/format_text_sip_via");

void snprintf_threaded(benchmark::State& state)
{
    start_threads();
    std::string host(host_text), branch(branch_text), out;
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "%s:%d;branch=%s", host.c_str(), 5060, branch.c_str());
        out.assign(buf, size_t(n));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(snprintf_threaded)->Name("threaded/baseline_snprintf_sip_via");

} // namespace
