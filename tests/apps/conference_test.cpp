// Conference calls: the first state and the menu prompts, the PIN and
// language keys, the commands in the conversation, entering and leaving a
// room (signals, moderator rules, music, dial-out, recordings, clean-up)
// and the mixing groups of the rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "apps/common/call_app.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "db/settings_catalogue.h"
#include "messaging_fixture.h"
#include "support/log_capture.h"

namespace conference_test_cpp {

using namespace messaging_test;
using pbx::tables::cobjs;
using pbx::tables::legs;

// Turns a dialog state into one line to compare: port p5, no file, group 1 and the moderator flag
// give "play p5 [] g=1 mod". A call in no group ends in "g=". The leading "play " is what plays()
// filters on.
std::string play_line(const test_support::dialog_state& d)
{
    return "play " + d.port + " [" + d.file + "] g=" + d.group + (d.moderator ? " mod" : "");
}

// Fixture for driving calls without a telephone or a media server: a test writes rooms and calls
// straight into the tables, triggers keys, prompt ends, timeouts and hangups through the
// conference functions, and then reads the call's columns, the queued media commands and the
// dialog states. The last two are emptied by reading, so each look covers only what happened since
// the previous one.
class conf : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        seen.keep_dialog_states(play_line);
        // Group numbers and the numbers of name files start over with this; the tests rely on it
        // when they expect "g=1" for the first room and "conf1.wav" for the first recorded name.
        pbx::conference_reset_process_state();
        // The path is relative to the working directory. The name-file test opens files in this
        // folder with ofstream, which does not create a missing folder.
        std::filesystem::create_directories("recordings");
        // Replaces number normalisation by a visible mark: in domain 3, "201" becomes "n3:201".
        // The dial-out test sees from it that a number was normalised, and for which domain.
        pbx::db_neighbours.normalize_phone_number = [](int32_t domain, const shared_string& number) {
            // Idempotent, as the real one is for a normalised number.
            return str(number).rfind("n", 0) == 0 ? number : text("n" + num(domain) + ":" + str(number));
        };
        pbx::scheduled_calls_load();
    }
    void TearDown() override
    {
        // Tests here write setting 35 and the audio languages, and a later test must not start
        // with those values. What is written back is the catalogue's default, not the value found
        // before the test.
        for (const int setting : {35, 144, 145, 146, 147, 148, 149, pbx::setting_languages_audio})
            pbx::ctrl_write_setting(setting, text(pbx::setting_catalogue[setting].default_value));
        pbx::scheduled_calls_load();
        messaging_fixture::TearDown();
    }

    // A conference room of the domain with its "conferences" columns.
    int32_t room(const std::map<std::string, std::string>& settings = {}, int32_t domain = 0)
    {
        // Domain 0 stands for the fixture's own domain. The counter is raised before use, so the
        // rooms of a test are named 801, 802 and so on, and no two share a name.
        return account(domain == 0 ? d_ : domain, "conferences", "80" + num(++rooms_), settings);
    }
    // A call of the room with its caller leg (the port "p<call>").
    int32_t caller(int32_t room_account, const std::map<std::string, std::string>& columns = {},
                   const std::map<std::string, std::string>& leg_columns = {})
    {
        std::map<std::string, std::string> all = columns;
        // Written after the copy, so a test cannot override the type or the room through its
        // columns.
        all["type"] = "conference";
        all["iu"] = num(room_account);
        // A "domain" among the columns places the call in that domain; without it the call belongs
        // to the fixture's domain. The value has to be a number, as std::stoi throws on other
        // text.
        const int32_t call = call_object(all.count("domain") ? std::stoi(all["domain"]) : d_, all);
        leg(call, "p" + num(call), leg_columns);
        return call;
    }
    // A call already in the conversation of the room key.
    int32_t talking(int32_t room_account, const std::string& key, const std::string& role = "participant",
                    const std::map<std::string, std::string>& more = {})
    {
        // The call is placed in the conversation by its columns alone, so none of the entry steps
        // run: no signal, no music rule and no joining of a group. Tests that need the group's
        // number ask conference_group for it. Role and key are set last and win over the same
        // columns in "more".
        std::map<std::string, std::string> columns = more;
        columns["is"] = "conference";
        columns["i3"] = role;
        columns["i4"] = key;
        return caller(room_account, columns);
    }
    // Must build the same name that caller() gives the leg, since the expected media and play
    // lines are put together with it.
    static std::string port(int32_t call) { return "p" + num(call); }
    static std::string col(int32_t call, const char* name) { return str(cobjs.get(call, name)); }
    // A call that was hung up may still have its row, with the leg marked as terminated, or may be
    // gone from the table. Both count as ended.
    static bool ended(int32_t call)
    {
        return str(legs.get(cobjs.get(call, "leg").to_int(), "state")) == "terminated" || !cobjs.exists(call);
    }
    // Every key is an event of its own, as on a telephone. The state may therefore change in the
    // middle of the string, and the remaining keys are then handled in the new state.
    static void keys(int32_t call, const std::string& pressed)
    {
        for (const char k : pressed)
            pbx::conference_dtmf_of_call(call, text(std::string(1, k)));
    }
    // The key of a plain room is its account with a minus sign, "-17" for account 17. A booking
    // uses the moderator PIN as its key instead, so the two kinds look different.
    static std::string key_of(const std::string& room_account) { return "-" + room_account; }
    // Ends the prompts of the state one after the other until the state
    // changes.
    static void prompts_end(int32_t call)
    {
        const std::string state = col(call, "is");
        // The limit of 20 turns a state that never moves on into a failed check in the test rather
        // than an endless loop. The loop also stops when the call is removed by one of the prompt
        // ends.
        for (int i = 0; i < 20 && col(call, "is") == state && cobjs.exists(call); ++i)
            pbx::conference_audio_end_of_call(call);
    }

    // The media commands since the last look, one line each.
    static std::vector<std::string> media()
    {
        using namespace pbx::media_cmd_fields;
        // drain() hands over the queued commands, so a second call right after this one returns
        // nothing. Commands of other types are dropped without a trace. Field 19 gives the port
        // where one call is addressed, while room-wide commands carry the group.
        std::vector<std::string> out;
        for (const auto& m : drain()) {
            if (m.type == pbx::to_server::call_mute)
                out.push_back("mute " + m.get(19) + " " + m.get(tag_mute));
            else if (m.type == pbx::to_server::conference_announcement)
                out.push_back("announce g=" + m.get(tag_group) + " " + m.get(tag_list));
            else if (m.type == pbx::to_server::conf_mute)
                out.push_back("confmute g=" + m.get(tag_group) + " " + m.get(tag_mute));
            else if (m.type == pbx::to_server::set_mohfile)
                out.push_back("moh " + m.get(19) + " " + m.get(tag_target_gain) + " " + m.get(tag_gain_step));
            else if (m.type == pbx::to_server::set_recording)
                out.push_back("record " + m.get(19) + " " + m.get(tag_name) + " [" + m.get(tag_file) +
                              "] c=" + m.get(tag_compress) + " a=" + m.get(tag_append));
        }
        return out;
    }
    static std::vector<std::string> plays()
    {
        std::vector<std::string> out;
        for (const std::string& l : seen.lines())
            if (l.rfind("play ", 0) == 0)
                out.push_back(l);
        // Clears the lines that were not "play " lines as well, so whatever else was recorded up
        // to here cannot be looked at afterwards.
        seen.clear();
        return out;
    }
    // The part may stand anywhere in a line: "moh " alone finds any music command, whichever port
    // it is for.
    static bool contains(const std::vector<std::string>& lines, const std::string& part)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // The tests use an empty domain text for music that a room of the fixture's domain may play,
    // and another domain's number for music it may not. A volume of "50" shows up in the media
    // commands as the gain 32768.
    int32_t moh_row(const std::string& domain_text, const std::string& volume)
    {
        return add(pbx::tables::mohs, {{"domain", domain_text}, {"type", "file"}, {"file", "music.wav"},
                                       {"volume", volume}});
    }

    // Starts at 0 in every test, because GoogleTest builds a new fixture object for each one.
    int rooms_ = 0;
};

