// Keys and the end of legs on an agent-group call: the caller's keys
// (call-back request, key actions, rating), the agents' keys, the end
// reasons and how the other legs end, and the missed-call bookkeeping with
// the automatic logout of agents who let a call ring out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/common/call_app.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "presence/dialog_neighbours.h"

namespace acd_input_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;

// "<group> <call> <state> <reason>" of each event report.
inline std::vector<std::string> reports;
// "<domain> <account> <number> <type> <body>" of each chat message.
inline std::vector<std::string> chats;

class acd_input : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("k.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        reports.clear();
        chats.clear();
        pbx::dialog_neighbours.acd_report_event = [](int32_t group, int32_t call, const shared_string& state,
                                                     const shared_string& reason) {
            reports.push_back(num(group) + " " + num(call) + " " + str(state) + " " + str(reason));
        };
        pbx::call_neighbours.send_chat_message = [](int32_t domain, int32_t account, const shared_string& number,
                                                    const shared_string& type, const shared_string& body) {
            chats.push_back(num(domain) + " " + num(account) + " " + str(number) + " " + str(type) + " " + str(body));
        };
    }

    int32_t agent(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "extensions", name, settings);
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    // A call of the group in the state with its caller's leg ("caller-<call>").
    int32_t call_in(int32_t group, const char* state, std::map<std::string, std::string> values = {})
    {
        values.emplace("type", "acd");
        values.emplace("iu", num(group));
        values.emplace("is", state);
        values.emplace("i7", str(time_ms::now().to_text()));
        values.emplace("from", "\"Caller\" <sip:2125550100@k.example.com>");
        values.emplace("to", "<sip:700@k.example.com>");
        values.emplace("lang", "en");
        const int32_t call = call_object(d_, values);
        leg(call, "caller-" + num(call), {{"inbound", "true"}});
        return call;
    }
    static int32_t caller_leg(int32_t call) { return pbx::tables::cobjs.get(call, "leg").to_int(); }
    static std::string cobj(int32_t call, const char* column) { return str(pbx::tables::cobjs.get(call, column)); }
    static void keys(int32_t call, const char* digits, int32_t leg = 0)
    {
        pbx::acd_dtmf_of_call(call, shared_string(digits), leg == 0 ? caller_leg(call) : leg);
    }
    // The files played since the last clear of `seen` ("<files>|flags" or
    // "|noflags").
    static std::vector<std::string> plays()
    {
        std::vector<std::string> out;
        for (const std::string& line : seen.lines()) {
            const size_t f = line.find(" file=");
            const size_t g = line.find(" group=");
            if (line.rfind("post_dialog_state", 0) != 0 || f == std::string::npos || g == std::string::npos)
                continue;
            const std::string head = line.substr(f + 6, g - f - 6);
            const size_t blank = head.rfind(' ');
            if (blank == 0)
                continue; // a hang-up: no file
            out.push_back(head.substr(0, blank) + "|" + head.substr(blank + 1));
        }
        return out;
    }
    // How the leg's dialog was ended since the last clear of `seen`:
    // "<code> <reason>", empty when it was not (answers do not count).
    static std::string ended(int32_t leg)
    {
        const std::string prefix = "post_dialog_state " + num(leg) + " port=";
        std::string out;
        for (const std::string& line : seen.lines()) {
            if (line.rfind(prefix, 0) != 0 || line.find(" file= ") == std::string::npos)
                continue;
            const size_t g = line.find(" group=");
            const size_t code = line.find(' ', g + 1);
            if (line.compare(code + 1, 4, "200 ") != 0) // an answer, not an end
                out = line.substr(code + 1);
        }
        return out;
    }
    static std::string all_seen()
    {
        std::string out;
        for (const std::string& line : seen.lines())
            out += line + "\n";
        return out;
    }
    // "name:seconds" of the call's timers, sorted.
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (const pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + num(t->timer.remaining_seconds()));
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::seam_override<pbx::call_application_services> saved_apps_calls_{pbx::call_applications};
    test_support::seam_override<pbx::call_object_services> saved_call_{pbx::call_neighbours};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog_{pbx::dialog_neighbours};
    int32_t d_ = 0;
};

// ---- the caller's keys ----

