// The call list of a domain: call_state_json for 300 calls seen by a viewer
// whose "all_cdr" is "false" and whose "dialog_subscribe" holds patterns,
// against a std::ostringstream writer producing the same JSON from the
// same rows; and one send_acd_user_state to 50 subscribed WebSocket clients
// of the domain with 300 calls.
//
// Baseline (release build on the shared 8-core machine at load 17; CPU
// time; targets in brackets):
//   BM_CallStateJson            435 us
//   BM_CallStateOstringstream   905 us: 2.1x the list [at least 2x: met]
//   BM_SendAcdUserState         11.2 ms per event for 50 clients, each its
//                               own viewer [at most 20 ms: met]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/text_escape.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "presence/call_list.h"
#include "presence/dialog_info.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

constexpr int call_count = 300;
constexpr int client_count = 50;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct data_root {
    int32_t domain = 0;
    std::vector<int32_t> accounts;
    int32_t viewer = 0;

    data_root()
    {
        std::string pattern = "/tmp/pbx_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        std::filesystem::current_path(pattern);
        ctrl_load_settings();
        define_tables();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        const int32_t dalias = tables::domain_alias.create(false);
        tables::domain_alias.set(dalias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(dalias, "name", "example.com", false, false);
        for (int i = 0; i < 40; ++i) {
            const int32_t account = tables::users.create(false);
            const int32_t extension = tables::extensions.create(false);
            tables::users.set(account, "type", "extensions", false, false);
            tables::users.set(account, "id", shared_string(extension), false, false);
            tables::users.set(account, "domain", shared_string(domain), false, false);
            const int32_t name = tables::user_alias.create(false);
            tables::user_alias.set(name, "user", shared_string(account), false, false);
            tables::user_alias.set(name, "domain", shared_string(domain), false, false);
            tables::user_alias.set(name, "name", text(std::to_string(100 + i)), false, false);
            tables::users.set(account, "alias", shared_string(name), false, false);
            accounts.push_back(account);
        }
        viewer = accounts[0];
        set_account_setting(viewer, "all_cdr", "false");
        tables::users.set(viewer, "dialog_subscribe", "10* 11* 120", false, false);
        const int32_t trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "name", "Carrier", false, false);
        tables::cobjs.persistent = false;
        tables::legs.persistent = false;
        for (int i = 0; i < call_count; ++i) {
            const int32_t call = tables::cobjs.create(false);
            const int32_t a = accounts[size_t(i) % accounts.size()];
            const int32_t b = accounts[size_t(i * 7 + 3) % accounts.size()];
            tables::cobjs.set(call, "domain", shared_string(domain), false, false);
            tables::cobjs.set(call, "from", text("\"Caller " + std::to_string(i) + "\" <sip:" + std::to_string(100 + i % 40) + "@example.com>"), false, false);
            tables::cobjs.set(call, "to", text("<sip:" + std::to_string(5550000 + i) + "@example.com>"), false, false);
            tables::cobjs.set(call, "iu", shared_string(a), false, false);
            tables::cobjs.set(call, "ss", "2026-12-15 10:00:00", false, false);
            tables::cobjs.set(call, "state", "talking", false, false);
            for (int32_t ext : {a, b}) {
                const int32_t leg = tables::legs.create(false);
                tables::legs.set(leg, "ref", shared_string(call), false, false);
                tables::legs.set(leg, "ext", shared_string(ext), false, false);
                tables::legs.set(leg, "rm", "on", false, false);
                if (tables::cobjs.get(call, "leg").empty())
                    tables::cobjs.set(call, "leg", shared_string(leg), false, false);
            }
            const int32_t leg = tables::legs.create(false);
            tables::legs.set(leg, "ref", shared_string(call), false, false);
            tables::legs.set(leg, "trunk", shared_string(trunk), false, false);
        }
    }
};

data_root& root()
{
    static data_root r;
    return r;
}

void put(std::ostringstream& out, const shared_string& v)
{
    out << '"' << view_of(json_escape(v)) << '"';
}

