// A call in an agent group: entry, the entry announcements, the queue
// cycle and its timers, stages, ringing and connecting agents, the choice
// of the next call and the CSTA agent state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "../mail/smtp_relay.h"
#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "presence/feature_states.h"
#include "web/neighbours.h"

namespace acd_queue_test_cpp {

using namespace apps_test;
using pbx::resultset;
using pbx::shared_string;
using pbx::time_ms;

// The events reported to the groups' event URLs: "<group> <call> <state> <reason>".
inline std::vector<std::string> reports;

class acd_calls : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("q.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        reports.clear();
        flags_on_.clear();
        pbx::accounts_neighbours.service_flag_state = [](int32_t a) {
            return shared_string(std::find(flags_on_.begin(), flags_on_.end(), a) != flags_on_.end() ? "true"
                                                                                                      : "false");
        };
        pbx::dialog_neighbours.acd_report_event = [](int32_t group, int32_t call, const shared_string& state,
                                                     const shared_string& reason) {
            reports.push_back(num(group) + " " + num(call) + " " + str(state) + " " + str(reason));
        };
        pbx::clear_feature_states();
        pbx::acd_pending_callup_agents.clear();
    }
    void TearDown() override
    {
        pbx::clear_feature_states();
        app_fixture::TearDown();
    }

    int32_t agent(const std::string& name, std::map<std::string, std::string> settings = {})
    {
        const bool registered = settings.erase("unregistered") == 0;
        const int32_t a = account(d_, "extensions", name, settings);
        if (registered)
            add(pbx::tables::registrations, {{"tuser", num(a)}, {"contact", "sip:p@127.0.0.1:5060"}});
        return a;
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    static int32_t row_of(int32_t group) { return pbx::acd_settings_row(group); }
    static void set_group(int32_t group, const std::string& column, const std::string& value)
    {
        pbx::tables::acds.set(row_of(group), text(column), text(value), false, false);
    }
    // A call of the group in the state, entered at the time, with its
    // caller's leg.
    int32_t queued_call(int32_t group, const char* state = "waiting", time_ms entry = time_ms::now(),
                        std::map<std::string, std::string> values = {})
    {
        values.emplace("type", "acd");
        values.emplace("iu", num(group));
        values.emplace("is", state);
        // A call that has not started yet has no entry time: the start
        // gives it one.
        if (*state != '\0')
            values.emplace("i7", str(entry.to_text()));
        values.emplace("from", "\"Caller\" <sip:2125550100@q.example.com>");
        values.emplace("to", "<sip:700@q.example.com>");
        values.emplace("lang", "en");
        const int32_t call = call_object(d_, values);
        leg(call, "caller-" + num(call), {{"inbound", "true"}});
        return call;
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
    // The play lists posted to the call's legs since the last drain:
    // "<file>" with " loop" for a looping list.
    static std::vector<std::string> plays()
    {
        std::vector<std::string> out;
        for (const std::string& line : seen.lines())
            if (line.rfind("post_dialog_state", 0) == 0)
                out.push_back(line);
        return out;
    }
    // The music messages since the last drain: "moh <source> <gain> <step>".
    static std::vector<std::string> music()
    {
        using namespace pbx::media_cmd_fields;
        std::vector<std::string> out;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_mohfile)
                out.push_back("moh " + (m.get(tag_moh_source).empty() ? std::string("off") : std::string("on")) +
                              " " + m.get(tag_target_gain) + " " + m.get(tag_gain_step));
        return out;
    }
    static std::string all_seen()
    {
        std::string out;
        for (const std::string& line : seen.lines())
            out += line + "\n";
        return out;
    }
    static std::string cobj(int32_t call, const char* column) { return str(pbx::tables::cobjs.get(call, column)); }

    int32_t d_ = 0;
    static inline std::vector<int32_t> flags_on_;
};

class acd_entry : public acd_calls {};
class acd_queue : public acd_calls {};
class acd_stage : public acd_calls {};
class acd_ring : public acd_calls {};
class acd_select : public acd_calls {};

// The file lists of the plays: "<file>|<flags>|<code>".
static std::vector<std::string> files(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const size_t f = line.find(" file=");
        const size_t g = line.find(" group=");
        if (f == std::string::npos || g == std::string::npos)
            continue;
        const std::string head = line.substr(f + 6, g - f - 6); // "<file> flags|noflags"
        const size_t blank = head.rfind(' ');
        out.push_back(head.substr(0, blank) + "|" + head.substr(blank + 1));
    }
    return out;
}

// ---- entry ----

// SPAM without a SPAM destination is dropped with the black-list mail;
// with one, the call is redirected with reason "ra".
TEST_F(acd_entry, spam_is_dropped_or_redirected)
{
    static std::vector<std::string> mails;
    mails.clear();
    pbx::apps_neighbours.email_blacklist_drop_domain = [](const shared_string& number, int32_t domain) {
        mails.push_back(str(number) + " " + num(domain));
    };
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t g = group("sales");
    const int32_t dropped = queued_call(g, "", time_ms::now(), {{"score", "black"}});
    pbx::acd_start_of_call(dropped);
    EXPECT_EQ(mails, (std::vector<std::string>{"+12125550100 " + num(d_)}));
    EXPECT_TRUE(log.has("5 Call " + num(dropped) + ": [ACD sales] Caller +12125550100 is on black list, dropping the call"))
        << log.all();
    bool busy = false;
    for (const std::string& line : seen.lines())
        busy = busy || line.find("486 Number Blacklisted") != std::string::npos;
    EXPECT_TRUE(busy || !pbx::tables::cobjs.exists(dropped) ||
                str(pbx::tables::legs.get(pbx::tables::cobjs.get(dropped, "leg").to_int(), "code")) == "486")
        << all_seen();

    set_group(g, "acd_anonymous_dest", "2125550199");
    const int32_t redirected = queued_call(g, "", time_ms::now(), {{"score", "black"}});
    pbx::acd_start_of_call(redirected);
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_EQ(reports, (std::vector<std::string>{num(g) + " " + num(redirected) + "  ra"}));
    EXPECT_EQ(cobj(redirected, "tr"), "ra");
    EXPECT_TRUE(log.has("7 Call " + num(redirected) +
                        ": [ACD sales] Call being redirected to +12125550199 because of SPAM detection"))
        << log.all();
}