// A trunk caller (no extension on the leg) connected to an agent: the keys
// are logged and change nothing, not even `loop`; an extension caller's
// keys reset `loop`.
TEST_F(acd_input, keys_of_a_connected_trunk_caller_are_ignored)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t g = group("sales", {{"act3", "text"}, {"key3", "hello"}});
    const int32_t call = call_in(g, "connected", {{"loop", "5"}});
    keys(call, "3");
    EXPECT_EQ(cobj(call, "loop"), "5");
    EXPECT_TRUE(log.has("8 Call " + num(call) + ": [ACD sales] Ignoring DTMF 3 in state connected")) << log.all();
    EXPECT_TRUE(chats.empty());

    const int32_t a = agent("201");
    pbx::tables::legs.set(caller_leg(call), "ext", text(num(a)), false, false);
    keys(call, "3");
    EXPECT_EQ(cobj(call, "loop"), "0");
}

// The call-back key wins over the digit's action. An allowed caller gets an
// "outbounds" entry (made, or refreshed when the number has one); a refused
// one only the prompt. Either way the call moves to cbreq and its leg is
// hung up when the prompt ends.
TEST_F(acd_input, call_back_request_makes_or_refreshes_the_list_entry_of_allowed_callers)
{
    struct case_ {
        const char* name;
        const char* allow;
        const char* deny;
        bool existing; // an entry of the number is there already
        bool entry;    // the number has an entry afterwards
    };
    const case_ cases[] = {
        {"allowed, new entry", "212*", "", false, true},
        {"allowed, entry refreshed", "2125550100", "", true, true},
        {"not allowed (empty list)", "", "", false, false},
        {"allowed but denied", "*", "21255501%", false, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        pbx::tables::outbounds.remove_rows(pbx::tables::outbounds.list(shared_string("number"),
                                                                       shared_string("+12125550100")));
        const int32_t g = group("sales", {{"offer_callback", "1"},
                                          {"act1", "text"},
                                          {"key1", "never sent"},
                                          {"allow_callback", c.allow},
                                          {"deny_callback", c.deny}});
        int32_t old = 0;
        if (c.existing) {
            old = pbx::tables::outbounds.create(false);
            for (const auto& [column, value] : std::map<std::string, std::string>{
                     {"number", "+12125550100"}, {"name", "Old"}, {"pos", "5.0"}, {"user", num(g)},
                     {"status", "Error"}, {"atts", "3"}})
                pbx::tables::outbounds.set(old, text(column), text(value), false);
        }
        const time_ms entered(time_ms::now().value - 30000);
        const int32_t call = call_in(g, "waiting", {{"i7", str(entered.to_text())}});
        seen.clear();
        keys(call, "1");
        EXPECT_TRUE(chats.empty()) << "the call-back key takes precedence over act1";
        EXPECT_EQ(cobj(call, "is"), "cbreq");
        EXPECT_EQ(plays(), std::vector<std::string>{"audio_en/aa_callback_added.wav|flags"}) << all_seen();

        const int32_t entry = pbx::tables::outbounds.find2(shared_string("user"), text(num(g)),
                                                           shared_string("number"), shared_string("+12125550100"));
        if (!c.entry) {
            EXPECT_EQ(entry, 0);
            continue;
        }
        ASSERT_GT(entry, 0);
        if (c.existing)
            EXPECT_EQ(entry, old);
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "name")), c.existing ? "Old" : "Caller");
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "pos")), str(entered.to_text()));
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "status")), "");
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "atts")), "");

        // The prompt's end hangs the caller's leg up.
        seen.clear();
        pbx::acd_audio_end_of_call(call);
        EXPECT_EQ(ended(caller_leg(call)), "486 Busy Here") << all_seen();
    }
}

