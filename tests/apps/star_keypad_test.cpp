// The keys of a feature-code call: forwarding, hot desking with its PIN
// limit, intercom, park and retrieve by orbit number, the wake-up time and
// the night-service redirection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/incall_msgs.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/settings_store.h"
#include "star_fixture.h"
#include "support/log_capture.h"

namespace star_keypad_test_cpp {

using namespace star_test;
using pbx::tables::cobjs;

// Tests here mostly skip dialling: they create a call with its state already in column "is", press
// keys on it, and then read the new state, the stored settings and the lines in `seen`. Column
// "i1" carries the digits collected so far, and "i2" what the state works on, such as the code
// waiting behind a PIN or the account to redirect.
class star_keypad : public star_fixture {
protected:
    // Presses each key of the text on the call.
    static void keys(int32_t call, const std::string& pressed)
    {
        // Each key is delivered on its own, so it meets the state the key before it left: "41#" is
        // three deliveries, not one string.
        for (const char k : pressed)
            pbx::star_code_dtmf_of_call(call, text(std::string(1, k)));
    }
    // The newest audit text of the account.
    static std::string last_audit(int32_t account)
    {
        // Walks from the newest row backwards and stops at the first one whose "u" is the account.
        // Rows written later for other accounts are skipped, which matters when one hot-desking
        // step changes two extensions. Row 0 ends the walk.
        pbx::indexed_table& log = pbx::tables::extlog;
        for (int32_t r = log.last(); r != 0; r = log.prev(r))
            if (get(log, r, "u") == num(account))
                return get(log, r, "m");
        return "";
    }
    // The inherited setting() reads extension 40 alone; this one takes the account, for the tests
    // that involve a second extension.
    static std::string setting_of(int32_t account, const char* name)
    {
        return str(pbx::get_account_setting(account, shared_string(name)));
    }
    static void set_of(int32_t account, const char* name, const std::string& value)
    {
        pbx::set_account_setting(account, shared_string(name), text(value));
    }
    // A call counts as ended when its leg was refused with 486 or its row is gone. The 486 line
    // names the leg, not the call, and star_call names each leg "caller-1", so a test that ends a
    // second call has to clear `seen` first.
    static bool ended(int32_t call) { return has("play caller-1 [] - 486 Busy Here") || !cobjs.exists(call); }
};

// ---- forwarding ----

TEST_F(star_keypad, forwarding_keys_set_clear_or_only_clear_the_digits)
{
    // Each row starts with forwarding set to 99, so an expected "" means the keys cleared it and
    // an expected "99" means they left it alone.
    struct case_ {
        const char* name;
        const char* state;
        const char* i1;
        const char* pressed;
        const char* cfa;    // after
        const char* after;  // state
        const char* audit;  // newest audit text, "" for none
    } cases[] = {
        {"star first clears forwarding", "cfae", "", "*", "", "cfad", "Clear call forward (*)"},
        {"star after digits clears the digits", "cfae", "", "4*", "99", "cfae1", ""},
        {"hash before any digit does nothing", "cfae", "", "#", "99", "cfae", ""},
        {"hash without digits after the announcement", "cfae1", "", "#", "", "cfae2", "Call forward to "},
        {"digits and hash", "cfae", "", "41#", "41", "cfae2", "Call forward to 41"},
    };
    // Traced for "4*": the 4 moves cfae to cfae1, then the star drops that digit but stays in
    // cfae1, so 99 survives. As the very first key, the star clears the setting instead and goes
    // to cfad.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_of(ext_, "cfa", "99");
        // Taken after the setting is prepared, so just the audit rows caused by the key presses
        // count as new.
        const int32_t before = pbx::tables::extlog.last();
        // The leg carries the extension's own account id, which makes this a call from its own
        // phone; the outside call further down has 0 there.
        const int32_t call = star_call({{"is", c.state}, {"i1", c.i1}}, {{"ext", num(ext_)}});
        keys(call, c.pressed);
        EXPECT_EQ(setting("cfa"), c.cfa);
        EXPECT_EQ(slot(call, "is"), c.after);
        // An empty audit column means that no row was added at all, which is why the newest row
        // number is compared and not a text.
        if (*c.audit != 0)
            EXPECT_EQ(last_audit(ext_), c.audit);
        else
            EXPECT_EQ(pbx::tables::extlog.last(), before);
    }
    // Typed on a call that is not the extension's own phone (a mailbox
    // reached from outside), an outside number is refused.
    set_of(ext_, "cfa", "99");
    const int32_t outside = star_call({{"is", "cfae"}}, {{"ext", "0"}});
    keys(outside, "9123456#");
    EXPECT_EQ(setting("cfa"), "99");
    EXPECT_EQ(slot(outside, "is"), "not_allowed");

