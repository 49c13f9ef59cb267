// The cost of the domain state a web client asks for at every login and
// reconnect: one domain of 1,000 accounts; the asking account has N
// voicemails and 4 N call-history rows, and the lists are not limited.
//   BM_domain_state_json/N: domain_state_json of the account.
//   BM_naive_builder/N: the baseline, the same text from the same rows and
//     helpers, appended entry by entry to a std::string with snprintf (each
//     value escaped into a temporary first).
//
// Targets: BM_domain_state_json at least as fast as BM_naive_builder at
// N = 5,000 (ratio >= 1.0), and linear: N = 5,000 takes at most 11 times
// N = 500.
//
// Baseline (release build, shared 8-core machine under a load average of
// 17 to 20, one core of 2-7, means of 3 repetitions, CPU time):
//   BM_domain_state_json/500     32.6 ms     BM_naive_builder/500     32.9 ms
//   BM_domain_state_json/5000   291   ms     BM_naive_builder/5000   289   ms
// Ratio naive/ours: 0.99 at 5,000 and 1.01 at 500 (equal within the
// noise); ten times the rows: 8.9 times the time. Both are dominated by the
// call-history table, which reads each of its rows from the row's file.
#include "apps/messaging/domain_state.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "../call/bench_data.h"
#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "apps/messaging/neighbours.h"
#include "core/mutex.h"
#include "db/indexed_table.h"
#include "presence/dialog_info.h"
#include "presence/user_state.h"

using namespace pbx;

namespace {

// The accounts are named 2000 to 2999. The constructor needs at least two of them, because the
// first two become the measured accounts.
constexpr int ds_accounts = 1000;

// The test data for both benchmarks. dir is declared first, so it is constructed before the
// constructor body adds the first row.
struct ds_rows {
    bench_data_directory dir{"/dev/shm", true};
    int32_t domain = 0;
    int32_t small = 0; // 500 voicemails, 2,000 calls
    int32_t large = 0; // 5,000 voicemails, 20,000 calls

    // Builds one account from three linked rows: the settings row, the account whose "id" names
    // it, and the alias whose "user" names the account. It reads domain, so that row has to exist
    // first.
    int32_t add_extension(const std::string& name)
    {
        const int32_t row = bench_add_row(tables::extensions, {{"tagline", "Sales"}});
        const int32_t account = bench_add_row(
            tables::users, {{"domain", shared_string(domain)}, {"type", "extensions"}, {"id", shared_string(row)}});
        const int32_t alias = bench_add_row(tables::user_alias, {{"user", shared_string(account)},
                                                                 {"domain", shared_string(domain)},
                                                                 {"name", shared_string(name.c_str())}});
        // The alias row needs the account's id and the account needs the alias's id, so this
        // second link can only be set once both rows exist.
        tables::users.set(account, shared_string("alias"), shared_string(alias), false, false);
        return account;
    }
    // Gives one account its voicemails and four times as many call records, so 500 messages bring
    // 2,000 calls and 5,000 bring 20,000.
    void fill(int32_t account, int messages)
    {
        // Start times rise by one second per row, durations run from 0 to 299, and every third
        // voicemail is new. The caller's name holds quotes and backslashes, not just plain
        // letters.
        for (int i = 0; i < messages; ++i)
            bench_add_row(tables::messages, {{"user", shared_string(account)},
                                             {"type", "vmail"},
                                             {"start", shared_string(1700000000 + i)},
                                             {"from", "\"Bob \\\"B\\\"\" <sip:+12125550301@b.example.com>"},
                                             {"duration", shared_string(i % 300)},
                                             {"new", i % 3 == 0 ? "true" : "false"},
                                             {"urgent", ""}});
        indexed_table& cdre = tables::cdre;
        for (int i = 0; i < messages * 4; ++i) {
            const int32_t row = cdre.create(false);
            cdre.set(row, shared_string("u"), shared_string(account), false);
            cdre.set(row, shared_string("s"), shared_string(1700000000 + i), false);
            cdre.set(row, shared_string("f"), shared_string("+12125550301"), false);
            cdre.set(row, shared_string("t"), shared_string("2000"), false);
            cdre.set(row, shared_string("o"), shared_string(i % 2 ? "in" : "out"), false);
            // Start of the span that naive_state turns into a duration: "e" minus "c" is
            // 1700000100 - 1700000010 = 90 for every row.
            cdre.set(row, shared_string("c"), shared_string(1700000010 + i), false);
            cdre.set(row, shared_string("e"), shared_string(1700000100 + i), false);
            cdre.write_row(row);
        }
    }

