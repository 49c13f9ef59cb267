/*
 * Runs the auto attendant against fakes and checks how it greets, waits, leads through its menu,
 * rings extensions and ends calls. A test writes settings, a call row and its legs, builds an
 * attendant on that call and triggers one step. Function pointers into other parts are replaced by
 * lambdas that note their arguments in seen, between the dialog states sent to the ports. An
 * attendant saves its state to the call row when it is destroyed, so checks on the row come after
 * that. Bus messages stay queued until drained, so set-up traffic is drained before the messages
 * of a step are checked.
 */
#include "apps/attendant/attendant.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "call/leg_event.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"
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
    // The flags have a fixed order, so tests can compare whole lines: leg 12 repeating a cached
    // file reads "play 12 [x.wav] repeat cache 183 Session Progress". The brackets stay when there
    // is no file, which makes a bare refusal show as "play 12 [] 486 Busy Here".
    return "play " + std::to_string(d.leg) + " [" + d.file + "]" + (d.loop ? " repeat" : "") +
           (d.report_end ? " end" : "") + (d.caching ? " cache" : "") + " " + std::to_string(d.code) + " " + d.reason;
}

// Base of the tests here: a domain with country code 1 and area code 212, one service flag that is
// on ("night") and one that is off ("day"), and fakes that note what the attendant asks of other
// parts. The helpers build a call and read back notes, music and timers.
class attendant : public app_fixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first, since the domain, the accounts and the notes below are
        // made with its helpers.
        app_fixture::SetUp();
        seen.keep_dialog_states(dialog_line);
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        // The two flags differ only in what the fake below answers for their account ids. Tests
        // name them by account name in settings such as "wc3" or "flag", or by id in "cell_night".
        flag_on_ = account(d_, "srvflags", "night");
        flag_off_ = account(d_, "srvflags", "day");
        // The lambda has no capture, which is why the flag ids it compares are static members. An
        // id other than the "night" account reads "false", so an account that is not a flag cannot
        // pass for one that is on.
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
        // Notes four numbers in the order call, account, flag, alias. Tests that want to compare
        // the whole line without the alias put in a version of their own that notes three.
        pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t alias) {
            note({"attendant_start", num(call), num(account), num(flag), num(alias)});
        };
    }
    void TearDown() override
    {
        // Setting 157 is rewritten by the ringing code test. It goes back to "false" here, before
        // the base fixture is torn down, so that the value does not carry over into a later test.
        pbx::ctrl_write_setting(157, shared_string("false"));
        app_fixture::TearDown();
    }

    // An auto attendant with the settings and a call it owns, whose caller
    // leg has the columns.
    int32_t attendant_call(const std::map<std::string, std::string>& settings,
                           const std::map<std::string, std::string>& leg_columns = {},
                           const std::map<std::string, std::string>& call_columns = {})
    {
        // Each use creates a new account and stores it in aa_, and its caller leg in caller_. In a
        // test with several calls both members therefore belong to the latest one, and checks on
        // an earlier call must keep their own ids.
        aa_ = account(d_, "attendants", "800", settings);
        std::map<std::string, std::string> columns = call_columns;
        // Type and owner are written after the test's columns are copied, so "type" and "iu"
        // passed by a test have no effect. The owner column "iu" is what links the call to its
        // settings; a call without it has none.
        columns["type"] = "attendant";
        columns["iu"] = num(aa_);
        const int32_t call = call_object(d_, columns);
        caller_ = leg(call, "caller-1", leg_columns);
        return call;
    }
    // Picks the noted lines that begin with the prefix, in the order they were noted. The prefix
    // may end inside a word: "email" finds both "email_blacklist_drop" and
    // "email_blacklist_drop_domain".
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
        // Draining empties the queue, so messages of other types are lost here. A test that also
        // needs recordings or ring requests has to loop over drain() itself instead of calling
        // music() first.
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
        // The timers of one call are chained through call_next, so the walk sees this call's
        // timers and no others.
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + std::to_string(t->timer.remaining_seconds()));
        // Sorted by text, so that expected lists do not depend on the order of arming:
        // "extension:15" comes before "mailbox:20" whichever was set first.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Static so that captureless lambdas can read them; SetUp gives them new ids for each test.
    inline static int32_t flag_on_ = 0;
    inline static int32_t flag_off_ = 0;
    int32_t d_ = 0;
    int32_t aa_ = 0;
    int32_t caller_ = 0;
};

// The codes "0" to "5" map to pauses that add up to 5, 10, 20, 30, 40 and 50, put together from
// the pieces space5, space10 and space20. An empty code and a number outside that range both give
// space20.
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
    // Files from "wavfile" and "wf" settings are used as written, while the default greeting and
    // "def_file" get the "$a/" folder in front. In the sixth row "wc3" names the flag that is on,
    // so three.wav wins over w.wav, and "def_gap" 1 adds space10. With "play_def" off and no
    // "def_gap" the pause is space5, where the other rows without a gap have space20.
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
        // The state is set on the object directly, so run_state only builds the play list for
        // "welcome" and none of the steps of a real start take part.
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
    // Each row after the first lacks one condition for waiting: no "answer_wait", an extension
    // instead of a trunk, or a call that is already connected. Those three go straight to the
    // greeting with 200, while the first repeats noise with 183 and arms a one-second timer.
    const case_ cases[] = {
        {"0", {{"trunk", "5"}}, "", "wait", "[audio_moh/noise.wav] repeat cache 183 Session Progress", {"wait:1"}},
        {"", {{"trunk", "5"}}, "", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
        {"3", {{"ext", "7"}}, "", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
        {"3", {{"trunk", "5"}}, "connected", "welcome", "[audio_en/aa_welcome_auto.wav space20] end 200 Ok", {}},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"answer_wait", c.answer_wait}}, c.leg, {{"state", c.call_state}});
        // Cleared after the call is built, so that the only play counted below is the one that
        // start itself causes.
        seen.clear();
        { pbx::attendant(call).start(0, true, 0); }
        // The attendant in the braces above is gone by now and has written its state, so the row
        // holds the first state rather than the value from before the start.
        EXPECT_EQ(get(cobjs, call, "is"), c.first_state) << c.answer_wait;
        // Holds for all four rows: the row's "state" is "connected" even while the caller still
        // waits with 183. The attendant's own state is in "is".
        EXPECT_EQ(get(cobjs, call, "state"), "connected");
        const std::vector<std::string> plays = lines("play");
        // An assertion that stops the test, because the next line reads the first element.
        ASSERT_EQ(plays.size(), 1u) << c.answer_wait;
        EXPECT_EQ(plays[0], "play " + num(caller_) + " " + c.heard);
        EXPECT_EQ(timers(call), c.timers);
    }
}

// The setting is written "Start" with a capital and must still work. There are two ways into the
// greeting, a full start and a direct welcome, and the trigger has to send both to the name search
// instead.
TEST_F(attendant, name_trigger_start_enters_name_search_in_start_and_welcome)
{
    // The value is printed with a failed check, so the message tells which of the two entries went
    // wrong.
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
    // Volume 50 becomes a gain of 50 * 65536 / 100 = 32768, so a volume of 100 would be 65536. The
    // step of 4 is positive because the music is raised.
    const int32_t moh = add(pbx::tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"volume", "50"}});
    const int32_t call = attendant_call({{"moh", num(moh)}, {"announce", "paging1"}});
    // Building the rows may have queued messages; they go now so that music() sees only what start
    // sends.
    drain();
    seen.clear();
    { pbx::attendant(call).start(0, true, 0); }
    EXPECT_EQ(lines("announce_call"), std::vector<std::string>{"announce_call " + num(call) + " paging1"});
    EXPECT_EQ(music(), std::vector<std::string>{"moh source " + std::to_string(50 * 65536 / 100) + " 4"});

    { pbx::attendant(call).welcome("", false); }
    EXPECT_TRUE(music().empty());

    // Built without an owner account, so there are no settings to read an announcement from. The
    // caller is still greeted: the state ends as "welcome".
    const int32_t bare = call_object(d_, {{"type", "attendant"}});
    leg(bare, "caller-2");
    seen.clear();
    { pbx::attendant(bare).start(0, true, 0); }
    EXPECT_TRUE(lines("announce_call").empty());
    EXPECT_EQ(get(cobjs, bare, "is"), "welcome");
}

TEST_F(attendant, black_listed_caller_is_dropped_or_sent_to_the_spam_destination)
{
    // Captured lines begin with their level, as in "5 Attendant: ...", so the expected texts below
    // check the level along with the words.
    test_support::log_capture log(pbx::log_category_app, 7);
    const int32_t ext = account(d_, "extensions", "41");
    struct case_ {
        bool to_extension;
        const char* mail;
    };
    // The mail depends on who was called. A call to an extension notes that extension and then the
    // number, a call to the attendant itself the number and then the domain. The two prefixes are
    // completed below, where the ids are known.
    for (const case_& c : {case_{false, "email_blacklist_drop_domain +12125550111 "},
                           case_{true, "email_blacklist_drop "}}) {
        // The caller comes in as 2125550111, ten digits. With the domain's country code 1 it is
        // reported as +12125550111 in the mail and in the log.
        const int32_t call = attendant_call({}, {{"trunk", "5"}},
                                            {{"score", "black"}, {"from", "<sip:2125550111@x.example.com>"}});
        seen.clear();
        { pbx::attendant(call).start(c.to_extension ? ext : 0, false, 0); }
        // Only the part that varies is added: for an extension its id and the number, for the
        // domain its id, as the number is already in the prefix.
        const std::string mail = c.to_extension ? std::string(c.mail) + num(ext) + " +12125550111"
                                                : std::string(c.mail) + num(d_);
        EXPECT_EQ(lines("email"), std::vector<std::string>{mail});
        // An empty play list with an error code is how a refusal of the caller's leg looks in the
        // notes. It must be the only play, so no greeting was heard before.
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
        // The object is kept in a named variable, so that its fields can be checked and changed
        // before its end would write them back.
        pbx::attendant a(call);
        a.start(0, true, 0);
        EXPECT_EQ(a.cobj, 0);
        // Set after the call was given away. If the object still wrote its state on destruction,
        // the row would read "after" below.
        a.state = "after";
    }
    EXPECT_TRUE(lines("email").empty());
    EXPECT_TRUE(log.has("7 Attendant: Call being redirected to +12125550199 because of suspected SPAM detection"))
        << log.all();
    // The new owner may already have removed the row, so its content is checked only while it
    // exists.
    if (cobjs.exists(call)) {
        EXPECT_NE(get(cobjs, call, "is"), "after");
    }
}

