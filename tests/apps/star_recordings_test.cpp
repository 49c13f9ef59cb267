// The recording player (newest unheard first, stepping, marks, speeds and
// the follow-up mail) and the greeting recorder (the column it fills, the
// review and the delete that restores it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "bus/media_cmds.h"
#include "core/encoding.h"
#include "core/json_value.h"
#include "db/settings_store.h"
#include "mail/smtp/email_message.h"
#include "star_fixture.h"

namespace star_recordings_test_cpp {

using namespace star_test;

// Drives the recording player and the greeting recorder by the two events a caller causes: a key
// pressed and the end of the audio. After each event the tests read the call's slots, the rows it
// changed and the messages posted to the media server. In the player, i2 holds the current
// recording, with 0 for the end, i3 the speed and i5 the envelope switch. In the recorder, i1
// carries a descriptor of words that says which file to record and which column to fill. The bus
// keeps messages until drained, so tests drain before the step they want to look at.
class star_recordings : public star_fixture {
protected:
    static void keys(int32_t call, const std::string& pressed)
    {
        // One event per character, so a later key meets the state that the earlier one left.
        for (const char k : pressed)
            pbx::star_code_dtmf_of_call(call, text(std::string(1, k)));
    }
    static void audio_end(int32_t call) { pbx::star_code_audio_end_of_call(call); }
    // Plays the state's prompt list to its end.
    static void play_out(int32_t call)
    {
        // Reports an end of audio until the slot is empty. The limit of 20 keeps a list that never
        // empties from hanging the test.
        for (int guard = 0; guard < 20 && !slot(call, "if").empty(); ++guard)
            audio_end(call);
        // One more end with the slot empty: this is the one that makes the state move on.
        audio_end(call);
    }
    // The recording's mark: "r" once it was heard or marked by key, empty while it is unheard.
    static std::string heard(int32_t row) { return get(pbx::tables::recs, row, "s"); }
    // The messages to the server half of the type since the last drain.
    static std::vector<test_support::bus_message> sent(int type)
    {
        std::vector<test_support::bus_message> out;
        // Draining empties the bus, so messages of other types are dropped here and a second call
        // would not find them.
        for (const auto& m : drain())
            if (m.type == type)
                out.push_back(m);
        return out;
    }
};

// ---- the player ----

TEST_F(star_recordings, with_nothing_unheard_the_end_is_announced_at_once)
{
    // No recording exists, so the first end of audio goes straight to rec_play2 with 0 as the
    // current one.
    const int32_t call = star_call({{"is", "rec_play1"}});
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "rec_play2");
    EXPECT_EQ(slot(call, "i2"), "0");
    EXPECT_TRUE(has("play caller-1 [$a/mb_end_of_message.wav] end 200 Ok")) << all();
}

TEST_F(star_recordings, recordings_play_newest_first_and_an_unmarked_one_comes_back_after_the_end)
{
    // Created in this order, r3 is the newest and r1 the oldest.
    const int32_t r1 = recording(ext_);
    const int32_t r2 = recording(ext_);
    const int32_t r3 = recording(ext_);
    recording(ext_ + 1000);  // someone else's
    const int32_t call = star_call({{"is", "rec_play1"}});
    // The first run ends the introduction and picks r3. Each further run plays one recording out,
    // which marks it "r" and steps to the next older one: r3, r2, r1.
    play_out(call);
    EXPECT_EQ(slot(call, "i2"), num(r3));
    play_out(call);
    EXPECT_EQ(heard(r3), "r");
    EXPECT_EQ(slot(call, "i2"), num(r2));
    play_out(call);
    EXPECT_EQ(slot(call, "i2"), num(r1));
    // "8" keeps the oldest unheard and goes on: past it is the end.
    keys(call, "8");
    EXPECT_EQ(heard(r1), "");
    EXPECT_EQ(slot(call, "i2"), "0");
    // After the end, the newest one still unheard.
    play_out(call);
    // r3 and r2 carry their marks by now, so r1, kept unheard by "8", is the only one left to
    // offer.
    EXPECT_EQ(slot(call, "i2"), num(r1));
    EXPECT_EQ(heard(r2), "r");
}

// "*" steps to a newer recording and "#" to an older one, so each runs off its end of the list and
// gives 0. "4" plays the same one again and leaves i2 alone. Of the three, only "#" on r1 marks
// it.
TEST_F(star_recordings, star_on_the_newest_and_hash_on_the_oldest_reach_the_end)
{
    const int32_t r1 = recording(ext_);
    const int32_t r2 = recording(ext_);
    struct case_ {
        int32_t current;
        const char* key;
        const char* marked;  // r1's mark after
    } cases[] = {{r2, "*", ""}, {r1, "#", "r"}, {r2, "4", ""}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.key);
        // Clears the mark again, since the "#" case sets it and the "4" case expects it empty.
        pbx::tables::recs.set(r1, shared_string("s"), shared_string(), true);
        const int32_t call = star_call({{"is", "rec_play2"}, {"i2", num(c.current)}});
        keys(call, c.key);
        EXPECT_EQ(slot(call, "i2"), std::string(c.key) == "4" ? num(c.current) : "0");
        EXPECT_EQ(heard(r1), c.marked);
    }
}

