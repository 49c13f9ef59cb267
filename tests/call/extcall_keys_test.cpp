/*
 * Feeds DTMF keys to an extcall call object and checks the state, digits, prompts, timers and
 * scheduled calls that follow. A test puts the call's row into a state with in_state, sends keys
 * with press and reads the cobjs columns back. Between two keys nothing lives but the row: "is"
 * holds the state, "i2" the PIN to match, "i6" the digits so far and "i7" the wrong PINs counted.
 * The recorders plays and call_test::calls are shared by the tests, so SetUp clears them, and a
 * test clears them again where it compares a fresh list.
 */
#include "call/dialplan/extcall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "call/call_events.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/schema.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace extcall_keys_test_cpp {

using namespace pbx;
using call_test::calls;
using call_test::record;
using call_test::ss;
using call_test::str;

namespace {

std::string num(int32_t n) { return std::to_string(n); }

// The files of the dialog states sent to the caller ("stop": nothing to
// play, which stops the running prompt).
test_support::note_log plays;

// Domain A with the extensions 12 (PIN 4711), 123 (PIN 9999) and 201 (PIN
// 1234, the owner of the call unless a test says otherwise), and a calling
// card 800. The call's caller is on leg port 7 and has answered; a trunk
// leg (port 8) is the outside party. Scheduled calls are recorded in
// call_test::calls.
class extcall_keys : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        // Flattens the request into one line, "schedule <time> <account> <kind> <first> <second>",
        // so that a test can compare the whole list of requests at once.
        accounts_neighbours.scheduled_calls_add = [](uint64_t time, int32_t account, const shared_string& kind,
                                                     const shared_string& first, const shared_string& second) {
            record("schedule " + std::to_string(time) + " " + num(account) + " " + str(kind) + " " + str(first) +
                   " " + str(second));
        };
        // A state sent without a file is noted as "stop"; otherwise the file name alone is kept,
        // so loop flags and codes play no part in these tests.
        plays.keep_dialog_states(
            [](const test_support::dialog_state& d) { return d.file.empty() ? "stop" : d.file; });
        plays.clear();
        a_ = domain("a.example.com");
        e12_ = extension(a_, "12", {{"mb_pin", "4711"}});
        // 12 is a prefix of 123, and the two PINs differ, so the PIN that is asked for tells which
        // extension was picked.
        e123_ = extension(a_, "123", {{"mb_pin", "9999"}});
        owner_ = extension(a_, "201", {{"mb_pin", "1234"}});
        card_ = add_account(a_, "callingcards", "800");
        card_row_ = add_row(tables::callingcards, {});
        // The users row of a calling card points with "id" to its "callingcards" row;
        // owned_by_card fills that row later.
        tables::users.set(card_, "id", shared_string(card_row_), false, false);
        trunk_ = trunk(a_, {{"name", "Provider"}});
        // The number in "from" comes back in two tests: in the log line about too many wrong PINs
        // and as the offered call-back number.
        call_ = call_object(a_, {{"type", "extcall"},
                                 {"iu", num(owner_)},
                                 {"state", "connected"},
                                 {"from", "<sip:+4930555@b.example.com>"}});
        leg_ = leg(call_, {{"id", "7"}, {"state", "connected"}});
        // "leg" holds the row number of the caller's leg, while "7" above is its port. The two
        // must not be mixed up.
        tables::cobjs.set(call_, "leg", shared_string(leg_), false, false);
        outside_ = leg(call_, {{"id", "8"}, {"state", "connected"}, {"trunk", num(trunk_)}});
        // Comes last, so that nothing recorded while the rows were built counts as a result of a
        // test.
        calls.clear();
    }

    void TearDown() override
    {
        // Timers are found by their call, so they are cleared while call_ still names this test's
        // call.
        clear_call_timers(call_, true);
        tables::callingcards.clear();
        tables::adrbook.clear();
        routing_fixture::TearDown();
    }

    // The leg in the state with the PIN and the keys collected so far.
    void in_state(const std::string& state, const std::string& pin = "", const std::string& digits = "")
    {
        // "i7" is left alone on purpose of the callers: a test that runs several rounds has to
        // reset the count of wrong PINs itself.
        set_row(tables::cobjs, call_, {{"is", state}, {"i2", pin}, {"i6", digits}});
    }
    // The owner becomes the calling card with its columns.
    void owned_by_card(const std::map<std::string, std::string>& values)
    {
        // Only the call's owner changes. The extension 201 stays in the domain, and owner_ still
        // names it.
        tables::cobjs.set(call_, "iu", shared_string(card_), false, false);
        set_row(tables::callingcards, card_row_, values);
    }
    // Each key is one DTMF event with its own snapshot, as the dispatcher
    // hands them over.
    void press(const std::string& keys)
    {
        // The temporary is destroyed at the end of the statement, which writes its changes to the
        // row before the next key is read. With "55" the first key leaves "5" in "i6", and the
        // second object loads that and makes it "55". An empty string sends no event.
        for (char key : keys)
            extcall(call_, 0).on_dtmf(ss(std::string(1, key)));
    }

    std::string cobjs(const char* name) const { return column(tables::cobjs, call_, name); }
    std::string state() const { return cobjs("is"); }
    std::string digits() const { return cobjs("i6"); }
    // Names and arguments of the call's timers.
    std::vector<std::string> timers() const
    {
        // One text for each pending timer, for example "send-input #", in the order of the call's
        // own chain. An empty list means that no timer is left.
        std::vector<std::string> out;
        for (call_timer* t = call_timers.first_of_call(call_); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + " " + str(t->argument));
        return out;
    }

    // Members are built before SetUp and destroyed after TearDown, so both overrides span the
    // replacement made in SetUp.
    test_support::seam_override<call_application_services> saved_apps_{call_applications};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    int32_t a_ = 0, e12_ = 0, e123_ = 0, owner_ = 0, card_ = 0, card_row_ = 0, trunk_ = 0;
    int32_t call_ = 0, leg_ = 0, outside_ = 0;
};

} // namespace