    // The first digit moves on without a prompt and stops the one playing.
    seen.clear();
    const int32_t call = star_call({{"is", "cfbe"}});
    keys(call, "5");
    EXPECT_EQ(slot(call, "is"), "cfbe1");
    EXPECT_EQ(slot(call, "i1"), "5");
    // Comparing the whole list also shows that no second play request followed the one with the
    // empty file.
    EXPECT_EQ(lines("play caller-1"), std::vector<std::string>{"play caller-1 [] - 200 Ok"});
}

// ---- hot desking ----

class star_hot_desk : public star_keypad {
protected:
    // Three extensions cover the PIN cases: 41 with 1234, 43 with 5678 and 42 with none. The base
    // set-up has to run first, because it creates the domain they belong to.
    void SetUp() override
    {
        star_keypad::SetUp();
        with_pin_ = account(d_, "extensions", "41");
        set_of(with_pin_, "mb_pin", "1234");
        other_ = account(d_, "extensions", "43");
        set_of(other_, "mb_pin", "5678");
        account(d_, "extensions", "42");
    }
    void TearDown() override
    {
        // This setting is looked up by name alone and belongs to no account of the test. Left at
        // true, it would break the tests that expect a second extension to replace the first.
        // Resetting it here also covers a test that stops early.
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("multiple_hot_destking")),
                                shared_string("false"));
        star_keypad::TearDown();
    }
    // A hot-desking call from 40's phone.
    int32_t hot_desk_call() { return star_call({{"is", "cfr1"}}, {{"ext", num(ext_)}}); }
    int32_t with_pin_ = 0;
    int32_t other_ = 0;
};

TEST_F(star_hot_desk, the_phones_own_extension_clears_without_a_pin_and_no_pin_refuses)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    // A value has to be there beforehand, or the empty setting after the keys would prove nothing.
    set_of(ext_, "cfr", "55");
    int32_t call = hot_desk_call();
    keys(call, "40");
    // The number is recognised at its second digit, without "#". As 40 is the phone's own
    // extension, the call goes straight to cfr4 and skips the PIN state cfr2.
    EXPECT_EQ(slot(call, "is"), "cfr4");
    EXPECT_EQ(setting("cfr"), "");
    EXPECT_TRUE(log.has("5 Extension 40 cleared hot seating")) << log.all();
    EXPECT_EQ(last_audit(ext_), "Clear host desking (0)");

    call = hot_desk_call();
    keys(call, "42");
    EXPECT_EQ(slot(call, "is"), "cfr5");
    EXPECT_TRUE(log.has("5 Extension 42 has no PIN, hot desking not possible for that account")) << log.all();
}

TEST_F(star_hot_desk, the_right_pin_hot_desks_and_replaces_the_earlier_extension_unless_multiple)
{
    int32_t call = hot_desk_call();
    keys(call, "41");
    EXPECT_EQ(slot(call, "is"), "cfr2");
    // The digits of the number are dropped once it is recognised, so the PIN starts from an empty
    // entry.
    EXPECT_EQ(slot(call, "i1"), "");
    keys(call, "1234");
    EXPECT_EQ(slot(call, "is"), "cfr3");
    // The setting is kept on the extension that moves and names the phone it moved to: 41 holds
    // "40", while 40 itself is not changed.
    EXPECT_EQ(setting_of(with_pin_, "cfr"), "40");
    EXPECT_EQ(last_audit(with_pin_), "Set host desking to 40");

    // A second extension replaces the first.
    call = hot_desk_call();
    // Number and PIN can be typed in one run: 43 completes the number, and 5678 is then taken as
    // the PIN.
    keys(call, "435678");
    EXPECT_EQ(setting_of(other_, "cfr"), "40");
    EXPECT_EQ(setting_of(with_pin_, "cfr"), "");
    EXPECT_EQ(last_audit(with_pin_), "Clear host desking (8)");

    // With multiple hot desking both stay.
    pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("multiple_hot_destking")), shared_string("true"));
    // 43 is still hot-desked at this phone from the step before, so adding 41 shows whether both
    // can stay.
    call = hot_desk_call();
    keys(call, "411234");
    EXPECT_EQ(setting_of(with_pin_, "cfr"), "40");
    EXPECT_EQ(setting_of(other_, "cfr"), "40");

    // The right PIN again on an extension hot-desked here clears it.
    call = hot_desk_call();
    keys(call, "411234");
    EXPECT_EQ(slot(call, "is"), "cfr4");
    EXPECT_EQ(setting_of(with_pin_, "cfr"), "");
}

