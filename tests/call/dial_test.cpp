/*
 * Exercises dial_number and the helpers that choose a dial plan, recognise star codes and
 * emergency numbers and count redirections. The fixture creates a domain, two extensions, a dial
 * plan and a call with two legs, and replaces the application hooks with lambdas that only write a
 * line to call_test::calls. A test dials, then reads the outcome from three places: the recorded
 * lines, the columns of the call object and the bus messages that drain() returns. Both the lines
 * and the queue are shared state that keeps growing, so a test that dials several times has to
 * clear or drain them between dials wherever it compares them whole.
 */
#include "call/routing/dial.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/catalogue.h"
#include "call/call_events.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/dialplan/agent_plans.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "presence/feature_neighbours.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace dial_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::ss;
using call_test::str;

namespace {

// The tests pick messages out of the drained queue by these numbers. They are written as literals
// here, so a change of numbering elsewhere shows up as a failing test and does not pass along
// silently.
constexpr int dialog_cid_type = 60;
constexpr int set_moh_type = 67;
constexpr int tag_reference = 19;
constexpr int tag_caller_id = 17;
constexpr int tag_gain_step = 80;
constexpr int tag_target_gain = 81;

std::string num(int32_t n) { return std::to_string(n); }

// Domain A (a.example.com) with extension 201 calling on leg port 7 of a
// call object whose To is 300, a second leg (port 8) of extension 202, and
// the dial plan "Office". The applications that take a call, the owner
// changes and the leg answers are recorded in call_test::calls.
class dial : public call_test::routing_fixture {
protected:
    // The base fixture has to run first, because the row helpers below build on it. Hooks are
    // replaced only after the rows exist, and the recordings are emptied last.
    void SetUp() override
    {
        routing_fixture::SetUp();
        a_ = domain("a.example.com");
        e201_ = extension(a_, "201");
        e202_ = extension(a_, "202");
        plan_ = dial_plan(a_, "Office", {});
        call_ = call_object(a_, {{"to", "<sip:300@a.example.com>"}, {"from", "<sip:201@a.example.com>"}});
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}});
        // Both legs belong to the call, but only the one on port 7 is entered in its "leg" column.
        // The tests rely on this difference: port 7 is treated as the caller, while port 8 is the
        // other party that is sent away with 486 when a new number is dialled.
        tables::cobjs.set(call_, "leg", shared_string(leg_), false, false);
        other_ = leg(call_, {{"id", "8"}, {"ext", num(e202_)}});
        // With this limit a fresh call object can be dialled eleven times in one test; the twelfth
        // dial finds a count of 11 and is refused with 482. Keep that in mind when adding cases to
        // a loop that reuses call_.
        setting(setting_max_loop, "10");

        // Each leg answer becomes a line such as "answer 2 7 404 Not Found": leg row, port, code,
        // reason. The leading word matters, since handed_over() selects these lines by it.
        call_test::calls.keep_dialog_states([](const test_support::dialog_state& d) {
            return "answer " + std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason;
        });
        // Nothing an earlier test left queued is taken for this one's.
        test_support::take_dialog_states();
        call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t alias) {
            call_test::record("attendant_start " + num(call) + " " + num(account) + " " + num(flag) + " " +
                              num(alias));
        };
        // Only "8201" is recognised, and even then the result is mailbox_, which is 0 unless a
        // test sets it. A zero result means no mailbox, so the other tests are not affected by
        // this hook.
        call_applications.attendant_mailbox_prefix = [](int32_t, const shared_string& number, shared_string& value,
                                                        int32_t) {
            if (!number.equals("8201"))
                return int32_t(0);
            value = ss("greeting2");
            return mailbox_;
        };
        call_applications.mailbox_answer = [](int32_t call, const shared_string& value) {
            call_test::record("mailbox_answer " + num(call) + " " + str(value));
        };
        call_applications.mailbox_start = [](int32_t call) { call_test::record("mailbox_start " + num(call)); };
        call_applications.hunt_start = [](int32_t call, const shared_string& text) {
            call_test::record("hunt_start " + num(call) + " '" + str(text) + "'");
        };
        call_applications.conference_start = [](int32_t call) { call_test::record("conference_start " + num(call)); };
        call_applications.hoot_start = [](int32_t call) { call_test::record("hoot_start " + num(call)); };
        call_applications.acd_start = [](int32_t call) { call_test::record("acd_start " + num(call)); };
        call_applications.service_flag_start = [](int32_t call) {
            call_test::record("service_flag_start " + num(call));
        };
        call_applications.ivr_node_start = [](int32_t call) { call_test::record("ivr_node_start " + num(call)); };
        call_applications.alert_start = [](int32_t call) { call_test::record("alert_start " + num(call)); };
        // A pair counts as logged in here by being present in the map, whatever its value. Tests
        // therefore log an agent out by clearing the map, not by storing false.
        feature_neighbours.acd_agent_logged_in = [](int32_t agent, int32_t group) {
            return logged_in_.count({agent, group}) > 0;
        };
        feature_neighbours.acd_agent_logged_in_any = [](int32_t agent) {
            for (const auto& [pair, on] : logged_in_)
                if (pair.first == agent && on)
                    return true;
            return false;
        };
        call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            call_test::record("star_code " + num(call) + " " + str(code) + " " + num(flag));
        };
        // The two static members outlive the fixture object, so they are reset for each test. The
        // queue and the recorded lines are emptied after the rows have been made, so that nothing
        // caused by the setup is counted as a result of dialling.
        logged_in_.clear();
        mailbox_ = 0;
        drain();
        call_test::calls.clear();
    }

    // Gives the row of the alias, not its name. This is the last field of an owner line, and it
    // stays empty there where routing records no alias, as for a mailbox or an outside call.
    static int32_t alias_of(int32_t account) { return tables::user_alias.find("user", shared_string(account)); }

    // The recorded lines that begin with one of the prefixes.
    static std::vector<std::string> recorded(std::initializer_list<const char*> prefixes)
    {
        // Lines come out in the order they were recorded, so comparing the result also checks the
        // sequence of events. A line is added once for each prefix it matches; prefixes passed
        // together must not begin with one another, or the line would appear twice.
        std::vector<std::string> out;
        for (const std::string& line : call_test::calls)
            for (const char* prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    out.push_back(line);
        return out;
    }
    static std::vector<std::string> handed_over()
    {
        // Star codes are left out on purpose of this list: tests ask for "star_code" separately.
        // The shorter "mailbox_" covers both mailbox_answer and mailbox_start, and "answer" brings
        // in the leg answers, so a 486 to the other party appears in order with the application
        // that starts after it.
        return recorded({"attendant_start", "mailbox_", "hunt_start", "conference_start", "hoot_start",
                         "acd_start", "service_flag_start", "ivr_node_start", "alert_start", "answer"});
    }
    // The caller identities sent to port 7.
    static std::vector<std::string> caller_ids(const std::vector<bus_message>& sent)
    {
        std::vector<std::string> out;
        for (const bus_message& m : of_type(sent, dialog_cid_type))
            out.push_back(m.get(tag_reference) + " " + m.get(tag_caller_id));
        return out;
    }

    // These members are initialised while the fixture object is constructed, before SetUp replaces
    // any hook. That is why saved() still holds the earlier attendant_start, which one of the
    // tests puts back.
    test_support::seam_override<call_application_services> saved_apps_{call_applications};
    test_support::seam_override<feature_key_services> saved_features_{feature_neighbours};
    // Static because the hook lambdas capture nothing and so can't reach members of the fixture
    // object.
    static inline std::map<std::pair<int32_t, int32_t>, bool> logged_in_;
    static inline int32_t mailbox_ = 0;
    int32_t a_ = 0, e201_ = 0, e202_ = 0, plan_ = 0, call_ = 0, leg_ = 0, other_ = 0;
};

} // namespace

