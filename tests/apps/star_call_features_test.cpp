// The feature codes on agent groups, recordings and calls: agent login and
// logout, the recording descriptor and its PIN, the ad-hoc conference, the
// transfer that goes on, barge into an agent group and the tapping codes
// that go on to the next code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/incall_msgs.h"
#include "core/logging.h"
#include "core/url_encode.h"
#include "star_fixture.h"
#include "support/log_capture.h"

namespace star_call_features_test_cpp {

using namespace star_test;

class star_call_features : public star_fixture {
protected:
    void SetUp() override
    {
        star_fixture::SetUp();
        agents_take_it = true;
        pbx::accounts_neighbours.acd_agent_login_all = [](int32_t account) {
            note({"login_all", num(account)});
            return agents_take_it;
        };
        pbx::accounts_neighbours.acd_agent_logout_all = [](int32_t account) {
            note({"logout_all", num(account)});
            return agents_take_it;
        };
    }
    // What the agent layer answers a login or logout of all groups.
    static inline bool agents_take_it = true;
    // The feature's state word for the code on a fresh call; the call.
    std::string run(const std::string& code, int32_t* call_out = nullptr, std::string* i1 = nullptr)
    {
        const int32_t call = star_call({}, {{"ext", num(ext_)}});
        pbx::star_code object(call);
        const std::string state = str(object.feature(text(code), false));
        if (call_out != nullptr)
            *call_out = call;
        if (i1 != nullptr)
            *i1 = str(object.i1);
        return state;
    }
    static std::string loggedout(int32_t account)
    {
        return str(pbx::get_account_setting(account, shared_string("loggedout")));
    }
};

// ---- agents ----

TEST_F(star_call_features, equal_login_and_logout_codes_toggle_and_a_group_behind_a_prefix_acts_on_it_alone)
{
    const int32_t group = account(d_, "acds", "510", {{"all_agents", "40"}});
    set_domain("code_agent_login", "*5");
    set_domain("code_agent_logout", "*5");
    // Member of a group and not logged out of it: logged in, so out of all.
    EXPECT_EQ(run("*5"), "agent_logout");
    EXPECT_EQ(lines("logout_all"), std::vector<std::string>{"logout_all " + num(ext_)});
    EXPECT_EQ(lines("email_extension_status").size(), 1u);
    pbx::tables::acds.set(pbx::tables::users.get(group, "id").to_int(), "all_agents", shared_string(), false,
                          false);
    EXPECT_EQ(run("*5"), "agent_login");
    EXPECT_EQ(lines("login_all"), std::vector<std::string>{"login_all " + num(ext_)});

    // Separate codes as prefixes with the group's number.
    pbx::tables::acds.set(pbx::tables::users.get(group, "id").to_int(), "all_agents", shared_string("40"), false,
                          false);
    set_domain("code_agent_logout", "*6");
    std::string i1;
    EXPECT_EQ(run("*6510", nullptr, &i1), "agent_logout");
    EXPECT_EQ(i1, "510");
    EXPECT_NE(loggedout(ext_), "");
    EXPECT_EQ(run("*5510"), "agent_login");
    EXPECT_EQ(loggedout(ext_), "");
    EXPECT_EQ(lines("login_all").size(), 1u);

    // A refusal of the agent layer (a limit of groups, a group's minimum
    // staffing) is announced as such, without the status mail or the log
    // line of a done login.
    test_support::log_capture log(pbx::log_category_app, 9);
    agents_take_it = false;
    const size_t mails = lines("email_extension_status").size();
    for (const char* code : {"*5", "*6"})
        EXPECT_EQ(run(code), "unavail") << code;
    EXPECT_EQ(lines("email_extension_status").size(), mails);
    EXPECT_EQ(log.count("5 Agent " + str(pbx::account_address(ext_)) + " logged in"), 0) << log.all();
    EXPECT_EQ(log.count("5 Agent " + str(pbx::account_address(ext_)) + " logged out"), 0) << log.all();
    agents_take_it = true;

    // A prefix with a number that is no agent group goes on to the next code.
    set_domain("code_intercom", "*541");
    account(d_, "extensions", "41");
    EXPECT_EQ(run("*541"), "ie");
}

// ---- recording ----

TEST_F(star_call_features, the_pin_before_recording_follows_mb_enter_pin)
{
    set_domain("code_rec", "*97");
    struct case_ {
        const char* enter_pin;
        const char* pin;
        bool asks;
    } cases[] = {{"always", "", true}, {"false", "12", false}, {"", "12", true}, {"", "", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.enter_pin) + "/" + c.pin);
        set_domain("mb_enter_pin", c.enter_pin);
        pbx::set_account_setting(ext_, shared_string("mb_pin"), text(c.pin));
        int32_t call = 0;
        const std::string state = run("*97*3", &call);
        if (c.asks) {
            EXPECT_EQ(state, "pin");
            EXPECT_EQ(slot(call, "i2"), "*97*3");
        } else {
            EXPECT_EQ(state, "prerec");
        }
    }
}