// An extension caller without the "pcall" permission: forwarded on busy to
// another account when the forward's time condition holds, refused with
// 403, or told "pdenied" when connected.
TEST_F(attendant, caller_without_permission_is_forwarded_refused_or_denied)
{
    // Grants every permission but "pcall", so the refusals below come from this one rule.
    pbx::call_control.check_permission = [](int32_t, int32_t, const shared_string& p, int32_t) {
        return p.not_equals("pcall");
    };
    const int32_t from_ext = account(d_, "extensions", "40");
    struct case_ {
        const char* cfb;
        const char* call_state;
        std::string expected; // the noted line or the caller's play
        const char* times = "";   // cfb_times
        const char* numbers = ""; // cfb_numbers
    };
    // The forwarding columns of this one extension are rewritten for each case below, so it is
    // made once with an empty "cfb".
    const int32_t target = account(d_, "extensions", "41", {{"cfb", ""}});
    const int32_t other = account(d_, "extensions", "42");
    // The star stands for an id that is known only when the case runs. A forward to 42 starts the
    // attendant for that account; a forward to the target or back to the caller would lead in a
    // circle and ends in 403, the same as having no forward.
    const case_ cases[] = {
        {"42", "", "attendant_start * " + num(other) + " 0"},
        {"41", "", "play * [] 403 Forbidden"},  // back to the target itself
        {"40", "", "play * [] 403 Forbidden"},  // back to the caller
        {"", "", "play * [] 403 Forbidden"},
        {"", "connected", "play * [audio_en/code_unavailable.wav] end 200 Ok"},
        // The forward's time condition: its flag "day" is off, so it
        // holds; "night" is on; and the caller is internal.
        {"42", "", "attendant_start * " + num(other) + " 0", R"({"selected":"day"})"},
        {"42", "", "play * [] 403 Forbidden", R"({"selected":"night"})"},
        {"42", "", "play * [] 403 Forbidden", "", "external"},
        {"42", "", "attendant_start * " + num(other) + " 0", "", "internal"},
    };
    // All three forwarding columns are set in every round, also to empty, because the target is
    // shared and a condition left from the case before would decide the next one.
    for (const case_& c : cases) {
        // The "id" column of an account's users row is its row in the extensions table, and that
        // table holds the forwarding settings.
        const int32_t row = pbx::tables::users.get(target, "id").to_int();
        pbx::tables::extensions.set(row, "cfb", c.cfb, false, false);
        pbx::tables::extensions.set(row, "cfb_times", c.times, false, false);
        pbx::tables::extensions.set(row, "cfb_numbers", c.numbers, false, false);
        // Built by hand rather than with attendant_call, so the call has no attendant account and
        // the target extension is what start works on.
        const int32_t call = call_object(d_, {{"type", "attendant"}, {"state", c.call_state}});
        caller_ = leg(call, "caller-" + num(call), {{"ext", num(from_ext)}});
        seen.clear();
        { pbx::attendant(call).start(target, false, 0); }
        // The star becomes the call's id in "attendant_start * ..." and the caller's leg in "play
        // * ...". The comparison below is by prefix, so the alias at the end of a noted start is
        // left open.
        std::string expected = c.expected;
        expected.replace(expected.find('*'), 1, expected.rfind("attendant_start", 0) == 0 ? num(call) : num(caller_));
        bool found = false;
        for (const std::string& l : seen)
            found = found || l.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << c.cfb << " " << c.call_state << " " << c.times << " " << c.numbers << ": "
                           << ::testing::PrintToString(seen.lines());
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
    // States that leave the caller waiting repeat their sound under a provisional response;
    // greeting and question play once with 200 and ask for a report at the end, which is what
    // moves the attendant on. "noise" differs from "ringing" only in its code 100, and "busy"
    // repeats without the cache flag.
    const case_ cases[] = {
        {"noise", " repeat cache", "100 Session Progress"}, {"ringing", " repeat cache", "183 Session Progress"},
        {"wait", " repeat cache", "183 Session Progress"},  {"busy", " repeat", "183 Session Progress"},
        {"welcome", " end", "200 Ok"},                      {"ask_cb", " end", "200 Ok"},
    };
    const int32_t call = attendant_call({}, {{"ext", "7"}});
    // One call serves all rows. That works because each round sets the state itself and clears the
    // notes first.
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
    // The leg names a real trunk row here, since the ringing code is looked up in it. The same
    // state "ringing" gave 183 above for the extension caller.
    const int32_t trunk_call = attendant_call({}, {{"trunk", num(trunk)}});
    seen.clear();
    {
        pbx::attendant a(trunk_call);
        a.state = "ringing";
        a.call_progress("x.wav");
    }
    EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [x.wav] repeat cache 180 Ringing"});
}

// Three sources in a fixed order. A leg with a trunk follows that trunk's "ring180" and ignores
// the system setting, a leg with an extension follows the system setting, and a leg with neither
// gives 183 even if the system says "true".
TEST_F(attendant, ringing_code_comes_from_the_trunk_or_the_system)
{
    const int32_t ring180 = add(pbx::tables::trunks, {{"ring180", "TRUE"}});
    const int32_t ring183 = add(pbx::tables::trunks, {{"ring180", ""}});
    struct case_ {
        std::map<std::string, std::string> leg;
        const char* system;
        int32_t code;
    };
    // "TRUE" and "True" count as on, so case does not matter. An empty value counts as off, for
    // the trunk as well as for the system.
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
    // Runs once without and once with an operator, which decides the name of the last timer. The
    // check reads the first character of the text, so the empty string selects "loopout".
    for (const char* op : {"", "100 200"}) {
        const int32_t call =
            attendant_call({{"welcome_loop", "2"}, {"operator", op}, {"timeout", "5"}, {"play_def", "false"}});
        { pbx::attendant(call).welcome("", false); }
        std::vector<std::string> states;
        // Each pass is a new object that reports one end of audio, so the loop count has to
        // survive in the call row between the passes.
        for (int i = 0; i < 4; ++i) {
            { pbx::attendant(call).on_audio_end(); }
            states.push_back(get(cobjs, call, "is"));
        }
        // With two loops the first two ends go to the menu and back to the greeting, the third to
        // the menu again. The fourth finds the loops used up: the state stays and only a timer is
        // left.
        EXPECT_EQ(states, (std::vector<std::string>{"ask_extension", "welcome", "ask_extension", "ask_extension"}));
        // The operator timer of the greeting's end is replaced by the
        // one-second timer of the last loop.
        EXPECT_EQ(timers(call), std::vector<std::string>{*op ? "operator:1" : "loopout:1"}) << op;
    }
}

// A table of what follows when a prompt has been played. Errors the caller can correct lead back
// to the menu, or to the question they came from, as "action_wrong_pin" goes to "action_pin".
// Final messages such as "action_thanks" end the call with 486.
TEST_F(attendant, end_of_audio_moves_each_state_on)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* state;
        bool settings;
        const char* next;     // the state afterwards; "-" when the call was hung up
    };
    // "busy" and "blocked" appear twice. With an attendant's settings there is a menu to return
    // to; without them the call is hung up.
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
        // The call without settings is created by hand, so caller_ must be set here too, or the
        // check for the 486 would look at the leg of the case before.
        if (c.settings) {
            call = attendant_call({});
        } else {
            call = call_object(d_, {{"type", "attendant"}});
            caller_ = leg(call, "caller-" + num(call));
        }
        cobjs.set(call, "is", c.state, false, false);
        // The column holds account, typed number and alias, separated by spaces. The 12 in the
        // middle stands for keys left over from an earlier entry.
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
        // Going back to the menu drops the typed keys, so "0 12 0" becomes "0  0", with two spaces
        // around the empty number. Kept keys would be put in front of the caller's next entry.
        if (std::string(c.next) == "ask_extension") {
            EXPECT_EQ(get(cobjs, call, "i1"), "0  0") << c.state;
        }
    }
    EXPECT_TRUE(log.has("7 Attendant: Hang up because of end of audio in state busy")) << log.all();

    // A state the code does not know is logged at level 0, and the end of audio is otherwise
    // survived without a crash of the test.
    const int32_t call = attendant_call({});
    cobjs.set(call, "is", "bogus", false, false);
    { pbx::attendant(call).on_audio_end(); }
    EXPECT_TRUE(log.has("0 Attendant: Illegal state bogus")) << log.all();
}

// Music under the states: up for greeting and menu, off or ducked for the
// others; entering the same state again leaves it and the "press" timer.
TEST_F(attendant, state_changes_set_the_music_and_reentry_keeps_it)
{
    // Volume 80 is used for the whole table: full music is 80 * 65536 / 100 = 52428.
    const int32_t moh = add(pbx::tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"volume", "80"}});
    struct case_ {
        const char* muting;
        const char* state;
        std::string music;
    };
    // A "muting" of 20 plays the music at 20 percent of its volume: 20 * 80 * 65536 / 10000 =
    // 10485. Without it the music goes off under "noise", at gain 0. Both go down in negative
    // steps, larger for switching off; the menu comes back up with step 4.
    const case_ cases[] = {
        {"", "noise", "moh off 0 -512"},
        {"20", "noise", "moh source " + std::to_string(20 * 80 * 65536 / 10000) + " -128"},
        {"", "ask_extension", "moh source " + std::to_string(80 * 65536 / 100) + " 4"},
    };
    for (const case_& c : cases) {
        const int32_t call = attendant_call({{"moh", num(moh)}, {"muting", c.muting}});
        // The row starts in another state, so the first play_state is a real change. The "press"
        // timer armed next has to fall with it.
        cobjs.set(call, "is", "welcome", false, false);
        pbx::set_call_timer(call, 5000, "press", "");
        drain();
        { pbx::attendant(call).play_state(c.state); }
        EXPECT_EQ(music(), std::vector<std::string>{c.music}) << c.state << c.muting;
        EXPECT_TRUE(timers(call).empty());

        // The state is now the one that is about to be entered again. This time the timer must
        // survive and no music is sent, but the play list itself goes out once more.
        pbx::set_call_timer(call, 5000, "press", "");
        seen.clear();
        { pbx::attendant(call).play_state(c.state); }
        EXPECT_TRUE(music().empty());
        EXPECT_EQ(timers(call), std::vector<std::string>{"press:5"});
        EXPECT_EQ(lines("play").size(), 1u) << c.state;
    }
}

// Entering "ask2" starts a recording named "recname" and leaves its file name in "i2". Leaving the
// state sends the same name with an empty file, which is the stop.
TEST_F(attendant, recording_the_name_numbers_files_and_stops_on_leaving)
{
    using namespace pbx::media_cmd_fields;
    std::vector<std::string> files;
    // Two calls are made, so that the file numbers can be compared after the loop.
    for (int i = 0; i < 2; ++i) {
        const int32_t call = attendant_call({});
        cobjs.set(call, "is", "ask1", false, false);
        seen.clear();
        drain();
        { pbx::attendant(call).on_audio_end(); }
        EXPECT_EQ(lines("play"), std::vector<std::string>{"play " + num(caller_) + " [] 200 Ok"});
        // Kept for later and also used just below: the file in the row and the file sent to the
        // media side must be the same.
        files.push_back(get(cobjs, call, "i2"));
        std::vector<std::string> recordings;
        // The recordings are picked out by hand because music() would drain the queue and drop
        // them.
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_recording)
                recordings.push_back(m.get(tag_name) + " " + m.get(tag_file));
        EXPECT_EQ(recordings, std::vector<std::string>{"recname " + files.back()});

        { pbx::attendant(call).play_state("ask_extension"); }
        recordings.clear();
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_recording)
                recordings.push_back(m.get(tag_name) + " [" + m.get(tag_file) + "]");
        // The brackets make the empty file visible in the expected text.
        EXPECT_EQ(recordings, std::vector<std::string>{"recname []"});
    }
    // One counter for the process, from 1.
    const int first = std::stoi(files[0].substr(std::string("recordings/anonymous").size()));
    // An earlier test in the same process may have recorded too, so the first number is only known
    // to be at least 1. The second must be exactly one higher. Reading the number stops at ".wav".
    EXPECT_GE(first, 1);
    EXPECT_EQ(files[1], "recordings/anonymous" + std::to_string(first + 1) + ".wav");
}

