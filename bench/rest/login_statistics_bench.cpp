// login_statistics_update on every login, with the "weblogin" rows on disk
// in a table directory of their own:
//   bench_login_statistics          a success of an account with 5,000 rows
//                                   (the previous success row is replaced)
//   bench_login_statistics_scale/N  a success of one account with 50 rows,
//                                   among N accounts of the same domain
//                                   with 50 rows each (1 and 1,000)
//
// Baseline (release build, shared 8-core machine under load, one core;
// targets in brackets). Most of the wall time is the row file written and
// the one removed on every login:
//   bench_login_statistics             2.3 ms wall, 0.97 ms CPU   [under 2 ms]
//   bench_login_statistics_scale/1     2.6 ms wall, 1.2 ms CPU
//   bench_login_statistics_scale/1000  2.4 ms wall, 0.53 ms CPU   [within 2x of /1]
#include "rest/session/login_statistics.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "net/tcp_socket.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

// An empty "weblogin" in a new directory under /tmp.
void fresh_table()
{
    static std::string directory;
    if (!directory.empty())
        std::filesystem::remove_all(directory);
    else
        std::atexit([] { std::filesystem::remove_all(directory); });
    // Rows are kept for 14 days, the default.
    ctrl_read_registry = [](int index) {
        return index == setting_login_storage_duration ? shared_string("1209600") : default_settings_reader(index);
    };
    char name[] = "/tmp/login_statistics_bench_XXXXXX";
    if (!mkdtemp(name))
        std::abort();
    directory = name;
    indexed_table& t = tables::weblogin;
    for (const char* c : {"account", "domain"})
        t.add_column(shared_string(c), true);
    for (const char* c : {"url", "address", "stamp", "failures", "success", "ua"})
        t.add_column(shared_string(c), false);
    t.load(shared_string(directory.c_str()));
}

// Rows of successes of the account in domain "1", stamped now.
void add_rows(const std::string& account, int count)
{
    indexed_table& t = tables::weblogin;
    const shared_string stamp = time_ms::now().to_text();
    for (int i = 0; i < count; ++i) {
        const int32_t row = t.create(false);
        t.set(row, "account", shared_string(account.c_str()), false);
        t.set(row, "domain", "1", false);
        t.set(row, "url", "https://pbx.test/index.htm", false);
        t.set(row, "address", "192.0.2.10:40000", false);
        t.set(row, "stamp", stamp, false);
        t.set(row, "failures", "1", false);
        t.set(row, "success", "true", false);
        t.set(row, "ua", "Browser/1.0", false);
        t.write_row(row);
    }
}

void prepare(http_request& c, web_session& s, const char* account)
{
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = address_port(shared_string("\xc0\x00\x02\x0a", 4), 40000);
    c.socket.record = record;
    c.tls = true;
    c.host = "pbx.test";
    c.headers = "POST /rest/system/session HTTP/1.1\r\nUser-Agent: Browser/1.0\r\n";
    s.set("login_name", account);
    s.set("login_domain", "1");
    s.set("ip", "192.0.2.10:40000");
    s.set("filename", "index.htm");
}

// The table of the current benchmark: the library calls a benchmark
// several times, and filling 50,000 row files takes a while.
bool table_is(int accounts, int rows)
{
    static int filled_accounts = -1, filled_rows = -1;
    if (filled_accounts == accounts && filled_rows == rows)
        return true;
    filled_accounts = accounts;
    filled_rows = rows;
    return false;
}

void bench_login_statistics(benchmark::State& state)
{
    if (!table_is(1, 5000)) {
        fresh_table();
        add_rows("40@pbx.test", 5000);
    }
    http_request c;
    web_session s;
    prepare(c, s, "40@pbx.test");
    for (auto _ : state)
        login_statistics_update(c, s, true);
    if (tables::weblogin.row_ids.size() != 5000 ||
        tables::weblogin.get(tables::weblogin.last(), "failures").to_int() < 2)
        state.SkipWithError("the success row was not replaced");
}
BENCHMARK(bench_login_statistics)->Unit(benchmark::kMicrosecond);

void bench_login_statistics_scale(benchmark::State& state)
{
    if (!table_is(int(state.range(0)), 50)) {
        fresh_table();
        for (int a = 1; a < state.range(0); ++a)
            add_rows("other" + std::to_string(a) + "@pbx.test", 50);
        add_rows("40@pbx.test", 50);
    }
    http_request c;
    web_session s;
    prepare(c, s, "40@pbx.test");
    for (auto _ : state)
        login_statistics_update(c, s, true);
}
BENCHMARK(bench_login_statistics_scale)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