// The call limit counts the group's call objects with this one: with
// maxcall 5 the fifth is taken and the sixth meets max_call_action.
TEST_F(acd_entry, call_limit_actions)
{
    struct case_ {
        const char* action;
        const char* maxcall;
        int others;
        const char* tr;
        const char* state; // `is` afterwards
        const char* dest = "2125550177";
    };
    const case_ cases[] = {
        {"reject", "5", 4, "", "waiting"},          {"reject", "5", 5, "max", ""},
        {"play_audio", "5", 5, "max", "rejecting"}, {"redirect", "5", 5, "", ""},
        {"reject", "", 9, "", "waiting"},           {"", "5", 9, "", "waiting"},
        // A redirect with nowhere to go dials nothing: the caller hears busy.
        {"redirect", "5", 5, "max", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.maxcall + " " + num(c.others));
        const int32_t g = group("full", {{"max_call_action", c.action}, {"maxcall", c.maxcall},
                                         {"max_call_dest", c.dest}});
        // The others entered earlier: an accepted call waits behind them.
        for (int i = 0; i < c.others; ++i)
            queued_call(g, "waiting", time_ms(time_ms::now().value - 60000));
        const int32_t call = queued_call(g, "");
        drain();
        seen.clear();
        reports.clear();
        pbx::acd_start_of_call(call);
        if (std::string(c.action) == "redirect" && *c.dest) {
            EXPECT_EQ(reports, (std::vector<std::string>{num(g) + " " + num(call) + "  max"}));
            continue;
        }
        EXPECT_EQ(cobj(call, "tr"), c.tr);
        EXPECT_EQ(cobj(call, "is"), c.state);
        if (std::string(c.action) == "play_audio")
            EXPECT_EQ(files(plays()), (std::vector<std::string>{"audio_en/pb_busy_callback.wav|flags"})) << all_seen();
        if (std::string(c.tr) == "max" && std::string(c.action) != "play_audio") {
            EXPECT_TRUE(reports.empty()) << "nothing was dialled";
            const int32_t caller = pbx::tables::cobjs.get(call, "leg").to_int();
            EXPECT_TRUE(!pbx::tables::legs.exists(caller) || str(pbx::tables::legs.get(caller, "code")) == "486")
                << all_seen();
        }
    }
}

// The call object as the entry leaves it: dial plan, `ia`, `sc`, the call
// state by `contyp`, the priority and the "wait" timer.
TEST_F(acd_entry, prepares_the_call_object)
{
    struct case_ {
        const char* contyp;
        const char* prio;
        const char* wait_time;
        const char* call_state;
        const char* priority;
        std::vector<std::string> timers;
    };
    const case_ cases[] = {
        {"", "", "", "connected", "1", {"mute:15", "next_stage:1"}},
        {"always", "0", "0", "connected", "1", {"mute:15", "next_stage:1", "wait:1"}},
        {"ivr", "-3", "90", "connected", "1", {"mute:15", "next_stage:1", "wait:90"}},
        {"pickup", "7", "", "idle", "7", {"mute:15", "next_stage:1"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.contyp);
        const int32_t g = group("g", {{"contyp", c.contyp}, {"prio", c.prio}, {"wait_time", c.wait_time}});
        const int32_t call = queued_call(g, "", time_ms(1000), {{"ia", "5"}, {"i1", "3 4"}, {"i2", "x.wav"}});
        const time_ms before = time_ms::now();
        pbx::acd_start_of_call(call);
        EXPECT_EQ(cobj(call, "ia"), "");
        EXPECT_EQ(cobj(call, "sc"), "487");
        EXPECT_EQ(cobj(call, "state"), c.call_state);
        EXPECT_EQ(cobj(call, "priority"), c.priority);
        EXPECT_EQ(cobj(call, "i1"), "");
        EXPECT_EQ(cobj(call, "i2"), "");
        EXPECT_GE(time_ms::parse(pbx::tables::cobjs.get(call, "i7")).value, before.value);
        // Nothing to announce: straight into the queue, where the first
        // stage finds no agent.
        EXPECT_EQ(cobj(call, "is"), "next");
        EXPECT_EQ(timers(call), c.timers);
    }
}

// A call with nothing to announce enters the queue in the event it starts
// in, and what reads its entry time there finds it: the "waiting" report
// counts the seconds since the entry, and a call that waited longer is
// still served first.
TEST_F(acd_entry, a_call_with_nothing_to_announce_enters_the_queue_with_its_entry_time)
{
    // "<call> <state>" and the duration of each report.
    static std::vector<std::pair<std::string, int32_t>> waited;
    waited.clear();
    pbx::dialog_neighbours.acd_report_event = [](int32_t, int32_t call, const shared_string& state,
                                                 const shared_string&) {
        pbx::acd_event_record record;
        pbx::acd_event_fields(record, call, state);
        waited.emplace_back(num(call) + " " + str(record.state), record.duration);
    };
    const int32_t g = group("g");
    const int32_t earlier = queued_call(g, "waiting", time_ms(time_ms::now().value - 60000));
    const int32_t call = queued_call(g, "");
    pbx::acd_start_of_call(call);
    EXPECT_EQ(cobj(call, "is"), "waiting") << "the earlier call is served first";
    EXPECT_EQ(cobj(earlier, "is"), "waiting");
    ASSERT_FALSE(waited.empty());
    EXPECT_EQ(waited.front().first, num(call) + " waiting");
    EXPECT_GE(waited.front().second, 0);
    EXPECT_LT(waited.front().second, 30) << "seconds since the entry, not since 1970";
}

// The pairs of `flag` and `night`: the first condition that holds sends
// the call to its destination.
TEST_F(acd_entry, routing_conditions_send_calls_elsewhere)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t on = account(d_, "srvflags", "night");
    const int32_t off = account(d_, "srvflags", "lunch");
    flags_on_ = {on};
    account(d_, "extensions", "999");
    agent("201", {{"loggedout", ""}});
    struct case_ {
        const char* flag;
        const char* night;
        const char* agents; // `all_agents`
        const char* line;   // empty: not redirected
    };
    // Agent 201 is free until a call that stays rings it.
    const case_ cases[] = {
        {"#b", "2125550104", "201", ""},
        {"#t", "2125550101", "201", "Night service always is set. Send calls to +12125550101"},
        {"#t #t", " 2125550101", "201", "Night service always is set. Send calls to +12125550101"},
        {"#t", "", "201", ""},
        {"#L", "2125550102", "nobody", "Primary agents are logged out. Send calls to +12125550102"},
        {"#l", "2125550102", "201", ""},
        {"#r", "2125550103", "201", ""},
        {"#b", "2125550104", "nobody", "All agents are busy. Send calls to +12125550104"},
        {"lunch night", "2125550105 2125550106", "201", "Night service is active. Send calls to +12125550106"},
        {"999 #t", "2125550108 2125550109", "201", "Night service always is set. Send calls to +12125550109"},
    };
    (void)off;
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " / " + c.night + " / " + c.agents);
        const int32_t g = group("g", {{"flag", c.flag}, {"night", c.night}, {"all_agents", c.agents}});
        const int32_t call = queued_call(g, "");
        log.clear();
        reports.clear();
        pbx::acd_start_of_call(call);
        const std::string prefix = "8 Call " + num(call) + ": [ACD g] ";
        if (*c.line == 0) {
            EXPECT_TRUE(reports.empty() || reports.back().find("redirected") == std::string::npos);
            EXPECT_FALSE(log.has(prefix + "Night service")) << log.all();
            continue;
        }
        EXPECT_TRUE(log.has(prefix + c.line)) << log.all();
        EXPECT_TRUE(log.has(prefix + "Night service")) << log.all();
        EXPECT_EQ(reports.back(), num(g) + " " + num(call) + "  redirected");
        if (std::string(c.flag) == "999 #t")
            EXPECT_TRUE(log.has("3 Call " + num(call) + ": [ACD g] Account 999 is not a Service Flag")) << log.all();
    }
}