// Two separate questions: whether a cell phone with this number may be used at all, and whether it
// may ring at this hour.
TEST_F(attendant, cell_phone_rules_and_hours)
{
    struct case_ {
        std::map<std::string, std::string> settings;
        bool allowed;
    };
    // The order of the rules shows in the rows. "disable_cell" wins over "cell_always", and
    // "cell_always" over "cell_never"; with no match the number is allowed. The lists are
    // separated by any run of spaces, and a % at the end of a pattern matches the rest, so +1212%
    // covers +12125550111.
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

    // Answers true when the holiday text or the second of the seven days is "closed". That second
    // entry is the one filled from "hours_mon". True here means that the cell phone is out of
    // hours.
    pbx::apps_neighbours.week_hours_match = [](const shared_string&, const shared_string& holidays,
                                               const shared_string (&days)[7], bool) {
        return holidays.equals("closed") || days[1].equals("closed");
    };
    // Only "specify" looks at the hours. An account id is taken as a service flag, and a flag that
    // is on means night, so the phone stays silent. "never" and an empty setting leave it in
    // hours.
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

// Cell phone numbers are not unique across domains, so the owner has to belong to the domain that
// asks. Without an owner the answer is 0.
TEST_F(attendant, cell_phone_owner_is_found_in_the_domain_and_by_seven_digits)
{
    const int32_t other_domain = domain("b.example.com");
    const int32_t foreign = account(other_domain, "extensions", "41");
    const int32_t mine = account(d_, "extensions", "42");
    // The other domain's row is added first on purpose: a look-up that took the first row with the
    // number would return the foreign extension.
    add(pbx::tables::cells, {{"number", "+12125550111"}, {"user", num(foreign)}});
    add(pbx::tables::cells, {{"number", "+12125550111"}, {"user", num(mine)}});
    add(pbx::tables::cells, {{"number", "5550122"}, {"user", num(mine)}});
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550111"), mine);
    EXPECT_EQ(pbx::find_cell_phone_owner(other_domain, "+12125550111"), foreign);
    EXPECT_EQ(pbx::find_cell_phone_owner(d_, "+12125550122"), 0);
    pbx::tables::domains.set(d_, "seven_digits", "true", false, false);
    // With "seven_digits" on, +12125550122 is also tried as 5550122, the way the third row stores
    // it. Before the switch the same look-up gave 0, and a number in no row still does.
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
        // The time comes in milliseconds and a little has passed since it was computed. Adding 500
        // before the division rounds to the nearest second, so 9998 left gives 10 and not 9.
        due_in = (int64_t(at) - int64_t(pbx::time_ms::now().value) + 500) / 1000;
        note({"scheduled_calls_add", num(account), str(kind), str(first)});
    };
    struct case_ {
        std::map<std::string, std::string> owner;
        bool taken;
        const char* log_line;
        bool counted;
    };
    // The checks run one after another: without "mb_pin" the call is ordinary, with "no_vpa" it is
    // too, and only then is the caller taken for the extension. In call-back mode the call is
    // taken over, and the caller's leg is not given the extension.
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
        // The caller's number is the one in the owner's cell phone row, and the leg comes from a
        // trunk.
        const int32_t call = attendant_call({}, {{"trunk", "5"}}, {{"from", "<sip:+12125550111@x.example.com>"}});
        seen.clear();
        bool taken = false;
        { taken = pbx::attendant(call).cell_phone_caller(); }
        EXPECT_EQ(taken, c.taken);
        if (c.log_line != nullptr) {
            EXPECT_TRUE(log.has(c.log_line)) << log.all();
        }
        // Counting as the extension means that its id is written to the "ext" column of the
        // caller's leg. An empty column shows that the caller stayed an outside one.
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
        // The next round uses the same number for another owner. If these rows stayed, the look-up
        // could find the account of the case before.
        pbx::tables::cells.remove(cell);
        pbx::tables::users.remove(owner);
    }
}

// The two settings are lists read side by side: the first flag belongs to the first destination,
// the second to the second. The first pair whose flag holds takes the call, and a flag or a
// destination without a partner does nothing.
TEST_F(attendant, night_service_takes_the_first_pair_whose_flag_holds)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    struct case_ {
        const char* flag;
        const char* night;
        bool taken;
    };
    // In the first row "day" is off, so 41 is passed over; "NIGHT" is on, so the call goes to 42.
    // The entry "#T" holds without any flag, but in the third row it has no destination left. In
    // the fourth, 800 is an ordinary account, which is logged and skipped before "#T" sends the
    // call to 42.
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
            // When the call was taken the object had let go of it, so "after" was not saved and
            // "before" is still there. When it stayed, the new state was saved as usual.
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
    // The action is "r" for an entry that replaces the typed keys by its "code", and "l" for one
    // that changes the language and empties them. A language entry goes to the second language,
    // unless that one is already in use; then it goes back to the first, which may be empty. Each
    // X takes one digit, so "12" against "1XX" is the start of a match and waits, while "22" is
    // none.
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
            // The typed number does not contain a closing "#", which is passed only as the key.
            // For "5#" the number is "5" in both rows, and the key decides: "#" completes the
            // entry, "5" leaves it partial.
            a.number = c.typed;
            decides = a.language_key(3, c.key, partial, action);
        }
        EXPECT_EQ(decides, c.decides) << c.typed;
        EXPECT_EQ(str(action), c.action) << c.typed;
        EXPECT_EQ(partial, c.partial) << c.typed;
        // The number lies between account and alias, both 0 here. After a match it is the entry's
        // code, as in "0 41 0"; without one it is what the caller typed.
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
    // emplace leaves a key that is already there alone, so a row's own settings win over the
    // shared language settings.
    auto with = [&](std::map<std::string, std::string> more) {
        for (const auto& [k, v] : languages)
            more.emplace(k, v);
        return more;
    };
    // The caller hears the language that is not in use: with "en" the files come from audio_de,
    // with "de" from audio_en. The language keys "12" and "#" give nothing. An ordinary entry
    // needs both a prompt and keys, and starts with its own pause; for "1#" the file is bi_1.wav.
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
        // The prompts are read from the attendant's settings row, which the "id" column of the
        // users row points to.
        const int32_t row = pbx::tables::users.get(aa_, "id").to_int();
        EXPECT_EQ(str(pbx::attendant_language_prompts(call, row, "prompt_0", "input_0", "gap_0")), c.heard);
    }
}

// The file name is made from the column and the account, here 12. "wavfile" gives att12.wav and
// "wf3" gives att3_12.wav. A suffix that is not a plain number gives an empty name, which applies
// to the column form and to the form that takes the number alone.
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

// The "hangup" setting is a number of seconds: 30 arms a "timeout" timer, 0 arms none. The second
// half checks what is left of a call when it is released.
TEST_F(attendant, hang_up_limit_and_release)
{
    const int32_t call = attendant_call({{"hangup", "30"}});
    { pbx::attendant(call).start_timeout(); }
    EXPECT_EQ(timers(call), std::vector<std::string>{"timeout:30"});
    const int32_t none = attendant_call({{"hangup", "0"}});
    { pbx::attendant(none).start_timeout(); }
    EXPECT_TRUE(timers(none).empty());

    // The columns are filled with values that the release must clear. The call also has a type
    // other than attendant, since calls of other applications can be released as well.
    const int32_t owned = call_object(d_, {{"type", "hunt"}, {"iu", num(aa_)}, {"is", "x"}, {"i3", "y"}});
    leg(owned, "caller-9");
    const int32_t other = leg(owned, "callee-9");
    drain();
    // The call goes back to being a plain attendant call without owner or state, its main leg
    // becomes the one passed in, and the music is switched off at gain 0. A value left in "is" or
    // "iu" would let the old owner's state act on it again.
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
    // wire_apps overwrites these function pointers, so each one is given to a seam_override before
    // it is called. A pointer that a test wires and does not list here keeps its new value
    // unguarded.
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
    // Addresses are compared, so a pointer to a wrapper or to one of the fakes would fail even if
    // it behaved alike.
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
    // The arguments are call, account, flag and alias. The 1 is the flag, the same as start(0,
    // true, 0) on an object.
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
    // The state and the recorded name are written straight into the row, as if the caller had
    // already been asked; the function builds its list from these two columns.
    cobjs.set(call, "is", "ask4", false, false);
    cobjs.set(call, "i2", "recordings/anonymous7.wav", false, false);
    // The recorded name is placed between the announcement and the words that follow it. The list
    // still contains "$a/", which appears as the language folder, such as audio_en, only in what
    // is played.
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
    // A phone of 41 (a push token): the call comes back to ring it.
    add(pbx::tables::fcmregs, {{"user", num(back)}, {"token", "token-back"}});
    const int32_t operator_ext = account(d_, "extensions", "42");
    struct case_ {
        const char* timer;
        const char* state;
        std::map<std::string, std::string> settings;
        const char* return_extension;
        std::string expected; // a noted line, a play, or the state afterwards ("is ...")
    };
    // A timer counts only in the state it was armed for. "timeout" ends a menu but not a connected
    // call, and "wait" starts the greeting only while the caller waits. "blind" returns the call
    // to the extension in "i5" from "noise", but not from the menu and not when 77 is no account.
    // "operator" takes the first entry of "42 43".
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
        // Only expectations with a star need an id filled in; the rows that begin with "is" or
        // "i1" have none.
        std::string expected = c.expected;
        if (expected.find('*') != std::string::npos)
            expected.replace(expected.find('*'), 1, expected.rfind("attendant_start", 0) == 0 ? num(call) : num(caller_));
        // The first word of the expected text selects the check: "is" and "i1" compare a column of
        // the row, and other texts are looked for among the noted lines by prefix.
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

// Three endings: the caller gives up, the called party gives up while screening, and a finish that
// cannot return the call.
TEST_F(attendant, hang_ups_end_the_call_or_return_to_screening)
{
    pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
        note({"email_missed_call", num(account), num(call)});
    };
    const int32_t target = account(d_, "extensions", "41");

    // The caller hangs up while the target rings: a missed call.
    const int32_t call = attendant_call({}, {}, {{"is", "ringing"}, {"i1", num(target) + " 41 0"}});
    // The leg that is ringing. The missed call is mailed for the extension named in "i1", and the
    // leg belongs to that extension.
    const int32_t callee = leg(call, "callee-1", {{"ext", num(target)}});
    seen.clear();
    { pbx::attendant(call).on_hangup(caller_, caller_); }
    EXPECT_EQ(lines("email_missed_call"), std::vector<std::string>{"email_missed_call " + num(target) + " " + num(call)});
    // The call may already have ended and its row gone. While it exists it carries 487, and "tr"
    // marks it as missed.
    if (cobjs.exists(call)) {
        EXPECT_EQ(get(cobjs, call, "sc"), "487");
        EXPECT_EQ(get(cobjs, call, "tr"), "missed");
    }
    (void)callee;

    // The called party hangs up while it hears who calls: back to ask3.
    const int32_t screened = attendant_call({}, {}, {{"is", "ask4"}});
    // The first argument of on_hangup is the leg that went, the second the caller's leg. Here they
    // differ, so the caller stays and waits in "ask3" without hearing anything new.
    const int32_t called = leg(screened, "callee-2", {{"ext", num(target)}});
    seen.clear();
    { pbx::attendant(screened).on_hangup(called, caller_); }
    EXPECT_EQ(get(cobjs, screened, "is"), "ask3");
    EXPECT_TRUE(lines("play").empty());

    // finish with a return extension that is no extension does nothing.
    const int32_t returned = attendant_call({}, {}, {{"is", "noise"}, {"i5", "999"}});
    // "i5" names an extension to return to, which takes precedence over the 486 passed in. As 999
    // does not exist, neither the return nor the refusal takes place, and state and plays stay as
    // they were.
    seen.clear();
    { pbx::attendant(returned).finish("busy", 486, "Busy Here"); }
    EXPECT_EQ(get(cobjs, returned, "is"), "noise");
    EXPECT_TRUE(lines("play").empty());
}

