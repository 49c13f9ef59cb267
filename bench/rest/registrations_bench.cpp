// The registration list of a domain's administrators with 20,000 bindings
// in the domain (2,000 extensions with 10 each), built under the control
// mutex, once with no other rows in "registrations" and once with 180,000
// bindings of other domains besides:
//   bench_domain_registrations/20000    [under 20 ms]
//   bench_domain_registrations/200000   [within 1.5x of /20000: only the
//                                         domain's rows are walked]
//
// Release build, shared 8-core machine at load 25, means of 3 (targets in
// brackets):
//   bench_domain_registrations/20000    49.5 ms CPU, 220 ms wall  [under 20 ms: missed]
//   bench_domain_registrations/200000   49.6 ms CPU, 180 ms wall  [within 1.5x: 1.0x]
// A profile shows the 3.2 MB answer's copies and first touches of its
// memory (memmove, page faults) and the column look-ups per row on top.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "rest/domain/registration_resources.h"

using namespace pbx;

namespace {

constexpr int accounts_in_domain = 2000;
constexpr int bindings_per_account = 10;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct registration_root {
    int32_t domain = 0;
    int32_t other_domain = 0;
    int rows = 0;
    std::string directory;

    registration_root()
    {
        char pattern[] = "/tmp/pbx_registrations_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("registrations_bench", 1);
        ctrl_load_settings();
        if (!tables::registrations.has_column(shared_string("domain")))
            define_tables();
        // Rows in memory only: no row files, no next-id file per row.
        for (table* t : {&tables::domains, &tables::users, &tables::user_alias, &tables::registrations})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        other_domain = tables::domains.create(false);
        tables::domains.set(other_domain, "name", "other.example.com", false, false);
        for (int i = 0; i < accounts_in_domain; ++i) {
            const int32_t account = tables::users.create(false);
            tables::users.set(account, "type", "extensions", false, false);
            tables::users.set(account, "domain", shared_string(domain), false, false);
            const int32_t name = tables::user_alias.create(false);
            tables::user_alias.set(name, "user", shared_string(account), false, false);
            tables::user_alias.set(name, "domain", shared_string(domain), false, false);
            tables::user_alias.set(name, "name", text(std::to_string(10000 + i)), false, false);
            tables::users.set(account, "alias", shared_string(name), false, false);
            for (int b = 0; b < bindings_per_account; ++b)
                add(domain, account, b);
        }
        ctrl_run_mutex.unlock("registrations_bench", 2);
        std::atexit([] { std::filesystem::remove_all(root().directory); });
    }

    void add(int32_t in_domain, int32_t account, int n)
    {
        table& t = tables::registrations;
        const int32_t row = t.create(false);
        const int64_t now = ticks_now();
        t.set(row, "domain", shared_string(in_domain), false, false);
        t.set(row, "fuser", shared_string(account), false, false);
        t.set(row, "tuser", shared_string(account), false, false);
        t.set(row, "event", "", false, false);
        t.set(row, "start", hex_of_8_bytes(uint64_t(now - ticks_from_seconds(60))), false, false);
        t.set(row, "date", hex_of_8_bytes(uint64_t(now + ticks_from_seconds(3600))), false, false);
        t.set(row, "user_agent", "deskphone/1.0", false, false);
        t.set(row, "contact", text("<sip:" + std::to_string(account) + "@192.0.2." + std::to_string(n) + ":5060>"),
              false, false);
        t.set(row, "adr", "udp:192.0.2.1:5060", false, false);
        ++rows;
    }

    // Bindings of the other domain until the table has total rows.
    void grow_to(int total)
    {
        ctrl_run_mutex.lock("registrations_bench", 3);
        for (int n = 0; rows < total; ++n)
            add(other_domain, 0, n % 200);
        ctrl_run_mutex.unlock("registrations_bench", 4);
    }

    static registration_root& root();
};

registration_root& registration_root::root()
{
    static registration_root r;
    return r;
}

void bench_domain_registrations(benchmark::State& state)
{
    registration_root& r = registration_root::root();
    r.grow_to(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        ctrl_run_mutex.lock("bench_domain_registrations", 1);
        const shared_string body = domain_registrations_json(r.domain, ticks_now());
        ctrl_run_mutex.unlock("bench_domain_registrations", 2);
        bytes = size_t(body.length());
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["rows"] = double(tables::registrations.size());
}
BENCHMARK(bench_domain_registrations)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace
