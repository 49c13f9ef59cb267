// The outbound call lists of the agent groups: the periodic check in both
// modes, the choice of the next entry, the call-backs whose turn has come,
// and the agent's own list call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/caller/caller.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "support/log_capture.h"

namespace acd_outbound_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;
using pbx::tables::cobjs;
using pbx::tables::outbounds;

class acd_outbound : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("o.example.com", {{"country_code", "1"}, {"area_code", "212"}, {"code_ob", "*55"}});
        pbx::db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            return number.trim_set(shared_string(" "));
        };
        pbx::acd_pending_callup_agents.clear();
        // The numbers of the lists reach desk phones of the domain.
        for (const char* number : {"301", "302", "303"})
            phone(number);
    }
    void TearDown() override
    {
        pbx::acd_pending_callup_agents.clear();
        app_fixture::TearDown();
    }

    int32_t phone(const std::string& name)
    {
        const int32_t a = account(d_, "extensions", name);
        add(pbx::tables::registrations,
            {{"tuser", num(a)}, {"contact", "sip:" + name + "@127.0.0.1:5060"}, {"callid", "reg-" + name}});
        return a;
    }
    int32_t group(const std::map<std::string, std::string>& settings)
    {
        std::map<std::string, std::string> all = {{"all_agents", "201 202 203 204 205"}};
        for (const auto& [k, v] : settings)
            all[k] = v;
        return account(d_, "acds", "700", all);
    }
    int32_t entry(int32_t group, const std::string& number, const std::string& status = "",
                  const std::string& pos = "", const std::string& time = "")
    {
        return call_test::call_rows::row(outbounds, {{"user", num(group)},
                                                     {"number", number},
                                                     {"name", "Entry " + number},
                                                     {"status", status},
                                                     {"pos", pos},
                                                     {"time", time}});
    }
    // A call of the group in the state, entered at the time.
    int32_t group_call(int32_t group, const char* state, time_ms entered = time_ms::now())
    {
        const int32_t call = call_object(d_, {{"type", "acd"}, {"iu", num(group)}, {"is", state},
                                              {"i7", str(entered.to_text())}, {"lang", "en"}});
        leg(call, "caller-" + num(call), {{"inbound", "true"}});
        return call;
    }
    static std::string col(int32_t e, const char* column) { return str(outbounds.get(e, shared_string(column))); }
    // The list calls the system made: "<target> <entry>" of each "acd"
    // caller object.
    static std::vector<std::string> list_calls()
    {
        std::vector<std::string> out;
        for (const int32_t c : cobjs.list(shared_string("type"), shared_string("caller")))
            out.push_back(str(cobjs.get(c, "is")) + " " + str(cobjs.get(c, "i4")) + " " + str(cobjs.get(c, "i3")) +
                          " " + str(cobjs.get(c, "i5")));
        return out;
    }

    int32_t d_ = 0;
};

// The system calls the list: as many as keep `cumw` calls queued, only
// with `cuma` agents available, each dialled entry counted and marked.
TEST_F(acd_outbound, the_system_keeps_the_queue_filled)
{
    for (const char* name : {"201", "202"})
        phone(name);
    test_support::log_capture log(pbx::log_category_app, 9);

    // Enough calls queued already.
    const int32_t full = group({{"callup", "true"}, {"cumw", "3"}, {"cuto", "25"}});
    const int32_t e1 = entry(full, "301");
    group_call(full, "waiting");
    group_call(full, "waiting");
    group_call(full, "init");
    pbx::acd_check_calls();
    EXPECT_TRUE(list_calls().empty());
    EXPECT_EQ(col(e1, "status"), "");

    // Two calls wanted, three entries: the first two are dialled.
    for (const int32_t c : cobjs.list(shared_string("iu"), shared_string(full)))
        cobjs.remove(c);
    const int32_t e2 = entry(full, "302");
    const int32_t e3 = entry(full, "303");
    pbx::tables::acds.set(pbx::acd_settings_row(full), "cumw", text("2"), false, false);
    const time_ms before = time_ms::now();
    pbx::acd_check_calls();
    EXPECT_EQ(list_calls(), (std::vector<std::string>{"acd 301 700 " + num(e1), "acd 302 700 " + num(e2)}));
    for (const int32_t e : {e1, e2}) {
        EXPECT_EQ(col(e, "status"), "Trying");
        EXPECT_EQ(col(e, "atts"), "1");
        EXPECT_GE(time_ms::parse(outbounds.get(e, shared_string("time"))).value, before.value);
    }
    EXPECT_EQ(col(e3, "status"), "");
    const int32_t first = cobjs.find(shared_string("type"), shared_string("caller"));
    EXPECT_EQ(str(cobjs.get(first, "i2")), "25");
    EXPECT_EQ(str(cobjs.get(first, "iu")), "");
    EXPECT_EQ(str(cobjs.get(first, "from")).find("\"Entry 301\" <sip:301@o.example.com>"), 0u)
        << str(cobjs.get(first, "from"));
    EXPECT_TRUE(log.has("7 ACD " + str(pbx::account_name_addr(full)) + ": 2 available, 0 required")) << log.all();
}