TEST_F(extcall_keys, each_state_takes_its_keys)
{
    struct case_ {
        const char* state;
        // Goes to "i2", against which the collected digits are compared. It is empty for states
        // that ask for no PIN.
        const char* pin;
        const char* before; // digits collected before the keys
        const char* keys;
        const char* state_after;
        const char* digits_after;
    };
    // In the connected state "1*99" ends with the PIN 99 and still does not break off the call,
    // because the digits are compared as a whole from the first key on. The row with "47A" shows
    // that a letter is dropped: "47" stays, and neither the state nor the entry is lost.
    const case_ cases[] = {
        // A digit after "not allowed" begins an extension number.
        {"notallowed", "", "", "5", "enter_extension", "5"},
        {"notallowed", "", "", "#", "notallowed", ""},
        // Extension numbers: the first prefix that names an extension wins.
        {"enter_extension", "", "", "1", "enter_extension", "1"},
        {"enter_extension", "", "", "12", "enter_pin", ""},
        {"enter_extension", "", "", "19*", "enter_extension", ""},
        // PINs compare only at equal length.
        {"enter_pin", "4711", "", "471", "enter_pin", "471"},
        {"enter_pin", "4711", "", "4711", "numw", ""},
        {"enter_pin", "4711", "", "4712", "wrong_pin", ""},
        {"enter_pin", "4711", "", "47#", "wrong_pin", ""},
        {"enter_pin", "4711", "", "47*", "enter_pin", ""},
        {"enter_pin", "4711", "", "47A", "enter_pin", "47"},
        {"wrong_pin", "4711", "", "4711", "numw", ""},
        // The access PIN of a dial-plan entry.
        {"ap", "1234", "", "12", "ap", "12"},
        {"ap", "1234", "", "1234", "wait", ""},
        {"ap", "1234", "", "1235", "wap", ""},
        {"wap", "1234", "", "1", "ap", "1"},
        {"ap", "1234", "", "12#", "wap", ""},
        {"ap", "1234", "", "12*", "ap", ""},
        {"ap", "1234", "", "12A", "ap", "12"},
        // Number entry: "*" begins a speed dial, or restarts an entry.
        {"num", "", "", "555", "num", "555"},
        {"numw", "", "", "*", "numw", "*"},
        {"num", "", "", "55*", "num", ""},
        {"num", "", "", "#", "num", ""},
        {"id_not_exist", "", "", "5", "enter_extension", "5"},
        {"id_not_exist", "", "7", "#", "enter_extension", ""},
        // A caller without trunk and account cannot go on after a failure.
        {"busy", "", "", "5", "busy", ""},
        {"dncu", "", "", "29", "dncu", ""},
        {"cb1", "", "", "3", "cb1", ""},
        {"cb1", "", "", "2", "cb2", ""},
        {"cb2", "", "", "55", "cb2", "55"},
        {"cb2", "", "", "55*", "cb2", ""},
        {"cb2", "", "", "#", "cb2", ""},
        // While the outside call rings or talks every key counts.
        {"ringing1", "99", "", "9", "ringing1", "9"},
        {"connected", "99", "", "1*99", "connected", "1*99"},
        {"ringing2", "99", "", "99", "num", ""},
        {"ringing1", "99", "", "99", "num", ""},
        {"connected", "99", "", "99", "numw", ""},
        // States without keys.
        {"noise", "", "", "5#", "noise", ""},
        {"disconnected", "", "", "1", "disconnected", ""},
        {"wait", "", "", "1", "wait", ""},
    };
    for (const case_& c : cases) {
        in_state(c.state, c.pin, c.before);
        // in_state does not touch the count of wrong PINs. Without this line the wrong PINs of one
        // row would be added to those of the next, and a third one ends the call.
        tables::cobjs.set(call_, "i7", shared_string(), false, false);
        press(c.keys);
        const std::string what = std::string(c.state) + " + " + c.keys;
        EXPECT_EQ(state(), c.state_after) << what;
        EXPECT_EQ(digits(), c.digits_after) << what;
    }
}

