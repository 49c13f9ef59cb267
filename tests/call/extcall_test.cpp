/*
 * Checks an extcall call object from loading its row to the end of the call: prompts, dialling,
 * responses, failover, hangups and timers. An event builds an extcall from the cobjs row, acts on
 * it and writes the changed columns back when it is destroyed, so a test sets columns, runs an
 * event on a temporary and then reads the row. Effects outside the row show in plays (what the
 * caller's port was told), in star_codes and in the bus messages. Draining the bus consumes its
 * messages, so the order of the checks matters. The last tests take the same events through the
 * dispatchers.
 */
#include "call/dialplan/extcall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "call/call_events.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "wiring_snapshot.h"

namespace extcall_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::ss;
using call_test::str;

namespace {

// Message types and the tag by which the tests pick their requests out of the drained bus
// messages.
constexpr int start_dialog_type = 76;
constexpr int connect_calls_type = 10;
constexpr int tag_trunk = 146;

std::string num(int32_t n) { return std::to_string(n); }

// What the caller's port was told: "<leg> <port> <file> <flags> <code>
// <reason>", the file as the server half gets it (audio_en/..., not $a/...)
// and flags being l(oop), e(nd report), c(ache) or "-".
test_support::note_log plays;
// One "<call> <code> <flag>" text for each star code started, in place of really running it.
std::vector<std::string> star_codes;

// Domain a.example.com (country 1, area 415). Extension 201 (PIN 1234)
// calls from leg port 7 of an "extcall" call object that it owns. Its dial
// plan "Out" sends 555xxxx to the trunk "Carrier" first and to "Backup"
// second.
class extcall : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        // Does nothing, so that notices to the administrator have no effect here.
        net_neighbours.notify_admin = [](int, int, const shared_string&, const shared_string&,
                                         const shared_string&) {};
        // Turns a dialog state into one line that can be compared whole. A leg in row 5 that plays
        // the busy tone gives "5 7 audio_en/busy.wav e 200 Ok"; a state without a file shows '' in
        // its place, and one without flags shows "-".
        plays.keep_dialog_states([](const test_support::dialog_state& d) {
            const std::string flags =
                std::string(d.loop ? "l" : "") + (d.report_end ? "e" : "") + (d.caching ? "c" : "");
            return num(d.leg) + " " + d.port + " " + (d.file.empty() ? "''" : d.file) + " " +
                   (flags.empty() ? "-" : flags) + " " + num(d.code) + " " + d.reason;
        });
        plays.clear();
        star_codes.clear();
        // Replaces the star code seam by a recorder. The end-to-end test has to put it back after
        // wiring the real functions.
        call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            star_codes.push_back(num(call) + " " + str(code) + " " + num(flag));
        };

        // The country and area codes let a local number match a full one: 5550100 stands for
        // +14155550100 in the address book.
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        e201_ = extension(d_, "201");
        set_account_setting(e201_, ss("mb_pin"), ss("1234"));
        carrier_ = trunk(d_, {{"name", "Carrier"}, {"outbound_proxy", "carrier.example.net"}, {"hru", "{replacement}"}});
        backup_ = trunk(d_, {{"name", "Backup"}, {"outbound_proxy", "backup.example.net"}, {"hru", "{replacement}"}});
        // Both entries have the same pattern, so a 555 number can go to either trunk. Their order
        // makes "Carrier" the first choice and leaves "Backup" for failover.
        plan_ = dial_plan(d_, "Out",
                          {{{"pattern", "555xxxx"}, {"trunk", num(carrier_)}},
                           {{"pattern", "555xxxx"}, {"trunk", num(backup_)}}});
        tables::users.set(e201_, "dial_plan", shared_string(plan_), false, false);
        call_ = call_object(d_, {{"type", "extcall"},
                                 {"iu", num(e201_)},
                                 {"from", "<sip:201@a.example.com>"},
                                 {"to", "<sip:5550100@a.example.com>"}});
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}, {"state", "connected"}});
        // The call must name the row of the caller's leg, as an extcall built with leg 0 takes its
        // leg from here. Tests that make a new leg have to write this column again.
        tables::cobjs.set(call_, "leg", shared_string(leg_), false, false);
        // Drops the messages sent while the fixture was built, so that tests see only their own.
        drain();
    }
    void TearDown() override
    {
        // Timers belong to call_, so they are cleared before the base fixture takes down its part.
        clear_call_timers(call_, true);
        routing_fixture::TearDown();
    }

    std::string cobj(const char* column) { return column_of(tables::cobjs, call_, column); }
    static std::string column_of(table& t, int32_t row, const char* column) { return str(t.get(row, column)); }
    void set_cobj(const std::map<std::string, std::string>& values) { set_row(tables::cobjs, call_, values); }

    // The trunks that start-dialog requests went to, in order.
    std::vector<std::string> dialled_trunks()
    {
        // Empties the bus, so a second call returns only the requests made since the first. A
        // trunk that is neither of the two appears with its raw number, which makes a failed
        // comparison readable.
        std::vector<std::string> out;
        for (const bus_message& m : of_type(drain(), start_dialog_type))
            out.push_back(m.get(tag_trunk) == num(carrier_) ? "Carrier"
                          : m.get(tag_trunk) == num(backup_) ? "Backup"
                                                            : m.get(tag_trunk));
        return out;
    }
    // The newest leg of the call besides the caller's, given a port.
    int32_t outside_leg(const char* port)
    {
        // The highest row number counts as the newest leg, and 0 means that there is none but the
        // caller's.
        int32_t newest = 0;
        for (int32_t l : tables::legs.list(ss("ref"), shared_string(call_)))
            if (l != leg_ && l > newest)
                newest = l;
        // Responses and hangups name a leg by its port, so the new leg needs one before an event
        // for it can be delivered.
        if (newest != 0)
            tables::legs.set(newest, "id", ss(port), false, false);
        return newest;
    }
    bool has_timer(const char* name)
    {
        // Walks the chain of this call's timers only; timers of other calls do not count.
        for (const call_timer* t = call_timers.first_of_call(call_); t != nullptr; t = t->call_next)
            if (t->name.equals(name))
                return true;
        return false;
    }
    // A calling card of the domain with its "callingcards" columns.
    int32_t calling_card(const std::string& name, const std::map<std::string, std::string>& values)
    {
        // A card is two rows: the account and its "callingcards" row, which the account points to
        // with "id".
        const int32_t card = add_account(d_, "callingcards", name);
        const int32_t row = add_row(tables::callingcards, values);
        tables::users.set(card, "id", shared_string(row), false, false);
        return card;
    }

    // As members these outlast TearDown, so they cover the replacements made in SetUp and within
    // the tests.
    test_support::seam_override<call_application_services> saved_apps_{call_applications};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    int32_t d_ = 0, e201_ = 0, carrier_ = 0, backup_ = 0, plan_ = 0, call_ = 0, leg_ = 0;
};

} // namespace

// ---- the snapshot ----

