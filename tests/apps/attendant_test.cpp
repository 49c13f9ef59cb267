#include "apps/attendant/attendant.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "presence/dialog_neighbours.h"
#include "web/neighbours.h"

namespace attendant_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

// What the attendant tells the call ports, one line each: the dialog
// states with their flags, the music and the recordings; the calls of the
// fakes are noted among them.
std::string dialog_line(const test_support::dialog_state& d)
{
    return "play " + std::to_string(d.leg) + " [" + d.file + "]" + (d.loop ? " repeat" : "") +
           (d.report_end ? " end" : "") + (d.caching ? " cache" : "") + " " + std::to_string(d.code) + " " + d.reason;
}

class attendant : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        seen.keep_dialog_states(dialog_line);
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        flag_on_ = account(d_, "srvflags", "night");
        flag_off_ = account(d_, "srvflags", "day");
        pbx::accounts_neighbours.service_flag_state = [](int32_t a) {
            return shared_string(a == flag_on_ ? "true" : "false");
        };
        pbx::apps_neighbours.announce_call = [](int32_t call, const shared_string& name) {
            note({"announce_call", num(call), str(name)});
        };
        pbx::apps_neighbours.email_blacklist_drop = [](int32_t ext, const shared_string& number) {
            note({"email_blacklist_drop", num(ext), str(number)});
        };
        pbx::apps_neighbours.email_blacklist_drop_domain = [](const shared_string& number, int32_t domain) {
            note({"email_blacklist_drop_domain", str(number), num(domain)});
        };
        pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t alias) {
            note({"attendant_start", num(call), num(account), num(flag), num(alias)});
        };
    }
    void TearDown() override
    {
        pbx::ctrl_write_setting(157, shared_string("false"));
        app_fixture::TearDown();
    }

    // An auto attendant with the settings and a call it owns, whose caller
    // leg has the columns.
    int32_t attendant_call(const std::map<std::string, std::string>& settings,
                           const std::map<std::string, std::string>& leg_columns = {},
                           const std::map<std::string, std::string>& call_columns = {})
    {
        aa_ = account(d_, "attendants", "800", settings);
        std::map<std::string, std::string> columns = call_columns;
        columns["type"] = "attendant";
        columns["iu"] = num(aa_);
        const int32_t call = call_object(d_, columns);
        caller_ = leg(call, "caller-1", leg_columns);
        return call;
    }
    static std::vector<std::string> lines(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    // The music messages since the last drain: "moh <source set?> <gain> <step>".
    static std::vector<std::string> music()
    {
        using namespace pbx::media_cmd_fields;
        std::vector<std::string> out;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_mohfile)
                out.push_back(std::string("moh ") + (m.get(tag_moh_source).empty() ? "off" : "source") + " " +
                              m.get(tag_target_gain) + " " + m.get(tag_gain_step));
        return out;
    }
    // The call's timers: "name:seconds".
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + std::to_string(t->timer.remaining_seconds()));
        std::sort(out.begin(), out.end());
        return out;
    }

    inline static int32_t flag_on_ = 0;
    inline static int32_t flag_off_ = 0;
    int32_t d_ = 0;
    int32_t aa_ = 0;
    int32_t caller_ = 0;
};

TEST_F(attendant, pause_codes_give_their_pauses)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0", "space5"},           {"1", "space10"},           {"2", "space20"},
        {"3", "space20 space10"},  {"4", "space20 space20"},   {"5", "space20 space20 space10"},
        {"", "space20"},           {"9", "space20"},           {"x", "space5"}, // no digits reads as 0
    };
    for (const auto& [code, pause] : cases)
        EXPECT_EQ(str(pbx::attendant_gap_prompt(code)), pause) << code;
}

// The greeting is the first conditional one whose service flag is on, else
// "wavfile", else the default greeting; its pause follows.
TEST_F(attendant, greeting_is_chosen_by_its_condition_then_falls_back)
{
    struct case_ {
        std::map<std::string, std::string> settings;
        const char* list;
    };
    const case_ cases[] = {
        {{}, "$a/aa_welcome_auto.wav space20"},
        {{{"wf1", "one.wav"}, {"wavfile", "w.wav"}}, "w.wav space20"}, // empty wc1
        {{{"wf2", "two.wav"}, {"wc2", "nobody"}, {"wavfile", "w.wav"}}, "w.wav space20"},
        {{{"wf2", "two.wav"}, {"wc2", "day"}, {"wavfile", "w.wav"}}, "w.wav space20"}, // flag off
        {{{"wf2", "two.wav"}, {"wc2", "800"}}, "$a/aa_welcome_auto.wav space20"},   // not a flag
        {{{"wf3", "three.wav"}, {"wc3", "night"}, {"wavfile", "w.wav"}, {"def_gap", "1"}}, "three.wav space10"},
        {{{"wavfile", "a.wav b.wav"}, {"def_gap", "3"}}, "a.wav b.wav space20 space10"},
        {{{"def_file", "mine.wav"}, {"def_gap", "0"}}, "$a/mine.wav space5"},
        {{{"play_def", "false"}}, "space5"},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call(c.settings);
        pbx::attendant a(call);
        a.state = "welcome";
        EXPECT_EQ(str(a.run_state()), c.list);
    }
}

// The first state: wait only for an unanswered trunk caller with
// answer_wait set; "0" waits a second with noise.
TEST_F(attendant, start_waits_only_for_unanswered_trunk_callers_with_answer_wait)
{
    struct case_ {
        const char* answer_wait;
        std::map<std::string, std::string> leg;
        const char* call_state;
        const char* first_state;
        const char* heard; // the first play of the caller's leg
        std::vector<std::string> timers;
    };
    const case_ cases[] = {
        {"0", {{"trunk", "5"}}, "", "wait", "[audio_moh/noise.wav] repeat cache 183 Session Progress", {"wait:1"}},
        {"", {{"trunk", "5"}}, "", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
        {"3", {{"ext", "7"}}, "", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
        {"3", {{"trunk", "5"}}, "connected", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"answer_wait", c.answer_wait}}, c.leg, {{"state", c.call_state}});
        seen.clear();
        { pbx::attendant(call).start(0, true, 0); }
        EXPECT_EQ(get(cobjs, call, "is"), c.first_state) << c.answer_wait;
        EXPECT_EQ(get(cobjs, call, "state"), "connected");
        const std::vector<std::string> plays = lines("play");
        ASSERT_EQ(plays.size(), 1u) << c.answer_wait;
        EXPECT_EQ(plays[0], "play " + num(caller_) + " " + c.heard);
        EXPECT_EQ(timers(call), c.timers);
    }
}

