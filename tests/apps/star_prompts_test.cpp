// The prompt list of each star-code state.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/common/say.h"
#include "core/time_ms.h"
#include "star_fixture.h"

namespace star_prompts_test_cpp {

using namespace star_test;
using pbx::tables::cobjs;

// Checks which sound files and pauses the star-code application plays in a given state. A helper
// puts the state and its slots on a fresh call of extension 40, asks the application for its list
// and removes the call again, so no keys or audio are involved. The first test runs a table of
// states that depend on slots alone. The others first write orbits, credit, settings, parked calls
// or a recording, then compare the list those rows lead to. Spoken numbers in the expected text
// come from the same say functions, so the tests check how a list is put together, not how a
// number is pronounced.
class star_prompts : public star_fixture {
protected:
    // The list of the state with the slots, on a call of extension 40.
    std::string prompts(const std::string& state, const std::map<std::string, std::string>& slots = {})
    {
        std::map<std::string, std::string> all = slots;
        // Set after the copy, so the state argument wins over an "is" given among the slots.
        all["is"] = state;
        const int32_t call = star_call(all);
        pbx::star_code object(call);
        const std::string list = str(object.state_prompts());
        // The list is already a std::string by now, so the row can go. Removing it keeps the calls
        // of earlier cases out of later ones.
        cobjs.remove(call);
        return list;
    }
    static std::string spell(const std::string& t) { return str(pbx::say_characters(text(t), shared_string())); }
    // Not static like spell: the wording of a phone number is asked for with the fixture's domain.
    std::string phone(const std::string& t) const { return str(pbx::say_phone_number(d_, text(t))); }
};

// One table row per state and slot set. A state appears more than once where a slot changes its
// list, as with i1 of "roomcleaned": 0 and 1 give the same prompt, while 2, 9 and 10 each have
// their own.
TEST_F(star_prompts, every_state_has_its_list)
{
    // The keys run 1 to 9, then * and #, each as action, key prompt and pause. The star is the
    // file "bi_press_*.wav" here, while the forwarding and wake-up lists use "bi_press_star.wav";
    // the comparison is exact, so the two names can't be swapped.
    const std::string help =
        "$a/aa_play_reverse.wav $a/bi_press_1.wav space10 $a/aa_play_stop.wav $a/bi_press_2.wav space10 "
        "$a/aa_play_fastforward.wav $a/bi_press_3.wav space10 $a/aa_play_again.wav $a/bi_press_4.wav space10 "
        "$a/aa_play_toggle.wav $a/bi_press_5.wav space10 $a/aa_play_mark.wav $a/bi_press_6.wav space10 "
        "$a/aa_play_prev10.wav $a/bi_press_7.wav space10 $a/aa_play_unread.wav $a/bi_press_8.wav space10 "
        "$a/aa_play_next10.wav $a/bi_press_9.wav space10 $a/aa_play_prev.wav $a/bi_press_*.wav space10 "
        "$a/aa_play_next.wav $a/bi_press_#.wav space10";
    // An empty list is a valid result, as for "record" and "tap". Slots left out count as empty:
    // "agent_login" without i1 drops the "to" part and the number. In "review_rec2" only the third
    // word of i1, the file, is played.
    struct case_ {
        const char* state;
        std::map<std::string, std::string> slots;
        std::string list;
    } cases[] = {
        {"dnde", {}, "$a/code_dnde.wav"},
        {"vmd", {}, "$a/code_vmd.wav"},
        {"cfr1", {}, "$a/ex_enter_extension_number.wav space50"},
        {"re", {}, "$a/aa_enter_extension_number.wav space50"},
        {"cfr6", {}, "$a/ex_wrong_pin_try_again.wav space20"},
        {"not_allowed", {}, "$a/ex_permission.wav"},
        {"cfaa1", {}, "$m/noise.wav"},
        {"prerec", {}, "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
        {"record", {}, ""},
        {"tap", {}, ""},
        {"wrongpin", {}, "$a/mb_wrong_pin.wav space10"},
        {"rec_play1", {}, "$a/aa_play_mark.wav $a/bi_press_6.wav space10"},
        {"wkw", {}, "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
        {"cmt", {}, "$a/aa_redirect_dest.wav"},
        // Forwarding announcements.
        {"cfae", {}, "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
        {"cfne", {}, "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
        {"cfaa",
         {},
         "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
        {"cfae2", {{"i1", "0171"}}, "$a/code_cf2.wav " + spell("0171")},
        {"cfbe2", {{"i1", "55"}}, "$a/code_cf3.wav " + spell("55")},
        {"cfne2", {{"i1", "56"}}, "$a/code_cf4.wav " + spell("56")},
        // Room status.
        {"roomcleaned", {{"i1", "1"}}, "$a/code_roomcleaned.wav"},
        {"roomcleaned", {{"i1", "0"}}, "$a/code_roomcleaned.wav"},
        {"roomcleaned", {{"i1", "2"}}, "$a/code_room_cleaning_required.wav"},
        {"roomcleaned", {{"i1", "9"}}, "$a/code_room_failed_inspection.wav"},
        {"roomcleaned", {{"i1", "10"}}, "$a/code_room_cleaning_skipped.wav"},
        // Spoken values.
        {"agent_login", {}, "$a/code_agent_login.wav"},
        {"agent_login", {{"i1", "500"}}, "$a/code_agent_login.wav $a/bi_to.wav " + phone("500")},
        {"agent_logout", {{"i1", "500"}}, "$a/code_agent_logout.wav $a/bi_from.wav " + phone("500")},
        {"thanks", {{"i1", "2125550100"}}, phone("2125550100") + " $a/bi_thank_you.wav"},
        {"white", {{"i1", "+12125550100"}}, phone("+12125550100") + " $a/code_whitelist.wav"},
        {"dnc", {{"i1", "+12125550100"}}, phone("+12125550100") + " $a/code_do_not_call.wav"},
        {"wkc", {{"i1", "0730"}}, "$a/wk_on.wav " + str(pbx::say_time(text("0730"), shared_string()))},
        {"review_rec2", {{"i1", "greeting 1 recordings/g40.wav"}}, "recordings/g40.wav space10"},
        {"ob", {}, "$a/aa_start_callback_list.wav " + spell("1") + " space50"},
        {"cblist", {}, "$a/aa_call_number.wav space20 space10"},
        // The player.
        {"rec_play2", {{"i2", "0"}, {"i5", "true"}}, "$a/mb_end_of_message.wav space50"},
        {"rec_play3", {}, help},
        // Anything else.
        {"unavail", {}, "$a/code_unavailable.wav"},
        {"no-such-state", {}, "$a/code_unavailable.wav"},
    };
    for (const case_& c : cases) {
        // The state alone would not tell the repeated rows apart in a failure, so i1 is added when
        // the row has one.
        SCOPED_TRACE(std::string(c.state) + " " + (c.slots.count("i1") ? c.slots.at("i1") : ""));
        EXPECT_EQ(prompts(c.state, c.slots), c.list);
    }
}

// These states look up rows besides their slots: the orbit named in i1, the credit of the
// extension and its "callback" setting.
TEST_F(star_prompts, park_credit_and_the_call_back_list_read_their_rows)
{
    account(d_, "orbits", "700", {{"msg", "short"}});
    account(d_, "orbits", "701", {{"msg", "long"}});
    EXPECT_EQ(prompts("park", {{"i1", "700"}}), "$m/bi_gong1.wav");
    EXPECT_EQ(prompts("park", {{"i1", "701"}}), "$a/code_park.wav " + spell("701"));
    // No orbit 799 was created, and the list is still the long form with the number spelled out.
    // Only the orbit whose msg is "short" gets the bare gong.
    EXPECT_EQ(prompts("park", {{"i1", "799"}}), "$a/code_park.wav " + spell("799"));

    pbx::tables::users.set(ext_, "credit", shared_string("12.50"), false, false);
    // The "credit" state reads 12.50 in three parts: the number 12, the spelled point and the
    // number 50. The "rb" state below reads the same amount through say_decimal and leaves out
    // whose credit it is.
    const std::string number = [] {
        return str(pbx::say_number(12, shared_string())) + " " + spell(".") + " " +
               str(pbx::say_number(50, shared_string()));
    }();
    EXPECT_EQ(prompts("credit"),
              "$a/ex_your_credit.wav " + number + " $a/aa_for.wav $a/aa_extension.wav " + spell("40"));
    EXPECT_EQ(prompts("rb"), "$a/ex_your_credit.wav " + str(pbx::say_decimal(text("12.50"), shared_string())));
    // An amount without a point is read as one number, with neither the point nor a second part.
    pbx::tables::users.set(ext_, "credit", shared_string("7"), false, false);
    EXPECT_EQ(prompts("credit"), "$a/ex_your_credit.wav " + str(pbx::say_number(7, shared_string())) +
                                     " $a/aa_for.wav $a/aa_extension.wav " + spell("40"));

    // The setting holds the numbers separated by spaces. Only the first, 2125550123, is read out,
    // and the prompts for moving and deleting it appear because there is one; with an empty
    // setting the list is just the last prompt and its pauses.
    pbx::set_account_setting(ext_, shared_string("callback"), shared_string("2125550123 2125550124"));
    EXPECT_EQ(prompts("cblist"), "$a/aa_call_next.wav " + phone("2125550123") +
                                     " space10 $a/aa_move_number.wav $a/aa_delete_number.wav "
                                     "$a/aa_call_number.wav space20 space10");
}

// The menu is built up in steps on one extension, so the order matters: each step relies on the
// accounts and settings written before it.
TEST_F(star_prompts, the_call_menu_offers_what_the_account_has)
{
    // With the mailbox off and no parked calls, cards, attendants, numbers or credit, only the
    // outbound entry is left.
    pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("false"));
    const std::string bare = "$m/bi_gong1.wav space10 $a/aa_outbound.wav $a/bi_press_1.wav space50";
    EXPECT_EQ(prompts("cm"), bare);

    // Parked calls: one resumes, two offer conference and bridge, three
    // conference only; none of the other entries then.
    account(d_, "attendants", "800");
    // The credit and the attendant are set before the calls are parked, so the lists below also
    // show that parked calls push those entries out.
    pbx::tables::users.set(ext_, "credit", shared_string("5"), false, false);
    std::vector<int32_t> parked;
    // Indexed by the number of parked calls. The loop starts at 1, so the first entry only keeps
    // index and count equal.
    const std::string with[] = {
        "",
        "$m/bi_gong1.wav space10 $a/aa_resume_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
        "$a/aa_call_transfer.wav space50",
        "$m/bi_gong1.wav space10 $a/aa_pickup_parked_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
        "$a/aa_call_conference.wav $a/aa_call_bridge.wav space50",
        "$m/bi_gong1.wav space10 $a/aa_pickup_parked_call.wav $a/aa_outbound.wav $a/bi_press_1.wav "
        "$a/aa_call_conference.wav space50",
    };
    // Each turn parks one more call and leaves the earlier ones, so the n-th check sees exactly n
    // calls of this extension.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        parked.push_back(call_object(d_, {{"type", "orbit"}, {"ia", num(ext_)}}));
        EXPECT_EQ(prompts("cm"), with[n]);
    }
    // Needed before the last check, which expects the menu for no parked call.
    for (const int32_t p : parked)
        cobjs.remove(p);
    // A parked call of someone else does not count.
    call_object(d_, {{"type", "orbit"}, {"ia", "999"}});

    // No parked call: each entry that applies, in order.
    account(d_, "callingcards", "900");
    pbx::set_account_setting(ext_, shared_string("mb_enable"), shared_string("true"));
    pbx::set_account_setting(ext_, shared_string("callback"), shared_string("2125550123 2125550124"));
    // Key 2 comes from the calling card, 3 from the mailbox, 4 from the attendant, 5 from the
    // call-back numbers and 6 from the credit set earlier. The 5 is spelled as a character instead
    // of using a key prompt file.
    EXPECT_EQ(prompts("cm"), "$m/bi_gong1.wav space10 $a/aa_outbound.wav $a/bi_press_1.wav "
                             "$a/aa_recv_cb.wav $a/bi_press_2.wav $a/aa_goto_mailbox.wav $a/bi_press_3.wav "
                             "$a/aa_goto_attendant.wav $a/bi_press_4.wav $a/aa_start_callback_list.wav " +
                                 spell("5") + " $a/aa_check_credit.wav $a/bi_press_6.wav space50");
}

// The same recording is asked for twice: i5 decides whether date and caller are read before the
// file.
TEST_F(star_prompts, a_recording_plays_with_or_without_its_envelope)
{
    using call_test::call_rows;
    // One hour back, in milliseconds. The time is kept in a variable because the expected date
    // below must be built from the same value as the row.
    const pbx::time_ms when(pbx::time_ms::now().value - 3600 * 1000);
    const int32_t record = call_rows::row(pbx::tables::cdr, {{"i", "rec-call-1"},
                                                              {"f", "\"Bob\" <sip:2125550100@a.example.com>"},
                                                              {"t", "<sip:alice@a.example.com>"}});
    // Its "c" equals the "i" of the call record above. That link is how the envelope gets the
    // caller's number, as the recording row has no party in it.
    const int32_t rec = call_rows::row(pbx::tables::recs, {{"t", str(when.to_text())},
                                                           {"c", "rec-call-1"},
                                                           {"f", "recordings/rec7.wav"}});
    (void)record;
    // Fixes the time zone the player asks for, so its date matches the one worked out below in
    // UTC.
    pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("UTC"); };
    // With i5 unset the list is only the file and the closing gong, even though a call record
    // exists.
    EXPECT_EQ(prompts("rec_play2", {{"i2", num(rec)}}), "recordings/rec7.wav $m/bi_gong1.wav");
    // The envelope: date, the caller's number; the called party "alice" is
    // no dial string.
    const std::string date =
        str(pbx::say_date(when, pbx::time_ms::now(), shared_string(), shared_string("UTC")));
    EXPECT_EQ(prompts("rec_play2", {{"i2", num(rec)}, {"i5", "true"}}),
              "$a/bi_received.wav " + date + " $a/bi_from.wav " + phone("2125550100") +
                  " recordings/rec7.wav $m/bi_gong1.wav");
}

} // namespace star_prompts_test_cpp