// The snapshot reads the leg's port and every column, splits "i3" at its
// first blank, and writes back only what changed: a column that somebody
// else changed during the event and the snapshot did not stays as the
// other writer left it.
TEST_F(extcall, snapshot_loads_and_writes_back_only_changed_columns)
{
    set_cobj({{"is", "num"}, {"if", "a.wav b.wav"}, {"i1", "201"}, {"i2", "1234"}, {"i3", "5550100 5550101 5550102"},
              {"i5", "60"}, {"i6", "55"}, {"i7", "2"}});
    {
        // The fixture is called extcall too, so the class under test needs its pbx:: prefix
        // throughout.
        pbx::extcall x(call_, 0);
        EXPECT_EQ(x.leg, leg_);
        EXPECT_EQ(str(x.port_ref), "7");
        EXPECT_EQ(x.account, e201_);
        EXPECT_EQ(x.domain, d_);
        EXPECT_EQ(str(x.state), "num");
        EXPECT_EQ(str(x.prompts), "a.wav b.wav");
        EXPECT_EQ(str(x.dial_alias), "201");
        EXPECT_EQ(str(x.pin), "1234");
        // "i3" holds the number being dialled and then the alternatives, parted by blanks. The
        // first blank divides "5550100" from "5550101 5550102".
        EXPECT_EQ(str(x.number), "5550100");
        EXPECT_EQ(str(x.alternatives), "5550101 5550102");
        EXPECT_EQ(str(x.talk_limit), "60");
        EXPECT_EQ(str(x.digits), "55");
        EXPECT_EQ(x.wrong_pins, 2);
        // Three members change in the snapshot, while two other columns change in the table behind
        // its back. Each side must keep its own changes.
        x.digits = "556";
        x.alternatives.clear();
        x.wrong_pins = 0;
        tables::cobjs.set(call_, "i1", ss("other writer"), false, false);
        tables::cobjs.set(call_, "is", ss("other state"), false, false);
    }
    EXPECT_EQ(cobj("i6"), "556");
    // Without alternatives the number is written back alone, with no blank after it.
    EXPECT_EQ(cobj("i3"), "5550100");
    // A count of 0 is stored as an empty column.
    EXPECT_EQ(cobj("i7"), "");
    // The snapshot still had "201" here. Since that member did not change, the stale value must
    // not overwrite the newer one.
    EXPECT_EQ(cobj("i1"), "other writer");
    EXPECT_EQ(cobj("is"), "other state");

    // A leg named by the caller (the mailbox's external redirect).
    const int32_t second = leg(call_, {{"id", "9"}});
    // A leg passed to the constructor takes the place of the call's own leg, so the port is 9 and
    // not 7.
    EXPECT_EQ(str(pbx::extcall(call_, second).port_ref), "9");
}

// The changed columns reach the row's file with one save; an event that
// changed nothing writes nothing, and neither does one whose call was
// handed on or whose row went away.
TEST_F(extcall, write_back_saves_the_row_once_and_only_when_it_may)
{
    std::filesystem::create_directories("cobjs");
    // Persistence is switched on for the shared table, so it must be switched off again at the end
    // of the test.
    tables::cobjs.persistent = true;
    tables::cobjs.directory = "cobjs";
    const std::string path = str(row_file_path(tables::cobjs.directory, call_));
    { pbx::extcall x(call_, 0); }
    // An extcall was built and destroyed unchanged, and that must not create a file.
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        pbx::extcall x(call_, 0);
        x.state = "num";
        x.wrong_pins = 1;
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    std::map<std::string, std::string> file;
    // Reads the file itself instead of the table, since the table would show the values even if
    // they had not been saved.
    for (const auto& [name, value] : read_row_file(ss(db_test::read_file(path))))
        file[str(name)] = str(value);
    EXPECT_EQ(file["is"], "num");
    EXPECT_EQ(file["i7"], "1");

    {
        pbx::extcall x(call_, 0);
        x.state = "busy";
        // Setting call to 0 is how a handler gives the call away. The destructor then leaves the
        // row alone, and "busy" is dropped.
        x.call = 0;
    }
    EXPECT_EQ(cobj("is"), "num");
    {
        pbx::extcall x(call_, 0);
        x.state = "busy";
        // The row disappears while a change is pending. The write-back must notice this and not
        // bring the row back.
        tables::cobjs.remove(call_);
    }
    EXPECT_FALSE(tables::cobjs.exists(call_));
    // Restores the defaults, or later tests would write their rows to disk as well.
    tables::cobjs.persistent = false;
    tables::cobjs.directory = shared_string();
}

// ---- prompts ----