TEST_F(dial, the_redirection_limit_lets_loop_max_through_and_refuses_the_next)
{
    struct case_ {
        const char* loop;
        bool reached;
        const char* loop_after;
    };
    // The stored count is compared with the limit of 10 before it is raised. A count of 10 is not
    // above the limit, so the call passes and 11 is stored; a count of 11 is above it, so the call
    // is refused and the count stays at 11. An empty or unreadable count is taken as 0 and becomes
    // 1.
    const case_ cases[] = {{"", false, "1"}, {"9", false, "10"}, {"10", false, "11"}, {"11", true, "11"},
                           {"x", false, "1"}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.loop);
        test_support::log_capture log(log_category_app, 5);
        tables::cobjs.set(call_, "loop", ss(c.loop), false, false);
        EXPECT_EQ(redirect_limit_reached(call_), c.reached);
        EXPECT_EQ(column(tables::cobjs, call_, "loop"), c.loop_after);
        EXPECT_EQ(log.has("5 Too many redirections, configured 10, current 11"), c.reached) << log.all();
    }
}

TEST_F(dial, a_call_past_the_redirection_limit_is_refused_as_a_loop)
{
    tables::cobjs.set(call_, "loop", ss("11"), false, false);
    dial_number(e201_, plan_, call_, ss("202"));
    // Both legs get the 482, unlike an ordinary dial, where only the other party is answered and
    // with 486. No attendant_start line may appear either: the refusal comes before the number is
    // looked up.
    EXPECT_EQ(handed_over(), (std::vector<std::string>{"answer " + num(leg_) + " 7 482 Loop Detected",
                                                       "answer " + num(other_) + " 8 482 Loop Detected"}));
    EXPECT_TRUE(of_type(drain(), dialog_cid_type).empty());
}