TEST_F(star_hot_desk, the_third_wrong_pin_of_a_call_ends_it)
{
    test_support::log_capture log(pbx::log_category_app, 3);
    int32_t call = hot_desk_call();
    // 41 selects the extension and 0000 is the first wrong PIN. It is judged at its fourth digit,
    // the length of the stored PIN.
    keys(call, "410000");
    EXPECT_EQ(slot(call, "is"), "cfr6");
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "cfr6");
    EXPECT_FALSE(ended(call)) << all();
    // A "#" or "*" between the tries does not reset the count.
    keys(call, "12#");
    keys(call, "2222");
    EXPECT_TRUE(ended(call)) << all();
    // The log names the user of the phone, 40, and not 41, whose PIN was being tried.
    EXPECT_TRUE(log.has("3 User 40@a.example.com failed 3 times entering a PIN. Hangup cobj " + num(call)))
        << log.all();
    EXPECT_EQ(setting_of(with_pin_, "cfr"), "");

    // The PIN before a protected code counts the same way.
    seen.clear();
    // This is the PIN of extension 40 itself. With two digits stored, each pair of keys is one
    // complete try: 12, 13 and 14 make three.
    set_of(ext_, "mb_pin", "77");
    call = star_call({{"is", "pin"}, {"i2", "*67"}});
    keys(call, "12");
    EXPECT_EQ(slot(call, "is"), "wrongpin");
    keys(call, "13");
    EXPECT_EQ(slot(call, "is"), "wrongpin");
    keys(call, "14");
    EXPECT_TRUE(ended(call)) << all();
    // The third failure ends the call without running the waiting *67.
    EXPECT_EQ(setting("block_cid"), "");
    // The right PIN runs the code.
    call = star_call({{"is", "pin"}, {"i2", "*67"}});
    keys(call, "77");
    EXPECT_EQ(slot(call, "is"), "bcide");
    EXPECT_EQ(setting("block_cid"), "true");
}

// ---- intercom, park and retrieve by number ----

TEST_F(star_keypad, numbers_that_begin_no_alias_end_and_other_kinds_wait)
{
    account(d_, "attendants", "800");
    account(d_, "orbits", "70");
    // A number that begins no account of the domain is refused at once, as with 9. One that
    // matches an account of the wrong kind, such as attendant 800 for intercom or extension 40 for
    // parking, leaves the state unchanged.
    struct case_ {
        const char* state;
        const char* pressed;
        const char* after;
    } cases[] = {
        {"ie", "9", "not_exist"}, {"ie", "800", "ie"}, {"ie", "70", "ie"},
        {"pe", "40", "pe"},       {"re", "800", "re"}, {"re", "5", "not_exist"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.pressed);
        const int32_t call = star_call({{"is", c.state}});
        keys(call, c.pressed);
        EXPECT_EQ(slot(call, "is"), c.after);
    }
}