// Every state's prompt list, as the state table gives it.
TEST_F(extcall, get_prompts_follows_the_state_table)
{
    // The credit is announced when it is below this threshold: 1.50 is, 2 and 2.5 are not.
    const int32_t card = calling_card("900", {{"balthres", "2.00"}});
    const int32_t no_threshold = calling_card("901", {});
    // Gives the call an outside leg with the trunk "Carrier", whose "earlymedia" decides between
    // ringback and silence in "ringing1".
    const int32_t other = leg(call_, {{"trunk", num(carrier_)}});
    struct case_ {
        const char* state;
        std::map<std::string, std::string> call; // cobjs columns
        int32_t owner;                           // 0: extension 201
        std::string credit;                      // users "credit" of 201
        std::string earlymedia;                  // of the outside trunk
        const char* expected;
    };
    // A credit of 1.50 is spoken as 1, dot, 50. With -0.5 the sign is not spoken: 0, dot, 5. The
    // credit is that of the extension in "i1", so with "999" there the card announces nothing. In
    // "cb1" the caller's number is spelled one character at a time, with files for plus, minus and
    // dot; a caller without a number is offered just the second choice.
    const case_ cases[] = {
        {"noise", {}, 0, "", "", "$m/noise.wav"},
        {"ringing1", {}, 0, "", "", "$t/ringback.wav"},
        {"ringing1", {}, 0, "", "false", "space10"},
        {"ringing2", {}, 0, "", "", ""},
        {"connected", {}, 0, "", "", ""},
        {"notallowed", {}, 0, "", "", "$a/ex_permission.wav $a/ex_not_allowed.wav space20"},
        {"enter_extension", {}, 0, "", "", "$a/ex_enter_extension_number.wav space20"},
        {"enter_pin", {}, 0, "", "", "$a/ex_enter_access_code.wav space20"},
        {"ap", {}, 0, "", "", "$a/ex_enter_access_code.wav space20"},
        {"ac", {}, 0, "", "", "$a/ex_enter_customer_id.wav $a/code_pound_confirm.wav space20"},
        {"ac", {{"cmcmode", "4"}}, 0, "", "", "$a/ex_enter_customer_id.wav space20"},
        {"ac", {{"cmcmode", "#"}}, 0, "", "", "$a/ex_enter_customer_id.wav $a/code_pound_confirm.wav space20"},
        {"num", {}, 0, "", "", "$a/ex_enter_number.wav space20"},
        {"numw", {}, 0, "1.50", "", "$a/ex_enter_number.wav space20"},
        {"numw", {}, card, "1.50", "",
         "$a/ex_your_credit.wav $a/bi_1.wav $a/bi_dot.wav $a/bi_50.wav space10 $a/ex_enter_number.wav space20"},
        {"numw", {}, card, "2", "", "$a/ex_enter_number.wav space20"},
        {"numw", {}, no_threshold, "1.50", "", "$a/ex_enter_number.wav space20"},
        {"numw", {}, card, "2.5", "", "$a/ex_enter_number.wav space20"},
        {"numw", {}, card, "-0.5", "", "$a/ex_your_credit.wav $a/bi_0.wav $a/bi_dot.wav $a/bi_5.wav space10 "
                                       "$a/ex_enter_number.wav space20"},
        // An account without a credit value has no limit to announce.
        {"numw", {}, card, "", "", "$a/ex_enter_number.wav space20"},
        {"numw", {{"i1", "999"}}, card, "1", "", "$a/ex_enter_number.wav space20"},
        {"wrong_pin", {}, 0, "", "", "$a/ex_wrong_pin_try_again.wav space20"},
        {"wap", {}, 0, "", "", "$a/ex_wrong_pin_try_again.wav space20"},
        {"wac", {}, 0, "", "", "$a/ex_wrong_id.wav space20"},
        {"id_not_exist", {}, 0, "", "", "$a/ex_wrong_id.wav space20"},
        {"error", {}, 0, "", "", "$a/ex_wrong_id.wav space20"},
        {"permission", {}, 0, "", "", "$a/ex_permission.wav space20"},
        {"wait", {}, 0, "", "", "$a/pb_hold.wav"},
        {"wait_server", {}, 0, "", "", "$m/noise.wav"},
        {"disconnected", {}, 0, "", "", "$a/ex_disconnected.wav space50 $a/busy.wav"},
        {"empty", {}, 0, "", "", "$a/ex_empty.wav space20"},
        {"dncu", {}, 0, "", "", "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20"},
        {"dncd", {}, 0, "", "", "$a/ex_do_not_call1.wav space20"},
        {"dnc2", {}, 0, "", "", "$a/ex_do_not_call3.wav"},
        {"busy", {}, 0, "", "", "$a/busy.wav space10"},
        {"cb1", {{"from", "<sip:+1415-55.5@x.example.com>"}}, 0, "", "",
         "$a/mb_use_caller_id.wav $a/bi_plus.wav $a/bi_1.wav $a/bi_4.wav $a/bi_1.wav $a/bi_5.wav $a/bi_minus.wav "
         "$a/bi_5.wav $a/bi_5.wav $a/bi_dot.wav $a/bi_5.wav $a/bi_press_1.wav $a/mb_use_other_caller_id.wav "
         "$a/bi_press_2.wav space20"},
        {"cb1", {{"from", "<tel:4155550100>"}}, 0, "", "",
         "$a/mb_use_caller_id.wav $a/bi_4.wav $a/bi_1.wav $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_0.wav "
         "$a/bi_1.wav $a/bi_0.wav $a/bi_0.wav $a/bi_press_1.wav $a/mb_use_other_caller_id.wav $a/bi_press_2.wav "
         "space20"},
        {"cb1", {{"from", "<sip:anonymous@x.example.com>"}}, 0, "", "",
         "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20"},
        {"cb1", {{"from", ""}}, 0, "", "", "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20"},
        {"cb2", {}, 0, "", "", "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav"},
        {"", {}, 0, "", "", ""},
        {"bogus", {}, 0, "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.expected);
        // The mode is a column of the domain and would otherwise stay set from the row before.
        set_row(tables::domains, d_, {{"cmcmode", ""}});
        // The columns of a case go to two tables: "cmcmode" to the domain and the others to the
        // call.
        for (const auto& [column, value] : c.call)
            if (column == "cmcmode")
                set_row(tables::domains, d_, {{column, value}});
            else
                set_cobj({{column, value}});
        // Resets the owner and the alias in each round. This also overwrites an "i1" of the case,
        // which is why the next loop writes that column once more.
        set_cobj({{"iu", num(c.owner != 0 ? c.owner : e201_)}, {"i1", "201"}});
        for (const auto& [column, value] : c.call)
            if (column == "i1")
                set_cobj({{column, value}});
        tables::users.set(e201_, "credit", ss(c.credit), false, false);
        tables::trunks.set(carrier_, "earlymedia", ss(c.earlymedia), false, false);
        test_support::log_capture log(log_category_app, 0);
        pbx::extcall x(call_, 0);
        // Sets the member directly and not through set_state, so nothing is sent and only the list
        // is built.
        x.state = c.state;
        EXPECT_EQ(str(x.get_prompts()), c.expected);
        // An empty list has two meanings. "ringing2" and "connected" play nothing by design and
        // log nothing, while "" and "bogus" are unknown and must be logged as illegal.
        EXPECT_EQ(log.has("0 Extcall: Illegal state " + std::string(c.state)), std::string(c.expected).empty() &&
                                                                                   std::string(c.state) != "ringing2" &&
                                                                                   std::string(c.state) != "connected")
            << log.all();
        // Keeps the destructor from storing the state, so the row does not change with the cases.
        x.call = 0;
    }
    (void)other;
}

// Each prompt goes out one file at a time: looped (no end report) for
// noise and ringing, cached for noise and ringing1, with 200 once the call
// is answered and 183 before; an unknown state plays nothing.
TEST_F(extcall, prompts_go_out_one_file_at_a_time_with_the_right_flags)
{
    struct case_ {
        const char* state;
        const char* call_state;
        std::vector<std::string> expected;
    };
    // The call's state picks the code: "connected" and "holding" give 200, "idle" and "alerting"
    // give 183. Looped files report no end, so their cases expect a single line.
    const case_ cases[] = {
        {"noise", "idle", {"7 audio_moh/noise.wav lc 183 Session Progress"}},
        {"ringing1", "alerting", {"7 audio_en/ringback.wav lc 183 Session Progress"}},
        {"wait_server", "connected", {"7 audio_moh/noise.wav l 200 Ok"}},
        {"busy", "connected", {"7 audio_en/busy.wav e 200 Ok", "7 space10 e 200 Ok"}},
        {"dnc2", "holding", {"7 audio_en/ex_do_not_call3.wav e 200 Ok"}},
        {"enter_pin", "idle",
         {"7 audio_en/ex_enter_access_code.wav e 183 Session Progress", "7 space20 e 183 Session Progress"}},
        {"bogus", "connected", {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.state);
        tables::cobjs.set(call_, "state", ss(c.call_state), false, false);
        plays.clear();
        {
            pbx::extcall x(call_, 0);
            // Entering the state sends the first file of its list; the others wait for the end of
            // the one before.
            x.set_state(ss(c.state));
        }
        // Starts at 1 because the first file is already out. For "busy" one reported end brings
        // out space10, and a second one would end the call.
        for (size_t i = 1; i < c.expected.size(); i++)
            pbx::extcall(call_, 0).on_prompt_end();
        std::vector<std::string> expected;
        for (const std::string& e : c.expected)
            expected.push_back(num(leg_) + " " + e);
        EXPECT_EQ(plays, expected);
    }
    // Stopping the prompt sends nothing to play.
    plays.clear();
    // Called without a file, it sends a state with '' and no flags, which stops what is playing.
    pbx::extcall(call_, 0).send_progress();
    EXPECT_EQ(plays, std::vector<std::string>{num(leg_) + " 7 '' - 200 Ok"});
}

// The timing state of the call follows the leg's state.
TEST_F(extcall, states_set_the_calls_timing_state)
{
    // "dr" covers the time before the answer, "dt" the connected call, and "di" the dialogue with
    // the caller, "disconnected" included.
    const struct {
        const char* state;
        const char* timing;
    } cases[] = {{"noise", "dr"}, {"ringing1", "dr"}, {"connected", "dt"}, {"num", "di"}, {"disconnected", "di"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        pbx::extcall(call_, 0).set_state(ss(c.state));
        EXPECT_EQ(cobj("st"), c.timing);
        EXPECT_EQ(cobj("is"), c.state);
    }
}

// ---- start ----

// Interactive dialling: the caller is answered (a call-back card's caller
// is not: its prompts are early media) and asked for what identifies them.
TEST_F(extcall, start_without_a_number_begins_the_dialogue)
{
    const int32_t card = calling_card("900", {});
    const int32_t callback_card = calling_card("901", {{"callback", "true"}});
    // Makes this number the cell phone of extension 201, by which a caller can be recognised.
    cell(e201_, "+14155550999");
    struct case_ {
        const char* name;
        int32_t owner;
        std::string caller_ext; // legs "ext" of the caller
        std::string from;
        std::string trust;
        const char* state;
        const char* first_play;
        const char* alias;
        const char* pin;
    };
    const std::string e = num(e201_);
    // A caller known by the cell number skips the extension: "i1" is already 201 and its PIN is
    // asked for, or not even that when the domain trusts the caller id. 4155550999 matches
    // +14155550999 through the domain's country code. A leg that already has an account is not
    // looked up by its number.
    const case_ cases[] = {
        {"extension", e201_, e, "<sip:201@a.example.com>", "", "numw", "audio_en/ex_enter_number.wav e 200 Ok", "",
         ""},
        {"calling card", card, "", "<sip:+14155550123@x>", "", "enter_extension",
         "audio_en/ex_enter_extension_number.wav e 200 Ok", "", ""},
        {"call-back card", callback_card, "", "<sip:+14155550123@x>", "", "enter_extension",
         "audio_en/ex_enter_extension_number.wav e 183 Session Progress", "", ""},
        {"cell phone, PIN asked", card, "", "<sip:4155550999@x>", "", "enter_pin",
         "audio_en/ex_enter_access_code.wav e 200 Ok", "201", "1234"},
        {"cell phone, caller id trusted", card, "", "<tel:+14155550999>", "true", "numw",
         "audio_en/ex_enter_number.wav e 200 Ok", "201", ""},
        {"cell phone of a caller with an account", card, e, "<sip:+14155550999@x>", "", "enter_extension",
         "audio_en/ex_enter_extension_number.wav e 200 Ok", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_row(tables::domains, d_, {{"trust_callerid", c.trust}});
        // A leftover PIN and a count of 2 are put in first, so that the empty columns below prove
        // that start clears them.
        set_cobj({{"iu", num(c.owner)}, {"from", c.from}, {"state", "idle"}, {"i2", "old"}, {"i7", "2"}, {"st", ""}});
        tables::legs.set(leg_, "ext", ss(c.caller_ext), false, false);
        plays.clear();
        pbx::extcall(call_, 0).start(shared_string());
        EXPECT_EQ(cobj("is"), c.state);
        ASSERT_FALSE(plays.empty());
        EXPECT_EQ(plays[0], num(leg_) + " 7 " + c.first_play);
        EXPECT_EQ(cobj("i1"), c.alias);
        EXPECT_EQ(cobj("i2"), c.pin);
        EXPECT_EQ(cobj("i7"), "");
        // Derives the expected call state from the expected prompt: a 200 answers the call, while
        // a 183 leaves it idle.
        EXPECT_EQ(cobj("state"), std::string(c.first_play).find(" 200 ") != std::string::npos ? "connected" : "idle");
    }
}

// Direct dialling: the customer id comes from the address book; a dial-plan
// entry that demands one ("c") or the access PIN ("p") is asked first;
// otherwise the number is dialled at once.
TEST_F(extcall, start_with_a_number_asks_what_the_dial_plan_demands_or_dials)
{
    // Only 5550100 has a customer id here; 5550101 has none, so the plan has to ask for it.
    address_book(d_, {{"number", "+14155550100"}, {"cmc", "C-9"}});
    struct case_ {
        const char* name;
        const char* demand; // "cmc" of the first entry
        const char* number;
        const char* cmc_before;
        const char* state;
        const char* cmc_after;
        const char* pin;
        std::vector<std::string> trunks;
    };
    const case_ cases[] = {
        {"plain", "", "5550101", "", "noise", "", "", {"Carrier"}},
        {"customer id from the address book", "", "5550100", "", "noise", "C-9", "", {"Carrier"}},
        {"customer id kept", "", "5550100", "K-1", "noise", "K-1", "", {"Carrier"}},
        {"customer id demanded", "c", "5550101", "", "ac", "", "", {}},
        {"customer id demanded but known", "c", "5550100", "", "noise", "C-9", "", {"Carrier"}},
        {"access PIN demanded", "p", "5550100", "", "ap", "C-9", "1234", {}},
    };
    // Finds the entry of "Carrier", the first to match 555 numbers, so its demand counts for them.
    const int32_t first_entry = tables::dial_plan_entry.find(ss("trunk"), shared_string(carrier_));
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Dialling adds outside legs to the call. Each round starts with a fresh caller's leg, and
        // the call is pointed to it below.
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}});
        set_cobj({{"leg", num(leg_)}, {"cmc", c.cmc_before}, {"is", ""}, {"i3", ""}, {"state", ""}});
        tables::dial_plan_entry.set(first_entry, "cmc", ss(c.demand), false, false);
        pbx::extcall(call_, 0).start(ss(c.number));
        EXPECT_EQ(cobj("is"), c.state);
        EXPECT_EQ(cobj("cmc"), c.cmc_after);
        EXPECT_EQ(cobj("i1"), "201");
        EXPECT_EQ(cobj("i2"), c.pin);
        // The number is kept in "i3" even when an id or a PIN is asked first, as it is dialled
        // from there later.
        EXPECT_EQ(cobj("i3"), c.number);
        // Where something is asked first no trunk may be called yet, so the list is empty.
        EXPECT_EQ(dialled_trunks(), c.trunks);
        // Timers of this round must not reach into the next.
        clear_call_timers(call_, true);
    }
}