TEST_F(attendant, name_trigger_start_enters_name_search_in_start_and_welcome)
{
    for (const bool by_start : {true, false}) {
        const int32_t call = attendant_call({{"name_trigger", "Start"}});
        {
            pbx::attendant a(call);
            if (by_start)
                a.start(0, true, 0);
            else
                a.welcome("", false);
        }
        EXPECT_EQ(get(cobjs, call, "is"), "search_name") << by_start;
    }
}

// Start brings the music up (step 4, the row's volume) and announces the
// call on the paging account; a call without an attendant row announces
// nothing; welcome sends no music.
TEST_F(attendant, start_raises_music_and_announces_only_with_settings)
{
    const int32_t moh = add(pbx::tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"volume", "50"}});
    const int32_t call = attendant_call({{"moh", num(moh)}, {"announce", "paging1"}});
    drain();
    seen.clear();
    { pbx::attendant(call).start(0, true, 0); }
    EXPECT_EQ(lines("announce_call"), std::vector<std::string>{"announce_call " + num(call) + " paging1"});
    EXPECT_EQ(music(), std::vector<std::string>{"moh source " + std::to_string(50 * 65536 / 100) + " 4"});

    { pbx::attendant(call).welcome("", false); }
    EXPECT_TRUE(music().empty());

    const int32_t bare = call_object(d_, {{"type", "attendant"}});
    leg(bare, "caller-2");
    seen.clear();
    { pbx::attendant(bare).start(0, true, 0); }
    EXPECT_TRUE(lines("announce_call").empty());
    EXPECT_EQ(get(cobjs, bare, "is"), "welcome");
}

TEST_F(attendant, black_listed_caller_is_dropped_or_sent_to_the_spam_destination)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    const int32_t ext = account(d_, "extensions", "41");
    struct case_ {
        bool to_extension;
        const char* mail;
    };
    for (const case_& c : {case_{false, "email_blacklist_drop_domain +12125550111 "},
                           case_{true, "email_blacklist_drop "}}) {
        const int32_t call = attendant_call({}, {{"trunk", "5"}},
                                            {{"score", "black"}, {"from", "<sip:2125550111@x.example.com>"}});
        seen.clear();
        { pbx::attendant(call).start(c.to_extension ? ext : 0, false, 0); }
        const std::string mail = c.to_extension ? std::string(c.mail) + num(ext) + " +12125550111"
                                                : std::string(c.mail) + num(d_);
        EXPECT_EQ(lines("email"), std::vector<std::string>{mail});
        EXPECT_EQ(lines("play " + num(caller_)),
                  std::vector<std::string>{"play " + num(caller_) + " [] 486 Number Blacklisted"});
    }
    EXPECT_TRUE(log.has("5 Attendant: Caller +12125550111 is on black list, dropping the call")) << log.all();

    // With a destination the call is dialled there and handed on: the
    // object writes nothing back over the new owner.
    const int32_t call = attendant_call({{"anonymous_dest", "+12125550199"}}, {{"trunk", "5"}},
                                        {{"score", "black"}, {"is", "old"}});
    seen.clear();
    {
        pbx::attendant a(call);
        a.start(0, true, 0);
        EXPECT_EQ(a.cobj, 0);
        a.state = "after";
    }
    EXPECT_TRUE(lines("email").empty());
    EXPECT_TRUE(log.has("7 Attendant: Call being redirected to +12125550199 because of suspected SPAM detection"))
        << log.all();
    if (cobjs.exists(call)) {
        EXPECT_NE(get(cobjs, call, "is"), "after");
    }
}

// An extension caller without the "pcall" permission: forwarded on busy to
// another account, refused with 403, or told "pdenied" when connected.
TEST_F(attendant, caller_without_permission_is_forwarded_refused_or_denied)
{
    pbx::call_control.check_permission = [](int32_t, int32_t, const shared_string& p, int32_t) {
        return p.not_equals("pcall");
    };
    const int32_t from_ext = account(d_, "extensions", "40");
    struct case_ {
        const char* cfb;
        const char* call_state;
        std::string expected; // the noted line or the caller's play
    };
    const int32_t target = account(d_, "extensions", "41", {{"cfb", ""}});
    const int32_t other = account(d_, "extensions", "42");
    const case_ cases[] = {
        {"42", "", "attendant_start * " + num(other) + " 0"},
        {"41", "", "play * [] 403 Forbidden"},  // back to the target itself
        {"40", "", "play * [] 403 Forbidden"},  // back to the caller
        {"", "", "play * [] 403 Forbidden"},
        {"", "connected", "play * [audio_en/code_unavailable.wav] end 200 Ok"},
    };
    for (const case_& c : cases) {
        pbx::tables::extensions.set(pbx::tables::users.get(target, "id").to_int(), "cfb", c.cfb, false, false);
        const int32_t call = call_object(d_, {{"type", "attendant"}, {"state", c.call_state}});
        caller_ = leg(call, "caller-" + num(call), {{"ext", num(from_ext)}});
        seen.clear();
        { pbx::attendant(call).start(target, false, 0); }
        std::string expected = c.expected;
        expected.replace(expected.find('*'), 1, expected.rfind("attendant_start", 0) == 0 ? num(call) : num(caller_));
        bool found = false;
        for (const std::string& l : seen)
            found = found || l.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << c.cfb << " " << c.call_state << ": " << ::testing::PrintToString(seen.lines());
    }
}

