// Service flags: the value query, the keep-alive update of clock flags, the
// call of a manual flag, the clock flag's menu (holiday, start and end of
// day), admission and the PIN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/flags/service_flags.h"
#include "call/call_timers.h"
#include "call/tracking_state.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"

namespace service_flags_test_cpp {

namespace {

using apps_test::num;
using apps_test::seen;
using apps_test::str;
using apps_test::text;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::srvflags;

// The flag's local time in every test: Tuesday 23 December 2025, 10:00.
std::string sft_now = "2025 12 23 10:00:00 3";

// Gives each test a domain with an ordinary and a hotel extension, a paging group and two audio
// files. Results are read from four places: the flag's stored row, the call object, the dialog
// states posted to the leg and the log.
class service_flags_test : public apps_test::app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        // Some tests move this time, and as a namespace-scope variable it would keep the change
        // for the next test.
        sft_now = "2025 12 23 10:00:00 3";
        // The instant and the zone passed in are ignored. Whatever asks for the local time through
        // this operation gets sft_now: year, month, day, time and a weekday counted from Sunday as
        // 1, so Tuesday is 3.
        pbx::accounts_neighbours.format_local_time_numeric = [](uint32_t, const shared_string&) {
            return text(sft_now);
        };
        d_ = domain("flags.example.com");
        e41_ = account(d_, "extensions", "41");
        e42_ = account(d_, "extensions", "42", {{"euse", "hotel"}});
        page_ = account(d_, "hoots", "60", {{"ext", "41"}});
        audio_on_ = add(pbx::tables::audiofiles, {{"name", "audio/night.wav"}});
        audio_off_ = add(pbx::tables::audiofiles, {{"name", "audio/day.wav"}});
    }

    int32_t flag(const std::map<std::string, std::string>& settings)
    {
        // The counter makes the names 91, 92 and so on, so a test can create several flags in one
        // domain; the latest name can be rebuilt from flags_.
        return account(d_, "srvflags", "9" + num(++flags_), settings);
    }
    std::string column(int32_t account, const char* name)
    {
        // The account's "id" column leads to the row in srvflags. This is the stored value, which
        // for a clock flag may differ from the answer of service_flag_state.
        return str(srvflags.get(pbx::tables::users.get(account, "id").to_int(), name));
    }
    // A call of the caller's extension (0: an outside caller) to the flag.
    int32_t call_flag(int32_t account, int32_t caller)
    {
        const int32_t call = call_object(d_, {{"type", "srvflag"}, {"iu", num(account)}});
        // leg_ follows the most recent call. Checks on an earlier call's leg have to be made
        // before the next call_flag. An outside caller is a leg without an "ext" column.
        leg_ = leg(call, "flag-" + num(call), caller != 0 ? std::map<std::string, std::string>{{"ext", num(caller)}}
                                                           : std::map<std::string, std::string>{});
        pbx::service_flag_start_call(call);
        return call;
    }
    void keys(int32_t call, const std::string& digits)
    {
        // Sent one at a time, as from a telephone, so the state can change between two digits of
        // the same string.
        for (const char c : digits)
            pbx::service_flag_dtmf_of_call(call, text(std::string(1, c)));
    }
    // The file of the last dialog state posted to the leg.
    std::string last_played(int32_t l) const
    {
        std::string file;
        const std::string prefix = "post_dialog_state " + num(l) + " ";
        for (const std::string& line : seen)
            if (line.rfind(prefix, 0) == 0) {
                // The file value may be a list with spaces in it, so its end is found by the flags
                // entry that follows and not by the next space. " flags" with its leading space
                // does not match inside " noflags"; whichever of the two is present ends the
                // value. The 6 is the length of " file=".
                const size_t at = line.find(" file=") + 6;
                file = line.substr(at, line.find(" flags", at) == std::string::npos
                                           ? line.find(" noflags", at) - at
                                           : line.find(" flags", at) - at);
            }
        return file;
    }
    static int ended_with(int32_t l)
    {
        // Remains 0 while the call goes on. A state that merely stops a prompt also has an empty
        // file and no flags, but carries code 200 and is passed over; another code, such as 486,
        // counts as the end. In "group= 486" the offset 7 skips "group=" and the space.
        int code = 0;
        const std::string prefix = "post_dialog_state " + num(l) + " ";
        for (const std::string& line : seen)
            if (line.rfind(prefix, 0) == 0 && line.find(" file= ") != std::string::npos &&
                line.find(" noflags") != std::string::npos && line.find(" 200 ") == std::string::npos)
                code = std::stoi(line.substr(line.find("group=") + 7));
        return code;
    }
    // The files requested for the paging group since the last clear.
    std::vector<std::string> pages() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log_.lines()) {
            const size_t at = line.find(" to play ");
            // Takes the rest of the line after " to play ", which is nine characters long. The log
            // also holds lines of other origin, so both parts must be present.
            if (line.find("Hoot 60: Request received") != std::string::npos && at != std::string::npos)
                out.push_back(line.substr(at + 9));
        }
        return out;
    }

    test_support::log_capture log_{pbx::log_category_app, 9};
    int32_t d_ = 0, e41_ = 0, e42_ = 0, page_ = 0, audio_on_ = 0, audio_off_ = 0, leg_ = 0, flags_ = 0;
};

