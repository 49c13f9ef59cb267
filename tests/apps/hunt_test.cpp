#include "apps/hunt/hunt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "call/application_table.h"
#include "call/call_timers.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "net/neighbours.h"

namespace hunt_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

class hunt_test : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("h.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        flag_on_ = account(d_, "srvflags", "night");
        flag_off_ = account(d_, "srvflags", "day");
        pbx::accounts_neighbours.service_flag_state = [](int32_t a) {
            return shared_string(a == flag_on_ ? "true" : "false");
        };
        pbx::db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            return number.trim_set(shared_string(" "));
        };
        pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
            note({"email_missed_call", num(account), num(call)});
        };
        pbx::apps_neighbours.email_blacklist_drop_domain = [](const shared_string& number, int32_t domain) {
            note({"email_blacklist_drop_domain", str(number), num(domain)});
        };
        pbx::apps_neighbours.announce_call = [](int32_t call, const shared_string& paging) {
            note({"announce_call", num(call), str(paging)});
        };
        pbx::call_applications.ivr_node_start = [](int32_t call) { note({"ivr_node_start", num(call)}); };
        saved_net_.emplace(pbx::net_neighbours);
        pbx::net_neighbours.notify_admin = [](int, int, const shared_string&, const shared_string&,
                                              const shared_string&) {};
    }
    void TearDown() override
    {
        saved_net_.reset();
        app_fixture::TearDown();
    }

    // An extension of the domain with a live desk phone unless the settings
    // say "unregistered".
    int32_t member(const std::string& name, std::map<std::string, std::string> settings = {})
    {
        const bool registered = settings.erase("unregistered") == 0;
        const int32_t a = account(d_, "extensions", name, settings);
        if (registered)
            add(pbx::tables::registrations,
                {{"tuser", num(a)}, {"contact", "sip:" + name + "@127.0.0.1:5060"}, {"callid", "reg-" + name}});
        return a;
    }
    int32_t group(const std::map<std::string, std::string>& settings)
    {
        return account(d_, "hunts", "800", settings);
    }
    // A call owned by the group with a caller leg.
    int32_t hunt_call(int32_t group_account, const std::map<std::string, std::string>& columns = {})
    {
        std::map<std::string, std::string> all = {{"type", "hunt"},
                                                  {"iu", num(group_account)},
                                                  {"from", "\"Caller\" <sip:2125550100@h.example.com>"},
                                                  {"to", "<sip:800@h.example.com>"}};
        for (const auto& [k, v] : columns)
            all[k] = v;
        const int32_t call = call_object(d_, all);
        leg(call, "caller-" + num(call));
        return call;
    }
    // The server half gives a new leg its Call-ID when it sends the
    // request; here the legs get theirs once the event is over.
    static void name_legs(int32_t call)
    {
        for (const int32_t l : legs.list(shared_string("ref"), shared_string(call)))
            if (legs.get(l, "id").empty())
                legs.set(l, "id", text("member-" + num(l)), false, false);
    }
    static void start(int32_t call, const std::string& click = "")
    {
        { pbx::hunt(call).start(text(click)); }
        name_legs(call);
    }
    static void next_stage(int32_t call)
    {
        { pbx::hunt(call).next_stage(); }
        name_legs(call);
    }
    // The ringing member legs of the call: their parties, sorted.
    static std::vector<std::string> ringing(int32_t call)
    {
        std::vector<std::string> out;
        const int32_t primary = cobjs.get(call, "leg").to_int();
        for (const int32_t l : legs.list(shared_string("ref"), shared_string(call)))
            if (l != primary && legs.get(l, "state").not_equals("terminated"))
                out.push_back(str(legs.get(l, "party")));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The member leg of the party (the last one made).
    static int32_t leg_of(int32_t call, const std::string& party)
    {
        return legs.find_last2(shared_string("ref"), shared_string(call), shared_string("party"), text(party));
    }
    // The code the leg was ended with (0: still up).
    static int ended_with(int32_t l)
    {
        int code = 0;
        const std::string prefix = "post_dialog_state " + num(l) + " ";
        for (const std::string& line : seen)
            if (line.rfind(prefix, 0) == 0 && line.find(" file= ") != std::string::npos)
                code = std::stoi(line.substr(line.find("group=") + 7));
        return code;
    }
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + std::to_string(t->timer.remaining_seconds()));
        return out;
    }
    // The group dialled the number for the call.
    static bool dialled(const test_support::log_capture& log, const std::string& number)
    {
        const std::string prefix = "4 Dial number " + number + " from user 800 ";
        for (const std::string& l : log.lines())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    static std::vector<std::string> lines(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    // A trunk and a dial plan of the group that send 555xxxx and +1212555xxxx out.
    int32_t outside_line(int32_t group_account)
    {
        const int32_t trunk = add(pbx::tables::trunks, {{"domain", num(d_)}, {"name", "Out"},
                                                        {"outbound_proxy", "out.example.net"}, {"failover", "always"}});
        const int32_t second = add(pbx::tables::trunks, {{"domain", num(d_)}, {"name", "Backup"},
                                                         {"outbound_proxy", "backup.example.net"}});
        const int32_t plan = add(pbx::tables::dial_plan, {{"name", "Out"}, {"domain", num(d_)}});
        for (const char* pattern : {"555xxxx", "+1212555xxxx"}) {
            add(pbx::tables::dial_plan_entry,
                {{"id", num(plan)}, {"preference", "100"}, {"pattern", pattern}, {"trunk", num(trunk)}});
            add(pbx::tables::dial_plan_entry,
                {{"id", num(plan)}, {"preference", "200"}, {"pattern", pattern}, {"trunk", num(second)}});
        }
        pbx::tables::users.set(group_account, "dial_plan", shared_string(plan), false, false);
        backup_trunk_ = second;
        return trunk;
    }

    int32_t d_ = 0;
    int32_t backup_trunk_ = 0;
    inline static int32_t flag_on_ = 0;
    inline static int32_t flag_off_ = 0;
    std::optional<test_support::seam_override<pbx::network_neighbours>> saved_net_;
};

TEST(hunt_duration, numbers_stay_empty_stays_anything_else_is_ten_seconds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"0", "0"}, {"25", "25"}, {" 7 ", " 7 "}, {"-3", "-3"}, {"ten", "10"}, {"5s", "10"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(str(pbx::hunt_duration_text(text(in))), out) << in;
}

// Start: the caller hears the noise in a loop, the other legs go, the call
// takes the group's dial plan and the first stage rings with its timer.
TEST_F(hunt_test, start_plays_noise_and_rings_stage_one)
{
    const int32_t a = member("41");
    const int32_t g = group({{"st1_ext", "41"}, {"st1_dur", "15"}, {"melody", "bell"}, {"announce", "page"}});
    (void)a;
    const int32_t call = hunt_call(g);
    const int32_t stray = leg(call, "stray-" + num(call), {{"party", "old"}});
    seen.clear();
    start(call);

    EXPECT_EQ(get(cobjs, call, "is"), "stage1");
    EXPECT_EQ(get(cobjs, call, "sc"), "487");
    EXPECT_EQ(get(cobjs, call, "melody"), "bell");
    EXPECT_EQ(get(cobjs, call, "state"), "idle");
    EXPECT_EQ(get(cobjs, call, "dialplan"), str(shared_string(pbx::get_account_setting(g, "dial_plan").to_int())));
    EXPECT_EQ(ended_with(stray), 486);
    EXPECT_EQ(ringing(call), std::vector<std::string>{"41"});
    EXPECT_EQ(timers(call), std::vector<std::string>{"next_hunt:15"});
    const std::vector<std::string> noise = lines("post_dialog_state " + num(cobjs.get(call, "leg").to_int()));
    ASSERT_FALSE(noise.empty());
    EXPECT_NE(noise[0].find("noise.wav flags"), std::string::npos) << noise[0];
    EXPECT_EQ(lines("announce_call"), std::vector<std::string>{"announce_call " + num(call) + " page"});
}

// Stage 1 → 2 → 3 → the final step; an empty stage is skipped in the same
// event; only the first word of st4_ext is dialled; each change counts in
// `loop`; durations decide the timer.
TEST_F(hunt_test, stages_follow_each_other_and_skip_empty_ones)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    member("41");
    member("43");
    const int32_t g = group({{"st1_ext", "41"}, {"st1_dur", "0"}, {"st2_ext", ""}, {"st2_dur", "5"},
                             {"st3_ext", "43"}, {"st3_dur", "abc"}, {"st4_ext", " 700 701"}});
    const int32_t call = hunt_call(g);
    start(call);
    EXPECT_EQ(get(cobjs, call, "is"), "stage1");
    EXPECT_EQ(timers(call), std::vector<std::string>{"next_hunt:0"});
    const int32_t first = leg_of(call, "41");
    EXPECT_EQ(get(cobjs, call, "loop"), "1");

    // Stage 2 lists nobody and stage 1's leg ended: stage 3 rings at once.
    next_stage(call);
    EXPECT_EQ(get(cobjs, call, "is"), "stage3");
    EXPECT_EQ(ended_with(first), 1487);
    EXPECT_EQ(ringing(call), std::vector<std::string>{"43"});
    EXPECT_EQ(timers(call), std::vector<std::string>{"next_hunt:10"});
    EXPECT_EQ(get(cobjs, call, "loop"), "3");

    seen.clear();
    log.clear();
    const int32_t third = leg_of(call, "43");
    next_stage(call);
    EXPECT_EQ(ended_with(third), 1487);
    EXPECT_EQ(lines("email_missed_call"), std::vector<std::string>{"email_missed_call " + num(g) + " " + num(call)});
    EXPECT_TRUE(dialled(log, "700")) << log.all();
}

