// The mailbox on a call from its answer to its end: answering and the
// outside voicemail, fax numbers and fax signals, the escape keys, the PIN,
// reading, moving and the owner's menus, and the hangup that keeps or
// discards the caller's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "core/time_ms.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "net/access_list.h"
#include "mail/smtp/email_message.h"
#include "db/settings_store.h"
#include "core/json_value.h"
#include "core/encoding.h"

namespace mailbox_calls_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::messages;

// Turns a dialog state into one short line, such as "play [audio_moh/mb_beep.wav] 200 Ok". The
// file is empty when a call is ended, which gives "play [] 486 Busy Here".
std::string dialog_line(const test_support::dialog_state& d)
{
    return "play [" + d.file + "] " + std::to_string(d.code) + " " + d.reason;
}

// Gives the tests a mailbox call of extension 40 and short texts for its effects. ext_ and leg_
// belong to the latest mailbox_call(), so a test that returns to an earlier call has to keep its
// own ids. Most tests put the call into a state with set_state() instead of playing through the
// prompts that lead there.
class mailbox_calls : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        // The fixture's own short form replaces the usual text of dialog states in seen.
        seen.keep_dialog_states(dialog_line);
        // Messages get real files below, and opening an output file does not create its directory.
        std::filesystem::create_directories("recordings");
        d_ = domain("a.example.com");
        // These two effects leave the mailbox through function pointers, so they are noted in
        // seen, where a test can look for them.
        pbx::accounts_neighbours.mwi_update = [](int32_t account) { note({"mwi_update", num(account)}); };
        pbx::apps_neighbours.email_missed_call = [](int32_t account, int32_t call) {
            note({"email_missed_call", num(account), num(call)});
        };
    }

    // Extension 40 with the settings and a mailbox call of it.
    int32_t mailbox_call(const std::map<std::string, std::string>& settings = {},
                         const std::map<std::string, std::string>& leg_columns = {},
                         const std::map<std::string, std::string>& call_columns = {})
    {
        ext_ = account(d_, "extensions", "40", settings);
        // The type and the account are written after the copy, so a test's own columns cannot turn
        // this into another kind of call.
        std::map<std::string, std::string> columns = call_columns;
        columns["type"] = "mailbox";
        columns["iu"] = num(ext_);
        const int32_t call = call_object(d_, columns);
        leg_ = leg(call, "caller-1", leg_columns);
        return call;
    }
    int32_t message(int32_t owner, const std::map<std::string, std::string>& values)
    {
        std::map<std::string, std::string> all = values;
        all["user"] = num(owner);
        // A recording that is not yet a voicemail needs its type given, such as "com" for one in
        // progress.
        if (!all.count("type"))
            all["type"] = "vmail";
        const int32_t m = add(messages, all);
        // The file name contains the row id, so the row has to be added before the name can be
        // set.
        messages.set(m, "filename", text("recordings/msg" + num(m) + ".wav"), false, false);
        std::ofstream("recordings/msg" + num(m) + ".wav") << "x";
        return m;
    }
    // Lists the call's timers as name and remaining seconds, such as "inactive:300". Sorting makes
    // the result independent of the order in which the timers were started.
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
        // drain() takes the commands off the queue, so a second call shows just what was sent in
        // between. Kinds not listed here are dropped.
        for (const auto& m : drain()) {
            if (m.type == pbx::to_server::set_recording)
                out.push_back("record [" + m.get(tag_file) + "]");
            else if (m.type == pbx::to_server::set_playback_speed)
                out.push_back("speed " + m.get(tag_speed));
            else if (m.type == pbx::to_server::start_t38)
                out.push_back("t38 [" + m.get(tag_file) + "] ced=" + m.get(tag_ced));
            else if (m.type == pbx::to_server::fax_detection)
                out.push_back("fax detection " + m.get(tag_t38));
        }
        return out;
    }
    static bool has(const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); }
    static std::string all()
    {
        std::string out;
        for (const std::string& l : seen)
            out += l + "\n";
        return out;
    }
    // Keys pressed one event each.
    static void keys(int32_t call, const std::string& pressed)
    {
        // Each key gets its own mailbox object, as separate events do. The object ends before the
        // next key, so the new state is in the call's row when the next object reads it.
        for (const char c : pressed) {
            pbx::mailbox box(call);
            box.on_dtmf(shared_string(&c, 1));
        }
    }
    static std::string state_of(int32_t call) { return get(cobjs, call, "is"); }
    static void set_state(int32_t call, const std::string& state, const std::map<std::string, std::string>& slots = {})
    {
        // Writes the state straight into the row, so no prompt is played and no timer started; the
        // slots are the columns the state expects to find filled.
        cobjs.set(call, "is", text(state), false, false);
        for (const auto& [slot, value] : slots)
            cobjs.set(call, text(slot), text(value), false, false);
    }
    // Seconds ago as a `start` text.
    static std::string ago_ms(int64_t ms) { return str(pbx::time_ms(pbx::time_ms::now().value - uint64_t(ms)).to_text()); }

    // The level is high enough for the lines of level 3 to 6 that the tests look for.
    test_support::log_capture log{pbx::log_category_app, 9};
    int32_t d_ = 0;
    int32_t ext_ = 0;
    int32_t leg_ = 0;
};