TEST_F(star_keypad, intercom_needs_picom_and_then_goes_to_the_attendant)
{
    account(d_, "extensions", "41");
    // The recorder stands in for the real transfer, so the test sees which call and number are
    // handed over without running the attendant.
    pbx::call_neighbours.attendant_call_extension = [](int32_t call, const shared_string& number) {
        note({"attendant_call_extension", num(call), str(number)});
    };
    int32_t call = star_call({{"is", "ie"}});
    keys(call, "41");
    EXPECT_EQ(slot(call, "is"), "not_allowed");

    // The pattern 4* covers 41. In the first call the setting was still empty, and the same keys
    // were refused.
    set_of(ext_, "picom", "4*");
    call = star_call({{"is", "ie"}});
    keys(call, "41");
    EXPECT_EQ(lines("attendant_call_extension"),
              std::vector<std::string>{"attendant_call_extension " + num(call) + " 41"});
    // The handover changes the type of the existing call and leaves its state column alone.
    EXPECT_EQ(slot(call, "type"), "attendant");
    EXPECT_EQ(slot(call, "is"), "ie");
}

TEST_F(star_keypad, park_by_number_fails_on_a_held_orbit_and_updates_the_caller_id_when_it_parks)
{
    const int32_t orbit = account(d_, "orbits", "70");
    account(d_, "orbits", "71");
    // 40's other call: 40 talks to a caller.
    const int32_t talk = call_object(d_, {{"type", "call"}});
    leg(talk, "talk-40", {{"ext", num(ext_)}, {"state", "connected"}});
    leg(talk, "talk-far", {{"state", "connected"}});
    // 70 holds a call already.
    const int32_t held = call_object(d_, {{"type", "orbit"}, {"iu", num(orbit)}});
    leg(held, "held-1");

    int32_t call = star_call({{"is", "pe"}});
    keys(call, "70");
    EXPECT_EQ(slot(call, "is"), "park_failed");

    // Throws away the messages sent so far, so the search below sees just those of the successful
    // park.
    drain();
    call = star_call({{"is", "pe"}});
    keys(call, "71");
    EXPECT_EQ(slot(call, "is"), "park");
    EXPECT_EQ(slot(call, "i1"), "71");
    bool cid = false;
    for (const auto& m : drain())
        if (m.type == int(pbx::to_server::dialog_cid_set) && m.get(pbx::tag_reference) == "caller-1")
            cid = m.get(pbx::incall_fields::tag_caller_id).find("sip:71@a.example.com") != std::string::npos;
    EXPECT_TRUE(cid);
}

TEST_F(star_keypad, retrieve_connects_the_lowest_leg_of_the_parked_call)
{
    const int32_t orbit = account(d_, "orbits", "70");
    // "iu" ties the parked call to orbit 70, and "ia" names extension 40.
    const int32_t parked = call_object(d_, {{"type", "orbit"}, {"iu", num(orbit)}, {"ia", num(ext_)}});
    const int32_t first = leg(parked, "parked-1", {{"state", "onhold"}});
    leg(parked, "parked-2", {{"state", "onhold"}});
    const int32_t call = star_call({{"is", "re"}});
    // 7 is the beginning of 70, so the entry waits and keeps the digit; the 0 then completes the
    // number and retrieves the call.
    keys(call, "7");
    EXPECT_EQ(slot(call, "i1"), "7");
    pbx::star_code_dtmf_of_call(call, text("0"));
    EXPECT_EQ(get(pbx::tables::legs, first, "state"), "connected");
}

// ---- room clean-up ----

TEST_F(star_keypad, hash_cleans_the_room_of_the_dialog_and_ends_the_call)
{
    const int32_t room = account(d_, "extensions", "41");
    set_of(room, "vm_indicator", "2/0 (0/0)");
    // Here "i1" holds the account id of the room and not typed digits, so a key appended to it
    // would point at another account.
    const int32_t call = star_call({{"is", "cleanup"}, {"i1", num(room)}});
    // A digit does not change the room.
    keys(call, "5");
    EXPECT_EQ(slot(call, "i1"), num(room));
    keys(call, "#");
    // The message-waiting lamp first; the reset of the extension tells it
    // again.
    const auto told = lines("mwi_notify_account");
    // Stops the test on an empty list, since front() on an empty vector is undefined.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "mwi_notify_account " + num(room) + " 0");
    EXPECT_TRUE(ended(call)) << all();
}

// ---- wake-up ----