// The dial line names the plan the call goes by: by its name, a plan
// without a name by its row, and a call without a plan says so.
TEST_F(dial, the_dial_line_names_the_plan_or_says_there_is_none)
{
    // A row without any columns set, so the plan exists but has no name and the log line has to
    // fall back to the row number.
    const int32_t unnamed = tables::dial_plan.create(false);
    ASSERT_GT(unnamed, 0);
    const struct {
        int32_t plan;
        std::string line;
    } cases[] = {
        {plan_, "4 Dial number 202 from user 201 and dial plan Office"},
        {unnamed, "4 Dial number 202 from user 201 and dial plan " + num(unnamed) + " (without a name)"},
        {0, "4 Dial number 202 from user 201 and no dial plan"},
    };
    // All three dials go to the same call object. The log capture is made anew for each, so a line
    // can only come from the dial being checked.
    for (const auto& c : cases) {
        test_support::log_capture log(log_category_app, 4);
        dial_number(e201_, c.plan, call_, ss("202"));
        EXPECT_TRUE(log.has(c.line)) << log.all();
        drain();
    }
}

TEST_F(dial, dialling_starts_the_call_over_before_it_goes_on)
{
    test_support::log_capture log(log_category_app, 4);
    // Values left over from an earlier stage of the call. Dialling has to empty "st" again, which
    // is checked below.
    tables::cobjs.set(call_, "st", ss("dr"), false, false);
    tables::cobjs.set(call_, "ss", ss("1767225600000"), false, false);
    dial_number(e201_, plan_, call_, ss("202"));

    EXPECT_EQ(column(tables::cobjs, call_, "dialplan"), num(plan_));
    EXPECT_EQ(column(tables::cobjs, call_, "loop"), "1");
    EXPECT_EQ(column(tables::cobjs, call_, "st"), "");
    EXPECT_TRUE(log.has("4 Dial number 202 from user 201 and dial plan Office")) << log.all();
    // The other party goes with "Busy Here"; the caller's music stops.
    EXPECT_EQ(handed_over(), (std::vector<std::string>{"answer " + num(other_) + " 8 486 Busy Here",
                                                       "attendant_start " + num(call_) + " " + num(e202_) + " 0 " +
                                                           num(alias_of(e202_))}));
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " 0 attendant " + num(alias_of(e202_)));
    // drain() empties the queue, so it is called once and both the music and the caller identity
    // are looked for in the same list. Calling it again for the second check would find nothing.
    const std::vector<bus_message> sent = drain();
    const std::vector<bus_message> music = of_type(sent, set_moh_type);
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].get(tag_reference), "7");
    EXPECT_EQ(music[0].get(tag_target_gain), "0");
    EXPECT_EQ(music[0].get(tag_gain_step), "-4");
    // The caller, an extension, sees the called extension's name-addr.
    EXPECT_EQ(caller_ids(sent), std::vector<std::string>{"7 " + str(account_name_addr(e202_))});

    // The first dial has logged a line for the same number. Clearing the capture makes sure that
    // the line found next belongs to the dial without account and plan.
    log.clear();
    dial_number(0, 0, call_, ss("202"));
    EXPECT_TRUE(log.has("4 Dial number 202")) << log.all();
}

TEST_F(dial, each_account_type_goes_to_its_application)
{
    struct case_ {
        const char* type;
        bool owned;        // the account owns the call
        bool with_alias;   // the alias row is recorded
        const char* owner_type;
        std::string started;
    };
    const std::string c = num(call_);
    // An auto attendant is started with account 0, flag 1 and alias 0; who it is can be read from
    // the call's owner. A dialled extension uses the same hook, but with its own account and alias
    // and flag 0. A service flag is the one type here whose owner line has no alias, and a calling
    // card is answered directly with 200 instead of through a hook.
    const case_ cases[] = {
        {"attendants", true, true, "attendant", "attendant_start " + c + " 0 1 0"},
        {"hunts", true, true, "hunt", "hunt_start " + c + " ''"},
        {"conferences", true, true, "conference", "conference_start " + c},
        {"hoots", true, true, "hoot", "hoot_start " + c},
        {"acds", true, true, "acd", "acd_start " + c},
        {"srvflags", true, false, "srvflag", "service_flag_start " + c},
        {"ivrnodes", true, true, "ivrnode", "ivr_node_start " + c},
        {"alerts", true, true, "alert", "alert_start " + c},
        {"callingcards", true, true, "extcall", "answer " + num(leg_) + " 7 200 Ok"},
    };
    // The caller alone on the call.
    tables::legs.remove(other_);
    // The accounts are named 501 to 509, so they meet neither the extensions 201 and 202 nor the
    // 599 used at the end. With the second leg gone, no 486 line is mixed into the expected lists.
    // The nine cases and the final dial make ten dials on one call, which stays within the
    // redirection limit.
    int n = 500;
    for (const case_& k : cases) {
        SCOPED_TRACE(k.type);
        const std::string name = num(++n);
        const int32_t target = add_account(a_, k.type, name);
        call_test::calls.clear();
        test_support::log_capture log(log_category_app, 5);
        dial_number(e201_, plan_, call_, ss(name));
        EXPECT_EQ(owner_of(call_, true), "owner " + c + " " + (k.owned ? num(target) : "0") + " " + k.owner_type +
                                             " " + (k.with_alias ? num(alias_of(target)) : ""));
        std::vector<std::string> expected;
        if (!k.started.empty())
            expected.push_back(k.started);
        EXPECT_EQ(handed_over(), expected);
        if (std::string(k.type) == "callingcards") {
            // The trunk call leg answers and asks for the extension number.
            EXPECT_EQ(column(tables::cobjs, call_, "is"), "enter_extension");
        }
    }

    // A type no application takes: the call is hung up with 404.
    const int32_t odd = add_account(a_, "pagers", "599");
    call_test::calls.clear();
    dial_number(e201_, plan_, call_, ss("599"));
    EXPECT_EQ(handed_over(), std::vector<std::string>{"answer " + num(leg_) + " 7 404 Not Found"});
    (void)odd;
}

