// The keys of a star-code call: the dialogs that set forwarding, hot
// desking, intercom, park and retrieve by orbit number, the PIN before a
// protected code, the room clean-up, the night-service redirection and the
// wake-up time. The call menu and the recording states have their own keys.
#include <initializer_list>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "apps/common/app_api.h"
#include "apps/flags/permissions.h"
#include "apps/flags/time_ranges.h"
#include "apps/park/park.h"
#include "apps/starcode/star_code.h"
#include "bus/incall_msgs.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/route.h"
#include "core/settings_reader.h"
#include "db/table_query.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Wrong PINs (hot desking or a protected code) one call may type; the next
// ends the call.
constexpr int32_t starkey_pin_limit = 3;
// The system setting "multiple_hot_destking".
constexpr int starkey_multiple_hot_desking = 209;

// Matches the whole word, case as written; a word that is in no list falls through to false, so an
// unlisted state is treated as having no special rule.
bool starkey_in(const shared_string& word, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (word.equals(w))
            return true;
    return false;
}

// Puts one entry into the log of the account, with a session filled from the leg the keys came
// from. The format must hold exactly one %s, which the argument fills; the format_text call passes
// a count of 1.
void starkey_audit(int32_t account, int32_t leg, const char* format, const shared_string& argument)
{
    web_session session;
    session_for_leg(session, leg);
    shared_string text;
    format_text(text, format, 1, format_arg_string(argument));
    add_audit_log(account, session, text);
}

// The forwarding states: the state, its digits state, the setting, the
// audit texts of setting and clearing, the states after setting and clearing.
struct starkey_forward {
    const char* state;
    const char* typing;
    const char* setting;
    const char* set_audit;
    const char* clear_audit;
    const char* set_state;
    const char* cleared_state;
};
// Example for the first row: "cfae", then 1, 2 and "#" stores "12" in the setting "cfa" and ends
// in "cfae2", while "*" straight away empties "cfa" and ends in "cfad".
constexpr starkey_forward starkey_forwards[] = {
    {"cfae", "cfae1", "cfa", "Call forward to %s", "Clear call forward (%s)", "cfae2", "cfad"},
    {"cfbe", "cfbe1", "cfb", "Call forward on busy to %s", "Clear call forward on busy (%s)", "cfbe2", "cfbd"},
    {"cfne", "cfne1", "cfn", "Call forward on no answer to %s", "Clear call forward on no answer (%s)", "cfne2",
     "cfnd"},
};

// Finds the row for either of its two input states, so the caller still has to compare with state
// or typing to know whether a digit has come yet. The pointer leads into the constant table; null
// means that the state is not a forwarding state.
const starkey_forward* starkey_forward_of(const shared_string& state)
{
    for (const starkey_forward& f : starkey_forwards)
        if (state.equals(f.state) || state.equals(f.typing))
            return &f;
    return nullptr;
}

} // namespace

// Sends the name and address of the given account to the port of the leg. After parking,
// keypad_number passes the orbit here, so the phone is given the orbit's identity rather than the
// caller's.
void star_code_post_cid(int32_t leg, int32_t account)
{
    name_addr addr;
    addr.set_display_name(account_display_name(account));
    addr.set_uri(sip_uri::from_text(account_uri(account)));
    post_dialog_cid(tables::legs.get(leg, shared_string("id")), addr.to_string());
}

// Posts a plain 200 Ok dialog state for the leg and leaves state and i1 alone, so a digit handler
// can call it in the middle of an entry.
void star_code::stop_prompt()
{
    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
}

// Sorts a key by the current state, and the order of the tests matters. The menu and recording
// states come first because they give "#" and "*" their own meaning. A digit that gets past all
// tests is added to i1 before keypad_digit runs, so the handlers there see the entry with the new
// digit already in it.
void star_code::on_dtmf(const shared_string& key)
{
    if (state.equals("cm"))
        return menu_key(key);
    if (state.equals("cmd") || state.equals("cmt"))
        return menu_number_key(key);
    if (state.equals("cblist") || state.equals("ob"))
        return menu_list_key(key);
    if (starkey_in(state, {"rec_play1", "rec_play2", "rec_play3", "review_rec1"}))
        return recording_key(key);
    // Both end or reset an entry, so they leave before the append below and do not become part of
    // i1.
    if (key.equals("#"))
        return keypad_hash();
    if (key.equals("*"))
        return keypad_star();
    // While recording, "1" ends the recording step and other digits are dropped without reaching
    // i1.
    if (state.equals("record")) {
        if (key.equals("1"))
            set_state(shared_string("prerec"));
        return;
    }
    // These states take no number. In "cleanup" i1 already carries the room, which "#" reads
    // later; appending a 3 would turn room 12 into 123.
    if (!starkey_in(state, {"cleanup", "prerec", "review_rec2"}))
        i1.append(key);
    keypad_digit(key);
}