// ---- answering ----

TEST_F(mailbox_calls, answer_connects_arms_inactivity_and_plays_the_first_state)
{
    const int32_t call = mailbox_call();
    // A second leg, as of a phone still ringing, which has to end once the mailbox takes the call.
    const int32_t other = leg(call, "phone-2");
    const int32_t deleted = message(ext_, {{"urgent", "deleted"}});
    {
        pbx::mailbox box(call);
        // Answering is done in a block of its own so that the object has written its state back
        // before the row is read.
        box.answer(false, 0);
    }
    EXPECT_EQ(state_of(call), "announcement");
    EXPECT_EQ(get(cobjs, call, "sc"), "487");
    // A message marked as deleted stays in the table until the mailbox is entered again; the
    // answer is what removes it.
    EXPECT_FALSE(messages.exists(deleted));
    EXPECT_EQ(timers(call), std::vector<std::string>{"inactive:300"});
    EXPECT_EQ(media(), std::vector<std::string>{"fax detection true"});
    EXPECT_EQ(get(pbx::tables::legs, other, "state"), "terminated") << all();
}

TEST_F(mailbox_calls, outside_voicemail_takes_every_caller_and_writes_nothing_back)
{
    // $u stands for the account's number, so the redirect goes to vm-40 in the call's domain.
    pbx::tables::domains.set(d_, "voicemail", shared_string("vm-$u"), false, false);
    const int32_t call = mailbox_call({}, {{"ext", "0"}});
    {
        pbx::mailbox box(call);
        box.answer(true, 0);
        // The box has given the call away and shows this by a zero cobj. The state set next must
        // therefore not reach the row when the object ends, or it would overwrite what the new
        // application stored.
        EXPECT_EQ(box.cobj, 0);
        box.state = shared_string("after");
    }
    EXPECT_NE(get(cobjs, call, "is"), "after");
    EXPECT_EQ(get(cobjs, call, "sc"), "");
    // The call is now an external one, and no "487" was stored as it is by an answer within the
    // mailbox.
    EXPECT_EQ(get(cobjs, call, "type"), "extcall");
    EXPECT_TRUE(log.has("6 Redirecting to external voicemail account 40 destination sip:vm-40@a.example.com"))
        << log.all();
    EXPECT_EQ(media().front(), "fax detection false");
}

TEST_F(mailbox_calls, direct_playback_only_for_the_owner_without_pin)
{
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        bool own_extension;
        bool own_message;
        const char* state;
    } cases[] = {
        {"owner, no pin", {}, true, true, "read_short"},
        {"pin needed", {{"mb_pin", "1234"}}, true, true, "ask_pin"},
        {"not the owner's phone", {}, false, true, "announcement"},
        {"someone else's message", {}, true, false, "name_greet"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t call = mailbox_call(c.settings);
        // The leg's ext column is what marks the call as coming from the owner's own phone.
        if (c.own_extension)
            pbx::tables::legs.set(leg_, "ext", shared_string(ext_), false, false);
        const int32_t m = message(c.own_message ? ext_ : 999, {{"new", "true"}});
        {
            pbx::mailbox box(call);
            box.start_direct(shared_string(m));
        }
        EXPECT_EQ(state_of(call), c.state);
    }
}

// ---- fax ----