// Digit actions: "text" sends the JSON chat message to the caller's
// number, any other action sends the call to the key's destination, an
// empty key does nothing; "F" goes to `keyf` with reason "user".
TEST_F(acd_input, digit_actions_send_a_chat_message_or_redirect)
{
    const int32_t g = group("sales", {{"act4", "text"}, {"key4", "Press \"4\" \\ now"}, {"act5", "dial"},
                                      {"key5", "2125550199"}, {"key6", ""}, {"keyf", "2125550188"}});
    const int32_t call = call_in(g, "waiting");
    const int64_t before = int64_t(time_ms::now().value / 1000);
    keys(call, "4");
    const int64_t after = int64_t(time_ms::now().value / 1000);
    ASSERT_EQ(chats.size(), 1u);
    const std::string prefix = num(d_) + " " + num(g) + " +12125550100 application/json "
                               "{\"type\":\"text\",\"text\":\"Press \\\"4\\\" \\\\ now\",\"date\":";
    ASSERT_EQ(chats[0].rfind(prefix, 0), 0u) << chats[0];
    const int64_t date = std::stoll(chats[0].substr(prefix.size()));
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
    EXPECT_EQ(chats[0].back(), '}');
    EXPECT_EQ(cobj(call, "is"), "waiting");

    keys(call, "6");
    EXPECT_EQ(cobj(call, "tr"), "") << "an empty key does nothing";
    EXPECT_EQ(chats.size(), 1u);

    struct case_ {
        const char* digits;
        const char* state;
    };
    for (const case_& c : {case_{"5", "ringing"}, case_{"F", "next"}}) {
        SCOPED_TRACE(c.digits);
        const int32_t sent = call_in(g, c.state);
        {
            pbx::acd q(sent, 0);
            q.on_dtmf(shared_string(c.digits), caller_leg(sent));
            EXPECT_EQ(q.cobj, 0) << "the call was handed on";
        }
        EXPECT_EQ(cobj(sent, "tr"), "user");
    }
}

// Keys a state does not use change nothing but `loop`.
TEST_F(acd_input, keys_outside_their_states_do_nothing)
{
    const int32_t g = group("sales", {{"offer_callback", "9"}, {"act2", "text"}, {"cuco", "5"}});
    struct case_ {
        const char* state;
        const char* digits;
    };
    const case_ cases[] = {{"suv2", "9"}, {"connected", "2"}, {"rejecting", "9"}, {"waiting", "#"}, {"wc", "4"},
                           {"suv1", "6"}, {"suv1", "#"},      {"suv1", "12"},     {"obc", "#"}};
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.digits);
        const int32_t a = agent("2" + num(pbx::tables::cobjs.next_id));
        const int32_t call = call_in(g, c.state, {{"loop", "3"}});
        pbx::tables::legs.set(caller_leg(call), "ext", text(std::string(c.state) == "obc" ? "" : num(a)), false,
                              false);
        seen.clear();
        keys(call, c.digits);
        EXPECT_EQ(cobj(call, "is"), c.state);
        EXPECT_EQ(cobj(call, "rating"), "");
        EXPECT_TRUE(chats.empty());
        EXPECT_TRUE(plays().empty()) << all_seen();
    }
}

// ---- the survey ----

// The agent hanging up starts the survey: the question loops and
// "endsurvey" is armed for 20 s. Ratings 1 to 5 are stored; one listed in
// `rate_trigger` goes to `rate_redirect` without the thank-you, the others
// hear it and the call ends with 486 when it has played.
TEST_F(acd_input, agent_hang_up_starts_the_survey_and_ratings_are_stored)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    const int32_t g = group("sales");
    pbx::set_account_setting(g, shared_string("rate_method"), shared_string("#"));
    pbx::set_account_setting(g, shared_string("rate_trigger"), shared_string("1 2"));
    pbx::set_account_setting(g, shared_string("rate_redirect"), shared_string("2125550177"));
    struct case_ {
        const char* rating;
        bool redirected;
    };
    for (const case_& c : {case_{"2", true}, case_{"4", false}}) {
        SCOPED_TRACE(c.rating);
        const int32_t call = call_in(g, "connected", {{"ia", num(a)}});
        const int32_t agent_leg = leg(call, "agent-" + num(call), {{"ext", num(a)}});
        seen.clear();
        pbx::acd_hangup_of_call(call, agent_leg, caller_leg(call));
        EXPECT_EQ(cobj(call, "is"), "suv1");
        EXPECT_EQ(cobj(call, "tr"), "");
        EXPECT_TRUE(reports.empty()) << "the call goes on";
        EXPECT_EQ(plays(), std::vector<std::string>{"audio_en/pb_survey.wav space50|flags"}) << all_seen();
        EXPECT_EQ(timers(call), std::vector<std::string>{"endsurvey:20"});
        if (std::string(c.rating) == "4") {
            // A caller who does not rate is hung up when the timer ends.
            const int32_t silent = call_in(g, "connected", {{"ia", num(a)}});
            const int32_t silent_agent = leg(silent, "agent-s" + num(silent), {{"ext", num(a)}});
            pbx::acd_hangup_of_call(silent, silent_agent, caller_leg(silent));
            seen.clear();
            pbx::acd_timeout_of_call(silent, shared_string("endsurvey"), shared_string());
            EXPECT_EQ(ended(caller_leg(silent)), "486 Busy Here") << all_seen();
        }

        seen.clear();
        keys(call, "6");
        keys(call, "#");
        EXPECT_EQ(cobj(call, "rating"), "");
        EXPECT_EQ(cobj(call, "is"), "suv1");
        {
            pbx::acd q(call, 0);
            q.on_dtmf(shared_string(c.rating), caller_leg(call));
            EXPECT_EQ(q.cobj == 0, c.redirected);
        }
        EXPECT_EQ(cobj(call, "rating"), c.rating);
        EXPECT_TRUE(log.has("6 Call " + num(call) + ": [ACD sales] Call was rated " + c.rating + " stars"))
            << log.all();
        if (c.redirected) {
            EXPECT_TRUE(plays().empty()) << all_seen();
            continue;
        }
        EXPECT_EQ(cobj(call, "is"), "suv2");
        EXPECT_EQ(plays(), std::vector<std::string>{"audio_en/bi_thank_you.wav|flags"}) << all_seen();
        seen.clear();
        pbx::acd_audio_end_of_call(call);
        EXPECT_EQ(ended(caller_leg(call)), "486 Busy Here") << all_seen();
    }
}