// ---- the first state ----

TEST_F(conf, a_full_room_or_a_hotel_caller_is_turned_away_and_the_call_ends)
{
    // Callers who are still at the PIN prompt take up a place too. With a limit of 2, one call in
    // "enterpin" and one in the conversation already fill the room, so the third is refused.
    const int32_t r = room({{"limit", "2"}, {"pin", "1234"}});
    caller(r, {{"is", "enterpin"}});
    talking(r, key_of(num(r)));
    const int32_t third = caller(r);
    pbx::conference_start_of_call(third);
    EXPECT_EQ(col(third, "is"), "later");
    EXPECT_TRUE(contains(plays(), "aa_try_later.wav"));
    // Typing the right PIN does not let the caller in.
    keys(third, "1234#");
    EXPECT_EQ(col(third, "is"), "later");
    EXPECT_EQ(col(third, "i3"), "");
    EXPECT_FALSE(ended(third));
    // The refusal itself leaves the call up so that the prompt can be heard; only the end of the
    // prompt hangs up.
    pbx::conference_audio_end_of_call(third);
    EXPECT_TRUE(ended(third));

    // These rooms have no limit and no PIN, so the refusal can only come from the "euse" of the
    // calling extension, which is reached through the "ext" column of the leg.
    for (const char* use : {"hotel", "resident"}) {
        SCOPED_TRACE(use);
        const int32_t guest = account(d_, "extensions", std::string("9") + use, {{"euse", use}});
        const int32_t call = caller(room(), {}, {{"ext", num(guest)}});
        pbx::conference_start_of_call(call);
        EXPECT_EQ(col(call, "is"), "later");
    }
}

TEST_F(conf, the_language_menu_offers_the_audio_languages_of_the_room)
{
    pbx::ctrl_write_setting(pbx::setting_languages_audio, shared_string("en de fr"));
    // The menu offers what the room lists and the setting allows: of "de fr xx" only de and fr
    // remain. The digits count the offered languages, so de is 1 and fr is 2.
    const int32_t r = room({{"conflangs", "de fr xx"}, {"pin", "1234"}});
    const int32_t call = caller(r);
    pbx::conference_start_of_call(call);
    EXPECT_EQ(col(call, "is"), "sellang");
    EXPECT_EQ(col(call, "sc"), "200");
    {
        pbx::conference c(call);
        // Each language contributes three files from its own folder, so every caller hears the
        // offer in the language it is about; only the digit file differs by position.
        EXPECT_EQ(str(c.state_prompts()), "audio_de/bi_for_language.wav audio_de/bi_press_1.wav "
                                          "audio_de/mb_record_menu4b.wav audio_fr/bi_for_language.wav "
                                          "audio_fr/bi_press_2.wav audio_fr/mb_record_menu4b.wav ");
    }
    // "2#" takes the second offered language, "0#" and "3#" keep the call's.
    struct choice {
        const char* pressed;
        const char* language;
    };
    // With two languages on offer, 0 and 3 lie just outside the range on either side. Neither is
    // refused: the caller goes on to the welcome as after a valid choice, only with the language
    // unchanged.
    for (const choice& c : {choice{"2#", "fr"}, choice{"0#", "en"}, choice{"3#", "en"}}) {
        SCOPED_TRACE(c.pressed);
        const int32_t other = caller(r, {{"lang", "en"}});
        pbx::conference_start_of_call(other);
        keys(other, c.pressed);
        EXPECT_EQ(col(other, "lang"), c.language);
        EXPECT_EQ(col(other, "is"), "welcome");
        // The digits of the menu must be gone by now. The PIN entry collects its keys in the same
        // column, and a "2" left behind would stand in front of the room's PIN.
        EXPECT_EQ(col(other, "i1"), "");
    }
}