    ds_rows()
    {
        ctrl_run_mutex.lock("domain_state_bench", 1);
        // The code is put in front of a voicemail's id to form its "retrieve" text: id 12 gives
        // "*9712".
        domain = bench_add_row(tables::domains, {{"name", "a.example.com"}, {"code_readvm", "*97"}});
        bench_add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "a.example.com"}});
        // Only the first two accounts, 2000 and 2001, receive messages and calls. The other 998
        // are there to give the accounts list its length.
        for (int i = 0; i < ds_accounts; ++i) {
            const int32_t a = add_extension(std::to_string(2000 + i));
            if (i == 0)
                small = a;
            if (i == 1)
                large = a;
        }
        fill(small, 500);
        fill(large, 5000);
        ctrl_run_mutex.unlock("domain_state_bench", 2);
    }
};

// The rows are built on the first call and then shared, so both benchmarks read the same data and
// the setup is paid once.
ds_rows& rows()
{
    static ds_rows made;
    return made;
}

void BM_domain_state_json(benchmark::State& state)
{
    // Fetch the rows before taking the lock: the first call runs the ds_rows constructor, which
    // locks and unlocks ctrl_run_mutex itself.
    ds_rows& r = rows();
    // Any argument other than 500 selects the large account, so a further size needs its own
    // account and its own branch here.
    const int32_t account = state.range(0) == 500 ? r.small : r.large;
    // The lock is taken once around the whole loop, so the measured time holds no locking.
    ctrl_run_mutex.lock("domain_state_bench", 3);
    for (auto _ : state) {
        const shared_string text = domain_state_json(account);
        benchmark::DoNotOptimize(text.length());
    }
    ctrl_run_mutex.unlock("domain_state_bench", 4);
}
BENCHMARK(BM_domain_state_json)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// ---- the naive builder ----