// on_answer returns true when the two parties may be connected now, and false when the one who
// answered must first press a key.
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
    // A leg with both a trunk and an extension is that extension's cell phone; with "cell_conn"
    // set it has to confirm before it is connected. In "ask3" an ordinary phone has to confirm as
    // well, because its user first hears who is calling. An answer passed as internal skips both.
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
        // Armed so that its removal can be seen: a connected call must not be ended later by
        // "noanswer".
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
            // The first play is read next, so its absence has to stop the test.
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_NE(plays[0].find("aa_connect_call.wav"), std::string::npos) << plays[0];
            EXPECT_NE(plays[0].find("] end 200 Ok"), std::string::npos) << plays[0];
        }
        // Screening ends the other phones with 1487.
        const std::vector<std::string> third_plays = lines("play " + num(third));
        // The third phone rings along in every row. It is ended only when screening begins in
        // "ask4", and hears nothing from the attendant otherwise.
        EXPECT_EQ(third_plays.size(), std::string(c.state_after) == "ask4" ? 1u : 0u);
    }
}

// The call timers reach the wired attendant: "wait" ends the answer wait;
// the mailbox prefix of the dialling is the attendant's.
TEST_F(attendant, wired_timer_reaches_the_attendant)
{
    // Taken before wire_apps replaces the two pointers.
    test_support::seam_override s1(pbx::call_applications.attendant_on_timeout);
    test_support::seam_override s4(pbx::call_applications.attendant_mailbox_prefix);
    pbx::wire_apps();
    EXPECT_EQ(pbx::call_applications.attendant_on_timeout, &pbx::attendant_timeout_of_call);
    EXPECT_EQ(pbx::call_applications.attendant_mailbox_prefix, &pbx::attendant_mailbox_prefix);

    const int32_t call = attendant_call({{"answer_wait", "0"}}, {{"trunk", "5"}});
    { pbx::attendant(call).start(0, true, 0); }
    // The timer below is only meaningful in "wait", so the test stops if the start did not get
    // there.
    ASSERT_EQ(get(cobjs, call, "is"), "wait");
    // Goes through the general timer entry of a call, not through the attendant itself. The
    // greeting afterwards proves that the wiring leads back to it.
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
    // Only account 99 is allowed to disturb; other callers, and the missing caller 0, are refused.
    pbx::call_control.check_permission = [](int32_t, int32_t other, const shared_string& p, int32_t) {
        return p.equals("disturb") && other == 99;
    };
    // The class room row below needs this domain setting together with the extension's "euse" of
    // "class".
    pbx::tables::domains.set(d_, "callclassroom", "true", false, false);
    struct case_ {
        std::map<std::string, std::string> settings;
        int32_t caller;
        bool active;
    };
    // Do-not-disturb holds for 0 and for 5, and gives way to 99 by permission and to the class
    // room setting. "TRUE" does not switch it on: this value is compared exactly, unlike a trunk's
    // "ring180".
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

    // Both pointers are replaced by wire_apps and are therefore handed over before the call.
    test_support::seam_override dnd(pbx::dialog_neighbours.extension_dnd_active);
    test_support::seam_override adr(pbx::call_neighbours.adrbook_find_number);
    pbx::wire_apps();
    EXPECT_EQ(pbx::dialog_neighbours.extension_dnd_active, &pbx::extension_dnd_active);
    EXPECT_EQ(pbx::call_neighbours.adrbook_find_number, &pbx::adrbook_find_number);
    // wire_apps also puts the real permission rule in place: 43 lets
    // every caller disturb.
    const int32_t ext = account(d_, "extensions", "43", {{"dnd", "true"}, {"disturb", "*"}});
    EXPECT_FALSE(pbx::dialog_neighbours.extension_dnd_active(ext, 99));
}

// A number can be in the "number", "mobile" or "fax" column. The user's own entries come before
// the shared ones of the domain, and the entries of another domain are not found.
TEST_F(attendant, address_book_numbers_are_found_for_the_user_then_the_domain)
{
    const int32_t other = domain("b.example.com");
    // This row and the next hold the same number, one for user 7 and one for the whole domain.
    // User 7 gets the first; user 8 and the missing user 0 get the second.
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
    // From here on a dialled 8 in front of an extension means its mailbox, so 8123 is the mailbox
    // of 123.
    pbx::tables::domains.set(d_, "mb_prefix", "8", false, false);
    const int32_t own = account(d_, "extensions", "40");
    const int32_t e123 = account(d_, "extensions", "123");
    const int32_t e1 = account(d_, "extensions", "1");
    // The token makes extension 1 reachable. The last part of the test sends a call back to it,
    // which needs something that can ring.
    add(pbx::tables::fcmregs, {{"user", num(e1)}, {"token", "token-1"}});
    const int32_t off = account(d_, "extensions", "124", {{"mb_enable", "false"}});
    (void)off;
    struct case_ {
        const char* number;
        int32_t caller;
        int32_t mailbox;
        const char* option;
    };
    // In "8123*2" the digit after the star is the option; without one the option is "0". A bare
    // "8" or "8*" means the caller's own mailbox and gives 0 without a caller. "8*1" is read as
    // the mailbox of extension 1 and not as option 1. A mailbox that is switched off, an unknown
    // extension and another prefix give 0.
    const case_ cases[] = {
        {"8123*2", 0, e123, "2"}, {"8123", 0, e123, "0"}, {"8", own, own, "0"}, {"8*", own, own, "0"},
        {"8*1", own, e1, "0"},    {"8", 0, 0, "0"},       {"8124", 0, 0, "0"},  {"9123", 0, 0, "0"},
        {"8777", 0, 0, "0"},
    };
    for (const case_& c : cases) {
        // Starts as "x" to show that the option is written in each case, also when no mailbox is
        // found.
        shared_string option("x");
        EXPECT_EQ(pbx::attendant_mailbox_prefix(d_, c.number, option, c.caller), c.mailbox) << c.number;
        EXPECT_EQ(str(option), c.option) << c.number;
    }
    // With an external voicemail the same number 8123 that worked above finds no mailbox, and the
    // reason is logged.
    pbx::tables::domains.set(d_, "voicemail", "+15550100", false, false);
    shared_string option;
    EXPECT_EQ(pbx::attendant_mailbox_prefix(d_, "8123", option, 0), 0);
    EXPECT_TRUE(log.has("7 Mailbox prefix ignored because external voicemail in use")) << log.all();

    // to_mailbox: into the target's mailbox, or back to the extension that
    // transferred the call.
    pbx::call_applications.mailbox_answer = [](int32_t call, const shared_string& value) {
        note({"mailbox_answer", num(call), str(value)});
    };
    // The mailbox is chosen by the account in "i1", here 123. The option is only handed on.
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

    // The same call with a return extension in "i5". It remains an attendant call and its target
    // changes from 123 to extension 1.
    const int32_t back = attendant_call({}, {}, {{"i1", num(e123) + " 123 0"}, {"i5", "1"}});
    seen.clear();
    { pbx::attendant(back).to_mailbox("0"); }
    EXPECT_TRUE(lines("mailbox_answer").empty());
    EXPECT_EQ(get(cobjs, back, "type"), "attendant");
    // Compares the id, a space, the name "1" and a space, which is the id's length plus three. The
    // alias that follows is left open.
    EXPECT_EQ(get(cobjs, back, "i1").substr(0, num(e1).size() + 3), num(e1) + " 1 ");
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// Putting a caller through to an extension: a call object of the domain
// without an attendant account (its endings hang up), the caller's leg,
// and extensions 41 (the target), 42 and 43 that the call may reach.
class put_through : public attendant {
protected:
    void SetUp() override
    {
        // The base fixture sets the accounts and its own fakes first. The lines below then add
        // fakes for what happens after a call is put through.
        attendant::SetUp();
        pbx::call_applications.mailbox_answer = [](int32_t call, const shared_string& option) {
            note({"mailbox_answer", num(call), str(option)});
        };
        pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
            note({"email_missed_call", num(account), num(call)});
        };
        pbx::accounts_neighbours.set_lastcall = [](int32_t account) { note({"set_lastcall", num(account)}); };
        // Only a holiday text of "today" makes the time closed, and the seven days are ignored.
        // The last argument turns the answer round.
        pbx::apps_neighbours.week_hours_match = [](const shared_string&, const shared_string& holidays,
                                                   const shared_string (&)[7], bool invert) {
            const bool closed = holidays.equals("today");
            return invert ? !closed : closed;
        };
    }

    int32_t extension(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "extensions", name, settings);
    }
    // A push token: a live contact of the account.
    static void reachable(int32_t account)
    {
        // A row with a push token counts as a live contact. An extension without one is out of
        // reach, and its calls go to the forwarding or the busy handling.
        add(pbx::tables::fcmregs, {{"user", num(account)}, {"token", "token-" + num(account)}});
    }
    // A call for the target whose caller leg and row have the columns.
    int32_t call_for(int32_t target, const std::map<std::string, std::string>& leg_columns = {},
                     const std::map<std::string, std::string>& call_columns = {})
    {
        // The test's columns are copied, but "type" and "i1" are set afterwards and replace what
        // was passed. There is no "iu", so the call has no menu to go back to.
        std::map<std::string, std::string> columns = call_columns;
        columns["type"] = "attendant";
        // Account, name and alias with spaces between them, as in "17 41 0" for account 17. A
        // target of 0 has an empty name and gives "0  0".
        columns["i1"] = num(target) + " " + (target ? str(pbx::account_name(target)) : "") + " 0";
        // Fills in a caller only when the test has not named one, so camp-on and spam tests can
        // use numbers of their own.
        if (columns.count("from") == 0)
            columns["from"] = "<sip:+12125550100@a.example.com>";
        const int32_t call = call_object(d_, columns);
        // The leg's id contains the call's number, so several calls in one test do not share a
        // caller id.
        caller_ = leg(call, "caller-" + num(call), leg_columns);
        return call;
    }
    static void check_hours(int32_t call)
    {
        // The object ends when this function returns, so the caller can read the row right away.
        pbx::attendant a(call);
        a.check_hours(0);
    }
    // The start-dialog requests posted since the last drain.
    static std::vector<bus_message> ring_requests()
    {
        std::vector<bus_message> out;
        // Type 76 is the request to ring a contact. The rest of the queue is discarded, so music
        // and recordings cannot be read afterwards.
        for (const bus_message& m : drain())
            if (m.type == 76)
                out.push_back(m);
        return out;
    }
    bool noted(const std::string& prefix) const { return !lines(prefix).empty(); }
    // A camp-on request of the requesting extension on the other, made then.
    static int32_t table_row_of_request(int32_t requester, int32_t camped_on, pbx::time_ms made)
    {
        // The requester is "fuser" and the extension it waits for is "tuser"; the number is the
        // requester's own name. The time is a parameter, so that a test can make a request that is
        // already too old.
        return add(pbx::tables::autocallback, {{"fuser", num(requester)}, {"tuser", num(camped_on)},
                                               {"number", str(pbx::account_name(requester))},
                                               {"ts", str(made.to_text())}, {"active", "false"}});
    }
};