TEST_F(conf, a_room_without_pin_or_intro_takes_the_caller_in_at_once)
{
    const int32_t r = room({{"intro", "none"}});
    const int32_t call = caller(r);
    pbx::conference_start_of_call(call);
    EXPECT_EQ(col(call, "is"), "conference");
    EXPECT_EQ(col(call, "i4"), key_of(num(r)));
    const std::vector<std::string> p = plays();
    ASSERT_EQ(p.size(), 1u);
    // A single state without a file means that nothing is played before the caller joins. The
    // group is 1 because this is the first room after the reset in SetUp.
    EXPECT_EQ(p[0], "play " + port(call) + " [] g=1");
    EXPECT_TRUE(media().empty()); // no entry signal for a nameless caller

    // With a PIN the welcome still plays before the PIN prompt.
    const int32_t guarded = caller(room({{"intro", "none"}, {"pin", "77"}}));
    pbx::conference_start_of_call(guarded);
    EXPECT_EQ(col(guarded, "is"), "welcome");
    EXPECT_EQ(plays(), std::vector<std::string>{"play " + port(guarded) + " [space10] g="});
    EXPECT_EQ(col(guarded, "if"), "$a/co_welcome_conference.wav");
    // The welcome consists of two prompts, first "space10" and then the welcome file still waiting
    // in the column checked above. It takes two prompt ends to reach the PIN entry.
    pbx::conference_audio_end_of_call(guarded);
    pbx::conference_audio_end_of_call(guarded);
    EXPECT_EQ(col(guarded, "is"), "enterpin");
}

TEST_F(conf, the_menu_timer_ends_only_callers_still_in_the_menu)
{
    const int32_t r = room({{"pin", "1234"}});
    struct timer_case {
        const char* state;
        bool hung_up;
    };
    // The first six states wait for something from the caller or play the menu. "entconf" lies
    // past the PIN although prompts may still run, and "later" needs no timer because the end of
    // its prompt hangs up.
    for (const timer_case& c : {timer_case{"sellang", true}, {"welcome", true}, {"enterpin", true},
                                {"wrongpin", true}, {"ask", true}, {"rec", true}, {"entconf", false},
                                {"conference", false}, {"later", false}}) {
        SCOPED_TRACE(c.state);
        const int32_t call = caller(r, {{"is", c.state}});
        pbx::conference_timeout_of_call(call);
        EXPECT_EQ(ended(call), c.hung_up);
    }
}

// ---- PINs ----

TEST_F(conf, pin_entry_by_setting_and_kind_of_room)
{
    struct pin_case {
        // Value for setting 35. With "true" an entry is judged as soon as it has the full length:
        // for the PIN "1234", "567" still waits and "5678" is wrong. With "false" the wrong "5678"
        // waits for "#", while the right PIN of a plain room lets the caller in at once under both
        // values.
        const char* terminate;
        bool scheduled;
        const char* pin;  // the room's, or the booking's moderator PIN
        const char* upin; // the room's, or the booking's participant PIN
        const char* pressed;
        const char* state;
        const char* role;
        // Rows that leave this out get "6". An empty string is a case of its own and not the same
        // as leaving it out.
        const char* length = "6"; // of a scheduled room
    };
    // The expected state "enterpin" with an empty role means that nothing has been decided yet and
    // more keys may follow. "entconf" and "wrongpin" are the two outcomes of an entry that was
    // judged.
    const pin_case cases[] = {
        {"false", false, "1234", "", "1234", "entconf", "chair"},
        {"true", false, "1234", "", "1234", "entconf", "chair"},
        {"false", false, "1234", "5555", "5555", "entconf", "participant"},
        {"false", false, "1234", "", "5678", "enterpin", ""},
        {"false", false, "1234", "", "5678#", "wrongpin", ""},
        {"true", false, "1234", "", "5678", "wrongpin", ""},
        {"true", false, "1234", "", "567", "enterpin", ""},
        // Equal PINs: a plain room tests the moderator's first, a booking
        // the participant's.
        {"false", false, "4444", "4444", "4444", "entconf", "chair"},
        {"false", true, "333333", "333333", "333333#", "entconf", "participant"},
        // A booking is looked up only at "#" (or at the room's length).
        {"false", true, "222222", "111111", "111111", "enterpin", ""},
        {"false", true, "222222", "111111", "111111#", "entconf", "participant"},
        {"false", true, "222222", "111111", "222222#", "entconf", "chair"},
        {"false", true, "222222", "111111", "999999#", "wrongpin", ""},
        {"true", true, "222222", "111111", "222222", "entconf", "chair"},
        {"true", true, "222222", "111111", "99999", "enterpin", ""},
        {"true", true, "222222", "111111", "999999", "wrongpin", ""},
        // Bookings of a room whose length is empty or below 4 have six
        // digits: so many keys are looked up.
        {"true", true, "222222", "111111", "222222", "entconf", "chair", ""},
        {"true", true, "222222", "111111", "111111", "entconf", "participant", "3"},
        {"true", true, "222222", "111111", "22222", "enterpin", "", ""},
        {"true", true, "2222", "1111", "1111", "entconf", "participant", "4"},
        // An empty entry or an empty PIN never matches.
        {"false", false, "", "1234", "#", "wrongpin", ""},
        {"false", false, "", "1234", "*A#", "wrongpin", ""},
        {"false", false, "1234", "", "#", "wrongpin", ""},
        {"false", true, "222222", "111111", "#", "wrongpin", ""},
    };
    for (const pin_case& c : cases) {
        SCOPED_TRACE(std::string(c.terminate) + (c.scheduled ? " booking of length " + std::string(c.length) + " " : " room ") +
                     c.pressed);
        // Written again for each row, because the value of the previous row would otherwise still
        // apply.
        pbx::ctrl_write_setting(35, text(c.terminate));
        int32_t r = 0;
        int32_t booking = 0;
        if (c.scheduled) {
            r = room({{"type", "scheduled"}, {"length", c.length}});
            // The "id" of a booking holds the account of its room. Many rows reuse the PINs 222222
            // and 111111 for rooms of their own, so several bookings with equal PINs exist by the
            // later rows, and the search has to stay within the room that was called.
            booking = add(pbx::tables::schedules, {{"id", num(r)}, {"mpin", c.pin}, {"upin", c.upin}});
        } else {
            r = room({{"pin", c.pin}, {"upin", c.upin}});
        }
        const int32_t call = caller(r, {{"is", "enterpin"}});
        keys(call, c.pressed);
        EXPECT_EQ(col(call, "is"), c.state);
        // For a booking the column holds the role, a space and the number of the booking, such as
        // "chair 12". Cutting at the first space leaves the role; without a space, find returns
        // npos and the whole text is compared.
        EXPECT_EQ(col(call, "i3").substr(0, col(call, "i3").find(' ')), c.role);
        if (std::string(c.state) == "entconf") {
            // The key of a booking is the moderator PIN even for a participant who typed 111111.
            // Moderator and participants thus end up with the same key, 222222, and meet in one
            // room.
            EXPECT_EQ(col(call, "i4"), c.scheduled ? std::string(c.pin) : key_of(num(r)));
            // The booking's number shows that the row just added was found, and not one with the
            // same PINs that belongs to an earlier room.
            if (c.scheduled)
                EXPECT_EQ(col(call, "i3"), std::string(c.role) + " " + num(booking));
        }
        // A wrong entry is thrown away, so the next attempt is not appended to it.
        if (std::string(c.state) == "wrongpin")
            EXPECT_EQ(col(call, "i1"), "");
    }
}