std::string naive_json(const shared_string& value)
{
    // Quotes the value and puts a backslash before each quote or backslash in it: say "hi" becomes
    // "say \"hi\"", and an empty value becomes a bare pair of quotes.
    std::string out = "\"";
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.at(i);
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The attribute lets the compiler check the arguments from the fourth on against the format, which
// is the third parameter.
void naive_add(std::string& out, bool& first, const char* format, ...) __attribute__((format(printf, 3, 4)));
void naive_add(std::string& out, bool& first, const char* format, ...)
{
    // The separator goes before every entry but the first, so a list never ends in a comma. The
    // caller sets first to true again for each new list.
    if (!first)
        out += ",\r\n";
    first = false;
    // An entry has to fit in 2,047 characters plus the terminator; vsnprintf cuts off what goes
    // beyond that.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

// Appends three lists in turn to one string: the account's voicemails, its calls, and the accounts
// of its domain that it may watch.
std::string naive_state(int32_t account)
{
    const int32_t domain = account_domain(account);
    std::string out = "{ \"action\": \"domain-state\",\r\n\"messages\": [";
    // Computed once outside the loop, since every voicemail in the list has the same recipient.
    const std::string to = naive_json(account_name_addr(account));
    const shared_string code = tables::domains.get(domain, shared_string("code_readvm"));
    bool first = true;
    const resultset messages =
        tables::messages.list2(shared_string("user"), shared_string(account), shared_string("type"), shared_string("vmail"));
    // A negative id marks the end of the result.
    for (resultset::iterator it = messages.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        const std::string retrieve = code.empty() ? "" : std::string(view_of(code)) + std::to_string(id);
        // The temporary strings behind the c_str() pointers live until the end of this full
        // statement, so the formatting has to happen inside this one call.
        naive_add(out, first,
                  "{\"timestamp\":%s,\"from\":%s,\"to\":%s,\"duration\":%s,\"new\":%s,\"attribute\":%s,\"retrieve\":"
                  "\"%s\"}",
                  naive_json(messaging_neighbours.format_rfc1123_date(
                                 tables::messages.get(id, shared_string("start")).to_unsigned()))
                      .c_str(),
                  naive_json(caller_display_text(tables::messages.get(id, shared_string("from")), domain,
                                                 shared_string()))
                      .c_str(),
                  to.c_str(), naive_json(format_duration(tables::messages.get(id, shared_string("duration")))).c_str(),
                  naive_json(tables::messages.get(id, shared_string("new"))).c_str(),
                  naive_json(tables::messages.get(id, shared_string("urgent"))).c_str(), retrieve.c_str());
    }
    out += "],\r\n\"calls\": [";
    first = true;
    indexed_table& cdre = tables::cdre;
    const resultset calls = cdre.list(shared_string("u"), shared_string(account));
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        const shared_string c = cdre.get(id, shared_string("c")), e = cdre.get(id, shared_string("e"));
        // With neither time set the duration is empty text, not 0.
        const std::string duration =
            c.empty() && e.empty() ? "" : std::to_string(uint32_t(e.to_unsigned() - c.to_unsigned()));
        naive_add(out, first, "{\"timestamp\":%s,\"from\":%s,\"to\":%s,\"direction\":%s,\"duration\":\"%s\"}",
                  naive_json(messaging_neighbours.format_rfc1123_date(cdre.get(id, shared_string("s")).to_unsigned()))
                      .c_str(),
                  naive_json(cdre.get(id, shared_string("f"))).c_str(),
                  naive_json(cdre.get(id, shared_string("t"))).c_str(),
                  naive_json(cdre.get(id, shared_string("o"))).c_str(), duration.c_str());
    }
    out += "],\r\n\"accounts\": [";
    first = true;
    const resultset users = tables::users.list(shared_string("domain"), shared_string(domain));
    for (resultset::iterator it = users.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        // The cheaper test on the account's own row comes first, so a disabled account never
        // reaches may_subscribe_dialog.
        if (tables::users.get(id, shared_string("disabled")).equals("true") || !may_subscribe_dialog(id, account))
            continue;
        // The last %s follows the tag with no comma, so the text from call_status_json has to
        // bring its own separator.
        naive_add(out, first, "{\"account\":%s,\"type\":%s,\"name\":%s,\"chatstatus\":\"offline\",\"tag\":%s%s}",
                  naive_json(account_name(id)).c_str(), naive_json(tables::users.get(id, shared_string("type"))).c_str(),
                  naive_json(account_display_name(id)).c_str(),
                  naive_json(tables::extensions.get(tables::users.get(id, shared_string("id")).to_int(),
                                                    shared_string("tagline")))
                      .c_str(),
                  std::string(view_of(call_status_json(id))).c_str());
    }
    out += "]}";
    return out;
}

void BM_naive_builder(benchmark::State& state)
{
    ds_rows& r = rows();
    const int32_t account = state.range(0) == 500 ? r.small : r.large;
    // Held around the loop just as in BM_domain_state_json, so the two timings differ only in the
    // builder.
    ctrl_run_mutex.lock("domain_state_bench", 5);
    for (auto _ : state) {
        const std::string text = naive_state(account);
        benchmark::DoNotOptimize(text.size());
    }
    ctrl_run_mutex.unlock("domain_state_bench", 6);
}
// The same two sizes as BM_domain_state_json, so the ratio can be taken at each.
BENCHMARK(BM_naive_builder)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