// The flags and the response each state sends its play list with.
TEST_F(attendant, call_progress_follows_the_state)
{
    struct case_ {
        const char* state;
        const char* flags;
        const char* response;
    };
    const case_ cases[] = {
        {"noise", " repeat cache", "100 Session Progress"}, {"ringing", " repeat cache", "183 Session Progress"},
        {"wait", " repeat cache", "183 Session Progress"},  {"busy", " repeat", "183 Session Progress"},
        {"welcome", " end", "200 Ok"},                      {"ask_cb", " end", "200 Ok"},
    };
    const int32_t call = attendant_call({}, {{"ext", "7"}});
    for (const case_& c : cases) {
        seen.clear();
        {
            pbx::attendant a(call);
            a.state = c.state;
            a.call_progress("x.wav");
        }
        EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [x.wav]" + c.flags + " " +
                                                          c.response})
            << c.state;
    }
    // A trunk that rings with 180.
    const int32_t trunk = add(pbx::tables::trunks, {{"ring180", "true"}});
    const int32_t trunk_call = attendant_call({}, {{"trunk", num(trunk)}});
    seen.clear();
    {
        pbx::attendant a(trunk_call);
        a.state = "ringing";
        a.call_progress("x.wav");
    }
    EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [x.wav] repeat cache 180 Ringing"});
}

TEST_F(attendant, ringing_code_comes_from_the_trunk_or_the_system)
{
    const int32_t ring180 = add(pbx::tables::trunks, {{"ring180", "TRUE"}});
    const int32_t ring183 = add(pbx::tables::trunks, {{"ring180", ""}});
    struct case_ {
        std::map<std::string, std::string> leg;
        const char* system;
        int32_t code;
    };
    const case_ cases[] = {
        {{{"trunk", num(ring180)}}, "false", 180}, {{{"trunk", num(ring183)}}, "true", 183},
        {{}, "true", 183},                         {{{"ext", "7"}}, "True", 180},
        {{{"ext", "7"}}, "false", 183},            {{{"ext", "7"}}, "", 183},
    };
    for (const case_& c : cases) {
        pbx::ctrl_write_setting(157, shared_string(c.system));
        const int32_t l = add(legs, c.leg);
        EXPECT_EQ(pbx::ringing_code_for_leg(l), c.code) << c.system;
    }
}

// welcome_loop "2": menu, greeting, menu, then only the timer.
TEST_F(attendant, menu_loops_then_leaves_on_a_timer)
{
    for (const char* op : {"", "100 200"}) {
        const int32_t call =
            attendant_call({{"welcome_loop", "2"}, {"operator", op}, {"timeout", "5"}, {"play_def", "false"}});
        { pbx::attendant(call).welcome("", false); }
        std::vector<std::string> states;
        for (int i = 0; i < 4; ++i) {
            { pbx::attendant(call).on_audio_end(); }
            states.push_back(get(cobjs, call, "is"));
        }
        EXPECT_EQ(states, (std::vector<std::string>{"ask_extension", "welcome", "ask_extension", "ask_extension"}));
        // The operator timer of the greeting's end is replaced by the
        // one-second timer of the last loop.
        EXPECT_EQ(timers(call), std::vector<std::string>{*op ? "operator:1" : "loopout:1"}) << op;
    }
}

TEST_F(attendant, end_of_audio_moves_each_state_on)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* state;
        bool settings;
        const char* next;     // the state afterwards; "-" when the call was hung up
    };
    const case_ cases[] = {
        {"busy", true, "ask_extension"},        {"no_answer", true, "ask_extension"},
        {"not_existing", true, "ask_extension"}, {"blocked", true, "ask_extension"},
        {"busy", false, "-"},                   {"blocked", false, "-"},
        {"callback_active", true, "-"},         {"action_thanks", true, "-"},
        {"pdenied", true, "-"},                 {"callback_added", true, "-"},
        {"action_failed", true, "-"},           {"name_not_existing", true, "search_name"},
        {"action_wrong_pin", true, "action_pin"}, {"ask1", true, "ask2"},
        {"say_ip", true, "ask_extension"},      {"search_name", true, "search_name"},
    };
    for (const case_& c : cases) {
        int32_t call = 0;
        if (c.settings) {
            call = attendant_call({});
        } else {
            call = call_object(d_, {{"type", "attendant"}});
            caller_ = leg(call, "caller-" + num(call));
        }
        cobjs.set(call, "is", c.state, false, false);
        cobjs.set(call, "i1", "0 12 0", false, false);
        seen.clear();
        { pbx::attendant(call).on_audio_end(); }
        if (std::string(c.next) == "-") {
            EXPECT_EQ(lines("play " + num(caller_)),
                      std::vector<std::string>{"play " + num(caller_) + " [] 486 Busy Here"})
                << c.state << c.settings;
        } else {
            EXPECT_EQ(get(cobjs, call, "is"), c.next) << c.state;
        }
        if (std::string(c.next) == "ask_extension") {
            EXPECT_EQ(get(cobjs, call, "i1"), "0  0") << c.state;
        }
    }
    EXPECT_TRUE(log.has("7 Attendant: Hang up because of end of audio in state busy")) << log.all();

    const int32_t call = attendant_call({});
    cobjs.set(call, "is", "bogus", false, false);
    { pbx::attendant(call).on_audio_end(); }
    EXPECT_TRUE(log.has("0 Attendant: Illegal state bogus")) << log.all();
}

// Music under the states: up for greeting and menu, off or ducked for the
// others; entering the same state again leaves it and the "press" timer.
TEST_F(attendant, state_changes_set_the_music_and_reentry_keeps_it)
{
    const int32_t moh = add(pbx::tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"volume", "80"}});
    struct case_ {
        const char* muting;
        const char* state;
        std::string music;
    };
    const case_ cases[] = {
        {"", "noise", "moh off 0 -512"},
        {"20", "noise", "moh source " + std::to_string(20 * 80 * 65536 / 10000) + " -128"},
        {"", "ask_extension", "moh source " + std::to_string(80 * 65536 / 100) + " 4"},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"moh", num(moh)}, {"muting", c.muting}});
        cobjs.set(call, "is", "welcome", false, false);
        pbx::set_call_timer(call, 5000, "press", "");
        drain();
        { pbx::attendant(call).play_state(c.state); }
        EXPECT_EQ(music(), std::vector<std::string>{c.music}) << c.state << c.muting;
        EXPECT_TRUE(timers(call).empty());

        pbx::set_call_timer(call, 5000, "press", "");
        seen.clear();
        { pbx::attendant(call).play_state(c.state); }
        EXPECT_TRUE(music().empty());
        EXPECT_EQ(timers(call), std::vector<std::string>{"press:5"});
        EXPECT_EQ(lines("play").size(), 1u) << c.state;
    }
}