// An empty duration arms no timer: the stage lasts until its last leg fails.
TEST_F(hunt_test, empty_duration_waits_for_the_last_member)
{
    member("41");
    member("42");
    member("43");
    const int32_t g = group({{"st1_ext", "41 42"}, {"st2_ext", "43"}});
    const int32_t call = hunt_call(g);
    start(call);
    EXPECT_TRUE(timers(call).empty());
    const int32_t a = leg_of(call, "41");
    const int32_t b = leg_of(call, "42");

    // The first failure leaves a member ringing; the table keeps the legs
    // until the server half reports them gone.
    { pbx::hunt(call).on_member_error(486, legs.get(a, "id"), shared_string()); }
    EXPECT_EQ(get(cobjs, call, "is"), "stage1");
    legs.remove(a);
    { pbx::hunt(call).on_member_error(486, legs.get(b, "id"), shared_string()); }
    name_legs(call);
    EXPECT_EQ(get(cobjs, call, "is"), "stage2");
    EXPECT_EQ(ringing(call), std::vector<std::string>{"43"});
}

// More stage changes than max_loop allows end the call with 482.
TEST_F(hunt_test, too_many_stage_changes_end_the_call)
{
    member("41");
    const int32_t g = group({{"st1_ext", "41"}, {"st1_dur", "10"}});
    const int32_t call = hunt_call(g, {{"loop", "11"}});
    const int32_t caller = cobjs.get(call, "leg").to_int();
    start(call);
    EXPECT_EQ(ended_with(caller), 482);
    EXPECT_TRUE(ringing(call).empty());
}