TEST_F(dial, an_extensions_own_fax_number_goes_to_its_mailbox)
{
    // The double blank is deliberate. The number looked for stands behind an empty entry and is
    // still found, so the fax list is searched to its end, whereas the emergency list stops at its
    // first empty entry.
    set_row(tables::extensions, tables::users.get(e202_, "id").to_int(), {{"fax", "5550111  5550199"}});
    // The alias is stored in the domain's normal form, as the fax entries are compared.
    alias(e202_, a_, "n" + num(a_) + ":5550199");
    // The number is passed in the form the alias was stored in, "n1:5550199" when the domain's row
    // is 1. The alias leads to 202, and the same number among 202's fax entries then sends the
    // call to the mailbox instead of to the phone.
    dial_number(e201_, plan_, call_, ss("n" + num(a_) + ":5550199"));
    EXPECT_EQ(handed_over(), (std::vector<std::string>{"answer " + num(other_) + " 8 486 Busy Here",
                                                       "mailbox_start " + num(call_)}));
    // The line ends in a blank because the alias field is empty: the mailbox call belongs to the
    // extension but does not record the alias it was dialled by.
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e202_) + " mailbox ");
    EXPECT_EQ(column(tables::cobjs, call_, "diversion"), "<sip:202@a.example.com>;reason=\"unconditional\"");

    // Its plain extension number still rings it.
    call_test::calls.clear();
    dial_number(e201_, plan_, call_, ss("202"));
    EXPECT_EQ(recorded({"attendant_start"}),
              std::vector<std::string>{"attendant_start " + num(call_) + " " + num(e202_) + " 0 " +
                                       num(alias_of(e202_))});
}

TEST_F(dial, a_trunk_caller_sees_the_local_caller_id_of_the_called_account)
{
    // Without an extension on its leg the caller counts as coming from a trunk. It is then shown a
    // number in place of the called extension's own name and address.
    tables::legs.set(leg_, "ext", shared_string(), false, false);
    // A domain in country 1, area 415, whose numbers are already in normal form.
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
    set_row(tables::domains, a_, {{"country_code", "1"}, {"area_code", "415"}});
    // The country code 1 of the domain is taken off for the caller: +14155550202 is shown as
    // 4155550202, while the host stays that of the domain.
    tables::users.set(e202_, "ani", ss("+14155550202"), false, false);
    dial_number(0, 0, call_, ss("202"));
    EXPECT_EQ(caller_ids(drain()), std::vector<std::string>{"7 <sip:4155550202@a.example.com>"});
}

TEST_F(dial, a_park_orbit_parks_the_call_or_retrieves_the_parked_one)
{
    test_support::log_capture log(log_category_app, 5);
    // The orbit's name becomes the tail of the star code that routing builds: park code *85 and
    // orbit 700 give *85700, retrieve code *86 gives *86700.
    const int32_t orbit = add_account(a_, "orbits", "700");
    // Without an account, nothing happens to the call.
    dial_number(0, 0, call_, ss("700"));
    // The other party is sent away before the orbit is looked at, so its 486 appears even though
    // the call itself is left alone for want of an account.
    EXPECT_EQ(handed_over(), std::vector<std::string>{"answer " + num(other_) + " 8 486 Busy Here"});
    EXPECT_FALSE(log.has("5 Park or retrieve park orbit 700"));

    // The caller's extension parks the call there.
    set_row(tables::domains, a_, {{"code_park", "*85"}, {"code_retrieve", "*86"}});
    call_test::calls.clear();
    dial_number(e201_, plan_, call_, ss("700"));
    EXPECT_TRUE(log.has("5 Park or retrieve park orbit 700")) << log.all();
    EXPECT_EQ(recorded({"star_code"}), std::vector<std::string>{"star_code " + num(call_) + " *85700 0"});

    // With the call parked there, another extension's call retrieves it.
    tables::cobjs.set(call_, "iu", shared_string(orbit), false, false);
    // A separate call object with its own leg on port 9 is needed, because the choice between
    // parking and retrieving depends on whether the call that dials is the one already parked.
    const int32_t second = call_object(a_);
    const int32_t second_leg = leg(second, {{"id", "9"}, {"ext", num(e202_)}});
    tables::cobjs.set(second, "leg", shared_string(second_leg), false, false);
    call_test::calls.clear();
    dial_number(e202_, plan_, second, ss("700"));
    // The star code is run on the call that dials, not on the one parked in the orbit.
    EXPECT_EQ(recorded({"star_code"}), std::vector<std::string>{"star_code " + num(second) + " *86700 0"});
    // Dialling the orbit again from the parked call itself parks it again.
    call_test::calls.clear();
    // The orbit still holds call_ here. The same number that made the second call retrieve
    // therefore gives the park code again, since the parked call and the dialling call are now one
    // and the same.
    dial_number(e201_, plan_, call_, ss("700"));
    EXPECT_EQ(recorded({"star_code"}), std::vector<std::string>{"star_code " + num(call_) + " *85700 0"});
}