TEST_F(conf, a_key_during_the_wrong_pin_prompt_starts_the_next_attempt)
{
    const int32_t r = room({{"pin", "1234"}});
    const int32_t call = caller(r, {{"is", "enterpin"}});
    keys(call, "9999#");
    ASSERT_EQ(col(call, "is"), "wrongpin");
    // The key interrupts the prompt and also counts as the first digit. If it were only used to
    // leave the prompt, the "234" below would not complete the PIN 1234.
    keys(call, "1");
    EXPECT_EQ(col(call, "is"), "enterpin");
    EXPECT_EQ(col(call, "i1"), "1");
    keys(call, "234");
    EXPECT_EQ(col(call, "is"), "entconf");
    EXPECT_EQ(col(call, "i3"), "chair");
}

// ---- commands in the conversation ----

TEST_F(conf, moderator_commands_and_everybody_s_own_mute)
{
    test_support::log_capture log(pbx::log_category_app);
    const int32_t r = room();
    const std::string k = key_of(num(r));
    const int32_t chair = talking(r, k, "chair");
    const int32_t p1 = talking(r, k);
    const int32_t p2 = talking(r, k);
    // A call in another room under another key. It has to survive the "*9" further down, which
    // shows that clearing stays within the moderator's room.
    const int32_t elsewhere = talking(room(), "-999");
    const std::string g = num(pbx::conference_group(r, text(k)));

    // Keys reserved for the moderator have no effect from a participant: nobody is hung up and no
    // command goes to the media server.
    keys(p1, "*9");
    keys(p1, "*7");
    EXPECT_FALSE(ended(chair));
    EXPECT_FALSE(ended(p2));
    EXPECT_TRUE(media().empty());

    // Muting oneself is open to every role and reaches only the caller's own port, unlike "*7",
    // which mutes the group as a whole.
    keys(p1, "*11");
    EXPECT_EQ(media(), std::vector<std::string>{"mute " + port(p1) + " true"});
    EXPECT_EQ(col(p1, "i2"), "*11");
    keys(p1, "*2");
    // Unmuting also ends waiting music, by a gain of 0 with a negative step, for the other members
    // of the room. The caller who pressed the keys gets no such command.
    EXPECT_EQ(media(), (std::vector<std::string>{"mute " + port(p1) + " false", "moh " + port(chair) + " 0 -512",
                                                 "moh " + port(p2) + " 0 -512"}));
    keys(chair, "*7");
    EXPECT_EQ(media(), std::vector<std::string>{"confmute g=" + g + " true"});
    keys(chair, "*8");
    // As with "*2", the music command goes to everyone but the one who pressed: here the two
    // participants and not the moderator.
    EXPECT_EQ(media(), (std::vector<std::string>{"confmute g=" + g + " false", "moh " + port(p1) + " 0 -512",
                                                 "moh " + port(p2) + " 0 -512"}));

    // Without an account the list is not mailed.
    keys(chair, "*0");
    // The text has to equal the program's log line letter by letter. In a check for absence a
    // different spelling would pass whatever was logged.
    EXPECT_FALSE(log.has("8 Conference: *0 is pressed, sending the participnats list"));

    // A "#" typed before the command does not spoil it; the command is recognised from the "*" on.
    // The moderator who clears the room stays in the call.
    keys(chair, "#*9");
    EXPECT_TRUE(ended(p1));
    EXPECT_TRUE(ended(p2));
    EXPECT_FALSE(ended(chair));
    EXPECT_FALSE(ended(elsewhere));
    EXPECT_TRUE(log.has("4 Conference cleared up by pressing *9"));
    EXPECT_TRUE(log.has("8 Conference call " + num(p1) + " cleared up by pressing *9"));
    EXPECT_TRUE(log.has("8 Conference call " + num(p2) + " cleared up by pressing *9"));
}