// A click-to-hunt call that nobody answers ends with 486 whatever st4_ext
// holds; a missing final destination does the same for every call.
TEST_F(hunt_test, last_stage_without_destination_ends_with_busy)
{
    const int32_t g = group({{"st4_ext", "700"}});
    const int32_t call = hunt_call(g, {{"is", "stage3"}, {"i2", "5550100"}});
    const int32_t caller = cobjs.get(call, "leg").to_int();
    next_stage(call);
    EXPECT_EQ(ended_with(caller), 486);

    const int32_t plain = group({});
    const int32_t other = hunt_call(plain, {{"is", "stage3"}});
    const int32_t other_caller = cobjs.get(other, "leg").to_int();
    next_stage(other);
    EXPECT_EQ(ended_with(other_caller), 486);
}

// Conditional routing: "#t", "#r", service flags by their name as written,
// the shorter list, empty destinations.
TEST_F(hunt_test, conditional_routing_sends_the_call_to_the_first_pair_that_holds)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* name;
        const char* flag;
        const char* night;
        const char* dialled; // empty: the stages ring
        const char* members = "41";
    };
    const case_ cases[] = {
        {"always", "#T", "700", "700"},
        {"registered members", "#r", "701", ""},
        {"unregistered members", "#r", "711", "711", "45"},
        {"flag on, looked up as written", "Night", "702", "702"},
        {"flag off, then always", "day #t", "703 704", "704"},
        {"shorter list counts", "day #t", "706", ""},
        {"empty destination skipped", "#t #t", " 707", "707"},
        {"not a flag", "41 #t", "708 709", "709"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        if (pbx::find_account(d_, text("41")) == 0) {
            member("41");
            member("45", {{"unregistered", ""}});
        }
        const int32_t g = group({{"st1_ext", c.members}, {"flag", c.flag}, {"night", c.night}});
        const int32_t call = hunt_call(g);
        start(call);
        if (*c.dialled != 0) {
            EXPECT_TRUE(log.has("8 Hunt group: Night service")) << log.all();
            EXPECT_TRUE(dialled(log, c.dialled)) << log.all();
        } else {
            EXPECT_EQ(get(cobjs, call, "is"), "stage1");
        }
        if (std::string(c.name) == "unregistered members") {
            EXPECT_TRUE(log.has("8 Hunt: All agents are unregistered. Send calls to 711")) << log.all();
        }
        if (std::string(c.name) == "not a flag") {
            EXPECT_TRUE(log.has("3 Account 41 is not a Service Flag")) << log.all();
        }
    }
}

// "#r" holds only while no extension of the stages is registered; a cfr
// target's registrations count; a group without extensions never meets it.
TEST_F(hunt_test, all_members_unregistered_counts_extensions_and_their_cfr_targets)
{
    const int32_t desk = member("50", {{"unregistered", ""}});
    member("51", {{"unregistered", ""}, {"cfr", "52"}});
    const int32_t target = member("52", {{"unregistered", ""}});
    (void)desk;
    struct case_ {
        const char* stages[3];
        bool answer;
    };
    const case_ cases[] = {
        {{"50", "", "51"}, true},
        {{"5550100", "", ""}, false},
        {{"", "", ""}, false},
    };
    for (const case_& c : cases) {
        const int32_t g = group({{"st1_ext", c.stages[0]}, {"st2_ext", c.stages[1]}, {"st3_ext", c.stages[2]}});
        const int32_t call = hunt_call(g);
        EXPECT_EQ(pbx::hunt(call).all_members_unregistered(), c.answer) << c.stages[0] << "|" << c.stages[2];
    }
    // The forward target registers: 51 counts as registered.
    add(pbx::tables::registrations, {{"tuser", num(target)}, {"contact", "sip:t@127.0.0.1:5062"}});
    const int32_t g = group({{"st1_ext", "50 51"}});
    EXPECT_FALSE(pbx::hunt(hunt_call(g)).all_members_unregistered());
}

