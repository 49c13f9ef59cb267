// The auto attendant's keys: the caller's keys by state, completion of a
// typed number, the hidden sequence, the PIN of an action, the called
// party's keys, the actions, the call-back offer and moving a leg into a
// call object of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "bus/catalogue.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "support/run_peer.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace attendant_keys_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

class attendant_keys : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        pbx::call_applications.mailbox_answer = [](int32_t call, const shared_string& option) {
            note({"mailbox_answer", num(call), str(option)});
        };
        pbx::call_applications.conference_start = [](int32_t call) { note({"conference_start", num(call)}); };
        pbx::call_neighbours.park_call_in_orbit = [](int32_t call, int32_t other, int32_t leg, int32_t ext, bool f) {
            note({"park", num(call), num(other), num(leg), num(ext), f ? "1" : "0"});
        };
        pbx::call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            note({"star_code", num(call), str(code), num(flag)});
        };
    }
    void TearDown() override
    {
        pbx::ctrl_write_setting(66, shared_string());
        pbx::ctrl_write_setting(69, shared_string());
        app_fixture::TearDown();
    }

    // An auto attendant with the settings and a call it owns in the state;
    // the caller's leg has the columns.
    int32_t attendant_call(const std::map<std::string, std::string>& settings, const std::string& state,
                           const std::map<std::string, std::string>& leg_columns = {})
    {
        aa_ = account(d_, "attendants", "800", settings);
        const int32_t call = call_object(d_, {{"type", "attendant"}, {"iu", num(aa_)}, {"is", state}});
        caller_ = leg(call, "caller-1", leg_columns);
        return call;
    }
    int32_t extension(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "extensions", name, settings);
    }
    // Each character of keys is one key of the caller.
    static void press(int32_t call, const std::string& keys)
    {
        for (const char k : keys)
            pbx::attendant(call).on_dtmf(text(std::string(1, k)));
    }
    static std::string state(int32_t call) { return str(cobjs.get(call, "is").field(0, ' ')); }
    static std::string target(int32_t call) { return str(cobjs.get(call, "i1").field(0, ' ')); }
    // The typed number: between the first and the last blank of the slot.
    static std::string number(int32_t call)
    {
        const std::string slot = get(cobjs, call, "i1");
        const size_t first = slot.find(' '), last = slot.rfind(' ');
        return first == std::string::npos || first == last ? "" : slot.substr(first + 1, last - first - 1);
    }
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + str(t->argument));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string joined()
    {
        std::string out;
        for (const std::string& l : seen)
            out += l + "\n";
        return out;
    }
    static std::vector<std::string> lines(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    test_support::seam_override<pbx::call_object_services> saved_call_{pbx::call_neighbours};
    test_support::seam_override<pbx::call_application_services> saved_apps_calls_{pbx::call_applications};
    int32_t d_ = 0;
    int32_t aa_ = 0;
    int32_t caller_ = 0;
};

// A text that is not one key changes nothing; a fax tone is evaluated like
// a digit without touching the timers, any other key restarts them, and
// every key sets the loop count back.
TEST_F(attendant_keys, prelude_leaves_unknown_texts_and_fax_tones_alone)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t call = attendant_call({{"hangup", "60"}, {"input_1", "F"}, {"code_1", "555"}}, "ask_extension");
    cobjs.set(call, "loop", "3", false, false);
    pbx::set_call_timer(call, 20000, shared_string("mailbox"), shared_string());
    drain();
    press(call, "");
    pbx::attendant(call).on_dtmf(shared_string("12"));
    EXPECT_TRUE(log.has("0 Attendant: Received unknown DTMF 12")) << log.all();
    EXPECT_EQ(get(cobjs, call, "loop"), "3");
    EXPECT_EQ(timers(call), std::vector<std::string>{"mailbox:"});
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(state(call), "ask_extension");

    // "F" stands for the fax tone; the menu entry listening for it chooses
    // its number while the ringing timer goes on.
    const int32_t fax = attendant_call({{"hangup", "60"}, {"completion", "pound"}}, "ask_extension");
    pbx::set_call_timer(fax, 20000, shared_string("mailbox"), shared_string());
    press(fax, "F");
    EXPECT_EQ(get(cobjs, fax, "loop"), "0");
    EXPECT_EQ(timers(fax), (std::vector<std::string>{"mailbox:", "press:#"}));
    EXPECT_EQ(state(fax), "wait_digits");
    press(fax, "f");
    EXPECT_EQ(timers(fax), (std::vector<std::string>{"press:#", "timeout:"}));
}

