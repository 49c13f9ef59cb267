// The keys of a conference caller: the language menu, the PIN entry, the
// end of the name recording and the commands in the conversation.
//
// A caller the room turned away ("later") gets no further: keys are
// ignored there. An empty entry and an empty PIN never match, so a room
// with only one PIN cannot be entered with the other, empty one.
#include "accounts/account_accessors.h"
#include "apps/common/call_app.h"
#include "apps/conference/conference.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/tracking_state.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"

namespace pbx {

namespace {

// Takes one key at a time and lets the call's state decide which reader gets it: the language
// choice, the PIN entry or the conversation's commands. The first two readers collect their keys
// in the same field, digits, which therefore has to be emptied before one hands over to the other;
// commands collect in a field of their own. A matching PIN fixes the role and the room key, and
// the role then decides which commands the caller may use.
const shared_string confkey_col_id("id");
const shared_string confkey_col_ext("ext");
const shared_string confkey_col_lang("lang");
const shared_string confkey_col_upin("upin");
const shared_string confkey_col_mpin("mpin");
const shared_string confkey_busy("Busy Here");
const shared_string confkey_ok("Ok");

// Numbers of settings for settings_store_read: the first one chooses how a PIN entry ends, the
// others hold the command codes.
constexpr int confkey_terminate_dtmf = 35;
constexpr int confkey_terminate = 144;
constexpr int confkey_list = 145;
constexpr int confkey_mute = 146;
constexpr int confkey_unmute = 147;
constexpr int confkey_muteall = 148;
constexpr int confkey_unmuteall = 149;

bool confkey_is_digit(const shared_string& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

// The typed command against a command setting; an empty setting never
// matches.
bool confkey_matches(const shared_string& command, int setting, shared_string& text)
{
    // Handed back even without a match; after a match the log lines name the code with it.
    text = settings_store_read(setting);
    return !text.empty() && command.equals(text);
}

// Whether the entry is the PIN; nothing matches an empty one.
bool confkey_pin_is(const shared_string& entry, const shared_string& pin)
{
    return !entry.empty() && !pin.empty() && entry.equals(pin);
}

} // namespace

// Hands the key to the reader of the current state. A key in a state not named here is dropped.
void conference::on_dtmf(const shared_string& key)
{
    if (state.equals("conference"))
        command_key(key);
    else if (state.equals("ask") || state.equals("later"))
        return;
    else if (state.equals("rec")) {
        if (key.equals("#"))
            enter(shared_string("entconf"));
    } else if (state.equals("wrongpin")) {
        // The entry was emptied when the PIN was refused, so this key is the first of the next try
        // and would be lost without the append.
        digits.append(key);
        enter(shared_string("enterpin"));
    } else if (state.equals("sellang"))
        language_key(key);
    else if (state.equals("welcome") || state.equals("enterpin") || state.equals("entconf"))
        pin_key(key);
}

// Tests the command after each digit; there is no end key. With a mute code of *61 the keys give
// "*", "*6" and "*61", and the last one matches. The first match in the chain wins: if the
// terminate and mute codes were equal, a moderator would clear the room and a participant would
// mute himself.
void conference::command_key(const shared_string& key)
{
    const bool moderator = role.equals("chair");
    if (key.equals("*")) {
        // A star drops whatever was typed before, so a mistyped code is corrected by starting
        // again.
        command = shared_string("*");
        return;
    }
    if (!confkey_is_digit(key))
        return;
    // A match does not empty the command. Further digits extend it, so the next command needs its
    // own star.
    command.append(key);
    shared_string text;
    if (moderator && confkey_matches(command, confkey_terminate, text)) {
        log_call_line(domain, log_category_app, 4, "Conference cleared up by pressing %s", text);
        for (const int32_t other : others_in_room()) {
            set_call_object_state(other, shared_string());
            log_call_line(domain, log_category_app, 8, "Conference call %d cleared up by pressing %s", other, text);
            hangup_call(other, 486, confkey_busy, false);
        }
    } else if (moderator && confkey_matches(command, confkey_list, text)) {
        // 0 means that there is no account to mail the list to; the command then does nothing.
        const int32_t caller = tables::legs.get(leg, confkey_col_ext).to_int();
        if (caller != 0) {
            conference_statistics_email(*this, caller);
            log_call_line(domain, log_category_app, 8, "Conference: %s is pressed, sending the participnats list",
                          command);
        }
    } else if (confkey_matches(command, confkey_mute, text)) {
        log_call_line(domain, log_category_app, 8, "Conference: %s is pressed, mute the leg %s", command, call_id);
        post_call_mute(call_id, true);
    } else if (confkey_matches(command, confkey_unmute, text)) {
        log_call_line(domain, log_category_app, 8, "Conference: %s is pressed, unmute the leg %s", command, call_id);
        post_call_mute(call_id, false);
        stop_others_music();
    } else if (moderator && confkey_matches(command, confkey_muteall, text)) {
        log_call_line(domain, log_category_app, 8, "Conference: %s is pressed, mute the conf %s users", command, room);
        // One request for the whole mixing group, where the caller's own mute above names a single
        // leg.
        post_conf_mute(conference_group(account, room), true);
    } else if (moderator && confkey_matches(command, confkey_unmuteall, text)) {
        log_call_line(domain, log_category_app, 8, "Conference: %s is pressed, unmute the conf %s users", command,
                      room);
        post_conf_mute(conference_group(account, room), false);
        stop_others_music();
    }
}

// Collects keys up to the hash sign. With three languages on offer, "2#" stores the second one
// (index 1), while "7#" or "#" alone stores nothing. Either way the caller goes on to the welcome
// state.
void conference::language_key(const shared_string& key)
{
    digits.append(key);
    if (!digits.right(1).equals("#"))
        return;
    const shared_string choice = digits.left(digits.length() - 1);
    const int32_t n = choice.is_number() ? choice.to_int() : 0;
    const std::vector<shared_string> offered = conference_languages(account);
    if (n >= 1 && n <= 21 && size_t(n) <= offered.size() && !offered[size_t(n - 1)].empty())
        tables::cobjs.set(cobj, confkey_col_lang, offered[size_t(n - 1)], false, false);
    // pin_key continues with the same field; a leftover "2#" would become the start of the PIN.
    digits = shared_string();
    enter(shared_string("welcome"));
}

void conference::pin_key(const shared_string& key)
{
    // Runs only while the entry is empty. A key kept in the wrongpin state has already filled it,
    // so the next key skips this.
    if (digits.empty())
        post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, confkey_ok, false);
    // With "false" only digits are kept and the hash sign ends the entry. With any other value
    // each key is kept and the length ends it.
    const bool by_hash = settings_store_read(confkey_terminate_dtmf).equals("false");
    if (!by_hash || confkey_is_digit(key))
        digits.append(key);