TEST_F(extcall_keys, the_first_key_of_an_entry_stops_the_prompt)
{
    using list = std::vector<std::string>;
    in_state("enter_pin", "4711");
    press("47");
    // Two keys but one "stop": the 4 begins the entry and stops the prompt, the 7 continues it and
    // sends nothing.
    EXPECT_EQ(plays, list{"stop"});
    // The PIN complete: the next state's prompt.
    press("11");
    // The list was not cleared, so the earlier "stop" is still its first entry. The last digit
    // sends no second "stop", as the prompt of "numw" replaces whatever was playing.
    EXPECT_EQ(plays, (list{"stop", "audio_en/ex_enter_number.wav"}));

    // A digit after "not allowed" stops the prompt and plays nothing.
    plays.clear();
    in_state("notallowed");
    press("5");
    EXPECT_EQ(plays, list{"stop"});
    // An entry under way plays nothing more.
    plays.clear();
    // The digits "55" are already there, so the next key is not the first of its entry.
    in_state("num", "", "55");
    press("5");
    EXPECT_TRUE(plays.empty());
}

TEST_F(extcall_keys, after_a_failure_a_caller_with_trunk_and_account_types_the_next_number)
{
    // Both columns are needed on the caller's leg. In the table of each_state_takes_its_keys the
    // leg has neither, and there a 5 leaves "busy" as it is.
    set_row(tables::legs, leg_, {{"trunk", num(trunk_)}, {"ext", num(owner_)}});
    for (const char* failed : {"busy", "error"}) {
        in_state(failed);
        press("5");
        EXPECT_EQ(state(), "num") << failed;
        // The key that leaves the failed state is not lost: it is the first digit of the new
        // number.
        EXPECT_EQ(digits(), "5") << failed;
        press("5");
        EXPECT_EQ(digits(), "55") << failed;
    }
}

TEST_F(extcall_keys, an_extension_typed_asks_for_its_own_pin)
{
    in_state("enter_extension");
    press("12");
    EXPECT_EQ(cobjs("i1"), "12");
    // The PIN belongs to the extension typed, 12, and not to the owner 201, whose PIN is 1234.
    EXPECT_EQ(cobjs("i2"), "4711");
    // A right PIN for an owner that is no calling card: the caller's leg
    // takes the owner, whose leg count is refreshed.
    press("4711");
    EXPECT_EQ(state(), "numw");
    // Although extension 12 was typed and its PIN checked, the leg is given the call's owner, 201.
    EXPECT_EQ(column(tables::legs, leg_, "ext"), num(owner_));
    EXPECT_EQ(leg_file(leg_)["ext"], num(owner_));
    EXPECT_EQ(leg_gauge(owner_), 1);
}