TEST_F(star_keypad, the_wake_up_time_is_taken_as_soon_as_it_is_complete)
{
    // The dialog confirms the time as typed (i1); the account layer keeps
    // the setting without a leading zero.
    struct case_ {
        const char* pressed;
        const char* typed;
        const char* stored;
        const char* after;
    } cases[] = {
        {"730", "7:30", "7:30", "wkc"},     {"130", "", "", "wkw"},          {"130#", "1:30", "1:30", "wkc"},
        {"2460", "", "", "wkw"},            {"0745", "07:45", "7:45", "wkc"}, {"745", "7:45", "7:45", "wkc"},
        {"7", "", "", "wkw"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.pressed);
        // Without this, a time stored by the row before could satisfy the check.
        set_of(ext_, "wakeup", "");
        const int32_t call = star_call({{"is", "wkw"}});
        keys(call, c.pressed);
        EXPECT_EQ(setting("wakeup"), c.stored);
        EXPECT_EQ(slot(call, "is"), c.after);
        if (std::string(c.after) == "wkc")
            EXPECT_EQ(slot(call, "i1"), c.typed);
    }
    // Refused digits start the entry again.
    const int32_t call = star_call({{"is", "wkw"}});
    // 2460 is dropped at its fourth digit, so 730 is read as a fresh entry and gives 7:30.
    keys(call, "2460730");
    EXPECT_EQ(setting("wakeup"), "7:30");
}

TEST_F(star_keypad, setting_and_clearing_the_wake_up_time_tell_the_action_urls)
{
    pbx::tables::users.set(ext_, "acturl_wakeupcall", shared_string("http://own/wake"), false, false);
    pbx::tables::domains.set(d_, "acturl_wakeupcall", shared_string("http://dom/wake"), false, false);
    pbx::tables::domains.set(d_, "acturl_clearwakeup", shared_string("http://dom/clear"), false, false);
    set_of(ext_, "email_address", "a@b.example");
    pbx::tables::users.set(ext_, "param2", shared_string("p2"), false, false);
    int32_t call = star_call({{"is", "wkw"}});
    keys(call, "730");
    // Fields without a value are still sent, with nothing after the equals sign. The column param2
    // appears in the request as parm2.
    const std::string fields = "domain=a.example.com&extension=40&email_vmail=&email_address=a@b.example&parm1="
                               "&parm2=p2&parm3=";
    // The extension's own URL and the domain's are both called, in that order, with the time added
    // at the end.
    EXPECT_EQ(lines("action_url"),
              (std::vector<std::string>{"action_url " + num(d_) + " http://own/wake " + fields + "&wakeuptime=7:30",
                                        "action_url " + num(d_) + " http://dom/wake " + fields + "&wakeuptime=7:30"}));
    seen.clear();
    call = star_call({{"is", "wkw"}});
    keys(call, "*");
    EXPECT_EQ(setting("wakeup"), "");
    EXPECT_EQ(slot(call, "is"), "wko");
    // Only the domain has a URL for clearing, so one request is expected, and it carries no time.
    EXPECT_EQ(lines("action_url"), std::vector<std::string>{"action_url " + num(d_) + " http://dom/clear " + fields});
}

TEST_F(star_keypad, a_wake_up_code_for_another_room_needs_cleanup)
{
    // The fixture's domain has no wake-up code, so it is added here. Dialling *6141 is then that
    // code followed by room 41.
    set_domain("code_wakeup", "*61");
    const int32_t room = account(d_, "extensions", "41");
    int32_t call = dial("*6141");
    EXPECT_EQ(slot(call, "is"), "unavail");
    set_of(ext_, "cleanup", "41");
    call = dial("*6141");
    EXPECT_EQ(slot(call, "is"), "wkw");
    // The call now works for the room instead of 40, which is why the keys that follow store 6:45
    // on the room and leave 40's setting empty.
    EXPECT_EQ(slot(call, "iu"), num(room));
    keys(call, "645");
    EXPECT_EQ(setting_of(room, "wakeup"), "6:45");
    EXPECT_EQ(setting("wakeup"), "");
    EXPECT_EQ(slot(dial("*61"), "is"), "wkw");
}

// ---- night-service redirection ----