TEST_F(extcall, ask_for_pin_and_number_answer_and_clear_the_pin_count)
{
    set_cobj({{"i7", "2"}, {"i6", "12"}, {"state", "idle"}});
    pbx::extcall(call_, 0).ask_for_pin();
    EXPECT_EQ(cobj("is"), "enter_pin");
    // The PIN to match is the owner's "mb_pin" from the fixture.
    EXPECT_EQ(cobj("i2"), "1234");
    EXPECT_EQ(cobj("i6"), "");
    EXPECT_EQ(cobj("i7"), "");
    // The caller has to be answered before a PIN can be asked for, so an idle call becomes
    // connected.
    EXPECT_EQ(cobj("state"), "connected");
    set_cobj({{"i7", "1"}, {"state", "idle"}});
    plays.clear();
    pbx::extcall(call_, 0).ask_for_number();
    EXPECT_EQ(cobj("is"), "numw");
    // The earlier wrong PIN is forgotten here as well.
    EXPECT_EQ(cobj("i7"), "");
    EXPECT_EQ(plays.at(0), num(leg_) + " 7 audio_en/ex_enter_number.wav e 200 Ok");
}

// ---- dialling ----

// What start_outbound_call answers decides what the caller hears.
TEST_F(extcall, dial_acts_on_each_outbound_result)
{
    // An account whose "euse" is "mailbox" cannot call out; a call made for it is refused.
    const int32_t mailbox = extension(d_, "210", {{"euse", "mailbox"}});
    add_account(d_, "hunts", "600");
    // The trunk "+" stands for no trunk at all: 600 goes to internal dialling, which takes the
    // call over.
    add_row(tables::dial_plan_entry, {{"id", num(plan_)}, {"preference", "50"}, {"pattern", "600"}, {"trunk", "+"}});
    struct case_ {
        const char* name;
        std::vector<std::map<std::string, std::string>> book;
        std::string number;
        std::string alias; // cobjs "i1": whom the call is for
        bool handled;
        const char* state;     // the leg's state afterwards
        const char* leg_state; // of the caller's leg
        bool handed_on;
        std::vector<std::string> trunks;
    };
    const std::string u201 = num(e201_);
    // dial returns false only when there is no destination, and then leaves the state and the
    // caller's leg alone, so the next step is up to the code that called it. A refused call counts
    // as handled, because it ends the caller's leg itself.
    const case_ cases[] = {
        {"started", {}, "5550100", "201", true, "noise", "connected", false, {"Carrier"}},
        {"no destination", {}, "12345", "201", false, "x", "connected", false, {}},
        {"user dnc", {{{"user", u201}, {"number", "+14155550100"}, {"dnc", "true"}}}, "5550100", "201", true, "dncu",
         "connected", false, {}},
        {"domain dnc", {{{"number", "+14155550100"}, {"dnc", "true"}}}, "5550100", "201", true, "dncd", "connected",
         false, {}},
        {"refused", {}, "5550100", "210", true, "x", "terminated", false, {}},
        {"handed to dialling", {}, "600", "201", true, "x", "connected", true, {}},
    };
    // The hunt group must be reachable but needs no action, since only the handing over is tested.
    call_applications.hunt_start = [](int32_t, const shared_string&) {};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // An address book entry marked "dnc" would otherwise block the number in the following
        // rounds too.
        tables::adrbook.clear();
        for (const auto& row : c.book)
            address_book(d_, row);
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", u201}, {"state", "connected"}});
        set_cobj({{"leg", num(leg_)}, {"is", "x"}, {"i1", c.alias}, {"state", "connected"}, {"ia", ""},
                  {"dialplan", num(plan_)}});
        bool handled = false, handed_on = false;
        std::string state;
        {
            // The block limits the life of x. Its members have to be read before it closes, since
            // a call that was handed on is not written back and the row could not show it.
            pbx::extcall x(call_, 0);
            handled = x.dial(ss(c.number), extcall_first_priority, false);
            handed_on = x.call == 0;
            state = str(x.state);
        }
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(handed_on, c.handed_on);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(column_of(tables::legs, leg_, "state"), c.leg_state);
        EXPECT_EQ(dialled_trunks(), c.trunks);
        // "ia" names the account the call is made for, found through the alias: "210" gives the
        // mailbox, "201" the caller's extension.
        EXPECT_EQ(cobj("ia"), c.alias == "210" ? num(mailbox) : num(e201_));
        clear_call_timers(call_, true);
    }
}