TEST_F(mailbox_calls, fax_numbers_force_t38_after_the_switch_delay)
{
    // The account's value goes before the domain's: "1" gives 5 seconds although the domain says
    // "3", which gives 22. An account value of "0" turns the switch off and does not fall back to
    // the domain, so only the inactivity timer is left.
    struct case_ {
        const char* name;
        const char* account;
        const char* domain;
        std::vector<std::string> timers;
    } cases[] = {
        {"account 1", "1", "3", {"force_t38:5", "inactive:300"}},
        {"domain 3", "", "3", {"force_t38:22", "inactive:300"}},
        {"account 0", "0", "3", {"inactive:300"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The domain row is shared by the rounds, so the value is written in each of them.
        pbx::tables::domains.set(d_, "t38_switch", text(c.domain), false, false);
        const int32_t call = mailbox_call({{"t38_switch", c.account}});
        {
            pbx::mailbox box(call);
            box.start();
        }
        EXPECT_EQ(state_of(call), "annfax");
        EXPECT_EQ(timers(call), c.timers);
    }
    // Neither: the system's "2", 13.5 s.
    pbx::tables::domains.set(d_, "t38_switch", shared_string(), false, false);
    // With both values empty the time is 13.5 seconds, which can read as 13 or 14 whole seconds;
    // both are accepted below.
    const int32_t call = mailbox_call();
    {
        pbx::mailbox box(call);
        box.start();
    }
    const std::vector<std::string> t = timers(call);
    // Sorting by name puts force_t38 before inactive, so t[0] is the fax timer.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0] == "force_t38:13" || t[0] == "force_t38:14") << t[0];
    // Removes the commands of the start, so that media() below shows those of the timer alone.
    drain();

    // The timer enters "fax" directly and forces T.38 into a new fax row.
    {
        pbx::mailbox box(call);
        // The timer is not waited for; its name is handed over as it would be when it fires.
        box.on_timeout(shared_string("force_t38"));
    }
    EXPECT_EQ(state_of(call), "fax");
    // The row did not exist before the timer: entering "fax" creates it, and its id names the file
    // in the next check.
    const int32_t fax = messages.find2(shared_string("user"), shared_string(ext_), shared_string("type"),
                                       shared_string("fax"));
    ASSERT_GT(fax, 0);
    EXPECT_EQ(media(), std::vector<std::string>{"t38 [recordings/msg" + num(fax) + ".pdf] ced=ced"});
    // The inactivity timer is gone as well, so a long fax is not cut off by it.
    EXPECT_TRUE(timers(call).empty());
}

TEST_F(mailbox_calls, fax_tones_and_offers_by_state)
{
    const int32_t call = mailbox_call();
    set_state(call, "announcement");
    // The event is a lower-case "f" and is still taken as the fax calling tone.
    keys(call, "f");
    EXPECT_EQ(state_of(call), "fax");
    EXPECT_TRUE(log.has("5 Received FAX CNG tone")) << log.all();
    // Drops what entering the fax state has sent, so that one command remains to be counted.
    drain();
    keys(call, "G");
    EXPECT_TRUE(log.has("5 Received FAX T38 offer after CNG")) << log.all();
    const std::vector<std::string> sent = media();
    ASSERT_EQ(sent.size(), 1u);
    // The last five characters are " ced=" with nothing after it: an offer from the other side is
    // answered without the tone that the forced switch asks for.
    EXPECT_EQ(sent[0].substr(sent[0].size() - 5), " ced=");

    set_state(call, "annfax");
    // The earlier offer line has similar wording, so the log is emptied before this one is looked
    // for.
    log.clear();
    keys(call, "G");
    EXPECT_EQ(state_of(call), "fax");
    EXPECT_TRUE(log.has("5 Received FAX T38 offer")) << log.all();
}

// ---- escapes and PIN ----

TEST_F(mailbox_calls, escape_keys_leave_or_start_pin_entry)
{
    // The domain's number applies to accounts that have no value of their own, so it is the
    // background of each case here.
    pbx::tables::domains.set(d_, "mailbox_escape", shared_string("200"), false, false);
    // "-" blocks the domain's number: 0 starts PIN entry.
    int32_t call = mailbox_call({{"mailbox_escape", "-"}, {"mb_pin", "1234"}});
    set_state(call, "announcement");
    keys(call, "0");
    EXPECT_EQ(state_of(call), "wait_pin");
    // The key that opened PIN entry is itself the first digit, so a PIN that begins with 0 can be
    // dialled in one go.
    EXPECT_EQ(get(cobjs, call, "i2"), "0");

    // An empty account value uses the domain's 200.
    call = mailbox_call({{"mb_pin", "1234"}});
    set_state(call, "announcement");
    {
        pbx::mailbox box(call);
        box.on_dtmf(shared_string("0"));
        // A zero cobj means the box has let go of the call: the 0 was an escape to 200, not a PIN
        // digit.
        EXPECT_EQ(box.cobj, 0);
    }
    EXPECT_NE(state_of(call), "wait_pin");

    // 3 and 9 without their conditions; a one-character PIN starts nothing;
    // "R" starts PIN entry with no digits; "#" plays only the beep.
    call = mailbox_call({{"mb_pin", "1"}});
    set_state(call, "announcement");
    // Neither key has what it needs here, so both are ignored and the greeting goes on.
    keys(call, "39");
    EXPECT_EQ(state_of(call), "announcement");
    // Two characters are the shortest PIN that allows the entry, one more than in the case before.
    call = mailbox_call({{"mb_pin", "12"}});
    set_state(call, "announcement");
    // The lower-case letter works like "R". It is a command and no digit, so the slot for the
    // digits stays empty.
    keys(call, "r");
    EXPECT_EQ(state_of(call), "wait_pin");
    EXPECT_EQ(get(cobjs, call, "i2"), "");
    set_state(call, "announcement");
    // Clears the lines of setting up the call, since the whole of seen is compared next.
    seen.clear();
    keys(call, "#");
    EXPECT_EQ(seen, std::vector<std::string>{"play [audio_moh/mb_beep.wav] 200 Ok"}) << all();
    EXPECT_EQ(state_of(call), "announcement");
}

TEST_F(mailbox_calls, pin_failures_end_the_call_after_the_domain_count)
{
    pbx::tables::domains.set(d_, "mb_fail_count", shared_string("3"), false, false);
    const int32_t call = mailbox_call({{"mb_pin", "1234"}});
    set_state(call, "ask_pin");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The fourth digit completes the entry, as the PIN has four; no "#" is needed.
        keys(call, "9999");
        EXPECT_EQ(state_of(call), "wrong_pin") << attempt;
        // The timers are sorted by name, so back() is the one for the missing PIN.
        EXPECT_EQ(timers(call).back(), "nopin:10") << attempt;
        // The prompt that would lead back to the question is not played here, so the state is set
        // by hand.
        set_state(call, "ask_pin");
    }
    seen.clear();
    // With a count of 3, three wrong PINs are tolerated and the fourth ends the call.
    keys(call, "9999");
    EXPECT_TRUE(log.has("3 User 40@a.example.com failed 3 times trying to access the mailbox. Hangup cobj " +
                        num(call)))
        << log.all();
    // The count of this call is back at zero after the hangup.
    EXPECT_EQ(get(cobjs, call, "i6"), "0");
    EXPECT_TRUE(has("play [] 486 Busy Here")) << all();

    // A correct PIN: messages waiting lead to reading them.
    const int32_t again = mailbox_call({{"mb_pin", "1234"}});
    // An unread message decides where the right PIN leads: to reading, where an empty mailbox goes
    // to the menu.
    message(ext_, {{"new", "true"}});
    set_state(again, "ask_pin");
    keys(again, "1234");
    EXPECT_EQ(state_of(again), "read_messages");

    // With no PIN and no limit every attempt is wrong and the call stays.
    pbx::tables::domains.set(d_, "mb_fail_count", shared_string("0"), false, false);
    const int32_t none = mailbox_call();
    for (int attempt = 0; attempt < 5; ++attempt) {
        set_state(none, "ask_pin");
        // "#" ends the entry with no digits. An account without a PIN must not be opened by an
        // empty one.
        keys(none, "#");
        EXPECT_EQ(state_of(none), "wrong_pin");
    }
    {
        pbx::mailbox box(none);
        // Two characters in one event are no key press; the text is logged and otherwise ignored.
        box.on_dtmf(shared_string("12"));
    }
    EXPECT_TRUE(log.has("0 Received unknown DTMF 12")) << log.all();
}

// A guesser who calls again does not start afresh: the mailbox counts the
// wrong PINs of all its calls (here three a call, as the domain says) and is
// locked for a while when they pass the count, with a notice to its owner;
// meanwhile even the right PIN is refused. Every wrong PIN counts against
// the caller's source in the access list.
TEST_F(mailbox_calls, wrong_pins_over_calls_lock_the_mailbox_for_a_while)
{
    // The clock is a plain function pointer, so its lambda cannot capture and the time is a static
    // variable that the test moves forward by hand.
    static int64_t now_ms = 1000000;
    test_support::seam_override<int64_t (*)()> clock(pbx::mailbox_pin_clock);
    pbx::mailbox_pin_clock = [] { return now_ms; };
    // The failure records are kept outside the test object, and leftovers would falsify the exact
    // weight checked below.
    pbx::failure_records_clear();
    // The mail settings are there for the notice to the owner, which is read back from the emails
    // table.
    pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string("127.0.0.1:9"));
    pbx::tables::domains.set(d_, "email_from", shared_string("PBX <pbx@a.example.com>"), false, false);
    pbx::tables::domains.set(d_, "email_smtp", shared_string("127.0.0.1:9"), false, false);
    pbx::tables::domains.set(d_, "mb_fail_count", shared_string("3"), false, false);
    // The address of the source is the key under which the access list adds up the wrong PINs.
    const std::map<std::string, std::string> from_outside = {{"source", "udp:192.0.2.9:5060"}};
    int32_t call = mailbox_call({{"mb_pin", "1234"}, {"email_address", "forty@a.example.com"}}, from_outside);
    // Makes a call without mailbox_call(), which would set up extension 40 anew; the count has to
    // go on for the same ext_.
    const auto another_call = [&] {
        const int32_t c = call_object(d_, {{"type", "mailbox"}, {"iu", num(ext_)}});
        leg(c, "caller-2", from_outside);
        set_state(c, "ask_pin");
        return c;
    };
    // seen is emptied first, so a hangup found after a guess was caused by that guess.
    auto guess = [&](int32_t c, const char* pin) {
        seen.clear();
        set_state(c, "ask_pin");
        keys(c, pin);
    };

    for (int attempt = 1; attempt <= 3; ++attempt) {
        guess(call, "9999");
        EXPECT_EQ(state_of(call), "wrong_pin") << attempt;
    }
    // The fourth wrong PIN passes the count of 3 for the call and for the mailbox at once, so both
    // log lines appear.
    guess(call, "9999");
    EXPECT_TRUE(has("play [] 486 Busy Here")) << all();
    EXPECT_TRUE(log.has("3 Mailbox of 40@a.example.com locked for 900 seconds after 4 wrong PINs")) << log.all();
    EXPECT_TRUE(log.has("3 User 40@a.example.com failed 3 times trying to access the mailbox. Hangup cobj " +
                        num(call)))
        << log.all();
    pbx::indexed_table& mails = pbx::tables::emails;
    ASSERT_NE(mails.first(), 0);
    const pbx::json_value headers(mails.get(mails.first(), "header"));
    std::string subject;
    // The header is stored as a JSON array of name and value pairs, so the subject is found by its
    // name and not by its position.
    for (const pbx::json_value& pair : headers.array)
        if (pair.array.size() == 2 && pair.array[0].string.equals("Subject"))
            subject = str(pair.array[1].string);
    EXPECT_EQ(subject, "Mailbox locked");
    // The body is stored in base64 and has to be decoded before the text can be searched.
    EXPECT_NE(str(pbx::base64_decode(text(get(mails, mails.first(), "body")))).find("after 4 wrong PINs"),
              std::string::npos);
    // The setting belongs to the whole system and not to this domain, so it is emptied again.
    pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string());

    // The next call back: the right PIN is refused and the call ends.
    now_ms += 60 * 1000;
    // The clock has moved on by 60 seconds, so 840 of the 900 are left in the log line below. The
    // new call has no failures of its own, which shows that the lock belongs to the mailbox.
    call = another_call();
    guess(call, "1234");
    EXPECT_TRUE(has("play [] 486 Busy Here")) << all();
    EXPECT_NE(state_of(call), "menu");
    EXPECT_TRUE(log.has("3 Mailbox of 40@a.example.com is locked for 840 more seconds after wrong PINs. Hangup "
                        "cobj " +
                        num(call)))
        << log.all();
    // Five guesses of the weight of a failed registration each, each with a
    // line that names the mailbox and the source.
    EXPECT_TRUE(log.has("4 Wrong PIN for the mailbox of 40@a.example.com from udp:192.0.2.9:5060")) << log.all();
    // The five are the three tolerated guesses, the fourth that locked the mailbox, and the right
    // PIN that was refused during the lock. The refused one counts too, so the answer does not
    // reveal that it was right.
    EXPECT_EQ(pbx::failure_weight(pbx::address_port(pbx::ip_text_to_bytes(text("192.0.2.9")), 5060),
                                  pbx::access_udp),
              5 * pbx::pin_failure_weight);

    // A trunk's call: its source is the provider, which is never charged.
    const int32_t through_trunk = call_object(d_, {{"type", "mailbox"}, {"iu", num(ext_)}});
    // The trunk column is what tells this leg from the others. The wrong PIN is logged with its
    // source, but the weight of that source stays at zero.
    leg(through_trunk, "caller-3", {{"source", "udp:192.0.2.10:5060"}, {"trunk", "1"}});
    guess(through_trunk, "9999");
    EXPECT_TRUE(log.has("4 Wrong PIN for the mailbox of 40@a.example.com from udp:192.0.2.10:5060")) << log.all();
    EXPECT_EQ(pbx::failure_weight(pbx::address_port(pbx::ip_text_to_bytes(text("192.0.2.10")), 5060),
                                  pbx::access_udp),
              0);

    // The lock over, the right PIN opens the mailbox and clears the count.
    now_ms += pbx::pin_lock_ms;
    // The clock has now passed the end of the lock.
    call = another_call();
    guess(call, "1234");
    EXPECT_EQ(state_of(call), "menu");
    // Each guess comes in a new call, so only the mailbox's own count could stop them. Three are
    // tolerated again, which would fail if the right PIN had not cleared the earlier ones.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        call = another_call();
        guess(call, "9999");
        EXPECT_EQ(state_of(call), "wrong_pin") << attempt;
    }
}