TEST_F(star_call_features, the_recording_code_builds_the_descriptor_of_its_target)
{
    set_domain("code_rec", "*97");
    set_domain("mb_enter_pin", "false");
    pbx::set_account_setting(ext_, shared_string("personal_greetings"), shared_string("5 1  1"));
    const int32_t desk = account(d_, "attendants", "800");
    const int32_t locked = account(d_, "attendants", "801", {{"admin", "41"}});
    const int32_t group = account(d_, "acds", "510");
    account(d_, "alerts", "520");
    const auto row_of = [](int32_t a) { return str(pbx::tables::users.get(a, "id")); };
    const std::string own_row = row_of(ext_);
    struct case_ {
        const char* code;
        std::string state;
        std::string i1;
    } cases[] = {
        {"*97*3", "prerec",
         "extensions " + own_row + " recordings/personal" + num(ext_) + "-3.wav personal_greetings " +
             str(pbx::url_encode(shared_string("1 3 5"))) + " " + str(pbx::url_encode(shared_string("1 5")))},
        {"*97*5", "prerec",
         "extensions " + own_row + " recordings/personal" + num(ext_) + "-5.wav personal_greetings 1+5 1"},
        {"*97800*2", "prerec", "attendants " + row_of(desk) + " recordings/att2_" + num(desk) + ".wav wf2"},
        {"*97800*7", "prerec", "attendants " + row_of(desk) + " recordings/att" + num(desk) + ".wav wavfile"},
        {"*97510*12", "prerec", "acds " + row_of(group) + " recordings/acd0_" + num(group) + ".wav wavfile0"},
        {"*97801", "unavail", "attendants " + row_of(locked) + " recordings/att" + num(locked) + ".wav wavfile"},
        // An alert would store nothing: refused before anything is recorded.
        {"*97520", "unavail", ""},
        {"*97999", "unavail", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.code);
        std::string i1;
        EXPECT_EQ(run(c.code, nullptr, &i1), c.state);
        EXPECT_EQ(i1, c.i1);
    }
    // The name and the mailbox's recording state hand the call over.
    int32_t call = 0;
    EXPECT_EQ(run("*97*0", &call), "");
    EXPECT_EQ(slot(call, "type"), "mailbox");
    EXPECT_EQ(slot(call, "is"), "name_prerec");
    EXPECT_EQ(run("*97*9", &call), "");
    EXPECT_EQ(slot(call, "is"), "rec1");
    pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("false"));
    EXPECT_EQ(run("*97*0"), "unavail");
}

// ---- park, intercom, mailbox, clean-up, menu and outbound list ----

TEST_F(star_call_features, the_codes_that_lead_into_a_dialog_or_refuse)
{
    set_domain("code_park", "*85");
    set_domain("code_intercom", "*90");
    set_domain("code_govm", "*98");
    set_domain("code_cleanup", "*64");
    set_domain("code_ob", "*87");
    const int32_t room = account(d_, "extensions", "41");
    const int32_t group = account(d_, "acds", "510");
    struct case_ {
        const char* orbits;  // the account's
        const char* code;
        const char* state;
        std::string i1;
    } cases[] = {
        {"*", "*85", "pe", ""},
        {"", "*85", "park_failed", ""},
        {"", "*90", "ie", ""},
        {"", "*9041", "not_allowed", ""},
        {"", "*98", "mailbox", ""},
        {"", "*98510", "mailbox", ""},
        {"", "*64", "cleanup", num(ext_)},
        {"", "*64999", "cleanup", num(ext_)},
        {"", "*6441", "not_allowed", ""},
        {"", "*45", "cm", ""},
        {"", "*87510", "ob", num(group)},
        {"", "*87999", "unavail", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.code);
        pbx::set_account_setting(ext_, shared_string("orbits"), text(c.orbits));
        std::string i1;
        EXPECT_EQ(run(c.code, nullptr, &i1), c.state);
        EXPECT_EQ(i1, c.i1);
    }
    // Clean-up of another room with the permission.
    pbx::set_account_setting(ext_, shared_string("cleanup"), shared_string("41"));
    std::string i1;
    EXPECT_EQ(run("*6441", nullptr, &i1), "cleanup");
    EXPECT_EQ(i1, num(room));
}