// The entry announcements and how they are played.
TEST_F(acd_entry, announcements)
{
    const int32_t g = group("g", {{"readrec", "always"}, {"readwait", "1"}, {"readpos", "true"}, {"posthres", "0"}});
    const time_ms now = time_ms::now();
    const std::string t1 = str(time_ms(now.value - 3600 * 1000).to_text());
    const std::string t2 = str(time_ms(now.value - 600 * 1000).to_text());
    const std::string old = str(time_ms(now.value - 7200 * 1000).to_text());
    set_group(g, "lastwait", "100:" + t1 + " 200:" + t2 + " 999:" + old);
    const int32_t call = queued_call(g, "");
    drain();
    seen.clear();
    pbx::acd_start_of_call(call);
    EXPECT_EQ(cobj(call, "is"), "init");
    const std::vector<std::string> played = files(plays());
    ASSERT_EQ(played.size(), 1u) << all_seen();
    const std::string list = played[0];
    // The notice, the average of the two recent waits (150 s: 3 minutes)
    // and position 0, played once after a second of silence.
    EXPECT_EQ(list,
              "space10 audio_en/bi_recording2.wav space10 audio_en/bi_recording3.wav space10 "
              "audio_en/pb_wait_time1.wav audio_en/bi_3.wav audio_en/pb_wait_time2.wav space10 "
              "audio_en/pb_there_are.wav audio_en/bi_0.wav audio_en/pb_callers_ahead.wav|flags");
    const std::vector<std::string> moh = music();
    ASSERT_FALSE(moh.empty());
    EXPECT_EQ(moh.front().substr(moh.front().rfind(' ') + 1), "-128");

    // The call-back offer needs two calls of the group and the patterns.
    struct case_ {
        const char* allow;
        const char* deny;
        int others;
        bool offered;
    };
    const case_ cases[] = {
        {"212*", "", 1, true}, {"212*", "", 0, false}, {"", "", 1, false}, {"212*", "2125550100", 1, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.allow) + "/" + c.deny + "/" + num(c.others));
        const int32_t cb = group("cb", {{"announce_callback", "true"}, {"offer_callback", "5"},
                                        {"allow_callback", c.allow}, {"deny_callback", c.deny}});
        for (int i = 0; i < c.others; ++i)
            queued_call(cb, "waiting");
        const int32_t x = queued_call(cb, "");
        drain();
        seen.clear();
        pbx::acd_start_of_call(x);
        const std::vector<std::string> p = files(plays());
        const bool offered = !p.empty() && p[0] == "space10 audio_en/aa_recv_cb.wav audio_en/bi_press_5.wav|flags";
        EXPECT_EQ(offered, c.offered) << all_seen();
        // Nothing announced: into the queue at once, offered to agents
        // ("next") unless the other call entered in an earlier millisecond.
        if (!c.offered)
            EXPECT_TRUE(cobj(x, "is") == "next" || cobj(x, "is") == "waiting") << cobj(x, "is");
    }
}