// When a typed number is complete, by the attendant's completion setting,
// its menu entries, its name trigger and the domain's extensions.
TEST_F(attendant_keys, numbers_complete_by_count_pound_or_when_nothing_else_can_match)
{
    struct case_ {
        const char* what;
        std::map<std::string, std::string> settings;
        const char* keys;
        const char* state;
        const char* target; // the extension's name, or "" for none
    };
    const case_ cases[] = {
        {"count waits", {{"completion", "3"}}, "12", "wait_digits", ""},
        {"count completes", {{"completion", "3"}}, "123", "say_name", "123"},
        {"count with blanks", {{"completion", " 3 "}}, "123", "say_name", "123"},
        {"menu entry may go on", {{"completion", "3"}, {"input_4", "1234"}, {"code_4", "77"}}, "123", "wait_digits",
         "123"},
        {"menu entry, then pound", {{"completion", "3"}, {"input_4", "1234"}, {"code_4", "77"}}, "123#", "say_name",
         "123"},
        {"name trigger may go on", {{"completion", "3"}, {"name_trigger", "1239"}}, "123", "wait_digits", "123"},
        {"pound never by itself", {{"completion", "pound"}}, "123", "wait_digits", ""},
        {"pound", {{"completion", "pound"}}, "123#", "say_name", "123"},
        {"automatic waits on an alias prefix", {}, "1", "wait_digits", ""},
        {"automatic completes", {}, "10", "say_name", "10"},
        {"automatic: nothing can match", {}, "9", "not_existing", ""},
        {"pound on an unknown number", {{"completion", "pound"}}, "55#", "not_existing", ""},
        {"verify off", {{"verify", "false"}, {"completion", "pound"}}, "10#", "", ""},
        {"star empties the number", {{"completion", "pound"}}, "12*", "ask_extension", ""},
    };
    const int32_t ten = extension("10"), long_one = extension("123");
    extension("11");
    for (const case_& c : cases) {
        seen.clear();
        const int32_t call = attendant_call(c.settings, "ask_extension");
        press(call, c.keys);
        if (*c.state == 0) {
            // Put through without the announcement: the extension's dial
            // plan is on the call.
            EXPECT_NE(state(call), "say_name") << c.what;
            EXPECT_FALSE(get(cobjs, call, "dialplan").empty()) << c.what;
            continue;
        }
        EXPECT_EQ(state(call), c.state) << c.what;
        const std::string want = std::string(c.target) == "10"    ? num(ten)
                                 : std::string(c.target) == "123" ? num(long_one)
                                                                  : "0";
        EXPECT_EQ(target(call), want) << c.what;
        if (std::string(c.state) == "ask_extension")
            EXPECT_EQ(number(call), "") << c.what;
        pbx::clear_call_timers(call, true);
    }
}

