// Calls the system places itself: what each starter leaves in the call
// object, how the first call is placed, and what the answer, a key, a
// timeout and a failure lead to, including the missed wake-up notice.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "app_fixture.h"
#include "apps/caller/caller.h"
#include "apps/common/say.h"
#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/clock_source.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "mail/smtp_relay.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace caller_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

class caller_test : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        seen.keep_dialog_states([](const test_support::dialog_state& d) {
            return "play " + std::to_string(d.leg) + " " + d.file + (d.loop ? " loop" : "") +
                   (d.report_end ? " end" : "") + " " + std::to_string(d.code);
        });
        d_ = domain("c.example.com", {{"country_code", "1"}, {"area_code", "212"}, {"code_cm", "*77"}});
        pbx::db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            return number.trim_set(shared_string(" "));
        };
        pbx::apps_neighbours.ring_tone_of_type = [](const shared_string& type) { return text("tone-" + str(type)); };
        pbx::call_control.internal_ringtone = [] { return text("tone-internal"); };
        pbx::call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            note({"star_code_process", num(call), str(code), num(flag)});
        };
        owner_ = extension("40");
        target_ = extension("41");
    }

    // An extension of the domain with a live desk phone unless registered
    // is false.
    int32_t extension(const std::string& name, bool registered = true,
                      const std::map<std::string, std::string>& settings = {})
    {
        const int32_t a = account(d_, "extensions", name, settings);
        if (registered)
            add(pbx::tables::registrations,
                {{"tuser", num(a)}, {"contact", "sip:" + name + "@127.0.0.1:5060"}, {"callid", "reg-" + name}});
        return a;
    }
    int32_t create(int32_t owner)
    {
        return pbx::caller_create(owner, text("<sip:40@c.example.com>"), text("<sip:41@c.example.com>"),
                                  text("cid-" + num(++made_)));
    }
    // The legs of the call other than the primary one, named as the server
    // half would name them.
    static std::vector<int32_t> ringing(int32_t call)
    {
        std::vector<int32_t> out;
        for (const int32_t l : legs.list(shared_string("ref"), shared_string(call))) {
            if (legs.get(l, "id").empty())
                legs.set(l, "id", text("leg-" + num(l)), false, false);
            out.push_back(l);
        }
        return out;
    }
    static std::string cobj(int32_t call, const char* column) { return str(cobjs.get(call, shared_string(column))); }
    static std::string slots(int32_t call)
    {
        return cobj(call, "is") + " t=" + cobj(call, "i2") + " target=" + cobj(call, "i4") + " party=" +
               cobj(call, "i3") + " param=" + cobj(call, "i5") + " id=" + cobj(call, "i6");
    }
    // The From and To of the INVITEs sent since the last drain.
    static std::vector<std::string> invites()
    {
        std::vector<std::string> out;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::start_dialog_set)
                out.push_back(m.get(pbx::call_setup_fields::tag_from) + " -> " +
                              m.get(pbx::call_setup_fields::tag_to));
        return out;
    }
    static std::vector<std::string> lines_with(const std::string& head)
    {
        std::vector<std::string> out;
        for (const std::string& line : seen.lines())
            if (line.rfind(head, 0) == 0)
                out.push_back(line);
        return out;
    }
    // A call answered on its first leg (the kind started to the target).
    int32_t answered(const std::function<void(pbx::caller&)>& start, int32_t owner = 0)
    {
        const int32_t call = create(owner == 0 ? owner_ : owner);
        { pbx::caller c(call); start(c); }
        const std::vector<int32_t> rung = ringing(call);
        EXPECT_FALSE(rung.empty());
        drain();
        seen.clear();
        pbx::leg_event event;
        event.port = legs.get(rung.front(), "id");
        event.code = 200;
        pbx::caller_response_of_call(call, event);
        return call;
    }
    static void key(int32_t call, const char* digits) { pbx::caller_dtmf_of_call(call, shared_string(digits)); }

    // A trunk (failing over to a second one) and the dial plan of the
    // owner that send 555xxxx out.
    void outside_line()
    {
        trunk_ = add(pbx::tables::trunks, {{"domain", num(d_)}, {"name", "Out"},
                                           {"outbound_proxy", "out.example.net"}, {"failover", "always"}});
        backup_ = add(pbx::tables::trunks, {{"domain", num(d_)}, {"name", "Backup"},
                                            {"outbound_proxy", "backup.example.net"}});
        plan = add(pbx::tables::dial_plan, {{"name", "Out"}, {"domain", num(d_)}});
        add(pbx::tables::dial_plan_entry,
            {{"id", num(plan)}, {"preference", "100"}, {"pattern", "555xxxx"}, {"trunk", num(trunk_)}});
        add(pbx::tables::dial_plan_entry,
            {{"id", num(plan)}, {"preference", "200"}, {"pattern", "555xxxx"}, {"trunk", num(backup_)}});
        pbx::tables::users.set(owner_, "dial_plan", shared_string(plan), false, false);
    }

    int32_t d_ = 0;
    int32_t trunk_ = 0;
    int32_t backup_ = 0;
    int32_t plan = 0;
    int32_t owner_ = 0;
    int32_t target_ = 0;
    int made_ = 0;
};