TEST_F(dial, outside_numbers_leave_through_a_trunk_call_leg_owned_by_the_caller)
{
    test_support::log_capture log(log_category_app, 5);
    // The stray blank before the first name and the tab after the last name are there to be
    // trimmed: the caller must see "Ann Lee".
    address_book(a_, {{"number", "+14155550100"}, {"first", " Ann"}, {"name", "Lee\t"}});
    dial_number(e201_, plan_, call_, ss("+14155550100"));
    // The trunk call leg dials the number; the dial plan has no entry for
    // it, so the unanswered caller gets 404.
    EXPECT_EQ(handed_over(), (std::vector<std::string>{"answer " + num(other_) + " 8 486 Busy Here",
                                                       "answer " + num(leg_) + " 7 404 Not Found"}));
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e201_) + " extcall ");
    EXPECT_EQ(column(tables::cobjs, call_, "i3"), "+14155550100");
    EXPECT_EQ(caller_ids(drain()), std::vector<std::string>{"7 \"Ann Lee\" <sip:+14155550100@a.example.com>"});
    // The trunk call leg dials as the caller, who owns it.
    EXPECT_EQ(column(tables::cobjs, call_, "ia"), num(e201_));
}

TEST_F(dial, an_agents_outside_call_belongs_to_its_group_only_when_everything_holds)
{
    const int32_t group = add_account(a_, "acds", "800");
    const int32_t b = domain("b.example.com");
    // It has the same name as the group in the caller's domain, so a check that went by name alone
    // would accept it. Only the domain tells the two apart.
    const int32_t foreign = add_account(b, "acds", "800");
    struct case_ {
        const char* name;
        int32_t acdani;
        bool logged_in;
        const char* assign;
        bool to_group;
    };
    // Each of the last four cases breaks a single condition and leaves the others fulfilled. In
    // the last one even the login pair is present, so that only the kind of account, an extension
    // and no agent group, can be the reason for refusing.
    const case_ cases[] = {
        {"all conditions hold", group, true, "true", true},
        {"domain does not assign", group, true, "false", false},
        {"agent logged out", group, false, "true", false},
        {"group of another domain", foreign, true, "true", false},
        {"caller id of an extension", e202_, true, "true", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tables::users.set(e201_, "acdani", shared_string(c.acdani), false, false);
        tables::domains.set(a_, "assign_to_acd", ss(c.assign), false, false);
        // Emptied before each dial, because the previous case has left the same value behind and
        // the check below would pass without anything being written.
        tables::cobjs.set(call_, "ia", shared_string(), false, false);
        logged_in_.clear();
        if (c.logged_in)
            logged_in_[{e201_, c.acdani}] = true;
        call_test::calls.clear();
        dial_number(e201_, plan_, call_, ss("5550100"));
        EXPECT_EQ(owner_of(call_, true),
                  "owner " + num(call_) + " " + num(c.to_group ? group : e201_) + " extcall ");
        // The agent is the one who dials, whoever owns the call.
        EXPECT_EQ(column(tables::cobjs, call_, "ia"), num(e201_));
    }
}

TEST_F(dial, a_mailbox_prefix_makes_a_mailbox_call)
{
    // From here on the prefix hook answers "8201" with this extension and the text "greeting2".
    // That text has to reach mailbox_answer unchanged; the fax case, which has no such text, uses
    // mailbox_start instead.
    mailbox_ = e202_;
    dial_number(e201_, plan_, call_, ss("8201"));
    EXPECT_EQ(handed_over(), (std::vector<std::string>{"answer " + num(other_) + " 8 486 Busy Here",
                                                       "mailbox_answer " + num(call_) + " greeting2"}));
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e202_) + " mailbox ");
    EXPECT_EQ(column(tables::cobjs, call_, "diversion"), "<sip:202@a.example.com>;reason=\"unconditional\"");
    EXPECT_EQ(caller_ids(drain()), std::vector<std::string>{"7 " + str(account_name_addr(e202_))});
}