TEST_F(conf, the_statistics_mail_lists_the_room_s_calls)
{
    test_support::log_capture log(pbx::log_category_app);
    const int32_t r = room();
    const std::string k = key_of(num(r));
    const int32_t boss = extension("41", {{"email_address", "boss@a.example.com"}});
    // The time of entry is in seconds since the epoch: 86400.5 is one day and a fraction, listed
    // as 1970/01/02 00:00:00. The participant below has no time set and is listed at the epoch
    // itself.
    const int32_t chair = talking(r, k, "chair", {{"i5", "86400.5"}, {"from", "<sip:41@a.example.com>"}});
    // Gives the moderator's leg an extension. The list is mailed to the address of that extension,
    // so without this line there is no recipient.
    legs.set(cobjs.get(chair, "leg").to_int(), "ext", shared_string(boss), false, false);
    // The "&" in the user part tests the escaping in the HTML, where it has to appear as "&#38;".
    talking(r, k, "participant", {{"from", "\"Eve\" <sip:a&b@a.example.com>"}});
    // Has the same key but belongs to another room. The list must leave it out, so the key alone
    // is not enough to pick the calls.
    talking(room(), k, "participant", {{"from", "<sip:77@a.example.com>"}});
    // A template reduced to the two variables, which lets the finished page be compared as a whole
    // below.
    page("email_confstat.htm", "<title>List {ssi variable conference}</title>{ssi variable participants}");

    keys(chair, "*0");
    EXPECT_TRUE(log.has("8 Conference: *0 is pressed, sending the participnats list"));
    const std::vector<queued_mail> sent = mails();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "boss@a.example.com");
    EXPECT_EQ(sent[0].header("Content-Type"), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(sent[0].header("Content-Transfer-Encoding"), "base64");
    // The list shows the user part of each address, "41" and "a&b", and not the display name
    // "Eve".
    EXPECT_EQ(html_of(sent[0]), "<title>List " + str(pbx::account_name(r)) +
                                    "</title><tr><td>1970/01/02 00:00:00</td><td>41</td>\r\n"
                                    "<tr><td>1970/01/01 00:00:00</td><td>a&#38;b</td>");
    // Walks over the encoded body line by line; no line may exceed 72 characters without its line
    // break. The last line may lack a break, in which case its end is the end of the body and the
    // loop stops.
    for (size_t at = 0; at < sent[0].body.size();) {
        const size_t end = sent[0].body.find("\r\n", at);
        EXPECT_LE((end == std::string::npos ? sent[0].body.size() : end) - at, 72u);
        at = end == std::string::npos ? sent[0].body.size() : end + 2;
    }
    const pbx::json_value parsed = parse_mail(sent[0]);
    const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(s_of(parts[0].get_string("type")), "text/html");
    EXPECT_NE(s_of(parts[0].get_string("text")).find("<td>41</td>"), std::string::npos);

    // A recipient without an address gets nothing.
    clear_mails();
    // The address is stored with the extension and not with the user, so the row is found through
    // the "id" of the user row.
    pbx::tables::extensions.set(pbx::tables::users.get(boss, "id").to_int(), "email_address", shared_string(), false,
                                false);
    keys(chair, "*0");
    EXPECT_TRUE(mails().empty());
}

// ---- entering and leaving ----

TEST_F(conf, entering_joins_the_group_with_the_signal_and_the_name)
{
    const int32_t r = room({{"pin", "1234"}});
    // The call is put directly into the last state before the conversation; the end of its prompt
    // is what makes it enter.
    const int32_t call = caller(r, {{"is", "entconf"}, {"i3", "chair"}, {"i4", key_of(num(r))}});
    pbx::conference_audio_end_of_call(call);
    EXPECT_EQ(col(call, "is"), "conference");
    EXPECT_EQ(plays(), std::vector<std::string>{"play " + port(call) + " [] g=1 mod"});
    EXPECT_FALSE(col(call, "i5").empty());
    // The signal is announced to the group and not played on the port of the new caller, so it
    // names a group and no port.
    EXPECT_EQ(media(), std::vector<std::string>{"announce g=1 audio_moh/dingdong.wav"});

    const int32_t named =
        caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", key_of(num(r))}, {"i6", "recordings/conf7.wav"}});
    pbx::conference_audio_end_of_call(named);
    EXPECT_EQ(plays(), std::vector<std::string>{"play " + port(named) + " [] g=1"});
    const std::vector<std::string> m = media();
    // Stops the test before m[0] would be read from an empty list. Only the first line is
    // compared, as entering may send further commands after the announcement.
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], "announce g=1 audio_moh/dingdong.wav recordings/conf7.wav");

    // Leaving: the others hear the signal and the name.
    pbx::conference_hangup_of_call(named);
    EXPECT_EQ(media(), std::vector<std::string>{"announce g=1 audio_moh/dongding.wav recordings/conf7.wav"});
}

