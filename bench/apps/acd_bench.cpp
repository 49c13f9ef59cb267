// The cost of choosing the agents for a queued call, paid at every stage of
// every queued call (every 1 to 5 s) under ctrl_run_mutex: one domain with
// 300 registered extensions, 10 agent groups with priorities whose agent
// lists use "*", patterns and names (with a pool on a waiting condition),
// 50 queued calls and 2,000 legs, 100 of them on agents.
//   BM_acd_available_agents: acd_available_agents for the queued calls in
//     turn.
//   BM_lookups_by_index: what the rules look up over and over: the legs of
//     each of the 300 agents (`ext`) and the queued calls of each of the
//     10 groups (`iu`), through the tables' value indexes.
//   BM_lookups_by_full_scan: the baseline, the same lookups by walking every
//     row of "legs" and "cobjs".
//
// Targets: BM_acd_available_agents at most 1 ms per call; BM_lookups_by_index
// at least 10 times faster than BM_lookups_by_full_scan.
//
// Baseline (release build, shared 8-core machine under a load average of
// 14 to 17, one core of 2-7, medians of 3 to 5 repetitions; wall time moves
// with the other work on the machine, CPU time much less):
//   BM_acd_available_agents     1,110-1,680 us wall, 750-850 us CPU
//                               (about 20 agents offered per call)
//   BM_lookups_by_index            35-57 us wall,   23-36 us CPU
//   BM_lookups_by_full_scan   14,600-43,700 us wall, 14,600-30,300 us CPU
//                               (the indexes 600 to 850 times faster)
#include "apps/acd/acd.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../call/bench_data.h"
#include "core/mutex.h"
#include "core/time_ms.h"

using namespace pbx;

namespace {

constexpr int agents = 300;
constexpr int groups = 10;
constexpr int queued = 50;
constexpr int leg_count = 2000;

struct acd_rows {
    bench_data_directory dir{"/dev/shm", true};
    int32_t domain = 0;
    std::vector<int32_t> extensions;
    std::vector<int32_t> group_ids;
    std::vector<int32_t> calls;

    int32_t add_account(const char* type, table& settings, const std::string& name,
                        std::initializer_list<std::pair<const char*, shared_string>> values)
    {
        const int32_t row = bench_add_row(settings, values);
        const int32_t account =
            bench_add_row(tables::users, {{"domain", shared_string(domain)}, {"type", type}, {"id", shared_string(row)}});
        const int32_t alias = bench_add_row(tables::user_alias, {{"user", shared_string(account)},
                                                                 {"domain", shared_string(domain)},
                                                                 {"name", shared_string(name.c_str())}});
        tables::users.set(account, shared_string("alias"), shared_string(alias), false, false);
        return account;
    }