// A call-list call with `cuco` plays its welcome and waits in `wc`.
TEST_F(acd_entry, call_list_call_waits_for_confirmation)
{
    const int32_t g = group("g", {{"wavfile0", "welcome.wav"}, {"cuco", "1"}, {"cuto", "30"}});
    const int32_t entry = row(pbx::tables::outbounds, {{"pos", "5000.250"}});
    const int32_t call = call_object(d_, {{"type", "acd"}, {"iu", num(g)}});
    leg(call, "out-1", {{"inbound", "false"}});
    drain();
    seen.clear();
    {
        pbx::acd q(call, 0);
        q.start(entry);
    }
    EXPECT_EQ(cobj(call, "is"), "wc");
    EXPECT_EQ(cobj(call, "i5"), num(entry));
    EXPECT_EQ(cobj(call, "i7"), "5000.250");
    EXPECT_EQ(files(plays()), (std::vector<std::string>{"welcome.wav|flags"}));
    EXPECT_EQ(timers(call), (std::vector<std::string>{"hangout_timeout:30"}));

    // Unconfirmed: outcome "P" and the call ends.
    set_group(g, "cumt", "3");
    pbx::tables::outbounds.set(entry, "atts", "1", false);
    pbx::acd_timeout_of_call(call, shared_string("hangout_timeout"), shared_string());
    EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "status")), "");
    pbx::tables::outbounds.set(entry, "atts", "3", false);
    pbx::tables::outbounds.set(entry, "status", "x", false);
    {
        pbx::acd q(call, 0);
        q.outbound_result(shared_string("U"));
    }
    EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "status")), "x");
    {
        pbx::acd q(call, 0);
        q.outbound_result(shared_string("P"));
    }
    EXPECT_EQ(str(pbx::tables::outbounds.get(entry, "status")), "Error");
}

// ---- the queue ----

// The first announcement comes after the second number of `gap_time`
// (else half the first, else 15 s), the later ones after the first.
TEST_F(acd_queue, gap_time_spaces_the_announcements)
{
    struct case_ {
        const char* gap_time;
        const char* first;
        const char* later;
    };
    const case_ cases[] = {
        {"60", "mute:30", "mute:60"}, {"60 10", "mute:10", "mute:60"}, {"1", "mute:15", "mute:1"}, {"", "mute:15", "mute:30"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.gap_time);
        const int32_t g = group("g", {{"gap_time", c.gap_time}});
        queued_call(g, "ringing"); // no stage for this call yet
        const int32_t call = queued_call(g, "init");
        pbx::acd_audio_end_of_call(call);
        EXPECT_EQ(cobj(call, "is"), "waiting");
        EXPECT_EQ(timers(call), (std::vector<std::string>{c.first}));
        EXPECT_EQ(reports.back(), num(g) + " " + num(call) + " waiting ");
        pbx::acd_audio_end_of_call(call);
        EXPECT_EQ(timers(call), (std::vector<std::string>{c.later}));
    }
}

// The "mute" expiry picks the next announcement: the position when it
// changed, else the rotation of wavfile1..9, else the hold prompt.
TEST_F(acd_queue, mute_chooses_the_next_announcement)
{
    const int32_t g = group("g", {{"readpos", "true"}, {"wavfile0", "w0.wav"}, {"wavfile2", "w2.wav"},
                                  {"wavfile9", "w9.wav"}});
    const time_ms now = time_ms::now();
    const int32_t ahead = queued_call(g, "waiting", time_ms(now.value - 5000));
    const int32_t call = queued_call(g, "waiting", now);
    struct step {
        const char* i1;
        const char* i2;
    };
    // Position 1 is new, then the rotation goes 2, 9, 2 (wrapping, never 0).
    const step steps[] = {
        {"0 1", "$a/pb_one_caller_ahead.wav"}, {"2 1", "w2.wav"}, {"9 1", "w9.wav"}, {"2 1", "w2.wav"},
    };
    for (const step& s : steps) {
        pbx::acd_timeout_of_call(call, shared_string("mute"), shared_string());
        EXPECT_EQ(cobj(call, "i1"), s.i1);
        EXPECT_EQ(cobj(call, "i2"), s.i2);
        EXPECT_EQ(timers(call), (std::vector<std::string>{"prompt:2"}));
    }
    // The caller ahead left: position 0 is new again.
    pbx::tables::cobjs.set(ahead, "is", "ringing", false, false);
    pbx::acd_timeout_of_call(call, shared_string("mute"), shared_string());
    EXPECT_EQ(cobj(call, "i2"), "$a/pb_there_are.wav $a/bi_0.wav $a/pb_callers_ahead.wav");

    // "prompt" plays the prepared announcement once.
    drain();
    seen.clear();
    pbx::acd_timeout_of_call(call, shared_string("prompt"), shared_string());
    EXPECT_EQ(files(plays()), (std::vector<std::string>{"audio_en/pb_there_are.wav audio_en/bi_0.wav audio_en/pb_callers_ahead.wav|flags"}));

    // Nothing to rotate: the hold prompt with position reading, else nothing.
    const int32_t plain = group("plain", {{"readpos", "true"}});
    const int32_t lone = queued_call(plain, "waiting");
    pbx::tables::cobjs.set(lone, "i1", "0 0", false, false);
    pbx::acd_timeout_of_call(lone, shared_string("mute"), shared_string());
    EXPECT_EQ(cobj(lone, "i2"), "$a/pb_hold_wait.wav");
    const int32_t silent = queued_call(group("silent"), "waiting");
    pbx::call_timers.clear();
    pbx::acd_timeout_of_call(silent, shared_string("mute"), shared_string());
    EXPECT_EQ(cobj(silent, "i2"), "");
    EXPECT_TRUE(timers(silent).empty());
}

// Only queued calls that entered strictly earlier are ahead.
TEST_F(acd_queue, position_counts_strictly_earlier_queued_calls)
{
    const int32_t g = group("g");
    const time_ms t(1800000000000);
    queued_call(g, "waiting", time_ms(t.value - 2));
    queued_call(g, "init", time_ms(t.value - 1));
    queued_call(g, "ringing", time_ms(t.value - 3));
    queued_call(g, "connected", time_ms(t.value - 3));
    queued_call(g, "next", time_ms(t.value + 1));
    const int32_t a = queued_call(g, "waiting", t);
    const int32_t b = queued_call(g, "waiting", t);
    for (const int32_t call : {a, b}) {
        pbx::acd q(call, 0);
        EXPECT_EQ(q.queue_position(), 2);
    }
    const int32_t h = group("h");
    const int32_t x = queued_call(h, "waiting", t);
    const int32_t y = queued_call(h, "waiting", t);
    for (const int32_t call : {x, y}) {
        pbx::acd q(call, 0);
        EXPECT_EQ(q.queue_position(), 0);
    }
}