TEST_F(conf, moderator_rules_on_entry)
{
    test_support::log_capture log(pbx::log_category_app);
    // Without a domain of its own, so the rooms below may use it. Both the first and the last
    // block play this row.
    const std::string m = num(moh_row("", "50"));
    // unmute_explicit: the waiting participant is muted with music; the
    // moderator keeps the room muted and stops the music; a later
    // participant stops nobody's music.
    {
        const int32_t r = room({{"mod_enter", "unmute_explicit"}, {"moh", m}});
        const std::string k = key_of(num(r));
        const int32_t p1 = caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", k}});
        pbx::conference_audio_end_of_call(p1);
        // Asked for only after the participant has entered, because the lookup finds an existing
        // group and does not make one: it yields 0 where there is none.
        const std::string g = num(pbx::conference_group_find(r, text(k)));
        EXPECT_TRUE(log.has("8 No moderator present in conference " + k + " yet"));
        // The whole list is compared, order included: signal, muting of the room, then music for
        // the one who waits, with a rising step of 4. The music is stopped by the gain 0 and the
        // step -512.
        EXPECT_EQ(media(), (std::vector<std::string>{"announce g=" + g + " audio_moh/dingdong.wav",
                                                     "confmute g=" + g + " true", "moh " + port(p1) + " 32768 4"}));
        const int32_t chair = caller(r, {{"is", "entconf"}, {"i3", "chair"}, {"i4", k}});
        pbx::conference_audio_end_of_call(chair);
        EXPECT_TRUE(log.has("8 Conference " + k + " is configured to unmute explicitily by the moderator"));
        EXPECT_EQ(media(), (std::vector<std::string>{"announce g=" + g + " audio_moh/dingdong.wav",
                                                     "confmute g=" + g + " true", "moh " + port(p1) + " 0 -512"}));
        const int32_t p2 = caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", k}});
        pbx::conference_audio_end_of_call(p2);
        // With the moderator present the room is neither muted again nor is music touched; the
        // signal is the only command.
        EXPECT_EQ(media(), std::vector<std::string>{"announce g=" + g + " audio_moh/dingdong.wav"});
    }
    // unmute_enter: the moderator unmutes the room.
    {
        const int32_t r = room({{"mod_enter", "unmute_enter"}});
        const std::string k = key_of(num(r));
        const int32_t chair = caller(r, {{"is", "entconf"}, {"i3", "chair"}, {"i4", k}});
        pbx::conference_audio_end_of_call(chair);
        const std::string g = num(pbx::conference_group_find(r, text(k)));
        EXPECT_TRUE(log.has("8 Conference " + k + " is configured to unmute when the moderator enters"));
        EXPECT_TRUE(contains(media(), "confmute g=" + g + " false"));
    }
    // No rule: the first caller hears music, the second stops it and hears
    // none.
    {
        const int32_t r = room({{"moh", m}});
        const std::string k = key_of(num(r));
        const int32_t first = caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", k}});
        pbx::conference_audio_end_of_call(first);
        EXPECT_TRUE(contains(media(), "moh " + port(first) + " 32768 4"));
        const int32_t second = caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", k}});
        pbx::conference_audio_end_of_call(second);
        // Kept in a variable because two checks look at the same commands. Calling media() a
        // second time would return an empty list, and the check for absence would pass without
        // meaning.
        const std::vector<std::string> after = media();
        EXPECT_TRUE(contains(after, "moh " + port(first) + " 0 -512"));
        EXPECT_FALSE(contains(after, "moh " + port(second)));
    }
}

// A booked room runs the music rule once more after the moderator's rules.
// Under "unmute_explicit" a participant joining the moderator leaves the
// moderator's music alone in a plain room, and stops it in a booked one;
// the moderator alone is given the music once, and twice when booked.
TEST_F(conf, a_booked_room_runs_the_music_rule_once_more_on_entry)
{
    const std::string m = num(moh_row("", "50"));
    for (const bool booked : {false, true}) {
        SCOPED_TRACE(booked ? "booked" : "plain");
        const int32_t r = room({{"type", booked ? "scheduled" : ""}, {"mod_enter", "unmute_explicit"}, {"moh", m}});
        std::string k = key_of(num(r));
        std::string booking;
        if (booked) {
            // For a booking the key has to equal the moderator PIN, and the role carries the
            // number of the booking after a space. These are the values a PIN entry would have
            // left in the call.
            k = "565656";
            booking = " " + num(add(pbx::tables::schedules, {{"id", num(r)}, {"mpin", k}, {"upin", "787878"}}));
        }
        const int32_t chair = caller(r, {{"is", "entconf"}, {"i3", "chair" + booking}, {"i4", k}});
        pbx::conference_audio_end_of_call(chair);
        const std::vector<std::string> alone = media();
        // std::count compares whole lines. The moderator alone in the room gets music from its own
        // rule once; the extra run for a booked room sends the same command again, which makes
        // two.
        EXPECT_EQ(std::count(alone.begin(), alone.end(), "moh " + port(chair) + " 32768 4"), booked ? 2 : 1)
            << testing::PrintToString(alone);

        const int32_t joining = caller(r, {{"is", "entconf"}, {"i3", "participant" + booking}, {"i4", k}});
        pbx::conference_audio_end_of_call(joining);
        const std::vector<std::string> joined = media();
        // The expected result is the flag itself: the moderator's music is stopped in the booked
        // room and left alone in the plain one.
        EXPECT_EQ(contains(joined, "moh " + port(chair) + " 0 -512"), booked) << testing::PrintToString(joined);
        EXPECT_FALSE(contains(joined, "moh " + port(joining))) << testing::PrintToString(joined);
    }
}

TEST_F(conf, music_of_another_domain_or_a_missing_row_is_not_played)
{
    const int32_t other = domain("b.example.com");
    // Two ways for a music row to be unusable: it exists but belongs to another domain, or there
    // is no row of that number.
    for (const std::string& row : {num(moh_row(num(other), "50")), std::string("999")}) {
        SCOPED_TRACE(row);
        const int32_t r = room({{"moh", row}});
        const int32_t call = caller(r, {{"is", "entconf"}, {"i3", "participant"}, {"i4", key_of(num(r))}});
        pbx::conference_audio_end_of_call(call);
        EXPECT_FALSE(contains(media(), "moh "));
    }
}