TEST_F(attendant, recording_the_name_numbers_files_and_stops_on_leaving)
{
    using namespace pbx::media_cmd_fields;
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        const int32_t call = attendant_call({});
        cobjs.set(call, "is", "ask1", false, false);
        seen.clear();
        drain();
        { pbx::attendant(call).on_audio_end(); }
        EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [] 200 Ok"});
        files.push_back(get(cobjs, call, "i2"));
        std::vector<std::string> recordings;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_recording)
                recordings.push_back(m.get(tag_name) + " " + m.get(tag_file));
        EXPECT_EQ(recordings, std::vector<std::string>{"recname " + files.back()});

        { pbx::attendant(call).play_state("ask_extension"); }
        recordings.clear();
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_recording)
                recordings.push_back(m.get(tag_name) + " [" + m.get(tag_file) + "]");
        EXPECT_EQ(recordings, std::vector<std::string>{"recname []"});
    }
    // One counter for the process, from 1.
    const int first = std::stoi(files[0].substr(std::string("recordings/anonymous").size()));
    EXPECT_GE(first, 1);
    EXPECT_EQ(files[1], "recordings/anonymous" + std::to_string(first + 1) + ".wav");
}

TEST_F(attendant, cell_phone_rules_and_hours)
{
    struct case_ {
        std::map<std::string, std::string> settings;
        bool allowed;
    };
    const case_ cases[] = {
        {{}, true},
        {{{"disable_cell", "true"}, {"cell_always", "+1212%"}}, false},
        {{{"cell_always", "+1212%"}, {"cell_never", "%"}}, true},
        {{{"cell_always", "  +1999%   +1212555% "}, {"cell_never", "%"}}, true},
        {{{"cell_never", "+1999% +1212%"}}, false},
        {{{"cell_never", "+1999%"}}, true},
    };
    for (const case_& c : cases) {
        const int32_t ext = account(d_, "extensions", "41", c.settings);
        EXPECT_EQ(pbx::cell_phone_allowed(ext, "+12125550111"), c.allowed);
    }

    pbx::apps_neighbours.week_hours_match = [](const shared_string&, const shared_string& holidays,
                                               const shared_string (&days)[7], bool) {
        return holidays.equals("closed") || days[1].equals("closed");
    };
    const struct {
        std::map<std::string, std::string> settings;
        bool in_hours;
    } hours[] = {
        {{}, true},
        {{{"cell_night", "specify"}}, true},
        {{{"cell_night", "specify"}, {"hours_holiday", "closed"}}, false},
        {{{"cell_night", "specify"}, {"hours_mon", "closed"}}, false},
        {{{"cell_night", num(flag_on_)}}, false},
        {{{"cell_night", num(flag_off_)}}, true},
        {{{"cell_night", "never"}}, true},
    };
    for (const auto& h : hours) {
        const int32_t ext = account(d_, "extensions", "41", h.settings);
        EXPECT_EQ(pbx::cell_phone_in_hours(ext), h.in_hours);
    }
}

TEST_F(attendant, cell_phone_owner_is_found_in_the_domain_and_by_seven_digits)
{
    const int32_t other_domain = domain("b.example.com");
    const int32_t foreign = account(other_domain, "extensions", "41");
    const int32_t mine = account(d_, "extensions", "42");
    add(pbx::tables::cells, {{"number", "+12125550111"}, {"user", num(foreign)}});
    add(pbx::tables::cells, {{"number", "+12125550111"}, {"user", num(mine)}});
    add(pbx::tables::cells, {{"number", "5550122"}, {"user", num(mine)}});
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550111"), mine);
    EXPECT_EQ(pbx::find_cell_phone_owner(other_domain, "+12125550111"), foreign);
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550122"), 0);
    pbx::tables::domains.set(d_, "seven_digits", "true", false, false);
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550122"), mine);
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550133"), 0);
}

// A caller from an extension's cell phone: ordinary without a PIN, called
// back in call-back mode, otherwise counted as the extension.
TEST_F(attendant, cell_phone_callers_are_recognised_by_their_owner)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    // When the call-back is due, in seconds from now.
    static int64_t due_in = 0;
    pbx::accounts_neighbours.scheduled_calls_add = [](uint64_t at, int32_t account, const shared_string& kind,
                                                     const shared_string& first, const shared_string&) {
        due_in = (int64_t(at) - int64_t(pbx::time_ms::now().value) + 500) / 1000;
        note({"scheduled_calls_add", num(account), str(kind), str(first)});
    };
    struct case_ {
        std::map<std::string, std::string> owner;
        bool taken;
        const char* log_line;
        bool counted;
    };
    const case_ cases[] = {
        {{}, false, "5 Received call from user 41@a.example.com from cell phone without PIN code", false},
        {{{"mb_pin", "1234"}, {"no_vpa", "true"}}, false,
         "7 Received call from cell phone +12125550111, but VPA is turned off for extension 41@a.example.com", false},
        {{{"mb_pin", "1234"}}, false, "7 Received call from cell phone +12125550111, extension 41@a.example.com",
         true},
        {{{"mb_pin", "1234"}, {"cell_callback", "true"}}, true, nullptr, false},
    };
    for (const case_& c : cases) {
        const int32_t owner = account(d_, "extensions", "41", c.owner);
        const int32_t cell = add(pbx::tables::cells, {{"number", "+12125550111"}, {"user", num(owner)}});
        const int32_t call = attendant_call({}, {{"trunk", "5"}}, {{"from", "<sip:+12125550111@x.example.com>"}});
        seen.clear();
        bool taken = false;
        { taken = pbx::attendant(call).cell_phone_caller(); }
        EXPECT_EQ(taken, c.taken);
        if (c.log_line != nullptr) {
            EXPECT_TRUE(log.has(c.log_line)) << log.all();
        }
        EXPECT_EQ(get(legs, caller_, "ext"), c.counted ? num(owner) : "");
        if (c.taken) {
            EXPECT_EQ(lines("scheduled_calls_add"),
                      std::vector<std::string>{"scheduled_calls_add " + num(owner) + " cell_callback +12125550111"});
            EXPECT_EQ(due_in, 10);
            EXPECT_EQ(lines("play"), std::vector<std::string>{
                                         "play " + num(caller_) +
                                         " [audio_en/ex_hangup.wav space10 audio_en/mb_callback_number.wav] repeat "
                                         "183 Session Progress"});
        }
        pbx::tables::cells.remove(cell);
        pbx::tables::users.remove(owner);
    }
}