TEST_F(star_recordings, speed_keys_pause_resume_speed_up_and_reverse)
{
    recording(ext_);
    const int32_t call = star_call({{"is", "rec_play2"}});
    // Clears what setting up the call may have posted, so the first key can be checked for exactly
    // one message.
    drain();
    const std::string pressed = "2233312";
    // The speed after each key: 2 pauses (0), 2 resumes (1), three times 3 counts up to 4, 1 turns
    // to reverse (-1) and 2 goes back to normal (1). The first 2 pauses although i3 was never set,
    // so an empty slot counts as playing.
    const std::vector<std::string> want = {"0", "1", "2", "3", "4", "-1", "1"};
    for (size_t i = 0; i < pressed.size(); ++i) {
        SCOPED_TRACE(i);
        keys(call, pressed.substr(i, 1));
        EXPECT_EQ(slot(call, "i3"), want[i]);
        const auto posted = sent(pbx::to_server::set_playback_speed);
        // An assertion that stops the test, because the lines below read the first message.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].get(pbx::tag_reference), "caller-1");
        EXPECT_EQ(posted[0].get(pbx::media_cmd_fields::tag_speed), want[i]);
    }
    // "1" while reversing goes faster backwards; "5" toggles the envelope.
    keys(call, "11");
    // From speed 1 the first "1" gives -1 and the second -2.
    EXPECT_EQ(slot(call, "i3"), "-2");
    keys(call, "5");
    EXPECT_EQ(slot(call, "i5"), "true");
    keys(call, "5");
    EXPECT_EQ(slot(call, "i5"), "");
}

TEST_F(star_recordings, key_6_mails_the_follow_up_of_the_recording)
{
    // The mail server is set for the exchange and for the domain, and the extension gets an
    // address, before the key is pressed.
    pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string("127.0.0.1:9"));
    pbx::tables::domains.set(d_, "email_from", shared_string("PBX <pbx@a.example.com>"), false, false);
    pbx::tables::domains.set(d_, "email_smtp", shared_string("127.0.0.1:9"), false, false);
    pbx::set_account_setting(ext_, shared_string("email_address"), shared_string("forty@a.example.com"));
    pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("UTC"); };
    // The recording below is tied to this record by "k-1". In UTC the start 1700000000 reads
    // 20231114221320, which is the Start line expected in the mail.
    call_test::call_rows::row(pbx::tables::cdr, {{"i", "k-1"},
                                                 {"d", num(d_)},
                                                 {"f", "\"Bob\" <sip:2125550100@a.example.com>"},
                                                 {"t", "<sip:40@a.example.com>"},
                                                 {"t0", "1700000000"}});
    // Created first, so there is an older recording for the player to step to after the key.
    const int32_t older = recording(ext_);
    const int32_t rec = recording(ext_, true, "k-1");
    const int32_t call = star_call({{"is", "rec_play2"}, {"i2", num(rec)}});
    keys(call, "6");
    // Emptied before the checks, because an assertion that ends the test early would otherwise
    // leave the setting behind.
    pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string());
    EXPECT_EQ(heard(rec), "r");
    EXPECT_EQ(slot(call, "i2"), num(older));

    pbx::indexed_table& mails = pbx::tables::emails;
    ASSERT_NE(mails.first(), 0);
    // The header column is a JSON array of name and value pairs, so the subject is found by its
    // name and not by its position.
    const pbx::json_value headers(mails.get(mails.first(), "header"));
    std::string subject;
    for (const pbx::json_value& pair : headers.array)
        if (pair.array.size() == 2 && pair.array[0].string.equals("Subject"))
            subject = str(pair.array[1].string);
    EXPECT_EQ(subject, "Follow-up on recording");
    const std::string body = get(mails, mails.first(), "body");
    const std::string plain = "From: \"Bob\" <sip:2125550100@a.example.com>\r\nTo: <sip:40@a.example.com>\r\n"
                              "Domain: a.example.com\r\nStart: 20231114221320\r\n";
    // The stored body is base64 broken into lines, and decoding has to pass over the line breaks
    // to give the plain text.
    EXPECT_EQ(str(pbx::base64_decode(text(body))), plain);
    // Lines of 72 characters.
    EXPECT_EQ(body.find("\r\n"), 72u);

    // No call record: nothing is mailed, the player goes on.
    const int32_t before = mails.last();
    // Made without a call id, so no call record can be found. The last mail row stays the same,
    // yet the key still marks the recording.
    const int32_t lonely = recording(ext_);
    const int32_t other = star_call({{"is", "rec_play2"}, {"i2", num(lonely)}});
    keys(other, "6");
    EXPECT_EQ(mails.last(), before);
    EXPECT_EQ(heard(lonely), "r");
}