TEST_F(extcall_keys, a_right_pin_leads_a_calling_card_to_number_entry_or_the_call_back_offer)
{
    owned_by_card({});
    in_state("enter_pin", "4711");
    press("4711");
    EXPECT_EQ(state(), "numw");
    // The card itself is never put on the leg; "ext" stays empty, unlike with an owner that is an
    // extension.
    EXPECT_EQ(column(tables::legs, leg_, "ext"), "");

    owned_by_card({{"callback", "true"}});
    in_state("enter_pin", "4711");
    press("4711");
    EXPECT_EQ(state(), "cb1");
}

TEST_F(extcall_keys, the_third_wrong_pin_in_a_row_ends_the_call)
{
    // Captures up to level 3, the level of the expected line. The level is the first word of the
    // captured text.
    test_support::log_capture log(log_category_app, 3);
    in_state("enter_pin", "4711");
    press("1111");
    EXPECT_EQ(state(), "wrong_pin");
    press("2222");
    EXPECT_EQ(state(), "wrong_pin");
    // The count has to live in the row, since the object that saw the first wrong PIN is gone when
    // the second one arrives.
    EXPECT_EQ(cobjs("i7"), "2");
    press("3333");
    EXPECT_EQ(state(), "disconnected");
    // The log names the caller by the number alone, taken from "from" without the scheme and the
    // host.
    EXPECT_TRUE(log.has("3 Extcall: Too many wrong PINs from +4930555")) << log.all();
    // No fourth PIN is taken, not even the right one.
    press("4711");
    EXPECT_EQ(state(), "disconnected");
    EXPECT_EQ(digits(), "");
    EXPECT_EQ(column(tables::legs, leg_, "ext"), "");
}

TEST_F(extcall_keys, a_right_pin_clears_the_count_of_wrong_ones)
{
    struct case_ {
        const char* entry;
        const char* retry;
        const char* right;
        const char* passed;
    };
    const case_ cases[] = {
        {"enter_pin", "wrong_pin", "4711", "numw"},
        {"ap", "wap", "4711", "wait"},
    };
    for (const case_& c : cases) {
        const std::string what = c.entry;
        in_state(c.entry, "4711");
        // The second round would otherwise start with the count that the first one ended with.
        tables::cobjs.set(call_, "i7", shared_string(), false, false);
        press("1111");
        press("2222");
        EXPECT_EQ(state(), c.retry) << what;
        // The right PIN at the third try passes and clears the count.
        press(c.right);
        EXPECT_EQ(state(), c.passed) << what;
        // No wrong PINs is stored as an empty column, not as "0".
        EXPECT_EQ(cobjs("i7"), "") << what;
        // "#" and "*" restart the entry without trying a PIN.
        in_state(c.entry, "4711");
        press("1111");
        press("2222");
        // Four restarts after two wrong PINs. They must not clear the count: 3333 is then the
        // third wrong PIN and ends the call, where a cleared count would lead to the retry state.
        press("#*#*");
        press("3333");
        EXPECT_EQ(state(), "disconnected") << what;
    }
}

TEST_F(extcall_keys, customer_ids_follow_the_domains_rule)
{
    // One entry belongs to the owner and the next to no user. Both ids, 77 and 88, are accepted
    // when the domain has no mode set.
    address_book(a_, {{"user", num(owner_)}, {"cmc", "77"}});
    address_book(a_, {{"cmc", "88"}});
    struct case_ {
        const char* mode;
        const char* keys;
        const char* state_after;
        const char* cmc; // "-": none written
    };
    // Mode "4" finishes by itself at the fourth digit and refuses "123#" as too short. Mode "#"
    // takes whatever stands before the pound key, even nothing. With an empty mode the id must be
    // in the address book, so 78 is refused.
    const case_ cases[] = {
        {"4", "123", "ac", "-"},
        {"4", "1234", "wait", "1234"},
        {"4", "123#", "wac", "-"},
        {"#", "#", "wait", ""},
        {"#", "123456#", "wait", "123456"},
        {"", "77#", "wait", "77"},
        {"", "88#", "wait", "88"},
        {"", "78#", "wac", "-"},
        {"", "#", "wac", "-"},
        {"", "7*", "ac", "-"},
        {"", "7A", "ac", "-"},
    };
    for (const case_& c : cases) {
        const std::string what = std::string(c.mode) + " / " + c.keys;
        tables::domains.set(a_, "cmcmode", ss(c.mode), false, false);
        // The mark "-" tells a column that was not written from one written empty, which is what
        // "#" alone gives in mode "#".
        tables::cobjs.set(call_, "cmc", "-", false, false);
        in_state("ac");
        press(c.keys);
        EXPECT_EQ(state(), c.state_after) << what;
        EXPECT_EQ(cobjs("cmc"), c.cmc) << what;
    }
    // "wac" takes keys as "ac" does.
    tables::domains.set(a_, "cmcmode", "2", false, false);
    in_state("wac");
    press("12");
    EXPECT_EQ(state(), "wait");
    EXPECT_EQ(cobjs("cmc"), "12");
}