// The caller hanging up never starts the survey; another `rate_method`
// sends the caller to `rate_redirect` when the agent hangs up.
TEST_F(acd_input, survey_only_after_the_agent_and_only_by_keys)
{
    const int32_t a = agent("201");
    const int32_t g = group("sales");
    pbx::set_account_setting(g, shared_string("rate_method"), shared_string("#"));
    const int32_t call = call_in(g, "connected", {{"ia", num(a)}});
    const int32_t agent_leg = leg(call, "agent-1", {{"ext", num(a)}});
    seen.clear();
    pbx::acd_hangup_of_call(call, caller_leg(call), caller_leg(call));
    EXPECT_EQ(cobj(call, "tr"), "hc");
    EXPECT_EQ(reports, std::vector<std::string>{num(g) + " " + num(call) + " terminated normal"});
    EXPECT_EQ(ended(agent_leg), "486 Busy Here") << all_seen();
    EXPECT_TRUE(timers(call).empty());

    pbx::set_account_setting(g, shared_string("rate_method"), shared_string("web"));
    pbx::set_account_setting(g, shared_string("rate_redirect"), shared_string("2125550177"));
    const int32_t other = call_in(g, "connected", {{"ia", num(a)}});
    const int32_t other_agent = leg(other, "agent-2", {{"ext", num(a)}});
    {
        pbx::acd q(other, 0);
        q.on_hangup(other_agent, caller_leg(other));
        EXPECT_EQ(q.cobj, 0) << "sent to the rating destination";
    }
    EXPECT_EQ(cobj(other, "tr"), "");
    EXPECT_EQ(reports.size(), 1u);
}

// ---- the end of legs ----

// The end reason by the state; a call-list call that ends before it was
// connected records its outcome.
TEST_F(acd_input, end_reasons_by_state)
{
    const int32_t g = group("sales", {{"cumt", "3"}});
    struct case_ {
        const char* state;
        const char* stored;
        const char* reported;
    };
    const case_ cases[] = {
        {"init", "hw", "hw"},        {"waiting", "hw", "hw"}, {"next", "hw", "hw"},    {"ringing", "hr", "hr"},
        {"rejecting", "hb", "hb"},   {"cbreq", "cb", "cb"},   {"connected", "hc", "normal"},
        {"suv1", "hc", "normal"},    {"wc", "hc", "normal"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.state);
        reports.clear();
        const int32_t entry = pbx::tables::outbounds.create(false);
        pbx::tables::outbounds.set(entry, "status", "Ok", false);
        pbx::tables::outbounds.set(entry, "atts", "5", false);
        const int32_t call = call_in(g, c.state, {{"i5", num(entry)}});
        pbx::acd_hangup_of_call(call, caller_leg(call), caller_leg(call));
        EXPECT_EQ(cobj(call, "tr"), c.stored);
        EXPECT_EQ(reports, std::vector<std::string>{num(g) + " " + num(call) + " terminated " + c.reported});
        const bool connected = std::string(c.state) == "connected";
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "status")), connected ? "Ok" : "Error")
            << "outcome P of a call-list call that never connected";
    }
}