TEST_F(conf, a_calling_room_dials_out_for_its_first_caller_only)
{
    // The replacement below captures nothing, so the list it fills must be static. A static list
    // outlives the test, hence the clear before use when tests are repeated in one process.
    static std::vector<std::string> placed;
    placed.clear();
    pbx::apps_neighbours.caller_start_scheduled = [](const shared_string& kind, int32_t account, const shared_string&,
                                                    const shared_string&, const shared_string&,
                                                    const shared_string& number, const shared_string& extra) {
        placed.push_back(str(kind) + " " + num(account) + " " + str(number) + " [" + str(extra) + "]");
    };
    // The numbers are separated by blanks and tabs, with more of them at both ends. Exactly two
    // calls may result, none with an empty number.
    const int32_t r = room({{"type", "call"}, {"numbers", " 201 \t +4930123 "}});
    const std::string k = key_of(num(r));
    const int32_t first = caller(r, {{"is", "entconf"}, {"i4", k}});
    pbx::conference_audio_end_of_call(first);
    const std::string n = "n" + num(d_) + ":";
    EXPECT_EQ(placed, (std::vector<std::string>{"conf_join " + num(r) + " " + n + "201 []",
                                                "conf_join " + num(r) + " " + n + "+4930123 []"}));
    const int32_t second = caller(r, {{"is", "entconf"}, {"i4", k}});
    pbx::conference_audio_end_of_call(second);
    // The first caller is still in the room, so its second caller must not set off the same two
    // calls again.
    EXPECT_EQ(placed.size(), 2u);
}

TEST_F(conf, the_last_moderator_leaving_ends_the_room_when_configured)
{
    test_support::log_capture log(pbx::log_category_app);
    const int32_t r = room({{"mod_exit", "hangup_all"}});
    const std::string k = key_of(num(r));
    const int32_t chair1 = talking(r, k, "chair");
    const int32_t chair2 = talking(r, k, "chair");
    const int32_t p = talking(r, k);
    // The calls were placed in the conversation without entering, so the group has to be made
    // here.
    pbx::conference_group(r, text(k));

    pbx::conference_hangup_of_call(chair1);
    EXPECT_FALSE(ended(chair2));
    EXPECT_FALSE(ended(p));
    // The hangup function was called with the row still in the table. The test removes it, which
    // leaves chair2 as the only moderator of the room.
    cobjs.remove(chair1);

    pbx::conference_hangup_of_call(chair2);
    EXPECT_TRUE(ended(p));
    EXPECT_TRUE(log.has("5 Conference " + k + " is configured to hang up all when the last moderator exited"));
    EXPECT_TRUE(log.has("8 Conference is configured to clear call " + num(p) + " when last moderator exited"));

    // mute_all mutes the room instead.
    const int32_t r2 = room({{"mod_exit", "mute_all"}});
    const std::string k2 = key_of(num(r2));
    const int32_t chair3 = talking(r2, k2, "chair");
    const int32_t p2 = talking(r2, k2);
    const std::string g2 = num(pbx::conference_group(r2, text(k2)));
    // Discards what has been queued so far, so that the check below sees only the commands of the
    // hangup.
    media();
    pbx::conference_hangup_of_call(chair3);
    EXPECT_FALSE(ended(p2));
    EXPECT_TRUE(contains(media(), "confmute g=" + g2 + " true"));
}

TEST_F(conf, the_last_caller_leaving_deletes_the_room_s_name_files)
{
    const int32_t r = room({{"intro", "ask_name"}, {"pin", "1"}});
    const std::string k = key_of(num(r));
    // Two callers record their names: conf1.wav, conf2.wav.
    std::vector<int32_t> calls;
    for (int i = 0; i < 2; ++i) {
        const int32_t call = caller(r, {{"is", "enterpin"}});
        keys(call, "1");
        ASSERT_EQ(col(call, "is"), "ask");
        // Two prompts come before the recording starts, so one prompt end is not enough.
        pbx::conference_audio_end_of_call(call);
        pbx::conference_audio_end_of_call(call);
        ASSERT_EQ(col(call, "is"), "rec");
        EXPECT_EQ(col(call, "i6"), "recordings/conf" + num(i + 1) + ".wav");
        // The file is written by the test, since the recording command alone creates none here.
        // The checks for deletion below need something to delete.
        std::ofstream(col(call, "i6")) << "name";
        // "#" ends the recording, which sends a second "recname" command with an empty file name;
        // both commands are checked below.
        keys(call, "#");
        EXPECT_EQ(col(call, "is"), "entconf");
        calls.push_back(call);
    }
    const std::vector<std::string> m = media();
    EXPECT_TRUE(contains(m, "record " + port(calls[0]) + " recname [recordings/conf1.wav] c=false a=false"));
    EXPECT_TRUE(contains(m, "record " + port(calls[0]) + " recname [] c=false a=false"));
    // Each recorded name leaves one row with the key of the room as its context. These rows tell
    // later which files go when the room empties.
    EXPECT_EQ(pbx::tables::wipers.count("context", text("c:" + k)), 2);

    for (const int32_t call : calls)
        prompts_end(call);
    ASSERT_EQ(col(calls[1], "is"), "conference");
    const int32_t group = pbx::conference_group_find(r, text(k));
    EXPECT_GT(group, 0);

    pbx::conference_hangup_of_call(calls[0]);
    cobjs.remove(calls[0]);
    // The name of the caller who left is kept as long as somebody remains. The last one to leave
    // takes both files, the rows and the group along.
    EXPECT_TRUE(std::filesystem::exists("recordings/conf1.wav"));
    pbx::conference_hangup_of_call(calls[1]);
    EXPECT_FALSE(std::filesystem::exists("recordings/conf1.wav"));
    EXPECT_FALSE(std::filesystem::exists("recordings/conf2.wav"));
    EXPECT_EQ(pbx::tables::wipers.count("context", text("c:" + k)), 0);
    EXPECT_EQ(pbx::conference_group_find(r, text(k)), 0);
}

// ---- recordings ----

