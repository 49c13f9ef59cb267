// The nightly CDR report of a domain with 10,000 calls on the day (one
// trunk leg and one extension leg each: 20,000 leg rows), the tables' row
// files and index blocks on tmpfs as in service. The report runs under the
// control mutex and holds up call handling while it runs.
//   bench_cdr_report_html      send_cdr_report, form "html" (the list built,
//                              the template expanded, the MIME body made;
//                              no relay is set, so nothing is queued)
//   bench_cdr_rows_read        the reference: the same rows read through the
//                              indexed-table API alone (the day's calls of
//                              the domain, each call's six values, its trunk
//                              and extension legs)
// Target: the report at most 500 ms, and at most 1.5x the reference.
//
// Baseline (Release -O2, cores 2-7 of a shared 8-core 2.1 GHz machine
// under a load average of about 17, mean of 5 repetitions):
//   bench_cdr_report_html   270 ms  (sd 12 ms)
//   bench_cdr_rows_read     196 ms  (sd 3 ms)
// The report: within 500 ms, and 1.38x the reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/resultset.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "mail/reports/reports.h"
#include "mail/smtp/email_message.h"
#include "web/web_pages.h"

using namespace pbx;

namespace {

constexpr int cdr_bench_calls = 10000;
// 5 March 2024, 0:00 UTC.
constexpr int64_t cdr_bench_day = 1709596800;

shared_string cdr_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

uint64_t cdr_bench_clock() { return uint64_t(cdr_bench_day + 23 * 3600) * 1000; }

struct cdr_bench_root {
    int32_t domain = 0;
    std::string directory;

    cdr_bench_root()
    {
        char pattern[] = "/dev/shm/pbx_cdr_report_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("cdr_report_bench", 1);
        ctrl_load_settings();
        if (tables::cdr.columns.count(shared_string("y")) == 0)
            define_tables();
        for (table* t : {&tables::domains, &tables::users, &tables::user_alias, &tables::trunks})
            t->directory = shared_string();
        ctrl_write_setting(setting_email_from, shared_string("PBX <pbx@x.test>"));
        builtin_pages[shared_string("email_cdr.htm")] =
            shared_string("<html><head><title>Calls of {ssi variable date}</title></head><body>{ssi variable "
                          "total_calls} calls, {ssi variable total_duration}</body></html>");
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        int32_t trunks[4];
        for (int32_t& t : trunks) {
            t = tables::trunks.create(false);
            tables::trunks.set(t, "name", cdr_bench_text("Trunk " + std::to_string(t)), false, false);
        }
        int32_t accounts[50];
        for (int k = 0; k < 50; ++k) {
            const int32_t account = tables::users.create(false);
            tables::users.set(account, "type", "extensions", false, false);
            tables::users.set(account, "domain", shared_string(domain), false, false);
            const int32_t alias = tables::user_alias.create(false);
            tables::user_alias.set(alias, "user", shared_string(account), false, false);
            tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
            tables::user_alias.set(alias, "name", shared_string(200 + k), false, false);
            tables::users.set(account, "alias", shared_string(alias), false, false);
            accounts[k] = account;
        }
        const shared_string day("20240305");
        for (int i = 0; i < cdr_bench_calls; ++i) {
            const std::string cid = "call-" + std::to_string(i) + "@192.0.2.1";
            const int64_t start = cdr_bench_day + i * 8;
            const int32_t row = tables::cdr.create(false);
            tables::cdr.set(row, "i", cdr_bench_text(cid), false);
            tables::cdr.set(row, "d", shared_string(domain), false);
            tables::cdr.set(row, "f",
                            cdr_bench_text("\"Caller " + std::to_string(i % 1000) + "\" <sip:+4930" +
                                           std::to_string(1234000 + i % 1000) + "@gw.test;user=phone>"),
                            false);
            tables::cdr.set(row, "t", cdr_bench_text("<sip:" + std::to_string(200 + i % 50) + "@pbx.test>"), false);
            tables::cdr.set(row, "t0", cdr_bench_text(std::to_string(start) + ".120"), false);
            tables::cdr.set(row, "t1",
                            i % 5 == 0 ? shared_string() : cdr_bench_text(std::to_string(start + 4) + ".500"), false);
            tables::cdr.set(row, "t2", cdr_bench_text(std::to_string(start + 4 + i % 300) + ".900"), false);
            tables::cdr.set(row, "y", day, false);
            tables::cdr.write_row(row);
            const int32_t trunk_leg = tables::cdrt.create(false);
            tables::cdrt.set(trunk_leg, "cid", cdr_bench_text(cid), false);
            tables::cdrt.set(trunk_leg, "i", shared_string(trunks[i % 4]), false);
            tables::cdrt.write_row(trunk_leg);
            const int32_t extension_leg = tables::cdre.create(false);
            tables::cdre.set(extension_leg, "cid", cdr_bench_text(cid), false);
            tables::cdre.set(extension_leg, "u", shared_string(accounts[i % 50]), false);
            tables::cdre.write_row(extension_leg);
        }
        report_clock_ms = cdr_bench_clock;
        ctrl_run_mutex.unlock("cdr_report_bench", 2);
        std::atexit([] { std::filesystem::remove_all(root().directory); });
    }

    static cdr_bench_root& root();
};

cdr_bench_root& cdr_bench_root::root()
{
    static cdr_bench_root r;
    return r;
}

void bench_cdr_report_html(benchmark::State& state)
{
    const int32_t domain = cdr_bench_root::root().domain;
    const shared_string to("boss@pbx.test"), form("html");
    for (auto _ : state) {
        ctrl_run_mutex.lock("cdr_report_bench", 3);
        send_cdr_report(domain, to, 1, form);
        ctrl_run_mutex.unlock("cdr_report_bench", 4);
    }
}
BENCHMARK(bench_cdr_report_html)->Unit(benchmark::kMillisecond)->UseRealTime();

void bench_cdr_rows_read(benchmark::State& state)
{
    const int32_t domain = cdr_bench_root::root().domain;
    const shared_string y("y"), d("d"), i("i"), f("f"), t("t"), t0("t0"), t1("t1"), t2("t2"), cid("cid"), u("u");
    const shared_string day("20240305"), domain_text(domain);
    for (auto _ : state) {
        ctrl_run_mutex.lock("cdr_report_bench", 5);
        int64_t bytes = 0;
        for (int32_t row : tables::cdr.list2(y, day, d, domain_text)) {
            const shared_string call = tables::cdr.get(row, i);
            bytes += call.length() + tables::cdr.get(row, f).length() + tables::cdr.get(row, t).length() +
                     tables::cdr.get(row, t0).length() + tables::cdr.get(row, t1).length() +
                     tables::cdr.get(row, t2).length();
            for (int32_t leg : tables::cdrt.list(cid, call))
                bytes += tables::cdrt.get(leg, i).length();
            for (int32_t leg : tables::cdre.list(cid, call))
                bytes += tables::cdre.get(leg, u).length();
        }
        benchmark::DoNotOptimize(bytes);
        ctrl_run_mutex.unlock("cdr_report_bench", 6);
    }
}
BENCHMARK(bench_cdr_rows_read)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