// The extension's rules in their order, each case one outcome.
TEST_F(put_through, check_hours_applies_the_extensions_rules_in_order)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t e42 = extension("42");
    const int32_t e43 = extension("43");
    reachable(e43);
    // Leaves out the alias, so that a test can compare the whole line with three numbers.
    pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t) {
        note({"attendant_start", num(call), num(account), num(flag)});
    };
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        bool contact;
        std::map<std::string, std::string> leg_columns;
        std::map<std::string, std::string> call_columns;
        std::string state;    // `is` afterwards ("" for none to check)
        std::string noted;    // a noted line beginning so
        std::string log_line; // a log line holding this
    };
    const std::string from_42 = num(e42);
    // The cases follow the order of the rules, and some set two rules to show which wins:
    // do-not-disturb comes before "cfa", and a "cfa" that points back to the caller is skipped, so
    // the phone rings. For a caller with a black score "anonymous" chooses between blocking,
    // asking for the name, the mailbox and rejecting. Without that setting the score alone blocks.
    // "noise" is the state in which the extension is rung.
    const case_ cases[] = {
        {"own mailbox", {}, true, {{"ext", "@self"}}, {}, "", "mailbox_answer", ""},
        {"dnd before cfa", {{"dnd", "true"}, {"cfa", "43"}, {"mb_enable", "false"}}, true, {}, {}, "", "",
         "7 Attendant: No mailbox on busy, disconnecting"},
        {"cfa back to the caller", {{"cfa", "42"}}, true, {{"ext", from_42}}, {}, "noise", "", ""},
        {"cfa elsewhere", {{"cfa", "43"}}, true, {}, {}, "", "attendant_start", "5 Attendant: Redirect to 43"},
        {"no contact, cfd", {{"cfd", "43"}}, false, {}, {}, "", "attendant_start", "5 Attendant: Redirect to 43"},
        {"no contact, no cfd", {{"mb_enable", "false"}, {"disable_cell", "true"}}, false, {}, {}, "", "",
         "3 Busy: Not accepting this call"},
        // An allowed cell phone that the extension does not have rings nobody.
        {"no contact, no cell phone", {{"mb_enable", "false"}}, false, {}, {}, "", "", "3 Busy: Not accepting this call"},
        {"all: trunk caller", {{"anonymous", "all"}}, true, {{"trunk", "5"}}, {}, "ask1", "", ""},
        {"all: internal caller", {{"anonymous", "all"}}, true, {{"ext", from_42}}, {}, "noise", "", ""},
        {"spam true", {{"anonymous", "true"}}, true, {}, {{"score", "black"}}, "blocked", "email_missed_call",
         "7 Attendant: Block suspected SPAM caller +12125550100"},
        {"spam ask", {{"anonymous", "ask"}}, true, {}, {{"score", "black"}}, "ask1", "",
         "7 Attendant: Ask suspected SPAM caller +12125550100 for name"},
        {"spam mailbox", {{"anonymous", "mailbox"}}, true, {}, {{"score", "black"}}, "", "mailbox_answer",
         "7 Attendant: Send suspected SPAM caller +12125550100 to mailbox"},
        {"spam mailbox, none", {{"anonymous", "mailbox"}, {"mb_enable", "false"}}, true, {}, {{"score", "black"}},
         "", "", "7 Attendant: No mailbox for suspected SPAM caller +12125550100, disconnecting"},
        {"spam reject", {{"anonymous", "reject"}}, true, {}, {{"score", "black"}}, "blocked",
         "email_blacklist_drop", "7 Attendant: Reject suspected SPAM caller +12125550100"},
        {"black score", {}, true, {}, {{"score", "black"}}, "blocked", "email_blacklist_drop",
         "7 Attendant: Caller +12125550100 is on black list"},
        {"white score rings", {}, true, {}, {{"score", "white"}}, "noise", "", ""},
    };
    for (const case_& c : cases) {
        const int32_t target = extension("41", c.settings);
        if (c.contact)
            reachable(target);
        std::map<std::string, std::string> leg_columns = c.leg_columns;
        // The target is created inside the loop, so the table cannot know its id. "@self" marks
        // the leg that belongs to the target itself.
        if (leg_columns.count("ext") && leg_columns["ext"] == "@self")
            leg_columns["ext"] = num(target);
        const int32_t call = call_for(target, leg_columns, c.call_columns);
        seen.clear();
        log.clear();
        check_hours(call);
        // Cases that hand the call on or end it leave the state empty, because the row is then no
        // longer the attendant's or may be gone.
        if (!c.state.empty()) {
            EXPECT_EQ(get(cobjs, call, "is"), c.state) << c.name;
        }
        if (!c.noted.empty()) {
            EXPECT_TRUE(noted(c.noted)) << c.name << ": " << ::testing::PrintToString(seen.lines());
        }
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log.has(c.log_line)) << c.name << ": " << log.all();
        }
        if (std::string(c.name) == "no contact, cfd") {
            EXPECT_EQ(get(cobjs, call, "diversion"), "<sip:41@a.example.com>;reason=\"out-of-service\"");
        }
        if (std::string(c.name) == "own mailbox") {
            EXPECT_EQ(get(cobjs, call, "type"), "mailbox");
        }
        // Whenever the target is really rung, its id is put in "ia" and it is noted once as having
        // had a last call. Cases that are decided earlier do not reach this step.
        if (c.state == "noise") {
            EXPECT_EQ(get(cobjs, call, "ia"), num(target)) << c.name;
            EXPECT_EQ(lines("set_lastcall"), std::vector<std::string>{"set_lastcall " + num(target)}) << c.name;
        }
    }

    // No contact and no cfd, but an allowed cell phone in hours: only the
    // cell phones ring, at once.
    const int32_t cell_only = extension("41", {{"cell_time", "20"}});
    add(pbx::tables::cells, {{"user", num(cell_only)}, {"number", "+12125550199"}});
    // A second cell phone with "out" set to "false". It must not be dialled, so "i3" below holds
    // only the number ending in 0199.
    add(pbx::tables::cells, {{"user", num(cell_only)}, {"number", "+12125550198"}, {"out", "false"}});
    const int32_t call = call_for(cell_only);
    drain();
    check_hours(call);
    EXPECT_EQ(get(cobjs, call, "i3"), "+12125550199");
    EXPECT_EQ(get(cobjs, call, "is"), "noise");
    // The setting asks for a delay of 20 seconds, but with no other phone to ring first the cell
    // phone is called immediately and no "cell" timer may remain.
    for (const std::string& t : timers(call))
        EXPECT_EQ(t.rfind("cell:", 0), std::string::npos) << t;
}

// The timers that end the ringing.
TEST_F(put_through, check_hours_arms_the_timers_of_mailbox_forwarding_and_cell_phones)
{
    const int32_t e43 = extension("43");
    (void)e43;
    // The domain's value is used by extensions without a usable one of their own, which is why
    // rows with no "mb_timeout" or with "x" show 20.
    pbx::tables::domains.set(d_, "mb_timeout", "20", false, false);
    struct case_ {
        std::map<std::string, std::string> settings;
        bool cells;
        std::vector<std::string> timers;
        bool cells_at_once;
    };
    // The mailbox timer needs a mailbox that takes callers, and with "fax" it is missing. A "cfn"
    // arms "extension" and takes the place of "noanswer"; its time is 30 unless "cfn_timeout" is
    // set. A "cell_time" of 0 calls the cell phone at once, 20 arms a timer for it, and an empty
    // value does neither.
    const case_ cases[] = {
        {{{"cfn", "43"}, {"cfn_timeout", "15"}}, false, {"extension:15", "mailbox:20"}, false},
        {{}, false, {"mailbox:20", "noanswer:100000"}, false},
        {{{"mb_enable", "fax"}}, false, {"noanswer:100000"}, false},
        {{{"mb_timeout", "x"}}, false, {"mailbox:20", "noanswer:100000"}, false},
        {{{"mb_timeout", "12"}, {"mb_enable", "fax"}, {"cfn", "43"}}, false, {"extension:30"}, false},
        {{{"mb_enable", "fax"}, {"cell_time", "0"}}, true, {"noanswer:100000"}, true},
        {{{"mb_enable", "fax"}, {"cell_time", "20"}}, true, {"cell:20", "noanswer:100000"}, false},
        {{{"mb_enable", "fax"}, {"cell_time", ""}}, true, {"noanswer:100000"}, false},
    };
    for (const case_& c : cases) {
        const int32_t target = extension("41", c.settings);
        reachable(target);
        if (c.cells)
            add(pbx::tables::cells, {{"user", num(target)}, {"number", "+12125550199"}});
        const int32_t call = call_for(target);
        check_hours(call);
        EXPECT_EQ(timers(call), c.timers) << ::testing::PrintToString(c.settings);
        EXPECT_EQ(get(cobjs, call, "i3") == "+12125550199", c.cells_at_once) << ::testing::PrintToString(c.settings);
    }
    // Without the domain's value the default is 30, and an unreadable "x" leads to it too. An
    // extension whose mailbox is for "fax" gives 100000, the same time the "noanswer" timers above
    // show.
    pbx::tables::domains.set(d_, "mb_timeout", "", false, false);
    const int32_t plain = extension("44", {{"mb_timeout", "x"}});
    EXPECT_EQ(pbx::mailbox_timeout(plain), 30);
    EXPECT_EQ(pbx::mailbox_timeout(extension("45", {{"mb_enable", "fax"}})), 100000);
    EXPECT_EQ(pbx::cfn_timeout_of(plain), 30);
}

// Tells whether a forward applies now. The condition text covers hours or a service flag, and the
// filter covers the kind of caller; both have to agree.
TEST_F(put_through, time_conditions_follow_hours_flags_and_callers)
{
    const int32_t target = extension("41");
    const int32_t call = call_for(target);
    // A leg with an extension is an internal caller. The leg of caller_ has no such column and
    // counts as external.
    const int32_t internal = leg(call, "internal-1", {{"ext", "7"}});
    // Exactly seven entries are expected. The row with six is not used as a condition, so it holds
    // in spite of its holiday.
    const std::string seven = R"("days":["a","b","c","d","e","f","g"])";
    struct case_ {
        std::string condition;
        int32_t leg;
        const char* filter;
        bool holds;
    };
    // Anything that cannot be read as a condition holds: empty text, broken JSON, too few days, an
    // unknown flag name. A flag must be off for the condition to hold. "specify" and "specify2"
    // give opposite answers for the same holiday.
    const case_ cases[] = {
        {"", caller_, "", true},
        {"{\"selected\":\"specify2\"," + seven + ",\"holidays\":\"today\"}", caller_, "", true},
        {"{\"selected\":\"specify2\"," + seven + "}", caller_, "", false},
        {"{\"selected\":\"specify\"," + seven + "}", caller_, "", true},
        {"{\"selected\":\"specify\"," + seven + ",\"holidays\":\"today\"}", caller_, "", false},
        {R"({"selected":"specify","days":["a","b","c","d","e","f"],"holidays":"today"})", caller_, "", true},
        {"not json", caller_, "", true},
        {R"({"selected":"day"})", caller_, "", true},   // its flag is "false"
        {R"({"selected":"night"})", caller_, "", false}, // its flag is "true"
        {R"({"selected":"nobody"})", caller_, "", true},
        {"", caller_, "internal", false},
        {"", internal, "internal", true},
        {"", internal, "external", false},
        {"", caller_, "external", true},
    };
    for (const case_& c : cases)
        EXPECT_EQ(pbx::attendant::time_condition(d_, target, text(c.condition), c.leg, c.filter), c.holds)
            << c.condition << " " << c.filter;
}