// The caller giving up while agents ring: how the agents' phones are told.
TEST_F(acd_input, hangup_policy_while_agents_ring)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("sales");
    struct case_ {
        const char* policy;
        bool two_agents;
        const char* agents_hear;
    };
    const case_ cases[] = {
        {"", true, "1487 Call Completed Elsewhere"}, {"", false, "486 Busy Here"},
        {"always", true, "486 Busy Here"},          {"never", false, "1487 Call Completed Elsewhere"},
        {"other", true, "1487 Call Completed Elsewhere"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + (c.two_agents ? " two" : " one"));
        pbx::set_account_setting(g, shared_string("hangup_policy"), shared_string(c.policy));
        const int32_t call = call_in(g, "ringing");
        const int32_t la = leg(call, "a-" + num(call), {{"ext", num(a)}});
        // One agent ringing on two phones still counts as one.
        const int32_t lb = leg(call, "b-" + num(call), {{"ext", num(c.two_agents ? b : a)}});
        seen.clear();
        pbx::acd_hangup_of_call(call, caller_leg(call), caller_leg(call));
        EXPECT_EQ(ended(la), c.agents_hear) << all_seen();
        EXPECT_EQ(ended(lb), c.agents_hear);
        EXPECT_EQ(cobj(call, "tr"), "hr");
    }
}

// An agent leg ending: the connected agent's ends the call, another one
// has no impact; in obc the agent moves on to the next list number.
TEST_F(acd_input, agent_leg_end_ends_the_call_only_for_the_connected_agent)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("sales");
    const int32_t call = call_in(g, "connected", {{"ia", num(a)}});
    const int32_t la = leg(call, "a-1", {{"ext", num(a)}});
    const int32_t lb = leg(call, "b-1", {{"ext", num(b)}});
    pbx::acd_hangup_of_call(call, lb, caller_leg(call));
    EXPECT_TRUE(log.has("7 Call " + num(call) + ": [ACD sales] Hangup has no impact")) << log.all();
    EXPECT_TRUE(reports.empty());
    seen.clear();
    pbx::acd_hangup_of_call(call, la, caller_leg(call));
    EXPECT_TRUE(log.has("7 Call " + num(call) + ": [ACD sales] Regular disconnect")) << log.all();
    EXPECT_EQ(reports, std::vector<std::string>{num(g) + " " + num(call) + " terminated normal"});
    EXPECT_EQ(ended(caller_leg(call)), "486 Busy Here") << all_seen();

    const int32_t list_call = call_in(g, "obc");
    const int32_t called = leg(list_call, "called-1");
    seen.clear();
    pbx::acd_hangup_of_call(list_call, called, caller_leg(list_call));
    EXPECT_EQ(cobj(list_call, "is"), "obp");
    EXPECT_EQ(plays(), std::vector<std::string>{"audio_en/pb_call_next.wav|flags"}) << all_seen();
    EXPECT_TRUE(log.has("7 Call " + num(list_call) + ": [ACD sales] Calling next outbound")) << log.all();
}

// ---- the agents' keys ----

// A cell-phone leg awaiting confirmation: any key stops the other agents
// with 1487 but leaves the caller; "1" answers the leg internally and the
// agent is connected.
TEST_F(acd_input, cell_phone_agent_confirms_with_1)
{
    pbx::call_applications.acd_on_response = pbx::acd_response_of_call;
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("sales");
    for (const char* key : {"2", "1"}) {
        SCOPED_TRACE(key);
        const int32_t call = call_in(g, "ringing");
        const int32_t cell = leg(call, "cell-" + num(call), {{"ext", num(a)}, {"cell_leg", "alerting"}});
        const int32_t desk = leg(call, "desk-" + num(call), {{"ext", num(b)}});
        seen.clear();
        pbx::acd_menu_dtmf_of_call(call, text("cell-" + num(call)), shared_string(key));
        EXPECT_EQ(ended(desk), "1487 Call Completed Elsewhere") << all_seen();
        EXPECT_EQ(ended(caller_leg(call)), "");
        EXPECT_EQ(ended(cell), "");
        const bool taken = std::string(key) == "1";
        EXPECT_EQ(str(pbx::tables::legs.get(cell, "cell_leg")), taken ? "confirmed" : "alerting");
        EXPECT_EQ(cobj(call, "is"), taken ? "connected" : "ringing");
        EXPECT_EQ(cobj(call, "ia"), taken ? num(a) : "");
    }
}

