// The prompt list of every mailbox state, the greeting and the greeting
// list.
#include "apps/mailbox/mailbox.h"

#include <initializer_list>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/data_files.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/greetings.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/neighbours.h"
#include "call/routing/ring.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/prompt_languages.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_language_audio_index = 186;
constexpr int setting_record_annoucement = 218;

// Adds each item, one blank between.
void add_prompts(shared_string& list, std::initializer_list<const char*> items)
{
    for (const char* item : items)
        play_list_add(list, shared_string(item));
}

shared_string list_of(std::initializer_list<const char*> items)
{
    shared_string out;
    add_prompts(out, items);
    return out;
}

shared_string setting_of(int32_t account, const char* name)
{
    return get_account_setting(account, shared_string(name));
}

// The user part (or tel number) of a name-addr text.
shared_string prompt_number_of(const shared_string& text) { return name_addr::from_text(text).uri().number(); }

// A count: "$a/bi_1f.wav" for one, else the spoken number.
shared_string say_count(int32_t n, const shared_string& language)
{
    return n == 1 ? shared_string("$a/bi_1f.wav") : say_number(n, language);
}

void log_illegal_state(int32_t domain, const shared_string& state)
{
    const bool global = log_enabled(log_category_app, 7);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_app, 7);
    if (!global && !local)
        return;
    shared_string text;
    format_text(text, "Mailbox: Illegal state %s", 1, format_arg_string(state));
    if (global)
        log_add_message_global(domain, text, shared_string(), log_category_app, 7);
    if (local)
        log_add_message_domain(domain, text, shared_string(), log_category_app, 7);
}