// i1 names the account whose recordings are wanted. The check comes when the introduction ends,
// not when the call enters the state.
TEST_F(star_recordings, another_accounts_recordings_need_playrec_and_are_that_accounts)
{
    const int32_t group = account(d_, "acds", "510");
    const int32_t theirs = recording(group, false);
    // A recording of the caller's own, so that i2 equal to the group's row shows whose list was
    // used.
    recording(ext_);
    int32_t call = star_call({{"is", "rec_play1"}, {"i1", "510"}});
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "not_allowed");
    pbx::set_account_setting(ext_, shared_string("playrec"), shared_string("510"));
    call = star_call({{"is", "rec_play1"}, {"i1", "510"}});
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "rec_play2");
    EXPECT_EQ(slot(call, "i2"), num(theirs));
    // No account 599 exists. That is told apart from a missing permission: the result is
    // not_exist, though playrec doesn't list the number either.
    call = star_call({{"is", "rec_play1"}, {"i1", "599"}});
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "not_exist");
}

// ---- the recorder ----

class star_recorder : public star_recordings {
protected:
    void SetUp() override
    {
        // Comes first, since the accounts below are created in the domain the base fixture sets
        // up.
        star_recordings::SetUp();
        desk_ = account(d_, "attendants", "800", {{"wf2", "old.wav"}});
        // The id in the users row is the account's row in its own type's table, here attendants.
        // The descriptor and column() use this number, while the file name uses the account
        // number.
        row_ = pbx::tables::users.get(desk_, "id").to_int();
        // Four words: table, row, file and column. A test may add a fifth, the value to write when
        // recording starts, and a sixth, the value to put back on delete.
        descriptor_ = "attendants " + num(row_) + " recordings/att2_" + num(desk_) + ".wav wf2";
    }
    std::string column() const { return get(pbx::tables::attendants, row_, "wf2"); }
    int32_t desk_ = 0;
    int32_t row_ = 0;
    std::string descriptor_;
};

TEST_F(star_recorder, record_deletes_answers_records_and_sets_the_column)
{
    // The fifth word is escaped, so new%2ewav is stored as new.wav. There is no sixth word, which
    // is why deleting later leaves the column empty and not at "old.wav".
    const int32_t call = star_call({{"is", "prerec"}, {"i1", descriptor_ + " new%2ewav"}});
    drain();
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "record");
    const auto messages = drain();
    std::vector<int> types;
    for (const auto& m : messages)
        types.push_back(m.type);
    // The order counts: the old file must go before the new recording starts under the same name.
    const std::vector<int> want = {int(pbx::to_server::delete_file), int(pbx::to_server::set_recording)};
    EXPECT_EQ(types, want);
    if (types == want) {
        EXPECT_EQ(messages[0].get(pbx::media_cmd_fields::tag_caching), "true");
        EXPECT_EQ(messages[1].get(pbx::media_cmd_fields::tag_name), "prompt");
    }
    EXPECT_TRUE(has("play caller-1 [] - 200 Ok")) << all();
    EXPECT_EQ(column(), "new.wav");

    // "#" reviews without a time limit; "4" restores and deletes.
    keys(call, "#");
    EXPECT_EQ(slot(call, "is"), "review_rec1");
    // With this value in i4, the end of the audio leaves the call in review_rec1.
    pbx::tables::cobjs.set(call, "i4", shared_string("1.0"), false, false);
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "review_rec1");
    // Drops earlier messages, so the single delete checked below comes from key 4.
    drain();
    keys(call, "4");
    EXPECT_EQ(slot(call, "is"), "deleted");
    EXPECT_EQ(column(), "");
    const auto deleted = sent(pbx::to_server::delete_file);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].get(pbx::media_cmd_fields::tag_list), "recordings/att2_" + num(desk_) + ".wav");
}

TEST_F(star_recorder, a_personal_greeting_keeps_the_set_and_a_descriptor_without_a_table_only_changes_state)
{
    pbx::set_account_setting(ext_, shared_string("personal_greetings"), shared_string("1 5"));
    const std::string row = str(pbx::tables::users.get(ext_, "id"));
    // For an extension the column is a setting, and "+" in the words stands for a space. Recording
    // turns "1 5" into "1 3 5", adding greeting 3, and the delete writes the sixth word, "1 5",
    // back.
    const int32_t call =
        star_call({{"is", "prerec"}, {"i1", "extensions " + row + " recordings/p.wav personal_greetings 1+3+5 1+5"}});
    audio_end(call);
    EXPECT_EQ(setting("personal_greetings"), "1 3 5");
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "deleted");
    EXPECT_EQ(setting("personal_greetings"), "1 5");

    // An unknown table, row 0, and a descriptor that ends after its second word. Each call still
    // reaches "record", but no message is posted and the attendant's column keeps its value.
    const std::vector<std::string> bad_ones = {"nosuchtable 3 f.wav c", "attendants 0 f.wav wf2",
                                               "attendants " + num(row_)};
    for (const std::string& bad : bad_ones) {
        SCOPED_TRACE(bad);
        const int32_t other = star_call({{"is", "prerec"}, {"i1", bad}});
        drain();
        audio_end(other);
        EXPECT_EQ(slot(other, "is"), "record");
        EXPECT_TRUE(drain().empty());
        EXPECT_EQ(column(), "old.wav");
    }
}

} // namespace star_recordings_test_cpp