TEST_F(attendant, night_service_takes_the_first_pair_whose_flag_holds)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    struct case_ {
        const char* flag;
        const char* night;
        bool taken;
    };
    const case_ cases[] = {
        {"day NIGHT", "41 42", true}, // the flag found in lower case
        {"day", "41 42", false},      // surplus destinations ignored
        {"day #T", "41", false},
        {"800 #T", "41 42", true},    // not a flag, then "#t"
        {"", "41", false},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"flag", c.flag}, {"night", c.night}});
        cobjs.set(call, "is", "before", false, false);
        bool taken = false;
        {
            pbx::attendant a(call);
            taken = a.night_service();
            if (taken) {
                EXPECT_EQ(a.cobj, 0) << c.flag;
            }
            a.state = "after"; // written back only when the call stays
        }
        EXPECT_EQ(taken, c.taken) << c.flag;
        if (cobjs.exists(call)) {
            EXPECT_EQ(get(cobjs, call, "is"), c.taken ? "before" : "after") << c.flag;
        }
    }
    EXPECT_TRUE(log.has("7 Attendant: Goto night service 42")) << log.all();
    EXPECT_TRUE(log.has("3 Attendant: Account 800 is not a Service Flag")) << log.all();
    EXPECT_TRUE(log.has("7 Attendant: Redirect all calls to 42")) << log.all();
}

// The keys typed so far against one menu entry.
TEST_F(attendant, menu_entries_choose_switch_language_or_wait_for_more)
{
    struct case_ {
        std::map<std::string, std::string> settings;
        const char* lang;
        const char* typed;
        const char* key;
        bool decides;
        const char* action;
        bool partial;
        const char* number_after;
        const char* lang_after;
    };
    const case_ cases[] = {
        {{{"input_3", "3"}, {"code_3", "41"}}, "", "3", "3", true, "r", false, "41", ""},
        {{{"input_3", "3"}, {"prompt_3", "lang"}, {"first_lang", "en"}, {"second_lang", "de"}}, "de", "3", "3",
         true, "l", false, "", "en"},
        {{{"input_3", "3"}, {"prompt_3", "lang"}, {"first_lang", "en"}, {"second_lang", "de"}}, "fr", "3", "3",
         true, "l", false, "", "de"},
        {{{"input_3", "3"}, {"prompt_3", "lang"}, {"second_lang", "de"}}, "de", "3", "3", true, "l", false, "", ""},
        {{{"input_3", "12"}, {"prompt_3", "lang"}, {"second_lang", "de"}}, "", "12", "2", true, "l", false, "",
         "de"},
        {{{"input_3", "1XX"}, {"code_3", "4"}}, "", "12", "2", false, "", true, "12", ""},
        {{{"input_3", "5#"}, {"code_3", "55"}}, "", "5", "#", true, "r", false, "55", ""},
        {{{"input_3", "5#"}, {"code_3", "55"}}, "", "5", "5", false, "", true, "5", ""},
        {{{"input_3", "1XX"}, {"code_3", "4"}}, "", "22", "2", false, "", false, "22", ""},
        {{{"input_3", "55"}}, "", "6", "6", false, "", false, "6", ""},
        {{}, "", "3", "3", false, "", false, "3", ""},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call(c.settings, {}, {{"lang", c.lang}});
        bool partial = false;
        shared_string action;
        bool decides = false;
        {
            pbx::attendant a(call);
            a.number = c.typed;
            decides = a.language_key(3, c.key, partial, action);
        }
        EXPECT_EQ(decides, c.decides) << c.typed;
        EXPECT_EQ(str(action), c.action) << c.typed;
        EXPECT_EQ(partial, c.partial) << c.typed;
        EXPECT_EQ(get(cobjs, call, "i1"), std::string("0 ") + c.number_after + " 0") << c.typed;
        EXPECT_EQ(get(cobjs, call, "lang"), c.lang_after) << c.typed;
    }
}

// A language entry offers the other language in its own folder; one whose
// keys are not a single digit says nothing.
TEST_F(attendant, menu_announces_entries_and_the_other_language)
{
    struct case_ {
        std::map<std::string, std::string> settings;
        const char* lang;
        const char* heard;
    };
    const std::map<std::string, std::string> languages = {
        {"prompt_0", "lang"}, {"first_lang", "en"}, {"second_lang", "de"}};
    auto with = [&](std::map<std::string, std::string> more) {
        for (const auto& [k, v] : languages)
            more.emplace(k, v);
        return more;
    };
    const case_ cases[] = {
        {with({{"input_0", "9"}}), "en", "audio_de/bi_for_language.wav audio_de/bi_press_9.wav"},
        {with({{"input_0", "9"}}), "de", "audio_en/bi_for_language.wav audio_en/bi_press_9.wav"},
        {with({{"input_0", "12"}}), "en", ""},
        {with({{"input_0", "#"}}), "en", ""},
        {{{"prompt_0", "sales"}, {"input_0", "1#"}, {"gap_0", "1"}}, "", "space10 $a/sales.wav $a/bi_1.wav"},
        {{{"prompt_0", "sales"}}, "", ""},
        {{{"input_0", "1"}}, "", ""},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call(c.settings, {}, {{"lang", c.lang}});
        const int32_t row = pbx::tables::users.get(aa_, "id").to_int();
        EXPECT_EQ(str(pbx::attendant_language_prompts(call, row, "prompt_0", "input_0", "gap_0")), c.heard);
    }
}

TEST_F(attendant, recorded_greetings_have_their_file_names)
{
    const std::pair<const char*, const char*> cases[] = {
        {"wavfile", "recordings/att12.wav"}, {"wf3", "recordings/att3_12.wav"}, {"wfx", ""},
        {"wf", ""},                          {"wf1/../x", ""},                  {"other", ""},
    };
    for (const auto& [column, file] : cases)
        EXPECT_EQ(str(pbx::attendant_recording_name(12, column)), file) << column;
    EXPECT_EQ(str(pbx::attendant_recording_name1(12, "4")), "recordings/att4_12.wav");
    EXPECT_EQ(str(pbx::attendant_recording_name1(12, "../../etc/x")), "");
    EXPECT_EQ(str(pbx::attendant_recording_name1(12, "-1")), "");
    EXPECT_EQ(str(pbx::attendant_recording_name2(12)), "recordings/att12.wav");
}

