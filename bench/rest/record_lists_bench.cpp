// The call-record and recording lists and the agent-group statistics on
// large tables, answered into a socket pair. The tables live in memory
// (no row files: a million row files do not fit a benchmark's disk), so
// columns without an index read empty; what is measured is the walk over
// the indexes and sets, which is what grows with the tables.
//
//   bench_cdr_page_newest/10000     GET /rest/domain/<d>/cdrs?page=1&size=50,
//                                   100 domains, 3 legs a call (baseline)
//   bench_cdr_page_newest/1000000   the same over 1,000,000 calls
//     Target: under 10 ms and within 2x of /10000 (the walk stops at the
//     window).
//   bench_cdr_count/10000, /1000000 the bare count: the size of the set
//   bench_recs_count_visible        the number of recordings an extension
//                                   with "playrec" towards 20 groups sees,
//                                   over 500,000 rows. Target: under 20 ms.
//   bench_acd_stat_month            stat over 31 days for a group with
//                                   100,000 "cdri" rows. Target: under
//                                   100 ms.
//
// Release build, cores 2-7 of a shared 8-core machine at load 14-19, means
// of 3, wall and CPU (targets in brackets):
//   bench_cdr_page_newest/10000      0.44 ms, 0.25 ms CPU
//   bench_cdr_page_newest/1000000    0.38 ms, 0.33 ms CPU  [under 10 ms, within 2x: 0.9x]
//   bench_cdr_count/10000            0.012 ms
//   bench_cdr_count/1000000          0.012 ms              [independent of the rows]
//   bench_recs_count_visible         21.7 ms, 12.2 ms CPU  [under 20 ms: CPU yes, wall at this load no]
//   bench_acd_stat_month             112-157 ms, 88 ms CPU [under 100 ms: CPU yes, wall at this load no]
// In service the statistics read one row file per visited row, which these
// in-memory tables do not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_socket_pair.h"
#include "call/neighbours.h"
#include "core/run_mutexes.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/tcp_socket.h"
#include "rest/records/acd_records.h"
#include "rest/records/cdr_lists.h"
#include "rest/records/recording_lists.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

shared_string lists_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct lists_bench_world {
    std::string directory;
    // Calls in "cdr" -> its first domain (100 domains each).
    std::map<int, int32_t> cdr_domain;
    int cdr_rows = 0;
    int32_t domain = 0;
    int32_t extension = 0;
    int32_t group = 0;
    bool recs_made = false;
    bool cdri_made = false;

    lists_bench_world()
    {
        char pattern[] = "/tmp/pbx_record_lists_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("record_lists_bench", 1);
        ctrl_load_settings();
        if (tables::cdr.columns.count(shared_string("y")) == 0)
            define_tables();
        for (table* t : {&tables::domains, &tables::users, &tables::user_alias, &tables::extensions})
            t->directory = shared_string();
        for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt, &tables::recs, &tables::cdri})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        extension = account("40", "extensions");
        group = account("80", "acds");
        ctrl_run_mutex.unlock("record_lists_bench", 2);
        std::atexit([] { std::filesystem::remove_all(world().directory); });
    }

    int32_t account(const std::string& name, const char* type)
    {
        const int32_t a = tables::users.create(false);
        tables::users.set(a, "type", type, false, false);
        tables::users.set(a, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(a), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", lists_bench_text(name), false, false);
        tables::users.set(a, "alias", shared_string(alias), false, false);
        return a;
    }

    // Calls up to the count, spread over 100 domains (the first is the
    // benchmark's), two extension legs and a trunk leg each, 1,000 a day.
    void calls_up_to(int count)
    {
        indexed_table& cdr = tables::cdr;
        for (; cdr_rows < count; ++cdr_rows) {
            const int i = cdr_rows;
            const std::string id = "call-" + std::to_string(i) + "@192.0.2.1";
            const int32_t row = cdr.create(false);
            cdr.set(row, "i", lists_bench_text(id), false);
            cdr.set(row, "d", shared_string(i % 100 == 0 ? domain : domain + 1 + i % 99), false);
            cdr.set(row, "y", shared_string(20200101 + (i / 1000) % 28), false);
            cdr.set(row, "f", lists_bench_text("sip:4" + std::to_string(i % 10) + "@pbx.test"), false);
            cdr.set(row, "t", lists_bench_text("sip:4" + std::to_string(i % 7) + "@pbx.test"), false);
            cdr.write_row(row);
            for (int leg = 0; leg < 2; ++leg) {
                const int32_t e = tables::cdre.create(false);
                tables::cdre.set(e, "cid", lists_bench_text(id), false);
                tables::cdre.set(e, "u", shared_string(40 + leg), false);
                tables::cdre.write_row(e);
            }
            const int32_t t = tables::cdrt.create(false);
            tables::cdrt.set(t, "cid", lists_bench_text(id), false);
            tables::cdrt.set(t, "i", "1", false);
            tables::cdrt.write_row(t);
        }
    }

    static lists_bench_world& world()
    {
        static lists_bench_world w;
        return w;
    }
};

