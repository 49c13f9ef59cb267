// The domain information answer (GET /rest/system/domaininfo), which
// hosting operators poll, built under the control mutex:
//   bench_domaininfo/500           500 domains, 50,000 accounts (extensions),
//                                  50,000 registrations and 10,000
//                                  subscriptions
//   bench_domaininfo/50            a tenth of it, for the scaling
//   bench_domaininfo_row_walk/N    the baseline: the counting as it was, one
//                                  walk over the registration and account
//                                  rows with table::get
//   bench_domaininfo_naive/500     the same answer's registration share with
//                                  "registrations" rescanned for every domain
// The rows are packed, as a running system holds rows read from their files
// and finished registrations.
//
// Targets: bench_domaininfo/500 at least 20x faster than
// bench_domaininfo_naive/500; bench_domaininfo/500 within 12x of
// bench_domaininfo/50 (near-linear).
//
// Release build, shared 15-core machine at load 33-36 (other helpers'
// builds and tests), one core, medians of 3, CPU time:
//   bench_domaininfo/50              0.55 ms
//   bench_domaininfo/500             9.3 ms   [16.9x for 10x the data]
//   bench_domaininfo_row_walk/50     7.8 ms
//   bench_domaininfo_row_walk/500   69 ms     [8.9x; 7.4x slower than the
//                                              index form]
//   bench_domaininfo_naive/500    5363 ms     [576x slower: target met]
// Before the index form the answer took 11.0 ms and 133 ms (loose rows).
// The answer now counts through the value indexes (bit maps) and touches
// one row per registration only; callgrind counts 10.2x the instructions
// for 10x the data. What is left above linear is memory: at /50 the
// registration rows lie in the caches, at /500 (60,500 rows) each is a
// miss, about 130 ns under this load. The near-linear target is missed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "core/resultset.h"
#include "core/run_mutexes.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "rest/resources/domain_info_resources.h"

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The tables with the given number of domains, 100 extensions and 100
// registrations (and 20 subscriptions) per domain.
void build_data(int domains)
{
    static int built = -1;
    static std::string directory;
    if (built == domains)
        return;
    if (built < 0) {
        char pattern[] = "/dev/shm/pbx_domaininfo_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_load_settings();
        define_tables();
        std::atexit([] { std::filesystem::remove_all(directory); });
    }
    for (table* t : {&tables::domains, &tables::domain_alias, &tables::users, &tables::extensions,
                     &tables::registrations, &tables::trunks})
        t->clear();
    for (int d = 0; d < domains; ++d) {
        const int32_t domain = tables::domains.create(false);
        const std::string name = "tenant" + std::to_string(d) + ".example";
        tables::domains.set(domain, "name", text(name), false, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", text(name), false, false);
        for (int i = 0; i < 100; ++i) {
            const int32_t account = tables::users.create(false);
            const int32_t extension = tables::extensions.create(false);
            tables::users.set(account, "type", "extensions", false, false);
            tables::users.set(account, "id", shared_string(extension), false, false);
            tables::users.set(account, "domain", shared_string(domain), false, false);
            if (i % 50 == 0)
                tables::extensions.set(extension, "pcap", "true", false, false);
            // Two of every three extensions registered, some twice.
            const int bindings = i % 3 == 2 ? 0 : (i % 3 == 0 ? 2 : 1);
            for (int r = 0; r < bindings && r + i < 200; ++r) {
                const int32_t registration = tables::registrations.create(false);
                tables::registrations.set(registration, "fuser", shared_string(account), false, false);
                tables::registrations.set(registration, "event", "", false, false);
            }
            if (i % 5 == 0) {
                const int32_t subscription = tables::registrations.create(false);
                tables::registrations.set(subscription, "fuser", shared_string(account), false, false);
                tables::registrations.set(subscription, "event", "presence", false, false);
            }
        }
    }
    // The rows as a running system holds them: rows read from their files
    // and registrations the registrar has finished with are packed.
    for (table* t : {&tables::domains, &tables::domain_alias, &tables::users, &tables::extensions,
                     &tables::registrations})
        for (int32_t row = t->first(); row > 0; row = t->next(row))
            t->compact_row(row);
    built = domains;
}

void bench_domaininfo(benchmark::State& state)
{
    ctrl_run_mutex.lock("bench_domaininfo", 1);
    build_data(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const shared_string body = domaininfo_json(false);
        bytes = size_t(body.length());
        benchmark::DoNotOptimize(body.data());
    }
    ctrl_run_mutex.unlock("bench_domaininfo", 2);
    state.counters["bytes"] = double(bytes);
    state.counters["registrations"] = double(tables::registrations.size());
}
BENCHMARK(bench_domaininfo)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The form the answer had before: the same figures from one walk over the
// rows of "registrations" and of every account, each value read by
// table::get.
void bench_domaininfo_row_walk(benchmark::State& state)
{
    ctrl_run_mutex.lock("bench_domaininfo_row_walk", 1);
    build_data(int(state.range(0)));
    for (auto _ : state) {
        struct counts {
            int32_t regs = 0, registered = 0, unregistered = 0, accounts = 0;
        };
        std::unordered_map<int32_t, counts> by_domain;
        std::unordered_map<int32_t, int32_t> account_regs;
        const table& registrations = tables::registrations;
        for (int32_t row = registrations.find("event", shared_string()); row > 0;
             row = registrations.next_same(row, "event")) {
            const int32_t account = registrations.get(row, "fuser").to_int();
            ++account_regs[account];
            ++by_domain[account_domain(account)].regs;
        }
        std::set<int32_t> capturing;
        const table& users = tables::users;
        for (int32_t account = users.first(); account > 0; account = users.next(account)) {
            counts& of = by_domain[users.get(account, "domain").to_int()];
            ++of.accounts;
            if (!users.get(account, "type").equals("extensions"))
                continue;
            if (account_regs.count(account))
                ++of.registered;
            else
                ++of.unregistered;
            if (tables::extensions.get(users.get(account, "id").to_int(), "pcap").equals("true"))
                capturing.insert(account_domain(account));
        }
        int64_t sum = 0;
        for (const auto& [domain, of] : by_domain)
            sum += of.regs + of.registered + of.accounts;
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(capturing.size());
    }
    ctrl_run_mutex.unlock("bench_domaininfo_row_walk", 2);
}
BENCHMARK(bench_domaininfo_row_walk)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The naive form: for every domain, every registration is read again to
// find the domain's registered accounts, then its extensions are counted.
void bench_domaininfo_naive(benchmark::State& state)
{
    ctrl_run_mutex.lock("bench_domaininfo_naive", 1);
    build_data(int(state.range(0)));
    for (auto _ : state) {
        int64_t sum = 0;
        const table& domains = tables::domains;
        for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain)) {
            std::map<int32_t, int32_t> registered;
            for (int32_t row = tables::registrations.first(); row > 0; row = tables::registrations.next(row)) {
                if (!tables::registrations.get(row, "event").empty())
                    continue;
                const int32_t account = tables::registrations.get(row, "fuser").to_int();
                if (account_domain(account) == domain)
                    ++registered[account];
            }
            int32_t yes = 0, total = 0;
            const resultset rows = tables::users.list2("domain", shared_string(domain), "type", "extensions");
            for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
                ++total;
                yes += registered.count(*it) ? 1 : 0;
            }
            sum += total ? (100 * yes + total / 2) / total : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    ctrl_run_mutex.unlock("bench_domaininfo_naive", 2);
}
BENCHMARK(bench_domaininfo_naive)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