// The timers of a waiting call.
TEST_F(acd_queue, timers_redirect_or_go_on)
{
    const int32_t g = group("g", {{"wait_dest", "2125550150"}, {"redirect", "2125550160"}, {"delay", "0"}});
    struct case_ {
        const char* name;
        const char* state;
        const char* tr; // after the expiry
        const char* reason;
    };
    const case_ cases[] = {
        {"wait", "waiting", "rw", "rw"}, {"wait", "init", "rw", "rw"}, {"wait", "ringing", "", ""},
        {"wait", "connected", "", ""},   {"user", "ringing", "rr", "rr"}, {"user", "waiting", "rr", "rr"},
        {"hangout_timeout", "waiting", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.state);
        const int32_t call = queued_call(g, c.state);
        reports.clear();
        pbx::acd_timeout_of_call(call, shared_string(c.name), shared_string());
        EXPECT_EQ(cobj(call, "tr"), c.tr);
        if (*c.reason)
            EXPECT_EQ(reports, (std::vector<std::string>{num(g) + " " + num(call) + " " + c.state + " " + c.reason}));
        else
            EXPECT_TRUE(reports.empty());
        if (std::string(c.state) == "ringing" && std::string(c.name) == "wait")
            EXPECT_TRUE(timers(call).empty()) << "not armed again";
    }

    // `redirect` naming the group itself puts the call back to the stages.
    // The agent rung for it is logged out for not answering, and unless
    // the call was only waiting it counts as missed by that agent.
    const int32_t self = group("self");
    set_group(self, "redirect", "self");
    const int32_t rung = agent("209");
    for (const char* state : {"ringing", "next", "waiting"}) {
        SCOPED_TRACE(state);
        const int32_t call = queued_call(self, state);
        leg(call, "agent-" + num(call), {{"ext", num(rung)}});
        test_support::log_capture log(pbx::log_category_app, 9);
        pbx::acd_timeout_of_call(call, shared_string("user"), shared_string());
        EXPECT_NE(log.all().find("ogout agent 209"), std::string::npos) << log.all();
        const bool waiting = std::string(state) == "waiting";
        EXPECT_EQ(cobj(call, "missed"), waiting ? "" : num(rung));
        EXPECT_EQ(log.all().find("Send call back to the ACD") != std::string::npos, !waiting) << log.all();
        EXPECT_EQ(cobj(call, "tr"), "");
    }
}

// ---- stages ----

// The stage timer: 1 s while the call is `next`, else `delay` (5 for 0).
TEST_F(acd_stage, stage_timer_and_no_agents)
{
    const int32_t g = group("g", {{"delay", "0"}, {"all_agents", "201"}});
    agent("201", {{"dnd", "true"}});
    const int32_t call = queued_call(g, "waiting");
    pbx::acd_next_stage_of_call(call);
    EXPECT_EQ(cobj(call, "is"), "next");
    EXPECT_EQ(timers(call), (std::vector<std::string>{"next_stage:1"}));
    pbx::acd_timeout_of_call(call, shared_string("next_stage"), shared_string());
    EXPECT_EQ(timers(call), (std::vector<std::string>{"next_stage:1"}));

    // "#l" and "#r" redirect a call that finds no agent.
    const int32_t r = group("r", {{"all_agents", "301"}, {"flag", "#b #r"}, {"night", "2125550111 2125550112"}});
    agent("301", {{"unregistered", ""}});
    const int32_t sent = queued_call(r, "waiting");
    pbx::acd_next_stage_of_call(sent);
    EXPECT_EQ(reports.back(), num(r) + " " + num(sent) + " waiting redirected");
    EXPECT_TRUE(timers(sent).empty());
}

// The call limit of the stages counts the group's connected calls.
TEST_F(acd_stage, call_limit_counts_connected_calls)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    (void)a;
    for (const int connected : {2, 3}) {
        SCOPED_TRACE(connected);
        const int32_t g = group("g", {{"maxcall", "2"}, {"all_agents", "201"}, {"timeout", "20"}});
        for (int i = 1; i < connected; ++i)
            queued_call(g, "connected", time_ms::now(), {{"state", "connected"}});
        const int32_t call = queued_call(g, "waiting", time_ms::now(), {{"state", "connected"}});
        log.clear();
        pbx::acd_next_stage_of_call(call);
        if (connected == 3) {
            EXPECT_TRUE(log.has("7 Call " + num(call) + ": [ACD g] Maximum calls 2 reached")) << log.all();
            EXPECT_TRUE(timers(call).empty());
            EXPECT_EQ(cobj(call, "is"), "waiting");
        } else {
            EXPECT_EQ(cobj(call, "is"), "ringing") << log.all();
        }
    }
}

// Ringing agents: the ringback replaces music and announcements unless
// `ringback` is "false"; the "user" timer only when ringing starts.
TEST_F(acd_stage, ringing_starts_once)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    for (const char* ringback : {"", "false"}) {
        SCOPED_TRACE(ringback);
        const std::string first = *ringback ? "211" : "201";
        const std::string second = *ringback ? "212" : "202";
        agent(first);
        agent(second);
        const int32_t g = group("g", {{"all_agents", first}, {"timeout", "20"}, {"delay", "7"}, {"ringback", ringback}});
        const int32_t call = queued_call(g, "waiting");
        pbx::set_call_timer(call, 9000, shared_string("mute"), shared_string());
        drain();
        seen.clear();
        log.clear();
        pbx::acd_next_stage_of_call(call);
        EXPECT_EQ(cobj(call, "is"), "ringing");
        EXPECT_TRUE(log.has("7 Call " + num(call) + ": [ACD g] Next stage in g has 1 agents available, " + first + " selected"))
            << log.all();
        EXPECT_TRUE(log.has("8 Call " + num(call) + ": [ACD g] Ringing 1 agents")) << log.all();
        if (*ringback == 0) {
            EXPECT_EQ(timers(call), (std::vector<std::string>{"next_stage:7", "user:20"}));
            bool looped = false;
            for (const std::string& f : files(plays()))
                looped = looped || f.find("|flags") != std::string::npos;
            EXPECT_TRUE(looped) << all_seen();
        } else {
            EXPECT_EQ(timers(call), (std::vector<std::string>{"mute:9", "next_stage:7", "user:20"}));
        }
        // The next stage rings the new agent but keeps state and "user".
        set_group(g, "all_agents", first + " " + second);
        pbx::call_timers.clear();
        pbx::acd_next_stage_of_call(call);
        EXPECT_EQ(cobj(call, "is"), "ringing");
        EXPECT_EQ(timers(call), (std::vector<std::string>{"next_stage:7"}));
    }
}