TEST_F(service_flags_test, a_manual_flag_switches_at_once_pages_and_confirms)
{
    // The pattern "4?" admits extension 41. "sound" selects the confirmation prompt, here
    // bi_night_on.wav, while audio1 is the file paged when the flag goes on.
    const int32_t f = flag({{"allow_ext", "4?"}, {"state", "false"}, {"sound", "night"}, {"page", num(page_)},
                            {"audio1", num(audio_on_)}, {"audio2", num(audio_off_)}});
    const int32_t call = call_flag(f, e41_);
    EXPECT_EQ(column(f, "state"), "true");
    EXPECT_EQ(str(cobjs.get(call, "is")), "on");
    EXPECT_EQ(last_played(leg_), "audio_en/bi_night_on.wav");
    EXPECT_EQ(pages(), std::vector<std::string>{"audio/night.wav"});
    EXPECT_EQ(str(pbx::service_flag_state(f)), "true");

    // The flag has no separate keys for on and off: each admitted call inverts the stored state,
    // so the second call brings it back to "false".
    const int32_t again = call_flag(f, e41_);
    EXPECT_EQ(column(f, "state"), "false");
    EXPECT_EQ(str(cobjs.get(again, "is")), "off");
    EXPECT_EQ(str(pbx::service_flag_state(f)), "false");
    // The end of the confirmation ends the call.
    pbx::service_flag_audio_end_of_call(again);
    EXPECT_EQ(ended_with(leg_), 486);
}

// A call that rang its way to the flag: that ringing is closed as an
// interaction of its own, the caller waits at the flag in the tracking
// state ("dw"), and the hold-start column stays empty, so the flag's
// interaction row holds no hold time.
TEST_F(service_flags_test, a_call_waits_in_the_tracking_state_never_as_held)
{
    // Empty text becomes -1, so a missing duration fails the lower limits below instead of passing
    // as zero.
    const auto ms = [](const std::string& text) { return text.empty() ? int64_t(-1) : std::stoll(text); };
    const int32_t f = flag({{"allow_ext", "4?"}, {"state", "false"}});
    const size_t rows = pbx::tables::cdri.row_ids.size();
    // The call starts in state "dr" with a state time five seconds in the past, so the ringing has
    // a measurable length without waiting for it.
    const int32_t call = call_object(d_, {{"type", "srvflag"}, {"iu", num(f)}, {"st", "dr"},
                                          {"ss", str(pbx::time_ms(pbx::time_ms::now().value - 5000).to_text())}});
    leg_ = leg(call, "flag-" + num(call), {{"ext", num(e41_)}});
    pbx::service_flag_start_call(call);
    // Must hold before last() is read, as otherwise the checks would look at a row of another
    // interaction.
    ASSERT_EQ(pbx::tables::cdri.row_ids.size(), rows + 1);
    EXPECT_GE(ms(get(pbx::tables::cdri, pbx::tables::cdri.last(), "dr")), 5000);
    EXPECT_EQ(str(cobjs.get(call, "st")), "dw");
    EXPECT_EQ(str(cobjs.get(call, "hs")), "");

    // The end of the call closes the flag's interaction.
    pbx::set_call_object_state(call, shared_string());
    // The second row belongs to the flag. Its "di" lies between 0 and 5000 ms, so the five seconds
    // of ringing went to the first row only and are not counted again.
    ASSERT_EQ(pbx::tables::cdri.row_ids.size(), rows + 2);
    const int32_t r = pbx::tables::cdri.last();
    EXPECT_EQ(get(pbx::tables::cdri, r, "dh"), "");
    EXPECT_EQ(get(pbx::tables::cdri, r, "dr"), "");
    EXPECT_GE(ms(get(pbx::tables::cdri, r, "di")), 0);
    EXPECT_LT(ms(get(pbx::tables::cdri, r, "di")), 5000);
    EXPECT_EQ(get(pbx::tables::cdri, r, "u"), num(f));
}