// SPAM: a destination takes the call; without one it ends with 486
// "Number Blacklisted" and the domain's mail.
TEST_F(hunt_test, spam_goes_to_the_anonymous_destination_or_is_dropped)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    member("41");
    for (const char* destination : {"710", ""}) {
        SCOPED_TRACE(destination);
        seen.clear();
        log.clear();
        const int32_t g = group({{"st1_ext", "41"}, {"hunt_anonymous_dest", destination}});
        const int32_t call = hunt_call(g, {{"score", "black"}});
        const int32_t caller = cobjs.get(call, "leg").to_int();
        start(call);
        if (*destination != 0) {
            EXPECT_TRUE(log.has("7 Hunt group call being redirected to 710 because of SPAM detection")) << log.all();
            EXPECT_TRUE(dialled(log, "710")) << log.all();
        } else {
            EXPECT_TRUE(log.has("5 Hunt: Caller +12125550100 is on black list, dropping the call")) << log.all();
            EXPECT_EQ(lines("email_blacklist_drop_domain"),
                      std::vector<std::string>{"email_blacklist_drop_domain +12125550100 " + num(d_)});
            EXPECT_EQ(ended_with(caller), 486);
            EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                                   [](const std::string& l) { return l.find("Number Blacklisted") != std::string::npos; }),
                      seen.end());
        }
        EXPECT_TRUE(ringing(call).empty());
    }
}

// Round robin over three reachable members: each call rings the member
// chosen least recently, and `state` keeps the order.
TEST_F(hunt_test, round_robin_rings_members_in_turn)
{
    const int32_t m[3] = {member("10"), member("11"), member("12")};
    const auto ids = [&](std::initializer_list<int> which) {
        std::string out;
        for (const int i : which)
            out += (out.empty() ? "" : " ") + num(m[i]);
        return out;
    };
    const int32_t g = group({{"st1_ext", "12 10 11"}, {"algo", "roundrobin"}, {"st1_dur", "20"}});
    const struct {
        const char* rung;
        std::string state;
    } turns[] = {
        {"10", ids({0})}, {"11", ids({1, 0})}, {"12", ids({2, 1, 0})}, {"10", ids({0, 2, 1})}, {"11", ids({1, 0, 2})},
    };
    for (const auto& t : turns) {
        const int32_t call = hunt_call(g);
        start(call);
        EXPECT_EQ(ringing(call), std::vector<std::string>{t.rung});
        EXPECT_EQ(str(pbx::get_account_setting(g, "state")), t.state);
    }
}

// Busy and unreachable members are no candidates; a single candidate is
// chosen even if it was chosen last; nobody leaves `state` as it was.
TEST_F(hunt_test, round_robin_skips_busy_members_and_keeps_state_without_candidates)
{
    const int32_t a = member("20", {{"cw", "false"}});
    const int32_t b = member("21");
    const int32_t c = member("22");
    const int32_t busy_call = call_object(d_);
    leg(busy_call, "busy-20", {{"ext", num(a)}});

    struct case_ {
        const char* name;
        std::string list;
        std::string state_before;
        const char* rung; // empty: nobody
        std::string state_after;
    };
    const std::string ab = num(b) + " " + num(a);
    const case_ cases[] = {
        {"the least recent is busy", "20 21 22", num(c) + " " + num(b), "21", num(b) + " " + num(c)},
        {"a single candidate, chosen last time", "20 22", num(c) + " " + ab, "22", num(c) + " " + ab},
        {"nobody reachable", "20 5550100", ab, "", ab},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        const int32_t g = group({{"st1_ext", k.list}, {"algo", "roundrobin"}, {"state", k.state_before}});
        const int32_t call = hunt_call(g);
        start(call);
        EXPECT_EQ(str(pbx::get_account_setting(g, "state")), k.state_after);
        if (*k.rung != 0)
            EXPECT_EQ(ringing(call), std::vector<std::string>{k.rung});
        else
            EXPECT_TRUE(ringing(call).empty());
    }
}

// Only extensions and idle IVR nodes are candidates: a number that is no
// account, an account of another type and a busy node never are.
TEST_F(hunt_test, round_robin_chooses_only_extensions_and_idle_nodes)
{
    const int32_t paging = account(d_, "hoots", "30");
    const int32_t node = account(d_, "ivrnodes", "31");
    (void)paging;
    const int32_t busy = call_object(d_, {{"iu", num(node)}, {"type", "ivrnode"}});
    (void)busy;
    const int32_t g = group({{"st1_ext", "30 31 5550100"}, {"algo", "roundrobin"}});
    const int32_t call = hunt_call(g);
    start(call);
    EXPECT_TRUE(ringing(call).empty());
    EXPECT_TRUE(lines("ivr_node_start").empty());
    EXPECT_EQ(str(pbx::get_account_setting(g, "state")), "");

    cobjs.remove(busy);
    const int32_t again = hunt_call(g);
    start(again);
    EXPECT_EQ(lines("ivr_node_start"), std::vector<std::string>{"ivr_node_start " + num(again)});
    EXPECT_EQ(str(pbx::get_account_setting(g, "state")), num(node));
}

// A member of two consecutive stages keeps its leg; the others end with
// 487 when the stage's miss setting is "true", else 1487.
TEST_F(hunt_test, stage_change_keeps_shared_members_and_ends_the_others)
{
    member("41");
    member("42");
    member("43");
    for (const char* miss : {"true", ""}) {
        SCOPED_TRACE(miss);
        const int32_t g = group({{"st1_ext", "41 42"}, {"st2_ext", "43 42"}, {"st1_miss", miss}});
        const int32_t call = hunt_call(g);
        start(call);
        const int32_t kept = leg_of(call, "42");
        const int32_t gone = leg_of(call, "41");
        next_stage(call);
        EXPECT_EQ(get(cobjs, call, "is"), "stage2");
        EXPECT_EQ(ringing(call), (std::vector<std::string>{"42", "43"}));
        EXPECT_EQ(leg_of(call, "42"), kept);
        EXPECT_EQ(ended_with(kept), 0);
        EXPECT_EQ(ended_with(gone), *miss != 0 ? 487 : 1487);
    }
}

