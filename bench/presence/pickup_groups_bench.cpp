// A recalculation that finds nothing changed for an extension that 20
// other extensions watch for pick-up (their merged lists unchanged too),
// against the same recalculation with nobody watching. The extension has 4
// legs (three of them ringing) among 2,000 "legs" rows.
//
// Baseline (release build on the shared 8-core machine; CPU time; target in
// brackets):
//   BM_RecalculateNoWatchers       5.7-5.9 us
//   BM_Recalculate20Watchers       12.3-12.7 us, 2.2x [at most 3x: met].
//   The 20 watchers share one "pickups" text, so the merged list is built
//   once per refresh; before that sharing it was 41 us (7x), most of it in
//   building 20 equal merged lists.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/settings_store.h"
#include "presence/dialog_state.h"
#include "presence/pickup_groups.h"

using namespace pbx;

namespace {

// Times calculate_dialog_state for one extension whose dialogs stay the same, once with its 20
// pick-up watchers registered and once with them set aside. Both benchmarks call recalculate(),
// which takes its rows from a fixture that root() builds once in a temporary directory.
// recalculate() settles the state, runs the timed loop, puts the watchers back and then checks the
// version, the watcher count and the merged list, so that a run that measured something else ends
// as an error.
constexpr int leg_rows = 2000;
constexpr int watcher_count = 20;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct data_root {
    int32_t domain = 0;
    int32_t account = 0;
    std::string dir;

    // Returns the users row, not the extensions row: legs name it in "ext", and dialog_states and
    // pickup_watchers are keyed by it. The rows refer to one another by number, so the user's
    // "alias" can be written only once the alias row exists.
    int32_t extension(const std::string& name, const std::string& pickups)
    {
        const int32_t a = tables::users.create(false);
        const int32_t row = tables::extensions.create(false);
        tables::extensions.set(row, "pickups", text(pickups), false, false);
        tables::users.set(a, "type", "extensions", false, false);
        tables::users.set(a, "id", shared_string(row), false, false);
        tables::users.set(a, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(a), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", text(name), true, false);
        tables::users.set(a, "alias", shared_string(alias), true, false);
        return a;
    }

    data_root()
    {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string;
        // afterwards it holds the real path.
        std::string pattern = "/tmp/pbx_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        dir = pattern;
        // Entered before settings and tables are set up, so that relative paths resolve inside the
        // directory the destructor removes.
        std::filesystem::current_path(dir);
        ctrl_load_settings();
        define_tables();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        tables::domains.set(domain, "code_pickup", "*87", false, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "example.com", false, false);
        account = extension("12", "");

        tables::cobjs.persistent = false;
        tables::legs.persistent = false;
        static const char* const states[] = {"connected", "alerting", "alerting", "holding"};
        int mine = 0;
        for (int i = 0; i < leg_rows; ++i) {
            // True for i = 0, 500, 1000 and 1500, which take states[0] to states[3] in turn; the
            // last three calls become "attendant". The other 1,996 legs share the numbers 100001
            // to 100499, four legs each.
            const bool own = i % (leg_rows / 4) == 0;
            const int32_t call = tables::cobjs.create(false);
            tables::cobjs.set(call, "type", own && mine > 0 ? "attendant" : "extcall", false, false);
            tables::cobjs.set(call, "is", "ringing", false, false);
            tables::cobjs.set(call, "from", text("\"Caller " + std::to_string(i) + "\" <sip:" +
                                                 std::to_string(1000 + i) + "@example.com>;tag=f" +
                                                 std::to_string(i)),
                              false, false);
            tables::cobjs.set(call, "to", "<sip:12@example.com>;tag=t", false, false);
            const int32_t leg = tables::legs.create(false);
            tables::legs.set(leg, "ref", shared_string(call), false, false);
            tables::legs.set(leg, "ext", shared_string(own ? account : 100000 + i % 500), false, false);
            tables::legs.set(leg, "state", own ? states[mine % 4] : "connected", false, false);
            tables::legs.set(leg, "inbound", "false", false, false);
            tables::legs.set(leg, "cid", text("call-" + std::to_string(i)), false, false);
            // Call and leg point at each other, so this half of the link has to wait until the leg
            // has its row number.
            tables::cobjs.set(call, "leg", shared_string(leg), false, false);
            if (own)
                ++mine;
        }
        // Extensions 200 to 219 list "12", the alias given to the account above, which therefore
        // has to exist first.
        for (int i = 0; i < watcher_count; ++i) {
            const int32_t watcher = extension(std::to_string(200 + i), "12");
            update_pickup_state(watcher, domain);
        }
        calculate_dialog_state(account);
    }
    ~data_root()
    {
        // Leaves the directory before deleting it, so the process does not stand in a removed one.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }
};

data_root& root()
{
    // Built on first use and kept until exit, so repeated runs of a benchmark function reuse the
    // same rows.
    static data_root r;
    return r;
}

void recalculate(benchmark::State& state, bool watched)
{
    data_root& r = root();
    // Brings the lists up to date before the version is read, so the timed calls start from a
    // settled state.
    calculate_dialog_state(r.account);
    // Nobody watching: the extension's watchers are set aside for the loop.
    resultset watchers;
    // The entry must exist, since mapped() on an empty node handle is undefined; the fixture's
    // watchers provide it.
    if (!watched)
        watchers = pickup_watchers.extract(r.account).mapped();
    const int32_t version = dialog_states[r.account].version;
    for (auto _ : state)
        calculate_dialog_state(r.account);
    // Restored before the check below, which expects 20 watchers in both variants, and for
    // whichever benchmark runs next.
    if (!watched)
        pickup_watchers[r.account] = watchers;
    if (dialog_states[r.account].version != version || pickup_watchers.at(r.account).size() != watcher_count)
        state.SkipWithError("the lists changed");
    // Counts the early entries of the first merged list; with none, the loop would have run
    // without the ringing calls it is meant to carry.
    size_t early = 0;
    for (const dialog_list_entry& e : pickup_states.begin()->second.entries)
        early += e.state == dialog_early;
    if (early == 0)
        state.SkipWithError("the merged list lacks the ringing calls");
}

void BM_RecalculateNoWatchers(benchmark::State& state) { recalculate(state, false); }
BENCHMARK(BM_RecalculateNoWatchers);

void BM_Recalculate20Watchers(benchmark::State& state) { recalculate(state, true); }
BENCHMARK(BM_Recalculate20Watchers);

} // namespace