// Without a count of the domain a call may guess on, but the mailbox is
// locked after the default count; wrong PINs older than the time-out are
// forgotten.
TEST_F(mailbox_calls, the_default_count_ends_endless_guessing_and_old_failures_are_forgotten)
{
    static int64_t now_ms = 5000000;
    test_support::seam_override<int64_t (*)()> clock(pbx::mailbox_pin_clock);
    pbx::mailbox_pin_clock = [] { return now_ms; };
    // An empty count sets no limit for the single call, so the hangup below can come only from the
    // mailbox's default.
    pbx::tables::domains.set(d_, "mb_fail_count", shared_string(""), false, false);
    const int32_t call = mailbox_call({{"mb_pin", "1234"}});
    for (int attempt = 1; attempt <= pbx::default_pin_failure_limit; ++attempt) {
        set_state(call, "ask_pin");
        keys(call, "9999");
        EXPECT_EQ(state_of(call), "wrong_pin") << attempt;
    }
    seen.clear();
    set_state(call, "ask_pin");
    // One more than the default limit. The log line names six wrong PINs, so five were tolerated.
    keys(call, "9999");
    EXPECT_TRUE(has("play [] 486 Busy Here")) << all();
    EXPECT_TRUE(log.has("3 Mailbox of 40@a.example.com locked for 900 seconds after 6 wrong PINs")) << log.all();

    // Another mailbox: failures further apart than the time-out never add
    // up to the count.
    const int32_t other = mailbox_call({{"mb_pin", "1234"}});
    // Three rounds of one less than the limit add up to far more than the limit, all on one call.
    // They pass because the clock moves on by the full time-out after each round.
    for (int round = 0; round < 3; ++round) {
        for (int attempt = 1; attempt <= pbx::default_pin_failure_limit - 1; ++attempt) {
            set_state(other, "ask_pin");
            keys(other, "9999");
            EXPECT_EQ(state_of(other), "wrong_pin") << round << " " << attempt;
        }
        now_ms += pbx::pin_failures_forgotten_ms;
    }
}