TEST_F(service_flags_test, the_domain_dnd_flag_switches_the_classroom_extensions)
{
    const int32_t room = account(d_, "extensions", "51", {{"euse", "class"}, {"dnd", "false"}});
    const int32_t office = account(d_, "extensions", "52", {{"dnd", "false"}});
    const int32_t f = flag({{"allow_ext", "**"}, {"state", "false"}});
    // Set after flag(), because the name is built from the counter that flag() has just advanced.
    pbx::tables::domains.set(d_, "dndflag", text("9" + num(flags_)), false, false);
    // Switching on sets "dnd" for the extension whose "euse" is "class"; the one without it stays
    // "false", and the next call takes the setting back.
    call_flag(f, e41_);
    EXPECT_EQ(str(pbx::get_account_setting(room, text("dnd"))), "true");
    EXPECT_EQ(str(pbx::get_account_setting(office, text("dnd"))), "false");
    call_flag(f, e41_);
    EXPECT_EQ(str(pbx::get_account_setting(room, text("dnd"))), "false");
}

TEST_F(service_flags_test, admission_by_allow_ext)
{
    // "**" admits outside callers and the hotel extension too. Other patterns need a matching
    // extension, and the hotel extension is refused even when "41 42" names it. An empty list
    // admits nobody. A refused caller hears "invalid" unless the flag has a PIN, in which case the
    // state is "pin" and the digits decide.
    const struct {
        const char* allow;
        int caller; // 0 outside, 1 extension 41, 2 hotel extension 42
        const char* pin;
        const char* state;
    } cases[] = {
        {"**", 0, "", "on"},       {"**", 2, "", "on"},         {"4?", 1, "", "on"},
        {"4?", 0, "", "invalid"},  {"4?", 2, "", "invalid"},    {"5?", 1, "", "invalid"},
        {"", 1, "", "invalid"},    {"4?", 0, "12", "pin"},      {"41 42", 2, "", "invalid"},
    };
    for (const auto& c : cases) {
        const int32_t f = flag({{"allow_ext", c.allow}, {"pin", c.pin}});
        const int32_t caller = c.caller == 0 ? 0 : c.caller == 1 ? e41_ : e42_;
        const int32_t call = call_flag(f, caller);
        EXPECT_EQ(str(cobjs.get(call, "is")), c.state) << c.allow << " caller " << c.caller;
    }
}

TEST_F(service_flags_test, a_pin_switches_and_the_third_wrong_entry_ends_the_call)
{
    // Without allow_ext the caller is not admitted by number, so the PIN is asked for. An entry is
    // judged as soon as it has as many digits as the PIN, here after the second key.
    const int32_t f = flag({{"pin", "12"}, {"state", "false"}});
    int32_t call = call_flag(f, 0);
    keys(call, "12");
    EXPECT_EQ(column(f, "state"), "true");
    EXPECT_EQ(str(cobjs.get(call, "is")), "on");

    call = call_flag(f, 0);
    keys(call, "99");
    EXPECT_EQ(str(cobjs.get(call, "is")), "wrong");
    // The key that interrupts "wrong" starts the next entry.
    keys(call, "9");
    EXPECT_EQ(str(cobjs.get(call, "is")), "pin");
    // Completes the second wrong entry, 99, made of the key that interrupted the message and this
    // one. Two wrong entries leave the call running, and the third ends it with 486.
    keys(call, "9");
    EXPECT_EQ(str(cobjs.get(call, "is")), "wrong");
    EXPECT_EQ(ended_with(leg_), 0);
    keys(call, "99");
    EXPECT_EQ(ended_with(leg_), 486);
    // Still the value from the first call: wrong entries do not switch the flag.
    EXPECT_EQ(column(f, "state"), "true");
}