    if (room_setting("type").equals("scheduled")) {
        // An unfinished entry is not looked up: at a length of 6, five keys return here and the
        // sixth goes on.
        if (by_hash ? !key.equals("#") : digits.length() != scheduled_pin_length(room_setting("length")))
            return;
        const shared_string room_account(account);
        int32_t booking = 0;
        // A hash sign alone leaves the entry empty, which counts as a wrong PIN.
        if (!digits.empty()) {
            // The participant PIN is tried first, and the row found must hold exactly the typed
            // digits before a role is given.
            booking = tables::schedules.find2(confkey_col_id, room_account, confkey_col_upin, digits);
            if (booking != 0 && confkey_pin_is(digits, tables::schedules.get(booking, confkey_col_upin))) {
                role = shared_string("participant");
            } else {
                booking = tables::schedules.find2(confkey_col_id, room_account, confkey_col_mpin, digits);
                if (booking != 0 && confkey_pin_is(digits, tables::schedules.get(booking, confkey_col_mpin)))
                    role = shared_string("chair");
                else
                    booking = 0;
            }
        }
        if (booking == 0) {
            digits = shared_string();
            enter(shared_string("wrongpin"));
            return;
        }
        schedule = booking;
        // Both roles get the moderator PIN as room key. With the PIN each one typed, participants
        // and moderators would end up in different mixing groups.
        set_room(tables::schedules.get(booking, confkey_col_mpin));
        ask_name();
        return;
    }

    const shared_string pin = room_setting("pin");
    const shared_string upin = room_setting("upin");
    if (confkey_pin_is(digits, pin) || confkey_pin_is(digits, upin)) {
        role = shared_string(confkey_pin_is(digits, pin) ? "chair" : "participant");
        // Account 57 gives the key "-57"; the minus sign keeps it apart from a booking's key,
        // which is a PIN.
        set_room(shared_string(-account));
        ask_name();
        return;
    }
    // A match has returned above without waiting for the hash sign, so a complete entry here is a
    // wrong one. An empty PIN has no length to reach.
    const bool complete = by_hash ? key.equals("#")
                                  : (!pin.empty() && digits.length() == pin.length()) ||
                                        (!upin.empty() && digits.length() == upin.length());
    if (complete) {
        digits = shared_string();
        enter(shared_string("wrongpin"));
    }
}

} // namespace pbx