// ---- calls ----

TEST_F(star_call_features, the_ad_hoc_conference_moves_every_call_of_the_account_into_the_room)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    set_domain("code_conf", "*77");
    EXPECT_EQ(run("*77"), "unavail");
    EXPECT_TRUE(log.has("5 Conference: No suitable conference room found")) << log.all();

    const int32_t room = account(d_, "conferences", "850", {{"type", "open"}});
    // A call of 40 with its far party, one whose far party is gone.
    const int32_t talk = call_object(d_, {{"type", "call"}});
    leg(talk, "talk-40", {{"ext", num(ext_)}, {"state", "connected"}});
    const int32_t far = leg(talk, "talk-far", {{"state", "connected"}});
    const int32_t lone = call_object(d_, {{"type", "call"}});
    leg(lone, "lone-40", {{"ext", num(ext_)}, {"state", "connected"}});

    int32_t call = 0;
    {
        const int32_t star = star_call({}, {{"ext", num(ext_)}});
        pbx::star_code object(star);
        EXPECT_EQ(str(object.feature(text("*77"), false)), "trans");
        EXPECT_EQ(object.cobj, 0);
        call = star;
    }
    EXPECT_EQ(slot(call, "type"), "conference");
    EXPECT_EQ(slot(call, "iu"), num(room));
    EXPECT_EQ(slot(talk, "type"), "conference");
    EXPECT_EQ(slot(talk, "leg"), num(far));
    EXPECT_EQ(slot(lone, "type"), "call");
    EXPECT_TRUE(log.has("5 Conference: cobj " + num(lone) + " has no other party")) << log.all();

    // A room named behind the code must be an open conference.
    EXPECT_EQ(run("*7740"), "unavail");
}

TEST_F(star_call_features, a_transfer_without_a_far_party_and_failed_taps_go_on_to_the_next_code)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    set_domain("code_transfer", "*74");
    set_domain("code_barge", "*7");
    set_domain("code_listen", "*6");
    const int32_t lone = call_object(d_, {{"type", "call"}});
    leg(lone, "lone-40", {{"ext", num(ext_)}, {"state", "connected"}});
    EXPECT_EQ(run("*7441"), "unavail");
    EXPECT_TRUE(log.has("5 Call barge in to 441 failed, user not found")) << log.all();

    const int32_t target = account(d_, "extensions", "41");
    EXPECT_EQ(run("*641"), "unavail");
    EXPECT_TRUE(log.has("5 Listen to 41 failed, permission denied")) << log.all();
    pbx::set_account_setting(ext_, shared_string("listen"), shared_string("41"));
    EXPECT_EQ(run("*641"), "unavail");
    EXPECT_TRUE(log.has("5 Listen: No call found")) << log.all();
    (void)target;
}

TEST_F(star_call_features, barge_into_an_agent_group_with_one_call_takes_its_held_leg)
{
    set_domain("code_barge", "*81");
    const int32_t group = account(d_, "acds", "510");
    pbx::set_account_setting(ext_, shared_string("barge"), shared_string("*"));
    const int32_t queued = call_object(d_, {{"type", "acd"}, {"iu", num(group)}});
    leg(queued, "queued-1", {{"state", "ringing"}});
    leg(queued, "queued-2", {{"state", "onhold"}});
    drain();
    EXPECT_EQ(run("*81510"), "tap");
    bool cid = false;
    for (const auto& m : drain())
        if (m.type == int(pbx::to_server::dialog_cid_set) && m.get(pbx::tag_reference) == "caller-1")
            cid = m.get(pbx::incall_fields::tag_caller_id).find("510@") != std::string::npos;
    EXPECT_TRUE(cid);

    // Two call objects: none is chosen.
    const int32_t second = call_object(d_, {{"type", "acd"}, {"iu", num(group)}});
    leg(second, "queued-3", {{"state", "connected"}});
    EXPECT_EQ(run("*81510"), "unavail");
}

} // namespace star_call_features_test_cpp
