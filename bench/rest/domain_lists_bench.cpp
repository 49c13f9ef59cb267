// The account lists of a domain's administration for 5,000 extensions, each
// with 2 names, 1 cell number, 1 phone and 2 registrations, built under the
// control mutex:
//   bench_domain_extensions   GET /rest/domain/<d>/extensions   [under 30 ms,
//                                                                within 3x of the baseline]
//   bench_domain_users        GET /rest/domain/<d>/users        [within 3x of the baseline]
//   bench_domain_rows_baseline  each extension's "users" and "extensions"
//                               rows read once with get_row
//
// Release build, shared 8-core machine at load 15, medians of 3 (targets in
// brackets):
//   bench_domain_extensions     90 ms   [under 30 ms: missed; within 3x of the baseline]
//   bench_domain_users          47 ms   [within 3x of the baseline]
//   bench_domain_rows_baseline 155 ms   (copies every column of both rows into maps)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "presence/reg_policy.h"
#include "rest/domain/account_lists.h"

using namespace pbx;

namespace {

// Keep this at or below 90,000 if the generated names are to stay five and six digits long: the
// loop adds the index to 10000 and to 110000, so 5,000 extensions get 10000 to 14999 and 110000 to
// 114999, with no name used twice.
constexpr int extension_count = 5000;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct data_root {
    int32_t domain = 0;
    std::string directory;

    // Builds all rows once while holding ctrl_run_mutex. An account's rows refer to each other by
    // row id stored as text, so each row is created before its id is written into another.
    data_root()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pbx_domain_lists_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        // This moves the whole process, and it comes before the settings and tables are set up so
        // that any relative path they use resolves inside the new directory.
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("domain_lists_bench", 1);
        ctrl_load_settings();
        define_tables();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        const shared_string d(domain);
        for (int i = 0; i < extension_count; ++i) {
            const int32_t account = tables::users.create(false);
            const int32_t extension = tables::extensions.create(false);
            const shared_string a(account);
            // "type" and "domain" are the two columns by which the baseline finds its accounts; an
            // account lacking either would drop out of its walk.
            tables::users.set(account, "type", "extensions", false, false);
            // The account's link to its "extensions" row, which the baseline turns back into a row
            // id with to_int.
            tables::users.set(account, "id", shared_string(extension), false, false);
            tables::users.set(account, "domain", d, false, false);
            tables::users.set(account, "ani", text("+4930" + std::to_string(100000 + i)), false, false);
            tables::extensions.set(extension, "first_name", text("First" + std::to_string(i)), false, false);
            tables::extensions.set(extension, "display_name", text("Last" + std::to_string(i)), false, false);
            tables::extensions.set(extension, "password", "Xk9#mQ2$vL7!pR4&", false, false);
            tables::extensions.set(extension, "web_pass", "weak", false, false);
            for (int n = 0; n < 2; ++n) {
                const int32_t name = tables::user_alias.create(false);
                tables::user_alias.set(name, "user", a, false, false);
                tables::user_alias.set(name, "domain", d, false, false);
                tables::user_alias.set(name, "name", text(std::to_string(n * 100000 + 10000 + i)), false, false);
                // Both names point to the account, but only the first is named by the account's
                // own "alias". For i = 7 that is 10007, while 110007 is reachable only through its
                // "user" value.
                if (n == 0)
                    tables::users.set(account, "alias", shared_string(name), false, false);
            }
            const int32_t cell = tables::cells.create(false);
            tables::cells.set(cell, "user", a, false, false);
            tables::cells.set(cell, "number", text("+4917" + std::to_string(100000 + i)), false, false);
            const int32_t phone = tables::macs.create(false);
            char mac[16];
            // Six hex digits follow the fixed six characters, so i = 4999 gives 0004F2001387: 12
            // characters and the terminator, within the 16 bytes.
            snprintf(mac, sizeof mac, "0004F2%06X", i);
            tables::macs.set(phone, "adr", mac, false, false);
            tables::macs.set(phone, "user", a, false, false);
            // The phone's account is entered in this index by a separate call once "user" is set;
            // the row is new, so the text for an earlier account is empty.
            update_phone_account_index(phone, shared_string(), a);
            for (int r = 0; r < 2; ++r) {
                const int32_t registration = tables::registrations.create(false);
                tables::registrations.set(registration, "tuser", a, false, false);
                // One row of each account has an empty event and the other "presence", which makes
                // 5,000 of each kind and 10,000 rows in total.
                tables::registrations.set(registration, "event", r == 0 ? "" : "presence", false, false);
            }
        }
        ctrl_run_mutex.unlock("domain_lists_bench", 2);
        std::atexit([] { std::filesystem::remove_all(root().directory); });
    }
    static data_root& root();
};

data_root& data_root::root()
{
    // Constructed on the first call only, so whichever benchmark runs first builds the rows and
    // the later ones, and repeated runs, share them.
    static data_root r;
    return r;
}

void bench_domain_extensions(benchmark::State& state)
{
    // Fetched ahead of the timed loop, which keeps the build out of the measurement, and ahead of
    // the lock, because the constructor locks ctrl_run_mutex itself.
    const int32_t domain = data_root::root().domain;
    size_t bytes = 0;
    for (auto _ : state) {
        // Locking is inside the loop, so each measured pass includes one lock and unlock as well
        // as building the answer.
        ctrl_run_mutex.lock("bench_domain_extensions", 1);
        const shared_string body = domain_extensions_json(domain, ticks_now());
        ctrl_run_mutex.unlock("bench_domain_extensions", 2);
        // Overwritten on every pass; the counter reports the length of the last answer.
        bytes = size_t(body.length());
        // Makes the compiler treat the answer as used, so that building it cannot be dropped. The
        // body is also released within the measured pass.
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(bench_domain_extensions)->Unit(benchmark::kMillisecond);

void bench_domain_users(benchmark::State& state)
{
    const int32_t domain = data_root::root().domain;
    for (auto _ : state) {
        ctrl_run_mutex.lock("bench_domain_users", 1);
        const shared_string body = domain_users_json(domain);
        ctrl_run_mutex.unlock("bench_domain_users", 2);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(bench_domain_users)->Unit(benchmark::kMillisecond);

// Each extension's two rows read once, nothing more.
void bench_domain_rows_baseline(benchmark::State& state)
{
    const int32_t domain = data_root::root().domain;
    for (auto _ : state) {
        ctrl_run_mutex.lock("bench_domain_rows_baseline", 1);
        size_t values = 0;
        // One map object serves both tables and all accounts, so it is not constructed anew for
        // each row.
        row_values row;
        // find2 yields the first matching account and next_same2 the next one with the same values
        // in both columns; an id of 0 or below ends the walk.
        for (int32_t account = tables::users.find2("domain", shared_string(domain), "type", "extensions");
             account > 0; account = tables::users.next_same2(account, "domain", "type")) {
            tables::users.get_row(account, row);
            values += row.size();
            tables::extensions.get_row(tables::users.get(account, "id").to_int(), row);
            values += row.size();
        }
        ctrl_run_mutex.unlock("bench_domain_rows_baseline", 2);
        // The sum depends on the size of every row read, which gives the reads a result that is
        // used.
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(bench_domain_rows_baseline)->Unit(benchmark::kMillisecond);

} // namespace