// Who rings: every member of a large stage (with the warning), members in
// name order; DND, resident and busy extensions silently not; accounts of
// another type with a log line; a followed call forward all rings its
// target under the listed name.
TEST_F(hunt_test, members_that_ring_and_members_that_do_not)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    for (const char* name : {"51", "52", "53", "54", "55"})
        member(name);
    member("60", {{"dnd", "true"}});
    member("61", {{"euse", "resident"}});
    const int32_t target = member("63");
    member("62", {{"cfa", "63"}});
    account(d_, "hoots", "64");

    const int32_t big = group({{"st1_ext", "55 54 53 52 51 51"}});
    const int32_t call = hunt_call(big);
    start(call);
    EXPECT_EQ(ringing(call), (std::vector<std::string>{"51", "52", "53", "54", "55"}));
    EXPECT_TRUE(log.has("3 Hunt group 800 wants to add 5 members")) << log.all();
    EXPECT_TRUE(log.has("7 Hunt 800: started 5 calls")) << log.all();

    struct case_ {
        const char* fra;
        std::vector<std::string> rung;
    };
    for (const case_& c : {case_{"", {}}, case_{"true", {"62"}}}) {
        SCOPED_TRACE(c.fra);
        log.clear();
        const int32_t g = group({{"st1_ext", "60 61 62 64"}, {"fra", c.fra}});
        const int32_t other = hunt_call(g);
        start(other);
        EXPECT_EQ(ringing(other), c.rung);
        if (!c.rung.empty()) {
            EXPECT_EQ(get(legs, leg_of(other, "62"), "ext"), num(target));
        }
        EXPECT_TRUE(log.has("5 Hunt 800: Account 64 cannot be included in hunt group in domain h.example.com"))
            << log.all();
        EXPECT_EQ(log.count("5 Hunt 800: Account 60 cannot be included in hunt group in domain h.example.com"), 0);
    }
}

// Cell phones: "unreg" only without contacts, "true" besides them, never
// with `ncf`; outside the working hours the app contacts stay quiet while
// the desk phone rings.
TEST_F(hunt_test, cell_phones_and_working_hours)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* name;
        const char* cell_hunt;
        bool registered;
        const char* ncf;
        int desk_legs;
        int cell_legs;
    };
    const case_ cases[] = {
        {"unreg, registered", "unreg", true, "", 1, 0},
        {"unreg, unregistered", "unreg", false, "", 0, 1},
        {"true, registered", "true", true, "", 1, 1},
        {"true, no cell forking", "true", true, "true", 1, 0},
        {"empty", "", false, "", 0, 0},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "7" + num(n++);
        std::map<std::string, std::string> settings = {{"cell_hunt", c.cell_hunt}};
        if (!c.registered)
            settings["unregistered"] = "";
        const int32_t m = member(name, settings);
        add(pbx::tables::cells, {{"user", num(m)}, {"number", "5550111"}});
        add(pbx::tables::cells, {{"user", num(m)}, {"number", "5550112"}, {"out", "false"}});
        const int32_t g = group({{"st1_ext", name}, {"ncf", c.ncf}});
        outside_line(g);
        const int32_t call = hunt_call(g);
        start(call);
        int desk = 0, cell = 0;
        for (const int32_t l : legs.list(shared_string("ref"), shared_string(call))) {
            if (legs.get(l, "party").not_equals(text(name)))
                continue;
            if (legs.get(l, "trunk").empty()) {
                ++desk;
            } else {
                ++cell;
                EXPECT_EQ(get(legs, l, "ext"), num(m));
                EXPECT_EQ(get(legs, l, "number"), "5550111");
                EXPECT_EQ(get(legs, l, "cell_leg"), "alerting");
            }
        }
        EXPECT_EQ(desk, c.desk_legs);
        EXPECT_EQ(cell, c.cell_legs);
    }

    // Outside the hours: a desk phone, a connected app and a push token;
    // only the desk phone rings, and the cell phone stays quiet.
    const int32_t m = member("79", {{"cell_night", num(flag_on_)}, {"cell_hunt", "true"}});
    add(pbx::tables::registrations, {{"tuser", num(m)}, {"contact", "<sip:app@127.0.0.1:5070;wrtc=true>"},
                                     {"callid", "app-token"}});
    add(pbx::tables::fcmregs, {{"user", num(m)}, {"token", "app-token"}});
    add(pbx::tables::fcmregs, {{"user", num(m)}, {"token", "sleeping-token"}});
    add(pbx::tables::cells, {{"user", num(m)}, {"number", "5550113"}});
    const int32_t g = group({{"st1_ext", "79"}});
    outside_line(g);
    log.clear();
    const int32_t call = hunt_call(g);
    start(call);
    EXPECT_EQ(ringing(call), std::vector<std::string>{"79"});
    EXPECT_EQ(get(legs, leg_of(call, "79"), "trunk"), "");
    EXPECT_TRUE(log.has("8 Extension 79 is outside of working hours")) << log.all();

    // Within the hours the app rings too, and so does the cell phone.
    pbx::set_account_setting(m, text("cell_night"), shared_string());
    const int32_t in_hours = hunt_call(g);
    start(in_hours);
    int app_or_cell = 0;
    for (const int32_t l : legs.list(shared_string("ref"), shared_string(in_hours)))
        if (legs.get(l, "party").equals("79") && l != leg_of(in_hours, "79"))
            ++app_or_cell;
    EXPECT_GE(app_or_cell, 2);
}

