// The mailbox on a call: its first state, entering states, the end of each
// state's audio, the write-back of its row, and the prompt lists with the
// greetings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/common/say.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/greetings.h"
#include "apps/mailbox/neighbours.h"
#include "apps/wire.h"
#include "presence/dialog_neighbours.h"
#include "web/neighbours.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "core/time_ms.h"
#include "support/log_capture.h"

namespace mailbox_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::messages;

// True only when a whole noted line equals the argument, blanks included, so callers build the
// full text, such as "mwi_update " plus the account's id. A part of a line does not match.
bool has(const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); }
std::string all()
{
    std::string out;
    for (const std::string& l : seen)
        out += l + "\n";
    return out;
}

// One dialog state as the tests look for it: an ended call reads "play [] 487 Temporarily
// Unavailable", and a state without prompts reads "play [] 200 Ok" because the file list between
// the brackets is empty.
std::string dialog_line(const test_support::dialog_state& d)
{
    return "play [" + d.file + "] " + std::to_string(d.code) + " " + d.reason;
}

// Builds a mailbox call in the tables and turns what the mailbox does into text lines: dialog
// states and neighbour calls go to `seen`, media commands come from media(), timers from timers().
// The class shares its name with the tested one, so inside the tests the latter is written
// pbx::mailbox.
class mailbox : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        seen.keep_dialog_states(dialog_line);
        // The path is relative to the working directory, as are the file names in the message
        // rows. An ofstream creates no directories, so without this step the recordings would
        // silently not be written.
        std::filesystem::create_directories("recordings");
        d_ = domain("a.example.com");
        // Puts a note in place of the mail, so that a test can check both the account and the
        // number of messages found at the moment the mailbox was full.
        pbx::mailbox_neighbours.email_mailbox_full = [](int32_t account, int32_t n) {
            note({"email_mailbox_full", num(account), num(n)});
        };
        pbx::accounts_neighbours.mwi_update = [](int32_t account) { note({"mwi_update", num(account)}); };
    }

    // The extension 40 with the settings, and a mailbox call of it whose
    // caller leg has the columns.
    int32_t mailbox_call(const std::map<std::string, std::string>& settings = {},
                         const std::map<std::string, std::string>& leg_columns = {},
                         const std::map<std::string, std::string>& call_columns = {})
    {
        // Each call overwrites `ext_`, and message() files its rows under that value. A test
        // therefore calls this first and message() afterwards, or the rows go to the previous
        // owner, or to 0 at the start.
        ext_ = account(d_, "extensions", "40", settings);
        std::map<std::string, std::string> columns = call_columns;
        // Set after the copy of the test's own columns, so a test cannot replace the type or the
        // owner by accident.
        columns["type"] = "mailbox";
        columns["iu"] = num(ext_);
        const int32_t call = call_object(d_, columns);
        leg(call, "caller-1", leg_columns);
        return call;
    }
    // A message of the mailbox's owner whose file exists.
    int32_t message(const std::map<std::string, std::string>& values)
    {
        std::map<std::string, std::string> all = values;
        // Overrides a "user" among the given values. A message of another account has to be added
        // with add() directly, as the sibling tests do.
        all["user"] = num(ext_);
        const int32_t m = add(messages, all);
        // The default name contains the row's id, which is known only once the row exists. A test
        // that passes "filename" itself, even an empty one, gets no file on disk.
        if (!all.count("filename")) {
            messages.set(m, "filename", text("recordings/msg" + num(m) + ".wav"), false, false);
            std::ofstream("recordings/msg" + num(m) + ".wav") << "x";
        }
        return m;
    }
    // A start time in the past as milliseconds in text. For example ago(7 * 86400 + 1) lies 604801
    // seconds back, one second beyond a week.
    static std::string ago(int64_t seconds)
    {
        return str(pbx::time_ms(pbx::time_ms::now().value - uint64_t(seconds) * 1000u).to_text());
    }
    // Gives "name:seconds" for each timer of the call, such as "stop:300". The seconds are those
    // still left, so a test reads them right after arming; sorting makes the comparison
    // independent of the order in which the timers are chained.
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + ":" + std::to_string(t->timer.remaining_seconds()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The media commands since the last drain, one line each.
    static std::vector<std::string> media()
    {
        using namespace pbx::media_cmd_fields;
        std::vector<std::string> out;
        // drain() empties the queue, so a command shows up in one call only, and a test drains
        // first to drop what its setup sent. Commands of types other than the four below are left
        // out of the result.
        for (const auto& m : drain()) {
            if (m.type == pbx::to_server::set_recording)
                out.push_back("record " + m.get(tag_name) + " [" + m.get(tag_file) + "] compress=" +
                              m.get(tag_compress));
            else if (m.type == pbx::to_server::set_playback_speed)
                out.push_back("speed " + m.get(tag_speed));
            else if (m.type == pbx::to_server::start_t38)
                out.push_back("t38 [" + m.get(tag_file) + "]");
            else if (m.type == pbx::to_server::delete_file)
                out.push_back("delete " + m.get(tag_list));
        }
        return out;
    }
    // Runs `f` on a mailbox built from the call's row. The row is written back when `box` is
    // destroyed, after `f` has returned, so changed columns are read after with(), while results
    // that live only in the object must be copied out inside `f`.
    static void with(int32_t call, const std::function<void(pbx::mailbox&)>& f)
    {
        pbx::mailbox box(call);
        f(box);
    }
    static std::string state_of(int32_t call) { return get(cobjs, call, "is"); }

    int32_t d_ = 0;
    int32_t ext_ = 0;
};