// The hidden sequence "*#" then a system code speaks the address or the
// version; it counts only as the first keys that cannot start a number.
TEST_F(attendant_keys, special_sequence_speaks_address_or_version)
{
    struct case_ {
        const char* ipadr;
        const char* version;
        std::map<std::string, std::string> settings;
        const char* keys;
        const char* state;
    };
    const case_ cases[] = {
        {"*#47#", "*#99#", {}, "*#", "special"},
        {"*#47#", "*#99#", {}, "*#47#", "say_ip"},
        {"*#47#", "*#99#", {}, "*#99#", "say_ver"},
        {"*#47#", "*#99#", {}, "*#11#", "special"},
        {"", "", {}, "*##", "special"}, // empty settings never match
        {"*#47#", "*#99#", {}, "#*#47#", "ask_extension"},
        {"*#47#", "*#99#", {{"special_key", "false"}}, "*", "not_existing"},
        {"*#47#", "*#99#", {{"special_key", "false"}, {"completion", "pound"}}, "*#", "special"},
    };
    for (const case_& c : cases) {
        pbx::ctrl_write_setting(66, shared_string(c.ipadr));
        pbx::ctrl_write_setting(69, shared_string(c.version));
        const int32_t call = attendant_call(c.settings, "welcome");
        press(call, c.keys);
        EXPECT_EQ(state(call), c.state) << c.keys;
        pbx::clear_call_timers(call, true);
    }
}

// The PIN of an action: the target's mb_pin, typed key by key.
TEST_F(attendant_keys, action_pin_succeeds_fails_restarts_and_never_matches_empty)
{
    struct case_ {
        const char* pin;
        const char* keys;
        const char* state;
        const char* collected;
    };
    const case_ cases[] = {
        {"42", "4", "action_pin", "4"},
        {"42", "42", "action_thanks", "42"},
        {"42", "411", "action_pin", "411"},
        {"42", "4111", "action_wrong_pin", ""},
        {"123456", "12345", "action_pin", "12345"},
        {"42", "4#", "action_wrong_pin", ""},
        {"42", "4*", "action_pin", ""},
        {"", "1234", "action_wrong_pin", ""},
    };
    extension("desk7");
    const int32_t user = extension("21");
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"action", "hotdesk"}, {"parameter", "desk7"}}, "action_pin");
        pbx::set_account_setting(user, shared_string("mb_pin"), text(c.pin));
        cobjs.set(call, "i1", text(num(user) + " 21 0"), false, false);
        press(call, c.keys);
        EXPECT_EQ(state(call), c.state) << c.pin << " " << c.keys;
        EXPECT_EQ(get(cobjs, call, "i6"), c.collected) << c.pin << " " << c.keys;
        pbx::clear_call_timers(call, true);
    }
}

// Hot desking changes the forwarding of the extension whose PIN was typed,
// never that of the desk phone; a parameter that names no extension fails.
TEST_F(attendant_keys, hotdesk_moves_the_pin_owner_to_the_desk_phone)
{
    const int32_t call =
        attendant_call({{"action", "hotdesk"}, {"parameter", "desk7"}}, "action_pin", {{"source", "192.0.2.9"}});
    const int32_t desk = extension("desk7");
    const int32_t user = extension("21", {{"mb_pin", "42"}});
    cobjs.set(call, "i1", text(num(user) + " 21 0"), false, false);
    press(call, "42");
    EXPECT_EQ(state(call), "action_thanks");
    EXPECT_EQ(str(pbx::get_account_setting(user, shared_string("cfr"))), "desk7");
    EXPECT_EQ(str(pbx::get_account_setting(desk, shared_string("cfr"))), "");
    const int32_t audit = pbx::tables::extlog.find(shared_string("u"), shared_string(user));
    ASSERT_NE(audit, 0);
    EXPECT_EQ(get(pbx::tables::extlog, audit, "m"), "Set host desking to desk7");
    EXPECT_EQ(get(pbx::tables::extlog, audit, "a"), "192.0.2.9");

    const int32_t nowhere = attendant_call({{"action", "hotdesk"}, {"parameter", "nobody"}}, "action_pin");
    cobjs.set(nowhere, "i1", text(num(user) + " 21 0"), false, false);
    pbx::set_account_setting(user, shared_string("cfr"), shared_string());
    press(nowhere, "42");
    EXPECT_EQ(state(nowhere), "action_failed");
    EXPECT_EQ(str(pbx::get_account_setting(user, shared_string("cfr"))), "");
}

} // namespace attendant_keys_test_cpp

