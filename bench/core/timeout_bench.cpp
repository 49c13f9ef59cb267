// Timer queues against a sorted vector of deadlines: arming and clearing
// with 10,000 armed timeouts, firing 10,000 due timeouts, and the wake-up
// of a serving thread by an insertion from another thread.
#include "core/timeout.h"

#include "core/memory_pool.h"
#include "core/time_ms.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace pbx;

namespace {

// Puts timeout_queue and a plain sorted vector through the same two loads, using equal delays from
// random_delays and the same on_fire callback, whose sum keeps the callbacks' work observable. The
// wake-up benchmark has no baseline: it runs a serving thread on its own queue and learns through
// the atomic ran_at when a callback ran.
constexpr int armed_count = 10000;

int64_t fired_sum = 0;
void on_fire(int32_t v) { fired_sum += v; }

// Baseline: a vector kept sorted by (deadline, sequence).
struct sorted_vector_queue {
    struct entry {
        int64_t deadline;
        uint32_t sequence;
        callback_argument argument;
    };
    std::vector<entry> entries;
    uint32_t sequence = 1;

    // Needs the entries sorted on entry and keeps them so. upper_bound places a new entry behind
    // those with the same deadline, so equal deadlines fire in the order of insertion.
    void insert(int64_t deadline, const callback_argument& argument)
    {
        auto at = std::upper_bound(entries.begin(), entries.end(), deadline,
                                   [](int64_t d, const entry& e) { return d < e.deadline; });
        entries.insert(at, entry{deadline, sequence++, argument});
    }
    // The binary search finds the first entry with this deadline; from there a walk looks for the
    // sequence number, since several entries may share the deadline. An unknown number erases
    // nothing.
    void erase(uint32_t seq, int64_t deadline)
    {
        auto at = std::lower_bound(entries.begin(), entries.end(), deadline,
                                   [](const entry& e, int64_t d) { return e.deadline < d; });
        while (at != entries.end() && at->sequence != seq)
            ++at;
        if (at != entries.end())
            entries.erase(at);
    }
    // Runs the earliest entry without looking at a clock; the queue must not be empty. The
    // argument is copied out first because the erase overwrites the front slot.
    void next()
    {
        callback_argument run = entries.front().argument;
        entries.erase(entries.begin());
        run.call();
    }
};

std::vector<int64_t> random_delays(int n)
{
    // The fixed seed gives both queues the same delays on every run, from 10 s up to just under
    // 3610 s.
    std::mt19937_64 random(7);
    std::vector<int64_t> out(n);
    for (auto& d : out)
        d = ticks_from_seconds(10) + int64_t(random() % uint64_t(ticks_from_seconds(3600)));
    return out;
}

void arm_clear_timeout_queue(benchmark::State& state)
{
    // Declared before the timeouts armed on it, so it outlives them when the function returns.
    timeout_queue q;
    std::vector<timeout> armed(armed_count);
    auto delays = random_delays(armed_count);
    for (int i = 0; i < armed_count; ++i)
        armed[i].callback(q, delays[i], callback_argument(on_fire, i));
    timeout t;
    // Near the middle of the armed delays, so the new timeout is neither the first nor the last.
    int64_t delay = ticks_from_seconds(1800);
    callback_argument argument(on_fire, 1);
    for (auto _ : state) {
        t.callback(q, delay, argument);
        t.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(arm_clear_timeout_queue);

void arm_clear_sorted_vector_baseline(benchmark::State& state)
{
    sorted_vector_queue q;
    auto delays = random_delays(armed_count);
    for (int i = 0; i < armed_count; ++i)
        q.insert(delays[i], callback_argument(on_fire, i));
    // The baseline reads no clock, so delays serve directly as deadlines. About (1800 - 10) /
    // 3600, or half, of the entries lie before this one, and each insert and erase shifts the
    // other half.
    int64_t deadline = ticks_from_seconds(1800);
    callback_argument argument(on_fire, 1);
    for (auto _ : state) {
        // Must be read before the insert, which gives this number to the new entry and then counts
        // on.
        uint32_t seq = q.sequence;
        q.insert(deadline, argument);
        q.erase(seq, deadline);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(arm_clear_sorted_vector_baseline);

// Arms 10,000 timeouts due at once (in random order of deadline) and fires
// them all; items are callbacks run.
void fire_timeout_queue(benchmark::State& state)
{
    timeout_queue q;
    std::vector<timeout> armed(armed_count);
    auto delays = random_delays(armed_count);
    // The latest deadline is below base + 3610 s, still some 3590 s in the past, so every timeout
    // is due as soon as it is armed.
    int64_t base = ticks_now() - ticks_from_seconds(7200);
    for (auto _ : state) {
        // Arming is inside the timed loop, so the item rate covers arming and firing together.
        for (int i = 0; i < armed_count; ++i)
            armed[i].callback(q, at_ticks{base + delays[i]}, callback_argument(on_fire, i));
        for (int i = 0; i < armed_count; ++i)
            q.next();
    }
    benchmark::DoNotOptimize(fired_sum);
    state.SetItemsProcessed(state.iterations() * armed_count);
}
BENCHMARK(fire_timeout_queue)->Unit(benchmark::kMillisecond);

void fire_sorted_vector_baseline(benchmark::State& state)
{
    sorted_vector_queue q;
    auto delays = random_delays(armed_count);
    for (auto _ : state) {
        for (int i = 0; i < armed_count; ++i)
            q.insert(delays[i], callback_argument(on_fire, i));
        for (int i = 0; i < armed_count; ++i)
            q.next();
    }
    benchmark::DoNotOptimize(fired_sum);
    state.SetItemsProcessed(state.iterations() * armed_count);
}
BENCHMARK(fire_sorted_vector_baseline)->Unit(benchmark::kMillisecond);

// The time from arming a due timeout on another thread to its callback on
// the serving thread, which sleeps toward a far deadline meanwhile.
std::atomic<int64_t> ran_at{0};
// The release store pairs with the acquire load in the waiting loop of wakeup_latency.
void note_run(int32_t) { ran_at.store(ticks_now(), std::memory_order_release); }

void wakeup_latency(benchmark::State& state)
{
    bool saved_mode = single_thread_mode.load();
    // Set before the serving thread starts, and restored only after it has been joined.
    single_thread_mode = false;
    timeout_queue q;
    mutex half;
    std::atomic<bool> stop{false};
    timeout far;
    far.callback(q, ticks_from_seconds(3600), callback_argument(on_fire, 0));
    std::thread server([&] { q.serve(half, "wakeup_latency", nullptr, &stop); });
    timeout t;
    int64_t worst = 0, total = 0;
    for (auto _ : state) {
        // Zero means "not run yet". The reset must come before arming: afterwards it could wipe
        // out the new stamp and leave the wait below spinning forever.
        ran_at = 0;
        // Taken before the call, so the latency includes the arming itself.
        int64_t armed_at = ticks_now();
        t.callback(q, 0, callback_argument(note_run, 0));
        while (ran_at.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        int64_t latency = ran_at.load() - armed_at;
        worst = std::max(worst, latency);
        total += latency;
    }
    // The flag goes up first, then an immediate timeout wakes the server so that it can see it;
    // otherwise it could sleep on toward the far deadline. The join must precede the end of q,
    // half and stop, which the thread uses.
    stop = true;
    t.callback(q, 0, callback_argument(on_fire, 0));
    server.join();
    single_thread_mode = saved_mode;
    // Ticks to microseconds: at 10,000,000 ticks per second, 250 ticks give 25.
    state.counters["worst_us"] = double(worst) * 1e6 / double(counter_frequency);
    state.counters["mean_us"] = double(total) / double(state.iterations()) * 1e6 / double(counter_frequency);
}
BENCHMARK(wakeup_latency)->Iterations(2000)->UseRealTime();

} // namespace