class star_redirect : public star_keypad {
protected:
    void SetUp() override
    {
        star_keypad::SetUp();
        // The hunt group starts with values in both columns, so a test can tell whether they are
        // kept behind a redirection and come back after it.
        hunt_ = account(d_, "hunts", "500", {{"flag", "x"}, {"night", "n"}});
        set_of(ext_, "predir", "*");
        pbx::star_code_hooks.acd_close = [](int32_t group, const shared_string& destination) {
            note({"acd_close", num(group), str(destination)});
        };
    }
    // The row in `users` gives the type and the row id, which lead to the table holding the two
    // columns. "#t x|600 n" therefore reads as flag "#t x" and night "600 n".
    std::string columns(int32_t account) const
    {
        const int32_t row = pbx::tables::users.get(account, shared_string("id")).to_int();
        const std::string type = str(pbx::tables::users.get(account, shared_string("type")));
        pbx::table& t = pbx::find_table(text(type));
        return get(t, row, "flag") + "|" + get(t, row, "night");
    }
    // Presses the keys on a call in the state, for the named account
    // (empty: all of the domain).
    int32_t redirect(const char* state, const std::string& name, const std::string& pressed)
    {
        const int32_t call = star_call({{"is", state}, {"i2", name}});
        keys(call, pressed);
        return call;
    }
    int32_t hunt_ = 0;
};

TEST_F(star_redirect, setting_twice_pushes_once_and_clearing_once_restores)
{
    test_support::log_capture log(pbx::log_category_app, 6);
    int32_t call = redirect("cfaa1", "500", "600#");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    // Setting puts a new first word before the old content: x becomes "#t x" and n becomes "600
    // n".
    EXPECT_EQ(columns(hunt_), "#t x|600 n");
    call = redirect("cfaa1", "500", "700#");
    // The flag already starts with the mark, so just the destination is replaced. A second push
    // would have given "#t #t x|700 600 n", and one clearing could not bring back x and n.
    EXPECT_EQ(columns(hunt_), "#t x|700 n");
    call = redirect("cfaa", "500", "*");
    EXPECT_EQ(slot(call, "is"), "cfad");
    EXPECT_EQ(columns(hunt_), "x|n");
    EXPECT_TRUE(log.has("6 Setting redirection for 500 in domain a.example.com to 600")) << log.all();
    EXPECT_TRUE(log.has("6 Changing redirection for 500 in domain a.example.com to 700")) << log.all();
    EXPECT_TRUE(log.has("6 Clearing redirection for 500 in domain a.example.com")) << log.all();

    // Nothing set: clearing still counts as done.
    call = redirect("cfaa", "", "*");
    EXPECT_EQ(slot(call, "is"), "cfad");
    // The flag x carries no mark, so clearing must not take a word off either column.
    EXPECT_EQ(columns(hunt_), "x|n");
    // "#" before any digit clears as well, announced as set.
    redirect("cfaa1", "", "600#");
    call = redirect("cfaa1", "", "#");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    EXPECT_EQ(columns(hunt_), "x|n");
}

TEST_F(star_redirect, all_accounts_of_the_domain_need_predir_and_agent_groups_close)
{
    const int32_t group = account(d_, "acds", "510");
    // This attendant starts out redirected to "old", with y and z as the values kept behind it.
    const int32_t desk = account(d_, "attendants", "520", {{"flag", "#T y"}, {"night", "old z"}});
    // The first digit moves to "cfaa1" quietly.
    int32_t call = redirect("cfaa", "", "6");
    EXPECT_EQ(slot(call, "is"), "cfaa1");
    keys(call, "00#");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    EXPECT_EQ(columns(hunt_), "#t x|600 n");
    // The agent group had both columns empty, so no separator follows the new values.
    EXPECT_EQ(columns(group), "#t|600");
    // "#T" counts as set: changed, not pushed again.
    EXPECT_EQ(columns(desk), "#T y|600 z");
    EXPECT_EQ(lines("acd_close"), std::vector<std::string>{"acd_close " + num(group) + " 600"});

    // Without predir the redirection is refused for the whole domain and for a single named
    // account alike, and the columns stay as they were.
    set_of(ext_, "predir", "");
    call = redirect("cfaa1", "", "700#");
    EXPECT_EQ(slot(call, "is"), "not_allowed");
    call = redirect("cfaa1", "500", "700#");
    EXPECT_EQ(slot(call, "is"), "not_allowed");
    EXPECT_EQ(columns(hunt_), "#t x|600 n");
}

} // namespace star_keypad_test_cpp