// An announced call is accepted with "#"; several digits at once are
// logged; keys outside ringing and next do nothing.
TEST_F(acd_input, agent_accepts_an_announced_call_with_hash)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    const int32_t g = group("sales");
    const int32_t call = call_in(g, "ringing", {{"i6", "true"}});
    const int32_t la = leg(call, "a-1", {{"ext", num(a)}});
    pbx::acd_menu_dtmf_of_call(call, shared_string("a-1"), shared_string("12"));
    EXPECT_TRUE(log.has("0 Call " + num(call) + ": [ACD sales] Received unknown DTMF 12")) << log.all();
    pbx::acd_menu_dtmf_of_call(call, shared_string("a-1"), shared_string("5"));
    EXPECT_EQ(cobj(call, "is"), "ringing");
    EXPECT_EQ(cobj(call, "i6"), "true");
    pbx::acd_menu_dtmf_of_call(call, shared_string("nobody"), shared_string("#"));
    EXPECT_EQ(cobj(call, "is"), "ringing");
    // A leg of another call is no agent of this one.
    const int32_t other = call_in(g, "waiting");
    leg(other, "other-1", {{"ext", num(a)}});
    pbx::acd_menu_dtmf_of_call(call, shared_string("other-1"), shared_string("#"));
    EXPECT_EQ(cobj(call, "is"), "ringing");
    EXPECT_EQ(cobj(call, "i6"), "true");

    pbx::acd_menu_dtmf_of_call(call, shared_string("a-1"), shared_string("#"));
    EXPECT_EQ(cobj(call, "is"), "connected");
    EXPECT_EQ(cobj(call, "i6"), "false");
    EXPECT_EQ(cobj(call, "ia"), num(a));
    EXPECT_EQ(reports, std::vector<std::string>{num(g) + " " + num(call) + " connected "});
    (void)la;
}

// "#" from the agent working a call list ends the other leg; in obc and
// obp the next list call starts (an agent who is not a member of the group
// is told so), in obs not.
TEST_F(acd_input, hash_moves_a_list_agent_to_the_next_number)
{
    const int32_t a = agent("201");
    const int32_t g = group("sales");
    for (const char* state : {"obs", "obc", "obp"}) {
        SCOPED_TRACE(state);
        const int32_t call = call_in(g, state);
        pbx::tables::legs.set(caller_leg(call), "ext", text(num(a)), false, false);
        const int32_t called = leg(call, "called-" + num(call));
        seen.clear();
        keys(call, "#");
        EXPECT_EQ(ended(called), "486 Busy Here") << all_seen();
        const bool next = std::string(state) != "obs";
        EXPECT_EQ(cobj(call, "is"), next ? "rejecting" : "obs");
        EXPECT_EQ(plays(), next ? std::vector<std::string>{"audio_en/ex_permission.wav|flags"}
                                : std::vector<std::string>{})
            << all_seen();
    }
}

// ---- missed calls ----

class acd_missed : public acd_input {
protected:
    // An agent leg of the call that started ringing the milliseconds ago.
    static int32_t ringing_leg(int32_t call, int32_t agent, int64_t ago_ms,
                               std::map<std::string, std::string> values = {})
    {
        values.emplace("ext", num(agent));
        values.emplace("ring", str(time_ms(time_ms::now().value - uint64_t(ago_ms)).to_text()));
        return leg(call, "agent-" + num(agent) + "-" + num(pbx::tables::legs.next_id), values);
    }
};