namespace attendant_keys_test_cpp {

// The called party, asked whether to take the call, answers with a key on
// its own leg.
class called_party : public attendant_keys {
protected:
    void SetUp() override
    {
        attendant_keys::SetUp();
        target_ = extension("41", {{"mb_enable", "true"}});
        build();
    }
    // A fresh call ringing the target for the caller on two legs.
    void build()
    {
        call_ = attendant_call({}, "ringing");
        cobjs.set(call_, "i1", text(num(target_) + " 41 0"), false, false);
        cobjs.set(call_, "i2", "recordings/anonymous3.wav", false, false);
        ++builds_;
        called_ = leg(call_, "callee-a" + num(builds_), {{"ext", num(target_)}});
        other_ = leg(call_, "callee-b" + num(builds_), {{"ext", num(target_)}});
        drain();
        seen.clear();
    }
    void key(const char* port, const char* k)
    {
        const std::string p = std::string(port) == "callee-1" ? str(legs.get(called_, "id")) : port;
        pbx::attendant(call_).on_dtmf_digit(text(p), text(k));
    }
    bool leg_ended(int32_t l, const char* code) const
    {
        for (const std::string& line : seen)
            if (line.find("play " + num(l)) != std::string::npos || line.find(" " + num(l) + " ") != std::string::npos)
                if (line.find(code) != std::string::npos)
                    return true;
        return false;
    }
    int32_t target_ = 0, call_ = 0, called_ = 0, other_ = 0, builds_ = 0;
};

TEST_F(called_party, keys_connect_reject_divert_park_or_call_back)
{
    struct case_ {
        const char* key;
        const char* state;     // the attendant's state after the key ("" when the call was handed on)
        bool leg_moved;        // the called party's leg has a call object of its own
        bool recording_kept;   // the name recording stays
        const char* note;      // a line of seen that must be there ("" for none)
    };
    const case_ cases[] = {
        {"2", "", true, false, "mailbox_answer"}, // busy: the target's mailbox takes the caller
        {"3", "", true, false, "mailbox_answer"},
        {"4", "ring_redirect", false, true, ""},
        {"5", "ringing", true, false, "park"},
        {"6", "callback_added", true, false, ""},
        {"9", "ringing", false, true, ""},
    };
    for (const case_& c : cases) {
        build();
        key("callee-1", c.key);
        EXPECT_EQ(get(legs, called_, "cell_leg"), "confirmed") << c.key;
        EXPECT_TRUE(leg_ended(other_, "487")) << c.key << "\n" << joined();
        if (*c.state != 0)
            EXPECT_EQ(state(call_), c.state) << c.key;
        const int32_t own = legs.get(called_, "ref").to_int();
        EXPECT_EQ(own != call_, c.leg_moved) << c.key;
        if (c.leg_moved) {
            EXPECT_EQ(get(cobjs, own, "leg"), num(called_)) << c.key;
            EXPECT_EQ(get(cobjs, own, "type"), "attendant") << c.key;
            EXPECT_EQ(get(cobjs, own, "domain"), num(d_)) << c.key;
        }
        if (c.recording_kept)
            EXPECT_EQ(get(cobjs, call_, "i2"), "recordings/anonymous3.wav") << c.key;
        if (*c.note != 0)
            EXPECT_FALSE(lines(c.note).empty()) << c.key << "\n" << joined();
    }
}

// "5" parks the caller in the called party's orbit.
TEST_F(called_party, park_hands_the_caller_to_the_called_partys_orbit)
{
    key("callee-1", "5");
    EXPECT_EQ(lines("park"), std::vector<std::string>{"park " + num(call_) + " " + num(caller_) + " " + num(called_) +
                                                      " " + num(target_) + " 1"});
}

// A number typed after "4" is where the caller goes; "*" first starts a
// star code.
TEST_F(called_party, ring_redirect_collects_the_destination)
{
    key("callee-1", "4");
    key("callee-1", "*");
    EXPECT_EQ(get(cobjs, call_, "i3"), "*");
    key("callee-1", "5");
    key("callee-1", "5");
    key("callee-1", "#");
    EXPECT_EQ(state(call_), "redirecting");
    EXPECT_EQ(get(cobjs, call_, "i3"), "*55");
    EXPECT_EQ(get(cobjs, call_, "i2"), "");
    EXPECT_NE(legs.get(called_, "ref").to_int(), call_);
}

// A cell-phone leg counts only while it is alerting; the text must be one
// key.
TEST_F(called_party, trunk_legs_count_only_while_alerting)
{
    legs.set(called_, "trunk", "3", false, false);
    legs.set(called_, "cell_leg", "ringing", false, false);
    key("callee-1", "2");
    EXPECT_TRUE(lines("mailbox_answer").empty());
    EXPECT_FALSE(leg_ended(other_, "487"));
    legs.set(called_, "cell_leg", "alerting", false, false);
    test_support::log_capture log(pbx::log_category_app, 9);
    key("callee-1", "22");
    EXPECT_TRUE(log.has("0 Attendant: Received unknown DTMF 22")) << log.all();
    key("nobody", "2");
    EXPECT_TRUE(lines("mailbox_answer").empty());
    key("callee-1", "2");
    EXPECT_EQ(lines("mailbox_answer").size(), 1u);
}

// Moving a leg copies every column of the call object and runs code_cm
// there when the domain has one.
TEST_F(called_party, code_cm_check_moves_the_leg_with_or_without_a_code)
{
    cobjs.set(call_, "from", "<sip:+12125550100@a.example.com>", false, false);
    cobjs.set(call_, "lang", "de", false, false);
    { pbx::attendant(call_).code_cm_check(called_); }
    const int32_t own = legs.get(called_, "ref").to_int();
    ASSERT_NE(own, call_);
    for (const char* column : {"from", "lang", "type", "iu", "domain"})
        EXPECT_EQ(get(cobjs, own, column), get(cobjs, call_, column)) << column;
    EXPECT_EQ(get(cobjs, own, "leg"), num(called_));
    EXPECT_EQ(get(cobjs, call_, "leg"), num(caller_));
    EXPECT_TRUE(lines("star_code").empty());

    pbx::tables::domains.set(d_, "code_cm", "*97", false, false);
    pbx::star_code_from_call(d_, call_, other_);
    const int32_t second = legs.get(other_, "ref").to_int();
    ASSERT_NE(second, call_);
    EXPECT_EQ(get(cobjs, second, "type"), "starcode");
    EXPECT_EQ(get(cobjs, second, "iu"), num(target_));
    EXPECT_EQ(lines("star_code"), std::vector<std::string>{"star_code " + num(second) + " *97 1"});
}

// When the caller hangs up on a cell phone user who confirmed the call, the
// cell leg goes on alone under the domain's call menu; a leg that is no
// confirmed cell leg, a call not yet connected and a domain without a
// call menu end with the call.
TEST_F(called_party, a_confirmed_cell_leg_goes_on_under_the_call_menu_when_the_caller_hangs_up)
{
    struct case_ {
        const char* what;
        const char* code_cm;
        const char* cell_leg;
        const char* state;
        bool goes_on;
    } cases[] = {
        {"confirmed cell leg", "*97", "confirmed", "connected", true},
        {"plain leg", "*97", "", "connected", false},
        {"cell leg still alerting", "*97", "alerting", "connected", false},
        {"not yet connected", "*97", "confirmed", "ringing", false},
        {"no call menu", "", "confirmed", "connected", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        pbx::tables::domains.set(d_, "code_cm", text(c.code_cm), false, false);
        cobjs.set(call_, "is", text(c.state), false, false);
        legs.set(called_, "cell_leg", text(c.cell_leg), false, false);
        legs.set(other_, "state", "terminated", false, false);
        { pbx::attendant(call_).on_hangup(caller_, caller_); }
        const int32_t own = legs.get(called_, "ref").to_int();
        if (c.goes_on) {
            ASSERT_NE(own, call_);
            ASSERT_TRUE(cobjs.exists(own));
            EXPECT_EQ(get(cobjs, own, "leg"), num(called_));
            EXPECT_EQ(get(cobjs, own, "type"), "starcode");
            EXPECT_EQ(lines("star_code"), std::vector<std::string>{"star_code " + num(own) + " *97 1"});
        } else {
            EXPECT_TRUE(lines("star_code").empty()) << joined();
            EXPECT_TRUE(own == 0 || own == call_) << own;
        }
    }
}

// The special actions, by the attendant's action and the domain's codes.
TEST_F(attendant_keys, actions_run_ask_for_the_pin_or_fail)
{
    const int32_t fax_box = extension("31", {{"mb_enable", "fax"}});
    const int32_t box = extension("32", {{"mb_enable", "true"}});
    struct case_ {
        std::map<std::string, std::string> settings;
        int32_t target;
        const char* code_wakeup;
        const char* state; // "" when the call was handed on
        const char* note;
    };
    const case_ cases[] = {
        {{{"action", "mailbox"}}, fax_box, "", "action_failed", ""},
        {{{"action", "mailbox"}}, box, "", "", "mailbox_answer"},
        {{{"action", "callreview"}}, box, "", "action_pin", ""},
        {{{"action", "conference"}}, box, "", "action_failed", ""},
        {{{"action", "wakeup"}}, box, "", "action_failed", ""},
        {{{"action", "wakeup"}, {"admin", "5*"}}, box, "*55", "action_failed", ""},
        {{}, box, "", "say_name", ""},
    };
    for (const case_& c : cases) {
        seen.clear();
        test_support::log_capture log(pbx::log_category_app, 9);
        pbx::tables::domains.set(d_, "code_wakeup", text(c.code_wakeup), false, false);
        const int32_t call = attendant_call(c.settings, "wait_digits");
        cobjs.set(call, "i1", text(num(c.target) + " x 0"), false, false);
        { pbx::attendant(call).action_verify(); }
        if (*c.state != 0)
            EXPECT_EQ(state(call), c.state) << c.settings.size() << " " << c.target;
        if (*c.note != 0)
            EXPECT_FALSE(lines(c.note).empty()) << joined();
        const bool denied = std::string(c.code_wakeup) == "*55";
        EXPECT_EQ(log.has("2 User  does not have the permission to set up a wakeup call"), denied) << log.all();
    }
}

// Registering a call-back: the number to call back and whether the target
// is free now.
TEST_F(attendant_keys, callback_registration_names_the_caller_and_the_targets_state)
{
    const int32_t target = extension("41");
    const int32_t caller_ext = extension("42");
    struct case_ {
        bool extension_caller;
        bool target_on_call;
        const char* number;
        const char* active;
    };
    const case_ cases[] = {
        {true, false, "42", "true"},
        {true, true, "42", "false"},
        {false, false, "+12125550199", "true"},
    };
    for (const case_& c : cases) {
        pbx::tables::autocallback.remove_where(shared_string("tuser"), shared_string(target));
        std::map<std::string, std::string> caller_leg;
        if (c.extension_caller)
            caller_leg["ext"] = num(caller_ext);
        const int32_t call = attendant_call({}, "ask_cb", caller_leg);
        cobjs.set(call, "from", "<tel:+12125550199>", false, false);
        cobjs.set(call, "i1", text(num(target) + " 41 0"), false, false);
        int32_t busy_leg = 0;
        if (c.target_on_call)
            busy_leg = leg(call_object(d_), "elsewhere", {{"ext", num(target)}});
        press(call, "1");
        EXPECT_EQ(state(call), "callback_active");
        const int32_t row = pbx::tables::autocallback.find(shared_string("tuser"), shared_string(target));
        ASSERT_NE(row, 0);
        EXPECT_EQ(get(pbx::tables::autocallback, row, "number"), c.number);
        EXPECT_EQ(get(pbx::tables::autocallback, row, "active"), c.active);
        EXPECT_EQ(get(pbx::tables::autocallback, row, "fuser"), c.extension_caller ? num(caller_ext) : "");
        EXPECT_NE(get(pbx::tables::autocallback, row, "ts").find('.'), std::string::npos);
        if (busy_leg != 0)
            legs.remove(busy_leg);
        pbx::clear_call_timers(call, true);
    }
}

} // namespace attendant_keys_test_cpp

namespace attendant_keys_test_cpp {

// "#" from a connected caller opens the target's door: an HTTP GET to its
// door_url (python3's http.server answers 200, then 302); the outcome goes
// to the system log.
TEST_F(attendant_keys, door_opener_gets_the_url_and_logs_the_answer)
{
    net_test::reset_clients();
    test_support::log_capture log(pbx::log_category_app, 9);
    peer::background door("exec python3 " PBX_SOURCE_DIR "/tests/apps/door_http_peer.py 200 302");
    const std::string first = door.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string url = "http://127.0.0.1:" + first.substr(5) + "/door/open?x=1";
    const int32_t target = extension("41", {{"door_url", url}});
    const int32_t caller_ext = extension("42");
    const int32_t call = attendant_call({}, "connected", {{"ext", num(caller_ext)}});
    cobjs.set(call, "i1", text(num(target) + " 41 0"), false, false);
    for (int n = 0; n < 2; ++n) {
        press(call, "#");
        EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
        EXPECT_EQ(door.line(), "GET|/door/open?x=1");
        EXPECT_EQ(timers(call), std::vector<std::string>{"on_dtmf_timeout:"});
    }
    EXPECT_TRUE(log.has("5 Door was opened by 42")) << log.all();
    EXPECT_TRUE(log.has("5 Door opening by 42 failed with code 302")) << log.all();

    // Without a URL, or from a cell-phone leg, nothing is sent.
    const int32_t silent = extension("43");
    const int32_t quiet = attendant_call({}, "connected");
    cobjs.set(quiet, "i1", text(num(silent) + " 43 0"), false, false);
    press(quiet, "#");
    const int32_t cell = attendant_call({}, "connected", {{"cell_leg", "confirmed"}});
    cobjs.set(cell, "i1", text(num(target) + " 41 0"), false, false);
    press(cell, "#");
    EXPECT_TRUE(net_test::run_until_web_clients_idle(5000));
}

} // namespace attendant_keys_test_cpp

namespace attendant_keys_test_cpp {

// A number a menu entry chose is dialled by the caller's extension, or by
// the attendant for an outside caller; the attendant lets go of the call.
// A wake-up call is set up by the target with the domain's code.
TEST_F(attendant_keys, chosen_numbers_are_dialled_by_the_caller_or_the_attendant)
{
    const int32_t caller_ext = extension("42");
    struct case_ {
        bool extension_caller;
        const char* dialler;
    };
    for (const case_& c : {case_{true, "42"}, case_{false, "800"}}) {
        test_support::log_capture log(pbx::log_category_app, 9);
        std::map<std::string, std::string> caller_leg;
        if (c.extension_caller)
            caller_leg["ext"] = num(caller_ext);
        const int32_t call = attendant_call({{"input_1", "7"}, {"code_1", "5551234"}}, "ask_extension", caller_leg);
        cobjs.set(call, "i4", "kept", false, false);
        press(call, "7");
        EXPECT_TRUE(log.has(std::string("4 Dial number 5551234 from user ") + c.dialler + " and no dial plan"))
            << log.all();
        EXPECT_EQ(get(cobjs, call, "i4"), "kept"); // nothing written back
    }

    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::tables::domains.set(d_, "code_wakeup", "*55", false, false);
    const int32_t target = extension("41");
    const int32_t call = attendant_call({{"action", "wakeup"}, {"admin", "4*"}}, "wait_digits",
                                        {{"ext", num(caller_ext)}});
    cobjs.set(call, "i1", text(num(target) + " 41 0"), false, false);
    { pbx::attendant(call).action_verify(); }
    EXPECT_TRUE(log.has("4 Dial number *55 from user 41 and no dial plan")) << log.all();
    EXPECT_FALSE(log.has("2 User 42 does not have the permission to set up a wakeup call")) << log.all();
}

} // namespace attendant_keys_test_cpp