// No credit: "empty". A number dial cannot place: "notallowed" for an
// answered caller, 404 for one that is not answered.
TEST_F(extcall, dial_number_tells_the_caller_why_not)
{
    tables::users.set(e201_, "credit", ss("0"), false, false);
    const int32_t bill = add_row(tables::billcfg, {{"name", "plan"}, {"rates", "R,+1415,0.10,60,0.05\n"}});
    (void)bill;
    set_cobj({{"state", "connected"}});
    // The second argument is the talk limit, which goes to "i5". The number matches no pattern of
    // the plan.
    pbx::extcall(call_, 0).dial_number(ss("12345"), ss("30"));
    EXPECT_EQ(cobj("is"), "notallowed");
    EXPECT_EQ(cobj("i3"), "12345");
    EXPECT_EQ(cobj("i5"), "30");
    EXPECT_EQ(cobj("dialplan"), num(plan_));

    set_cobj({{"state", "alerting"}, {"is", ""}});
    plays.clear();
    // The same number, but the caller is not answered yet. No prompt is played; the refusal goes
    // out as a status.
    pbx::extcall(call_, 0).dial_number(ss("12345"), shared_string());
    EXPECT_EQ(plays, std::vector<std::string>{num(leg_) + " 7 '' - 404 Not Found"});
}

// A calling card whose "intern" is "true" hands a local alias to internal
// dialling and writes nothing back; without it the alias goes through the
// dial plan.
TEST_F(extcall, calling_card_reaches_internal_accounts_only_when_allowed)
{
    const int32_t card = calling_card("900", {{"intern", "true"}});
    // The alias also fits the pattern 555xxxx, so the number could go either way, and "intern"
    // decides.
    const int32_t internal = extension(d_, "5550123");
    set_cobj({{"iu", num(card)}, {"state", "connected"}, {"is", "num"}});
    test_support::log_capture log(log_category_app, 7);
    pbx::extcall(call_, 0).dial_number(ss("5550123"), shared_string());
    EXPECT_TRUE(log.has("7 Extcall: Dialling internal account 5550123")) << log.all();
    // Still the state from before: after handing the call on, the leg must not write its own
    // columns back over what internal dialling stored.
    EXPECT_EQ(cobj("is"), "num");
    EXPECT_TRUE(dialled_trunks().empty());
    // Internal dialling took the call from the card: the internal account
    // owns it now.
    EXPECT_EQ(cobj("iu"), num(internal));

    // The card's call again.
    set_cobj({{"iu", num(card)}});
    tables::callingcards.set(tables::users.get(card, "id").to_int(), "intern", ss("false"), false, false);
    // The card has no dial plan of its own yet, and now the number has to go through one.
    tables::users.set(card, "dial_plan", shared_string(plan_), false, false);
    pbx::extcall(call_, 0).dial_number(ss("5550123"), shared_string());
    EXPECT_EQ(cobj("is"), "noise");
    // The internal extension still exists, but without "intern" it is passed over in favour of the
    // trunk.
    EXPECT_EQ(dialled_trunks(), std::vector<std::string>{"Carrier"});
}

// ---- responses ----

