// The profiler scope, which wraps every packet and request, and the
// resource counters' writes.
//
// Baseline: an empty unit of work without a scope. Targets: a scope adds at
// most 25 ns with both thresholds at 0 and at most 150 ns with memory
// tracking on; add and set_max cost at most 15 ns and allocate nothing once
// the counter exists.
#include <benchmark/benchmark.h>

#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "core/usage.h"

using namespace pbx;

namespace {

// The process runs threaded: the pool and the mutexes take their locks.
struct threaded {
    threaded() { single_thread_mode = false; }
} threaded_process;

// Free blocks on the pool's lists, all classes.
long free_blocks()
{
    long n = 0;
    for (int i = 0; i < pool_class_count; ++i)
        for (pool_block* b = pool_classes[i].free_head; b; b = b->free_next)
            ++n;
    return n;
}

void BM_Baseline_EmptyUnit(benchmark::State& state)
{
    int work = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Baseline_EmptyUnit);

void BM_UsageScope_Off(benchmark::State& state)
{
    log_time_threshold = 0;
    log_memory_threshold = 0;
    usage_memory_tracking = false;
    int work = 0;
    for (auto _ : state) {
        usage_scope scope("TCP HTTP");
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UsageScope_Off);

void BM_UsageScope_Tracking(benchmark::State& state)
{
    log_time_threshold = 0;
    log_memory_threshold = 0;
    usage_memory_tracking = true;
    // A map of labels as a running system has them.
    const char* labels[] = {"Cthread timeout", "DNS response", "TCP HTTP", "TCP SIP", "TLS", "UDP SIP",
                            "Webclient", "Plain client", "SIP client", "setTimeout main"};
    for (const char* label : labels)
        usage_scope warm(label);
    int work = 0;
    for (auto _ : state) {
        usage_scope scope("TCP SIP");
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    usage_memory_tracking = false;
}
BENCHMARK(BM_UsageScope_Tracking);

void BM_ResourceUsageAdd(benchmark::State& state)
{
    resource_usage& counter = global_usage_by_name("sip_udp");
    const int64_t now = ticks_now();
    counter.add(now);
    const long before = free_blocks();
    const uint64_t taken = heap_bytes_taken.load();
    int64_t t = now;
    for (auto _ : state) {
        counter.add(t);
        t += 1000;  // 1 µs apart: one slot per 360 s
    }
    state.counters["allocations"] = double(before - free_blocks()) + double(heap_bytes_taken.load() - taken);
}
BENCHMARK(BM_ResourceUsageAdd);

void BM_ResourceUsageSetMax(benchmark::State& state)
{
    resource_usage& counter = domain_usage_entry(1, "calls");
    counter.keep_last = true;
    const int64_t now = ticks_now();
    counter.set_max(0, now);
    const long before = free_blocks();
    const uint64_t taken = heap_bytes_taken.load();
    int64_t t = now;
    int32_t value = 0;
    for (auto _ : state) {
        counter.set_max(value++ & 63, t);
        t += 1000;
    }
    state.counters["allocations"] = double(before - free_blocks()) + double(heap_bytes_taken.load() - taken);
}
BENCHMARK(BM_ResourceUsageSetMax);

} // namespace