// Every starter leaves the fields its kind says and rings the target.
TEST_F(caller_test, starters_set_the_fields_of_their_kind)
{
    struct case_ {
        std::function<void(pbx::caller&)> start;
        const char* slots;
    };
    const case_ cases[] = {
        {[](pbx::caller& c) { c.start_camp(text("41")); }, "camp t=30 target=41 party= param=0 id="},
        {[](pbx::caller& c) { c.start_mwi(text("41"), 45); }, "mwi t=45 target=41 party= param=0 id="},
        {[](pbx::caller& c) { EXPECT_TRUE(c.start_click_to_dial(text("2125550100"), text("41"), text("777"))); },
         "c2d t=20 target=41 party=2125550100 param=0 id=777"},
        {[](pbx::caller& c) { EXPECT_TRUE(c.start_click_to_dial2(text("2125550100"), text("41"), text("777"))); },
         "c2d2 t=20 target=41 party=2125550100 param=0 id=777"},
        {[](pbx::caller& c) { c.start_jc(text("41"), text("participant x"), 12); },
         "jc t=30 target=41 party=participant x param=12 id="},
        {[](pbx::caller& c) { c.start_wakeup(text("41"), text("41")); }, "wakeup t=60 target=41 party=41 param=0 id="},
        {[](pbx::caller& c) { c.start_acd(text("41"), text("sales"), 9, 25); },
         "acd t=25 target=41 party=sales param=9 id="},
        {[](pbx::caller& c) { c.start_callback(text("41"), text("x"), 40); }, "cb t=20 target=41 party=x param=40 id="},
        {[](pbx::caller& c) { c.start_ccb(text("41"), text("y"), 40); }, "ccb t=20 target=41 party=y param=40 id="},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.slots);
        const int32_t call = create(owner_);
        EXPECT_EQ(cobj(call, "type"), "caller");
        { pbx::caller x(call); c.start(x); }
        EXPECT_EQ(slots(call), c.slots);
        EXPECT_EQ(legs.count(shared_string("ref"), shared_string(call)), 1);
        EXPECT_EQ(cobj(call, "i1"), num(owner_));
    }
}

// A target that cannot be reached ends the call with 486; the click-to-dial
// starters say so and give false.
TEST_F(caller_test, a_failed_first_call_hangs_up_and_click_to_dial_logs_it)
{
    extension("49", false);
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t camp = create(owner_);
    { pbx::caller(camp).start_camp(text("49")); }
    EXPECT_EQ(legs.count(shared_string("ref"), shared_string(camp)), 0);
    EXPECT_TRUE(invites().empty());

    EXPECT_FALSE(pbx::click_to_dial(text("c1"), owner_, text("49"), text("2125550100"), shared_string()));
    EXPECT_TRUE(log.has("5 Click to dial: Initiate new call from 49 to 2125550100 failed")) << log.all();
    EXPECT_FALSE(pbx::click_to_dial2(text("c2"), owner_, text("49"), text("2125550100"), shared_string()));
    EXPECT_TRUE(log.has("5 Click to dial: Creating new call from 49 to 2125550100 failed")) << log.all();
    // A line break never reaches a URI.
    log.clear();
    EXPECT_FALSE(pbx::click_to_dial2(text("c3"), owner_, text("41"), text("1\r\nX: y"), shared_string()));
    EXPECT_TRUE(invites().empty());
}