// ---- ringing and connecting ----

// An agent with a desk phone and a cell phone counts once; `ncf` and a
// refused caller give their lines; `clip` stays as it was.
TEST_F(acd_ring, agents_count_once_and_cell_rules)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201", {{"cell_acd", "true"}});
    add(pbx::tables::cells, {{"user", num(a)}, {"number", "2125550188"}});
    const int32_t b = agent("202");
    for (const char* ncf : {"", "true"}) {
        SCOPED_TRACE(ncf);
        const int32_t g = group("g", {{"ncf", ncf}});
        const int32_t call = queued_call(g, "waiting", time_ms::now(), {{"clip", "true"}});
        log.clear();
        resultset both;
        both.insert(a);
        both.insert(b);
        int32_t rung = 0;
        {
            pbx::acd q(call, 0);
            rung = q.ring_agents(both);
        }
        EXPECT_EQ(rung, 2);
        EXPECT_EQ(cobj(call, "clip"), "true");
        const std::string prefix = "8 Call " + num(call) + ": [ACD g] ";
        if (*ncf)
            EXPECT_TRUE(log.has(prefix + "Cell phone forking is turned off for this ACD")) << log.all();
        else
            EXPECT_TRUE(log.has(prefix + "Do not include the cell phone for agent 202, regs 1")) << log.all();
        for (const int32_t l : pbx::tables::legs.list("ref", shared_string(call)))
            pbx::tables::legs.set(l, "ext", shared_string(), false, false);
    }
}

// The first answer connects the agent; a second logs "Call already
// connected" and changes nothing.
TEST_F(acd_ring, answer_connects_the_agent_once)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a = agent("201");
    const int32_t g = group("g", {{"usage", ""}, {"contyp", "pickup"}});
    const int32_t call = queued_call(g, "ringing");
    const int32_t agent_leg = leg(call, "agent-1", {{"ext", num(a)}});
    pbx::acd_pending_callup_agents[a] = time_ms::now();
    pbx::set_call_timer(call, 9000, shared_string("user"), shared_string());
    pbx::acd_response_of_call(call, [] {
        pbx::leg_event e;
        e.port = "agent-1";
        e.code = 200;
        return e;
    }(), false);
    EXPECT_EQ(cobj(call, "is"), "connected");
    EXPECT_EQ(cobj(call, "ia"), num(a));
    EXPECT_EQ(cobj(call, "i3"), num(a));
    EXPECT_EQ(cobj(call, "state"), "connected");
    EXPECT_EQ(pbx::acd_pending_callup_agents.count(a), 0u);
    EXPECT_EQ(str(pbx::tables::acds.get(row_of(g), "usage")), num(a));
    EXPECT_TRUE(log.has("8 Call " + num(call) + ": [ACD g] Connected agent 201")) << log.all();
    EXPECT_EQ(reports.back(), num(g) + " " + num(call) + " connected ");
    EXPECT_EQ(timers(call), std::vector<std::string>{});

    pbx::acd q(call, 0);
    EXPECT_FALSE(q.on_response(shared_string("agent-1"), false));
    EXPECT_TRUE(log.has("3 Call " + num(call) + ": [ACD g] Call already connected")) << log.all();
    (void)agent_leg;
}

// An alias announcement plays to the answering agent; the others end with
// 1487; the call connects at its end.
TEST_F(acd_ring, alias_announcement_plays_to_the_agent_first)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("g");
    const int32_t alias = add(pbx::tables::user_alias, {{"user", num(g)}, {"name", "701"}, {"wav", "hello.wav"}});
    const int32_t call = queued_call(g, "ringing", time_ms::now(), {{"il", num(alias)}});
    const int32_t la = leg(call, "agent-a", {{"ext", num(a)}});
    const int32_t lb = leg(call, "agent-b", {{"ext", num(b)}});
    drain();
    seen.clear();
    bool connected = true;
    {
        pbx::acd q(call, 0);
        connected = q.on_response(shared_string("agent-a"), false);
    }
    EXPECT_FALSE(connected);
    EXPECT_EQ(cobj(call, "i6"), "true");
    EXPECT_EQ(cobj(call, "is"), "ringing");
    const std::string all = all_seen();
    EXPECT_NE(all.find("post_dialog_state " + num(la) + " port=agent-a file=hello.wav flags group= 200 Ok"),
              std::string::npos)
        << all;
    EXPECT_TRUE(!pbx::tables::legs.exists(lb) || str(pbx::tables::legs.get(lb, "code")) != "" ||
                all.find("agent-b") != std::string::npos)
        << all;
    EXPECT_TRUE(pbx::tables::legs.exists(la));

    // A cell leg whose agent must confirm hears the connect prompt.
    const int32_t c = agent("203", {{"cell_conn", "1"}});
    const int32_t lc = leg(call, "agent-c", {{"ext", num(c)}, {"cell_leg", "alerting"}});
    pbx::tables::cobjs.set(call, "i6", "", false, false);
    drain();
    seen.clear();
    {
        pbx::acd q(call, 0);
        EXPECT_FALSE(q.on_response(shared_string("agent-c"), false));
    }
    EXPECT_NE(all_seen().find("post_dialog_state " + num(lc) +
                              " port=agent-c file=audio_en/aa_connect_call.wav space50 flags group= 200 Ok"),
              std::string::npos)
        << all_seen();
}

