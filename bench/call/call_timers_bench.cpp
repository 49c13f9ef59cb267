// The call timers with 10,000 live timers (5,000 calls with a call timer and
// a kept leg timer each).
//   BM_set_call_timer: arming a call timer again (the old one of the name is
//     cleared first), as the applications do on every state change.
//   BM_clear_call_timer: arming and then clearing a timer of one call.
//   BM_expire: one expiry (found by its id, erased, handed to the owner of
//     the call) and the timer armed again, so 10,000 stay live.
//   BM_expiry_lookup: finding the record of a firing id through the id map,
//     against BM_expiry_lookup_linear_walk, the walk over the list from its
//     head to the record with the id whose call object exists. Target: at
//     least 20 times faster.
//
// Baseline (release build, shared 8-core machine, medians of 3 runs; targets
// in brackets):
//   BM_set_call_timer    383 ns
//   BM_clear_call_timer  281 ns (arming and clearing)
//   BM_expire            584 ns (expiry and arming again)
//   BM_expiry_lookup     34 ns   linear walk 75,000-147,000 ns  [at least 20 times faster: over 2,000 times]
#include "call/call_timers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "db/schema.h"

using namespace pbx;

namespace {

constexpr int calls = 5000;

const shared_string name_call("max_call_duration");
const shared_string name_leg("tocrg");
const shared_string name_other("hang-up");
const shared_string argument("true");

// The call objects with their columns, in memory; 5,000 calls with two
// timers each, armed far in the future.
void fill()
{
    table& cobjs = tables::cobjs;
    cobjs.clear();
    cobjs.persistent = false;
    for (const table_definition& def : table_catalogue)
        if (std::strcmp(def.name, "cobjs") == 0)
            for (int32_t c = 0; c < def.column_count; ++c)
                cobjs.add_column(shared_string(def.columns[c].name), def.columns[c].indexed, false);
    cancel_all_call_timers();
    for (int i = 0; i < calls; ++i) {
        const int32_t call = cobjs.create(false);
        cobjs.set(call, shared_string("type"), shared_string("conference"), false, false);
        set_call_timer(call, 3600000, name_call, argument);
        set_leg_timer(call, call, 3600000, name_leg, argument, true);
    }
}

void empty()
{
    cancel_all_call_timers();
    tables::cobjs.clear();
}

// The id of the call's call timer.
int32_t call_timer_id(int32_t call)
{
    const call_timer* t = call_timers.first_of_call(call);
    while (t->leg != 0)
        t = t->call_next;
    return t->id;
}

// Ids of live timers in random order.
std::vector<int32_t> live_ids()
{
    std::vector<int32_t> ids;
    for (const call_timer* t = call_timers.first(); t; t = t->next)
        ids.push_back(t->id);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(1));
    return ids;
}

void BM_set_call_timer(benchmark::State& state)
{
    fill();
    int32_t call = 1;
    for (auto _ : state) {
        set_call_timer(call, 3600000, name_call, argument);
        call = call == calls ? 1 : call + 1;
    }
    state.counters["timers"] = double(call_timers.size());
    empty();
}
BENCHMARK(BM_set_call_timer);

void BM_clear_call_timer(benchmark::State& state)
{
    fill();
    int32_t call = 1;
    for (auto _ : state) {
        set_leg_timer(call, call, 3600000, name_other, argument, false);
        clear_leg_timer(call, call, name_other);
        call = call == calls ? 1 : call + 1;
    }
    state.counters["timers"] = double(call_timers.size());
    empty();
}
BENCHMARK(BM_clear_call_timer);

void BM_expire(benchmark::State& state)
{
    fill();
    int32_t call = 1;
    for (auto _ : state) {
        // The call timer of the next call fires (as the control timer
        // thread would run it) and is armed again.
        call_timer_callback(call_timer_id(call));
        set_call_timer(call, 3600000, name_call, argument);
        call = call == calls ? 1 : call + 1;
    }
    state.counters["timers"] = double(call_timers.size());
    empty();
}
BENCHMARK(BM_expire);

void BM_expiry_lookup(benchmark::State& state)
{
    fill();
    const std::vector<int32_t> ids = live_ids();
    size_t next = 0;
    for (auto _ : state) {
        const int32_t id = ids[next];
        next = next + 1 == ids.size() ? 0 : next + 1;
        const call_timer* t = call_timers.find(id);
        benchmark::DoNotOptimize(t && tables::cobjs.exists(t->call) ? t : nullptr);
    }
    empty();
}
BENCHMARK(BM_expiry_lookup);

void BM_expiry_lookup_linear_walk(benchmark::State& state)
{
    fill();
    const std::vector<int32_t> ids = live_ids();
    size_t next = 0;
    for (auto _ : state) {
        const int32_t id = ids[next];
        next = next + 1 == ids.size() ? 0 : next + 1;
        const call_timer* t = call_timers.first();
        while (t && !(t->id == id && tables::cobjs.exists(t->call)))
            t = t->next;
        benchmark::DoNotOptimize(t);
    }
    empty();
}
BENCHMARK(BM_expiry_lookup_linear_walk);

} // namespace
