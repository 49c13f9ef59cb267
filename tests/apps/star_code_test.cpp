// The star-code object on a call: its write-back, running a code, the
// prompt queue, the ends of prompts and hangup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/common/call_app.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "star_fixture.h"
#include "support/log_capture.h"

namespace star_code_test_cpp {

using namespace star_test;
using pbx::tables::cobjs;

// Drives the star-code object through small call objects and reads back what it leaves in their
// slots, in the play lines the fixture collects in `seen`, and in the log. An object is built in
// an inner block because it stores its changed slots when it is destroyed, so slots are compared
// after the closing brace. Prompt ends and hangups enter through the two free functions that take
// a call number and do their own loading and storing. A hangup is recognised by its level 8 "Port"
// line, so tests that look for one capture that level.
class star_code_call : public star_fixture {
protected:
    // i4 as it reads seconds ago.
    static std::string entered_ago(uint64_t seconds)
    {
        // The age is subtracted in milliseconds, so 5 gives a stamp 5000 ms before now. The value
        // is unsigned, so the age must stay below the present time.
        return str(pbx::time_ms(pbx::time_ms::now().value - seconds * 1000).to_text());
    }
    static void audio_end(int32_t call) { pbx::star_code_audio_end_of_call(call); }
};

// ---- write-back ----

TEST_F(star_code_call, only_changed_slots_are_written_once_and_never_after_a_hand_over)
{
    // Each slot gets a different value, so loading or storing one slot in place of another would
    // show in the checks below.
    const int32_t call = star_call({{"is", "cm"}, {"if", "a b"}, {"i1", "1"}, {"i2", "2"}, {"i3", "3"},
                                    {"i4", "4.5"}, {"i5", "5"}, {"i6", "six"}});
    // Read after the call is set up, so that only rows written by the object itself are counted.
    const uint64_t first = pbx::call_application_rows_written;
    {
        pbx::star_code object(call);
        EXPECT_TRUE(object.state.equals("cm") && object.prompts.equals("a b") && object.i5.equals("5"));
        EXPECT_EQ(object.domain, d_);
        EXPECT_EQ(object.account, ext_);
        EXPECT_EQ(object.leg, leg_);
        // One slot gets a new text and one is emptied. Emptying counts as a change too and has to
        // reach the row.
        object.i2 = text("two");
        object.i5 = shared_string();
    }
    // Two slots changed but the counter rises by one: it counts a write-back of the row, not the
    // single slots.
    EXPECT_EQ(pbx::call_application_rows_written, first + 1);
    EXPECT_EQ(slot(call, "i2"), "two");
    EXPECT_EQ(slot(call, "i5"), "");
    EXPECT_EQ(slot(call, "i6"), "six");

    // Nothing changed: no row written.
    uint64_t before = pbx::call_application_rows_written;
    { pbx::star_code object(call); }
    EXPECT_EQ(pbx::call_application_rows_written, before);

    // A vanished row is not made again.
    {
        pbx::star_code object(call);
        object.state = text("dnde");
        // The object still holds an unsaved state when its row goes. A write at destruction that
        // did not look for the row first would bring the removed call back.
        cobjs.remove(call);
    }
    EXPECT_FALSE(cobjs.exists(call));

    // After a hand-over nothing is written.
    const int32_t other = star_call({{"is", "cm"}});
    before = pbx::call_application_rows_written;
    {
        pbx::star_code object(other);
        object.state = text("dnde");
        // A zero `cobj` marks the call as handed over. The new state set just before is dropped,
        // so the row still reads "cm" afterwards.
        object.cobj = 0;
    }
    EXPECT_EQ(slot(other, "is"), "cm");
    EXPECT_EQ(pbx::call_application_rows_written, before);
}

// ---- process ----

TEST_F(star_code_call, process_takes_the_call_clears_the_slots_and_plays_the_state)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    // Old values in the slots make the clearing visible, and the old i4 lets the new stamp be told
    // apart from it.
    const int32_t call = star_call({{"is", "old"}, {"i1", "x"}, {"i2", "y"}, {"i3", "z"}, {"i5", "w"},
                                    {"i4", "1.0"}});
    const int32_t other = leg(call, "other-1");
    // Taken before the code runs, so an i4 that is not earlier must have been stamped during
    // `process`.
    const pbx::time_ms before = pbx::time_ms::now();
    {
        pbx::star_code object(call);
        object.process(shared_string("*67"), false);
    }
    EXPECT_TRUE(log.has("5 Process star code *67")) << log.all();
    EXPECT_EQ(slot(call, "is"), "bcide");
    EXPECT_EQ(slot(call, "i1"), "");
    EXPECT_EQ(slot(call, "i2"), "");
    EXPECT_EQ(slot(call, "i3"), "");
    EXPECT_EQ(slot(call, "i5"), "");
    const pbx::time_ms entered = pbx::time_ms::parse(cobjs.get(call, shared_string("i4")));
    EXPECT_GE(entered, before);
    EXPECT_EQ(slot(call, "state"), "connected");
    // The second leg is turned away with 486 while the caller's leg is answered with 200, so the
    // feature has the call to itself.
    EXPECT_TRUE(has("play other-1 [] - 486 Busy Here")) << all();
    EXPECT_TRUE(has("play caller-1 [$a/code_bcide.wav] end 200 Ok")) << all();
    // The single prompt left the queue when it started playing, so nothing remains for its end to
    // start.
    EXPECT_EQ(slot(call, "if"), "");
    EXPECT_EQ(setting("block_cid"), "true");
    (void)other;
}