TEST_F(service_flags_test, every_key_rearms_the_sixty_second_timer)
{
    // Four digits, so that a single key leaves the entry unfinished and the call waiting.
    const int32_t f = flag({{"pin", "1234"}});
    const int32_t call = call_flag(f, 0);
    const pbx::call_timer* t = pbx::call_timers.first_of_call(call);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(str(t->name), "true");
    keys(call, "1");
    // Fetched again, since rearming may have replaced the timer that t pointed to.
    t = pbx::call_timers.first_of_call(call);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(str(t->name), "true");
    // No second timer hangs on the call: the key renews the timeout and does not add another
    // beside it.
    EXPECT_EQ(t->call_next, nullptr);
    EXPECT_GE(t->timer.remaining_seconds(), 59);
}

TEST_F(service_flags_test, a_clock_flag_offers_the_menu_and_ignores_its_stored_state)
{
    // The stored state is deliberately the opposite of what the hours give: 10:00 on Tuesday lies
    // within 8:00-17:00, where a clock flag is "false".
    const int32_t f = flag({{"allow_ext", "**"}, {"mode", "clock"}, {"state", "true"}, {"tue", "8:00-17:00"}});
    EXPECT_EQ(str(pbx::service_flag_state(f)), "false"); // inside the hours
    const int32_t call = call_flag(f, e41_);
    EXPECT_EQ(str(cobjs.get(call, "is")), "menu");
    EXPECT_EQ(column(f, "state"), "true");
    EXPECT_NE(last_played(leg_).find("audio_en/ex_holiday_turn_on.wav audio_en/bi_press_4.wav"), std::string::npos);

    // A holiday today: the override keeps the flag inside its hours.
    keys(call, "4");
    // The override begins with its date, which ties it to one day. Here "true" makes the flag
    // behave as inside its hours, whatever "tue" says.
    EXPECT_EQ(column(f, "today"), "2025 12 23 true");
    EXPECT_EQ(str(pbx::service_flag_state(f)), "false");
    keys(call, "0"); // back to the menu, which now offers holiday off
    EXPECT_EQ(str(cobjs.get(call, "is")), "menu");
    EXPECT_NE(last_played(leg_).find("audio_en/ex_holiday_turn_off.wav audio_en/bi_press_3.wav"), std::string::npos);
    keys(call, "3");
    // The same date with "false" means outside the hours, so the flag answers "true" although it
    // is 10:00.
    EXPECT_EQ(column(f, "today"), "2025 12 23 false");
    EXPECT_EQ(str(pbx::service_flag_state(f)), "true");
    // Tomorrow the override no longer counts.
    sft_now = "2025 12 24 10:00:00 4";
    EXPECT_EQ(str(pbx::service_flag_state(f)), "true"); // Wednesday has no hours
}

TEST_F(service_flags_test, start_and_end_of_day_rewrite_todays_hours)
{
    // Menu key 2 replaces the start of the first range and 1 the end of the last one; a missing
    // list becomes 9:30-24:00 or 00:00-1:23. "930" is complete with three digits, but "123" could
    // still become 12:3x and waits for a fourth digit or for "#", which makes it 1:23. "*"
    // discards what was typed, so "7*930" counts as 930. With 75 or 60 minutes an entry is not
    // taken: "today" stays empty and the state stays at the entry.
    const struct {
        const char* menu_key;
        const char* digits;
        const char* list;
        const char* today;
        const char* state;
    } cases[] = {
        {"2", "930", "8:00-12:00 13:00-17:00", "2025 12 23 9:30-12:00 13:00-17:00", "sod2"},
        {"1", "1600", "8:00-12:00 13:00-17:00", "2025 12 23 8:00-12:00 13:00-16:00", "eod2"},
        {"2", "7*930", "", "2025 12 23 9:30-24:00", "sod2"},
        {"1", "123#", "", "2025 12 23 00:00-1:23", "eod2"},
        {"2", "830", "8:00", "2025 12 23 8:30-", "sod2"},
        {"1", "975", "8:00-17:00", "", "eod1"},  // never accepted
        {"1", "2460", "8:00-17:00", "", "eod1"}, // never accepted
        {"1", "123", "8:00-17:00", "", "eod1"},  // waits
    };
    for (const auto& c : cases) {
        const int32_t f = flag({{"allow_ext", "**"}, {"mode", "clock"}, {"tue", c.list}});
        const int32_t call = call_flag(f, e41_);
        keys(call, c.menu_key);
        keys(call, c.digits);
        EXPECT_EQ(column(f, "today"), c.today) << c.digits;
        EXPECT_EQ(str(cobjs.get(call, "is")), c.state) << c.digits;
    }
}