// A failed agent leg: a 3xx redirects when allowed, anything else may be
// a missed call.
TEST_F(acd_ring, failed_leg_redirects_or_counts_as_missed)
{
    const int32_t a = agent("201");
    const int32_t g = group("g", {{"allow_redirect", "true"}});
    const int32_t call = queued_call(g, "ringing");
    leg(call, "agent-1", {{"ext", num(a)}, {"ring", str(time_ms(time_ms::now().value - 60000).to_text())}});
    const auto forget = [&] { pbx::tables::cobjs.set(call, "missed", shared_string(), false, false); };
    pbx::leg_event e;
    e.port = "agent-1";
    pbx::acd_leg_failed_of_call(call, 486, e, shared_string());
    EXPECT_EQ(cobj(call, "missed"), num(a)) << "it rang a minute";
    forget();
    pbx::acd_leg_failed_of_call(call, 302, e, shared_string());
    EXPECT_EQ(cobj(call, "missed"), num(a)) << "a 3xx without target is a missed call";
    forget();
    {
        pbx::acd q(call, 0);
        q.on_leg_failed(302, shared_string("agent-1"), shared_string("2125550133"));
        EXPECT_EQ(q.cobj, 0);
    }
    EXPECT_EQ(cobj(call, "missed"), "");
}

// The caller-ID rule of calls the group sends on.
TEST_F(acd_ring, caller_id_rule)
{
    const int32_t g = group("g", {{"display", "Sales Line"}, {"from_header", "display"}});
    const int32_t call = queued_call(g, "waiting");
    pbx::acd_change_caller_id_of_call(call);
    EXPECT_EQ(cobj(call, "from"), "\"Caller\" <sip:2125550100@q.example.com>");
    set_group(g, "change_callerid", "true");
    pbx::acd_change_caller_id_of_call(call);
    EXPECT_NE(cobj(call, "from").find("Sales Line"), std::string::npos) << cobj(call, "from");
}

// The mail to the connected agent, received by a real relay and read with
// python's e-mail parser: the title as subject, the exact content type,
// the base64 body; the caller's From, with CR LF, markup and UTF-8 in its
// display name, neither splits the head nor adds markup.
TEST_F(acd_ring, connect_mail_reaches_a_real_relay)
{
    mail_test::relay r("--count 2");
    ASSERT_NE(r.port(), 0) << r.output();
    pbx::smtp_clients.clear();
    pbx::smtp_loop_reset();
    pbx::ctrl_write_setting(pbx::setting_email_smtp, text(r.server()));
    pbx::ctrl_write_setting(pbx::setting_email_global, shared_string("true"));
    pbx::ctrl_write_setting(pbx::setting_email_from, shared_string("pbx@q.example.com"));
    pbx::ctrl_write_setting(pbx::setting_smtp_starttls, shared_string("false"));
    const int32_t a = agent("201", {{"email_address", "agent@q.example.com"}});
    const std::string from = "\"Eve\r\nBcc: x@evil.test <b>J\xc3\xb6rg</b>\" <sip:2125550100@q.example.com>";
    struct case_ {
        const char* ecc;
        const char* subject;
        const char* type;
    };
    const case_ cases[] = {
        // The title as the tag reader gives it (in lower case).
        {"<html><head><title>Queue call</title></head><body>{ssi htmvar from}</body></html>", "queue call",
         "text/html; charset=\"utf-8\""},
        {"From {ssi variable from} for {ssi variable name}", nullptr, "text/plain"},
    };
    size_t taken = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.type);
        const int32_t g = group("g", {{"ecf", "true"}, {"ecc", c.ecc}, {"display", "Sales"}});
        const int32_t call = queued_call(g, "ringing", time_ms::now(), {{"from", from}});
        const int32_t l = leg(call, "agent-" + num(call), {{"ext", num(a)}});
        pbx::acd_connect_agent_of_call(call, l);
        ASSERT_TRUE(mail_test::serve_until([&] { return r.messages().size() > taken; })) << r.output();
        const pbx::json_value msg = r.messages().at(taken++);
        const pbx::json_value& parsed = msg.get_object("parsed");
        const pbx::json_value& headers = parsed.get_object("headers");
        const std::string subject = mail_test::str(headers.get_string("subject"));
        if (c.subject)
            EXPECT_EQ(subject, c.subject);
        else
            EXPECT_EQ(subject.rfind("Sales: \"Eve", 0), 0u) << subject;
        EXPECT_EQ(subject.find('\n'), std::string::npos);
        EXPECT_EQ(subject.find('\r'), std::string::npos);
        EXPECT_EQ(mail_test::str(headers.get_string("content-type")), c.type) << r.output();
        EXPECT_TRUE(headers.get_string("bcc").empty()) << r.output();
        const std::string raw = mail_test::raw_data(msg);
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Transfer-Encoding:base64\r\n"), std::string::npos) << head;
        // 72 characters and CR LF per line of the body.
        const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.find("\r\n"), std::min<size_t>(72, body.size() - 2)) << body;
        const std::string decoded = mail_test::str(pbx::base64_decode(text(body)));
        if (std::string(c.type) == "text/plain") {
            EXPECT_EQ(decoded, "From " + from + " for Sales");
        } else {
            EXPECT_EQ(decoded.find("<b>"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("&#60;b&#62;J\xc3\xb6rg"), std::string::npos) << decoded;
        }
    }
    pbx::smtp_clients.clear();
    pbx::smtp_loop_reset();
    pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string());
    pbx::ctrl_write_setting(pbx::setting_email_global, shared_string());
    pbx::ctrl_write_setting(pbx::setting_email_from, shared_string());
}