// The owner's cell phone stands in for an unregistered extension only with
// cell_c2d "true", and only a cells row whose out is not "false" counts.
TEST_F(caller_test, an_unregistered_target_rings_the_owners_cell_phone_when_allowed)
{
    outside_line();
    struct case_ {
        const char* cell_c2d;
        std::vector<std::pair<std::string, std::string>> cells; // number, out
        bool placed;
    };
    const case_ cases[] = {
        {"", {{"5550142", ""}}, false},
        {"true", {}, false},
        {"true", {{"5550143", "false"}}, false},
        {"true", {{"5550143", "false"}, {"5550142", ""}}, true},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(n);
        const int32_t owner = extension("5" + num(n++), false, {{"cell_c2d", c.cell_c2d}});
        pbx::tables::users.set(owner, "dial_plan", shared_string(plan), false, false);
        for (const auto& [number, out] : c.cells)
            add(pbx::tables::cells, {{"user", num(owner)}, {"number", number}, {"out", out}});
        const int32_t before = cobjs.next_id;
        EXPECT_EQ(pbx::click_to_dial(text("cc" + num(n)), owner, pbx::account_name(owner), text("2125550100"),
                                     shared_string()),
                  c.placed);
        if (c.placed) {
            const int32_t call = cobjs.find(shared_string("id"), text("cc" + num(n)));
            ASSERT_GE(call, before);
            const std::vector<int32_t> rung = ringing(call);
            ASSERT_EQ(rung.size(), 1u);
            EXPECT_EQ(str(legs.get(rung[0], "ext")), num(owner));
            EXPECT_EQ(str(legs.get(rung[0], "trunk")), num(trunk_));
        }
    }
}

// "camp" shows the call's From on the ringing phone; the other kinds show
// the other party. Click-to-dial legs are inbound; "c2d2" rings with the
// intercom melody, the rest with the internal one.
TEST_F(caller_test, the_ringing_phone_shows_the_other_party_with_the_kinds_melody)
{
    struct case_ {
        const char* kind;
        std::function<void(pbx::caller&)> start;
        bool swapped;
        const char* melody;
        const char* inbound;
    };
    const case_ cases[] = {
        {"camp", [](pbx::caller& c) { c.start_camp(text("41")); }, false, "tone-internal", "false"},
        {"mwi", [](pbx::caller& c) { c.start_mwi(text("41"), 30); }, true, "tone-internal", "false"},
        {"c2d", [](pbx::caller& c) { c.start_click_to_dial(text("300"), text("41"), shared_string()); }, true,
         "tone-internal", "true"},
        {"c2d2", [](pbx::caller& c) { c.start_click_to_dial2(text("300"), text("41"), shared_string()); }, true,
         "tone-intercom", "true"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.kind);
        drain();
        const int32_t call = create(owner_);
        { pbx::caller x(call); c.start(x); }
        const std::vector<std::string> sent = invites();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].find("<sip:40@c.example.com>"), c.swapped ? sent[0].find(" -> ") + 4 : 0u) << sent[0];
        EXPECT_EQ(cobj(call, "melody"), c.melody);
        EXPECT_EQ(str(legs.get(ringing(call).front(), "inbound")), c.inbound);
    }
}