// What the ringing phones show and play.
TEST_F(put_through, ringing_shows_the_alias_keeps_clip_and_marks_the_hunt_contacts)
{
    const int32_t member = extension("43");
    reachable(member);
    // Returns the type as part of the tone, so the melody column tells which type was asked for.
    pbx::apps_neighbours.ring_tone_of_type = [](const shared_string& type) {
        return shared_string(std::string("tone-" + str(type)).c_str());
    };
    pbx::call_control.internal_ringtone = [] { return shared_string("tone-internal"); };
    // The list names 43 twice, with two spaces between, and then an account that does not exist.
    // Only one extra phone may ring from it.
    const int32_t target = extension("41", {{"hunt", "43  43 nobody"}, {"melody", ""}});
    reachable(target);
    const int32_t alias = add(pbx::tables::user_alias,
                              {{"user", num(target)}, {"domain", num(d_)}, {"name", "+12125550141"}, {"text", "Sales"}});
    // The attendant's "number" form empties the call's clip while it
    // builds the name; the call's own clip comes back afterwards.
    const int32_t call = attendant_call({{"from_header", "number"}, {"display", "Desk"}}, {},
                                        {{"clip", "true"},
                                         {"from", "<sip:+12125550100@a.example.com>"},
                                         {"i1", num(target) + " 41 " + num(alias)}});
    drain();
    check_hours(call);
    const std::vector<bus_message> rung = ring_requests();
    // Two requests: one for 41 and one for 43. The repeated entry and "nobody" add none. Both are
    // read by index below, so another count stops the test.
    ASSERT_EQ(rung.size(), 2u);
    const std::string to = "\"Sales\" <sip:" + str(pbx::global_to_local_number(d_, "+12125550141")) + "@a.example.com>";
    for (const bus_message& m : rung)
        EXPECT_EQ(m.get(144), to);
    // The target's own phone gets no diversion, while the hunt contact is told that the call was
    // meant for 41.
    EXPECT_EQ(rung[0].get(42), "");
    EXPECT_EQ(rung[1].get(42), "<sip:41@a.example.com>;reason=\"unconditional\"");
    // That diversion belongs to the one request only. If it stayed in the row, later steps of the
    // call would carry it on.
    EXPECT_EQ(get(cobjs, call, "diversion"), "");
    EXPECT_EQ(get(cobjs, call, "clip"), "true");
    EXPECT_EQ(get(cobjs, call, "melody"), "tone-external");

    // The melody: the target's own, else the call's, else the internal tone.
    struct case_ {
        const char* own;
        const char* call_melody;
        const char* caller_ext;
        const char* melody;
    };
    // One source after the other is left empty: the extension's melody, the call's, and then a
    // tone that depends on whether the caller has an extension.
    const case_ cases[] = {
        {"mine", "given", "", "mine"},
        {"", "given", "", "given"},
        {"", "", "7", "tone-internal"},
        {"", "", "", "tone-external"},
    };
    for (const case_& c : cases) {
        const int32_t t = extension("41", {{"melody", c.own}});
        reachable(t);
        std::map<std::string, std::string> leg_columns;
        if (*c.caller_ext)
            leg_columns["ext"] = c.caller_ext;
        const int32_t x = call_for(t, leg_columns, {{"melody", c.call_melody}});
        check_hours(x);
        EXPECT_EQ(get(cobjs, x, "melody"), c.melody) << c.own << c.call_melody << c.caller_ext;
    }
}

// "#" after the anonymous caller recorded its name rings the target under
// its own name (not the dialled alias) and the caller waits in "ask3"; a
// target without a live contact sends the caller to the busy handling.
TEST_F(put_through, the_pound_key_after_the_recorded_name_rings_the_target_or_runs_the_busy_handling)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t target = extension("41");
    reachable(target);
    const int32_t alias = add(pbx::tables::user_alias,
                              {{"user", num(target)}, {"domain", num(d_)}, {"name", "+12125550141"}, {"text", "Sales"}});
    // The caller has just recorded a name ("ask2") for a target that was dialled by its alias,
    // whose id is the last part of "i1".
    const int32_t call = attendant_call({}, {}, {{"is", "ask2"}, {"i1", num(target) + " 41 " + num(alias)}});
    drain();
    pbx::attendant(call).on_dtmf(shared_string("#"));
    const std::vector<bus_message> rung = ring_requests();
    ASSERT_EQ(rung.size(), 1u) << log.all();
    // Field 144 is where the alias test above finds the alias's text and number. Here it must
    // contain the address of extension 41 instead.
    EXPECT_NE(rung[0].get(144).find("<sip:41@a.example.com>"), std::string::npos) << rung[0].get(144);
    EXPECT_EQ(get(cobjs, call, "is"), "ask3");

    // Has no push token, so nothing can ring when the caller presses "#".
    const int32_t unreachable = extension("42");
    const int32_t lost = attendant_call({}, {}, {{"is", "ask2"}, {"i1", num(unreachable) + " 42 0"}});
    drain();
    pbx::attendant(lost).on_dtmf(shared_string("#"));
    EXPECT_TRUE(ring_requests().empty());
    EXPECT_TRUE(log.has("5 Attendant: Registration lost while anonymous call intercept")) << log.all();
    EXPECT_NE(get(cobjs, lost, "is"), "ask3");
}

// Covers a forward to an extension, one too many, one to the target itself and one to an outside
// number.
TEST_F(put_through, redirects_carry_their_reason_or_refuse_loops_and_the_target_itself)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t) {
        note({"attendant_start", num(call), num(account), num(flag)});
    };
    const int32_t other = extension("43");
    const int32_t target = extension("41", {{"mb_enable", "false"}});
    // The reason is put into the diversion word for word, next to the address of the extension
    // that forwards. The account that receives the call is the same each time.
    for (const char* reason : {"unknown", "user-busy", "no-answer", "unconditional", "out-of-service", "deflection"}) {
        const int32_t call = call_for(target);
        seen.clear();
        { pbx::attendant(call).redirect("43", reason); }
        EXPECT_EQ(get(cobjs, call, "diversion"), "<sip:41@a.example.com>;reason=\"" + std::string(reason) + "\"");
        EXPECT_EQ(lines("attendant_start"), std::vector<std::string>{"attendant_start " + num(call) + " " +
                                                                     num(other) + " 0"});
    }
    // Too many redirections.
    const int32_t looping = call_for(target, {}, {{"loop", "99"}});
    seen.clear();
    { pbx::attendant(looping).redirect("43", "user-busy"); }
    EXPECT_TRUE(lines("attendant_start").empty());
    bool loop_detected = false;
    // The refusal is searched for in any noted line, so the test does not depend on which leg is
    // told.
    for (const std::string& l : seen)
        loop_detected = loop_detected || l.find("482 Loop Detected") != std::string::npos;
    EXPECT_TRUE(loop_detected) << ::testing::PrintToString(seen.lines());

    // To the target itself: the busy handling instead.
    const int32_t self = call_for(target);
    { pbx::attendant(self).redirect("41", "user-busy"); }
    EXPECT_TRUE(log.has("3 Cannot redirect to myself")) << log.all();
    EXPECT_TRUE(log.has("3 Busy: Not accepting this call")) << log.all();

    // An outside number while the caller hears ringing: hold prompt first.
    const int32_t ringing = call_for(target, {}, {{"is", "ringing"}});
    seen.clear();
    { pbx::attendant(ringing).redirect("+12125550177", "deflection"); }
    // The number waits in "i3" while the caller hears the prompt. "redirecting" counts as a
    // ringing state, as the release test checks.
    EXPECT_EQ(get(cobjs, ringing, "is"), "redirecting");
    EXPECT_EQ(get(cobjs, ringing, "i3"), "+12125550177");
    EXPECT_TRUE(log.has("5 Attendant: Redirecting to external number +12125550177")) << log.all();
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// A called leg that fails: with two legs the busy handling, with several
// only the domain's "urc" codes; redirections to the mailbox or an orbit.
TEST_F(put_through, failed_legs_lead_to_busy_handling_mailbox_or_orbit)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    // A phone that redirects to this code means the mailbox; the case with *97 below depends on
    // it.
    pbx::tables::domains.set(d_, "code_govm", "*97", false, false);
    pbx::call_neighbours.park_call_in_orbit = [](int32_t call, int32_t other, int32_t leg, int32_t ext, bool) {
        note({"park_call_in_orbit", num(call), num(other), num(leg), num(ext)});
    };
    const int32_t orbit = account(d_, "orbits", "700");
    const int32_t busy_orbit = account(d_, "orbits", "701");
    // A call of type orbit owned by 701 makes that orbit occupied; 700 stays free.
    call_object(d_, {{"type", "orbit"}, {"iu", num(busy_orbit)}});
    const int32_t bob = extension("41", {{"bob", "true"}});
    const int32_t no_mailbox = extension("42", {{"mb_enable", "false"}});
    const int32_t with_mailbox = extension("43");
    struct case_ {
        const char* name;
        int32_t target;
        int code;
        std::string contact;
        std::string log_line;
        const char* noted;
    };
    // With "bob" set a 486 ends in "Busy on busy". A 302 without a contact is treated like a busy
    // target. A contact that is the extension itself or the voicemail code leads to the mailbox,
    // and an orbit parks the call if it is free.
    const case_ cases[] = {
        {"486 busy", bob, 486, "", "7 Attendant: Busy on busy", nullptr},
        {"480 busy handling", no_mailbox, 480, "", "3 Busy: Not accepting this call", nullptr},
        {"302 without contact", no_mailbox, 302, "", "3 Busy: Not accepting this call", nullptr},
        {"302 to itself", with_mailbox, 302, "<sip:43@a.example.com>", "", "mailbox_answer"},
        {"302 to the voicemail code", with_mailbox, 302, "<sip:*97@a.example.com>", "", "mailbox_answer"},
        {"302 to a free orbit", with_mailbox, 302, "<sip:700@a.example.com>", "", "park_call_in_orbit"},
        // The busy handling: the internal caller may camp on the target.
        {"302 to an occupied orbit", with_mailbox, 302, "<sip:701@a.example.com>", "", nullptr},
    };
    for (const case_& c : cases) {
        // Only the orbit's caller is internal (its extension parks): an
        // internal caller would be offered to camp on the target, whose
        // failed leg is still there.
        std::map<std::string, std::string> leg_columns;
        if (std::string(c.name).find("orbit") != std::string::npos)
            leg_columns["ext"] = "7";
        const int32_t call = call_for(c.target, leg_columns);
        // Makes two legs, the caller and one phone. With only one phone a failure ends the ringing
        // whatever its code; the last part of this test has two phones.
        leg(call, "callee-" + num(call), {{"ext", num(c.target)}});
        // Armed so that its removal can be checked: after a failed leg the call must not be
        // handled again by "noanswer".
        pbx::set_call_timer(call, 5000, "noanswer", "");
        seen.clear();
        log.clear();
        // Starts at -1, which the object does not leave behind for a parked call, so a 0 below was
        // really read from it.
        int32_t cobj_after = -1;
        {
            pbx::attendant a(call);
            a.on_response(c.code, text("callee-" + num(call)), text(c.contact));
            cobj_after = a.cobj;
        }
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log.has(c.log_line)) << c.name << ": " << log.all();
        }
        if (c.noted != nullptr) {
            EXPECT_TRUE(noted(c.noted)) << c.name << ": " << ::testing::PrintToString(seen.lines());
        }
        if (std::string(c.name) == "302 to an occupied orbit") {
            EXPECT_EQ(get(cobjs, call, "is"), "ask_cb2");
            EXPECT_TRUE(lines("park_call_in_orbit").empty());
        }
        if (std::string(c.name) == "302 to a free orbit") {
            // The parked call belongs to the orbit from here on and the attendant has let go of
            // it. The note holds the call, the caller's leg, the failed leg and the extension 7
            // that parks.
            EXPECT_EQ(cobj_after, 0);
            EXPECT_EQ(lines("park_call_in_orbit"),
                      std::vector<std::string>{"park_call_in_orbit " + num(call) + " " + num(caller_) + " " +
                                               num(legs.find("id", text("callee-" + num(call)))) + " 7"});
        }
        if (cobjs.exists(call)) {
            EXPECT_EQ(get(cobjs, call, "sc"), std::to_string(c.code)) << c.name;
        }
        EXPECT_TRUE(timers(call).empty()) << c.name;
    }
    (void)orbit;

    // Several phones: only the codes of "urc" end the others.
    pbx::tables::domains.set(d_, "urc", "486 404", false, false);
    // 486 is in the domain's list and 603 is not. One phone fails with each code while a second
    // one is still ringing.
    for (const int code : {486, 603}) {
        const int32_t call = call_for(no_mailbox, {}, {{"is", "ringing"}});
        leg(call, "phone-a-" + num(call), {{"ext", num(no_mailbox)}});
        const int32_t b = leg(call, "phone-b-" + num(call), {{"ext", num(no_mailbox)}});
        seen.clear();
        log.clear();
        { pbx::attendant(call).on_response(code, text("phone-a-" + num(call)), ""); }
        const std::vector<std::string> ended = lines("play " + num(b));
        // With 603 the second phone goes on ringing and the state stays. With 486 it is ended with
        // 1487, and the busy handling follows for the whole call.
        if (code == 603) {
            EXPECT_TRUE(ended.empty()) << ::testing::PrintToString(ended);
            EXPECT_EQ(get(cobjs, call, "is"), "ringing");
        } else {
            ASSERT_FALSE(ended.empty());
            EXPECT_NE(ended[0].find("1487"), std::string::npos) << ended[0];
            EXPECT_TRUE(log.has("7 Attendant: No mailbox on busy, disconnecting")) << log.all();
        }
    }
}