// A list number with a line break never becomes part of a request: the
// entry is given up, the next one is dialled.
TEST_F(acd_outbound, a_number_with_a_line_break_is_given_up)
{
    phone("201");
    const int32_t g = group({{"callup", "true"}, {"cumw", "1"}});
    const int32_t bad = entry(g, "301\r\nX-Injected: 1");
    const int32_t good = entry(g, "302");
    pbx::acd_check_calls();
    EXPECT_EQ(col(bad, "status"), "Error");
    EXPECT_EQ(list_calls(), std::vector<std::string>{"acd 302 700 " + num(good)});
}

TEST_F(acd_outbound, too_few_agents_place_nothing)
{
    phone("201");
    const int32_t g = group({{"callup", "true"}, {"cumw", "3"}, {"cuma", "2"}});
    const int32_t e = entry(g, "301");
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::acd_check_calls();
    EXPECT_TRUE(list_calls().empty());
    EXPECT_EQ(col(e, "status"), "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"7 ACD " + str(pbx::account_name_addr(g)) + ": Check calling up"});

    // Switched off: not even the check is logged.
    pbx::tables::acds.set(pbx::acd_settings_row(g), "cudis", text("true"), false, false);
    log.clear();
    pbx::acd_check_calls();
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// An entry is dialled again only `cugap` seconds after its last attempt;
// call-back requests are not list entries.
TEST_F(acd_outbound, the_next_entry_waits_for_the_gap)
{
    const int32_t g = group({{"cugap", "300"}});
    const time_ms ten(1772445600000ull); // 10:00:00
    entry(g, "301", "", "123.4");        // a call-back request
    entry(g, "302", "Trying");
    const int32_t e = entry(g, "303", "", "", str(ten.to_text()));
    EXPECT_EQ(pbx::acd_outbound_next_entry_at(g, time_ms(ten.value + 299999)), 0);
    EXPECT_EQ(pbx::acd_outbound_next_entry_at(g, time_ms(ten.value + 300000)), e);
    const int32_t fresh = entry(g, "301");
    EXPECT_EQ(pbx::acd_outbound_next_entry_at(g, time_ms(ten.value + 1)), fresh);
}

// A call-back is dialled once a call that entered the queue after the
// requester has left it, or at once while no call is past the queue,
// whatever `callup` says.
TEST_F(acd_outbound, a_call_back_waits_for_its_place_in_the_queue)
{
    const int32_t g = group({{"cuto", "30"}});
    const time_ms asked = time_ms::now();
    const int32_t back = entry(g, "301", "", str(asked.to_text()));
    EXPECT_TRUE(pbx::acd_latest_dequeued_entry(g).is_zero());

    group_call(g, "waiting", time_ms(asked.value - 5000)); // still queued: does not count
    group_call(g, "connected", time_ms(asked.value - 1000)); // entered before the requester
    EXPECT_EQ(pbx::acd_latest_dequeued_entry(g).value, asked.value - 1000);
    pbx::acd_check_calls();
    EXPECT_EQ(col(back, "status"), "");

    group_call(g, "ringing", time_ms(asked.value + 1000)); // entered after, and left the queue
    pbx::acd_check_calls();
    EXPECT_EQ(col(back, "status"), "Trying");
    EXPECT_EQ(list_calls(), std::vector<std::string>{"acd 301 700 " + num(back)});
    EXPECT_EQ(str(cobjs.get(cobjs.find(shared_string("type"), shared_string("caller")), "i2")), "30");

    // No call past the queue at all: at once.
    const int32_t other = account(d_, "acds", "710", {{"all_agents", "201"}});
    const int32_t at_once = entry(other, "302", "", str(asked.to_text()));
    pbx::acd_check_calls();
    EXPECT_EQ(col(at_once, "status"), "Trying");
}

// The agents call the list: one available agent per check is rung by
// click-to-dial to the list's star code and is not rung again while marked.
TEST_F(acd_outbound, the_agents_are_rung_one_per_check)
{
    const int32_t a1 = phone("201");
    const int32_t a2 = phone("202");
    const int32_t g = group({});
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::acd_check_calls();
    EXPECT_TRUE(list_calls().empty()); // nothing to call yet

    entry(g, "301", "Error");
    pbx::acd_check_calls();
    EXPECT_EQ(list_calls(), std::vector<std::string>{"c2d2 201 *55700 0"});
    EXPECT_EQ(pbx::acd_pending_callup_agents.count(a1), 1u);
    EXPECT_TRUE(log.has("7 Starting outbound call list for " + str(pbx::account_name_addr(g)))) << log.all();

    // The first agent's phone stops ringing; it stays marked and is passed
    // over.
    for (const int32_t c : cobjs.list(shared_string("type"), shared_string("caller")))
        for (const int32_t l : pbx::tables::legs.list(shared_string("ref"), shared_string(c)))
            pbx::tables::legs.remove(l);
    pbx::acd_check_calls();
    const std::vector<std::string> calls = list_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "c2d2 202 *55700 0");
    EXPECT_EQ(pbx::acd_pending_callup_agents.count(a2), 1u);

    // Without the domain's star code nobody is rung.
    pbx::acd_pending_callup_agents.clear();
    pbx::tables::domains.set(d_, "code_ob", shared_string(), false, false);
    pbx::acd_check_calls();
    EXPECT_EQ(list_calls().size(), 2u);
}

// ---- the agent's own list call ----

class acd_agent_list : public acd_outbound {
protected:
    void SetUp() override
    {
        acd_outbound::SetUp();
        agent_ = phone("201");
        group_ = group({});
    }
    // The agent's call, in the state, with the caller leg of the agent.
    int32_t agent_call(const char* state)
    {
        const int32_t call =
            call_object(d_, {{"type", "acd"}, {"iu", num(group_)}, {"is", state}, {"lang", "en"}});
        leg(call, "agent-" + num(call), {{"ext", num(agent_)}, {"to", "<sip:*55700@o.example.com>"}});
        return call;
    }
    void run(int32_t call, bool restart)
    {
        seen.clear();
        pbx::acd_outbound_call_of_call(call, group_, agent_, restart);
    }
    static std::vector<std::string> played()
    {
        std::vector<std::string> out;
        for (const std::string& line : seen.lines()) {
            const size_t f = line.find(" file=");
            if (line.rfind("post_dialog_state", 0) == 0 && f != std::string::npos)
                out.push_back(line.substr(f + 6, line.find(' ', f + 6) - f - 6));
        }
        return out;
    }
    static std::string to_of(int32_t call)
    {
        return str(pbx::tables::legs.get(cobjs.get(call, "leg").to_int(), shared_string("to")));
    }

    int32_t agent_ = 0;
    int32_t group_ = 0;
};

// Entries "Ok", "Error" and empty: the list starts at the first that is not
// "Ok", and "#" on an entry still in "Error" dials it again.
TEST_F(acd_agent_list, the_list_call_dials_the_first_entry_not_done)
{
    const int32_t done = entry(group_, "301", "Ok");
    const int32_t failed = entry(group_, "302", "Error");
    entry(group_, "303");
    const int32_t call = agent_call("");
    run(call, true);
    EXPECT_EQ(str(cobjs.get(call, "i5")), num(failed));
    EXPECT_EQ(str(cobjs.get(call, "is")), "obs");
    EXPECT_EQ(str(cobjs.get(call, "iu")), num(group_));
    EXPECT_EQ(to_of(call), "Entry 302 <sip:302@o.example.com>");

    cobjs.set(call, "is", text("obc"), false, false);
    run(call, false);
    EXPECT_EQ(str(cobjs.get(call, "i5")), num(failed));
    EXPECT_EQ(str(cobjs.get(call, "is")), "obs");
    (void)done;
}

TEST_F(acd_agent_list, the_agent_hears_why_nothing_is_dialled)
{
    struct case_ {
        const char* what;
        std::vector<const char*> statuses;
        bool logged_in;
        bool restart;
        const char* prompt;
    };
    const case_ cases[] = {
        {"not logged in", {""}, false, true, "ex_permission.wav"},
        {"empty list", {}, true, true, "pb_ob_empty.wav"},
        {"all done at the start", {"Ok", "Ok"}, true, true, "pb_ob_no_pending.wav"},
        {"all done after \"#\"", {"Ok", "Ok"}, true, false, "pb_ob_all_completed.wav"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int32_t e : outbounds.list(shared_string("user"), shared_string(group_)))
            outbounds.remove(e);
        int32_t last = 0;
        for (const char* status : c.statuses)
            last = entry(group_, "301", status);
        // An extension outside the group's agent lists is not logged in to it.
        pbx::tables::acds.set(pbx::acd_settings_row(group_), "all_agents", text(c.logged_in ? "201" : "299"), false,
                              false);
        const int32_t call = agent_call("obc");
        cobjs.set(call, "i5", text(num(last)), false, false);
        run(call, c.restart);
        EXPECT_EQ(str(cobjs.get(call, "is")), "rejecting");
        const std::vector<std::string> files = played();
        ASSERT_EQ(files.size(), 1u) << testing::PrintToString(seen.lines());
        EXPECT_NE(files[0].find(c.prompt), std::string::npos) << files[0];
    }
}

} // namespace acd_outbound_test_cpp