// The answer ends the other legs with 1487 and arms the kind's timer; the
// kinds with an announcement play it looped (reporting the end only for
// "cb").
TEST_F(caller_test, the_answer_plays_the_announcement_of_the_kind)
{
    struct case_ {
        const char* kind;
        std::function<void(pbx::caller&)> start;
        const char* list;
        bool end;
    };
    const case_ cases[] = {
        {"mwi", [](pbx::caller& c) { c.start_mwi(text("41"), 30); }, "$a/mb_your_mailbox.wav space50", false},
        {"jc", [](pbx::caller& c) { c.start_jc(text("41"), text("participant"), 0); },
         "$a/co_welcome_conference.wav $a/co_join.wav space50", false},
        {"cb", [](pbx::caller& c) { c.start_callback(text("41"), text(""), 40); }, "space20", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.kind);
        // A second phone of the target rings too.
        const int32_t second = add(pbx::tables::registrations, {{"tuser", num(target_)},
                                                                 {"contact", "sip:41b@127.0.0.1:5061"},
                                                                 {"callid", std::string("reg-b-") + c.kind}});
        const std::size_t timers = queued();
        const int32_t call = answered(c.start);
        const std::vector<int32_t> all = ringing(call);
        ASSERT_EQ(all.size(), 2u);
        const std::vector<std::string> plays = lines_with("play ");
        ASSERT_EQ(plays.size(), 2u) << testing::PrintToString(seen.lines());
        EXPECT_EQ(plays[0], "play " + num(all[1]) + "  1487");
        EXPECT_EQ(plays[1].rfind("play " + num(all[0]) + " ", 0), 0u) << plays[1];
        EXPECT_NE(plays[1].find(" loop"), std::string::npos);
        EXPECT_EQ(plays[1].find(" end") != std::string::npos, c.end) << plays[1];
        EXPECT_EQ(plays[1].substr(plays[1].size() - 4), " 200");
        EXPECT_EQ(queued(), timers + 1);
        EXPECT_EQ(cobj(call, "leg"), num(all[0]));
        // The list's first entry, resolved for the call's language.
        std::string first = std::string(c.list).substr(0, std::string(c.list).find(' '));
        if (first.rfind("$a/", 0) == 0)
            first = first.substr(3);
        EXPECT_NE(plays[1].find(first), std::string::npos) << plays[1];
        pbx::tables::registrations.remove(second);
    }
}

// The announcements themselves.
TEST_F(caller_test, prompts_of_the_kinds)
{
    pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return text("UTC"); };
    pbx::accounts_neighbours.get_localtime3 = [](uint32_t, const char*, pbx::plat::broken_time& out) {
        out = pbx::plat::broken_time{};
        out.hour = 7;
        out.minute = 5;
        return true;
    };
    const int32_t call = create(owner_);
    pbx::caller c(call);
    struct case_ {
        const char* kind;
        std::string expected;
    };
    const case_ cases[] = {
        {"camp", "$a/aa_extension.wav " + str(pbx::say_characters(text("40"), shared_string())) +
                     " $a/aa_now_available.wav space50"},
        {"mwi", "$a/mb_your_mailbox.wav space50"},
        {"c2d", "$a/aa_clickdial.wav " + str(pbx::say_phone_number(d_, text("41"))) + " $a/bi_press_1.wav space50"},
        {"jc", "$a/co_welcome_conference.wav $a/co_join.wav space50"},
        {"wakeup", "$a/wk_call.wav space10 $a/wk_curr_time.wav " + str(pbx::say_time(text("7:5"), text(cobj(call, "lang")))) +
                       " space10 $a/wk_snooze.wav $a/bi_press_1.wav space50"},
        {"cb", "space20"},
        {"c2d2", ""},
        {"acd", ""},
    };
    c.target = text("41");
    for (const case_& k : cases) {
        c.kind = text(k.kind);
        EXPECT_EQ(str(c.prompts()), k.expected) << k.kind;
    }
    c.cobj = 0;
}

// "c2d2" dials the destination at once, from the caller number in global
// form; "c2d" waits for "1".
TEST_F(caller_test, click_to_dial_reaches_the_destination_from_the_caller_number)
{
    const int32_t destination = extension("300");
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second);
        const int32_t call = answered([&](pbx::caller& c) {
            if (second)
                c.start_click_to_dial2(text("300"), text("41"), text("2125550199"));
            else
                c.start_click_to_dial(text("300"), text("41"), text("2125550199"));
        });
        if (!second) {
            EXPECT_TRUE(invites().empty());
            key(call, "1");
        }
        const std::vector<std::string> sent = invites();
        ASSERT_EQ(sent.size(), 1u) << testing::PrintToString(seen.lines());
        EXPECT_EQ(sent[0].find("<sip:" + str(pbx::to_global_number(d_, 0, text("2125550199"))) + "@c.example.com>"),
                  0u)
            << sent[0];
        EXPECT_GT(legs.find2(shared_string("ref"), shared_string(call), shared_string("ext"),
                             shared_string(destination)),
                  0);
    }
}