// ---- the next call ----

TEST_F(acd_select, chooses_the_earliest_waiting_call)
{
    const time_ms ten(1800000000000);
    struct case_ {
        const char* parallel;
        const char* other_state; // a third call of the group; "" for none
        bool pass_over_b;
        char expected; // 'A', 'B' or '-'
    };
    const case_ cases[] = {
        {"", "", false, 'B'},         {"", "next", false, '-'},      {"true", "next", false, '-'},
        {"", "ringing", false, '-'},  {"true", "ringing", false, 'B'}, {"", "connected", false, 'B'},
        {"", "", true, 'A'},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.parallel) + "/" + c.other_state + "/" + (c.pass_over_b ? "pass" : ""));
        const int32_t g = group("g", {{"parallel_ring", c.parallel}});
        const int32_t a = queued_call(g, "waiting", time_ms(ten.value + 100));
        const int32_t b = queued_call(g, "waiting", time_ms(ten.value + 50));
        if (*c.other_state)
            queued_call(g, c.other_state, ten);
        const int32_t expected = c.expected == 'A' ? a : c.expected == 'B' ? b : 0;
        EXPECT_EQ(pbx::acd_select_next_call(g, c.pass_over_b ? b : 0), expected);
    }
    // The only waiting call is never chosen when it is passed over; a call
    // in `next` that is passed over does not block.
    const int32_t g = group("solo");
    const int32_t only = queued_call(g, "waiting");
    EXPECT_EQ(pbx::acd_select_next_call(g, only), 0);
    pbx::tables::cobjs.set(only, "is", "next", false, false);
    const int32_t other = queued_call(g, "waiting");
    EXPECT_EQ(pbx::acd_select_next_call(g, only), other);

    // The same millisecond: the higher row stays.
    const int32_t s = group("same");
    const int32_t first = queued_call(s, "waiting", ten);
    const int32_t second = queued_call(s, "waiting", ten);
    ASSERT_LT(first, second);
    EXPECT_EQ(pbx::acd_select_next_call(s, 0), second);
}

// Policy "same": a caller whose preferred agent is available goes first.
TEST_F(acd_select, same_policy_prefers_the_preferred_agents_caller)
{
    const time_ms ten(1800000000000);
    const int32_t agent_205 = agent("205");
    const int32_t g = group("g", {{"policy", "same"}, {"all_agents", "205"}});
    const int32_t book = add(pbx::tables::adrbook, {{"agent", "205"}});
    const int32_t a = queued_call(g, "waiting", time_ms(ten.value + 100), {{"i4", num(book)}});
    const int32_t b = queued_call(g, "waiting", time_ms(ten.value + 50));
    EXPECT_EQ(pbx::acd_select_next_call(g, 0), a);
    pbx::set_account_setting(agent_205, shared_string("dnd"), shared_string("true"));
    EXPECT_EQ(pbx::acd_select_next_call(g, 0), b);
}

// The CSTA agent state, first match wins.
TEST_F(acd_select, csta_agent_state)
{
    const int32_t g = group("g", {{"all_agents", "201 202 203 204 205 206"}, {"recover_time", "30"}});
    agent("201", {{"dnd", "true"}, {"unregistered", ""}});
    agent("202", {{"unregistered", ""}});
    const int32_t wrap = agent("203");
    const int32_t busy = agent("204");
    agent("205");
    const int32_t future = agent("206");
    agent("299");
    const int64_t now = pbx::ticks_now();
    pbx::set_account_setting(wrap, shared_string("avail"),
                             pbx::hex_of_8_bytes(uint64_t(now)));
    pbx::set_account_setting(future, shared_string("avail"),
                             pbx::hex_of_8_bytes(uint64_t(now + pbx::counter_frequency * 3600)));
    const int32_t call = queued_call(g, "ringing");
    leg(call, "busy", {{"ext", num(busy)}});
    struct case_ {
        const char* name;
        const char* word;
    };
    const case_ cases[] = {
        {"201", "dnd"},          {"202", "not registered"}, {"203", "agentWorkingAfterCall"},
        {"204", "agentBusy"},    {"205", "agentReady"},     {"206", "agentReady"},
        {"299", "agentNull"},    {"nobody", "agentNull"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(pbx::acd_agent_csta_state(d_, g, shared_string(c.name))), c.word) << c.name;
}

// Every entry of the call handling goes to these operations.
TEST_F(acd_select, call_handling_reaches_the_group_operations)
{
    test_support::seam_override<pbx::feature_key_services> saved_features{pbx::feature_neighbours};
    test_support::seam_override<pbx::call_object_services> saved_call{pbx::call_neighbours};
    test_support::seam_override<pbx::call_control_services> saved_control{pbx::call_control};
    test_support::seam_override<pbx::web_dispatch_neighbours> saved_web{pbx::web_dispatch};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog{pbx::dialog_neighbours};
    test_support::seam_override<pbx::database_neighbours> saved_db{pbx::db_neighbours};
    pbx::wire_apps();
    const pbx::call_application_services& a = pbx::call_applications;
    EXPECT_EQ(a.acd_start, &pbx::acd_start_of_call);
    EXPECT_EQ(a.acd_on_timeout, &pbx::acd_timeout_of_call);
    EXPECT_EQ(a.acd_on_audio_end, &pbx::acd_audio_end_of_call);
    EXPECT_EQ(a.acd_next_stage, &pbx::acd_next_stage_of_call);
    EXPECT_EQ(a.acd_select_next_call, &pbx::acd_select_next_call);
    EXPECT_EQ(a.acd_on_response, &pbx::acd_response_of_call);
    EXPECT_EQ(a.acd_on_leg_failed, &pbx::acd_leg_failed_of_call);
    EXPECT_EQ(a.acd_connect_agent, &pbx::acd_connect_agent_of_call);
    EXPECT_EQ(a.acd_change_caller_id, &pbx::acd_change_caller_id_of_call);
}

} // namespace acd_queue_test_cpp