// Which legs count as missed, tested against the ring time, the answer and
// the call's state.
TEST_F(acd_missed, a_leg_is_missed_after_ringing_longer_than_the_duration)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* name;
        const char* duration;
        int64_t rang_ms;
        const char* state;
        bool connected;
        bool missed;
    };
    const case_ cases[] = {
        {"9 s of the default 10", "", 9000, "ringing", false, false},
        {"11 s of the default 10", "", 11000, "ringing", false, true},
        {"answered", "", 11000, "ringing", true, false},
        {"no longer ringing", "", 11000, "connected", false, false},
        {"0 counts any ring", "0", 300, "ringing", false, true},
        {"3 s of 5", "5", 3000, "ringing", false, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t a = agent("2" + num(pbx::tables::users.next_id));
        const int32_t g = group("g", {{"missed_duration", c.duration}});
        const int32_t call = call_in(g, c.state);
        std::map<std::string, std::string> values;
        if (c.connected)
            values["connect"] = str(time_ms::now().to_text());
        ringing_leg(call, a, c.rang_ms, values);
        log.clear();
        {
            pbx::acd q(call, 0);
            q.missed_check();
        }
        EXPECT_EQ(cobj(call, "missed"), c.missed ? num(a) : "");
        EXPECT_EQ(log.has("7 Call " + num(call) + ": [ACD g] Agent " + str(pbx::account_name(a)) + " missed a call"),
                  c.missed)
            << log.all();
    }

    // A leg that never rang (a busy phone) is not missed.
    const int32_t a = agent("299");
    const int32_t g = group("g");
    const int32_t call = call_in(g, "ringing");
    leg(call, "agent-busy", {{"ext", num(a)}});
    {
        pbx::acd q(call, 0);
        q.missed_check();
    }
    EXPECT_EQ(cobj(call, "missed"), "");
}

// `missed` is an ordered set of texts: 12 stays before 7, an agent is
// listed (and logged) once.
TEST_F(acd_missed, missed_agents_are_a_byte_ordered_set)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t g = group("g");
    while (pbx::tables::users.next_id < 7)
        agent("x" + num(pbx::tables::users.next_id));
    const int32_t seven = agent("207");
    while (pbx::tables::users.next_id < 12)
        agent("x" + num(pbx::tables::users.next_id));
    const int32_t twelve = agent("212");
    ASSERT_EQ(seven, 7);
    ASSERT_EQ(twelve, 12);
    const int32_t call = call_in(g, "ringing", {{"missed", "7"}});
    ringing_leg(call, twelve, 12000);
    ringing_leg(call, seven, 12000);
    {
        pbx::acd q(call, 0);
        q.missed_check();
        q.missed_check();
    }
    EXPECT_EQ(cobj(call, "missed"), "12 7");
    const std::string head = "7 Call " + num(call) + ": [ACD g] Agent ";
    EXPECT_EQ(log.count(head + "212 missed a call"), 1) << log.all();
    EXPECT_EQ(log.count(head + "207 missed a call"), 0) << log.all() << "listed before the check";
}

// The ring time-out sending the call back to the group: every ringing
// agent is missed whatever the ring time, their legs end with 486, the
// caller stays and the next stage runs.
TEST_F(acd_missed, agent_missed_records_every_ringing_agent)
{
    pbx::call_applications.acd_next_stage = [](int32_t call) { seen.push_back("next_stage " + num(call)); };
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("g");
    const int32_t call = call_in(g, "ringing");
    const int32_t la = ringing_leg(call, a, 1000);
    const int32_t lb = ringing_leg(call, b, 0, {{"connect", str(time_ms::now().to_text())}});
    seen.clear();
    {
        pbx::acd q(call, 0);
        q.agent_missed();
    }
    EXPECT_EQ(cobj(call, "missed"), num(a) + " " + num(b));
    EXPECT_EQ(ended(la), "486 Busy Here") << all_seen();
    EXPECT_EQ(ended(lb), "486 Busy Here");
    EXPECT_EQ(ended(caller_leg(call)), "");
    EXPECT_EQ(cobj(call, "is"), "ringing");
}

// Agents who let the call ring out are logged out of every group of the
// domain unless the group's `autologout` is "false".
TEST_F(acd_missed, agents_who_let_the_call_ring_out_are_logged_out)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    const int32_t other = group("other", {{"all_agents", "201"}});
    for (const char* setting : {"", "false"}) {
        SCOPED_TRACE(setting);
        pbx::set_account_setting(a, shared_string("loggedout"), shared_string());
        const int32_t g = group("g", {{"all_agents", "201"}, {"autologout", setting}});
        ASSERT_TRUE(pbx::acd_agent_logged_in(a, g));
        const int32_t call = call_in(g, "ringing");
        ringing_leg(call, a, 30000);
        log.clear();
        {
            pbx::acd q(call, 0);
            q.auto_logout_agent();
        }
        const bool out = std::string(setting).empty();
        EXPECT_EQ(pbx::acd_agent_logged_in(a, g), !out);
        EXPECT_EQ(pbx::acd_agent_logged_in(a, other), !out);
        EXPECT_EQ(log.has("5 Call " + num(call) + ": [ACD g] Logout agent 201 who did not answer the call"), out)
            << log.all();
    }
}

} // namespace acd_input_test_cpp