// ---- the first state ----

TEST_F(mailbox, caller_first_state_by_size_limit_and_policy)
{
    // `messages` is the number stored before the check and `remaining` the number after it. They
    // differ only for the "room" policy: at a limit of 3 with 3 stored, one is deleted so that the
    // coming message fits. Without that policy a mailbox at its limit is "full" and the mail goes
    // out; a limit of 0 gives "anorec" with nothing deleted, and "x" is no number and so no limit.
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* domain_size;
        int messages;
        const char* state;
        int remaining;
        bool full_mail;
    } cases[] = {
        {"limit 0", {{"mb_size", "0"}}, "", 2, "anorec", 2, false},
        {"room for one more", {{"mb_size", "3"}}, "", 2, "announcement", 2, false},
        {"room policy makes room", {{"mb_size", "3"}, {"mb_policy", "room"}}, "", 3, "announcement", 2, false},
        {"full", {{"mb_size", "2"}}, "", 2, "full", 2, true},
        {"domain limit", {}, "1", 1, "full", 1, true},
        {"no limit", {{"mb_size", "x"}}, "", 5, "announcement", 5, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, also when empty, because the domain is shared by the loop and
        // would otherwise keep the limit of an earlier case.
        pbx::tables::domains.set(d_, "mb_size", text(c.domain_size), false, false);
        const int32_t call = mailbox_call(c.settings);
        std::vector<int32_t> rows;
        // The start times are one second apart and rows[0] is the oldest, which is the row the
        // "room" policy has to pick.
        for (int i = 0; i < c.messages; ++i)
            rows.push_back(message({{"type", "vmail"}, {"start", ago(1000 - i)}}));
        seen.clear();
        std::string state;
        with(call, [&](pbx::mailbox& box) { state = str(box.first_state(false)); });
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(messages.count(shared_string("user"), shared_string(ext_)), c.remaining);
        if (c.remaining < c.messages) {
            EXPECT_FALSE(messages.exists(rows[0])) << "the oldest goes first";
        }
        // Compares both ways: the mail must be noted for the full cases with the count found, and
        // must be absent for the others.
        EXPECT_EQ(has("email_mailbox_full " + num(ext_) + " " + num(c.messages)), c.full_mail) << all();
    }
}

TEST_F(mailbox, retention_policy_by_age_never_for_zero_or_less)
{
    // A policy counts as days only when it is a number above zero, with or without a plus sign.
    // "room" goes by the number of messages, and no size limit is set here, so it deletes nothing.
    struct case_ {
        const char* policy;
        bool old_goes;
    } cases[] = {{"7", true}, {"+7", true}, {"0", false}, {"-3", false}, {"abc", false}, {"room", false}, {"", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.policy);
        const int32_t call = mailbox_call({{"mb_policy", c.policy}});
        const int32_t older = message({{"type", "vmail"}, {"start", ago(7 * 86400 + 1)}});
        // By the time of the check this row may be some milliseconds past the seven days and must
        // still stay; the row one second older is the one that goes. Its type is "fax" so that the
        // loop has more than voice messages in the mailbox.
        const int32_t exactly = message({{"type", "fax"}, {"start", ago(7 * 86400)}});
        const int32_t young = message({{"type", "vmail"}, {"start", ago(10)}});
        with(call, [](pbx::mailbox& box) { box.full_check(0); });
        EXPECT_EQ(!messages.exists(older), c.old_goes);
        EXPECT_TRUE(messages.exists(exactly));
        EXPECT_TRUE(messages.exists(young));
    }
    // The domain's policy stands in for an empty one of the account.
    pbx::tables::domains.set(d_, "mb_policy", shared_string("7"), false, false);
    // This account has no "mb_policy" of its own, so the deletion below can come only from the
    // domain's value set just before.
    const int32_t call = mailbox_call();
    const int32_t older = message({{"type", "vmail"}, {"start", ago(7 * 86400 + 1)}});
    with(call, [](pbx::mailbox& box) { box.full_check(0); });
    EXPECT_FALSE(messages.exists(older));
}