// ---- reading ----

TEST_F(mailbox_calls, reading_keys_change_speed_delete_and_save)
{
    const int32_t call = mailbox_call();
    // The same call id in two accounts marks copies of one message, as when a caller's message
    // went to several mailboxes.
    const int32_t m = message(ext_, {{"new", "true"}, {"callid", "c-1"}});
    const int32_t copy = message(ext_ + 1000, {{"new", "true"}, {"callid", "c-1"}});
    const int32_t stranger = message(ext_ + 2000, {{"new", "true"}});
    // The slot "i1" names the current message by its id, followed by ":1", and "i5" holds the
    // playback speed, starting at normal speed 1.
    set_state(call, "read_short", {{"i1", num(m) + ":1"}, {"i5", "1"}});
    drain();
    // Each 3 raises the speed by one, from 1 up to 4. The first 2 brings it back to 1 and the
    // second to 0, and each 1 then lowers it by one, down to -2.
    keys(call, "3332211");
    EXPECT_EQ(media(), (std::vector<std::string>{"speed 2", "speed 3", "speed 4", "speed 1", "speed 0", "speed -1",
                                                 "speed -2"}));
    EXPECT_EQ(get(cobjs, call, "i5"), "-2");

    // 7: the own row is marked, the copy of the same call goes, the
    // unrelated message of another account stays.
    seen.clear();
    // The own row is only marked, so that it can still be restored, while copies in other
    // mailboxes are removed at once.
    keys(call, "7");
    EXPECT_EQ(get(messages, m, "urgent"), "deleted");
    EXPECT_FALSE(messages.exists(copy));
    EXPECT_TRUE(messages.exists(stranger));
    EXPECT_EQ(state_of(call), "message_deleted");

    // 9 takes the mark back and goes on.
    set_state(call, "next_message", {{"i1", num(m) + ":1"}});
    // Saving also clears "new", so the message is no longer announced as unread.
    keys(call, "9");
    EXPECT_EQ(get(messages, m, "urgent"), "");
    EXPECT_EQ(get(messages, m, "new"), "false");
    EXPECT_EQ(state_of(call), "menu");

    // Without a call id 7 marks only the current row.
    const int32_t lone = message(ext_, {{"new", "true"}});
    // This message has no call id, and neither has the stranger's. Two empty ids must not count as
    // the same call, or deleting here would remove messages of other accounts.
    set_state(call, "next_message", {{"i1", num(lone) + ":1"}});
    keys(call, "7");
    EXPECT_EQ(get(messages, lone, "urgent"), "deleted");
    EXPECT_TRUE(messages.exists(stranger));

    // 8 ignores a sender that is no dial string.
    const int32_t named = message(ext_, {{"new", "true"}, {"from", "<sip:anonymous@b.example.com>"}});
    // The user part "anonymous" cannot be dialled, so the key leaves the state as it was.
    set_state(call, "next_message", {{"i1", num(named) + ":1"}});
    keys(call, "8");
    EXPECT_EQ(state_of(call), "next_message");
    // From this sender the user part 4711 is taken, without the domain, and put into the slot "i2"
    // for the call back.
    const int32_t numeric = message(ext_, {{"new", "true"}, {"from", "<sip:4711@a.example.com>"}});
    set_state(call, "next_message", {{"i1", num(numeric) + ":1"}});
    keys(call, "8");
    EXPECT_EQ(state_of(call), "call_back");
    EXPECT_EQ(get(cobjs, call, "i2"), "4711");
    EXPECT_EQ(get(messages, numeric, "new"), "false");
}