TEST_F(service_flags_test, the_first_key_of_an_entry_stops_the_prompt_without_an_end_report)
{
    const int32_t f = flag({{"allow_ext", "**"}, {"mode", "clock"}});
    const int32_t call = call_flag(f, e41_);
    keys(call, "1");
    // Drops the states of the menu and of the entry prompt, so only the effect of the next key is
    // left to count.
    seen.clear();
    keys(call, "9");
    ASSERT_EQ(seen.size(), 1u);
    // An empty file with code 200 silences the prompt and keeps the call up. "noflags" is what
    // prevents a report of the prompt's end, which would otherwise reach the flag in the middle of
    // the entry.
    EXPECT_EQ(seen.lines().front(),
              "post_dialog_state " + num(leg_) + " port=flag-" + num(call) + " file= noflags group= 200 Ok");
}

TEST_F(service_flags_test, the_update_stores_transitions_only)
{
    // The result of the hours is compared with "last" first. If they agree nothing happens, even
    // where "state" differs, so a state switched by other means survives until the next change of
    // hours. If they differ, "last" is stored, and only a "state" that also differs is written and
    // paged. In the last row 10:00 gives "false" against a stored "true", which is a transition in
    // the other direction.
    const struct {
        const char* last;
        const char* state;
        const char* time;
        const char* new_last;
        const char* new_state;
        bool paged;
    } cases[] = {
        // Outside the hours the flag is "true".
        {"true", "false", "2025 12 23 20:00:00 3", "true", "false", false}, // last unchanged: nothing
        {"false", "true", "2025 12 23 20:00:00 3", "true", "true", false},  // state holds it: last only
        {"false", "false", "2025 12 23 20:00:00 3", "true", "true", true},  // a transition
        {"true", "true", "2025 12 23 10:00:00 3", "false", "false", true},
    };
    for (const auto& c : cases) {
        // pages() counts over the whole log, so each case starts from an empty one.
        log_.clear();
        const int32_t f = flag({{"mode", "clock"}, {"tue", "8:00-17:00"}, {"last", c.last}, {"state", c.state},
                                {"page", num(page_)}, {"audio1", num(audio_on_)}, {"audio2", num(audio_off_)}});
        // Has to precede the update: the local time comes from this text, not from the instant
        // handed to service_flag_update, which is the same in every case.
        sft_now = c.time;
        pbx::service_flag_update(1766484000000ull, f);
        EXPECT_EQ(column(f, "last"), c.new_last) << c.time << " " << c.last << " " << c.state;
        EXPECT_EQ(column(f, "state"), c.new_state) << c.time << " " << c.last << " " << c.state;
        EXPECT_EQ(pages().size(), c.paged ? 1u : 0u) << c.time << " " << c.last << " " << c.state;
    }
}

TEST_F(service_flags_test, a_query_of_another_account_is_false_and_logged)
{
    log_.clear();
    // An extension has no flag row to judge, and the answer is still a definite "false" and not an
    // empty text. The log entry, at level 3, must appear exactly once.
    EXPECT_EQ(str(pbx::service_flag_state(e41_)), "false");
    EXPECT_EQ(log_.count("3 Account 41@flags.example.com is not a service flag"), 1);
}

} // namespace

} // namespace service_flags_test_cpp