// A connection of a system-administrator session on a socket pair.
struct lists_bench_connection : rest_bench::bench_connection {
    explicit lists_bench_connection(int32_t domain)
        : bench_connection("GET /rest HTTP/1.1\r\n", "record-lists-bench-session", session_system_admin, domain)
    {
    }
};

void lists_bench_cdrs(benchmark::State& state, const char* query)
{
    lists_bench_world& w = lists_bench_world::world();
    ctrl_run_mutex.lock("record_lists_bench", 3);
    w.calls_up_to(int(state.range(0)));
    ctrl_run_mutex.unlock("record_lists_bench", 4);
    lists_bench_connection conn(w.domain);
    const shared_string method("GET"), q(query);
    int64_t bytes = 0;
    ctrl_run_mutex.lock("record_lists_bench", 5);
    for (auto _ : state) {
        rest_cdrs(conn.c, w.domain, 0, method, shared_string(), q);
        bytes += conn.pair.drain();
    }
    ctrl_run_mutex.unlock("record_lists_bench", 6);
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}

void bench_cdr_page_newest(benchmark::State& state) { lists_bench_cdrs(state, "page=1&size=50"); }
void bench_cdr_count(benchmark::State& state) { lists_bench_cdrs(state, ""); }

bool lists_bench_playrec(int32_t, int32_t other, const shared_string&, int32_t) { return other % 2 == 0; }

void bench_recs_count_visible(benchmark::State& state)
{
    lists_bench_world& w = lists_bench_world::world();
    ctrl_run_mutex.lock("record_lists_bench", 7);
    if (!w.recs_made) {
        std::vector<int32_t> groups;
        for (int g = 0; g < 40; ++g)
            groups.push_back(w.account("9" + std::to_string(g), "hunts"));
        indexed_table& recs = tables::recs;
        for (int i = 0; i < 500000; ++i) {
            const int32_t row = recs.create(false);
            recs.set(row, "d", shared_string(w.domain), false);
            recs.set(row, "e", shared_string(i % 50 == 0 ? w.extension : 0), false);
            recs.set(row, "a", shared_string(groups[size_t(i % 40)]), false);
            recs.write_row(row);
        }
        w.recs_made = true;
    }
    ctrl_run_mutex.unlock("record_lists_bench", 8);
    const auto saved = call_control.check_permission;
    call_control.check_permission = lists_bench_playrec;
    int64_t seen = 0;
    ctrl_run_mutex.lock("record_lists_bench", 9);
    for (auto _ : state) {
        resultset set;
        collect_recordings(w.extension, 0, shared_string(), shared_string(), set, w.domain);
        seen = set.size();
        benchmark::DoNotOptimize(seen);
    }
    ctrl_run_mutex.unlock("record_lists_bench", 10);
    call_control.check_permission = saved;
    state.counters["visible"] = double(seen);
}

void bench_acd_stat_month(benchmark::State& state)
{
    lists_bench_world& w = lists_bench_world::world();
    ctrl_run_mutex.lock("record_lists_bench", 11);
    if (!w.cdri_made) {
        indexed_table& cdri = tables::cdri;
        for (int i = 0; i < 100000; ++i) {
            const int32_t row = cdri.create(false);
            cdri.set(row, "u", shared_string(w.group), false);
            cdri.set(row, "e", shared_string(i % 3 ? w.extension : 0), false);
            cdri.set(row, "ds", shared_string(20240101 + i % 31), false);
            cdri.write_row(row);
        }
        w.cdri_made = true;
    }
    ctrl_run_mutex.unlock("record_lists_bench", 12);
    lists_bench_connection conn(w.domain);
    const shared_string method("GET"), q("date=20240131&days=31");
    ctrl_run_mutex.lock("record_lists_bench", 13);
    for (auto _ : state) {
        rest_acd_stat(conn.c, w.group, method, shared_string(), q);
        benchmark::DoNotOptimize(conn.pair.drain());
    }
    ctrl_run_mutex.unlock("record_lists_bench", 14);
}

} // namespace

BENCHMARK(bench_cdr_page_newest)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_cdr_count)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_recs_count_visible)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_acd_stat_month)->Unit(benchmark::kMillisecond);