// An idle IVR node takes the whole call: the others end with 486, no stage
// timer, nobody after it rings. A busy one is passed over.
TEST_F(hunt_test, idle_ivr_node_member_takes_the_call)
{
    const int32_t node = account(d_, "ivrnodes", "80");
    member("81");
    member("82");
    const int32_t g = group({{"st1_ext", "81"}, {"st2_ext", "80 81 82"}, {"st2_dur", "30"}});
    const int32_t call = hunt_call(g);
    start(call);
    const int32_t shared = leg_of(call, "81");
    next_stage(call);
    EXPECT_EQ(lines("ivr_node_start"), std::vector<std::string>{"ivr_node_start " + num(call)});
    EXPECT_EQ(ended_with(shared), 486);
    EXPECT_EQ(leg_of(call, "82"), 0);
    EXPECT_TRUE(timers(call).empty());
    EXPECT_EQ(get(cobjs, call, "type"), "ivrnode");
    EXPECT_EQ(get(cobjs, call, "iu"), num(node));

    seen.clear();
    const int32_t second = hunt_call(g, {{"is", "stage1"}});
    next_stage(second);
    EXPECT_TRUE(lines("ivr_node_start").empty());
    EXPECT_EQ(ringing(second), std::vector<std::string>{"82"});
    EXPECT_EQ(get(cobjs, second, "is"), "stage2");
}

// The first answer connects, a second one is only logged; through the
// landed dispatcher the other members end with 1487 and the group's `rec`
// starts the recording.
TEST_F(hunt_test, first_answer_connects_through_the_dispatcher)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::call_control.send_websocket_to_account = [](int32_t account, const shared_string&) {
        note({"recording_started", num(account)});
    };
    pbx::tables::domains.set(d_, "rec_enabled", "true", false, false);
    pbx::wire_apps();
    const int32_t a = member("41");
    member("42");
    const int32_t g = group({{"st1_ext", "41 42"}, {"st1_dur", "20"}, {"rec", "true"}});
    const int32_t call = hunt_call(g);
    start(call);
    const int32_t answering = leg_of(call, "41");
    const int32_t other = leg_of(call, "42");
    legs.set(answering, "ext", shared_string(a), false, false);
    seen.clear();

    pbx::leg_event answer;
    answer.port = legs.get(answering, "id");
    answer.code = 200;
    answer.reason = "OK";
    pbx::handle_leg_response(answer);
    EXPECT_EQ(get(cobjs, call, "is"), "connected");
    EXPECT_EQ(get(cobjs, call, "sc"), "200");
    EXPECT_EQ(get(cobjs, call, "ia"), num(a));
    EXPECT_EQ(get(cobjs, call, "state"), "connected");
    EXPECT_EQ(ended_with(other), 1487);
    EXPECT_TRUE(timers(call).empty());
    EXPECT_EQ(lines("recording_started"), std::vector<std::string>{"recording_started " + num(g)});

    bool connect = true;
    { connect = pbx::hunt(call).on_connected(legs.get(other, "id"), false); }
    EXPECT_FALSE(connect);
    EXPECT_TRUE(log.has("3 Hunt: Call " + get(legs, other, "id") + " already connected")) << log.all();
}

// A cell phone member with `cell_conn` hears the confirmation until he
// presses a key; "1" connects him through an internal 200, another key only
// stops the others.
TEST_F(hunt_test, cell_phone_member_confirms_with_a_key)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::wire_apps();
    member("41");
    const int32_t cell = member("42", {{"cell_conn", "true"}, {"cell_hunt", "true"}, {"unregistered", ""}});
    add(pbx::tables::cells, {{"user", num(cell)}, {"number", "5550111"}});
    const int32_t g = group({{"st1_ext", "41 42"}, {"st1_dur", "20"}});
    outside_line(g);
    EXPECT_EQ(str(pbx::hunt_connect_prompt()), " $a/aa_connect_call.wav space50");

    for (const char* key : {"1", "5"}) {
        SCOPED_TRACE(key);
        const int32_t call = hunt_call(g);
        start(call);
        const int32_t cell_leg = leg_of(call, "42");
        const int32_t desk = leg_of(call, "41");
        ASSERT_NE(cell_leg, 0);
        const shared_string port = legs.get(cell_leg, "id");
        seen.clear();
        bool connect = true;
        { connect = pbx::hunt(call).on_connected(port, false); }
        EXPECT_FALSE(connect);
        const std::vector<std::string> prompt = lines("post_dialog_state " + num(cell_leg));
        ASSERT_EQ(prompt.size(), 1u);
        EXPECT_NE(prompt[0].find("aa_connect_call.wav space50 flags group= 200 Ok"), std::string::npos) << prompt[0];
        // The end of the prompt plays it again while the stage rings.
        EXPECT_EQ(str(pbx::call_applications.hunt_on_audio_end(call)), " $a/aa_connect_call.wav space50");

        { pbx::hunt(call).on_dtmf(port, text(key)); }
        EXPECT_EQ(get(legs, cell_leg, "cell_leg"), "confirmed");
        EXPECT_EQ(ended_with(desk), 1487);
        EXPECT_EQ(get(cobjs, call, "is"), *key == '1' ? "connected" : "stage1");
        // Further keys change nothing.
        { pbx::hunt(call).on_dtmf(port, text("1")); }
        EXPECT_EQ(get(cobjs, call, "is"), *key == '1' ? "connected" : "stage1");
    }
    log.clear();
    const int32_t call = hunt_call(g);
    start(call);
    { pbx::hunt(call).on_dtmf(legs.get(leg_of(call, "41"), "id"), text("12")); }
    EXPECT_TRUE(log.has("0 Hunt: Received unknown DTMF 12")) << log.all();
}