TEST_F(dial, star_codes_apply_only_to_extensions)
{
    test_support::log_capture log(log_category_app, 8);
    tables::domains.set(a_, "code_park", ss("*85"), false, false);
    // An alias that looks like a star code.
    const int32_t hunt = add_account(a_, "hunts", "*85");
    // With account 0 the number is looked up like any other and finds the hunt group of that name.
    // The same number dialled by an extension below is run as the park code, so for extensions the
    // star code goes before an account's name.
    dial_number(0, 0, call_, ss("*85"));
    EXPECT_TRUE(recorded({"star_code"}).empty());
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(hunt) + " hunt " + num(alias_of(hunt)));
    EXPECT_FALSE(log.has("8 Dialing star code *85"));

    call_test::calls.clear();
    dial_number(e201_, plan_, call_, ss("*85"));
    EXPECT_TRUE(log.has("8 Dialing star code *85")) << log.all();
    EXPECT_EQ(recorded({"star_code"}), std::vector<std::string>{"star_code " + num(call_) + " *85 0"});
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e201_) + " starcode ");

    // A code that matches nothing is dialled as a number.
    call_test::calls.clear();
    // The leading star alone is not enough to run a code here, although is_star_code_number() does
    // report such a number as a star code. It leaves as an outside call.
    dial_number(e201_, plan_, call_, ss("*12"));
    EXPECT_TRUE(recorded({"star_code"}).empty());
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e201_) + " extcall ");
}

TEST_F(dial, redial_dials_the_remembered_party)
{
    test_support::log_capture log(log_category_app, 5);
    tables::domains.set(a_, "code_redial", ss("*66"), false, false);
    // The host is written with a capital letter to show the clean-up: the new "to" has neither
    // brackets nor scheme and a host in lower case, and the part before the @ is the number that
    // is then dialled.
    set_account_setting(e201_, ss("call_redial"), ss("<sip:5550100@B.example.com>"));
    dial_number(e201_, plan_, call_, ss("*66"));
    EXPECT_EQ(column(tables::cobjs, call_, "to"), "5550100@b.example.com");
    // Redial is resolved within dialling and is not handed to the star code hook.
    EXPECT_TRUE(recorded({"star_code"}).empty());
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e201_) + " extcall ");
    EXPECT_EQ(column(tables::cobjs, call_, "i3"), "5550100");
    // The code itself is not remembered.
    EXPECT_EQ(str(get_account_setting(e201_, ss("call_redial"))), "<sip:5550100@B.example.com>");
}

TEST_F(dial, an_extensions_emergency_call_goes_out_to_its_emergency_destination)
{
    test_support::log_capture log(log_category_app, 5);
    tables::domains.set(a_, "e911", ss("911 112"), false, false);
    // The destinations go by position with the emergency numbers: 112 is the second entry of "911
    // 112", so the call goes to the second entry here, +14155550112.
    set_row(tables::extensions, tables::users.get(e201_, "id").to_int(), {{"edest", "+14155550911 +14155550112"}});
    tables::cobjs.set(call_, "to", ss("<sip:112@a.example.com>"), false, false);
    // An account named like the emergency number is not looked up.
    add_account(a_, "hunts", "112");
    dial_number(e201_, plan_, call_, ss("112"));
    // The priority is the fixed text "911", even though the caller dialled 112.
    EXPECT_EQ(column(tables::cobjs, call_, "priority"), "911");
    EXPECT_TRUE(recorded({"hunt_start", "star_code"}).empty());
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(e201_) + " extcall ");
    EXPECT_EQ(column(tables::cobjs, call_, "i3"), "+14155550112");
}