// Finishes an entry whose length is open, such as a forwarding number, and restarts one that
// completes by itself. A state without a branch here ignores the key.
void star_code::keypad_hash()
{
    // The typing state is required: "#" in "cfae", before the first digit, matches no branch and
    // changes nothing.
    if (const starkey_forward* f = starkey_forward_of(state); f != nullptr && state.equals(f->typing)) {
        // A refused destination leaves before the audit and the write, so the earlier forwarding
        // stays in force.
        if (!forwarding_allowed(i1)) {
            set_state(shared_string("not_allowed"));
            return;
        }
        starkey_audit(account, leg, f->set_audit, i1);
        set_account_setting(account, shared_string(f->setting), i1);
        accounts_neighbours.email_extension_status(account);
        set_state(shared_string(f->set_state));
    } else if (state.equals("cleanup")) {
        // The room is an account number that was in i1 before the state was entered. The session
        // is filled from this call's leg, which is why the hangup comes after all the work on the
        // room.
        const int32_t room = i1.to_int();
        set_account_setting(room, shared_string("vm_indicator"), shared_string("0/0 (0/0)"));
        accounts_neighbours.mwi_notify_account(room, 0);
        resync_accounts(room);
        web_session session;
        session_for_leg(session, leg);
        reset_extension(room, session, true);
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    } else if (state.equals("cfaa1")) {
        keypad_redirect(i1, true);
    } else if (starkey_in(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        // These entries are tested after each digit in keypad_digit and need no end key, so "#"
        // throws the digits away and enters the same state again.
        i1 = shared_string();
        set_state(state);
    } else if (state.equals("wkw")) {
        // The second argument is true because "#" says that no more digits follow; keypad_digit
        // passes false while the time may still be incomplete. The result of star_code_set_wakeup
        // replaces i1 before "wkc" is entered.
        if (clock_digits_valid(i1, true)) {
            i1 = star_code_set_wakeup(account, i1);
            set_state(shared_string("wkc"));
        } else {
            i1 = shared_string();
            set_state(shared_string("wkw"));
        }
    } else if (state.equals("pin")) {
        // No PIN is compared here, so the count of failures in i6 stays as it is.
        i1 = shared_string();
        set_state(shared_string("wrongpin"));
    } else if (state.equals("wrongpin")) {
        i1 = shared_string();
        set_state(shared_string("pin"));
    } else if (state.equals("record")) {
        // From this state on the keys go to recording_key, by the test near the top of on_dtmf.
        set_state(shared_string("review_rec1"));
    }
}

// Cancels. In the forwarding and redirection states the meaning depends on i1: with digits typed,
// "*" erases them and keeps the setting; with none, it clears the setting. After 1 and 2, the
// first "*" empties i1 and a second one removes the forwarding.
void star_code::keypad_star()
{
    const starkey_forward* f = starkey_forward_of(state);
    if (state.equals("prerec") || state.equals("record")) {
        delete_recording();
        set_state(shared_string("deleted"));
    } else if (starkey_in(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        i1 = shared_string();
        set_state(state);
    } else if (state.equals("wkw")) {
        // The empty time takes the wake-up away; the returned text goes into i1 for the state
        // "wko".
        i1 = star_code_set_wakeup(account, shared_string());
        set_state(shared_string("wko"));
    } else if (state.equals("pin") || state.equals("wrongpin")) {
        i1 = shared_string();
        set_state(shared_string("pin"));
    } else if (f != nullptr && i1.empty()) {
        starkey_audit(account, leg, f->clear_audit, shared_string("*"));
        set_account_setting(account, shared_string(f->setting), shared_string());
        accounts_neighbours.email_extension_status(account);
        set_state(shared_string(f->cleared_state));
    } else if ((state.equals("cfaa") || state.equals("cfaa1")) && i1.empty()) {
        // The same rule as for forwarding, but keypad_redirect decides which accounts are changed
        // and which state follows.
        keypad_redirect(shared_string(), false);
    } else {
        // The state is kept, so in a typing state the next digit starts a new number without a new
        // prompt.
        i1 = shared_string();
    }
}

// Runs after each digit, with the digit already at the end of i1, and decides per state whether
// the entry is complete. The test i1.equals(key) is true for the first digit of an entry, when i1
// holds nothing else, and stops the prompt at that point.
void star_code::keypad_digit(const shared_string& key)
{
    // The first digit moves on to the typing state by plain assignment and stops the prompt. Later
    // digits match no branch here and just lengthen i1 until "#" or "*".
    if (const starkey_forward* f = starkey_forward_of(state); f != nullptr && state.equals(f->state)) {
        state = shared_string(f->typing);
        stop_prompt();
    } else if (state.equals("cfaa")) {
        state = shared_string("cfaa1");
        stop_prompt();
    } else if (state.equals("cfr1")) {
        if (i1.equals(key))
            stop_prompt();
        // The lookup is repeated for each digit, so the first run of digits that names an
        // extension ends the entry. Anything else waits for more digits.
        const int32_t target = find_account(domain, i1);
        if (target == 0 || !is_extension(target))
            return;
        // The leg already belongs to the extension typed, so this is a request to end hot seating
        // and no PIN is asked.
        if (tables::legs.get(leg, shared_string("ext")).equals(shared_string(target))) {
            log_call_line(domain, log_category_app, 5, "Extension %s cleared hot seating", i1);
            starkey_audit(target, leg, "Clear host desking (%s)", key);
            set_account_setting(target, shared_string("cfr"), shared_string());
            set_state(shared_string("cfr4"));
            return;
        }
        const shared_string pin = get_account_setting(target, shared_string("mb_pin"));
        // Without a PIN there would be nothing to compare with, so the entry ends here instead of
        // going on to "cfr2".
        if (pin.empty()) {
            log_call_line(domain, log_category_app, 5,
                          "Extension %s has no PIN, hot desking not possible for that account", i1);
            set_state(shared_string("cfr5"));
            return;
        }
        // Prepares the PIN step: i1 is emptied for the new digits, i2 holds the PIN expected and
        // i3 the account that keypad_hot_desk_pin will work on.
        i1 = shared_string();
        i2 = pin;
        i3 = shared_string(target);
        set_state(shared_string("cfr2"));
    } else if (state.equals("cfr2") || state.equals("cfr6")) {
        if (i1.equals(key))
            stop_prompt();
        // The length of the stored PIN ends the entry. With a PIN of four digits, three return
        // here and the fourth brings the comparison.
        if (i1.length() < i2.length())
            return;
        if (i1.not_equals(i2)) {
            i1 = shared_string();
            keypad_wrong_pin();
            return;
        }
        keypad_hot_desk_pin(key);
    } else if (starkey_in(state, {"ie", "pe", "re"})) {
        if (i1.equals(key))
            stop_prompt();
        keypad_number();
    } else if (state.equals("wkw")) {
        // The time is accepted as soon as it is valid as it stands. Four digits are the limit: if
        // they still make no valid time, they are erased and the question starts again.
        if (i1.length() == 1)
            stop_prompt();
        if (clock_digits_valid(i1, false)) {
            i1 = star_code_set_wakeup(account, i1);
            set_state(shared_string("wkc"));
        } else if (i1.length() >= 4) {
            i1 = shared_string();
            set_state(shared_string("wkw"));
        }
    } else if (state.equals("pin")) {
        if (i1.equals(key))
            stop_prompt();
        // Here the PIN is that of the calling account, read again at each digit, because i2 is
        // taken: it holds the star code that waits for the PIN.
        const shared_string pin = get_account_setting(account, shared_string("mb_pin"));
        if (!pin.empty() && i1.equals(pin)) {
            // The waiting code runs now and returns the next state. It may give the call to
            // another application, which leaves cobj at 0, and then there is no call left to play
            // prompts on.
            state = feature(i2, true);
            if (cobj != 0) {
                prompts = state_prompts();
                play_next_prompt();
            }
        } else if (i1.length() >= pin.length()) {
            i1 = shared_string();
            keypad_wrong_pin();
        }
    } else if (state.equals("wrongpin")) {
        // The digit that interrupts the message is the first one of the new PIN. Assigning it
        // replaces whatever on_dtmf had collected in i1.
        stop_prompt();
        i1 = key;
        state = shared_string("pin");
    }
}

// A wrong PIN: the PIN is asked again until the call has typed too many.
void star_code::keypad_wrong_pin()
{
    // The count lives in i6 as text and is shared by the hot-desk PIN and the PIN of a protected
    // code. With the limit at 3, the first and second wrong PIN ask again and the third hangs up.
    const int32_t failures = i6.to_int() + 1;
    i6 = shared_string(failures);
    if (failures >= starkey_pin_limit) {
        log_call_line(domain, log_category_app, 3, "User %s failed %d times entering a PIN. Hangup cobj %d",
                      account_address(account), failures, cobj);
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
        return;
    }
    // Called from "pin" as well as from "cfr2" and "cfr6"; the state tells which of the two
    // questions to repeat.
    set_state(shared_string(state.equals("pin") ? "wrongpin" : "cfr6"));
}

// Switches hot desking on or off once the PIN is right. The setting "cfr" is stored at the
// extension that moves and holds the name of the account it moves to, here the calling one.
void star_code::keypad_hot_desk_pin(const shared_string& key)
{
    const shared_string own = account_name(account);
    const int32_t target = i3.to_int();
    const shared_string target_name = account_name(target);
    const shared_string cfr("cfr");
    // Typing the same extension again undoes it: if 40 has "50" in "cfr" and 50 enters 40 once
    // more, the setting is emptied.
    if (get_account_setting(target, cfr).equals(own)) {
        log_call_line(domain, log_category_app, 5, "Extension %s cleared hot desking", target_name);
        starkey_audit(target, leg, "Clear host desking (%s)", key);
        set_account_setting(target, cfr, shared_string());
        set_state(shared_string("cfr4"));
        return;
    }
    // Another extension may already sit at this account. If 41 points to 50 and 40 now does the
    // same, the entry of 41 is cleared first, unless the system setting is "true", in which case
    // both stay.
    const int32_t earlier = find_hot_desk_extension(domain, own);
    if (earlier > 0 && earlier != target && !ctrl_read_registry(starkey_multiple_hot_desking).equals("true")) {
        log_call_line(domain, log_category_app, 5, "Hot desking for extension %s is being replaced", target_name);
        starkey_audit(earlier, leg, "Clear host desking (%s)", key);
        set_account_setting(earlier, cfr, shared_string());
    } else {
        log_call_line(domain, log_category_app, 5, "Extension %s sets hot desking to %s", target_name, own);
    }
    starkey_audit(target, leg, "Set host desking to %s", own);
    set_account_setting(target, cfr, own);
    set_state(shared_string("cfr3"));
}

// The number typed in "ie", "pe" or "re".
void star_code::keypad_number()
{
    // Nothing found is an error if there is no alias for the digits either; otherwise they stay in
    // i1 and the next one is tried with them.
    const int32_t found = find_account(domain, i1);
    if (found == 0) {
        if (!alias_name_exists(tables::user_alias, shared_string(domain), i1))
            set_state(shared_string("not_exist"));
        return;
    }
    const bool intercom = state.equals("ie");
    const bool wanted = intercom ? is_extension(found)
                                 : tables::users.get(found, shared_string("type")).equals("orbits");
    // An account of the wrong kind is not refused; the digits stay, since a longer number may
    // still fit.
    if (!wanted)
        return;
    if (intercom) {
        if (!check_permission(account, found, shared_string("picom"), false)) {
            set_state(shared_string("not_allowed"));
            return;
        }
        // The call and the number are copied out first. Setting cobj to 0 ends this object's hold
        // on the call before the attendant starts to work with it.
        const int32_t call = cobj;
        const shared_string number = i1;
        set_call_owner(call, 0, shared_string("attendant"), 0);
        cobj = 0;
        call_neighbours.attendant_call_extension(call, number);
        return;
    }
    if (state.equals("pe")) {
        // The return value is the orbit, with 0 for failure. Its name replaces the typed digits in
        // i1 before the state "park" is entered.
        const int32_t orbit = park_call(domain, account, leg, i1);
        if (orbit == 0) {
            set_state(shared_string("park_failed"));
            return;
        }
        i1 = account_name(orbit);
        star_code_post_cid(leg, orbit);
        set_state(shared_string("park"));
        return;
    }
    // The orbit exists but may hold no call, which is told apart from an unknown number by its own
    // state.
    const int32_t parked = find_parked_call(found, i1);
    if (parked == 0) {
        set_state(shared_string("retrieve_failed"));
        return;
    }
    const resultset legs = tables::legs.list(shared_string("ref"), shared_string(parked));
    if (legs.empty())
        return;
    // A result set iterates in ascending id: the first is the lowest.
    const int32_t lowest = *legs.begin();
    // Hands over the call: cobj is cleared before the caller's leg and the lowest leg of the
    // parked call are connected, so this object no longer acts on it.
    const int32_t call = cobj;
    cobj = 0;
    drop_after_connect(call, leg, lowest);
}

// By "#" (set, also with no digits: that clears) or by "*" (clear).
void star_code::keypad_redirect(const shared_string& destination, bool by_hash)
{
    static constexpr const char* tables_of_kinds[] = {"attendants", "hunts", "acds"};
    const shared_string flag("flag");
    const shared_string night("night");
    int32_t done = 0;
    if (i2.empty()) {
        for (const char* t : tables_of_kinds)
            done += star_code_redirect_all(account, domain, shared_string(t), flag, night, destination);
    } else {
        const int32_t target = find_account(domain, i2);
        // An unknown i2 gives an empty type, which matches none of the three kinds and leaves done
        // at 0.
        const shared_string type = target > 0 ? tables::users.get(target, shared_string("type")) : shared_string();
        for (const char* t : tables_of_kinds)
            if (type.equals(t))
                done = star_code_redirection(domain, account, target, type, flag, night, destination);
    }
    if (done == 0)
        set_state(shared_string("not_allowed"));
    else
        set_state(shared_string(by_hash ? "cfae2" : "cfad"));
}

} // namespace pbx