TEST_F(mailbox_calls, moving_and_the_owner_menus)
{
    const int32_t call = mailbox_call();
    const int32_t target = account(d_, "extensions", "41");
    const int32_t m = message(ext_, {{"new", "true"}});
    // "move_mailbox" ends as soon as the digits name an account.
    set_state(call, "move_mailbox", {{"i1", num(m) + ":1"}});
    // After "4" no account fits yet; after "41" one does, and the question for confirmation
    // follows without a "#".
    keys(call, "41");
    EXPECT_EQ(state_of(call), "move_confirm");
    keys(call, "1");
    EXPECT_EQ(get(messages, m, "user"), num(target));
    // The message moves with its unread mark, so it is new for its new owner.
    EXPECT_EQ(get(messages, m, "new"), "true");

    // "mm1" + "#" sends the own recording as voicemail.
    const int32_t own = message(ext_, {{"type", "msg"}});
    // "i2" collects the digits and still holds those of the move, so it is emptied for the new
    // number.
    set_state(call, "mm1", {{"i1", num(own) + ":1"}, {"i4", num(own)}, {"i2", ""}});
    seen.clear();
    // Unlike the move, this entry waits for "#" before it looks for the account.
    keys(call, "41#");
    EXPECT_EQ(get(messages, own, "type"), "vmail");
    EXPECT_EQ(get(messages, own, "user"), num(target));
    set_state(call, "mm1", {{"i1", num(own) + ":1"}, {"i2", ""}});
    // No account has the number 77, so nothing is sent and the call goes to the state "mm2".
    keys(call, "77#");
    EXPECT_EQ(state_of(call), "mm2");

    // A new PIN is taken at mb_pinsize digits (4 for a bad value).
    pbx::tables::domains.set(d_, "mb_pinsize", shared_string("x"), false, false);
    // The state for a new PIN takes digits until the size is reached. "x" is no number, so four
    // are taken and the fourth key leads on by itself.
    set_state(call, "pin_greet");
    keys(call, "5678");
    EXPECT_EQ(state_of(call), "pin_verify");
    // The key 1 accepts the PIN just entered; the setting is compared after it.
    keys(call, "1");
    EXPECT_EQ(str(pbx::get_account_setting(ext_, shared_string("mb_pin"))), "5678");
    EXPECT_EQ(state_of(call), "menu");
}

