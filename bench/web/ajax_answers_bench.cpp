// Type-ahead of the account fields ("search_suggest" with "accounts"), asked
// on every key press:
//   BM_ajax_suggest_accounts/2000/0    a domain of 2,000 extensions, the
//                                      prefix "ann" (20 matches; baseline)
//   BM_ajax_suggest_accounts/20000/0   20,000 extensions, "ann" (200 matches)
//   BM_ajax_suggest_accounts/20000/1   20,000 extensions, "4" (1,572 matches)
// Target: at most 20 ms per request for 20,000 accounts. Every account of
// the domain is looked at, so the time grows with the domain; the rows are
// packed, as rows read from their files are.
//
// Release build, one core of a shared machine at load 23-29 (eight helpers
// building and testing), means of 3 (targets in brackets):
//   BM_ajax_suggest_accounts/2000/0     0.88 ms CPU
//   BM_ajax_suggest_accounts/20000/0    11.2 ms CPU  [at most 20 ms]
//   BM_ajax_suggest_accounts/20000/1    12.2 ms CPU  [at most 20 ms]
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/run_mutexes.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/ajax_answers.h"

using namespace pbx;

namespace {

shared_string suggest_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// A domain of that many extensions, made on first use: alias names from 4000
// on, first names "Ann<n>" for every hundredth and "Bob<n>" for the others.
int32_t suggest_bench_domain(int accounts)
{
    static std::map<int, int32_t> domains;
    const auto found = domains.find(accounts);
    if (found != domains.end())
        return found->second;
    ctrl_run_mutex.lock("suggest_bench", 1);
    if (!tables::users.has_column(shared_string("alias")))
        define_tables();
    // Memory only: no row file is written.
    for (table* t : {&tables::domains, &tables::users, &tables::user_alias, &tables::extensions})
        t->directory = shared_string();
    const int32_t domain = tables::domains.create(false);
    const shared_string d(domain);
    for (int i = 0; i < accounts; ++i) {
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "domain", d, false, false);
        tables::users.set(account, "type", "extensions", false, false);
        const int32_t row = tables::extensions.create(false);
        tables::extensions.set(row, "first_name", suggest_bench_text((i % 100 ? "Bob" : "Ann") + std::to_string(i)),
                               false, false);
        tables::extensions.set(row, "display_name", suggest_bench_text("Person " + std::to_string(i)), false, false);
        tables::users.set(account, "id", shared_string(row), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(account), false, false);
        tables::user_alias.set(alias, "domain", d, false, false);
        tables::user_alias.set(alias, "name", suggest_bench_text(std::to_string(4000 + i * 7)), false, false);
        tables::users.set(account, "alias", shared_string(alias), false, false);
        // Packed as rows read from their files are.
        tables::users.compact_row(account);
        tables::user_alias.compact_row(alias);
        tables::extensions.compact_row(row);
    }
    ctrl_run_mutex.unlock("suggest_bench", 2);
    domains[accounts] = domain;
    return domain;
}

void BM_ajax_suggest_accounts(benchmark::State& state)
{
    const shared_string domain(suggest_bench_domain(int(state.range(0))));
    const shared_string prefix(state.range(1) ? "4" : "ann");
    int64_t bytes = 0;
    ctrl_run_mutex.lock("bench_suggest_accounts", 1);
    for (auto _ : state) {
        const shared_string answer = ajax_suggest_accounts(prefix, domain, shared_string());
        bytes += answer.length();
        benchmark::DoNotOptimize(answer);
    }
    ctrl_run_mutex.unlock("bench_suggest_accounts", 2);
    state.counters["answer_bytes"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0.0;
}
BENCHMARK(BM_ajax_suggest_accounts)->Args({2000, 0})->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond);

} // namespace
