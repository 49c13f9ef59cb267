// The cell-phone call menu: the keys with and without parked calls, the
// call-back, the call-back list and the number entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/flags/scheduled_calls.h"
#include "call/neighbours.h"
#include "core/time_ms.h"
#include "star_fixture.h"

namespace star_menu_test_cpp {

using namespace star_test;
using pbx::tables::cobjs;

// The conference room the routing's fake gives a dialled conference code.
int32_t star_menu_room = 0;

class star_menu : public star_fixture {
protected:
    void SetUp() override
    {
        star_fixture::SetUp();
        star_menu_room = 0;
        set_domain("code_conf", "*77");
        // The routing hands a dialled feature code to the feature codes; a
        // conference code leaves the call in the room.
        pbx::call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t) {
            note({"star_code_process", num(call), str(code)});
            if (code.equals("*77") && star_menu_room != 0) {
                cobjs.set(call, shared_string("iu"), shared_string(star_menu_room), false, false);
                cobjs.set(call, shared_string("type"), shared_string("conference"), false, false);
            }
        };
    }
    static void keys(int32_t call, const std::string& pressed)
    {
        for (const char k : pressed)
            pbx::star_code_dtmf_of_call(call, text(std::string(1, k)));
    }
    // A call of 40 parked on an orbit, with its parked leg.
    int32_t parked_call(const std::string& port)
    {
        const int32_t call = call_object(d_, {{"type", "orbit"}, {"ia", num(ext_)}, {"i8", "call"}});
        leg(call, port, {{"state", "onhold"}});
        return call;
    }
    int32_t menu_call() { return star_call({{"is", "cm"}}); }
};

TEST_F(star_menu, three_and_four_depend_on_the_number_of_parked_calls)
{
    const int32_t room = account(d_, "conferences", "850", {{"type", "open"}});
    const int32_t first = parked_call("parked-1");
    // One parked call: neither conference nor bridge.
    int32_t call = menu_call();
    keys(call, "3");
    keys(call, "4");
    EXPECT_EQ(slot(call, "is"), "cm");
    EXPECT_TRUE(lines("star_code_process").empty()) << all();

    // Two: "3" dials the conference code and both parked calls join.
    const int32_t second = parked_call("parked-2");
    star_menu_room = room;
    call = menu_call();
    keys(call, "3");
    EXPECT_EQ(lines("star_code_process"), std::vector<std::string>{"star_code_process " + num(call) + " *77"});
    EXPECT_EQ(slot(first, "type"), "conference");
    EXPECT_EQ(slot(second, "type"), "conference");
    EXPECT_EQ(slot(first, "iu"), num(room));

    // Two again: "4" bridges them.
    cobjs.remove(first);
    cobjs.remove(second);
    const int32_t a = parked_call("parked-3");
    const int32_t a_leg = cobjs.get(a, "leg").to_int();
    const int32_t b = parked_call("parked-4");
    call = menu_call();
    keys(call, "4");
    EXPECT_EQ(slot(call, "is"), "cmbs");
    // The first parked party joins the second's call.
    EXPECT_EQ(get(pbx::tables::legs, a_leg, "ref"), num(b));
    EXPECT_EQ(get(pbx::tables::legs, cobjs.get(b, "leg").to_int(), "state"), "connected");

    // Three: "4" says it cannot.
    parked_call("parked-5");
    parked_call("parked-6");
    parked_call("parked-7");
    call = menu_call();
    keys(call, "4");
    EXPECT_EQ(slot(call, "is"), "cmbf");
}

TEST_F(star_menu, two_hangs_up_and_plans_a_call_back_from_each_calling_card)
{
    const int32_t card = account(d_, "callingcards", "900");
    const int32_t other_card = account(d_, "callingcards", "901");
    const int32_t call = star_call({{"is", "cm"}, {"from", "\"Cell\" <sip:2125550123@a.example.com>"}});
    const uint64_t before = pbx::time_ms::now().value;
    keys(call, "2");
    std::vector<std::string> planned;
    for (const auto& [due, entry] : pbx::scheduled_calls_list()) {
        if (!entry.kind.equals("callback"))
            continue;
        planned.push_back(num(entry.account) + " " + str(entry.number));
        EXPECT_GE(due, before + 10000);
        EXPECT_LE(due, pbx::time_ms::now().value + 10000);
    }
    pbx::scheduled_calls_remove(card, shared_string("callback"), 0);
    pbx::scheduled_calls_remove(other_card, shared_string("callback"), 0);
    EXPECT_EQ(planned, (std::vector<std::string>{num(card) + " +12125550123", num(other_card) + " +12125550123"}));
    EXPECT_TRUE(has("play caller-1 [] - 486 Busy Here") || !cobjs.exists(call)) << all();
}