TEST_F(extcall_keys, a_number_is_dialled_at_pound_and_speed_dials_are_looked_up)
{
    // "*12" exists twice. The owner's entry must win over the one without a user, while "*13"
    // shows that the latter kind is found as well.
    address_book(a_, {{"user", num(owner_)}, {"speed", "*12"}, {"number", "+4930111"}});
    address_book(a_, {{"speed", "*12"}, {"number", "+4930222"}});
    address_book(a_, {{"speed", "*13"}, {"number", "+4930333"}});
    struct case_ {
        const char* keys;
        const char* dialled; // i3 afterwards
        const char* state_after; // null: whatever dialling gave
    };
    const case_ cases[] = {
        {"5551234#", "5551234", nullptr},
        {"*12#", "+4930111", nullptr},
        {"*13#", "+4930333", nullptr},
        // An unknown speed dial: nothing is dialled.
        {"*14#", "*14", "error"},
        {"*4930#", "*4930", "error"},
        // Five digits and more after "*" dial without it.
        {"*49301#", "49301", nullptr},
    };
    for (const case_& c : cases) {
        in_state("num");
        // Clears the number of the round before, which could otherwise pass for the result of this
        // one.
        tables::cobjs.set(call_, "i3", shared_string(), false, false);
        press(c.keys);
        EXPECT_EQ(cobjs("i3"), c.dialled) << c.keys;
        if (c.state_after != nullptr) {
            EXPECT_EQ(state(), c.state_after) << c.keys;
        }
        // Dialling also notes for whom the call is made: "i1" becomes the alias of the owner.
        EXPECT_EQ(cobjs("i1"), "201") << c.keys;
    }
}

TEST_F(extcall_keys, a_calling_cards_number_style_may_finish_the_number)
{
    owned_by_card({{"autodial", "nanpa"}});
    // "911" is complete at once.
    in_state("num");
    press("911");
    // No pound key was pressed; the third digit alone dialled the number.
    EXPECT_EQ(cobjs("i3"), "911");

    // "011..." is complete after a pause: each digit arms the "send-input"
    // timer that presses "#".
    in_state("num");
    tables::cobjs.set(call_, "i3", shared_string(), false, false);
    press("011");
    // There is one timer however many digits were typed: a later digit replaces the pending timer
    // instead of adding another.
    EXPECT_EQ(timers(), std::vector<std::string>{"send-input #"});
    press("49");
    EXPECT_EQ(timers(), std::vector<std::string>{"send-input #"});
    EXPECT_EQ(cobjs("i3"), "");
    // Plays the part of the timer running out. The argument "#" is handled as a key, so the digits
    // "01149" are dialled as they stand.
    extcall(call_, 0).on_timeout(ss("send-input"), ss("#"), 0);
    EXPECT_EQ(cobjs("i3"), "01149");
    EXPECT_TRUE(timers().empty());

    // Any other key clears the timer.
    in_state("num");
    press("011");
    press("*");
    EXPECT_TRUE(timers().empty());
    EXPECT_EQ(state(), "num");
    EXPECT_EQ(digits(), "");

    // Other owners finish only with "#".
    tables::cobjs.set(call_, "iu", shared_string(owner_), false, false);
    // The same digits as above, but the owner is an extension, so "911" just stays collected.
    in_state("num");
    press("911");
    EXPECT_EQ(digits(), "911");
    EXPECT_TRUE(timers().empty());
}