TEST_F(star_code_call, the_mailbox_codes_hand_the_call_to_the_mailbox)
{
    set_domain("code_govm", "*97");
    set_domain("code_rec", "*96");
    set_domain("code_readvm", "*95");
    set_domain("mb_enter_pin", "false");
    struct case_ {
        const char* name;
        const char* code;
        bool diversion;
    } cases[] = {
        {"mailbox", "*97", true},
        {"record a greeting", "*96", false},
        {"read voicemail", "*95", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // `process` clears i3 on an ordinary code. The old value surviving here shows that the
        // object dropped its pending changes when it gave the call away.
        const int32_t call = star_call({{"i3", "before"}});
        const uint64_t before = pbx::call_application_rows_written;
        {
            pbx::star_code object(call);
            object.process(text(c.code), false);
            // Has to be checked inside the block, as the destructor looks at this value to decide
            // whether to write.
            EXPECT_EQ(object.cobj, 0);
        }
        EXPECT_EQ(slot(call, "type"), "mailbox");
        EXPECT_EQ(slot(call, "diversion"),
                  c.diversion ? "<" + str(pbx::account_uri(ext_)) + ">;reason=\"unconditional\"" : "");
        // Nothing of the star-code object: the mailbox writes its own.
        EXPECT_EQ(slot(call, "i3"), "before");
        // A bound instead of an equal count, as the mailbox may write the row once for itself.
        EXPECT_LE(pbx::call_application_rows_written, before + 1);
    }
}

// ---- the prompt queue ----

TEST_F(star_code_call, a_prompt_list_plays_item_by_item_and_noise_loops)
{
    const int32_t call = star_call({{"is", "ie"}, {"i4", entered_ago(0)}});
    {
        pbx::star_code object(call);
        // The doubled and trailing spaces are deliberate. Taking the first item leaves "$a/two.wav
        // space10": the ends are trimmed and the inner gap stays, and the later items must still
        // come out without an empty one between them.
        object.prompts = text("$a/one.wav $a/two.wav  space10 ");
        EXPECT_TRUE(object.play_next_prompt());
    }
    EXPECT_EQ(slot(call, "if"), "$a/two.wav  space10");
    // While items are queued, the end of one just starts the next. Two ends therefore play the
    // second and third items, and the state stays "ie".
    audio_end(call);
    audio_end(call);
    EXPECT_EQ(lines("play caller-1"),
              (std::vector<std::string>{"play caller-1 [$a/one.wav] end 200 Ok", "play caller-1 [$a/two.wav] end 200 Ok",
                                        "play caller-1 [space10] end 200 Ok"}));
    EXPECT_EQ(slot(call, "is"), "ie");
    // Only the last end reaches the state: "ie" replays its prompt.
    seen.clear();
    // The queue is empty by now, so this end goes to the state. It plays its prompt again and puts
    // "space50" behind it in the queue.
    audio_end(call);
    EXPECT_EQ(lines("play caller-1"),
              (std::vector<std::string>{"play caller-1 [$a/aa_enter_extension_number.wav] end 200 Ok"}));
    EXPECT_EQ(slot(call, "if"), "space50");

    // The comfort noise of a number entry loops without an end report.
    seen.clear();
    {
        pbx::star_code object(call);
        object.set_state(shared_string("cfae1"));
        // False here, against true for the list above: the noise loops and no end will be reported
        // that could move the call on.
        EXPECT_FALSE(object.play_next_prompt());
    }
    EXPECT_EQ(lines("play caller-1"), (std::vector<std::string>{"play caller-1 [$m/noise.wav] loop 200 Ok"}));
}

// ---- ends of prompts ----

TEST_F(star_code_call, waiting_states_replay_for_twenty_seconds_then_end)
{
    // The cases sit close to both sides of the limit: 20 s still replays and 21 s ends. Some
    // milliseconds may pass between the stamp and the check, so an age slightly over 20 s has to
    // count as within the limit.
    struct case_ {
        const char* name;
        const char* state;
        uint64_t ago;
        bool parked;
        bool replays;
    } cases[] = {
        {"pin at 5 s", "pin", 5, false, true},
        {"cfr1 at 20 s", "cfr1", 20, false, true},
        {"ob at 21 s", "ob", 21, false, false},
        {"re at 100 s", "re", 100, false, false},
        {"cm at 30 s without parked calls", "cm", 30, false, false},
        {"cm at 300 s with a parked call", "cm", 300, true, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::log_capture log(pbx::log_category_app, 8);
        const std::string entered = entered_ago(c.ago);
        const int32_t call = star_call({{"is", c.state}, {"i4", entered}});
        // A parked call is an "orbit" object whose "ia" names the extension. It keeps the "cm"
        // state waiting at 300 s, where 30 s without one is already too long.
        const int32_t parked = c.parked ? call_object(d_, {{"type", "orbit"}, {"ia", num(ext_)}}) : 0;
        seen.clear();
        audio_end(call);
        const bool hung_up = log.has("8 Port " + num(call) + ": Hangup");
        EXPECT_EQ(hung_up, !c.replays) << log.all();
        if (c.replays) {
            EXPECT_EQ(slot(call, "is"), c.state);
            // A replay must leave the entry time alone. A fresh stamp at each replay would start
            // the twenty seconds again, and the call would never end by itself.
            EXPECT_EQ(slot(call, "i4"), entered);
            EXPECT_EQ(lines("play caller-1").size(), 1u) << all();
        } else {
            EXPECT_TRUE(has("play caller-1 [] - 486 Busy Here")) << all();
        }
        // Left in place, the parked call would keep a later "cm" case of the same extension
        // waiting.
        if (parked)
            cobjs.remove(parked);
    }
}

TEST_F(star_code_call, follow_on_final_and_other_states_at_the_end_of_a_prompt)
{
    // The rows are follow-on states, states that stay where they are, and states that end the
    // call. "cfae1" stands on both sides: "cfae" leads to it, yet an end arriving in "cfae1"
    // itself hangs up.
    struct case_ {
        const char* from;
        const char* to; // empty: the call ends
    } cases[] = {
        {"cfr6", "cfr2"},       {"cfae", "cfae1"},  {"cfbe", "cfbe1"},   {"cfne", "cfne1"}, {"cfaa", "cfaa1"},
        {"prerec", "record"},   {"wrongpin", "pin"}, {"cmbf", "cmd"},    {"rb", "cm"},
        {"review_rec1", "review_rec1"}, {"review_rec2", "review_rec1"}, {"tap", "tap"},
        {"dnde", ""},           {"unavail", ""},    {"cfae2", ""},       {"park", ""},      {"cfae1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        test_support::log_capture log(pbx::log_category_app, 8);
        // Three seconds is well inside the waiting limit, so age cannot be what ends a call in
        // this table.
        const int32_t call = star_call({{"is", c.from}, {"i4", entered_ago(3)}});
        audio_end(call);
        const bool hung_up = log.has("8 Port " + num(call) + ": Hangup");
        EXPECT_EQ(hung_up, *c.to == 0) << log.all();
        if (*c.to != 0)
            EXPECT_EQ(slot(call, "is"), c.to);
    }
    // Entering a new state stamps i4; "prerec" and "deleted" wait ("dw").
    const int32_t call = star_call({{"is", "prerec"}, {"i4", "5.0"}});
    audio_end(call);
    // The change from "prerec" to "record" replaced the old stamp, so the waiting time is counted
    // from entering the new state.
    EXPECT_NE(slot(call, "i4"), "5.0");
    EXPECT_EQ(slot(call, "if"), "");
}

TEST_F(star_code_call, the_recording_player_steps_to_the_next_recording)
{
    // Two unheard recordings of 40; the newer one has just played.
    const int32_t older = recording(ext_);
    const int32_t newer = recording(ext_);
    // i2 holds the row number of the recording being played, which is how the end of the prompt
    // knows what to mark and where to step on from.
    const int32_t call = star_call({{"is", "rec_play2"}, {"i2", num(newer)}});
    audio_end(call);
    EXPECT_EQ(get(pbx::tables::recs, newer, "s"), "r");
    EXPECT_EQ(slot(call, "i2"), num(older));
    // The help menu marks nothing and steps on as well.
    const int32_t help = star_call({{"is", "rec_play3"}, {"i2", num(older)}});
    audio_end(help);
    EXPECT_EQ(get(pbx::tables::recs, older, "s"), "");
    // There is nothing older than this recording, so i2 becomes 0 and the end-of-message prompt
    // plays in place of a recording.
    EXPECT_EQ(slot(help, "i2"), "0");
    EXPECT_TRUE(has("play caller-1 [$a/mb_end_of_message.wav] end 200 Ok")) << all();
}

TEST_F(star_code_call, back_to_the_call_menu_runs_the_menu_code_inside_and_keeps_cmbc)
{
    // The menu prompts expected below are those of an extension with this setting off.
    pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("false"));
    const int32_t call = star_call({{"is", "cmbs"}, {"i1", "x"}, {"i4", entered_ago(2)}});
    audio_end(call);
    // The inner object ran the menu code ("cm" with its prompts, i1 cleared)
    // and wrote first; the outer one wrote its own change of `is` after it.
    EXPECT_EQ(slot(call, "is"), "cmbc");
    // Two objects held the same row here. Had the outer one written its whole copy and not just
    // its changed slot, the old "x" would be back and the new prompt queue lost.
    EXPECT_EQ(slot(call, "i1"), "");
    EXPECT_EQ(slot(call, "if"), "space10 $a/aa_outbound.wav $a/bi_press_1.wav space50");
    EXPECT_TRUE(has("play caller-1 [$m/bi_gong1.wav] end 200 Ok")) << all();
}

// ---- hangup ----

TEST_F(star_code_call, hangup_of_the_primary_leg_ends_the_call_and_the_cell_phones_parked_calls)
{
    test_support::log_capture log(pbx::log_category_app, 8);
    // A secondary leg: nothing, as the state is never "connected".
    const int32_t call = star_call({{"is", "cm"}});
    const int32_t second = leg(call, "other-1");
    // The second argument is the leg that hangs up, here not the call's first one.
    pbx::star_code_hangup_of_call(call, second, leg_);
    EXPECT_FALSE(log.has("8 Port " + num(call) + ": Hangup")) << log.all();

    // The primary leg of a user's cell phone over a trunk: the orbit calls
    // the extension holds go too.
    const int32_t cell = star_call({{"is", "cm"}}, {{"ext", num(ext_)}, {"trunk", "3"}});
    const int32_t held = call_object(d_, {{"type", "orbit"}, {"ia", num(ext_)}});
    leg(held, "held-1");
    // This object and the conference below each miss one of the two conditions, the right "ia" or
    // the type "orbit", so both have to survive the hangup.
    const int32_t foreign = call_object(d_, {{"type", "orbit"}, {"ia", "999"}});
    leg(foreign, "foreign-1");
    const int32_t not_orbit = call_object(d_, {{"type", "conference"}, {"ia", num(ext_)}});
    leg(not_orbit, "conf-1");
    seen.clear();
    pbx::star_code_hangup_of_call(cell, leg_, leg_);
    EXPECT_TRUE(log.has("5 starcode cobj " + num(cell) + ": hangup cobj " + num(held) + " too")) << log.all();
    EXPECT_TRUE(log.has("8 Port " + num(held) + ": Hangup")) << log.all();
    EXPECT_TRUE(log.has("8 Port " + num(cell) + ": Hangup")) << log.all();
    EXPECT_FALSE(log.has("8 Port " + num(foreign) + ": Hangup")) << log.all();
    EXPECT_FALSE(log.has("8 Port " + num(not_orbit) + ": Hangup")) << log.all();
    EXPECT_TRUE(has("play held-1 [] - 486 Busy Here")) << all();

    // Without a trunk on the primary leg only this call ends.
    log.clear();
    const int32_t desk = star_call({{"is", "pin"}}, {{"ext", num(ext_)}});
    pbx::star_code_hangup_of_call(desk, leg_, leg_);
    EXPECT_TRUE(log.has("8 Port " + num(desk) + ": Hangup")) << log.all();
    // Depends on the log having been cleared above, because the cell phone part already logged
    // this same line for the held call.
    EXPECT_FALSE(log.has("8 Port " + num(held) + ": Hangup")) << log.all();
}

} // namespace star_code_test_cpp