TEST_F(attendant, hang_up_limit_and_release)
{
    const int32_t call = attendant_call({{"hangup", "30"}});
    { pbx::attendant(call).start_timeout(); }
    EXPECT_EQ(timers(call), std::vector<std::string>{"timeout:30"});
    const int32_t none = attendant_call({{"hangup", "0"}});
    { pbx::attendant(none).start_timeout(); }
    EXPECT_TRUE(timers(none).empty());

    const int32_t owned = call_object(d_, {{"type", "hunt"}, {"iu", num(aa_)}, {"is", "x"}, {"i3", "y"}});
    leg(owned, "caller-9");
    const int32_t other = leg(owned, "callee-9");
    drain();
    pbx::attendant_release(owned, other);
    EXPECT_EQ(get(cobjs, owned, "type"), "attendant");
    EXPECT_EQ(get(cobjs, owned, "iu"), "");
    EXPECT_EQ(get(cobjs, owned, "is"), "");
    EXPECT_EQ(get(cobjs, owned, "i3"), "");
    EXPECT_EQ(get(cobjs, owned, "leg"), num(other));
    EXPECT_EQ(music(), std::vector<std::string>{"moh off 0 -512"});
    EXPECT_TRUE(pbx::attendant_state_ringing("redirecting"));
    EXPECT_FALSE(pbx::attendant_state_ringing("ring_redirect"));
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// wire_apps gives the call handling and the web server the attendant's own
// operations, and calls through them reach the attendant.
TEST_F(attendant, wired_operations_are_the_attendants)
{
    using namespace pbx;
    test_support::seam_override s1(call_neighbours.ringing_code_for_leg);
    test_support::seam_override s2(call_neighbours.attendant_release);
    test_support::seam_override s3(call_neighbours.find_cell_phone_owner);
    test_support::seam_override s4(call_applications.attendant_start);
    test_support::seam_override s5(call_applications.attendant_play_state);
    test_support::seam_override s6(call_applications.attendant_on_audio_end);
    test_support::seam_override s7(call_applications.attendant_get_prompts);
    test_support::seam_override s8(call_applications.attendant_set_transfer_back);
    test_support::seam_override s9(web_dispatch.attendant_recording_name);
    test_support::seam_override s10(web_dispatch.attendant_recording_name1);
    test_support::seam_override s11(web_dispatch.attendant_recording_name2);
    wire_apps();
    EXPECT_EQ(call_neighbours.ringing_code_for_leg, &ringing_code_for_leg);
    EXPECT_EQ(call_neighbours.attendant_release, &attendant_release);
    EXPECT_EQ(call_neighbours.find_cell_phone_owner, &find_cell_phone_owner);
    EXPECT_EQ(call_applications.attendant_start, &attendant_start_call);
    EXPECT_EQ(call_applications.attendant_play_state, &attendant_play_state_of_call);
    EXPECT_EQ(call_applications.attendant_on_audio_end, &attendant_audio_end_of_call);
    EXPECT_EQ(call_applications.attendant_get_prompts, &attendant_prompts_of_call);
    EXPECT_EQ(call_applications.attendant_set_transfer_back, &attendant_set_transfer_back);
    EXPECT_EQ(web_dispatch.attendant_recording_name, &attendant_recording_name);
    EXPECT_EQ(web_dispatch.attendant_recording_name1, &attendant_recording_name1);
    EXPECT_EQ(web_dispatch.attendant_recording_name2, &attendant_recording_name2);

    // An auto attendant's call answered through the call handling's entry
    // greets the caller; its end of audio leads to the menu.
    const int32_t call = attendant_call({{"wavfile", "hello.wav"}});
    seen.clear();
    call_applications.attendant_start(call, 0, 1, 0);
    EXPECT_EQ(get(cobjs, call, "is"), "welcome");
    EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [hello.wav space20] end 200 Ok"});
    call_applications.attendant_on_audio_end(call);
    EXPECT_EQ(get(cobjs, call, "is"), "ask_extension");
    call_applications.attendant_play_state(call, "noise");
    EXPECT_EQ(get(cobjs, call, "is"), "noise");

    // A blind transfer back, and the prompts of a screened call.
    call_applications.attendant_set_transfer_back(call, "41");
    EXPECT_EQ(get(cobjs, call, "i5"), "41");
    cobjs.set(call, "is", "ask4", false, false);
    cobjs.set(call, "i2", "recordings/anonymous7.wav", false, false);
    EXPECT_EQ(str(call_applications.attendant_get_prompts(call)),
              "$a/aa_incoming_anonymous.wav recordings/anonymous7.wav $a/aa_trying_to_reach.wav "
              "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_redirect_call.wav $a/aa_park_call.wav "
              "$a/aa_add_callback.wav space50");

    // The greeting the web server records for an attendant's "wf2".
    EXPECT_EQ(str(web_dispatch.attendant_recording_name(aa_, "wf2")), "recordings/att2_" + num(aa_) + ".wav");
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// The attendant's timers: the hang-up limit, a failed blind transfer, the
// operator, the end of the answer wait.
TEST_F(attendant, timers_end_return_or_move_the_call)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
        note({"email_missed_call", num(account), num(call)});
    };
    const int32_t back = account(d_, "extensions", "41");
    const int32_t operator_ext = account(d_, "extensions", "42");
    struct case_ {
        const char* timer;
        const char* state;
        std::map<std::string, std::string> settings;
        const char* return_extension;
        std::string expected; // a noted line, a play, or the state afterwards ("is ...")
    };
    const case_ cases[] = {
        {"timeout", "ask_extension", {}, "", "play * [] 486 Busy Here"},
        {"loopout", "welcome", {}, "", "play * [] 486 Busy Here"},
        {"timeout", "connected", {}, "", "is connected"},
        {"wait", "wait", {}, "", "is welcome"},
        {"wait", "connected", {}, "", "is connected"},
        {"blind", "noise", {}, "41", "i1 " + num(back) + " 41 0"},
        {"blind", "ask_extension", {}, "41", "is ask_extension"},
        {"blind", "ringing", {}, "77", "is ringing"},
        {"operator", "ask_extension", {{"operator", "42 43"}}, "", "attendant_start * " + num(operator_ext)},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call(c.settings, {{"ext", "7"}}, {{"is", c.state}, {"i5", c.return_extension}});
        seen.clear();
        { pbx::attendant(call).on_timeout(c.timer, ""); }
        std::string expected = c.expected;
        if (expected.find('*') != std::string::npos)
            expected.replace(expected.find('*'), 1, expected.rfind("attendant_start", 0) == 0 ? num(call) : num(caller_));
        if (expected.rfind("is ", 0) == 0) {
            EXPECT_EQ("is " + get(cobjs, call, "is"), expected) << c.timer << " " << c.state;
        } else if (expected.rfind("i1 ", 0) == 0) {
            EXPECT_EQ("i1 " + get(cobjs, call, "i1"), expected) << c.timer << " " << c.state;
        } else {
            bool found = false;
            for (const std::string& l : seen)
                found = found || l.rfind(expected, 0) == 0;
            EXPECT_TRUE(found) << c.timer << " " << c.state << ": " << ::testing::PrintToString(seen.lines());
        }
    }
    EXPECT_TRUE(log.has("8 Attendant: Timeout in state ask_extension")) << log.all();
    EXPECT_TRUE(log.has("8 Attendant: Received timeout when connected")) << log.all();
    EXPECT_TRUE(log.has("5 Transfer call back to the origin")) << log.all();
}