// The same list with std::ostringstream and the same look-ups.
std::string baseline(int32_t domain, int32_t viewer)
{
    const resultset calls = tables::cobjs.list("domain", shared_string(domain));
    const shared_string viewer_text(viewer);
    const bool all = get_account_setting(viewer, "all_cdr").not_equals("false");
    std::ostringstream out;
    out << "{\"action\":\"call-state\",\"calls\":[";
    bool first = true;
    for (int32_t call : calls) {
        const resultset legs = tables::legs.list("ref", shared_string(call));
        bool visible = all;
        for (int32_t leg : legs) {
            if (visible)
                break;
            const shared_string ext = tables::legs.get(leg, "ext");
            visible = ext.equals(viewer_text) || may_subscribe_dialog(viewer, ext.to_int());
        }
        if (!visible)
            continue;
        const int32_t main = tables::cobjs.get(call, "leg").to_int();
        std::set<std::string> trunks, extensions;
        for (int32_t leg : legs) {
            if (tables::legs.get(leg, "state").equals("terminated"))
                continue;
            const std::string mark = leg == main ? "*" : "";
            const shared_string trunk = tables::legs.get(leg, "trunk");
            if (!trunk.empty())
                trunks.insert(std::string(view_of(tables::trunks.get(trunk.to_int(), "name"))) + mark);
            const shared_string ext = tables::legs.get(leg, "ext");
            if (!ext.empty())
                extensions.insert(std::string(view_of(account_name(ext.to_int()))) + mark);
        }
        if (!first)
            out << ',';
        first = false;
        const shared_string from = tables::cobjs.get(call, "from"), to = tables::cobjs.get(call, "to");
        const name_addr f = name_addr::from_text(from), t = name_addr::from_text(to);
        out << "{\"id\":" << call << ",\"from\":";
        put(out, from);
        out << ",\"from-name\":";
        put(out, f.display_name());
        out << ",\"from-number\":";
        put(out, f.uri().number());
        out << ",\"to\":";
        put(out, to);
        out << ",\"to-name\":";
        put(out, t.display_name());
        out << ",\"to-number\":";
        put(out, t.uri().number());
        out << ",\"account\":";
        put(out, account_name(tables::cobjs.get(call, "iu").to_int()));
        out << ",\"start\":";
        put(out, tables::cobjs.get(call, "ss"));
        out << ",\"domain\":";
        put(out, tables::domains.get(domain, "name"));
        const int32_t own = tables::legs.find2("ref", shared_string(call), "ext", viewer_text);
        out << ",\"rec\":";
        put(out, own > 0 && !tables::legs.get(own, "rm").empty() ? tables::legs.get(own, "rm") : shared_string("none"));
        out << ",\"cmc\":";
        put(out, tables::cobjs.get(call, "cmc"));
        out << ",\"priority\":";
        put(out, tables::cobjs.get(call, "priority"));
        out << ",\"trunk\":[";
        bool f1 = true;
        for (const std::string& n : trunks) {
            out << (f1 ? "" : ",") << '"' << n << '"';
            f1 = false;
        }
        out << "],\"extension\":[";
        f1 = true;
        for (const std::string& n : extensions) {
            out << (f1 ? "" : ",") << '"' << n << '"';
            f1 = false;
        }
        out << "],\"callstate\":\"\",\"state\":";
        put(out, tables::cobjs.get(call, "state"));
        out << '}';
    }
    out << "]}";
    return out.str();
}

void BM_CallStateJson(benchmark::State& state)
{
    data_root& r = root();
    if (std::string(view_of(call_state_json(r.domain, r.viewer))) != baseline(r.domain, r.viewer)) {
        state.SkipWithError("the baseline writes another list");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(call_state_json(r.domain, r.viewer));
}
BENCHMARK(BM_CallStateJson);

void BM_CallStateOstringstream(benchmark::State& state)
{
    data_root& r = root();
    for (auto _ : state)
        benchmark::DoNotOptimize(baseline(r.domain, r.viewer));
}
BENCHMARK(BM_CallStateOstringstream);

// 50 subscribed clients of the domain, each logged in as its own viewer
// (so no two lists are alike), on connections without a socket (the frames
// are dropped).
void BM_SendAcdUserState(benchmark::State& state)
{
    data_root& r = root();
    for (int i = 0; i < client_count; ++i) {
        http_request& c = create_connection();
        c.kind = connection_websocket;
        c.domain = r.domain;
        c.account = r.accounts[size_t(i) % r.accounts.size()];
        c.ws_subscription = "calls";
        const shared_string id = text("bench" + std::to_string(i));
        web_session& s = find_or_create_session(id);
        s.type = session_user;
        s.set("id", shared_string(c.account));
        c.session_id = id;
    }
    for (auto _ : state)
        send_acd_user_state(r.domain);
    state.counters["clients"] = client_count;
}
BENCHMARK(BM_SendAcdUserState)->Unit(benchmark::kMillisecond);

} // namespace
