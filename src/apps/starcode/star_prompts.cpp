// The prompt list of each star-code state.
#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/starcode/star_code.h"
#include "core/time_ms.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

struct starprompt_fixed {
    const char* state;
    const char* list;
};

constexpr starprompt_fixed starprompt_fixed_lists[] = {
    {"trace", "$a/code_trace.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"speed1", "$a/code_speed1.wav"},
    {"speed2", "$a/code_speed2.wav"},
    {"cfr1", "$a/ex_enter_extension_number.wav space50"},
    {"ie", "$a/aa_enter_extension_number.wav space50"},
    {"pe", "$a/aa_enter_extension_number.wav space50"},
    {"re", "$a/aa_enter_extension_number.wav space50"},
    {"cfr2", "$a/ex_enter_access_code.wav space50"},
    {"cfr3", "$a/bi_active.wav"},
    {"cfr4", "$a/bi_inactive.wav"},
    {"cfr5", "$a/code_unavailable.wav"},
    {"cfr6", "$a/ex_wrong_pin_try_again.wav space20"},
    {"numnotfound", "$a/ex_connection_error.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"cleanup", "$a/code_pound_confirm.wav space20"},
    {"cfae1", "$m/noise.wav"},
    {"cfbe1", "$m/noise.wav"},
    {"cfne1", "$m/noise.wav"},
    {"cfaa1", "$m/noise.wav"},
    {"prerec", "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
    {"record", ""},
    {"tap", ""},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"trans", "$a/code_transfered.wav"},
    {"wko", "$a/wk_off.wav"},
    {"pin", "$a/ex_enter_access_code.wav space20"},
    {"wrongpin", "$a/mb_wrong_pin.wav space10"},
    {"review_rec1", "$a/mb_record_name_verify.wav space20"},
    {"rec_fin", "$a/bi_thank_you.wav"},
    {"cmd", "$a/aa_redirect_dest.wav"},
    {"cmt", "$a/aa_redirect_dest.wav"},
    {"cmbs", "$a/aa_bridge_success.wav"},
    {"cmbf", "$a/aa_bridge_failure.wav"},
    {"rec_play1", "$a/aa_play_mark.wav $a/bi_press_6.wav space10"},
    {"wkw", "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
};

// Room status 2 ... 10; every other status confirms the room as cleaned.
constexpr const char* starprompt_rooms[] = {
    "$a/code_room_cleaning_required.wav",    "$a/code_room_cleaning_in_progress.wav",
    "$a/code_room_inspection_required.wav",  "$a/code_room_maintenance_required.wav",
    "$a/code_room_out_of_order.wav",         "$a/code_room_pick_up.wav",
    "$a/code_room_passed_inspection.wav",    "$a/code_room_failed_inspection.wav",
    "$a/code_room_cleaning_skipped.wav"};

// The player's help: action prompt and key.
constexpr const char* starprompt_player_help[][2] = {
    {"$a/aa_play_reverse.wav", "1"},     {"$a/aa_play_stop.wav", "2"},  {"$a/aa_play_fastforward.wav", "3"},
    {"$a/aa_play_again.wav", "4"},       {"$a/aa_play_toggle.wav", "5"}, {"$a/aa_play_mark.wav", "6"},
    {"$a/aa_play_prev10.wav", "7"},      {"$a/aa_play_unread.wav", "8"}, {"$a/aa_play_next10.wav", "9"},
    {"$a/aa_play_prev.wav", "*"},        {"$a/aa_play_next.wav", "#"}};

void starprompt_add(shared_string& list, const char* entries) { play_list_add(list, shared_string(entries)); }

// Not empty, only digits and "#*+-.".
bool starprompt_dial_string(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (!((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

bool starprompt_domain_has(int32_t domain, const char* type)
{
    return !search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string(type))
                .empty();
}

} // namespace

shared_string star_code::state_prompts()
{
    for (const starprompt_fixed& f : starprompt_fixed_lists)
        if (state.equals(f.state))
            return shared_string(f.list);
    const shared_string lang = language();
    shared_string list;
    if (state.equals("cfae") || state.equals("cfbe") || state.equals("cfne")) {
        list = shared_string(state.equals("cfae") ? "$a/code_cfae.wav"
                             : state.equals("cfbe") ? "$a/code_cfbe.wav"
                                                    : "$a/code_cfne.wav");
        starprompt_add(list, "$a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav");
        return list;
    }
    if (state.equals("cfaa"))
        return shared_string("$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav "
                             "$a/bi_press_star.wav");
    if (state.equals("cfae2") || state.equals("cfbe2") || state.equals("cfne2")) {
        list = shared_string(state.equals("cfae2") ? "$a/code_cf2.wav"
                             : state.equals("cfbe2") ? "$a/code_cf3.wav"
                                                     : "$a/code_cf4.wav");
        play_list_add(list, say_characters(i1, lang));
        return list;
    }
    if (state.equals("roomcleaned")) {
        const int32_t status = i1.to_int();
        if (i1.is_number() && status >= 2 && status <= 10)
            return shared_string(starprompt_rooms[status - 2]);
        return shared_string("$a/code_roomcleaned.wav");
    }
    if (state.equals("agent_login") || state.equals("agent_logout")) {
        const bool login = state.equals("agent_login");
        list = shared_string(login ? "$a/code_agent_login.wav" : "$a/code_agent_logout.wav");
        if (!i1.empty()) {
            starprompt_add(list, login ? "$a/bi_to.wav" : "$a/bi_from.wav");
            play_list_add(list, say_phone_number(domain, i1));
        }
        return list;
    }
    if (state.equals("thanks")) {
        list = say_phone_number(domain, i1);
        starprompt_add(list, "$a/bi_thank_you.wav");
        return list;
    }
    if (state.equals("black") || state.equals("white") || state.equals("dnc")) {
        list = say_phone_number(domain, i1);
        starprompt_add(list, state.equals("black")   ? "$a/code_blacklist.wav"
                             : state.equals("white") ? "$a/code_whitelist.wav"
                                                     : "$a/code_do_not_call.wav");
        return list;
    }
    if (state.equals("park")) {
        const int32_t orbit_account = find_account(domain, i1);
        const shared_string orbit_row = orbit_account > 0 ? tables::users.get(orbit_account, shared_string("id"))
                                                          : shared_string();
        if (!orbit_row.empty() && tables::orbits.get(orbit_row.to_int(), shared_string("msg")).equals("short"))
            return shared_string("$m/bi_gong1.wav");
        list = shared_string("$a/code_park.wav");
        play_list_add(list, say_characters(i1, lang));
        return list;
    }
    if (state.equals("wkc")) {
        list = shared_string("$a/wk_on.wav");
        play_list_add(list, say_time(i1, lang));
        return list;
    }
    if (state.equals("review_rec2")) {
        list = i1.field(2, ' ');
        starprompt_add(list, "space10");
        return list;
    }
    const shared_string credit = account > 0 ? tables::users.get(account, shared_string("credit")) : shared_string();
    if (state.equals("credit")) {
        list = shared_string("$a/ex_your_credit.wav");
        const shared_string whole = credit.field(0, '.');
        const shared_string part = credit.field(1, '.');
        play_list_add(list, say_number(whole.to_int(), lang));
        if (!part.empty()) {
            play_list_add(list, say_characters(shared_string("."), lang));
            play_list_add(list, say_number(part.to_int(), lang));
        }
        starprompt_add(list, "$a/aa_for.wav $a/aa_extension.wav");
        play_list_add(list, say_characters(account_name(account), lang));
        return list;
    }
    if (state.equals("rb")) {
        list = shared_string("$a/ex_your_credit.wav");
        play_list_add(list, say_decimal(credit, lang));
        return list;
    }
    if (state.equals("cm")) {
        list = shared_string("$m/bi_gong1.wav space10");
        const int32_t parked = tables::cobjs.count2(shared_string("type"), shared_string("orbit"),
                                                    shared_string("ia"), shared_string(account));
        if (parked == 1)
            starprompt_add(list, "$a/aa_resume_call.wav");
        else if (parked > 1)
            starprompt_add(list, "$a/aa_pickup_parked_call.wav");
        starprompt_add(list, "$a/aa_outbound.wav $a/bi_press_1.wav");
        if (parked == 1)
            starprompt_add(list, "$a/aa_call_transfer.wav");
        if (parked > 1)
            starprompt_add(list, "$a/aa_call_conference.wav");
        if (parked == 2)
            starprompt_add(list, "$a/aa_call_bridge.wav");
        if (parked == 0) {
            if (starprompt_domain_has(domain, "callingcards"))
                starprompt_add(list, "$a/aa_recv_cb.wav $a/bi_press_2.wav");
            if (has_mailbox(account))
                starprompt_add(list, "$a/aa_goto_mailbox.wav $a/bi_press_3.wav");
            if (starprompt_domain_has(domain, "attendants"))
                starprompt_add(list, "$a/aa_goto_attendant.wav $a/bi_press_4.wav");
            if (!callback_setting_field(account, 0).empty()) {
                starprompt_add(list, "$a/aa_start_callback_list.wav");
                play_list_add(list, say_characters(shared_string("5"), lang));
            }
            if (!credit.empty())
                starprompt_add(list, "$a/aa_check_credit.wav $a/bi_press_6.wav");
        }
        starprompt_add(list, "space50");
        return list;
    }
    if (state.equals("cblist")) {
        const shared_string next = callback_setting_field(account, 0);
        if (!next.empty()) {
            starprompt_add(list, "$a/aa_call_next.wav");
            play_list_add(list, say_phone_number(domain, next));
            starprompt_add(list, "space10 $a/aa_move_number.wav $a/aa_delete_number.wav");
        }
        starprompt_add(list, "$a/aa_call_number.wav space20 space10");
        return list;
    }
    if (state.equals("ob")) {
        list = shared_string("$a/aa_start_callback_list.wav");
        play_list_add(list, say_characters(shared_string("1"), lang));
        starprompt_add(list, "space50");
        return list;
    }
    if (state.equals("rec_play2")) {
        const int32_t n = i2.to_int();
        if (n == 0)
            return shared_string("$a/mb_end_of_message.wav space50");
        if (!i5.empty()) {
            starprompt_add(list, "$a/bi_received.wav");
            play_list_add(list, say_date(time_ms::parse(tables::recs.get(n, shared_string("t"))), time_ms::now(),
                                         lang, accounts_neighbours.get_account_timezone(account)));
            const shared_string record = tables::recs.get(n, shared_string("c"));
            const int32_t cdr_row = record.empty() ? 0 : tables::cdr.find(shared_string("i"), record);
            if (cdr_row > 0) {
                const shared_string from =
                    name_addr::from_text(tables::cdr.get(cdr_row, shared_string("f"))).uri().user();
                const shared_string to =
                    name_addr::from_text(tables::cdr.get(cdr_row, shared_string("t"))).uri().user();
                if (starprompt_dial_string(from)) {
                    starprompt_add(list, "$a/bi_from.wav");
                    play_list_add(list, say_phone_number(domain, from));
                }
                if (starprompt_dial_string(to)) {
                    starprompt_add(list, "$a/bi_to.wav");
                    play_list_add(list, say_phone_number(domain, to));
                }
            }
        }
        play_list_add(list, tables::recs.get(n, shared_string("f")));
        starprompt_add(list, "$m/bi_gong1.wav");
        return list;
    }
    if (state.equals("rec_play3")) {
        for (const auto& [prompt, key] : starprompt_player_help) {
            starprompt_add(list, prompt);
            shared_string press("$a/bi_press_");
            press.append(key);
            press.append(".wav space10");
            play_list_add(list, press);
        }
        return list;
    }
    return shared_string("$a/code_unavailable.wav");
}

} // namespace pbx
