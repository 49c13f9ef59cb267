// is_system_admin with Basic credentials against 1,000 "admins" rows (half
// of them domain administrators): the row test finds the rows of the name
// through the table's index of "name", against a walk over every row.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   bench_basic_auth       610 ns CPU (1.25 us wall)   [under 10 us]
//   bench_basic_auth_scan   19 us CPU (33 us wall)      [the walk the index saves]
#include "rest/access.h"

#include <benchmark/benchmark.h>

#include <string>

#include "core/encoding.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "net/tcp_socket.h"
#include "web/http_request.h"

using namespace pbx;

namespace {

constexpr int rows = 1000;

// The rows in memory only (no table directory): "adminN" / "pwN", every
// second one of domain 1.
void fill_admins()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    table& admins = tables::admins;
    for (const char* c : {"name", "domain"})
        admins.add_indexed_column(c);
    for (const char* c : {"password", "email", "phone", "adr"})
        admins.add_plain_column(c);
    for (int i = 0; i < rows; ++i) {
        const int32_t row = admins.create(false);
        const std::string n = std::to_string(i);
        admins.set(row, "name", shared_string(("admin" + n).c_str()), false, false);
        admins.set(row, "domain", i % 2 ? shared_string("1") : shared_string(), false, false);
        admins.set(row, "password", shared_string(("pw" + n).c_str()), false, false);
        admins.set(row, "adr", i % 4 == 0 ? shared_string("192.0.2.0/24") : shared_string(), false, false);
    }
}

// A connection from 192.0.2.10 whose request carries the credentials.
void prepare(http_request& c, const std::string& user_and_password)
{
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = address_port(shared_string("\xc0\x00\x02\x0a", 4), 40000);
    c.socket.record = record;
    const shared_string credentials(user_and_password.data(), int(user_and_password.size()));
    c.headers = "GET /rest/system/config HTTP/1.1\r\nHost: pbx.example\r\nAuthorization: Basic ";
    c.headers.append(base64_encode(credentials, 0));
    c.headers.append("\r\n");
}

const char* const logins[] = {"admin998:pw998", "admin0:pw0", "admin500:pw500", "admin998:wrong"};

void bench_basic_auth(benchmark::State& state)
{
    fill_admins();
    http_request c[4];
    for (int i = 0; i < 4; ++i)
        prepare(c[i], logins[i]);
    int n = 0;
    int passed = 0;
    for (auto _ : state) {
        const bool ok = is_system_admin(c[n % 4]);
        passed += ok;
        benchmark::DoNotOptimize(ok);
        ++n;
    }
    // The first three pass (the second and third through their address
    // lists), the wrong password does not.
    if (passed != (n / 4) * 3 + (n % 4 < 3 ? n % 4 : 3))
        state.SkipWithError("wrong answers");
}
BENCHMARK(bench_basic_auth);

// The same row test as a walk over every row.
void bench_basic_auth_scan(benchmark::State& state)
{
    fill_admins();
    const table& admins = tables::admins;
    const shared_string name_column("name"), domain_column("domain"), password_column("password");
    const shared_string names[] = {"admin998", "admin0", "admin500", "admin998"};
    const shared_string passwords[] = {"pw998", "pw0", "pw500", "wrong"};
    int n = 0;
    for (auto _ : state) {
        int32_t found = 0;
        for (int32_t id = admins.first(); id != 0; id = admins.next(id)) {
            if (admins.get(id, name_column).equals(names[n % 4]) && admins.get(id, domain_column).empty() &&
                ct_equals(admins.get(id, password_column), passwords[n % 4])) {
                found = id;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        ++n;
    }
}
BENCHMARK(bench_basic_auth_scan);

} // namespace
