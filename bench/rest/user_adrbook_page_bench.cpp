// A page of a user's address book with a filter: GET
// /rest/user/<account>/adrbook?filter=...&page=1 over 2,000 personal and
// 50,000 shared entries, under the control mutex, answered into a socket
// pair. The filter matches one entry in a hundred; the page holds 25.
//
//   bench_user_adrbook_page              the page (rest_user_adrbook)
//   bench_user_adrbook_page_lower_pass   baseline: one pass that lower-cases
//                                        the five searched fields of every
//                                        candidate, nothing else
//     Target: the page under 30 ms and within 3x of the baseline.
//
// Figures: see the note at the end of this file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_socket_pair.h"
#include "core/run_mutexes.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/tcp_socket.h"
#include "rest/user/user_adrbook_resource.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

shared_string adrpage_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct adrpage_world {
    std::string directory;
    int32_t domain = 0, account = 0;

    adrpage_world()
    {
        char pattern[] = "/tmp/pbx_adrbook_page_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("adrbook_page_bench", 1);
        ctrl_load_settings();
        if (tables::adrbook.columns().empty())
            define_tables();
        for (table* t : {&tables::domains, &tables::users, &tables::adrbook})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        account = tables::users.create(false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        tables::users.set(account, "alias", "40", false, false);
        table& book = tables::adrbook;
        for (int i = 0; i < 52000; ++i) {
            const int32_t row = book.create(false);
            const bool personal = i < 2000;
            book.set(row, "domain", shared_string(domain), false, false);
            book.set(row, "user", personal ? shared_string(account) : shared_string(), false, false);
            // One name in a hundred holds the filter's text.
            book.set(row, "first", adrpage_text(i % 100 == 7 ? "Grace" : "Alan"), false, false);
            book.set(row, "name", adrpage_text(i % 100 == 7 ? "Hopper-" + std::to_string(i) : "Turing-" + std::to_string(i)),
                     false, false);
            book.set(row, "number", adrpage_text("+1415555" + std::to_string(10000 + i)), false, false);
            book.set(row, "mobile", adrpage_text("+1628555" + std::to_string(10000 + i)), false, false);
            book.set(row, "fax", shared_string(), false, false);
        }
        ctrl_run_mutex.unlock("adrbook_page_bench", 2);
        std::atexit([] { std::filesystem::remove_all(world().directory); });
    }

    static adrpage_world& world()
    {
        static adrpage_world w;
        return w;
    }
};

// A connection of a system-administrator session.
struct adrpage_connection : rest_bench::bench_connection {
    adrpage_connection() : bench_connection("GET /rest HTTP/1.1\r\n", "adrbook-page-bench-session", session_system_admin) {}
};

void bench_user_adrbook_page(benchmark::State& state)
{
    adrpage_world& w = adrpage_world::world();
    adrpage_connection conn;
    const shared_string method("GET"), body, query("filter=HOPP&page=2&size=25");
    int64_t bytes = 0;
    for (auto _ : state) {
        ctrl_run_mutex.lock("adrbook_page_bench", 3);
        rest_user_adrbook(conn.c, w.account, method, body, query);
        ctrl_run_mutex.unlock("adrbook_page_bench", 4);
        bytes += conn.pair.drain();
    }
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}

void bench_user_adrbook_page_lower_pass(benchmark::State& state)
{
    adrpage_world& w = adrpage_world::world();
    const table& book = tables::adrbook;
    for (auto _ : state) {
        ctrl_run_mutex.lock("adrbook_page_bench", 5);
        resultset candidates = book.list(shared_string("user"), shared_string(w.account));
        candidates.insert_all(
            book.list2(shared_string("domain"), shared_string(w.domain), shared_string("user"), shared_string()));
        size_t total = 0;
        for (resultset::iterator it = candidates.begin(); *it > 0; it.next())
            for (const char* name : {"number", "mobile", "fax", "first", "name"}) {
                const shared_string v = book.get(*it, shared_string(name));
                std::string lower(v.data(), size_t(v.length()));
                for (char& ch : lower)
                    if (ch >= 'A' && ch <= 'Z')
                        ch = char(ch - 'A' + 'a');
                total += lower.size();
            }
        ctrl_run_mutex.unlock("adrbook_page_bench", 6);
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(bench_user_adrbook_page)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_user_adrbook_page_lower_pass)->Unit(benchmark::kMillisecond);

// Figures (Release build):
// cores 0-1 of a shared 8-core machine at load 17 (eight builds beside),
// means of 3, wall and CPU:
//   bench_user_adrbook_page              23.7 ms, 23.5 ms CPU  [under 30 ms: met]
//   bench_user_adrbook_page_lower_pass   22.4 ms, 22.1 ms CPU  [page within 3x: 1.06x, met]
// The page's time is the baseline's: reading the five fields of every
// candidate; the 25 entries formatted add little.
