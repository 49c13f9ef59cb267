// The queue questions asked on every announcement and every change of a
// group's queue under ctrl_run_mutex: 5,000 "cobjs" rows, 200 of them
// owned by one agent group (queued, ringing and connected calls mixed).
//   BM_acd_queue_position: acd::queue_position of one of the group's calls.
//   BM_acd_select_next_call: acd_select_next_call of the group.
//   BM_acd_position_by_full_scan: the baseline, the same count by walking
//     every row of "cobjs".
//
// Targets: each of the first two at most 100 us; both at least 10 times
// faster than the full scan.
//
// Baseline (release build, shared 8-core machine under a load average of
// 14 to 16, one core of 2-7, medians of 3 repetitions, wall / CPU):
//   BM_acd_queue_position          50 us / 45 us (101 calls ahead)
//   BM_acd_select_next_call        49 us / 45 us
//   BM_acd_position_by_full_scan  508 us / 454 us
//   (the index walk about 10 times faster than the full scan)
#include "apps/acd/acd.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../call/bench_data.h"
#include "apps/common/call_app.h"
#include "core/mutex.h"
#include "core/time_ms.h"

using namespace pbx;

namespace {

constexpr int acd_queue_bench_rows = 5000;
constexpr int acd_queue_bench_owned = 200;

struct acd_queue_rows {
    bench_data_directory dir{"/dev/shm", true};
    int32_t domain = 0;
    int32_t group = 0;
    int32_t probe = 0;

    acd_queue_rows()
    {
        ctrl_run_mutex.lock("acd_queue_bench", 1);
        domain = bench_add_row(tables::domains, {{"name", "q.example.com"}});
        bench_add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "q.example.com"}});
        const int32_t settings = bench_add_row(tables::acds, {{"all_agents", ""}});
        group = bench_add_row(tables::users, {{"domain", shared_string(domain)}, {"type", "acds"},
                                              {"id", shared_string(settings)}});
        const int32_t other_settings = bench_add_row(tables::acds, {{"all_agents", ""}});
        const int32_t other = bench_add_row(tables::users, {{"domain", shared_string(domain)}, {"type", "acds"},
                                                            {"id", shared_string(other_settings)}});
        const char* states[] = {"waiting", "waiting", "waiting", "init", "connected"};
        const uint64_t start = time_ms::now().value - 600000;
        for (int i = 0; i < acd_queue_bench_rows; ++i) {
            const bool owned = i % (acd_queue_bench_rows / acd_queue_bench_owned) == 0;
            const int32_t call = bench_add_row(
                tables::cobjs, {{"type", owned ? "acd" : "attendant"},
                                {"iu", shared_string(owned ? group : other)},
                                {"domain", shared_string(domain)},
                                {"is", states[i % 5]},
                                {"i7", time_ms(start + uint64_t(i) * 7).to_text()},
                                {"from", "\"Bob\" <sip:+12125550301@b.example.com>"}});
            if (owned && i > acd_queue_bench_rows / 2 && probe == 0)
                probe = call;
        }
        ctrl_run_mutex.unlock("acd_queue_bench", 2);
    }
};

acd_queue_rows& acd_queue_data()
{
    static acd_queue_rows made;
    return made;
}

void BM_acd_queue_position(benchmark::State& state)
{
    acd_queue_rows& r = acd_queue_data();
    ctrl_run_mutex.lock("acd_queue_bench", 3);
    int64_t position = 0;
    {
        acd q(r.probe, 0);
        for (auto _ : state)
            position = q.queue_position();
        q.cobj = 0; // nothing to write back
    }
    ctrl_run_mutex.unlock("acd_queue_bench", 4);
    state.counters["position"] = double(position);
}
BENCHMARK(BM_acd_queue_position)->Unit(benchmark::kMicrosecond);

void BM_acd_select_next_call(benchmark::State& state)
{
    acd_queue_rows& r = acd_queue_data();
    ctrl_run_mutex.lock("acd_queue_bench", 5);
    int32_t chosen = 0;
    for (auto _ : state) {
        chosen = acd_select_next_call(r.group, 0);
        benchmark::DoNotOptimize(chosen);
    }
    ctrl_run_mutex.unlock("acd_queue_bench", 6);
    state.counters["found"] = chosen > 0 ? 1 : 0;
}
BENCHMARK(BM_acd_select_next_call)->Unit(benchmark::kMicrosecond);

void BM_acd_position_by_full_scan(benchmark::State& state)
{
    acd_queue_rows& r = acd_queue_data();
    const shared_string iu("iu"), is("is"), i7("i7"), type("type");
    const shared_string id(r.group);
    const uint64_t entered = time_ms::parse(tables::cobjs.get(r.probe, i7)).value;
    for (auto _ : state) {
        int64_t count = 0;
        const resultset all = tables::cobjs.list_all();
        for (resultset::iterator it = all.begin(); *it > 0; it.next()) {
            if (*it == r.probe || !tables::cobjs.get(*it, iu).equals(id) || !tables::cobjs.get(*it, type).equals("acd"))
                continue;
            const shared_string s = tables::cobjs.get(*it, is);
            if ((s.equals("waiting") || s.equals("next") || s.equals("init")) &&
                time_ms::parse(tables::cobjs.get(*it, i7)).value < entered)
                ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_acd_position_by_full_scan)->Unit(benchmark::kMicrosecond);

} // namespace