// A trunk leg that fails is tried again through the dial plan's next
// trunk before the call gives up.
TEST_F(caller_test, a_failed_trunk_retries_through_the_next_trunk)
{
    outside_line();
    const int32_t call = create(owner_);
    { pbx::caller(call).start_mwi(text("5550100"), 30); }
    const std::vector<int32_t> first = ringing(call);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(str(legs.get(first[0], "trunk")), num(trunk_));
    pbx::leg_event event;
    event.port = legs.get(first[0], "id");
    pbx::caller_rejected_of_call(call, 503, event, 0);
    const int32_t retry = legs.find2(shared_string("ref"), shared_string(call), shared_string("trunk"),
                                     shared_string(backup_));
    EXPECT_GT(retry, 0) << testing::PrintToString(seen.lines());
}

// "acd" hands the call to the agent group; "ccb" dials the owner's
// call-back destination, or runs code_cm without one.
TEST_F(caller_test, answers_that_pass_the_call_on)
{
    const int32_t group = account(d_, "acds", "700");
    const int32_t acd_call = answered([](pbx::caller& c) { c.start_acd(text("41"), text("700"), 0, 20); }, group);
    EXPECT_EQ(cobj(acd_call, "type"), "acd");
    EXPECT_EQ(cobj(acd_call, "iu"), num(group));

    const int32_t ccb = answered([](pbx::caller& c) { c.start_ccb(text("41"), text(""), 40); });
    EXPECT_EQ(lines_with("star_code_process"), std::vector<std::string>{"star_code_process " + num(ccb) + " *77 1"});

    const int32_t destination = extension("301");
    pbx::set_account_setting(owner_, text("cell_callback_dest"), text("301"));
    const int32_t ccb2 = answered([](pbx::caller& c) { c.start_ccb(text("41"), text(""), 40); });
    EXPECT_TRUE(lines_with("star_code_process").empty());
    EXPECT_EQ(invites().size(), 1u);
    EXPECT_GT(legs.find2(shared_string("ref"), shared_string(ccb2), shared_string("ext"), shared_string(destination)),
              0);
}