TEST_F(extcall_keys, the_pin_breaks_off_the_outside_call)
{
    in_state("connected", "99");
    set_row(tables::cobjs, call_, {{"dw", "10"}, {"dr", "20"}, {"dt", "30"}, {"dh", "40"}});
    tables::legs.set(leg_, "cc", "0.12", false, false);
    // A timer left over from the broken-off call could end the caller's leg while the next number
    // is typed, so it has to go.
    set_call_timer(call_, 60000, ss("hang-up"), ss(""));
    press("9");
    // Half of the PIN 99 changes nothing; the call goes on until the digits match in full.
    EXPECT_EQ(state(), "connected");
    press("9");
    EXPECT_EQ(state(), "numw");
    EXPECT_EQ(digits(), "");
    // Only the outside leg ends. The caller's leg stays connected, as the caller goes on to type
    // another number.
    EXPECT_EQ(column(tables::legs, outside_, "state"), "terminated");
    EXPECT_EQ(column(tables::legs, leg_, "state"), "connected");
    EXPECT_TRUE(timers().empty());
    EXPECT_EQ(cobjs("dr"), "");
    EXPECT_EQ(cobjs("dt"), "");
    EXPECT_EQ(cobjs("dh"), "");
    EXPECT_EQ(column(tables::legs, leg_, "cc"), "");
    EXPECT_EQ(leg_file(leg_)["cc"], "");
}

TEST_F(extcall_keys, one_on_the_do_not_call_list_may_take_the_number_off)
{
    for (const char* where : {"number", "mobile", "fax"}) {
        const int32_t entry = address_book(a_, {{"user", num(owner_)}, {where, "+4930999"}, {"dnc", "true"}});
        in_state("dncu");
        tables::cobjs.set(call_, "i3", "+4930999", false, false);
        press("1");
        EXPECT_EQ(state(), "dnc2") << where;
        // The mark is emptied, but the address book entry itself stays and is removed by the test.
        EXPECT_EQ(column(tables::adrbook, entry, "dnc"), "") << where;
        // Without this the entry of one round would still match in the next, and the other column
        // would not be tested.
        tables::adrbook.remove(entry);
    }
}

TEST_F(extcall_keys, a_call_back_is_scheduled_ten_seconds_ahead_and_the_call_ends)
{
    // Fixes the clock in milliseconds. The call-back is then due at 1767225600123 + 10000 =
    // 1767225610123.
    call_test::clock_ms = 1767225600123;
    const std::string due = std::to_string(1767225600123 + 10000);
    struct case_ {
        const char* state;
        const char* keys;
        const char* number;
    };
    const case_ cases[] = {
        {"cb1", "1", "+4930555"},
        {"cb2", "5551234#", "5551234"},
    };
    for (const case_& c : cases) {
        calls.clear();
        // The round before ended the call, so both legs are connected again first.
        tables::legs.set(leg_, "state", "connected", false, false);
        tables::legs.set(outside_, "state", "connected", false, false);
        in_state(c.state);
        tables::cobjs.set(call_, "i1", "12", false, false);
        press(c.keys);
        // The account is extension 12, as named by "i1", and the owner 201 comes last. In "cb1"
        // the number is the caller's own from "from"; in "cb2" it is the one typed before "#".
        EXPECT_EQ(calls, std::vector<std::string>{"schedule " + due + " " + num(e12_) + " callback " + c.number +
                                                  " " + num(owner_)})
            << c.state;
        EXPECT_EQ(column(tables::legs, leg_, "state"), "terminated") << c.state;
    }
}

TEST_F(extcall_keys, a_key_text_of_another_length_is_logged_and_ignored)
{
    test_support::log_capture log(log_category_app, 0);
    for (const char* text : {"10", ""}) {
        in_state("num");
        // Calls on_dtmf directly, because press would split "10" into two keys and send nothing
        // for the empty text.
        extcall(call_, 0).on_dtmf(ss(text));
        EXPECT_EQ(digits(), "");
        EXPECT_TRUE(log.has(std::string("0 Received unknown DTMF ") + text)) << log.all();
    }
}

TEST_F(extcall_keys, a_call_whose_row_is_gone_takes_no_key)
{
    in_state("num");
    {
        extcall leg(call_, 0);
        // The row goes away after the snapshot was loaded. Neither the key nor the write-back at
        // the end of the block may create it again.
        tables::cobjs.remove(call_);
        leg.on_dtmf(ss("5"));
    }
    EXPECT_FALSE(tables::cobjs.exists(call_));
}

TEST_F(extcall_keys, a_dtmf_event_of_a_trunk_call_reaches_the_key_handler)
{
    in_state("num");
    // The dispatcher is given the port, "7", and has to find the call and its handler from that.
    handle_dtmf(ss("7"), ss("5"));
    EXPECT_EQ(digits(), "5");
}

} // namespace extcall_keys_test_cpp