TEST_F(dial, a_plain_call_of_an_extension_is_remembered_for_redial_and_a_star_code_is_not)
{
    struct case_ {
        const char* name;
        int32_t account;
        const char* number;
        bool remembered;
    };
    const int32_t attendant = add_account(a_, "attendants", "600");
    const case_ cases[] = {
        {"extension dials a number", e201_, "202", true},
        {"extension dials nothing", e201_, "", true},
        {"extension dials a star code", e201_, "*99", false},
        {"an auto attendant dials", attendant, "202", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for every case, so that a value stored by the case before can't be mistaken for
        // one stored now.
        set_account_setting(e201_, ss("call_redial"), ss("<sip:old@a.example.com>"));
        dial_number(c.account, plan_, call_, ss(c.number));
        EXPECT_EQ(str(get_account_setting(e201_, ss("call_redial"))),
                  c.remembered ? "<sip:300@a.example.com>" : "<sip:old@a.example.com>");
    }
}

TEST_F(dial, an_emergency_number_of_a_non_extension_leaves_as_an_outside_number)
{
    tables::domains.set(a_, "e911", ss("911 112"), false, false);
    const int32_t attendant = add_account(a_, "attendants", "600");
    // An account named like the emergency number is not looked up.
    add_account(a_, "hunts", "911");
    dial_number(attendant, plan_, call_, ss("911"));
    EXPECT_TRUE(recorded({"hunt_start"}).empty());
    EXPECT_EQ(owner_of(call_, true), "owner " + num(call_) + " " + num(attendant) + " extcall ");
    // The emergency treatment is reserved for extensions: the number skips the account lookup and
    // goes out, but the call is not marked with a priority.
    EXPECT_EQ(column(tables::cobjs, call_, "priority"), "");
}

TEST_F(dial, star_code_numbers)
{
    // The "#" codes show which codes must match whole and which take digits after them. The
    // wake-up code matches #88 but not #881, while the intercom code #90 also matches #90201 and
    // #92 also matches #92x. Any number that begins with a star qualifies without a configured
    // code.
    set_row(tables::domains, a_,
            {{"code_govm", "*97"},
             {"code_wakeup", "#88"},
             {"code_credit", "#89"},
             {"code_intercom", "#90"},
             {"code_callcell", "#91"},
             {"code_ob", "#92"},
             {"e911", "911 112  999"}});
    struct case_ {
        const char* number;
        bool star;
        int32_t index;
    };
    // Number and list entries are compared in the domain's normal form; the
    // list ends at its double blank, so "999" is no emergency number.
    const case_ cases[] = {
        {"*", true, -1},      {"*12", true, -1},  {"#88", true, -1},     {"#881", false, -1}, {"#89", true, -1},
        {"#90201", true, -1}, {"#91", true, -1},  {"#92x", true, -1},    {"911", true, 0},    {"112", true, 1},
        {"999", false, -1},   {"", false, -1},    {"5550100", false, -1}, {"#8", false, -1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        // The index is written only for emergency numbers and gives the position in the list,
        // counted from 0. In every other case, a star code included, it must keep the -1 it had
        // before.
        int32_t index = -1;
        EXPECT_EQ(is_star_code_number(a_, ss(c.number), index), c.star);
        EXPECT_EQ(index, c.index);
    }
    // An empty code matches nothing, not even the empty number.
    set_row(tables::domains, a_, {{"code_wakeup", ""}, {"code_credit", ""}, {"e911", ""}});
    int32_t index = -1;
    // An empty code is a prefix of every number and equal to the empty one, so it has to be
    // skipped and not compared.
    EXPECT_FALSE(is_star_code_number(a_, ss(""), index));
}

TEST_F(dial, emergency_numbers_are_found_up_to_the_first_empty_entry)
{
    // The fake normal form of domain 1 is "n1:" followed by the entry.
    ASSERT_EQ(a_, 1);
    struct case_ {
        const char* list;
        const char* number;
        bool found;
        int32_t index;
    };
    // Only the list entries are brought into normal form here; the number must already be in it,
    // which is why a plain "911" is not found. A blank at the front makes the first entry empty
    // and ends the search at once. A blank at the end adds an empty entry that must not match
    // "n1:".
    const case_ cases[] = {
        {"911 112", "n1:911", true, 0},
        {"911 112", "n1:112", true, 1},
        {"911 112", "911", false, -1},
        {"911  112", "n1:112", false, -1},
        {" 911", "n1:911", false, -1},
        {"", "n1:", false, -1},
        {"911 112 ", "n1:112", true, 1},
        {"911 112 ", "n1:", false, -1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.number);
        tables::domains.set(a_, "e911", ss(c.list), false, false);
        int32_t index = -1;
        EXPECT_EQ(find_emergency_number(a_, ss(c.number), index), c.found);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(dial, the_dial_plan_of_an_account)
{
    const int32_t own = dial_plan(a_, "Own", {});
    const int32_t rooms0 = dial_plan(a_, "Rooms", {});
    const int32_t rooms1 = dial_plan(a_, "Suites", {});
    const int32_t fallback = dial_plan(a_, "Default", {});
    set_row(tables::domains, a_,
            {{"roomdp0", num(rooms0)}, {"roomdp1", num(rooms1)}, {"default_dialplan", num(fallback)}});
    const int32_t agent_plan_group = add_account(a_, "acds", "800");
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string dial_plan;  // users.dial_plan
        bool agent;             // logged in to an agent group
        int32_t expected;
    };
    // A checked-in hotel room takes the domain's room plan even when the account has a plan of its
    // own, with access_level choosing between roomdp0 and roomdp1; without a level it is roomdp0.
    // The agent plan counts only if the agent is logged in and asks for it. Row 999 is no existing
    // plan, so the account falls back to the domain's default as if it had none.
    const case_ cases[] = {
        {"own plan", {}, num(own), false, own},
        {"deleted plan", {}, "999", false, fallback},
        {"no plan", {}, "", false, fallback},
        {"hotel room checked in", {{"euse", "hotel"}, {"checked_in", "true"}}, num(own), false, rooms0},
        {"suite checked in",
         {{"euse", "hotel"}, {"checked_in", "true"}, {"access_level", "1"}},
         num(own),
         false,
         rooms1},
        {"hotel room checked out", {{"euse", "hotel"}, {"checked_in", "false"}}, num(own), false, own},
        // The agent group has no plan of its own: the domain's default.
        {"agent asking for the agent plan", {{"use_acd_dp", "true"}}, num(own), true, fallback},
        {"agent not asking", {{"use_acd_dp", "false"}}, num(own), true, own},
        {"logged out agent", {{"use_acd_dp", "true"}}, num(own), false, own},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t account = extension(a_, "41" + num(++n), c.settings);
        tables::users.set(account, "dial_plan", ss(c.dial_plan), false, false);
        logged_in_.clear();
        if (c.agent)
            logged_in_[{account, agent_plan_group}] = true;
        if (c.expected < 0) {
            EXPECT_EQ(get_dial_plan(account), choose_agent_dialplan(account, a_));
            EXPECT_NE(get_dial_plan(account), own);
        } else
            EXPECT_EQ(get_dial_plan(account), c.expected);
    }
    // Not an extension: the hotel settings do not count.
    const int32_t hunt = add_account(a_, "hunts", "450");
    // This account has its own plan in a domain that also has a default and room plans, so the
    // result shows that its own plan is preferred for other account types too.
    tables::users.set(hunt, "dial_plan", shared_string(own), false, false);
    EXPECT_EQ(get_dial_plan(hunt), own);
    EXPECT_EQ(get_dial_plan(0), 0);
}

TEST_F(dial, wiring_hands_the_dialling_hooks_to_routing)
{
    // wire_call() writes to this shared table of hooks, so its earlier contents are kept for the
    // tests that run afterwards.
    test_support::seam_override<account_neighbours> saved_accounts(accounts_neighbours);
    const int32_t own = dial_plan(a_, "Own", {});
    tables::users.set(e201_, "dial_plan", shared_string(own), false, false);
    tables::domains.set(a_, "e911", ss("911"), false, false);
    wire_call();
    EXPECT_EQ(accounts_neighbours.get_dial_plan, &get_dial_plan);

    // What the callers of the hook get is routing's answer.
    EXPECT_EQ(accounts_neighbours.get_dial_plan(e201_), own);
    EXPECT_EQ(get_dial_plan(e201_), own);
    int32_t position = -1;
    EXPECT_TRUE(find_emergency_number(a_, ss("n1:911"), position));
    EXPECT_EQ(position, 0);
    dial_number(e201_, own, call_, ss("202"));
    EXPECT_EQ(column(tables::cobjs, call_, "dialplan"), num(own));
    EXPECT_EQ(column(tables::cobjs, call_, "loop"), "1");
}

TEST_F(dial, until_the_auto_attendant_exists_a_dialled_extension_rings_its_registrations)
{
    // Undoes the recording lambda of SetUp for this hook alone, so that dialling 202 takes the
    // real path to its registrations and not merely a line in the record.
    call_applications.attendant_start = saved_apps_.saved().attendant_start;
    const int32_t reg = registration(e202_, "<sip:202@10.0.0.6:5060>", "reg-202");
    tables::registrations.set(reg, "tuser", shared_string(e202_), false, false);
    dial_number(e201_, plan_, call_, ss("202"));
    const std::vector<bus_message> invites = of_type(drain(), 76);
    ASSERT_EQ(invites.size(), 1u);
    // The two legs made in SetUp plus one new leg for the single registration. The leg on port 8
    // still has its row although it was sent away.
    EXPECT_EQ(tables::legs.list("ref", shared_string(call_)).size(), 3);
    // An auto attendant's own answer is left to the auto attendant.
    const int32_t attendant = add_account(a_, "attendants", "600");
    dial_number(e201_, plan_, call_, ss("600"));
    EXPECT_TRUE(of_type(drain(), 76).empty());
    (void)attendant;
}

TEST_F(dial, calls_without_legs_rows_or_accounts_are_dialled_without_harm)
{
    // A call object without legs.
    const int32_t bare = call_object(a_);
    // This first dial ends at the recording hook, so the call object survives and can be used
    // again for the harder case below.
    dial_number(e201_, plan_, bare, ss("202"));
    EXPECT_EQ(owner_of(bare, true), "owner " + num(bare) + " 0 attendant " + num(alias_of(e202_)));
    EXPECT_TRUE(of_type(drain(), set_moh_type).empty());
    // An account and a call object that are gone, a dial plan that never was.
    // The bare call, with no leg to send out, ends: its call object goes
    // with its CDR.
    call_test::calls.clear();
    // Account, plan and call object are all rows that do not exist, and the number holds line
    // breaks and a blank. The dial only has to return; nothing is compared after it.
    dial_number(9999, 4242, 8888, ss("*\r\n 5"));
    dial_number(9999, 4242, bare, ss("5550100\r\n"));
    EXPECT_FALSE(tables::cobjs.exists(bare));
    EXPECT_EQ(get_dial_plan(9999), 0);
    // Without a row there is no count to read, so the limit is not reached.
    EXPECT_FALSE(redirect_limit_reached(8888));
}

} // namespace dial_test_cpp