// Keys: any single key stops the answer timer; the kinds act on theirs.
TEST_F(caller_test, keys_decide_what_happens_to_the_answered_call)
{
    pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return text("UTC"); };
    static int caller_test_hour = 0, caller_test_minute = 0;
    pbx::accounts_neighbours.get_localtime3 = [](uint32_t, const char*, pbx::plat::broken_time& out) {
        out = pbx::plat::broken_time{};
        out.hour = caller_test_hour;
        out.minute = caller_test_minute;
        return true;
    };
    // Snoozing: five minutes on, hours and minutes without leading zeros.
    // The text handed to the account settings, which store it with two
    // digits for the minute.
    for (const auto& [h, m, handed, stored] : std::vector<std::tuple<int, int, std::string, std::string>>{
             {10, 58, "11:3", "11:03"}, {23, 57, "0:2", "0:02"}, {9, 0, "9:5", "9:05"}, {22, 55, "23:0", "23:00"}}) {
        EXPECT_EQ(str(pbx::caller_snooze_time(h, m)), handed);
        caller_test_hour = h;
        caller_test_minute = m;
        const int32_t call = answered([](pbx::caller& c) { c.start_wakeup(text("41"), text("41")); });
        const std::size_t timers = queued();
        key(call, "1");
        EXPECT_EQ(str(pbx::get_account_setting(owner_, text("wakeup"))), stored);
        EXPECT_LT(queued(), timers);
        EXPECT_NE(lines_with("play ").back().find(" 486"), std::string::npos);
    }

    // camp "2" and any unknown key.
    const int32_t camp = answered([](pbx::caller& c) { c.start_camp(text("41")); });
    std::size_t timers = queued();
    key(camp, "5");
    EXPECT_EQ(queued(), timers - 1);
    EXPECT_EQ(cobj(camp, "type"), "caller");
    key(camp, "12"); // not one key: ignored
    EXPECT_EQ(cobj(camp, "type"), "caller");
    key(camp, "2");
    const std::vector<std::string> ends = lines_with("play ");
    ASSERT_FALSE(ends.empty());
    EXPECT_NE(ends.back().find(" 486"), std::string::npos) << ends.back();

    // camp "1": the attendant takes the call with the owner's name.
    const int32_t camp1 = answered([](pbx::caller& c) { c.start_camp(text("41")); });
    key(camp1, "1");
    EXPECT_EQ(cobj(camp1, "type"), "attendant");

    // mwi "1": the owner's mailbox, with the unconditional diversion.
    const int32_t mwi = answered([](pbx::caller& c) { c.start_mwi(text("41"), 30); });
    key(mwi, "1");
    EXPECT_EQ(cobj(mwi, "type"), "mailbox");
    EXPECT_EQ(cobj(mwi, "iu"), num(owner_));
    EXPECT_EQ(cobj(mwi, "diversion"), "<" + str(pbx::account_uri(owner_)) + ">;reason=\"unconditional\"");

    // jc "1": the conference with the role the schedule's moderator gives.
    const int32_t moderator = account(d_, "extensions", "60");
    const int32_t schedule = add(pbx::tables::schedules, {{"moderator", num(moderator)}});
    add(pbx::tables::registrations,
        {{"tuser", num(moderator)}, {"contact", "sip:60@127.0.0.1:5060"}, {"callid", "reg-60"}});
    struct jc_case {
        const char* target;
        int32_t schedule;
        const char* role;
    };
    for (const jc_case& c : {jc_case{"60", schedule, "chair"}, jc_case{"41", schedule, "participant"},
                             jc_case{"41", 0, "guest"}}) {
        SCOPED_TRACE(c.role);
        const int32_t jc = answered([&](pbx::caller& x) { x.start_jc(text(c.target), text("guest x"), c.schedule); });
        key(jc, "1");
        EXPECT_EQ(cobj(jc, "type"), "conference");
        EXPECT_EQ(cobj(jc, "i3").substr(0, std::string(c.role).size()), c.role);
        // Without a booking the room is the owner's own, negated.
        if (c.schedule == 0)
            EXPECT_EQ(cobj(jc, "i4"), "-" + num(owner_));
    }

    // cb: any key asks for a number in the name of the account of param.
    const int32_t cb = answered([](pbx::caller& c) { c.start_callback(text("41"), text(""), 40); });
    pbx::tables::cobjs.set(cb, "i5", text(num(owner_)), false, false);
    key(cb, "7");
    EXPECT_EQ(cobj(cb, "type"), "extcall");
    EXPECT_EQ(cobj(cb, "i1"), "40");
}

// A wake-up call that is not answered (leg timer) or whose last leg fails
// tells the action URLs and mails the recipient; the answer timer of the
// kind only hangs up.
TEST_F(caller_test, a_missed_wakeup_call_is_reported)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::tables::users.set(target_, "acturl_missedwakeup", text("http://room.example/missed"), false, false);
    pbx::tables::users.set(target_, "param1", text("p1"), false, false);
    pbx::tables::domains.set(d_, "acturl_missedwakeup", text("http://pms.example/missed"), false, false);
    pbx::set_account_setting(target_, text("email_address"), text("guest@example.com"));

    const int32_t timed = create(owner_);
    { pbx::caller(timed).start_wakeup(text("41"), text("41")); }
    const int32_t leg1 = ringing(timed).front();
    seen.clear();
    pbx::caller_timeout_of_call(timed, leg1);
    EXPECT_TRUE(log.has("6 Caller: No answer from called party, hanging up")) << log.all();
    const std::vector<std::string> urls = lines_with("action_url");
    ASSERT_EQ(urls.size(), 2u);
    const std::string fields = "domain=c.example.com&extension=41&email_vmail=&email_address=guest@example.com&"
                               "parm1=p1&parm2=&parm3=";
    EXPECT_EQ(urls[0], "action_url " + num(d_) + " http://room.example/missed " + fields);
    EXPECT_EQ(urls[1], "action_url " + num(d_) + " http://pms.example/missed " + fields);

    // The last leg rejected: reason "error"; while another rings: nothing.
    const int32_t rejected = create(owner_);
    add(pbx::tables::registrations, {{"tuser", num(target_)}, {"contact", "sip:41b@127.0.0.1:5061"}, {"callid", "b"}});
    { pbx::caller(rejected).start_wakeup(text("41"), text("41")); }
    const std::vector<int32_t> both = ringing(rejected);
    ASSERT_EQ(both.size(), 2u);
    seen.clear();
    pbx::leg_event event;
    event.code = 486;
    event.port = legs.get(both[0], "id");
    pbx::caller_rejected_of_call(rejected, 486, event, 0);
    EXPECT_TRUE(lines_with("action_url").empty());
    legs.remove(both[0]);
    event.port = legs.get(both[1], "id");
    pbx::caller_rejected_of_call(rejected, 486, event, 0);
    EXPECT_EQ(lines_with("action_url").size(), 2u);
    EXPECT_TRUE(log.has("6 Caller: Called party rejected or did not press any DTMF after connecting")) << log.all();

    // The kind's own timer after the answer: no notice.
    const int32_t quiet = answered([](pbx::caller& c) { c.start_wakeup(text("41"), text("41")); });
    seen.clear();
    pbx::caller_timeout_of_call(quiet, 0);
    EXPECT_TRUE(lines_with("action_url").empty());
}