TEST_F(star_menu, the_call_back_list_rotates_and_drops_its_first_number)
{
    struct case_ {
        const char* key;
        const char* after;
    } cases[] = {{"2", "B C A"}, {"3", "B C"}, {"*", "A B C"}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.key);
        pbx::set_account_setting(ext_, shared_string("callback"), shared_string("A B C"));
        const int32_t call = star_call({{"is", "cblist"}});
        keys(call, c.key);
        EXPECT_EQ(setting("callback"), c.after);
        EXPECT_EQ(slot(call, "is"), "cblist");
    }
    pbx::set_account_setting(ext_, shared_string("callback"), shared_string(""));
    const int32_t call = star_call({{"is", "cblist"}});
    keys(call, "3");
    EXPECT_EQ(setting("callback"), "");
}

TEST_F(star_menu, number_entry_dials_a_star_code_and_outside_dialling_asks_by_trust)
{
    // "*" first is part of the number; "*" after digits starts over.
    int32_t call = star_call({{"is", "cmd"}});
    keys(call, "*78#");
    EXPECT_EQ(lines("star_code_process"), std::vector<std::string>{"star_code_process " + num(call) + " *78"});
    call = star_call({{"is", "cmd"}});
    keys(call, "12*");
    EXPECT_EQ(slot(call, "is"), "cm");
    EXPECT_EQ(slot(call, "i1"), "");

    struct case_ {
        const char* trust;
        const char* state;
    } cases[] = {{"true", "numw"}, {"false", "enter_pin"}, {"", "enter_pin"}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.trust);
        set_domain("trust_callerid", c.trust);
        call = menu_call();
        keys(call, "1");
        EXPECT_EQ(slot(call, "type"), "extcall");
        EXPECT_EQ(slot(call, "is"), c.state);
        EXPECT_EQ(slot(call, "disa"), "true");
    }
}

TEST_F(star_menu, without_parked_calls_the_keys_lead_to_the_mailbox_attendant_list_and_credit)
{
    // Nothing to offer: the keys do nothing.
    for (const char* key : {"3", "4", "5", "6", "9"}) {
        SCOPED_TRACE(key);
        pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("false"));
        const int32_t call = menu_call();
        keys(call, key);
        EXPECT_EQ(slot(call, "type"), "starcode");
        EXPECT_EQ(slot(call, "is"), "cm");
    }
    pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("true"));
    pbx::set_account_setting(ext_, shared_string("callback"), shared_string("2125550123"));
    pbx::tables::users.set(ext_, "credit", shared_string("5"), false, false);
    const int32_t desk = account(d_, "attendants", "800");
    struct case_ {
        const char* key;
        const char* type;
        const char* state;  // "" when another application took the call
        std::string owner;
    } cases[] = {
        {"5", "starcode", "cblist", num(ext_)},
        {"6", "starcode", "rb", num(ext_)},
        {"3", "mailbox", "", num(ext_)},
        {"4", "attendant", "", num(desk)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.key);
        const int32_t call = menu_call();
        keys(call, c.key);
        EXPECT_EQ(slot(call, "type"), c.type);
        EXPECT_EQ(slot(call, "iu"), c.owner);
        if (*c.state != 0)
            EXPECT_EQ(slot(call, "is"), c.state);
    }
}

// "1" in the outbound-list state hands the call to the agent group named in
// i1, restarting its list with this agent; an agent not logged in to the
// group hears why nothing is dialled.
TEST_F(star_menu, one_in_the_outbound_list_state_hands_the_call_to_the_agent_group)
{
    const int32_t group = account(d_, "acds", "700");
    pbx::acd_pending_callup_agents[ext_] = pbx::time_ms::now();
    const int32_t call = star_call({{"is", "ob"}, {"i1", num(group)}});
    keys(call, "2");
    EXPECT_EQ(slot(call, "is"), "ob");
    keys(call, "1");
    EXPECT_EQ(slot(call, "type"), "acd");
    EXPECT_EQ(slot(call, "iu"), num(group));
    EXPECT_EQ(slot(call, "is"), "rejecting");
    EXPECT_EQ(pbx::acd_pending_callup_agents.count(ext_), 0u);
}

} // namespace star_menu_test_cpp
