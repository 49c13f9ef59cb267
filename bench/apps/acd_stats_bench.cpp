// The cost of a wallboard poll, paid under ctrl_run_mutex on the main
// thread (which warns when it holds the lock for 500 ms): one domain with a
// day of 10,000 "cdri" records for 3 agent groups and 100 agents (each
// group 40 of them, with a few login and do-not-disturb rows each) and 30
// live calls.
//   BM_wallboard_cold: acd_statistics_json with the domain's cache emptied
//     before every call (the first poll after a call event).
//   BM_wallboard_cached: the same question again within 10 s, served from
//     the cache.
//
// Targets: BM_wallboard_cold at most 50 ms; BM_wallboard_cached at most
// 20 us and at least 1,000 times faster than BM_wallboard_cold (the
// baseline).
//
// Release build, shared 15-core machine at load 34-41, one core, 3
// repetitions, CPU time (wall time):
//   BM_wallboard_cold     25.9 ms (26.6 ms), 141 kB answer [<= 50 ms: met]
//   BM_wallboard_cached   0.052 us: some 500,000 times faster
// Baseline, the same run with the table store that read every row file
// anew (one row cached per table): BM_wallboard_cold 104 ms (154 ms), most
// of it open, fstat, read and close of the 10,000 "cdri" row files. The
// indexed tables now keep the rows they read or wrote lately
// (db/row_cache.h), so a poll reads today's records from memory.
#include "apps/acd/acd_stats.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "../call/bench_data.h"
#include "apps/acd/acd.h"
#include "core/mutex.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"

using namespace pbx;

namespace {

constexpr int stats_agents = 100;
constexpr int stats_groups = 3;
constexpr int stats_records = 10000;
constexpr uint64_t stats_day_ms = 1773100800ull * 1000; // 2026-03-10 00:00 UTC

void stats_bench_row(indexed_table& t, std::initializer_list<std::pair<const char*, shared_string>> values)
{
    const int32_t row = t.create(false);
    for (const auto& [column, value] : values)
        t.set(row, shared_string(column), value, false);
    t.write_row(row);
}

struct stats_rows {
    bench_data_directory dir{"/dev/shm", true};
    int32_t domain = 0;
    std::set<int32_t> groups;
    std::vector<int32_t> agents;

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

    stats_rows()
    {
        ctrl_run_mutex.lock("acd_stats_bench", 1);
        domain = bench_add_row(tables::domains, {{"name", "w.example.com"}});
        bench_add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "w.example.com"}});
        for (int i = 0; i < stats_agents; ++i) {
            const int32_t e = add_account("extensions", tables::extensions, std::to_string(2000 + i),
                                          {{"first_name", shared_string(("Agent " + std::to_string(i)).c_str())}});
            agents.push_back(e);
            for (int k = 0; k < 4; ++k)
                stats_bench_row(tables::login, {{"e", shared_string(e)},
                                                {"r", k % 2 == 0 ? "login" : "dnd"},
                                                {"a", k < 2 ? "false" : "true"},
                                                {"t", time_ms(stats_day_ms + uint64_t(8 + k + i % 5) * 3600000).to_text()}});
        }
        std::vector<int32_t> group_ids;
        for (int g = 0; g < stats_groups; ++g) {
            std::string list;
            for (int i = g * 30; i < g * 30 + 40; ++i)
                list += (list.empty() ? "" : " ") + std::to_string(2000 + i % stats_agents);
            group_ids.push_back(add_account("acds", tables::acds, "q" + std::to_string(g),
                                            {{"all_agents", shared_string(list.c_str())}}));
        }
        groups.insert(group_ids.begin(), group_ids.end());
        const char* codes[] = {"", "", "", "rw", "rr", "hw", "hr", "user", "soap", "hc"};
        for (int r = 0; r < stats_records; ++r) {
            const int32_t g = group_ids[size_t(r % stats_groups)];
            const int32_t agent = agents[size_t((r % stats_groups) * 30 + r % 40) % stats_agents];
            stats_bench_row(tables::cdri,
                            {{"u", shared_string(g)},
                             {"ds", "20260310"},
                             {"s", time_ms(stats_day_ms + uint64_t(r) * 8000).to_text()},
                             {"f", "\"Caller\" <sip:+12125550301@b.example.com>"},
                             {"t", "<sip:700@w.example.com>"},
                             {"e", shared_string(agent)},
                             {"di", shared_string(r % 60 * 1000)},
                             {"dr", shared_string(r % 20 * 1000)},
                             {"dt", shared_string(r % 10 < 3 ? 0 : r % 600 * 1000)},
                             {"dh", shared_string(r % 7 * 1000)},
                             {"dl", shared_string(r % 90 * 1000)},
                             {"r", codes[r % 10]},
                             {"im", shared_string(agents[size_t(r % stats_agents)])}});
        }
        for (int c = 0; c < 30; ++c)
            bench_add_row(tables::cobjs, {{"type", "acd"},
                                          {"iu", shared_string(group_ids[size_t(c % stats_groups)])},
                                          {"domain", shared_string(domain)},
                                          {"is", c % 3 == 0 ? "connected" : "waiting"},
                                          {"i7", time_ms(stats_day_ms + 43200000).to_text()},
                                          {"from", "\"Bob\" <sip:+12125550301@b.example.com>"}});
        ctrl_run_mutex.unlock("acd_stats_bench", 2);
    }
};

stats_rows& stats_bench_rows()
{
    static stats_rows made;
    return made;
}

void BM_wallboard_cold(benchmark::State& state)
{
    stats_rows& r = stats_bench_rows();
    const time_ms now(stats_day_ms + 12 * 3600000ull);
    ctrl_run_mutex.lock("acd_stats_bench", 3);
    size_t bytes = 0;
    for (auto _ : state) {
        acd_clear_statistics(r.domain);
        shared_string out;
        acd_statistics_json(out, r.domain, r.groups, shared_string("20260310"), now, time_ms(stats_day_ms),
                            time_ms(stats_day_ms + 86400000ull), 0);
        bytes = size_t(out.length());
    }
    ctrl_run_mutex.unlock("acd_stats_bench", 4);
    state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_wallboard_cold)->Unit(benchmark::kMillisecond);

void BM_wallboard_cached(benchmark::State& state)
{
    stats_rows& r = stats_bench_rows();
    const time_ms now(stats_day_ms + 12 * 3600000ull);
    ctrl_run_mutex.lock("acd_stats_bench", 5);
    acd_clear_statistics(r.domain);
    shared_string out;
    acd_statistics_json(out, r.domain, r.groups, shared_string("20260310"), now, time_ms(stats_day_ms),
                        time_ms(stats_day_ms + 86400000ull), 0);
    for (auto _ : state) {
        acd_statistics_json(out, r.domain, r.groups, shared_string("20260310"), time_ms(now.value + 5000),
                            time_ms(stats_day_ms), time_ms(stats_day_ms + 86400000ull), 0);
        benchmark::DoNotOptimize(out.length());
    }
    ctrl_run_mutex.unlock("acd_stats_bench", 6);
}
BENCHMARK(BM_wallboard_cached)->Unit(benchmark::kMicrosecond);

} // namespace
