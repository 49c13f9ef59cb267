// The control side's lookups of bindings in a "registrations" table of
// 100,000 rows: the live contacts of an account with 5 of them
// (get_account_contacts) against a walk over every row, which is what the
// lookup would cost without the "tuser" and "event" indexes; and the
// decision on a refresh whose row is found by its Call-ID
// (registration_request, the answer posted and dropped).
//
// Baseline (release build on the shared 8-core machine, load about 17;
// CPU time; targets in brackets):
//   BM_AccountContacts/100000     3.0 us [at most 10 us: met]
//   BM_ScanAllRows/100000         13.4 ms, 4,400x the lookup [at least
//                                 100x: met]
//   BM_RefreshByCallId/100000     4.6 us [at most 20 us: met]
//
// BM_RefreshNewCallId (a refresh under a fresh Call-ID and From tag, the
// binding found by its Contact) and BM_AuthorizeExtension (the policy of a
// known extension with a password); release build on one core of the
// shared 15-core machine under the load of other work, medians of five,
// three rounds alternating with the build before:
//   BM_RefreshNewCallId/100000    4.7-6.4 us (5.9-9.0 us while the From
//                                 went through the whole name-addr parse,
//                                 and once more for the access list's
//                                 party name, and the account checks
//                                 copied their values out of the packed
//                                 rows)
//   BM_AuthorizeExtension         0.96-1.51 us (1.28-1.87 us)
// The exchange's control thread (bench/app/register_instructions.sh):
// 90.2k instructions per REGISTER without digest before, 76.7k after;
// with digest 105.6k before, 92.3k after. What is left: the row's cells
// written (an unpack of the packed row, the Call-ID's index entry moved)
// and packed again, the account looked up, the strings shared and
// released on the way, the 200's datagram sent.
// With the binding's values written into the packed row at once (and the
// send of the server half's packets reading the connection name in place,
// an account's setting reading its row number in place, a column's hint
// compared in place): 76.3k before, 66.2k after without digest (the bus
// messages' handling alone 67.0k, 56.2k); 92.3k before, 80.0k after with
// it (79.7k, 67.5k). BM_RefreshNewCallId/100000 then 5.3 us,
// BM_RefreshByCallId 3.2 us (medians of five, under load).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "presence/live_contacts.h"
#include "presence/reg_control.h"
#include "presence/reg_policy.h"

using namespace pbx;

namespace {

constexpr int rows = 100000;

struct data_root {
    int32_t account = 0;
    std::string dir;

