// The two user resources that clients poll, answered into a socket pair
// under the control mutex; the tables live in memory (no row files).
//
//   BM_acdcdr_page/10000      page 1 (50 records, newest first) of an agent
//                             group with 10,000 call records (baseline)
//   BM_acdcdr_page/1000000    the same with 1,000,000 records
//     Target: /1000000 within 2x of /10000 (the walk stops at the page's
//     end).
//   BM_user_accounts/1000/400    the directory of a domain with 1,000
//                                accounts (every tenth an agent group) and
//                                400 WebSocket connections (type=extensions;
//                                baseline)
//   BM_user_accounts/5000/2000   5,000 accounts and 2,000 connections
//     Targets: /5000/2000 at most 50 ms, and linear in accounts +
//     connections: within 7x of /1000/400 at five times the load (a walk
//     over the agent groups for every extension gave 26x).
//
// Release build (make bench), cores 6-9 of a shared 16-core machine at
// load 23-27 (other builds and tests beside), means of 5, CPU
// (targets in brackets):
//   BM_acdcdr_page/10000          156 us
//   BM_acdcdr_page/1000000        176 us   [within 2x: 1.13x]
//   BM_user_accounts/1000/400     6.0 ms
//   BM_user_accounts/5000/2000   33.5 ms   [at most 50 ms: yes; within 7x: 5.6x]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_socket_pair.h"
#include "core/run_mutexes.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "rest/resources/acd_call_lists.h"
#include "rest/resources/user_accounts_resource.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

shared_string ur_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct ur_bench_world {
    std::string directory;
    int32_t domain = 0;
    int32_t group = 0;
    int32_t agent = 0;
    int records = 0;
    int accounts = 0;
    int connections = 0;

    ur_bench_world()
    {
        char pattern[] = "/tmp/pbx_user_resources_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("user_resources_bench", 1);
        ctrl_load_settings();
        if (tables::cdri.columns.count(shared_string("u")) == 0)
            define_tables();
        for (indexed_table* t : {&tables::cdri, &tables::cdr})
            t->directory = shared_string();
        for (table* t : {&tables::domains, &tables::users, &tables::extensions, &tables::acds, &tables::user_alias})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        agent = add_account("extensions", "40");
        group = add_account("acds", "80");
        tables::acds.set(tables::users.get(group, "id").to_int(), "all_agents", "40", false, false);
        ctrl_run_mutex.unlock("user_resources_bench", 2);
        std::atexit([] { std::filesystem::remove_all(world().directory); });
    }

    int32_t add_account(const char* type, const std::string& name)
    {
        table* rows = std::string(type) == "acds" ? &tables::acds : &tables::extensions;
        const int32_t account = tables::users.create(false);
        const int32_t row = rows->create(false);
        tables::users.set(account, "type", type, false, false);
        tables::users.set(account, "id", shared_string(row), false, false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        tables::users.set(account, "ani", ur_bench_text("+4930" + name + "  " + name + ":desk"), false, false);
        tables::users.set(account, "department", accounts % 3 ? "Sales" : "Support", false, false);
        if (rows == &tables::extensions) {
            tables::extensions.set(row, "first_name", ur_bench_text("First" + name), false, false);
            tables::extensions.set(row, "display_name", ur_bench_text("Last" + name), false, false);
        }
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(account), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", ur_bench_text(name), false, false);
        tables::users.set(account, "alias", shared_string(alias), false, false);
        ++accounts;
        return account;
    }

    // Call records of the group (and every tenth of another) up to count.
    void records_up_to(int count)
    {
        indexed_table& cdri = tables::cdri;
        for (; records < count; ++records) {
            const int32_t row = cdri.create(false);
            cdri.set(row, "cid", ur_bench_text("call-" + std::to_string(records) + "@192.0.2.1"), false);
            cdri.set(row, "u", shared_string(records % 10 ? group : group + 1000), false);
            cdri.set(row, "e", shared_string(agent), false);
            cdri.set(row, "f", "\"Caller\" <sip:5550100@pbx.test>", false);
            cdri.set(row, "ds", "20210101", false);
            cdri.set(row, "dt", "61000", false);
            cdri.set(row, "im", shared_string(agent), false);
            cdri.write_row(row);
        }
    }

    // Accounts of the domain (every tenth an agent group, the rest
    // extensions) and WebSocket connections of the extensions up to the
    // counts.
    void directory_up_to(int account_count, int connection_count)
    {
        while (accounts < account_count)
            add_account(accounts % 10 ? "extensions" : "acds", std::to_string(1000 + accounts));
        for (; connections < connection_count; ++connections) {
            http_request& ws = create_connection();
            ws.kind = connection_websocket;
            ws.account = 3 + connections % (account_count - 2);
        }
    }

    static ur_bench_world& world()
    {
        static ur_bench_world w;
        return w;
    }
};

// A connection of the agent's own session.
struct ur_bench_connection : rest_bench::bench_connection {
    explicit ur_bench_connection(int32_t account)
        : bench_connection("GET /rest HTTP/1.1\r\n", "user-resources-bench-session", session_user)
    {
        web_session& s = session_map.find(shared_string("user-resources-bench-session"))->second;
        s.set("id", shared_string(account));
        c.set_session(shared_string("user-resources-bench-session"));
    }
};

void BM_acdcdr_page(benchmark::State& state)
{
    ur_bench_world& w = ur_bench_world::world();
    ctrl_run_mutex.lock("user_resources_bench", 3);
    // The group holds nine of every ten records.
    w.records_up_to(int(state.range(0) * 10 / 9));
    ctrl_run_mutex.unlock("user_resources_bench", 4);
    ur_bench_connection conn(w.agent);
    const shared_string method("GET"), query("acd=80&page=1&size=50");
    int64_t bytes = 0;
    ctrl_run_mutex.lock("user_resources_bench", 5);
    for (auto _ : state) {
        rest_user_acdcdr(conn.c, w.agent, method, shared_string(), query);
        bytes += conn.pair.drain();
    }
    ctrl_run_mutex.unlock("user_resources_bench", 6);
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}

void BM_user_accounts(benchmark::State& state)
{
    ur_bench_world& w = ur_bench_world::world();
    ctrl_run_mutex.lock("user_resources_bench", 7);
    w.directory_up_to(int(state.range(0)), int(state.range(1)));
    ctrl_run_mutex.unlock("user_resources_bench", 8);
    ur_bench_connection conn(w.agent);
    const shared_string method("GET"), query("type=extensions");
    int64_t bytes = 0;
    ctrl_run_mutex.lock("user_resources_bench", 9);
    for (auto _ : state) {
        rest_user_accounts(conn.c, w.domain, w.agent, method, shared_string(), query);
        // The answer is larger than the socket's buffer: the rest leaves as
        // the client reads.
        bytes += conn.pair.drain();
        while (conn.c.socket.wants_write()) {
            conn.c.socket.send(shared_string());
            bytes += conn.pair.drain();
        }
    }
    ctrl_run_mutex.unlock("user_resources_bench", 10);
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}

} // namespace

BENCHMARK(BM_acdcdr_page)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_user_accounts)->Args({1000, 400})->Args({5000, 2000})->Unit(benchmark::kMillisecond);