// The leg that rang an extension until it gave up (the ring time is over:
// 487) does not make the extension busy: its internal caller is not
// offered a call-back for when the extension is free, the call ends
// unavailable and counts as missed. An extension that is on another call
// gets its caller the offer.
TEST_F(put_through, an_extension_that_did_not_answer_is_not_busy_with_its_own_ringing)
{
    // There is no mailbox, so the outcome is either the call-back offer or the end of the call.
    const int32_t target = extension("45", {{"mb_enable", "false"}});
    const int32_t call = call_for(target, {{"ext", "7"}});
    leg(call, "callee-" + num(call), {{"ext", num(target)}});
    seen.clear();
    { pbx::attendant(call).on_response(487, text("callee-" + num(call)), ""); }
    EXPECT_NE(get(cobjs, call, "is"), "ask_cb2");
    EXPECT_EQ(get(cobjs, call, "tr"), "missed");
    bool unavailable = false;
    for (const std::string& l : seen)
        unavailable = unavailable || l.find("480 Temporarily Unavailable") != std::string::npos;
    EXPECT_TRUE(unavailable) << ::testing::PrintToString(seen.lines());

    // Now the extension has a leg in another, connected call, so it is busy for a reason other
    // than this call's ringing.
    const int32_t other_call = call_for(target, {{"ext", "8"}}, {{"is", "connected"}});
    leg(other_call, "talking-" + num(other_call), {{"ext", num(target)}});
    const int32_t second = call_for(target, {{"ext", "7"}});
    leg(second, "callee-" + num(second), {{"ext", num(target)}});
    { pbx::attendant(second).on_response(487, text("callee-" + num(second)), ""); }
    // The same 487 as above, but this time the caller gets the offer. The other call is the only
    // difference between the two.
    EXPECT_EQ(get(cobjs, second, "is"), "ask_cb2");
}

// "noanswer", "extension", "mailbox" and "cell" end or widen the ringing.
TEST_F(put_through, ringing_timers_offer_camp_on_forward_or_give_up)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t) {
        note({"attendant_start", num(call), num(account), num(flag)});
    };
    const int32_t forward = extension("43");
    const int32_t busy_one = extension("44");
    const int32_t quiet = extension("45", {{"mb_enable", "false"}});
    const int32_t forwarding = extension("46", {{"cfn", "43"}});
    // 44 is on another call.
    const int32_t other_call = call_object(d_);
    // This leg is what makes 44 count as being on a call.
    leg(other_call, "other-1", {{"ext", num(busy_one)}});

    // An internal caller may camp on a target that is on a call.
    const int32_t camp = call_for(busy_one, {{"ext", "7"}}, {{"is", "ringing"}});
    { pbx::attendant(camp).on_timeout("noanswer", ""); }
    EXPECT_EQ(get(cobjs, camp, "is"), "ask_cb2");
    // An outside caller is not; the cfn forwards with "no-answer".
    const int32_t forwarded = call_for(forwarding, {}, {{"is", "ringing"}});
    seen.clear();
    { pbx::attendant(forwarded).on_timeout("noanswer", ""); }
    EXPECT_EQ(get(cobjs, forwarded, "diversion"), "<sip:46@a.example.com>;reason=\"no-answer\"");
    EXPECT_EQ(lines("attendant_start"),
              std::vector<std::string>{"attendant_start " + num(forwarded) + " " + num(forward) + " 0"});
    // Nobody to forward to: 408.
    const int32_t given_up = call_for(quiet, {}, {{"is", "ringing"}});
    seen.clear();
    { pbx::attendant(given_up).on_timeout("noanswer", ""); }
    bool timed_out = false;
    for (const std::string& l : seen)
        timed_out = timed_out || l.find("408 Request Timeout") != std::string::npos;
    EXPECT_TRUE(timed_out) << ::testing::PrintToString(seen.lines());
    // While the called party screens (ask4) or talks, nothing.
    for (const char* state : {"ask4", "connected"}) {
        // A timer can still fire after the called party has picked up. For a target that has a
        // "cfn" neither timer may forward or change the state then.
        const int32_t call = call_for(forwarding, {}, {{"is", state}});
        seen.clear();
        { pbx::attendant(call).on_timeout("noanswer", ""); }
        { pbx::attendant(call).on_timeout("extension", ""); }
        EXPECT_TRUE(lines("attendant_start").empty()) << state;
        EXPECT_EQ(get(cobjs, call, "is"), state);
    }
    // "extension" forwards only with a cfn.
    const int32_t ext_timer = call_for(forwarding, {}, {{"is", "ringing"}});
    seen.clear();
    { pbx::attendant(ext_timer).on_timeout("extension", ""); }
    EXPECT_EQ(lines("attendant_start").size(), 1u);
    const int32_t nothing = call_for(quiet, {}, {{"is", "ringing"}});
    { pbx::attendant(nothing).on_timeout("extension", ""); }
    // Without a "cfn" the timer has nothing to do, and the phone simply goes on ringing.
    EXPECT_EQ(get(cobjs, nothing, "is"), "ringing");
    // "mailbox" takes the caller to the mailbox.
    const int32_t to_mailbox = call_for(forward, {}, {{"is", "ringing"}});
    seen.clear();
    { pbx::attendant(to_mailbox).on_timeout("mailbox", ""); }
    EXPECT_EQ(lines("mailbox_answer").size(), 1u);
    // "cell" rings the cell phones.
    add(pbx::tables::cells, {{"user", num(quiet)}, {"number", "+12125550199"}});
    const int32_t cells = call_for(quiet, {}, {{"is", "ringing"}});
    { pbx::attendant(cells).on_timeout("cell", ""); }
    EXPECT_EQ(get(cobjs, cells, "i3"), "+12125550199");
}

TEST_F(put_through, busy_targets_forward_offer_camp_on_or_end)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::call_applications.attendant_start = [](int32_t call, int32_t account, int32_t flag, int32_t) {
        note({"attendant_start", num(call), num(account), num(flag)});
    };
    const int32_t forward = extension("43");
    // 41 is on a call.
    const int32_t on_call = extension("41", {{"mb_enable", "false"}});
    // A leg in a call of its own makes 41 busy, which the camp-on cases below need.
    leg(call_object(d_), "busy-1", {{"ext", num(on_call)}});

    // bob ends at once, before any forwarding.
    const int32_t bob = extension("42", {{"bob", "true"}, {"cfb", "43"}});
    // "bob" is set together with a "cfb" to show that it is looked at first: no forward is
    // started.
    const int32_t bob_call = call_for(bob);
    seen.clear();
    { pbx::attendant(bob_call).busy(); }
    EXPECT_TRUE(log.has("7 Attendant: Busy on busy")) << log.all();
    EXPECT_TRUE(lines("attendant_start").empty());

    // cfb follows its time condition ("night" is on, "day" off).
    for (const char* flag : {"day", "night"}) {
        // The forward is limited by a service flag in JSON form. "day" is off, so the condition
        // holds and 43 gets the call; with "night" the forward is left out.
        const int32_t t = extension("44", {{"cfb", "43"}, {"cfb_times", "{\"selected\":\"" + std::string(flag) + "\"}"},
                                           {"mb_enable", "false"}});
        const int32_t call = call_for(t);
        seen.clear();
        { pbx::attendant(call).busy(); }
        EXPECT_EQ(lines("attendant_start").size(), std::string(flag) == "day" ? 1u : 0u) << flag;
        if (std::string(flag) == "day") {
            EXPECT_EQ(get(cobjs, call, "diversion"), "<sip:44@a.example.com>;reason=\"user-busy\"");
        }
    }
    (void)forward;

    // Camp-on: only for a target on a call, and by the caller's kind.
    const int32_t white = add(pbx::tables::adrbook, {{"user", num(on_call)}, {"number", "+12125550111"}, {"type", "white"}});
    add(pbx::tables::adrbook, {{"user", num(on_call)}, {"number", "+12125550112"}, {"type", "black"}});
    const int32_t cell_owner = extension("47");
    add(pbx::tables::cells, {{"user", num(cell_owner)}, {"number", "+12125550113"}});
    (void)white;
    struct case_ {
        const char* from;
        const char* ext;
        const char* state;
        const char* log_line;
    };
    // The black list comes first and refuses even an internal caller. An outside caller gets the
    // offer if it is on the white list or is the known cell phone of an extension, and an internal
    // caller gets it without either. Any other outside caller is told that the extension is busy.
    const case_ cases[] = {
        {"+12125550112", "7", "busy", "5 Caller +12125550112 is on the black list, not allowing camp on"},
        {"+12125550111", "", "ask_cb", "5 Caller +12125550111 is on the white list, allowing camp on"},
        {"+12125550113", "", "ask_cb", "5 Caller +12125550113 is known cell phone, allowing camp on"},
        {"+12125550114", "7", "ask_cb", ""},
        {"+12125550114", "", "busy", "7 Attendant: No mailbox on busy, disconnecting"},
    };
    for (const case_& c : cases) {
        std::map<std::string, std::string> leg_columns;
        if (*c.ext)
            leg_columns["ext"] = c.ext;
        const int32_t call = call_for(on_call, leg_columns, {{"from", std::string("<sip:") + c.from + "@a.example.com>"}});
        log.clear();
        seen.clear();
        { pbx::attendant(call).busy(); }
        if (std::string(c.state) == "ask_cb") {
            EXPECT_EQ(get(cobjs, call, "is"), "ask_cb") << c.from;
        } else {
            // Without the offer the call ends with 486 and one missed call is mailed, so the
            // extension learns of it.
            bool ended = false;
            for (const std::string& l : seen)
                ended = ended || l.find("486 Busy Here") != std::string::npos;
            EXPECT_TRUE(ended) << c.from << ::testing::PrintToString(seen.lines());
            EXPECT_EQ(lines("email_missed_call").size(), 1u) << c.from;
        }
        if (*c.log_line) {
            EXPECT_TRUE(log.has(c.log_line)) << c.from << ": " << log.all();
        }
    }
    pbx::tables::domains.set(d_, "camp_enabled", "false", false, false);
    // The domain's switch overrules the caller's kind: an extension as caller would otherwise be
    // allowed.
    EXPECT_FALSE(pbx::attendant::camp_on_allowed(call_for(on_call, {{"ext", "7"}}), caller_, d_, on_call));
    pbx::tables::domains.set(d_, "camp_enabled", "", false, false);

    // Unreachable: 480 without a mailbox, the mailbox with an empty mb_enable.
    const int32_t away = extension("48", {{"mb_enable", "false"}});
    // Extension 48 is on no call and has no contact, so the answer is 480, unavailable, and not
    // 486.
    const int32_t away_call = call_for(away);
    seen.clear();
    { pbx::attendant(away_call).busy_handling(); }
    bool unavailable = false;
    for (const std::string& l : seen)
        unavailable = unavailable || l.find("480 Temporarily Unavailable") != std::string::npos;
    EXPECT_TRUE(unavailable) << ::testing::PrintToString(seen.lines());
    const int32_t boxed = call_for(extension("49"));
    seen.clear();
    { pbx::attendant(boxed).busy_handling(); }
    EXPECT_EQ(lines("mailbox_answer").size(), 1u);

    // The call-back list never lists a number twice.
    const int32_t listed = extension("50", {{"callback", "+12125550199"}});
    // The same caller asks twice. Both times the caller is told that the number was added, also
    // when it was already in the list.
    for (int n = 0; n < 2; ++n) {
        const int32_t call = call_for(listed, {}, {{"ia", num(listed)}});
        { pbx::attendant(call).add_callback(); }
        EXPECT_EQ(get(cobjs, call, "is"), "callback_added");
    }
    // The number that was there before stays in front, and the new one is behind it once, with a
    // space between.
    EXPECT_EQ(str(pbx::get_account_setting(listed, "callback")), "+12125550199 +12125550100");
}