    data_root()
    {
        std::string pattern = "/tmp/pbx_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        dir = pattern;
        std::filesystem::current_path(dir);
        ctrl_load_settings();
        define_tables();
        const int32_t domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "example.com", false, false);
        account = tables::users.create(false);
        const int32_t extension = tables::extensions.create(false);
        tables::users.set(account, "type", "extensions", false, false);
        tables::users.set(account, "id", shared_string(extension), false, false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        const int32_t name = tables::user_alias.create(false);
        tables::user_alias.set(name, "user", shared_string(account), false, false);
        tables::user_alias.set(name, "domain", shared_string(domain), false, false);
        tables::user_alias.set(name, "name", "12", false, false);
        tables::users.set(account, "alias", shared_string(name), false, false);
        const shared_string date = hex_of_8_bytes(uint64_t(ticks_now() + 86400 * counter_frequency));
        table& t = tables::registrations;
        // Bindings live in memory unless saved: no index file per new row.
        t.persistent = false;
        for (int i = 0; i < rows; ++i) {
            const int32_t row = t.create(false);
            const bool mine = i % (rows / 5) == 0;
            t.set(row, "tuser", shared_string(mine ? account : 1000 + i % 5000), false, false);
            t.set(row, "fuser", shared_string(mine ? account : 1000 + i % 5000), false, false);
            t.set(row, "event", shared_string(), false, false);
            t.set(row, "contact", shared_string(("<sip:u" + std::to_string(i) + "@192.0.2.1:5060>").c_str()), false,
                  false);
            t.set(row, "callid", shared_string(("call-" + std::to_string(i)).c_str()), false, false);
            t.set(row, "date", date, false, false);
        }
    }
    ~data_root()
    {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }
};

data_root& root()
{
    static data_root r;
    return r;
}

void BM_AccountContacts(benchmark::State& state)
{
    const int32_t account = root().account;
    for (auto _ : state) {
        account_contacts c;
        get_account_contacts(c, account);
        if (c.registrations.size() != 5)
            state.SkipWithError("expected 5 registrations");
        account_contacts_release(c);
    }
}
BENCHMARK(BM_AccountContacts)->Arg(rows);

void BM_ScanAllRows(benchmark::State& state)
{
    const shared_string target(root().account);
    const shared_string tuser("tuser");
    table& t = tables::registrations;
    for (auto _ : state) {
        int found = 0;
        for (int32_t row = t.first(); row > 0; row = t.next(row))
            found += t.get(row, tuser).equals(target);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanAllRows)->Arg(rows);

// A refresh of the binding of row 20000 as its phone sends it.
register_request refresh_request()
{
    accounts_neighbours.registration_status_mail = [](int32_t, const shared_string&) {};
    register_request request;
    request.call_id = "call-20000";
    request.cseq = 2;
    request.from = "<sip:12@example.com>;tag=1";
    request.to = "<sip:12@example.com>";
    request.transport = "udp";
    request.connection = "udp:1";
    request.expires = "3600";
    request.contact = "<sip:u20000@192.0.2.1:5060>";
    request.source = address_port(shared_string("\xc0\x00\x02\x01", 4), 5060);
    return request;
}

// Runs each request that next gives, emptying the server half's queue now
// and then (the answers go nowhere), and checks that no row was made.
template <typename Next>
void run_refreshes(benchmark::State& state, register_request& request, Next next)
{
    int n = 0;
    for (auto _ : state) {
        next(request, n);
        registration_request(request);
        if (++n % 256 == 0) {
            state.PauseTiming();
            pbxsrv_soap();
            state.ResumeTiming();
        }
    }
    pbxsrv_soap();
    if (tables::registrations.size() != rows)
        state.SkipWithError("the refresh made a row");
}

void BM_RefreshByCallId(benchmark::State& state)
{
    (void)root();
    register_request request = refresh_request();
    run_refreshes(state, request, [](register_request&, int) {});
}
BENCHMARK(BM_RefreshByCallId)->Arg(rows);

// A phone's periodic REGISTER as a load generator sends it: a fresh
// Call-ID and From tag each time, so the binding is found by its Contact.
// The Call-IDs cycle over 4096 texts made beforehand.
void BM_RefreshNewCallId(benchmark::State& state)
{
    const int32_t extension = tables::users.get(root().account, "id").to_int();
    tables::extensions.set(extension, "password", "secret", false, false);
    std::vector<shared_string> call_ids, froms;
    for (int i = 0; i < 4096; ++i) {
        call_ids.emplace_back(("refresh-" + std::to_string(i) + "@192.0.2.1").c_str());
        froms.emplace_back(("<sip:12@example.com>;tag=" + std::to_string(i)).c_str());
    }
    register_request request = refresh_request();
    request.cseq = 1;
    run_refreshes(state, request, [&](register_request& r, int n) {
        r.call_id = call_ids[size_t(n % 4096)];
        r.from = froms[size_t(n % 4096)];
    });
}
BENCHMARK(BM_RefreshNewCallId)->Arg(rows);

// The policy of a REGISTER from a known extension with a password: its
// credentials posted to the server half.
void BM_AuthorizeExtension(benchmark::State& state)
{
    const int32_t extension = tables::users.get(root().account, "id").to_int();
    tables::extensions.set(extension, "password", "secret", false, false);
    register_authorize_request request;
    request.call_id = "authorize-1@192.0.2.1";
    request.from = "<sip:12@example.com>;tag=1";
    request.to = "<sip:12@example.com>";
    request.source = "udp:192.0.2.1:5060";
    request.connection = "udp:1";
    int n = 0;
    for (auto _ : state) {
        allow_web_client_registration(request);
        if (++n % 256 == 0) {
            state.PauseTiming();
            pbxsrv_soap();
            state.ResumeTiming();
        }
    }
    pbxsrv_soap();
}
BENCHMARK(BM_AuthorizeExtension);

} // namespace