// The list call of an agent group goes back to its group with the outcome:
// "U" on no answer (no change), "P" on the last failure (pending again).
TEST_F(caller_test, a_list_call_returns_to_its_group_with_the_outcome)
{
    const int32_t group = account(d_, "acds", "700", {{"cumt", "3"}});
    for (const bool timeout : {true, false}) {
        SCOPED_TRACE(timeout);
        const int32_t entry = call_test::call_rows::row(
            pbx::tables::outbounds, {{"user", num(group)}, {"number", "41"}, {"status", "Trying"}, {"atts", "1"}});
        const int32_t call = create(group);
        { pbx::caller(call).start_acd(text("41"), text("700"), entry, 20); }
        const int32_t first = ringing(call).front();
        if (timeout) {
            pbx::caller_timeout_of_call(call, first);
        } else {
            pbx::leg_event event;
            event.port = legs.get(first, "id");
            pbx::caller_rejected_of_call(call, 480, event, 0);
        }
        EXPECT_EQ(str(pbx::tables::outbounds.get(entry, shared_string("status"))), timeout ? "Trying" : "");
    }
}

// The wake-up failure mail reaches python3-aiosmtpd; python's e-mail
// parser reads the subject and the body back.
TEST_F(caller_test, the_wakeup_failure_mail_reaches_an_smtp_server)
{
    mail_test::relay relay("--count 1 --idle 30");
    ASSERT_GT(relay.port(), 0) << relay.output();
    pbx::tables::domains.set(d_, "email_smtp", text(relay.server()), false, false);
    pbx::tables::domains.set(d_, "email_from", text("pbx@c.example.com"), false, false);
    pbx::tables::domains.set(d_, "wakeup_fail_email", text("desk@c.example.com"), false, false);
    const int32_t call = create(owner_);
    pbx::caller c(call);
    const int32_t l = legs.create(false);
    legs.set(l, "ext", text(num(target_)), false, false);
    EXPECT_TRUE(c.wakeup_failed(l, text("timeout")));
    c.cobj = 0;
    ASSERT_TRUE(mail_test::serve_until([&] { return !relay.messages().empty(); }, 60)) << relay.output();
    const std::string raw = mail_test::raw_data(relay.messages()[0]);
    const peer::result r = peer::run("timeout 60 python3 " PBX_SOURCE_DIR "/tests/apps/peers/mail_parse.py", raw);
    ASSERT_TRUE(r.ok) << r.out;
    const pbx::json_value parsed(text(r.out));
    EXPECT_EQ(str(parsed.get_string("subject")),
              "Wakeup service: " + str(pbx::account_address(target_)) + " did not answer the wakeup call.");
    const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
    ASSERT_EQ(parts.size(), 1u);
    std::string body = str(parts[0].get_string("text"));
    body = std::regex_replace(body, std::regex("\r\n"), "\n");
    EXPECT_NE(body.find("Reason timeout\n. Please send someone to the guest room and wake them up!"),
              std::string::npos)
        << body;
}

} // namespace caller_test_cpp