TEST_F(conf, the_first_moderator_records_the_room)
{
    // An ordinary room, entered without the entry prompts: the first
    // moderator records, the second does not.
    const int32_t r = room({{"record", "true"}, {"intro", "none"}, {"pin", "9"}});
    const std::string k = key_of(num(r));
    const int32_t first = caller(r, {{"is", "enterpin"}});
    keys(first, "9");
    ASSERT_EQ(col(first, "is"), "conference");
    const int32_t second = caller(r, {{"is", "enterpin"}});
    keys(second, "9");
    std::vector<std::string> records;
    // Both callers are moderators by their PIN "9". Collecting every recording command of the two
    // entries and finding one shows that the second did not start another.
    for (const std::string& line : media())
        if (line.rfind("record ", 0) == 0)
            records.push_back(line);
    ASSERT_EQ(records.size(), 1u);
    // The recording of a plain room is named by the key of the room; that of a booking, further
    // down, by the number of the booking.
    EXPECT_EQ(records[0].substr(0, records[0].find('[')), "record " + port(first) + " " + k + " ");
    // The file name ends in the key of the room. This room sets no "compress" and records
    // compressed, while the booked room with "wav" below does not; both append to an existing
    // file.
    EXPECT_NE(records[0].find("-" + num(r) + "] c=true a=true"), std::string::npos) << records[0];
    EXPECT_NE(str(legs.get(cobjs.get(first, "leg").to_int(), "reci")).find("conf-"), std::string::npos);

    // A booking records its moderator into the booking's file.
    const int32_t booked = room({{"type", "scheduled"}, {"length", "6"}, {"compress", "wav"}});
    // Here "record" is set on the booking and not on the room, and the file takes its name from
    // the moderator PIN 424242.
    const int32_t booking = add(pbx::tables::schedules,
                                {{"id", num(booked)}, {"mpin", "424242"}, {"upin", "131313"}, {"record", "true"}});
    const int32_t chair = caller(booked, {{"is", "enterpin"}});
    keys(chair, "424242#");
    prompts_end(chair);
    ASSERT_EQ(col(chair, "is"), "conference");
    EXPECT_TRUE(contains(media(), "record " + port(chair) + " " + num(booking) +
                                      " [recordings/conference424242.wav] c=false a=true"));
    EXPECT_NE(str(legs.get(cobjs.get(chair, "leg").to_int(), "reci")).find("recordings/conference424242.wav"),
              std::string::npos);
}

// ---- mixing groups ----

TEST_F(conf, rooms_never_share_a_mixing_group)
{
    const int32_t other = domain("b.example.com");
    const int32_t a = room({{"type", "scheduled"}, {"length", "6"}});
    const int32_t b = room({{"type", "scheduled"}, {"length", "6"}}, other);
    // Both bookings have the moderator PIN 000000 and therefore the same key. Only the room tells
    // them apart, so a group chosen by the key alone would join callers of two domains.
    add(pbx::tables::schedules, {{"id", num(a)}, {"mpin", "000000"}, {"upin", "1"}});
    add(pbx::tables::schedules, {{"id", num(b)}, {"mpin", "000000"}, {"upin", "2"}});
    const int32_t in_a = caller(a, {{"is", "enterpin"}});
    const int32_t in_b = caller(b, {{"is", "enterpin"}, {"domain", num(other)}});
    keys(in_a, "000000#");
    keys(in_b, "000000#");
    prompts_end(in_a);
    prompts_end(in_b);
    const int32_t ga = pbx::conference_group_find(a, text("000000"));
    const int32_t gb = pbx::conference_group_find(b, text("000000"));
    EXPECT_GT(ga, 0);
    EXPECT_GT(gb, 0);
    EXPECT_NE(ga, gb);
    // Keys are text: as numbers, 012345 and 12345 would be equal and two bookings of one room
    // would hear each other.
    EXPECT_NE(pbx::conference_group(a, text("012345")), pbx::conference_group(a, text("12345")));
}

TEST_F(conf, a_dialled_out_invitee_joins_the_booking_s_room)
{
    const int32_t r = room({{"type", "scheduled"}, {"length", "6"}, {"intro", "none"}});
    const int32_t moderator = extension("41");
    const int32_t booking = add(pbx::tables::schedules,
                                {{"id", num(r)}, {"mpin", "565656"}, {"upin", "787878"}, {"moderator", num(moderator)}});
    // An ordinary caller enters by PIN first and sets the standard: the call that was dialled out
    // has to land in the same group.
    const int32_t pin_caller = caller(r, {{"is", "enterpin"}});
    keys(pin_caller, "787878#");
    ASSERT_EQ(col(pin_caller, "is"), "conference");
    const std::vector<std::string> joined = plays();
    ASSERT_FALSE(joined.empty());

    // The system-made call sets its own owner and room first.
    const int32_t dialled = caller(moderator, {{"i4", "-" + num(moderator)}});
    {
        pbx::conference c(dialled);
        c.role = "participant";
        c.schedule = booking;
        // Role and booking must be set before this step, which moves the call to the booking's
        // room and key. The room has "none" as its intro, so no name is asked for and the call
        // joins at once.
        c.ask_name();
    }
    EXPECT_EQ(col(dialled, "iu"), num(r));
    EXPECT_EQ(col(dialled, "i4"), "565656");
    const std::vector<std::string> p = plays();
    ASSERT_EQ(p.size(), 1u);
    // Compares from " g=" on, because the ports differ. This covers the group and also the
    // moderator flag, which neither of the two may have.
    EXPECT_EQ(p[0].substr(p[0].find(" g=")), joined.back().substr(joined.back().find(" g=")));
    // Without this check two calls in no group at all would count as equal above.
    EXPECT_NE(p[0].find(" g=1"), std::string::npos);
}

} // namespace conference_test_cpp