TEST_F(attendant, hang_ups_end_the_call_or_return_to_screening)
{
    pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
        note({"email_missed_call", num(account), num(call)});
    };
    const int32_t target = account(d_, "extensions", "41");

    // The caller hangs up while the target rings: a missed call.
    const int32_t call = attendant_call({}, {}, {{"is", "ringing"}, {"i1", num(target) + " 41 0"}});
    const int32_t callee = leg(call, "callee-1", {{"ext", num(target)}});
    seen.clear();
    { pbx::attendant(call).on_hangup(caller_, caller_); }
    EXPECT_EQ(lines("email_missed_call"), std::vector<std::string>{"email_missed_call " + num(target) + " " + num(call)});
    if (cobjs.exists(call)) {
        EXPECT_EQ(get(cobjs, call, "sc"), "487");
        EXPECT_EQ(get(cobjs, call, "tr"), "missed");
    }
    (void)callee;

    // The called party hangs up while it hears who calls: back to ask3.
    const int32_t screened = attendant_call({}, {}, {{"is", "ask4"}});
    const int32_t called = leg(screened, "callee-2", {{"ext", num(target)}});
    seen.clear();
    { pbx::attendant(screened).on_hangup(called, caller_); }
    EXPECT_EQ(get(cobjs, screened, "is"), "ask3");
    EXPECT_TRUE(lines("play").empty());

    // finish with a return extension that is no extension does nothing.
    const int32_t returned = attendant_call({}, {}, {{"is", "noise"}, {"i5", "999"}});
    seen.clear();
    { pbx::attendant(returned).finish("busy", 486, "Busy Here"); }
    EXPECT_EQ(get(cobjs, returned, "is"), "noise");
    EXPECT_TRUE(lines("play").empty());
}

TEST_F(attendant, answers_connect_screen_or_wait_for_the_cell_phone)
{
    const int32_t confirming = account(d_, "extensions", "41", {{"cell_conn", "true"}});
    const int32_t plain = account(d_, "extensions", "42");
    struct case_ {
        const char* state;
        std::map<std::string, std::string> answering;
        bool internal;
        bool connect;
        const char* state_after;
    };
    const case_ cases[] = {
        {"ringing", {{"trunk", "5"}, {"ext", num(confirming)}}, false, false, "ringing"},
        {"ringing", {{"trunk", "5"}, {"ext", num(confirming)}}, true, true, "connected"},
        {"ringing", {{"ext", num(plain)}}, false, true, "connected"},
        {"ask3", {{"ext", num(plain)}}, false, false, "ask4"},
        {"ask3", {{"ext", num(plain)}}, true, true, "connected"},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({}, {}, {{"is", c.state}});
        const int32_t answering = leg(call, "callee-" + num(call), c.answering);
        const int32_t third = leg(call, "third-" + num(call), {{"ext", num(plain)}});
        pbx::set_call_timer(call, 5000, "noanswer", "");
        seen.clear();
        bool connect = false;
        { connect = pbx::attendant(call).on_answer(text("callee-" + num(call)), c.internal); }
        EXPECT_EQ(connect, c.connect) << c.state << c.internal;
        EXPECT_EQ(get(cobjs, call, "is"), c.state_after) << c.state << c.internal;
        if (c.connect) {
            EXPECT_EQ(get(cobjs, call, "sc"), "200");
            EXPECT_TRUE(timers(call).empty());
        } else {
            // The answering party hears the announcement once.
            const std::vector<std::string> plays = lines("play " + num(answering));
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_NE(plays[0].find("aa_connect_call.wav"), std::string::npos) << plays[0];
            EXPECT_NE(plays[0].find("] end 200 Ok"), std::string::npos) << plays[0];
        }
        // Screening ends the other phones with 1487.
        const std::vector<std::string> third_plays = lines("play " + num(third));
        EXPECT_EQ(third_plays.size(), std::string(c.state_after) == "ask4" ? 1u : 0u);
    }
}

