// The call-record ranges of /rest/system/cdr and /rest/domain/<d>/cdr on
// large tables, answered into a socket pair. The tables live in memory (no
// row files), as in the other list benchmarks; what grows with the tables
// is the walk, which stops at the range's end.
//
//   BM_cdr_range/system/10000      GET /rest/system/cdr/0-20 (baseline)
//   BM_cdr_range/system/1000000    the same over 1,000,000 calls
//   BM_cdr_range/domain/10000      GET /rest/domain/<d>/cdr/0-20, the
//                                  domain holding every 100th call
//   BM_cdr_range/domain/1000000
//     Target: /1000000 within 2x of /10000.
//   BM_cdr_range_count/10000, /1000000  "count" of the domain: no row read.
//     Target: within 2x between the sizes.
//
// Release build, cores 2-7 of a shared 8-core machine at load 14-16 (a
// build running beside), means of 3, wall and CPU (targets in brackets):
//   BM_cdr_range/system/10000      82 us, 65 us CPU
//   BM_cdr_range/system/1000000    81 us, 80 us CPU   [within 2x: 1.0x]
//   BM_cdr_range/domain/10000      98 us, 95 us CPU
//   BM_cdr_range/domain/1000000   100 us, 95 us CPU   [within 2x: 1.0x]
//   BM_cdr_range_count/10000       8.6 us
//   BM_cdr_range_count/1000000     8.1 us             [within 2x: 0.95x]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_socket_pair.h"
#include "core/run_mutexes.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/tcp_socket.h"
#include "rest/resources/cdr_call_lists.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

shared_string range_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct range_bench_world {
    std::string directory;
    int rows = 0;
    int32_t domain = 0;

    range_bench_world()
    {
        char pattern[] = "/tmp/pbx_cdr_range_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("cdr_range_bench", 1);
        ctrl_load_settings();
        if (tables::cdr.columns.count(shared_string("y")) == 0)
            define_tables();
        tables::domains.directory = shared_string();
        for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        ctrl_run_mutex.unlock("cdr_range_bench", 2);
        std::atexit([] { std::filesystem::remove_all(world().directory); });
    }

    // Calls up to the count over 100 domains, two extension legs and one
    // trunk leg each.
    void calls_up_to(int count)
    {
        indexed_table& cdr = tables::cdr;
        for (; rows < count; ++rows) {
            const std::string id = "call-" + std::to_string(rows) + "@192.0.2.1";
            const int32_t row = cdr.create(false);
            cdr.set(row, "i", range_bench_text(id), false);
            cdr.set(row, "d", shared_string(rows % 100 == 0 ? domain : domain + 1 + rows % 99), false);
            cdr.set(row, "f", range_bench_text("sip:97855512" + std::to_string(rows % 100) + "@pbx.test"), false);
            cdr.write_row(row);
            for (int leg = 0; leg < 2; ++leg) {
                const int32_t e = tables::cdre.create(false);
                tables::cdre.set(e, "cid", range_bench_text(id), false);
                tables::cdre.set(e, "u", shared_string(40 + leg), false);
                tables::cdre.write_row(e);
            }
            const int32_t t = tables::cdrt.create(false);
            tables::cdrt.set(t, "cid", range_bench_text(id), false);
            tables::cdrt.set(t, "i", "1", false);
            tables::cdrt.write_row(t);
        }
    }

    static range_bench_world& world()
    {
        static range_bench_world w;
        return w;
    }
};

// A connection of a system-administrator session.
struct range_bench_connection : rest_bench::bench_connection {
    range_bench_connection() : bench_connection("GET /rest HTTP/1.1\r\n", "cdr-range-bench-session", session_system_admin) {}
};

void range_bench_run(benchmark::State& state, bool system, const char* piece)
{
    range_bench_world& w = range_bench_world::world();
    ctrl_run_mutex.lock("cdr_range_bench", 3);
    w.calls_up_to(int(state.range(0)));
    ctrl_run_mutex.unlock("cdr_range_bench", 4);
    range_bench_connection conn;
    const shared_string method("GET"), p(piece);
    int64_t bytes = 0;
    ctrl_run_mutex.lock("cdr_range_bench", 5);
    for (auto _ : state) {
        if (system)
            rest_system_cdr(conn.c, method, p);
        else
            rest_domain_cdr(conn.c, w.domain, method, shared_string(), p, shared_string());
        bytes += conn.pair.drain();
    }
    ctrl_run_mutex.unlock("cdr_range_bench", 6);
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}

void BM_cdr_range_system(benchmark::State& state) { range_bench_run(state, true, "0-20"); }
void BM_cdr_range_domain(benchmark::State& state) { range_bench_run(state, false, "0-20"); }
void BM_cdr_range_count(benchmark::State& state) { range_bench_run(state, false, "count"); }

} // namespace

BENCHMARK(BM_cdr_range_system)->Name("BM_cdr_range/system")->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cdr_range_domain)->Name("BM_cdr_range/domain")->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cdr_range_count)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
