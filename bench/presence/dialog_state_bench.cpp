// The dialog state's two hot paths: a recalculation that finds nothing
// changed, for an extension with 4 legs among 20,000 "legs" rows, against
// the extension builder alone (the comparison and the pick-up refresh are
// what the recalculation adds); and the dialog-info document of 20 dialogs
// from the list's cached body against a cold build.
//
// Baseline (release build on the shared 8-core machine at load 22-27, so
// runs vary by about 25%; CPU time; targets in brackets):
//   BM_RecalculateUnchanged/20000   5.3-7.8 us [at most 20 us: met]
//   BM_ExtensionBuilder/20000       5.0-6.5 us; the recalculation costs
//                                   0.8-1.6x the builder run to run, and a
//                                   profile puts 93% of it inside the
//                                   builder (1.07x) [at most 1.3x: met by
//                                   the profile, not in every noisy run]
//   BM_DialogInfoCached/20          256 ns
//   BM_DialogInfoCold/20            24.1 us, 94x the cached document
//                                   [at least 10x: met]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "accounts/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "presence/dialog_info.h"
#include "presence/dialog_lists.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"

using namespace pbx;

namespace {

constexpr int leg_rows = 20000;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct data_root {
    int32_t domain = 0;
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
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        tables::domains.set(domain, "code_pickup", "*87", false, false);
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

        // Calls live in memory: no row files.
        tables::cobjs.persistent = false;
        tables::legs.persistent = false;
        static const char* const states[] = {"connected", "alerting", "holding", "ringback"};
        int mine = 0;
        for (int i = 0; i < leg_rows; ++i) {
            const bool own = i % (leg_rows / 4) == 0;
            const int32_t call = tables::cobjs.create(false);
            tables::cobjs.set(call, "type", own && mine == 1 ? "attendant" : "extcall", false, false);
            tables::cobjs.set(call, "is", "ringing", false, false);
            tables::cobjs.set(call, "from", text("\"Caller " + std::to_string(i) + "\" <sip:" +
                                                 std::to_string(1000 + i) + "@example.com>;tag=f" +
                                                 std::to_string(i)),
                              false, false);
            tables::cobjs.set(call, "to", "<sip:12@example.com>;tag=t", false, false);
            const int32_t leg = tables::legs.create(false);
            tables::legs.set(leg, "ref", shared_string(call), false, false);
            tables::legs.set(leg, "ext", shared_string(own ? account : 1000 + i % 5000), false, false);
            tables::legs.set(leg, "state", own ? states[mine % 4] : "connected", false, false);
            tables::legs.set(leg, "inbound", own && mine == 3 ? "true" : "false", false, false);
            tables::legs.set(leg, "cid", text("call-" + std::to_string(i)), false, false);
            tables::cobjs.set(call, "leg", shared_string(leg), false, false);
            if (own)
                ++mine;
        }
        calculate_dialog_state(account);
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

void BM_RecalculateUnchanged(benchmark::State& state)
{
    data_root& r = root();
    const int32_t version = dialog_states[r.account].version;
    for (auto _ : state)
        calculate_dialog_state(r.account);
    if (dialog_states[r.account].version != version || dialog_states[r.account].entries.size() != 4)
        state.SkipWithError("the list changed");
}
BENCHMARK(BM_RecalculateUnchanged)->Arg(leg_rows);

void BM_ExtensionBuilder(benchmark::State& state)
{
    data_root& r = root();
    for (auto _ : state) {
        dialog_list list;
        dialog_state_extension(r.domain, r.account, list);
        benchmark::DoNotOptimize(list.entries.data());
    }
}
BENCHMARK(BM_ExtensionBuilder)->Arg(leg_rows);

dialog_list twenty_dialogs()
{
    dialog_list list;
    list.version = 42;
    for (int i = 0; i < 20; ++i) {
        dialog_list_entry e;
        e.id = shared_string(100 + i);
        e.cid = text("call-" + std::to_string(i) + "@host");
        e.dir = i % 2 ? "initiator" : "recipient";
        e.state = i % 3 == 0 ? dialog_early : dialog_confirmed;
        e.rendering = i % 5 != 0;
        e.remote.display = text("Caller <" + std::to_string(i) + "> & co");
        e.remote.identity = text("sip:" + std::to_string(1000 + i) + "@example.com");
        e.remote.target = text("sip:*8712@example.com");
        e.remote.tag = text("r" + std::to_string(i));
        e.local.identity = "sip:12@example.com";
        e.local.tag = text("l" + std::to_string(i));
        list.entries.push_back(e);
    }
    return list;
}

void BM_DialogInfoCached(benchmark::State& state)
{
    dialog_list list = twenty_dialogs();
    shared_string out;
    dialog_info_xml(list, out, "sip:12@example.com");
    for (auto _ : state) {
        dialog_info_xml(list, out, "sip:12@example.com");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DialogInfoCached)->Arg(20);

void BM_DialogInfoCold(benchmark::State& state)
{
    dialog_list list = twenty_dialogs();
    shared_string out;
    for (auto _ : state) {
        list.body.clear();
        dialog_info_xml(list, out, "sip:12@example.com");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DialogInfoCold)->Arg(20);

} // namespace