// The call timers reach the wired attendant: "wait" ends the answer wait;
// the mailbox prefix of the dialling is the attendant's.
TEST_F(attendant, wired_timer_reaches_the_attendant)
{
    test_support::seam_override s1(pbx::call_applications.attendant_on_timeout);
    test_support::seam_override s4(pbx::call_applications.attendant_mailbox_prefix);
    pbx::wire_apps();
    EXPECT_EQ(pbx::call_applications.attendant_on_timeout, &pbx::attendant_timeout_of_call);
    EXPECT_EQ(pbx::call_applications.attendant_mailbox_prefix, &pbx::attendant_mailbox_prefix);

    const int32_t call = attendant_call({{"answer_wait", "0"}}, {{"trunk", "5"}});
    { pbx::attendant(call).start(0, true, 0); }
    ASSERT_EQ(get(cobjs, call, "is"), "wait");
    pbx::call_timeout(call, 0, "wait", "");
    EXPECT_EQ(get(cobjs, call, "is"), "welcome");

    // A called leg that hangs up before it answered leaves the caller with
    // the attendant.
    const int32_t callee = leg(call, "callee-1", {{"ext", "7"}});
    pbx::attendant_hangup_of_call(call, callee, caller_);
    EXPECT_TRUE(cobjs.exists(call));
    EXPECT_EQ(get(cobjs, call, "is"), "welcome");
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// Do-not-disturb gives way to a caller allowed to disturb and in class
// rooms; the wired presence asks this rule.
TEST_F(attendant, do_not_disturb_holds_unless_the_caller_may_disturb)
{
    pbx::call_control.check_permission = [](int32_t, int32_t other, const shared_string& p, int32_t) {
        return p.equals("disturb") && other == 99;
    };
    pbx::tables::domains.set(d_, "callclassroom", "true", false, false);
    struct case_ {
        std::map<std::string, std::string> settings;
        int32_t caller;
        bool active;
    };
    const case_ cases[] = {
        {{}, 0, false},
        {{{"dnd", "true"}}, 0, true},
        {{{"dnd", "true"}}, 5, true},
        {{{"dnd", "true"}}, 99, false},
        {{{"dnd", "true"}, {"euse", "class"}}, 5, false},
        {{{"dnd", "TRUE"}}, 5, false},
    };
    for (const case_& c : cases) {
        const int32_t ext = account(d_, "extensions", "41", c.settings);
        EXPECT_EQ(pbx::extension_dnd_active(ext, c.caller), c.active) << c.caller;
    }

    test_support::seam_override dnd(pbx::dialog_neighbours.extension_dnd_active);
    test_support::seam_override adr(pbx::call_neighbours.adrbook_find_number);
    pbx::wire_apps();
    EXPECT_EQ(pbx::dialog_neighbours.extension_dnd_active, &pbx::extension_dnd_active);
    EXPECT_EQ(pbx::call_neighbours.adrbook_find_number, &pbx::adrbook_find_number);
    const int32_t ext = account(d_, "extensions", "43", {{"dnd", "true"}});
    EXPECT_FALSE(pbx::dialog_neighbours.extension_dnd_active(ext, 99));
}

TEST_F(attendant, address_book_numbers_are_found_for_the_user_then_the_domain)
{
    const int32_t other = domain("b.example.com");
    const int32_t own_fax = add(pbx::tables::adrbook, {{"domain", num(d_)}, {"user", "7"}, {"fax", "+1555"}});
    const int32_t shared_number = add(pbx::tables::adrbook, {{"domain", num(d_)}, {"number", "+1555"}});
    add(pbx::tables::adrbook, {{"domain", num(other)}, {"mobile", "+1666"}});
    const int32_t shared_mobile = add(pbx::tables::adrbook, {{"domain", num(d_)}, {"mobile", "+1777"}});
    EXPECT_EQ(pbx::adrbook_find_number(d_, 7, "+1555"), own_fax);
    EXPECT_EQ(pbx::adrbook_find_number(d_, 8, "+1555"), shared_number);
    EXPECT_EQ(pbx::adrbook_find_number(d_, 0, "+1555"), shared_number);
    EXPECT_EQ(pbx::adrbook_find_number(d_, 0, "+1666"), 0);
    EXPECT_EQ(pbx::adrbook_find_number(d_, 7, "+1777"), shared_mobile);
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// The domain's mailbox prefix 8 names mailboxes; an external voicemail
// turns it off; a mailbox with a return extension re-welcomes it.
TEST_F(attendant, mailbox_prefix_names_mailboxes_and_options)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    pbx::tables::domains.set(d_, "mb_prefix", "8", false, false);
    const int32_t own = account(d_, "extensions", "40");
    const int32_t e123 = account(d_, "extensions", "123");
    const int32_t e1 = account(d_, "extensions", "1");
    const int32_t off = account(d_, "extensions", "124", {{"mb_enable", "false"}});
    (void)off;
    struct case_ {
        const char* number;
        int32_t caller;
        int32_t mailbox;
        const char* option;
    };
    const case_ cases[] = {
        {"8123*2", 0, e123, "2"}, {"8123", 0, e123, "0"}, {"8", own, own, "0"}, {"8*", own, own, "0"},
        {"8*1", own, e1, "0"},    {"8", 0, 0, "0"},       {"8124", 0, 0, "0"},  {"9123", 0, 0, "0"},
        {"8777", 0, 0, "0"},
    };
    for (const case_& c : cases) {
        shared_string option("x");
        EXPECT_EQ(pbx::attendant_mailbox_prefix(d_, c.number, option, c.caller), c.mailbox) << c.number;
        EXPECT_EQ(str(option), c.option) << c.number;
    }
    pbx::tables::domains.set(d_, "voicemail", "+15550100", false, false);
    shared_string option;
    EXPECT_EQ(pbx::attendant_mailbox_prefix(d_, "8123", option, 0), 0);
    EXPECT_TRUE(log.has("7 Mailbox prefix ignored because external voicemail in use")) << log.all();

    // to_mailbox: into the target's mailbox, or back to the extension that
    // transferred the call.
    pbx::call_applications.mailbox_answer = [](int32_t call, const shared_string& value) {
        note({"mailbox_answer", num(call), str(value)});
    };
    const int32_t call = attendant_call({}, {}, {{"i1", num(e123) + " 123 0"}});
    seen.clear();
    {
        pbx::attendant a(call);
        a.to_mailbox("2");
        EXPECT_EQ(a.cobj, 0);
    }
    EXPECT_EQ(get(cobjs, call, "type"), "mailbox");
    EXPECT_EQ(get(cobjs, call, "iu"), num(e123));
    EXPECT_EQ(lines("mailbox_answer"), std::vector<std::string>{"mailbox_answer " + num(call) + " 2"});

    const int32_t back = attendant_call({}, {}, {{"i1", num(e123) + " 123 0"}, {"i5", "1"}});
    seen.clear();
    { pbx::attendant(back).to_mailbox("0"); }
    EXPECT_TRUE(lines("mailbox_answer").empty());
    EXPECT_EQ(get(cobjs, back, "type"), "attendant");
    EXPECT_EQ(get(cobjs, back, "i1").substr(0, num(e1).size() + 3), num(e1) + " 1 ");
}

} // namespace attendant_test_cpp