// Early media of the outside party reaches the caller; a trunk that says to
// ignore the SDP of provisional responses gives ringback instead.
TEST_F(extcall, provisional_responses_give_early_media_or_ringback)
{
    struct case_ {
        const char* state;
        bool sdp;
        const char* ignore;
        const char* next;
        bool connected;
    };
    // Early media leads to "ringing2" and joins the two parties. Without an SDP, or with one that
    // the trunk ignores, the caller gets "ringing1" and its ringback. A provisional response that
    // comes after the answer does not move "connected" back.
    const case_ cases[] = {
        {"noise", true, "", "ringing2", true},     {"noise", true, "true", "ringing1", false},
        {"noise", false, "", "ringing1", false},   {"ringing1", true, "", "ringing2", true},
        {"ringing1", false, "", "ringing1", false}, {"connected", true, "", "connected", false},
    };
    const int32_t outside = leg(call_, {{"id", "20"}, {"trunk", num(carrier_)}});
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.sdp ? " sdp " : " ") + c.ignore);
        // The digit "9" is there to show that joining the parties also clears what was typed
        // before.
        set_cobj({{"is", c.state}, {"state", "idle"}, {"i6", "9"}});
        tables::trunks.set(carrier_, "ignore_18x_sdp", ss(c.ignore), false, false);
        plays.clear();
        test_support::log_capture log(log_category_trunk, 6);
        // The second argument says whether the response brought an SDP.
        pbx::extcall(call_, 0).on_provisional(false, c.sdp);
        EXPECT_EQ(cobj("is"), c.next);
        // The call counts as alerting in each of these cases, whether or not the leg changes its
        // state.
        EXPECT_EQ(cobj("state"), "alerting");
        const std::vector<bus_message> connects = of_type(drain(), connect_calls_type);
        // Joining the parties takes exactly one connect request; ringback alone sends none.
        EXPECT_EQ(connects.size(), c.connected ? 1u : 0u);
        if (c.connected) {
            // The running prompt is stopped with a 183 before the outside party's sound takes
            // over.
            EXPECT_EQ(plays.at(0), num(leg_) + " 7 '' - 183 Session Progress");
            EXPECT_EQ(cobj("i6"), "");
        }
        EXPECT_EQ(log.has("6 Trunk Carrier: Ignoring the SDP due to the trunk setting"), std::string(c.ignore) == "true")
            << log.all();
        // Ringback is checked where the state is newly entered; the case that is in "ringing1"
        // already has no such check.
        if (std::string(c.next) == "ringing1" && std::string(c.state) == "noise") {
            EXPECT_EQ(plays.back(), num(leg_) + " 7 audio_en/ringback.wav lc 183 Session Progress");
        }
    }
    (void)outside;
}

// A failed outside call goes to the next trunk when the trunk's failover
// allows it, then to the alternative numbers, then to the caller: busy or
// error when answered, the outside status when not.
TEST_F(extcall, final_failures_fail_over_then_try_alternatives_then_tell_the_caller)
{
    struct case_ {
        const char* name;
        const char* failover;
        int status;
        const char* i3;
        const char* call_state;
        std::vector<std::string> trunks; // dialled after the failure
        const char* state;
        const char* i3_after;
        const char* answer; // last post to the caller, empty: none checked
    };
    // "only_5xx" lets 503 go on to "Backup" but not 486. With an empty failover the next number is
    // tried instead: "5550100 5550101 5550102" drops its first number and dials 5550101 through
    // "Carrier" again. When nothing is left, an answered caller hears "busy" or "error" and one
    // still waiting gets the status itself.
    const case_ cases[] = {
        {"failover", "only_5xx", 503, "5550100", "connected", {"Backup"}, "noise", "5550100", ""},
        {"no failover for busy", "only_5xx", 486, "5550100", "connected", {}, "busy", "5550100",
         "7 audio_en/busy.wav e 200 Ok"},
        {"alternative number", "", 503, "5550100 5550101 5550102", "connected", {"Carrier"}, "noise",
         "5550101 5550102", ""},
        {"last alternative", "", 503, "5550100 5550101", "connected", {"Carrier"}, "noise", "5550101", ""},
        {"error for an answered caller", "", 404, "5550100", "connected", {}, "error", "5550100",
         "7 audio_en/ex_wrong_id.wav e 200 Ok"},
        {"unanswered caller gets the status", "", 503, "5550100", "alerting", {}, "noise", "5550100",
         "7 '' - 503 Trunk A down"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}, {"state", "connected"}});
        set_cobj({{"leg", num(leg_)}, {"is", ""}, {"i3", ""}, {"state", c.call_state}});
        tables::trunks.set(carrier_, "failover", ss(c.failover), false, false);
        // Only the first number is dialled; start stores it in "i3", so the full list can be
        // written only afterwards.
        pbx::extcall(call_, 0).start(ss(c.i3).field(0, ' '));
        // The call's state is set again too, as the case needs a caller who is answered or still
        // alerting when the failure comes.
        set_cobj({{"i3", c.i3}, {"state", c.call_state}});
        // This check also empties the bus, so the later one sees just what the failure caused.
        ASSERT_EQ(dialled_trunks(), std::vector<std::string>{"Carrier"});
        const int32_t outside = outside_leg("20");
        ASSERT_NE(outside, 0);
        // The leg remembers the preference of the entry it was dialled from.
        EXPECT_EQ(column_of(tables::legs, outside, "prio"), "100");
        // Ends the failed leg by hand, so that it no longer counts as a live outside party.
        tables::legs.set(outside, "state", ss("terminated"), false, false);
        plays.clear();
        pbx::extcall(call_, 0).on_final_response(c.status, ss(c.status == 503 ? "Trunk A down" : "x"), ss("20"));
        // An empty list here means that the failure was not followed by another attempt.
        EXPECT_EQ(dialled_trunks(), c.trunks);
        EXPECT_EQ(cobj("is"), c.state);
        EXPECT_EQ(cobj("i3"), c.i3_after);
        EXPECT_EQ(cobj("sc"), num(c.status));
        if (*c.answer) {
            ASSERT_FALSE(plays.empty());
            EXPECT_EQ(plays.back(), num(leg_) + " " + c.answer);
        }
        // Busy and error arm the "hang-up" timer, so that the call ends even if the caller does
        // nothing. A new attempt or a passed-on status must not arm it.
        EXPECT_EQ(has_timer("hang-up"), std::string(c.state) == "busy" || std::string(c.state) == "error");
        clear_call_timers(call_, true);
    }

    // A port that no leg of the call has is ignored.
    set_cobj({{"sc", ""}});
    // No leg has port 99. The status 500 is not even noted, so "sc" stays empty.
    pbx::extcall(call_, 0).on_final_response(500, ss("x"), ss("99"));
    EXPECT_EQ(cobj("sc"), "");
}