// ---- hangup ----

TEST_F(mailbox_calls, hangup_keeps_or_discards_the_recording_by_the_minimum)
{
    struct case_ {
        const char* name;
        const char* minimum;
        int64_t length_ms;
        bool kept;
    } cases[] = {
        {"3 s, 2.9 s spoken", "3", 2900, false},
        {"empty: 1 s", "", 500, false},
        {"0 keeps all", "0", 500, true},
        {"3 s, 3.5 s spoken", "3", 3500, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        pbx::tables::domains.set(d_, "mb_min_dur", text(c.minimum), false, false);
        const int32_t call = mailbox_call({}, {{"cid", "call-7"}});
        // ago_ms() takes milliseconds, so 2900 gives a start 2.9 seconds back. The mailbox
        // measures up to the real time of the hangup, and the 100 ms below the minimum are the
        // room the test has to get there.
        const int32_t m = message(ext_, {{"type", "com"}, {"start", ago_ms(c.length_ms)}, {"from", "<sip:7@x>"}});
        // The slot "i4" names the recording in progress, which is how the hangup finds the row to
        // keep or discard.
        set_state(call, "record", {{"i4", num(m)}});
        {
            pbx::mailbox box(call);
            box.on_hangup();
        }
        // The call counts as answered in both cases, even when its message is discarded.
        EXPECT_EQ(get(cobjs, call, "sc"), "200");
        EXPECT_EQ(messages.exists(m), c.kept);
        // A hangup finishes the recording without moving the call to another state.
        EXPECT_EQ(state_of(call), "record");
        if (c.kept) {
            // Keeping turns the row from a recording in progress into a voicemail and gives it the
            // call id of the caller's leg.
            EXPECT_EQ(get(messages, m, "type"), "vmail");
            EXPECT_EQ(get(messages, m, "callid"), "call-7");
            EXPECT_EQ(get(messages, m, "when"), "send");
        } else {
            EXPECT_TRUE(log.has("5 Voicemail from <sip:7@x> to 40 too short, discarding it")) << log.all();
            EXPECT_TRUE(log.has("5 Voice mail message " + num(m) + " may be too short, not sending MWI")) << log.all();
        }
    }

    // The key path keeps any length; a hangup in the greeting mails the
    // missed call and leaves no row.
    pbx::tables::domains.set(d_, "mb_min_dur", shared_string("3"), false, false);
    const int32_t call = mailbox_call();
    // 100 ms are far below the minimum of 3 seconds. Ending the recording by a key is a deliberate
    // act of the caller, and the minimum is not applied.
    const int32_t m = message(ext_, {{"type", "com"}, {"start", ago_ms(100)}});
    set_state(call, "record", {{"i4", num(m)}});
    keys(call, "#");
    EXPECT_EQ(state_of(call), "after_recording");
    EXPECT_EQ(get(messages, m, "type"), "vmail");
    // A new mailbox call sets ext_ again, so the checks below are about this extension and not
    // about the message kept above.
    const int32_t greeted = mailbox_call();
    set_state(greeted, "announcement");
    seen.clear();
    {
        pbx::mailbox box(greeted);
        box.on_hangup();
    }
    EXPECT_TRUE(has("email_missed_call " + num(ext_) + " " + num(greeted))) << all();
    EXPECT_EQ(messages.count(shared_string("user"), shared_string(ext_)), 0);
    // The code 200 is stored for a call that reached the recording; this one ended in the
    // greeting, so the column stays empty.
    EXPECT_EQ(get(cobjs, greeted, "sc"), "");
}

} // namespace mailbox_calls_test_cpp