struct fixed_list {
    const char* state;
    const char* items;
};
// The states whose list is fixed.
constexpr fixed_list fixed_lists[] = {
    {"announcement3", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
    {"annfax", "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav"},
    {"full", "$a/mb_full.wav"},
    {"ask_pin", "$a/ex_enter_access_code.wav"},
    {"wrong_pin", "$a/mb_wrong_pin.wav space20"},
    {"record", ""},
    {"wait_pin", ""},
    {"pin_enter", ""},
    {"name_rec", ""},
    {"greet_rec", ""},
    {"rec2", ""},
    {"move_rec2", ""},
    {"thanks", "$a/mb_thank_you_for_message.wav"},
    {"thanks2", "$a/mb_message_deleted.wav"},
    {"message_deleted", "$a/mb_message_deleted.wav"},
    {"name_greet", "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20"},
    {"name_prerec", "$a/mb_record_name_start.wav $m/mb_beep.wav"},
    {"greet_prerec", "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
    {"rec1", "$a/mb_recordmessage.wav $m/mb_beep.wav"},
    {"move_rec1", "$a/code_record_start.wav $m/mb_beep.wav"},
    {"name_postrec", "$a/mb_record_name_verify.wav space20"},
    {"greet_postrec", "$a/mb_record_name_verify.wav space20"},
    {"pin_greet", "$a/mb_pin_greet.wav space20"},
    {"move_mailbox", "$a/mb_move_mailbox.wav space20"},
    {"mm1", "$a/code_speeda.wav space20"},
    {"mm2", "$a/aa_not_existing.wav space20"},
    {"cc2", "$a/aa_not_existing.wav space20"},
    {"mm3", "space10"},
    {"cc1", "$a/mb_sendmessagerecipalm.wav space20"},
    {"starcode", "space20"},
    {"fax", "space5 $m/bi_ced.wav space5"},
};

} // namespace

shared_string mailbox::state_prompts(int32_t greeting_number)
{
    for (const fixed_list& f : fixed_lists)
        if (state.equals(f.state))
            return shared_string(f.items);
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    shared_string out;
    if (state.equals("announcement") || state.equals("anorec"))
        return greeting(greeting_number);
    if (state.equals("menu"))
        return main_menu();
    if (state.equals("greet_list"))
        return greeting_list();
    if (state.equals("read_messages"))
        return read_counts();
    if (state.equals("read_short") || state.equals("read_env"))
        return read_message();
    if (state.equals("next_message"))
        return message_options();
    if (state.equals("after_recording"))
        return recording_options();
    if (state.equals("move_mb2"))
        return forwarding_options();
    if (state.equals("name_play"))
        return greeting_name_file(account);
    if (state.equals("greet_play"))
        return greeting_personal_file(account, shared_string("1"));
    if (state.equals("pin_verify")) {
        add_prompts(out, {"$a/mb_pin_verify1.wav"});
        play_list_add(out, say_characters(digits, lang));
        add_prompts(out, {"$a/mb_pin_verify2.wav", "space20"});
        return out;
    }
    if (state.equals("move_confirm")) {
        add_prompts(out, {"$a/mb_to_send.wav"});
        play_list_add(out, say_characters(digits, lang));
        add_prompts(out, {"$a/bi_press_1.wav", "space10", "$a/mb_to_comment.wav", "space10", "$a/mb_to_copy.wav",
                          "space20"});
        return out;
    }
    if (state.equals("call_back")) {
        add_prompts(out, {"$a/mb_callback_number.wav"});
        play_list_add(out, say_characters(digits, lang));
        add_prompts(out, {"$a/mb_confirm.wav", "$a/bi_press_1.wav", "$a/mb_cancel.wav", "$a/bi_press_star.wav",
                          "space20"});
        return out;
    }
    log_illegal_state(domain, state);
    return shared_string();
}

shared_string mailbox::main_menu()
{
    shared_string out = list_of({"$a/mb_main_menu.wav", "$a/mb_main_menu1.wav"});
    if (setting_of(account, "euse").equals("hotel")) {
        add_prompts(out, {"space50"});
        return out;
    }
    add_prompts(out, {"$a/mb_main_menu2.wav", "$a/mb_main_menu3.wav", "$a/mb_main_menu4.wav"});
    if (optional_prompt_available(shared_string("$a/mb_enter_choice2.wav"), language()))
        add_prompts(out, {"$a/mb_enter_choice2.wav", "$a/bi_press_5.wav"});
    if (!tables::domains.get(domain, shared_string("code_cm")).empty() && caller_is_owner_cell(domain, account, cobj))
        add_prompts(out, {"$a/ex_call_vpa.wav", "$a/bi_press_8.wav"});
    add_prompts(out, {"$a/mb_main_menu9.wav", "space50"});
    return out;
}

shared_string mailbox::read_counts()
{
    if (!counted)
        count_text();
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    const int32_t n = counts.field(0, ' ').to_int();
    const int32_t s = counts.field(1, ' ').to_int();
    shared_string out = list_of({"$a/mb_you_have.wav"});
    if (n >= 1) {
        play_list_add(out, say_count(n, lang));
        add_prompts(out, {"$a/mb_new.wav"});
        if (s >= 1)
            add_prompts(out, {"$a/mb_and.wav"});
    }
    if (s >= 1) {
        play_list_add(out, say_count(s, lang));
        add_prompts(out, {"$a/mb_saved.wav"});
    }
    if (n + s == 1) {
        add_prompts(out, {"$a/mb_message.wav"});
    } else if (n + s >= 2) {
        add_prompts(out, {"$a/mb_messages.wav"});
    } else {
        play_list_add(out, say_number(0, lang));
        add_prompts(out, {"$a/mb_messages.wav", "space20"});
    }
    return out;
}

shared_string mailbox::read_message()
{
    const shared_string entry = message_queue.field(0, ' ');
    const int32_t id = entry.field(0, ':').to_int();
    const int32_t n = entry.field(1, ':').to_int();
    if (id == 0)
        return shared_string();
    const table& messages = tables::messages;
    const string_set marks = split_set(messages.get(id, shared_string("urgent")), ' ');
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    const shared_string date =
        say_date(time_ms::parse(messages.get(id, shared_string("start"))), time_ms::now(),
                 ctrl_read_registry(setting_language_audio_index), accounts_neighbours.get_account_timezone(account));
    const shared_string from = prompt_number_of(messages.get(id, shared_string("from")));
    shared_string out;
    if (state.equals("read_env")) {
        add_prompts(out, {"$a/bi_received.wav"});
        play_list_add(out, date);
        if (from.is_dial_string()) {
            add_prompts(out, {"$a/bi_from.wav"});
            play_list_add(out, say_phone_number(domain, from));
        }
        const shared_string to = prompt_number_of(messages.get(id, shared_string("to")));
        if (to.is_dial_string()) {
            add_prompts(out, {"$a/bi_to.wav"});
            play_list_add(out, say_phone_number(domain, to));
        }
    } else {
        if (n > 0) {
            add_prompts(out, {"$a/mb_number.wav"});
            play_list_add(out, say_number(n, lang));
        }
        if (mailbox_play_envelope(domain, account)) {
            add_prompts(out, {"$a/bi_received.wav"});
            play_list_add(out, date);
            if (from.is_dial_string()) {
                add_prompts(out, {"$a/bi_from.wav"});
                play_list_add(out, say_phone_number(domain, from));
            }
        }
    }
    if (marks.count(shared_string("urgent")))
        add_prompts(out, {"$a/mb_marked_urgent.wav"});
    if (marks.count(shared_string("private")))
        add_prompts(out, {"$a/mb_marked_private.wav"});
    if (marks.count(shared_string("deleted")))
        add_prompts(out, {"$a/mb_marked_deleted.wav"});
    play_list_add(out, messages.get(id, shared_string("filename")));
    return out;
}

shared_string mailbox::message_options()
{
    shared_string out = list_of({"$a/mb_end_of_message.wav", "$a/mb_to_repeat.wav", "$a/bi_press_4.wav", "space5",
                                 "$a/mb_to_delete.wav", "$a/bi_press_7.wav", "space5"});
    const int32_t id = message_queue.field(0, ' ').field(0, ':').to_int();
    if (id > 0 && tables::messages.exists(id)) {
        const shared_string from = prompt_number_of(tables::messages.get(id, shared_string("from")));
        if (from.is_dial_string() && callback_allowed(from))
            add_prompts(out, {"$a/mb_to_callback.wav", "$a/bi_press_8.wav", "space5"});
    }
    if (mailbox_play_envelope(domain, account))
        add_prompts(out, {"$a/mb_to_envelope.wav", "$a/bi_press_5.wav", "space5"});
    add_prompts(out, {"$a/mb_to_help.wav", "$a/bi_press_0.wav", "space20"});
    return out;
}

shared_string mailbox::recording_options()
{
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    shared_string out = list_of({"$a/mb_after_recording.wav"});
    if (!mailbox_escape_number(domain, account).empty())
        add_prompts(out, {"$a/mb_connect_operator.wav", "$a/bi_press_0.wav"});
    add_prompts(out, {"space10", "$a/mb_to_send.wav"});
    const shared_string name = account_name(account);
    if (setting_of(account, "name_use").equals_nocase(shared_string("true")))
        play_list_add(out, greeting_name_file(account));
    else if (name.is_dial_string())
        play_list_add(out, say_characters(name, lang));
    add_prompts(out, {"$a/bi_press_9.wav", "space20"});
    return out;
}

shared_string mailbox::forwarding_options()
{
    shared_string out = list_of({"$a/mb_move.wav", "$a/bi_press_1.wav", "$a/mb_copy.wav", "$a/bi_press_2.wav"});
    if (tables::messages.get(message_id, shared_string("type")).not_equals("msg"))
        add_prompts(out, {"$a/mb_to_comment.wav", "$a/bi_press_3.wav"});
    const shared_string lang = language();
    if (optional_prompt_available(shared_string("$a/mb_to_mark_urgent.wav"), lang))
        add_prompts(out, {"$a/mb_to_mark_urgent.wav", "$a/bi_press_4.wav"});
    if (optional_prompt_available(shared_string("$a/mb_to_mark_private.wav"), lang))
        add_prompts(out, {"$a/mb_to_mark_private.wav", "$a/bi_press_5.wav"});
    add_prompts(out, {"space20"});
    return out;
}

shared_string mailbox::greeting(int32_t number)
{
    if (setting_of(account, "mb_enable").equals("fax"))
        return list_of({"space50", "space50", "$a/busy.wav"});
    const bool recording = state.equals("announcement");
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    shared_string p;
    if (number != 0 && split_set(setting_of(account, "personal_greetings"), ' ').count(shared_string(number)))
        p = shared_string(number);
    else
        p = setting_of(account, "personal");
    shared_string out;
    bool additions = true;
    if (!p.empty()) {
        play_list_add(out, greeting_personal_file(account, p));
        shared_string announce = mailbox_setting(domain, account, "record_annoucement");
        if (announce.empty())
            announce = ctrl_read_registry(setting_record_annoucement);
        additions = announce.not_equals("false");
    } else {
        const shared_string use = setting_of(account, "name_use");
        const shared_string name_file = greeting_name_file(account);
        const bool has_file = file_exists(name_file);
        const shared_string name = account_name(account);
        if (use.equals("false") || (!has_file && !name.is_dial_string())) {
            add_prompts(out, {"$a/mb_you_have_reached.wav"});
        } else {
            add_prompts(out, {"$a/mb_this_is_the_mailbox_of.wav"});
            play_list_add(out, has_file ? name_file : say_characters(name, lang));
        }
    }
    if (!additions)
        return out;
    if (recording)
        add_prompts(out, {"$a/mb_leave_msg_after_tone.wav"});
    bool offered = false;
    if (!mailbox_escape_number(domain, account).empty()) {
        add_prompts(out, {"$a/mb_connect_operator.wav", "$a/bi_press_0.wav"});
        offered = true;
    }
    const shared_string caller = prompt_number_of(tables::cobjs.get(cobj, shared_string("from")));
    if (cell_phone_offer_allowed(domain, account, to_global_number_for_domain(domain, caller))) {
        add_prompts(out, {"$a/aa_offer_cellphone.wav"});
        offered = true;
    }
    if (offered)
        add_prompts(out, {"space20"});
    if (recording)
        add_prompts(out, {"$m/mb_beep.wav"});
    return out;
}

shared_string mailbox::greeting_list()
{
    const shared_string lang = tables::cobjs.get(cobj, shared_string("lang"));
    const shared_string stored = setting_of(account, "personal_greetings");
    string_set words = split_set(stored, ' ');
    shared_string out;
    bool dropped = false;
    for (auto it = words.begin(); it != words.end();) {
        const shared_string file = greeting_personal_file(account, *it);
        const int32_t n = it->to_int();
        const bool number = it->length() == 1 && n >= 1 && n <= 5;
        if (number && file_exists(file)) {
            add_prompts(out, {"$a/aa_for.wav"});
            play_list_add(out, file);
            play_list_add(out, press_prompt(n));
            add_prompts(out, {"space10"});
            ++it;
            continue;
        }
        // The words are the user's own: only a plain path is removed.
        remove_data_file(file, true);
        it = words.erase(it);
        dropped = true;
    }
    if (dropped)
        set_account_setting(account, shared_string("personal_greetings"), join_set(words, ' '));
    const bool use_file = setting_of(account, "name_use").equals_nocase(shared_string("true"));
    const shared_string name = account_name(account);
    if (use_file || name.is_dial_string()) {
        add_prompts(out, {"$a/aa_for.wav", "$a/mb_this_is_the_mailbox_of.wav"});
        play_list_add(out, use_file ? greeting_name_file(account) : say_characters(name, lang));
        add_prompts(out, {"$a/bi_press_0.wav", "space10"});
    }
    add_prompts(out, {"$a/aa_for.wav", "$a/mb_you_have_reached.wav", "$a/bi_press_9.wav", "space50"});
    return out;
}

} // namespace pbx