    acd_rows()
    {
        ctrl_run_mutex.lock("acd_bench", 1);
        domain = bench_add_row(tables::domains, {{"name", "a.example.com"}});
        bench_add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "a.example.com"}});
        for (int i = 0; i < agents; ++i) {
            const int32_t e = add_account("extensions", tables::extensions, std::to_string(2000 + i), {});
            bench_add_row(tables::registrations, {{"tuser", shared_string(e)}, {"contact", "sip:p@192.0.2.1:5060"}});
            extensions.push_back(e);
        }
        const char* lists[groups] = {"*", "20??", "21??", "22??", "2*", "20? 21? 22?", "", "", "", ""};
        for (int g = 0; g < groups; ++g) {
            std::string list = lists[g];
            if (list.empty())
                for (int i = g * 7; i < g * 7 + 30; ++i)
                    list += (list.empty() ? "" : " ") + std::to_string(2000 + i);
            group_ids.push_back(add_account("acds", tables::acds, "q" + std::to_string(g),
                                            {{"all_agents", shared_string(list.c_str())},
                                             {"prio", shared_string(g + 1)},
                                             {"pool1", "22?? 21??"},
                                             {"cond1", "wait"},
                                             {"parm1", "30"}}));
        }
        const shared_string entry = time_ms(time_ms::now().value - 60000).to_text();
        int legs_made = 0;
        for (int c = 0; c < queued; ++c) {
            const int32_t call = bench_add_row(tables::cobjs, {{"type", "acd"},
                                                               {"iu", shared_string(group_ids[c % groups])},
                                                               {"domain", shared_string(domain)},
                                                               {"is", "waiting"},
                                                               {"i7", entry},
                                                               {"from", "\"Bob\" <sip:+12125550301@b.example.com>"}});
            const int32_t leg = bench_add_row(tables::legs, {{"ref", shared_string(call)}});
            tables::cobjs.set(call, shared_string("leg"), shared_string(leg), false, false);
            calls.push_back(call);
            ++legs_made;
        }
        for (int k = 0; legs_made < leg_count; ++k) {
            const int32_t call = bench_add_row(tables::cobjs, {{"type", "attendant"}, {"domain", shared_string(domain)}});
            for (int j = 0; j < 4 && legs_made < leg_count; ++j, ++legs_made) {
                const bool on_agent = j == 1 && k % 4 == 0 && k / 4 < 100;
                bench_add_row(tables::legs, {{"ref", shared_string(call)},
                                             {"ext", on_agent ? shared_string(extensions[size_t(k / 4 * 3 % agents)])
                                                              : shared_string()}});
            }
        }
        ctrl_run_mutex.unlock("acd_bench", 2);
    }
};

acd_rows& rows()
{
    static acd_rows made;
    return made;
}

void BM_acd_available_agents(benchmark::State& state)
{
    acd_rows& r = rows();
    ctrl_run_mutex.lock("acd_bench", 3);
    size_t next = 0;
    int64_t offered = 0;
    for (auto _ : state) {
        const int32_t call = r.calls[next];
        const resultset chosen =
            acd_available_agents(call, tables::cobjs.get(call, shared_string("iu")).to_int(), r.domain);
        offered += chosen.size();
        next = next + 1 == r.calls.size() ? 0 : next + 1;
    }
    ctrl_run_mutex.unlock("acd_bench", 4);
    state.counters["agents_offered"] = benchmark::Counter(double(offered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_acd_available_agents)->Unit(benchmark::kMicrosecond);

bool queued_state(const shared_string& s) { return s.equals("waiting") || s.equals("next") || s.equals("init"); }

void BM_lookups_by_index(benchmark::State& state)
{
    acd_rows& r = rows();
    const shared_string ext("ext"), iu("iu"), is("is");
    for (auto _ : state) {
        int64_t found = 0;
        for (const int32_t e : r.extensions)
            found += tables::legs.list(ext, shared_string(e)).size();
        for (const int32_t g : r.group_ids) {
            const resultset calls = tables::cobjs.list(iu, shared_string(g));
            for (resultset::iterator it = calls.begin(); *it > 0; it.next())
                found += queued_state(tables::cobjs.get(*it, is)) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_lookups_by_index)->Unit(benchmark::kMicrosecond);

void BM_lookups_by_full_scan(benchmark::State& state)
{
    acd_rows& r = rows();
    const shared_string ext("ext"), iu("iu"), is("is");
    for (auto _ : state) {
        int64_t found = 0;
        const resultset all_legs = tables::legs.list_all();
        const resultset all_calls = tables::cobjs.list_all();
        for (const int32_t e : r.extensions) {
            const shared_string id(e);
            for (resultset::iterator it = all_legs.begin(); *it > 0; it.next())
                found += tables::legs.get(*it, ext).equals(id) ? 1 : 0;
        }
        for (const int32_t g : r.group_ids) {
            const shared_string id(g);
            for (resultset::iterator it = all_calls.begin(); *it > 0; it.next())
                found += tables::cobjs.get(*it, iu).equals(id) && queued_state(tables::cobjs.get(*it, is)) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_lookups_by_full_scan)->Unit(benchmark::kMicrosecond);

} // namespace