TEST_F(mailbox, owner_first_state_pin_name_and_hotel_phone)
{
    // The cases show what outweighs what. "always" asks for a PIN even when none is set, but not
    // on a leg that is not inbound, nor on the hotel phone of the account itself. That last
    // exception is lost when the call comes in over a trunk, or when the account is no hotel
    // phone. Where no PIN is asked, an empty "name_use" leads to "name_greet" instead of the menu.
    struct case_ {
        const char* name;
        const char* enter_pin; // domain mb_enter_pin
        std::map<std::string, std::string> settings;
        std::map<std::string, std::string> leg;
        bool own_leg; // the leg's `ext` is the account
        const char* state;
    } cases[] = {
        {"always asks, empty pin", "always", {{"name_use", "true"}}, {}, false, "ask_pin"},
        {"pin set", "", {{"mb_pin", "1234"}, {"name_use", "true"}}, {}, false, "ask_pin"},
        {"asking off", "false", {{"mb_pin", "1234"}, {"name_use", "true"}}, {}, false, "menu"},
        {"no name yet", "", {}, {}, false, "name_greet"},
        {"not inbound", "always", {}, {{"inbound", "false"}}, false, "menu"},
        {"own hotel phone", "always", {{"euse", "hotel"}, {"mb_pin", "1"}}, {}, true, "menu"},
        {"hotel phone over a trunk", "always", {{"euse", "hotel"}}, {{"trunk", "3"}}, true, "ask_pin"},
        {"own phone, no hotel", "always", {{"name_use", "true"}}, {}, true, "ask_pin"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        pbx::tables::domains.set(d_, "mb_enter_pin", text(c.enter_pin), false, false);
        // "i2" holds the digits keyed so far. It starts with "99" to show that "ask_pin" clears
        // it; leftover digits would otherwise become the beginning of the PIN.
        const int32_t call = mailbox_call(c.settings, c.leg, {{"i2", "99"}});
        // The leg can be tied to the account only here, since the account's id does not exist
        // before mailbox_call() has run.
        if (c.own_leg)
            pbx::tables::legs.set(cobjs.get(call, "leg").to_int(), "ext", shared_string(ext_), false, false);
        std::string state;
        with(call, [&](pbx::mailbox& box) {
            state = str(box.first_state(true));
            box.state = text(state);
        });
        EXPECT_EQ(state, c.state);
        if (state == "ask_pin") {
            EXPECT_EQ(get(cobjs, call, "i2"), "");
        }
    }
    // With messages the owner hears the counts first.
    pbx::tables::domains.set(d_, "mb_enter_pin", shared_string("false"), false, false);
    // "name_use" is "false" here, not empty: a value, whichever it is, means that the owner has
    // decided about the name, and "name_greet" is not forced on him.
    const int32_t call = mailbox_call({{"name_use", "false"}});
    const int32_t m = message({{"type", "vmail"}, {"start", ago(5)}});
    std::string state, queue;
    with(call, [&](pbx::mailbox& box) {
        state = str(box.first_state(true));
        queue = str(box.message_queue);
    });
    EXPECT_EQ(state, "read_messages");
    // A queue entry is the message's id and its spoken number joined by a colon; entries are
    // separated by blanks.
    EXPECT_EQ(queue, num(m) + ":1");
}

// ---- entering states ----

TEST_F(mailbox, record_creates_the_message_and_arms_its_timers)
{
    // Only the exact lower-case "false" turns compression off; "False" leaves it on. An empty
    // duration gives 300 seconds, and "inactive" lies 300 above "stop": 300 gives 600, 20 gives
    // 320. A duration of 0 arms no "stop" at all, and "inactive" is then 3600.
    struct case_ {
        const char* compress; // domain mb_compress
        const char* duration; // domain max_mb_duration
        std::vector<std::string> timers;
        const char* flag;
    } cases[] = {
        {"", "", {"inactive:600", "stop:300"}, " compress=true"},
        {"False", "20", {"inactive:320", "stop:20"}, " compress=true"},
        {"false", "0", {"inactive:3600"}, " compress=false"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.compress);
        pbx::tables::domains.set(d_, "mb_compress", text(c.compress), false, false);
        pbx::tables::domains.set(d_, "max_mb_duration", text(c.duration), false, false);
        const int32_t call = mailbox_call({}, {}, {{"from", "<sip:41@a.example.com>"}});
        // Drops the commands sent while the call was set up, so that the list compared below holds
        // the recording alone.
        drain();
        seen.clear();
        int32_t m = 0;
        with(call, [&](pbx::mailbox& box) {
            box.state = shared_string("announcement");
            box.play_state(shared_string("record"));
            // Copied inside the lambda because the object is gone afterwards; the check of "i4"
            // below then shows that the same id reached the row.
            m = box.message_id;
        });
        ASSERT_GT(m, 0);
        EXPECT_EQ(get(cobjs, call, "i4"), num(m));
        EXPECT_EQ(get(messages, m, "type"), "com");
        EXPECT_EQ(get(messages, m, "from"), "<sip:41@a.example.com>");
        const std::string file = "recordings/msg" + num(m) + ".wav";
        const std::vector<std::string> sent = media();
        EXPECT_EQ(sent, std::vector<std::string>{"record mailbox [" + file + "]" + c.flag});
        // "record" has no prompts, so an empty list is played. The caller hears nothing while the
        // recording runs.
        EXPECT_TRUE(has("play [] 200 Ok")) << all();
        EXPECT_EQ(timers(call), c.timers);
        // The timers sit in a list shared by all calls, so those of this case are removed before
        // the next one begins.
        pbx::clear_call_timers(call, true);
    }
}

TEST_F(mailbox, entering_and_leaving_states)
{
    const int32_t call = mailbox_call();
    // Type "msg" is what the owner's own recording carries until it is finished. It is the type
    // that sets this row apart from `kept`, which has the same owner and must survive.
    const int32_t unfinished = message({{"type", "msg"}});
    const int32_t kept = message({{"type", "vmail"}});
    // "menu" deletes the owner's own unfinished recording.
    with(call, [](pbx::mailbox& box) {
        box.state = shared_string("read_messages");
        box.play_state(shared_string("menu"));
    });
    EXPECT_FALSE(messages.exists(unfinished));
    EXPECT_TRUE(messages.exists(kept));
    EXPECT_EQ(state_of(call), "menu");

    // Leaving "record" finishes the message and stops the recording.
    cobjs.set(call, "i4", shared_string(kept), false, false);
    // The duration is derived from the start time, so a start of now gives the "0" expected below.
    messages.set(kept, "start", pbx::time_ms::now().to_text(), false, false);
    drain();
    seen.clear();
    with(call, [](pbx::mailbox& box) {
        box.state = shared_string("record");
        box.play_state(shared_string("thanks"));
    });
    // The recording's end keeps the message (no minimum), then the state's
    // change stops the recording again.
    EXPECT_EQ(media(), (std::vector<std::string>{"record mailbox [] compress=false", "record mailbox [] compress=false"}));
    EXPECT_EQ(get(messages, kept, "type"), "vmail");
    EXPECT_EQ(get(messages, kept, "duration"), "0");
    // The lists of state_prompts() begin with "$a"; by the time they are played that has become
    // the language directory, here "audio_en".
    EXPECT_TRUE(has("play [audio_en/mb_thank_you_for_message.wav] 200 Ok")) << all();

    // "wait_pin" arms "nopin".
    pbx::clear_call_timers(call, true);
    // The timers were cleared before this step, so "nopin" is the only one that can be listed.
    with(call, [](pbx::mailbox& box) { box.play_state(shared_string("wait_pin")); });
    EXPECT_EQ(timers(call), std::vector<std::string>{"nopin:5"});

    // Leaving a message being read sets the speed back to 1.
    drain();
    with(call, [](pbx::mailbox& box) {
        box.state = shared_string("read_short");
        box.play_state(shared_string("next_message"));
    });
    EXPECT_EQ(media(), std::vector<std::string>{"speed 1"});
}

// ---- the end of audio ----

TEST_F(mailbox, end_of_audio_moves_on_by_state)
{
    // "end" in `next` is no state: the row keeps its old state and the dialog ends with 487. Of
    // note are "announcement3", which ends instead of recording when the mailbox takes only faxes,
    // and "next_message", which goes on to the next queue entry or, if there is none, to the menu.
    struct case_ {
        const char* state;
        const char* queue; // "%1" .. the ids of the messages m1, m2
        std::map<std::string, std::string> settings;
        const char* next; // "end": the call ends
        const char* message; // expected i4 ("m1", "m2" or empty)
    } cases[] = {
        {"menu", "", {}, "menu", ""},
        {"name_greet", "", {}, "name_greet", ""},
        {"announcement", "", {}, "record", ""},
        {"announcement3", "", {{"mb_enable", "fax"}}, "end", ""},
        {"anorec", "", {}, "end", ""},
        {"full", "", {}, "end", ""},
        {"thanks2", "", {}, "end", ""},
        {"record", "", {}, "thanks", ""},
        {"read_messages", "m1", {}, "read_short", "m1"},
        {"read_messages", "", {}, "menu", ""},
        {"read_env", "m1", {}, "next_message", ""},
        {"next_message", "m1 m2", {}, "read_short", "m2"},
        {"next_message", "m1", {}, "menu", ""},
        {"message_deleted", "gone m2", {}, "read_short", "m2"},
        {"rec1", "", {}, "rec2", ""},
        {"name_prerec", "", {}, "name_rec", ""},
        {"greet_play", "", {}, "greet_postrec", ""},
        {"wrong_pin", "", {}, "ask_pin", ""},
        {"move_rec1", "m1", {}, "move_rec2", ""},
        {"move_rec2", "", {}, "move_confirm", ""},
        {"mm1", "", {}, "mm3", ""},
        {"mm2", "", {}, "menu", ""},
        {"cc2", "m1", {}, "move_mb2", ""},
        {"pin_enter", "", {}, "pin_enter", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " [" + c.queue + "]");
        const int32_t call = mailbox_call(c.settings);
        const int32_t m1 = message({{"type", "vmail"}, {"new", "true"}});
        const int32_t m2 = message({{"type", "vmail"}, {"new", "true"}});
        std::string queue = c.queue;
        // Turns the names in the queue into entries, so "m1 m2" becomes something like "17:1
        // 18:1". "gone" gets an id that has no row, to show that a message deleted meanwhile is
        // passed over. The inner loop ends because the replacement consists of digits and a colon
        // and never contains the name again.
        for (const auto& [name, id] : {std::pair<std::string, int32_t>{"m1", m1}, {"m2", m2}, {"gone", 9999}})
            for (size_t at; (at = queue.find(name)) != std::string::npos;)
                queue.replace(at, name.size(), num(id) + ":1");
        cobjs.set(call, "is", text(c.state), false, false);
        // State and queue go into the row before the object is built, since its constructor is
        // what reads them.
        cobjs.set(call, "i1", text(queue), false, false);
        drain();
        seen.clear();
        with(call, [](pbx::mailbox& box) { box.on_audio_end(); });
        drain();
        // For an ended call the unchanged state is checked as well as the 487; for the others the
        // 487 must be absent.
        if (std::string(c.next) == "end") {
            EXPECT_EQ(state_of(call), c.state);
            EXPECT_TRUE(has("play [] 487 Temporarily Unavailable")) << all();
        } else {
            EXPECT_EQ(state_of(call), c.next);
            EXPECT_FALSE(has("play [] 487 Temporarily Unavailable")) << all();
        }
        const std::string message = c.message;
        // A case without an expected message leaves "i4" unchecked.
        if (!message.empty()) {
            EXPECT_EQ(get(cobjs, call, "i4"), num(message == "m1" ? m1 : m2));
        }
        // The finished message of "next_message" is saved.
        if (std::string(c.state) == "next_message")
            EXPECT_EQ(get(messages, m1, "new"), "false");
        else
            EXPECT_EQ(get(messages, m1, "new"), "true");
    }
}

TEST_F(mailbox, end_of_audio_plays_pending_prompts_first_and_starts_fax)
{
    // "if" holds the prompts still to be played. One end of audio takes "a.wav" off the front and
    // leaves the rest as it stands, double blank included; the state must not move on until the
    // list is empty.
    const int32_t call = mailbox_call({}, {}, {{"is", "read_short"}, {"if", "a.wav b.wav  c.wav"}, {"i5", "2"}});
    drain();
    with(call, [](pbx::mailbox& box) { box.on_audio_end(); });
    EXPECT_EQ(state_of(call), "read_short");
    EXPECT_EQ(get(cobjs, call, "if"), "b.wav  c.wav");

    // "fax": a "fax" row and reception with its file.
    cobjs.set(call, "is", shared_string("fax"), false, false);
    // Pending prompts are served before the state is looked at, so the leftover list has to be
    // emptied or the fax would not start.
    cobjs.set(call, "if", shared_string(), false, false);
    // Armed only to show that starting the reception removes it: a fax must not be cut off by the
    // timer meant for a silent caller.
    pbx::set_call_timer(call, 10000, shared_string("inactive"), shared_string());
    drain();
    with(call, [](pbx::mailbox& box) { box.on_audio_end(); });
    // on_audio_end() does not return the new row's id, so the row is looked up by its type; it is
    // the only fax in this test.
    const int32_t fax = messages.find_last(shared_string("type"), shared_string("fax"));
    ASSERT_GT(fax, 0);
    EXPECT_EQ(get(messages, fax, "filename"), "recordings/msg" + num(fax) + ".pdf");
    EXPECT_EQ(media(), std::vector<std::string>{"t38 [recordings/msg" + num(fax) + ".pdf]"});
    EXPECT_TRUE(timers(call).empty());
}

TEST_F(mailbox, a_linked_copy_deletes_its_siblings_but_an_empty_call_id_links_nothing)
{
    const int32_t call = mailbox_call();
    const int32_t other = account(d_, "extensions", "41");
    const int32_t linked = message({{"type", "vmail"}, {"callid", "abc"}, {"delcopy", "true"}});
    // Added directly, not with message(), which would make the owner of 40 the owner of this row
    // too.
    const int32_t sibling = add(messages, {{"user", num(other)}, {"type", "vmail"}, {"callid", "abc"}});
    const int32_t lone = message({{"type", "vmail"}, {"callid", ""}, {"delcopy", "true"}});
    // Has the same empty "callid" as `lone`. A plain comparison of the two would count them as
    // copies of one message and delete this one from another account's mailbox.
    const int32_t stranger = add(messages, {{"user", num(other)}, {"type", "vmail"}, {"callid", ""}});
    seen.clear();
    with(call, [&](pbx::mailbox& box) {
        // advance_message(false) takes up the first entry, the linked message, and deletes its
        // copies but not the message itself. The later advance_message(true) steps on to `lone`;
        // the queue reaches that second object through the row.
        box.message_queue = text(num(linked) + ":1 " + num(lone) + ":2");
        box.advance_message(false);
    });
    EXPECT_FALSE(messages.exists(sibling));
    EXPECT_TRUE(messages.exists(linked));
    // The account that lost its copy must be told, or its phone would go on showing a waiting
    // message that no longer exists.
    EXPECT_TRUE(has("mwi_update " + num(other))) << all();
    with(call, [&](pbx::mailbox& box) { box.advance_message(true); });
    EXPECT_EQ(get(cobjs, call, "i4"), num(lone));
    EXPECT_TRUE(messages.exists(stranger));
}

// ---- the row ----

TEST_F(mailbox, writes_back_only_what_changed_and_never_a_vanished_row)
{
    const int32_t call = mailbox_call({}, {}, {{"is", "menu"}, {"i2", "12"}, {"i5", "1"}, {"i6", "2"}});
    // The counter is global and runs on across tests, so only differences from this value are
    // compared.
    const uint64_t before = pbx::call_application_rows_written;
    { pbx::mailbox box(call); }
    // The empty decimal `i4` is written as "0"; nothing else changed.
    EXPECT_EQ(get(cobjs, call, "i4"), "0");
    // The first object writes once because "i4" was empty and reads back as the number 0. The
    // second finds "0" already stored, sees no difference and writes nothing.
    EXPECT_EQ(pbx::call_application_rows_written, before + 1);
    { pbx::mailbox box(call); }
    EXPECT_EQ(pbx::call_application_rows_written, before + 1);
    {
        pbx::mailbox box(call);
        EXPECT_EQ(box.pin_failures, 2);
        // Two fields change here but the counter goes up by one: it counts rows written, not
        // columns.
        box.digits = shared_string("345");
        box.pin_failures = 3;
    }
    EXPECT_EQ(get(cobjs, call, "i2"), "345");
    EXPECT_EQ(get(cobjs, call, "i6"), "3");
    EXPECT_EQ(get(cobjs, call, "is"), "menu");
    EXPECT_EQ(pbx::call_application_rows_written, before + 2);
    {
        pbx::mailbox box(call);
        box.state = shared_string("thanks");
        // The row disappears while the object still holds a changed state. The write-back in its
        // destructor must notice this, as writing would bring a finished call back to life.
        cobjs.remove(call);
    }
    EXPECT_FALSE(cobjs.exists(call));
    {
        // The row is already gone when this object is built. A `cobj` of 0 marks a call that was
        // handed over, and the destructor then leaves the table alone.
        pbx::mailbox box(call);
        box.state = shared_string("thanks");
        box.cobj = 0; // handed over
    }
    EXPECT_FALSE(cobjs.exists(call));
}

// ---- prompts ----

TEST_F(mailbox, prompt_lists_of_states)
{
    // The numbers come from the same function the mailbox uses, so these lists do not depend on
    // which files make up a spoken number. A count of 1 is the exception and has its own file,
    // "bi_1f.wav".
    const std::string zero = str(pbx::say_number(0, shared_string()));
    const std::string two = str(pbx::say_number(2, shared_string()));
    struct case_ {
        // In `counts` the first number is the new messages and the second the saved ones. The noun
        // follows their sum: "1 0" and "0 1" end with the singular file, "2 1" and "0 0" with the
        // plural.
        const char* state;
        const char* counts;
        std::map<std::string, std::string> settings;
        std::string list;
    } cases[] = {
        {"read_messages", "1 0 0 0", {}, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_message.wav"},
        {"read_messages", "0 0 0 0", {}, "$a/mb_you_have.wav " + zero + " $a/mb_messages.wav space20"},
        {"read_messages", "2 1 0 0", {},
         "$a/mb_you_have.wav " + two + " $a/mb_new.wav $a/mb_and.wav $a/bi_1f.wav $a/mb_saved.wav $a/mb_messages.wav"},
        {"read_messages", "0 1 0 0", {}, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_saved.wav $a/mb_message.wav"},
        {"menu", "", {{"euse", "hotel"}}, "$a/mb_main_menu.wav $a/mb_main_menu1.wav space50"},
        {"menu", "", {},
         "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav $a/mb_main_menu4.wav "
         "$a/mb_main_menu9.wav space50"},
        {"annfax", "", {}, "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav"},
        {"wrong_pin", "", {}, "$a/mb_wrong_pin.wav space20"},
        {"record", "", {}, ""},
        {"name_play", "", {}, "recordings/name%a.wav"},
        {"greet_play", "", {}, "recordings/personal%a-1.wav"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.counts);
        const int32_t call = mailbox_call(c.settings);
        std::string list;
        with(call, [&](pbx::mailbox& box) {
            box.state = text(c.state);
            box.counts = text(c.counts);
            // Marks the counts as taken, so the preset text is used. The account has no messages,
            // and counting afresh would give zeros for each case.
            box.counted = true;
            list = str(box.state_prompts(0));
        });
        std::string expected = c.list;
        if (const size_t at = expected.find("%a"); at != std::string::npos)
            expected.replace(at, 2, num(ext_));
        EXPECT_EQ(list, expected);
    }
}

TEST_F(mailbox, message_prompts_marks_and_call_back)
{
    const int32_t call = mailbox_call();
    // The marks are stored as "private urgent" but spoken with urgent first, so the order in the
    // column does not matter. The sender "bob" is no number that could be dialled, which is why
    // the options below offer no call-back.
    const int32_t m = message({{"type", "vmail"},
                               {"from", "<sip:bob@a.example.com>"},
                               {"urgent", "private urgent"},
                               {"start", ago(60)}});
    std::string read, options;
    with(call, [&](pbx::mailbox& box) {
        // The 3 after the colon is what the caller hears as the message's number, although the
        // mailbox holds just one; the number is not worked out again from the table.
        box.message_queue = text(num(m) + ":3");
        box.state = shared_string("read_short");
        read = str(box.state_prompts(0));
        box.state = shared_string("next_message");
        options = str(box.state_prompts(0));
    });
    const std::string three = str(pbx::say_number(3, shared_string()));
    EXPECT_EQ(read, "$a/mb_number.wav " + three + " $a/mb_marked_urgent.wav $a/mb_marked_private.wav recordings/msg" +
                        num(m) + ".wav");
    EXPECT_EQ(options, "$a/mb_end_of_message.wav $a/mb_to_repeat.wav $a/bi_press_4.wav space5 $a/mb_to_delete.wav "
                       "$a/bi_press_7.wav space5 $a/mb_to_help.wav $a/bi_press_0.wav space20");
    // A dialable sender with envelopes on: the sender and the call-back.
    messages.set(m, "from", shared_string("<sip:4711@a.example.com>"), false, false);
    // Two things changed since the first pass: the sender is now a number and the domain plays
    // envelopes. The first brings the call-back on key 8, the second the time and sender before
    // the message.
    pbx::tables::domains.set(d_, "play_envelope", shared_string("true"), false, false);
    with(call, [&](pbx::mailbox& box) {
        box.message_queue = text(num(m) + ":3");
        box.state = shared_string("read_short");
        read = str(box.state_prompts(0));
        box.state = shared_string("next_message");
        options = str(box.state_prompts(0));
    });
    EXPECT_NE(read.find("$a/bi_received.wav"), std::string::npos) << read;
    EXPECT_NE(read.find("$a/bi_from.wav"), std::string::npos) << read;
    EXPECT_NE(options.find("$a/mb_to_callback.wav $a/bi_press_8.wav space5 $a/mb_to_envelope.wav"), std::string::npos)
        << options;
}

TEST_F(mailbox, an_unknown_state_plays_nothing_and_is_logged)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    const int32_t call = mailbox_call();
    // Starts as "x" so that the empty result below is known to come from state_prompts().
    std::string list = "x";
    with(call, [&](pbx::mailbox& box) {
        box.state = shared_string("bogus");
        list = str(box.state_prompts(0));
    });
    EXPECT_EQ(list, "");
    EXPECT_TRUE(log.has("7 Mailbox: Illegal state bogus")) << log.all();
}

// ---- greetings ----

TEST_F(mailbox, greetings)
{
    // Whether a numbered greeting counts as recorded is decided by "personal_greetings", not by a
    // file, since none is made for these cases: 3 is played when listed, otherwise the choice in
    // "personal" stands. "anorec" has neither invitation nor beep, as nothing will be recorded,
    // yet still offers the operator and the cell phone. A mailbox for faxes only drops the
    // greeting and both offers.
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* state;
        int32_t greeting;
        bool escape, cell;
        std::string list; // %a: the account
    } cases[] = {
        {"route asks for 3", {{"personal_greetings", "1 3"}, {"personal", "1"}}, "announcement", 3, false, false,
         "recordings/personal%a-3.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"3 not recorded", {{"personal_greetings", "1"}, {"personal", "1"}}, "announcement", 3, false, false,
         "recordings/personal%a-1.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"no invitation after the personal one", {{"personal", "2"}, {"record_annoucement", "false"}}, "announcement",
         0, true, false, "recordings/personal%a-2.wav"},
        {"fax only", {{"mb_enable", "fax"}, {"personal", "1"}}, "announcement", 0, true, true,
         "space50 space50 $a/busy.wav"},
        {"anorec keeps the offers", {{"name_use", "false"}}, "anorec", 0, true, true,
         "$a/mb_you_have_reached.wav $a/mb_connect_operator.wav $a/bi_press_0.wav $a/aa_offer_cellphone.wav space20"},
        {"spelled name", {}, "announcement", 0, false, true,
         "$a/mb_this_is_the_mailbox_of.wav " + str(pbx::say_characters(shared_string("40"), shared_string())) +
             " $a/mb_leave_msg_after_tone.wav $a/aa_offer_cellphone.wav space20 $m/mb_beep.wav"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The escape number and the cell phone offered to the caller.
        std::map<std::string, std::string> settings = c.settings;
        // Both offers depend on data the caller never sees: an escape number in the settings, and
        // a row in the cells table for the account. Leaving out either removes just its own
        // prompt.
        if (c.escape)
            settings["mailbox_escape"] = "0";
        const int32_t call = mailbox_call(settings, {}, {{"from", "<sip:+12125550000@a.example.com>"}});
        if (c.cell)
            add(pbx::tables::cells, {{"user", num(ext_)}, {"number", "+12125559999"}});
        std::string list;
        with(call, [&](pbx::mailbox& box) {
            box.state = text(c.state);
            list = str(box.state_prompts(c.greeting));
        });
        std::string expected = c.list;
        if (const size_t at = expected.find("%a"); at != std::string::npos)
            expected.replace(at, 2, num(ext_));
        EXPECT_EQ(list, expected);
    }
    // A recorded name is played instead of the spelled one.
    const int32_t call = mailbox_call({{"name_use", "true"}});
    // The setting alone is not enough: the file named after the account must exist too. Compare
    // the "spelled name" case, where the extension's digits are read out.
    std::ofstream("recordings/name" + num(ext_) + ".wav") << "x";
    std::string list;
    with(call, [&](pbx::mailbox& box) {
        box.state = shared_string("anorec");
        list = str(box.state_prompts(0));
    });
    EXPECT_EQ(list, "$a/mb_this_is_the_mailbox_of.wav recordings/name" + num(ext_) + ".wav");
}

TEST_F(mailbox, greeting_list_drops_greetings_it_cannot_offer)
{
    // Three kinds of entry: 2 has a file and can be offered, 7 has a file but is not offered, and
    // 9 has none. Keys 0 and 9 belong to the built-in greetings, so the list names them without
    // any recording.
    const int32_t call = mailbox_call({{"personal_greetings", "2 7 9"}, {"name_use", "false"}});
    const std::string a = num(ext_);
    for (const char* n : {"2", "7"})
        std::ofstream("recordings/personal" + a + "-" + n + ".wav") << "x";
    std::string list;
    with(call, [&](pbx::mailbox& box) {
        box.state = shared_string("greet_list");
        list = str(box.state_prompts(0));
    });
    EXPECT_EQ(list, "$a/aa_for.wav recordings/personal" + a + "-2.wav $a/bi_press_2.wav space10 $a/aa_for.wav "
                    "$a/mb_this_is_the_mailbox_of.wav " + str(pbx::say_characters(shared_string("40"), shared_string())) +
                    " $a/bi_press_0.wav space10 $a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav space50");
    // Building the list also tidies up: the recording behind 7 is deleted from the disk and the
    // setting shrinks from "2 7 9" to "2". Asking for this state's prompts is therefore not a mere
    // read.
    EXPECT_FALSE(std::filesystem::exists("recordings/personal" + a + "-7.wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/personal" + a + "-2.wav"));
    EXPECT_EQ(str(pbx::get_account_setting(ext_, shared_string("personal_greetings"))), "2");
}

// wire_apps gives the call handling, the accounts, the database and the web
// server the message store's and the mailbox's own operations, and calls
// through them reach the mailbox.
TEST_F(mailbox, wired_operations_are_the_mailboxs)
{
    using namespace pbx;
    test_support::seam_override<web_dispatch_neighbours> web(web_dispatch);
    test_support::seam_override<dialog_state_services> dialog(dialog_neighbours);
    wire_apps();
    // Compares function addresses, so an entry left empty or given to another operation with the
    // same signature is caught.
    EXPECT_EQ(call_control.message_create, &message_create);
    EXPECT_EQ(accounts_neighbours.message_delete, &message_delete);
    EXPECT_EQ(db_neighbours.mailbox_count_messages, &mailbox_count_into);
    EXPECT_EQ(web_dispatch.messages_mark_read_by_call, &messages_mark_read_by_call);
    EXPECT_EQ(web_dispatch.greeting_file, &greeting_file);
    EXPECT_EQ(call_applications.mailbox_on_audio_end, &mailbox_audio_end_of_call);
    // wire_apps() has run since SetUp(), so the note is put in place again before anything below
    // can report a change of the waiting state.
    accounts_neighbours.mwi_update = [](int32_t account) { note({"mwi_update", num(account)}); };

    // A mailbox call's end of audio through the call handling's entry.
    const int32_t call = mailbox_call({}, {}, {{"is", "rec1"}});
    call_applications.mailbox_on_audio_end(call);
    EXPECT_EQ(state_of(call), "rec2");
    // Entering "rec2" starts an owner's recording, whose id must be in "i4" by now. The text has
    // to be a number, since std::stoi throws on an empty one.
    const int32_t m = get(cobjs, call, "i4") == "0" ? 0 : std::stoi(get(cobjs, call, "i4"));
    EXPECT_EQ(get(messages, m, "type"), "msg");
    // Filled with 9 so that the zeros below prove that all six places were written. They also show
    // that the unfinished "msg" row just created is not counted as a message.
    int32_t counts[6] = {9, 9, 9, 9, 9, 9};
    db_neighbours.mailbox_count_messages(ext_, counts);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 6), std::vector<int32_t>(6, 0));
    accounts_neighbours.message_delete(m);
    EXPECT_FALSE(messages.exists(m));
}

} // namespace mailbox_test_cpp