// Camp-on requests: kept in memory, expired on look-up, started when both
// parties are free.
TEST_F(put_through, camp_on_requests_expire_and_start_when_both_are_free)
{
    // Whatever relies on a request surviving a restart would break, since the table is not written
    // to the store.
    EXPECT_FALSE(pbx::tables::autocallback.persistent) << "camp-on requests live in memory only";
    pbx::apps_neighbours.camp_call_start = [](int32_t account, const shared_string& call_id, const shared_string& from,
                                              const shared_string& to, const shared_string& target, bool dial) {
        note({"camp_call_start", num(account), call_id.empty() ? "no-id" : "id", str(from), str(to), str(target),
              dial ? "dial" : "camp"});
    };
    pbx::tables::domains.set(d_, "camp_enabled", "600", false, false);
    const int32_t requester = extension("41");
    const int32_t camped = extension("42");
    const int32_t away = extension("43");
    reachable(requester);
    // "camp_enabled" is read as a lifetime of 600 seconds, and this request is 601000 milliseconds
    // old, one second past it.
    table_row_of_request(requester, camped, pbx::time_ms(pbx::time_ms::now().value - 601000));
    const int32_t fresh = table_row_of_request(requester, camped, pbx::time_ms::now());
    EXPECT_EQ(pbx::auto_callback_find(camped, false), fresh);
    // The look-up has removed the old request on its way; only the fresh one is left.
    EXPECT_EQ(pbx::tables::autocallback.count("tuser", text(num(camped))), 1);

    // The camped-on extension is still on a call: nothing starts.
    const int32_t busy_call = call_object(d_);
    const int32_t busy_leg = leg(busy_call, "busy-1", {{"ext", num(camped)}});
    seen.clear();
    // Asked for the requester, who is free. The camped-on side still has a leg, so the request has
    // to wait.
    pbx::check_auto_callback(requester);
    EXPECT_TRUE(lines("camp_call_start").empty());
    legs.remove(busy_leg);
    // Now both are free: the request starts and every row between them goes.
    table_row_of_request(camped, requester, pbx::time_ms::now());
    pbx::check_auto_callback(camped);
    // There are two requests between the pair, one in each direction, but just one call is
    // started. It rings the requester first, and "camp" says that the number 41 is an extension
    // here.
    EXPECT_EQ(lines("camp_call_start"),
              std::vector<std::string>{"camp_call_start " + num(camped) + " id " + str(pbx::account_name_addr(requester)) +
                                       " " + str(pbx::account_name_addr(camped)) + " 41 camp"});
    EXPECT_EQ(pbx::tables::autocallback.count("tuser", text(num(camped))), 0);
    EXPECT_EQ(pbx::tables::autocallback.count("tuser", text(num(requester))), 0);

    // A requester without a phone or push token keeps its request.
    const int32_t pending = table_row_of_request(away, camped, pbx::time_ms::now());
    // The notes still hold the start from the step before, so they are cleared before the absence
    // of a new one is checked.
    seen.clear();
    pbx::check_auto_callback(away);
    EXPECT_TRUE(lines("camp_call_start").empty());
    EXPECT_TRUE(pbx::tables::autocallback.exists(pending));
    // Taken out by hand, so that the next check finds only the outside request for the same
    // extension.
    pbx::tables::autocallback.remove(pending);

    // An outside requester is dialled at its number.
    const int32_t outside = add(pbx::tables::autocallback, {{"tuser", num(camped)}, {"number", "+12125550100"},
                                                            {"ts", str(pbx::time_ms::now().to_text())}});
    seen.clear();
    pbx::check_auto_callback(camped);
    // The line is read by index next, so exactly one has to be there.
    ASSERT_EQ(lines("camp_call_start").size(), 1u);
    EXPECT_NE(lines("camp_call_start")[0].find("+12125550100@a.example.com"), std::string::npos);
    EXPECT_NE(lines("camp_call_start")[0].find(" dial"), std::string::npos);
    EXPECT_FALSE(pbx::tables::autocallback.exists(outside));

    // camp_enabled "false" drops every request on look-up.
    table_row_of_request(requester, camped, pbx::time_ms::now());
    pbx::tables::domains.set(d_, "camp_enabled", "false", false, false);
    // The second argument selects the side: true asks for requests made by the extension, false
    // above for those waiting on it. With the feature off it finds nothing, and the row is deleted
    // as well.
    EXPECT_EQ(pbx::auto_callback_find(requester, true), 0);
    EXPECT_EQ(pbx::tables::autocallback.count("fuser", text(num(requester))), 0);
}

} // namespace attendant_test_cpp

namespace attendant_test_cpp {

// wire_apps gives the call handling and the presence the attendant's
// outcomes, put-through calls and camp-on check; the real dialog state
// calculation starts a pending call-back when the camped-on extension's
// last call ends.
TEST_F(put_through, wired_outcomes_and_call_backs_are_the_attendants)
{
    using namespace pbx;
    // The pointers are handed over before wire_apps replaces them, together with the ones that
    // other tests of this file check.
    test_support::seam_override s1(call_applications.attendant_on_leg_answered);
    test_support::seam_override s2(call_applications.attendant_on_response);
    test_support::seam_override s3(call_applications.attendant_on_hangup);
    test_support::seam_override s4(call_applications.attendant_on_hold);
    test_support::seam_override s5(call_neighbours.attendant_call_extension);
    test_support::seam_override s6(call_neighbours.attendant_call_extension_direct);
    test_support::seam_override s7(dialog_neighbours.check_auto_callback);
    test_support::seam_override s8(dialog_neighbours.extension_dnd_active);
    test_support::seam_override s9(call_neighbours.adrbook_find_number);
    test_support::seam_override s10(call_applications.attendant_on_timeout);
    test_support::seam_override s11(call_applications.attendant_mailbox_prefix);
    wire_apps();
    EXPECT_EQ(call_applications.attendant_on_leg_answered, &attendant_answer_of_call);
    EXPECT_EQ(call_applications.attendant_on_response, &attendant_response_of_call);
    EXPECT_EQ(call_applications.attendant_on_hangup, &attendant_hangup_of_call);
    EXPECT_EQ(call_applications.attendant_on_hold, &attendant_hold_of_call);
    EXPECT_EQ(call_neighbours.attendant_call_extension, &attendant_call_extension_of_call);
    EXPECT_EQ(call_neighbours.attendant_call_extension_direct, &attendant_call_extension_direct_of_call);
    EXPECT_EQ(dialog_neighbours.check_auto_callback, &check_auto_callback);

    // The answer of a screened call reaches the attendant: ask3 becomes ask4.
    const int32_t target = extension("41");
    const int32_t call = call_for(target, {}, {{"is", "ask3"}});
    leg(call, "callee-1", {{"ext", num(target)}});
    // The event names the leg by its id in "port", which must be the id given to leg() above.
    leg_event answer;
    answer.port = "callee-1";
    answer.code = 200;
    // False means that the parties are not joined yet. The called party first hears who is
    // calling, as the state "ask4" shows.
    EXPECT_FALSE(call_applications.attendant_on_leg_answered(call, answer, false));
    EXPECT_EQ(get(cobjs, call, "is"), "ask4");
    // A failure reaches it: the busy handling of a target without mailbox.
    const int32_t away = extension("42", {{"mb_enable", "false"}});
    const int32_t failed = call_for(away);
    leg(failed, "callee-2", {{"ext", num(away)}});
    test_support::log_capture log(log_category_app, 9);
    leg_event failure;
    failure.port = "callee-2";
    failure.code = 480;
    call_applications.attendant_on_response(failed, 480, failure, "");
    EXPECT_TRUE(log.has("3 Busy: Not accepting this call")) << log.all();

    // The held party hears the holding extension's music of its domain.
    const int32_t music = add(tables::mohs, {{"domain", num(d_)}, {"type", "file"}, {"file", "jazz.wav"},
                                             {"volume", "80"}});
    const int32_t holder = extension("43", {{"moh", num(music)}});
    const int32_t held_call = call_for(holder);
    const int32_t holding_leg = leg(held_call, "holder-1", {{"ext", num(holder)}});
    shared_string source, second;
    // Given other values than expected, so that 80 and the music row must have been written by the
    // call.
    int32_t volume = 100, row = 0;
    call_applications.attendant_on_hold(held_call, holding_leg, d_, source, second, volume, row);
    EXPECT_EQ(row, music);
    EXPECT_EQ(volume, 80);
    EXPECT_FALSE(source.empty());

    // The intercom star code's entry rings the extension for the caller.
    const int32_t called = extension("45");
    reachable(called);
    // A call without a target. The entry has to find extension 45 by its name and put it in "i1"
    // itself.
    const int32_t intercom = call_for(0);
    drain();
    call_neighbours.attendant_call_extension(intercom, "45");
    EXPECT_EQ(get(cobjs, intercom, "is"), "noise");
    EXPECT_EQ(get(cobjs, intercom, "i1").substr(0, num(called).size() + 1), num(called) + " ");

    // A camped-on extension whose last call ended: the call-back starts.
    apps_neighbours.camp_call_start = [](int32_t account, const shared_string&, const shared_string&,
                                         const shared_string&, const shared_string& to_number, bool) {
        note({"camp_call_start", num(account), str(to_number)});
    };
    const int32_t requester = extension("44");
    const int32_t camped = extension("46");
    reachable(requester);
    table_row_of_request(requester, camped, time_ms::now());
    // The stored count says one call, but the extension has no leg. The calculation finds it free
    // and takes that as the end of its last call.
    tables::extensions.set(tables::users.get(camped, "id").to_int(), "active_calls", "1", false, false);
    seen.clear();
    calculate_dialog_state(camped);
    // One start for the requester 44, reached through the real presence code and the wired check,
    // without calling check_auto_callback here.
    EXPECT_EQ(lines("camp_call_start"), std::vector<std::string>{"camp_call_start " + num(camped) + " 44"});
}

} // namespace attendant_test_cpp