// Failures: the last ringing member moves the hunt on; a 3xx is followed
// only with `allow_redirect`; a trunk leg fails over keeping party and ext.
TEST_F(hunt_test, member_failures)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    member("41");
    member("42");
    member("43");
    for (const char* allow : {"true", ""}) {
        SCOPED_TRACE(allow);
        log.clear();
        const int32_t g = group({{"st1_ext", "41"}, {"st2_ext", "42"}, {"allow_redirect", allow}});
        const int32_t call = hunt_call(g);
        start(call);
        { pbx::hunt(call).on_member_error(302, legs.get(leg_of(call, "41"), "id"), text("7777")); }
        name_legs(call);
        if (*allow != 0) {
            EXPECT_TRUE(dialled(log, "7777")) << log.all();
        } else {
            EXPECT_FALSE(dialled(log, "7777")) << log.all();
            EXPECT_TRUE(log.has("6 Hunt member returns error code (2 members)")) << log.all();
            EXPECT_EQ(get(cobjs, call, "is"), "stage2");
        }
    }

    const int32_t g = group({{"st1_ext", "5550100 43"}});
    const int32_t first_trunk = outside_line(g);
    const int32_t call = hunt_call(g);
    start(call);
    const int32_t out = leg_of(call, "5550100");
    ASSERT_NE(out, 0);
    EXPECT_EQ(get(legs, out, "trunk"), num(first_trunk));
    const int32_t ext = pbx::find_account(d_, text("43"));
    legs.set(out, "ext", shared_string(ext), false, false);
    { pbx::hunt(call).on_member_error(503, legs.get(out, "id"), shared_string()); }
    name_legs(call);
    const int32_t next = leg_of(call, "5550100");
    ASSERT_NE(next, out);
    EXPECT_EQ(get(legs, next, "trunk"), num(backup_trunk_));
    EXPECT_EQ(get(legs, next, "ext"), num(ext));
    EXPECT_EQ(get(cobjs, call, "is"), "stage1");
}

// Hold: the group's music when its row is of the domain (or of none), the
// domain's own otherwise.
TEST_F(hunt_test, hold_music_of_another_domain_gives_the_domain_default)
{
    const int32_t other_domain = domain("other.example.com");
    const int32_t own = add(pbx::tables::mohs, {{"domain", num(d_)}, {"type", "file"}, {"file", "jazz.wav"},
                                                {"seek", "5"}, {"volume", "60"}});
    const int32_t foreign = add(pbx::tables::mohs, {{"domain", num(other_domain)}, {"type", "file"},
                                                    {"file", "foreign.wav"}, {"volume", "30"}});
    for (const int32_t row : {own, foreign, 999}) {
        SCOPED_TRACE(row);
        const int32_t g = group({{"moh", num(row)}});
        const int32_t call = hunt_call(g);
        shared_string source, seek, expected_source, expected_seek;
        int32_t volume = 100, used = 0, expected_volume = 100, expected_row = 0;
        pbx::hunt_hold_of_call(call, d_, source, seek, volume, used);
        if (row == own) {
            expected_source = pbx::moh_source_string(text("file"), text("jazz.wav"));
            expected_seek = "5";
            expected_volume = 60;
            expected_row = own;
        } else {
            pbx::domain_moh_source(d_, expected_source, expected_seek, expected_volume, expected_row);
        }
        EXPECT_EQ(str(source), str(expected_source));
        EXPECT_EQ(str(seek), str(expected_seek));
        EXPECT_EQ(volume, expected_volume);
        EXPECT_EQ(used, expected_row);
        EXPECT_EQ(str(source).find("foreign"), std::string::npos);
    }
}

