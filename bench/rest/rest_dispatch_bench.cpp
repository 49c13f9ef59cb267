// The REST router's whole path for PUT
// /rest/domain/<domain>/account/<account>/user_settings (split, decode, the
// log-level tests, the domain found by its "domain_alias" row, the account
// by its alias, dispatch to a handler that does nothing) among 10,000
// domains with 100,000 domain aliases and 100,000 accounts, against the
// same request through a hand-written std::string_view splitter and
// std::unordered_map look-ups.
//
// Results (release build, one core of a shared 8-core machine, CPU time;
// targets in brackets):
//   bench_rest_dispatch            763 ns   [under 5 us: met]
//   bench_rest_dispatch_baseline   125 ns   [router within 2x: not met, 6x]
// Most of the difference is the real tables: the alias index, the alias
// row's "domain", the domain row, and find_account's index and enabled
// test, where the baseline takes two hash look-ups of its own.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "rest/neighbours.h"
#include "rest/router.h"
#include "web/http_request.h"

using namespace pbx;

namespace {

constexpr int domain_count = 10000;
constexpr int aliases_per_domain = 10;
constexpr int accounts_per_domain = 10;

std::string domain_name(int d, int alias) { return "d" + std::to_string(d) + "-" + std::to_string(alias) + ".test"; }
// Account names differ from domain to domain: find_account narrows by the
// name's index first, so a name that every domain has (all 10,000 with an
// "ext3") costs a walk over its rows, about 1.2 ms here; that is the
// account look-up's cost, not the router's.
std::string account_name(int d, int a) { return "e" + std::to_string(d) + "x" + std::to_string(a); }

// The baseline's maps: domain name -> id, (domain id, account name) -> id.
std::unordered_map<std::string, int32_t> domain_map;
std::unordered_map<std::string, int32_t> account_map;

void fill_tables()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    for (const char* c : {"name"})
        tables::domains.add_plain_column(c);
    for (const char* c : {"domain", "name"})
        tables::domain_alias.add_indexed_column(c);
    for (const char* c : {"user", "domain", "name"})
        tables::user_alias.add_indexed_column(c);
    for (const char* c : {"domain", "type", "id"})
        tables::users.add_indexed_column(c);
    for (const char* c : {"alias", "disabled"})
        tables::users.add_plain_column(c);
    for (int i = 0; i < domain_count; ++i) {
        const int32_t d = tables::domains.create(false);
        tables::domains.set(d, "name", shared_string(domain_name(i, 0).c_str()), false, false);
        for (int a = 0; a < aliases_per_domain; ++a) {
            const std::string name = domain_name(i, a);
            const int32_t row = tables::domain_alias.create(false);
            tables::domain_alias.set(row, "domain", shared_string(d), false, false);
            tables::domain_alias.set(row, "name", shared_string(name.c_str()), false, false);
            domain_map.emplace(name, d);
        }
        for (int a = 0; a < accounts_per_domain; ++a) {
            const std::string name = account_name(i, a);
            const int32_t account = tables::users.create(false);
            const int32_t alias = tables::user_alias.create(false);
            tables::user_alias.set(alias, "user", shared_string(account), false, false);
            tables::user_alias.set(alias, "domain", shared_string(d), false, false);
            tables::user_alias.set(alias, "name", shared_string(name.c_str()), false, false);
            tables::users.set(account, "domain", shared_string(d), false, false);
            tables::users.set(account, "alias", shared_string(alias), false, false);
            tables::users.set(account, "type", "extensions", false, false);
            account_map.emplace(std::to_string(d) + "/" + name, account);
        }
    }
    // Logging on, the WEBSERVER level below the request line's.
    logging_on = true;
    log_set_level(log_category_webserver, shared_string("4"));
}

int32_t handled = 0;

void stub_user_settings(http_request&, int32_t domain, int32_t account, const shared_string&,
                        const shared_string& body)
{
    handled += domain + account + body.length();
}

std::vector<std::string> request_paths()
{
    std::vector<std::string> paths;
    for (int i = 0; i < 64; ++i) {
        const int d = (i * 7919) % domain_count;
        paths.push_back("/rest/domain/" + domain_name(d, i % aliases_per_domain) + "/account/" +
                        account_name(d, i % accounts_per_domain) + "/user_settings");
    }
    return paths;
}

void bench_rest_dispatch(benchmark::State& state)
{
    fill_tables();
    rest_hooks.rest_user_settings = stub_user_settings;
    http_request c;
    const shared_string method("PUT"), body("{\"a\":\"1\"}"), type("application/json"), host("pbx.test"),
        query;
    std::vector<shared_string> paths;
    for (const std::string& p : request_paths())
        paths.emplace_back(p.c_str());
    size_t n = 0;
    for (auto _ : state) {
        rest_dispatch(c, method, paths[n++ % paths.size()], body, type, host, query);
        benchmark::DoNotOptimize(handled);
    }
    if (handled == 0)
        state.SkipWithError("the handler was not reached");
}
BENCHMARK(bench_rest_dispatch);

// The same request through a hand-written splitter and hash maps.
void baseline_dispatch(std::string_view path, std::string_view body)
{
    std::string_view segments[8];
    int count = 0;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > pos) {
            if (count < 8)
                segments[count] = path.substr(pos, slash - pos);
            ++count;
        }
        pos = slash + 1;
    }
    if (count < 6 || segments[0] != "rest" || segments[1] != "domain" || segments[3] != "account")
        return;
    std::string domain_key(segments[2]);
    for (char& ch : domain_key)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    const auto d = domain_map.find(domain_key);
    if (d == domain_map.end())
        return;
    std::string account_key = std::to_string(d->second) + "/";
    account_key.append(segments[4]);
    const auto a = account_map.find(account_key);
    if (a == account_map.end())
        return;
    if (segments[5] == "user_settings")
        handled += d->second + a->second + int32_t(body.size());
}

void bench_rest_dispatch_baseline(benchmark::State& state)
{
    fill_tables();
    const std::vector<std::string> paths = request_paths();
    const std::string body = "{\"a\":\"1\"}";
    size_t n = 0;
    for (auto _ : state) {
        baseline_dispatch(paths[n++ % paths.size()], body);
        benchmark::DoNotOptimize(handled);
    }
}
BENCHMARK(bench_rest_dispatch_baseline);

} // namespace