// The trunk's request timeout acts as 408 "Request Timeout".
TEST_F(extcall, request_timeout_acts_as_408)
{
    set_cobj({{"state", "alerting"}});
    pbx::extcall(call_, 0).start(ss("5550100"));
    ASSERT_EQ(dialled_trunks(), std::vector<std::string>{"Carrier"});
    // Only the port is wanted here, so the returned row is not used.
    outside_leg("20");
    plays.clear();
    // The timer comes with the caller's leg, and the leg turns it into a final failure of its own.
    // The caller is not answered, so the status goes straight out.
    pbx::extcall(call_, 0).on_timeout(ss("request-timeout"), shared_string(), leg_);
    EXPECT_EQ(cobj("sc"), "408");
    EXPECT_EQ(plays.at(0), num(leg_) + " 7 '' - 408 Request Timeout");
}

// After busy or error the call ends with 486 when the prompts end, or a
// confirmed cell-phone caller types the next number.
TEST_F(extcall, busy_and_error_end_the_call_or_return_a_cell_phone_to_number_entry)
{
    // "confirmed" marks a caller on a cell phone, who is kept on the line after a failed call.
    for (const char* cell_leg : {"", "confirmed"}) {
        SCOPED_TRACE(cell_leg);
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}, {"state", "connected"}, {"cell_leg", cell_leg}});
        set_cobj({{"leg", num(leg_)}, {"state", "connected"}, {"i6", "55"}});
        // Sends busy.wav and arms the timer. Two ends are then needed: one brings out space10 and
        // the next finds the list empty.
        pbx::extcall(call_, 0).set_state(ss("busy"));
        EXPECT_TRUE(has_timer("hang-up"));
        plays.clear();
        pbx::extcall(call_, 0).on_prompt_end(); // space10
        pbx::extcall(call_, 0).on_prompt_end(); // the end
        if (*cell_leg) {
            EXPECT_EQ(cobj("is"), "num");
            // The old digits must go, or the next number would begin with "55".
            EXPECT_EQ(cobj("i6"), "");
            EXPECT_EQ(column_of(tables::legs, leg_, "state"), "connected");
        } else {
            // No file is named, so the 486 ends the dialogue instead of starting another prompt.
            EXPECT_EQ(plays.back(), num(leg_) + " 7 '' - 486 Busy Here");
            EXPECT_EQ(column_of(tables::legs, leg_, "state"), "terminated");
        }
        clear_call_timers(call_, true);
    }
}

// The prompt end of each state: repeated, moved on or the end of the call.
TEST_F(extcall, prompt_ends_move_the_dialogue_on)
{
    const struct {
        const char* state;
        const char* next;
        bool ends;
    } cases[] = {
        {"notallowed", "notallowed", false}, {"enter_pin", "enter_pin", false}, {"cb1", "cb1", false},
        {"numw", "num", false},              {"wrong_pin", "enter_pin", false}, {"wap", "ap", false},
        {"wac", "ac", false},                {"disconnected", "disconnected", true},
        {"dnc2", "dnc2", true},              {"ringing2", "ringing2", false},   {"bogus", "bogus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // A case that ended the call leaves this leg terminated, so it is connected again for the
        // next one.
        tables::legs.set(leg_, "state", ss("connected"), false, false);
        // An empty "if" means that no further file is waiting, so the next reported end is the end
        // of the whole prompt.
        set_cobj({{"is", c.state}, {"if", ""}, {"state", "connected"}});
        pbx::extcall(call_, 0).on_prompt_end();
        EXPECT_EQ(cobj("is"), c.next);
        EXPECT_EQ(column_of(tables::legs, leg_, "state"), c.ends ? "terminated" : "connected");
    }
    // "wait" dials the number.
    set_cobj({{"is", "wait"}, {"if", ""}, {"i3", "5550100"}});
    // The end of the hold message is what starts the dialling, with the number that was left in
    // "i3".
    pbx::extcall(call_, 0).on_prompt_end();
    EXPECT_EQ(cobj("is"), "noise");
    EXPECT_EQ(dialled_trunks(), std::vector<std::string>{"Carrier"});
}

// ---- hangups and timers ----

TEST_F(extcall, hangups_by_either_party)
{
    // The same hangup as for extension 201, but with this "euse" the caller is not sent to "busy";
    // the call just ends.
    const int32_t teams = extension(d_, "230", {{"euse", "teams"}});
    struct case_ {
        const char* name;
        const char* state;
        bool caller_hangs_up;
        std::string trunk, ext, cell, code_cm;
        const char* next;
        const char* sc;
        bool ends;
        bool menu;
    };
    const std::string t = num(carrier_), e = num(e201_);
    // The caller's own hangup ends the call and notes 487. When the outside party of a connected
    // call leaves, the caller stays on if the caller's leg has a trunk and an extension, and
    // otherwise the call ends. While it still rings nothing changes.
    const case_ cases[] = {
        {"caller", "ringing1", true, "", e, "", "", "ringing1", "487", true, false},
        {"outside party while ringing", "ringing1", false, "", e, "", "", "ringing1", "", false, false},
        {"outside party, connected", "connected", false, t, e, "", "", "busy", "", false, false},
        {"teams user", "connected", false, t, num(teams), "", "", "connected", "", true, false},
        {"no trunk", "connected", false, "", e, "", "", "connected", "", true, false},
        {"cell phone menu", "connected", false, t, e, "confirmed", "*99", "connected", "", false, true},
        {"cell phone without menu", "connected", false, t, e, "confirmed", "", "busy", "", false, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", c.ext}, {"trunk", c.trunk}, {"cell_leg", c.cell},
                           {"state", "connected"}});
        const int32_t outside = leg(call_, {{"id", "20"}, {"trunk", t}, {"state", "connected"}});
        // The caller's leg is connected, and so is its call: prompts go out
        // with 200, which keeps the leg connected.
        set_cobj({{"leg", num(leg_)}, {"is", c.state}, {"sc", ""}, {"type", "extcall"}, {"iu", e},
                  {"state", "connected"}});
        // The menu needs both a confirmed cell phone and a code of the domain. Without the code
        // the same caller ends up in "busy".
        set_row(tables::domains, d_, {{"code_cm", c.code_cm}});
        star_codes.clear();
        // The first argument is the leg that hung up and the second is the caller's leg; if the
        // two are equal, the caller left.
        pbx::extcall(call_, 0).on_hangup(c.caller_hangs_up ? leg_ : outside, leg_);
        EXPECT_EQ(cobj("is"), c.next);
        EXPECT_EQ(cobj("sc"), c.sc);
        EXPECT_EQ(column_of(tables::legs, leg_, "state"), c.ends ? "terminated" : "connected");
        EXPECT_EQ(star_codes.size(), c.menu ? 1u : 0u);
        if (c.menu) {
            EXPECT_EQ(star_codes[0], num(call_) + " *99 1");
            // The call changes its type and gets the extension of the caller's leg as its owner
            // before the star code takes over.
            EXPECT_EQ(cobj("type"), "starcode");
            EXPECT_EQ(cobj("iu"), c.ext);
        }
        clear_call_timers(call_, true);
    }
}