// Click-to-hunt: From the account or the number, To the group; the first
// member to answer becomes the primary leg and the number is dialled for
// him. Header breaks and angle brackets are refused.
TEST_F(hunt_test, click_to_hunt_rings_the_members_then_dials_the_number)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::wire_apps();
    const int32_t desk = member("41");
    member("42");
    const int32_t g = group({{"st1_ext", "41 42"}, {"st1_dur", "20"}});

    const std::pair<const char*, std::string> froms[] = {
        {"41", str(pbx::account_name_addr(desk))},
        {"2125550100", "<sip:2125550100@h.example.com>"},
        {"1 2", "<sip:1%202@h.example.com>"},
    };
    for (const auto& [number, from] : froms) {
        SCOPED_TRACE(number);
        const int32_t before = cobjs.size();
        ASSERT_TRUE(pbx::click_to_hunt(g, text(number)));
        ASSERT_EQ(cobjs.size(), before + 1);
        int32_t call = 0;
        for (const int32_t c : cobjs.list(shared_string("iu"), shared_string(g)))
            call = std::max(call, c);
        name_legs(call);
        EXPECT_EQ(get(cobjs, call, "from"), from);
        EXPECT_EQ(get(cobjs, call, "ofrom"), from);
        EXPECT_EQ(get(cobjs, call, "to"), str(pbx::account_name_addr(g)));
        EXPECT_EQ(get(cobjs, call, "type"), "hunt");
        EXPECT_EQ(get(cobjs, call, "i2"), number);
        EXPECT_EQ(get(cobjs, call, "is"), "stage1");
        EXPECT_EQ(ringing(call), (std::vector<std::string>{"41", "42"}));
    }

    int32_t call = 0;
    for (const int32_t c : cobjs.list(shared_string("iu"), shared_string(g)))
        call = std::max(call, c);
    const int32_t answering = leg_of(call, "42");
    log.clear();
    pbx::leg_event answer;
    answer.port = legs.get(answering, "id");
    answer.code = 200;
    pbx::handle_leg_response(answer);
    EXPECT_EQ(get(cobjs, call, "leg"), num(answering));
    EXPECT_TRUE(dialled(log, "1 2")) << log.all();

    for (const char* bad : {"55\r\nX: y", "55\n", "a>b", "<sip:x@y>", ""}) {
        SCOPED_TRACE(bad);
        const int32_t before = cobjs.size();
        EXPECT_FALSE(pbx::click_to_hunt(g, text(bad)));
        EXPECT_EQ(cobjs.size(), before);
    }
}

// Alert: each end of playback plays the next name; the end of the list
// sends an empty list and counts as the key "E", which resets `loop`.
TEST_F(hunt_test, alert_plays_its_list_then_acknowledges)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::wire_apps();
    const int32_t a = account(d_, "alerts", "900");
    const int32_t call = call_object(d_, {{"type", "alert"}, {"iu", num(a)}, {"if", "one.wav   two.wav"}, {"loop", "4"}});
    const int32_t caller = leg(call, "alert-" + num(call));
    // The hand-over plays nothing.
    pbx::call_applications.alert_start(call);
    EXPECT_TRUE(lines("post_dialog_state").empty());

    const auto end_of_playback = [&] {
        pbx::call_event_scope s;
        s.call = call;
        s.leg = caller;
        s.main_leg = caller;
        s.domain = d_;
        s.type = "alert";
        s.port = legs.get(caller, "id");
        s.main_port = s.port;
        pbx::application_for(s.type).eof_main(s);
    };
    end_of_playback();
    end_of_playback();
    EXPECT_EQ(get(cobjs, call, "loop"), "4");
    end_of_playback();
    const std::vector<std::string> played = lines("post_dialog_state " + num(caller));
    // The third end finds the list used up: an empty list goes out, and
    // once more after the list was made empty.
    ASSERT_EQ(played.size(), 4u);
    EXPECT_NE(played[0].find("file=one.wav flags"), std::string::npos) << played[0];
    EXPECT_NE(played[1].find("file=two.wav flags"), std::string::npos) << played[1];
    EXPECT_NE(played[2].find("file= flags"), std::string::npos) << played[2];
    EXPECT_NE(played[3].find("file= flags"), std::string::npos) << played[3];
    EXPECT_TRUE(log.has("6 IVR Node: Received DTMF E")) << log.all();
    EXPECT_EQ(get(cobjs, call, "loop"), "0");

    cobjs.set(call, "loop", "3", false, false);
    pbx::call_applications.alert_on_dtmf(call, text("12"));
    EXPECT_TRUE(log.has("0 IVR Node: Received unknown DTMF 12")) << log.all();
    EXPECT_EQ(get(cobjs, call, "loop"), "3");
    pbx::call_applications.alert_on_dtmf(call, text("7"));
    EXPECT_EQ(get(cobjs, call, "loop"), "0");
}

// Every hunt and alert entry of the call handling is this unit's.
TEST_F(hunt_test, wire_assigns_the_hunt_and_alert_entries)
{
    pbx::wire_apps();
    const pbx::call_application_services& a = pbx::call_applications;
    EXPECT_EQ(a.hunt_start, &pbx::hunt_start_call);
    EXPECT_EQ(a.hunt_next_stage, &pbx::hunt_next_stage_of_call);
    EXPECT_EQ(a.hunt_on_connected, &pbx::hunt_connected_of_call);
    EXPECT_EQ(a.hunt_on_member_error, &pbx::hunt_member_error_of_call);
    EXPECT_EQ(a.hunt_on_audio_end, &pbx::hunt_audio_end_of_call);
    EXPECT_EQ(a.hunt_on_dtmf, &pbx::hunt_dtmf_of_call);
    EXPECT_EQ(a.hunt_on_hold, &pbx::hunt_hold_of_call);
    EXPECT_EQ(a.alert_start, &pbx::alert_start_call);
    EXPECT_EQ(a.alert_play, &pbx::alert_play_next);
    EXPECT_EQ(a.alert_play_from, &pbx::alert_play_announcement);
    EXPECT_EQ(a.alert_on_dtmf, &pbx::alert_dtmf_of_call);
}

} // namespace hunt_test_cpp
