// The call history of the web pages' JSON requests for one account:
//   BM_cdr_summary_page/10000      page 0, length 20, of an account with
//                                  10,000 "cdre" rows (baseline)
//   BM_cdr_summary_page/1000000    the same with 1,000,000 rows
//   BM_cdr_summary_count/10000     "count-cdr-summary" without "missed"
//   BM_cdr_summary_count/1000000   (baseline: /10000)
// Target: /1000000 within 2x of /10000 for both: the page stops at its end,
// and counting reads no row at all. The tables live in memory (no row
// files): the columns the page reads without an index read empty, the same
// for both sizes.
//
// Release build, one core of a shared machine at load 23-29 (eight helpers
// building and testing), means of 3, CPU time (targets in brackets):
//   BM_cdr_summary_page/10000       35.2 us
//   BM_cdr_summary_page/1000000     42.8 us   [within 2x of /10000: 1.22x]
//   BM_cdr_summary_count/10000      0.146 us
//   BM_cdr_summary_count/1000000    0.157 us  [within 2x of /10000: 1.08x]
// (0.9 GB resident for the two accounts' 1,010,000 calls.)
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/json_value.h"
#include "core/run_mutexes.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/json_requests.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

shared_string summary_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct summary_bench_root {
    int32_t domain = 0;
    // Rows of the account -> the account.
    std::map<int, int32_t> accounts;

    summary_bench_root()
    {
        ctrl_run_mutex.lock("summary_bench", 1);
        if (tables::cdre.columns.count(shared_string("u")) == 0)
            define_tables();
        // Memory only: no row file is written or read.
        for (table* t : {&tables::domains, &tables::users})
            t->directory = shared_string();
        for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        ctrl_run_mutex.unlock("summary_bench", 2);
    }

    // An account with that many calls, each with its "cdr" row and the
    // account's "cdre" row, made on first use.
    int32_t account_with(int calls)
    {
        const auto found = accounts.find(calls);
        if (found != accounts.end())
            return found->second;
        ctrl_run_mutex.lock("summary_bench", 3);
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        const shared_string u(account);
        for (int i = 0; i < calls; ++i) {
            const shared_string call_id = summary_bench_text(std::to_string(account) + "-" + std::to_string(i));
            const int32_t call = tables::cdr.create(false);
            tables::cdr.set(call, "i", call_id, false);
            const int32_t row = tables::cdre.create(false);
            tables::cdre.set(row, "cid", call_id, false);
            tables::cdre.set(row, "u", u, false);
        }
        ctrl_run_mutex.unlock("summary_bench", 4);
        accounts[calls] = account;
        return account;
    }

    static summary_bench_root& root()
    {
        static summary_bench_root r;
        return r;
    }
};

void run_summary(benchmark::State& state, bool count, const char* body_text)
{
    summary_bench_root& r = summary_bench_root::root();
    const int32_t account = r.account_with(int(state.range(0)));
    web_session session;
    session.type = session_user;
    json_caller caller;
    caller.type = session_user;
    caller.session = &session;
    caller.domain = r.domain;
    caller.account = account;
    const json_value request{shared_string(body_text)};
    ctrl_run_mutex.lock("bench_cdr_summary", 1);
    for (auto _ : state) {
        shared_string body;
        json_cdr_summary(caller, count, request, body);
        benchmark::DoNotOptimize(body);
        if (body.length() < 2) {
            state.SkipWithError("no answer");
            break;
        }
    }
    ctrl_run_mutex.unlock("bench_cdr_summary", 2);
}

void BM_cdr_summary_page(benchmark::State& state)
{
    run_summary(state, false, "{\"action\":\"load-cdr-summary\",\"start\":0,\"length\":20}");
}
BENCHMARK(BM_cdr_summary_page)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_cdr_summary_count(benchmark::State& state)
{
    run_summary(state, true, "{\"action\":\"count-cdr-summary\"}");
}
BENCHMARK(BM_cdr_summary_count)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