TEST_F(extcall, timers)
{
    test_support::log_capture app(log_category_app, 9);
    test_support::log_capture trunk(log_category_trunk, 9);
    // A second connected leg, which shows that the timeout ends both sides.
    const int32_t outside = leg(call_, {{"id", "20"}, {"trunk", num(carrier_)}, {"state", "connected"}});

    set_cobj({{"is", "connected"}});
    // An unknown timer is logged under its name and otherwise ignored, so a wrong name does not
    // cut a call.
    pbx::extcall(call_, 0).on_timeout(ss("no-such-timer"), shared_string(), leg_);
    EXPECT_TRUE(app.has("0 Hangup reason: no-such-timer")) << app.all();
    EXPECT_EQ(cobj("is"), "connected");

    // The talk limit or the busy prompt's 30 seconds ran out on the
    // caller's leg: the whole call ends with 487.
    pbx::extcall(call_, 0).on_timeout(ss("hang-up"), shared_string(), leg_);
    EXPECT_TRUE(trunk.has("5 Trunk: Disconnect timeout")) << trunk.all();
    EXPECT_EQ(cobj("sc"), "487");
    EXPECT_EQ(column_of(tables::legs, leg_, "state"), "terminated");
    EXPECT_EQ(column_of(tables::legs, outside, "state"), "terminated");
    EXPECT_EQ(cobj("is"), "disconnected");

    // The timeout above ended this leg, so it is connected again to show that the duration limit
    // ends it by itself.
    tables::legs.set(leg_, "state", ss("connected"), false, false);
    // The limit belongs to the whole call and comes with leg 0; the leg to end is taken from the
    // call's row.
    pbx::extcall(call_, 0).on_timeout(ss("max_call_duration"), shared_string(), 0);
    EXPECT_TRUE(app.has("5 Hangup: Due to max duration")) << app.all();
    EXPECT_EQ(column_of(tables::legs, leg_, "state"), "terminated");
}

// Events for a call whose row is gone, or in an unknown state, change
// nothing and do not crash.
TEST_F(extcall, events_without_a_row_or_state_do_nothing)
{
    // First an unknown state with the row still there, then the same events with no row at all.
    set_cobj({{"is", "bogus"}});
    pbx::extcall(call_, 0).on_prompt_end();
    pbx::extcall(call_, 0).on_provisional(false, true);
    EXPECT_EQ(cobj("is"), "bogus");
    tables::cobjs.remove(call_);
    pbx::extcall(call_, 0).on_prompt_end();
    pbx::extcall(call_, 0).on_provisional(false, true);
    pbx::extcall(call_, 0).on_final_response(500, ss("x"), ss("7"));
    pbx::extcall(call_, 0).on_hangup(leg_, leg_);
    pbx::extcall(call_, 0).on_timeout(ss("hang-up"), shared_string(), leg_);
    // set_state, start and dial_number change the state themselves, so they are the ones that
    // might write to the missing row.
    pbx::extcall(call_, 0).set_state(ss("busy"));
    pbx::extcall(call_, 0).start(shared_string());
    pbx::extcall(call_, 0).start(ss("5550100"));
    pbx::extcall(call_, 0).dial_number(ss("5550100"), shared_string());
    // Row 0 stands for no call and must be taken just as quietly.
    pbx::extcall(0, 0).on_prompt_end();
    // None of the destructors above may have created the row again.
    EXPECT_FALSE(tables::cobjs.exists(call_));
}

// ---- the road of an outside call through the dispatchers ----

// With the wiring in place the call port events reach the trunk call leg:
// start, ringing, answer, a failure with failover, the outside party
// hanging up, a timer.
TEST_F(extcall, outside_call_end_to_end_through_the_dispatchers)
{
    // Taken before wire_call replaces the functions, so it still holds those set by the fixture.
    const call_test::neighbour_snapshot saved;
    wire_call();
    // Puts the recorder back, so that a star code is noted here and not run.
    call_neighbours.star_code_process = saved.calls.star_code_process;
    // With "always" any failure status moves on to the next trunk.
    tables::trunks.set(carrier_, "failover", ss("always"), false, false);
    set_cobj({{"state", "idle"}});

    pbx::extcall(call_, 0).start(ss("5550100"));
    EXPECT_EQ(cobj("is"), "noise");
    ASSERT_EQ(dialled_trunks(), std::vector<std::string>{"Carrier"});
    const int32_t first = outside_leg("20");

    // The first trunk fails: the second takes over.
    leg_event failed;
    failed.port = "20";
    failed.code = 503;
    failed.reason = "Down";
    // The event carries a port and no call, so the dispatcher finds the call through the leg with
    // port 20.
    handle_leg_response(failed);
    EXPECT_EQ(cobj("sc"), "503");
    EXPECT_EQ(dialled_trunks(), std::vector<std::string>{"Backup"});
    tables::legs.set(first, "state", ss("terminated"), false, false);
    // The leg to "Backup" has the higher row number, so the helper picks it and not the one that
    // failed.
    const int32_t second = outside_leg("21");
    EXPECT_EQ(column_of(tables::legs, second, "trunk"), num(backup_));

    leg_event ringing;
    ringing.port = "21";
    ringing.code = 180;
    ringing.reason = "Ringing";
    // A ringing response without an SDP gives the caller ringback and sets the call to alerting.
    handle_leg_response(ringing);
    EXPECT_EQ(cobj("is"), "ringing1");
    EXPECT_EQ(cobj("state"), "alerting");

    leg_event answer;
    answer.port = "21";
    answer.code = 200;
    answer.reason = "OK";
    // The answer joins the parties, and the timing state moves on to "dt".
    handle_leg_response(answer);
    EXPECT_EQ(cobj("is"), "connected");
    EXPECT_EQ(cobj("state"), "connected");
    EXPECT_EQ(cobj("st"), "dt");

    // The outside party hangs up: the caller's extension has no trunk, so
    // the call ends.
    handle_hangup(ss("21"), shared_string());
    EXPECT_EQ(column_of(tables::legs, leg_, "state"), "terminated");

    // A timer of the call reaches the leg.
    test_support::log_capture log(log_category_app, 0);
    // A name that nobody knows is enough here: the log line proves that the timer arrived at the
    // leg.
    call_timeout(call_, leg_, ss("odd"), shared_string());
    EXPECT_TRUE(log.has("0 Hangup reason: odd")) << log.all();
}

// An answered DISA caller hears its prompts one after the other as each
// end is reported through the end-of-playback dispatcher.
TEST_F(extcall, prompt_ends_arrive_through_the_dispatcher)
{
    const call_test::neighbour_snapshot saved;
    wire_call();
    // Sends the first file of "numw" and answers the caller.
    pbx::extcall(call_, 0).ask_for_number();
    ASSERT_EQ(plays.size(), 1u);
    // The first end brings out space20. The second finds the list of "numw" used up, moves on to
    // "num" and plays the question again, which makes three lines in all.
    handle_eof(ss("7"));
    handle_eof(ss("7"));
    EXPECT_EQ(cobj("is"), "num");
    EXPECT_EQ(plays, (std::vector<std::string>{num(leg_) + " 7 audio_en/ex_enter_number.wav e 200 Ok",
                                               num(leg_) + " 7 space20 e 200 Ok",
                                               num(leg_) + " 7 audio_en/ex_enter_number.wav e 200 Ok"}));
}

} // namespace extcall_test_cpp
