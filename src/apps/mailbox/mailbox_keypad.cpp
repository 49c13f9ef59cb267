// The mailbox keypad: every key a caller presses, and the fax signals the
// call port reports as keys ("F" a calling tone, "G" a T.38 offer, "S" the
// end of the caller's audio), by the mailbox state.
#include <cstdint>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/greetings.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/pin_lock.h"
#include "apps/messaging/mwi.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/routing/ring.h"
#include "core/files.h"
#include "core/string_lists.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Matches whole state names, upper and lower case distinct, so "announcement" does not cover
// "announcement3"; each state a branch accepts has to be listed.
bool mbkey_in(const shared_string& state, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (state.equals(name))
            return true;
    return false;
}

bool mbkey_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The queue is a list of entries separated by spaces, each starting with a message id and a colon:
// "12:1 15:1" gives 12. Callers treat 0 or less as no current message.
int32_t mbkey_current(const shared_string& queue) { return queue.field(0, ' ').field(0, ':').to_int(); }

shared_string mbkey_domain(int32_t domain, const char* name)
{
    return domain > 0 ? tables::domains.get(domain, shared_string(name)) : shared_string();
}

// Decides between two sets of move menus. With the prompt present in the call's language the
// keypad uses move_mb2 and its mm and cc states, otherwise move_mailbox and move_confirm.
bool mbkey_move_prompt(int32_t call)
{
    return optional_prompt_available(shared_string("$a/mb_to_move2.wav"), get_call_language(call));
}

// `mb_pinsize` as a length; 4 when it is 0 or not a number.
int32_t mbkey_pin_size(int32_t domain)
{
    const shared_string value = mbkey_domain(domain, "mb_pinsize").trim_char(' ');
    if (value.empty())
        return 4;
    // A sign or a decimal point fails the digit test, so "-6" and "6.0" both end at 4, while " 6 "
    // gives 6 after trimming.
    for (int i = 0; i < value.length(); ++i)
        if (!mbkey_digit(value.at(i)))
            return 4;
    const int32_t n = value.to_int();
    return n > 0 ? n : 4;
}

// The audit log takes a web session, so one is filled from the call leg to stand for the caller
// who pressed the key.
void mbkey_audit(int32_t account, int32_t leg, const char* text)
{
    web_session session;
    session_for_leg(session, leg);
    add_audit_log(account, session, shared_string(text));
}

// Despite its name, the "urgent" field holds a set of words separated by spaces, "private" and
// "deleted" among them. Taking out one word has to write back the others: "deleted urgent" without
// "deleted" becomes "urgent".
void mbkey_remove_attribute(int32_t message, const char* word)
{
    table& messages = tables::messages;
    string_set words = split_set(messages.get(message, shared_string("urgent")), ' ');
    words.erase(shared_string(word));
    // The empty word is dropped as well, so that it cannot add a stray space to the joined text.
    words.erase(shared_string());
    messages.set(message, shared_string("urgent"), join_set(words, ' '), true, false);
}

// An id of 0 or a row that no longer exists gives false, which sends callers down the path for the
// types they did not name.
bool mbkey_type_is(int32_t message, std::initializer_list<const char*> types)
{
    return message > 0 && tables::messages.exists(message) &&
           mbkey_in(tables::messages.get(message, shared_string("type")), types);
}

} // namespace

// Has to run before a dial that takes the owner out of the mailbox. The purge comes first so that
// the waiting state is sent without the messages deleted during this visit.
void mailbox::cleanup_before_leaving()
{
    mailbox_purge_deleted(account);
    mwi_update(account);
    delete_unfinished();
}

// Takes one key at a time and hands it to the branch for the current state. Fax signals are looked
// at before the menu keys, and states not named here end up in owner_key, which ignores those it
// does not know.
void mailbox::on_dtmf(const shared_string& key)
{
    if (key.length() != 1) {
        log_call_line(domain, log_category_app, 0, "Received unknown DTMF %s", key);
        return;
    }
    // Both timers are stopped for any single key, even one the state ignores. pin_key starts the
    // "nopin" timer again, so the limit there applies to the gap between keys and not to the whole
    // entry.
    set_inactivity_timer(0);
    clear_call_timer(cobj, shared_string("nopin"));
    const shared_string upper = key.to_upper();
    const char ch = upper.at(0);

    // Once in the fax state, keys no longer reach the menus; the T.38 offer is the one signal that
    // still has an effect.
    if (state.equals("fax")) {
        if (ch == 'G') {
            log_call_line(domain, log_category_app, 5, "Received FAX T38 offer after CNG");
            fax_reception(false);
        }
        return;
    }
    if (mbkey_in(state, {"announcement", "announcement3", "anorec", "full", "annfax"})) {
        // A calling tone only changes the state and leaves reception to a later "G". An offer that
        // arrives first does both steps at once in the branch below.
        if (ch == 'F') {
            log_call_line(domain, log_category_app, 5, "Received FAX CNG tone");
            play_state(shared_string("fax"));
            return;
        }
        if (ch == 'G') {
            log_call_line(domain, log_category_app, 5, "Received FAX T38 offer");
            play_state(shared_string("fax"));
            fax_reception(false);
            return;
        }
    }

    if (mbkey_in(state, {"announcement", "anorec"})) {
        // The escape gets the key before the mailbox does; when it returns true the key is used up
        // and must not count as a PIN digit too.
        if (escape(upper))
            return;
        if (ch == '*') {
            digits = shared_string();
            play_state(shared_string("ask_pin"));
        } else if (ch == '#' && state.equals("announcement")) {
            post_dialog_state(leg, call_id, shared_string("$m/mb_beep.wav"), false, true, false, shared_string(), 200,
                              shared_string("Ok"), false);
        } else if (get_account_setting(account, shared_string("mb_pin")).length() >= 2) {
            // The key that interrupts the greeting is already the first PIN digit: pressing 4
            // leaves "4" in digits and the caller goes on with the second. A key that is no digit
            // starts an empty entry. Without a PIN of at least two characters this way in stays
            // closed.
            post_ok();
            digits = mbkey_digit(ch) ? upper : shared_string();
            play_state(shared_string("wait_pin"));
        }
    } else if (state.equals("full")) {
        if (ch == '*') {
            digits = shared_string();
            play_state(shared_string("ask_pin"));
        } else if (mbkey_digit(ch)) {
            // pin_key posts the OK only while digits is empty. Here the first digit is stored
            // before pin_key runs, so the OK has to be posted now.
            post_ok();
            digits = upper;
            play_state(shared_string("ask_pin"));
        }
    } else if (mbkey_in(state, {"wait_pin", "ask_pin"})) {
        pin_key(upper);
    } else if (state.equals("wrong_pin")) {
        // The key pressed during the wrong PIN prompt counts as the first digit of the next
        // attempt, so the caller need not wait for the prompt to end.
        digits = mbkey_digit(ch) ? upper : shared_string();
        play_state(shared_string("wait_pin"));
    } else if (state.equals("record")) {
        if (ch == '#' || ch == '*') {
            // The caller has 30 seconds to choose what happens to the recording; the next key
            // clears or replaces the inactivity limit at the top of this method.
            set_call_timer(cobj, 30000, shared_string("inactive"), shared_string());
            play_state(shared_string("after_recording"));
        } else if (ch == 'S') {
            // The call object's id is copied before on_hangup, which finishes the mailbox's work
            // on the call; hangup_call then does not depend on what the member holds afterwards.
            // The state is still "record" here, so on_hangup applies the minimum length.
            const int32_t call = cobj;
            on_hangup();
            hangup_call(call, 486, shared_string("Busy Here"), false);
        }
    } else if (state.equals("after_recording")) {
        switch (ch) {
        case '0': {
            const shared_string number = mailbox_escape_number(domain, account);
            if (number.empty())
                break;
            // The message has to be settled before the dial, because the call then leaves the
            // mailbox. The call goes out with account 0, whereas the dials made from the owner's
            // menus pass the mailbox account.
            tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), true, false);
            check_short_mwi(message_id);
            post_fax_detection(call_id, false);
            dial_as(0, db_neighbours.normalize_phone_number(domain, number));
            break;
        }
        case '1':
            message_delete(message_id);
            play_state(shared_string("thanks2"));
            break;
        case '2':
            message_delete(message_id);
            play_state(shared_string("announcement3"));
            break;
        case '3':
            // Marking does not leave the state: the prompt is queued and the caller can still add
            // "private", delete the message or send it.
            message_add_attribute(message_id, shared_string("urgent"));
            prompts = shared_string("$a/mb_message_urgent.wav space10");
            play_pending();
            break;
        case '4':
            message_add_attribute(message_id, shared_string("private"));
            prompts = shared_string("$a/mb_message_private.wav space10");
            play_pending();
            break;
        case '9':
            tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), true, false);
            // on_hangup handles the message only in the states "record" and "after_recording".
            // Moving on to "thanks" would skip that, so it is done here first.
            check_short_mwi(message_id);
            play_state(shared_string("thanks"));
            break;
        default:
            break;
        }
    } else if (mbkey_in(state, {"next_message", "read_short", "read_env"})) {
        reading_key(ch);
    } else if (state.equals("call_back")) {
        if (ch == '1') {
            cleanup_before_leaving();
            post_fax_detection(call_id, false);
            // The number in digits was put there by key 8 of reading_key, which has already
            // checked that it may be called.
            dial_as(account, db_neighbours.normalize_phone_number(domain, digits));
        } else if (ch == '*') {
            play_state(shared_string("next_message"));
        }
    } else if (mbkey_in(state, {"rec2", "move_mailbox", "move_confirm", "move_rec1", "move_rec2", "move_mb2", "mm1",
                                "mm2", "mm3", "cc1", "cc2"})) {
        moving_key(ch);
    } else {
        owner_key(ch);
    }
}

// Collects the PIN one key at a time and judges it on "#" or as soon as the entry is as long as
// the stored PIN. Returns true only when the PIN was right; false covers an unfinished entry as
// well as a refused one.
bool mailbox::pin_key(const shared_string& key)
{
    const char ch = key.at(0);
    set_call_timer(cobj, 10000, shared_string("nopin"), shared_string());
    // This has to come before the digit is appended, since the empty entry is what marks the first
    // key.
    if (digits.empty())
        post_ok();
    if (mbkey_digit(ch))
        digits.append(key);
    else if (ch == '*')
        digits = shared_string();
    const shared_string pin = get_account_setting(account, shared_string("mb_pin"));
    // With a four-digit PIN the third digit returns here and the fourth goes on without "#". A "*"
    // empties the entry and normally returns here too.
    if (ch != '#' && digits.length() != pin.length())
        return false;
    // A locked mailbox checks no PIN: the guess still counts against the
    // caller's source, and the call ends.
    const int64_t now = mailbox_pin_clock();
    // The lock is tested before the comparison, so even the right PIN is refused while time is
    // left.
    if (const int64_t left = mailbox_lock_left_ms(account, now); left > 0) {
        digits = shared_string();
        report_pin_failure(domain, leg, account);
        // The remaining time is rounded up to whole seconds: 1 ms is logged as 1 and 1500 ms as 2,
        // so a lock still in force is not reported as 0.
        log_call_line(domain, log_category_app, 3,
                      "Mailbox of %s is locked for %d more seconds after wrong PINs. Hangup cobj %d",
                      account_address(account), int32_t((left + 999) / 1000), cobj);
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
        return false;
    }
    // The test for an empty entry matters when the account has no PIN: "#" alone would otherwise
    // compare empty with empty and open the mailbox.
    if (!digits.empty() && digits == pin) {
        mailbox_pin_passed(account);
        if (!counted)
            count_text();
        // The first field of counts decides the landing place: above 0 the messages are read at
        // once, otherwise the menu plays.
        play_state(shared_string(counts.field(0, ' ').to_int() > 0 ? "read_messages" : "menu"));
        return true;
    }
    // The entry is cleared on failure so that the next attempt does not begin with the old digits.
    digits = shared_string();
    report_pin_failure(domain, leg, account);
    // The call's own count (0: unlimited) and the mailbox's count over all
    // its calls; either ends the call.
    const int32_t limit = mailbox_pin_limit(domain);
    const bool locked = mailbox_pin_failed(account, limit, now);
    if (locked) {
        // The log and the notice give limit + 1 as the number of wrong PINs, so a limit of 5 is
        // reported as 6.
        log_call_line(domain, log_category_app, 3, "Mailbox of %s locked for %d seconds after %d wrong PINs",
                      account_address(account), int32_t(pin_lock_ms / 1000), limit + 1);
        notice_mailbox_locked(account, limit + 1);
    }
    const int32_t allowed = mbkey_domain(domain, "mb_fail_count").to_int();
    const int32_t failures = pin_failures;
    if (allowed > 0)
        pin_failures = failures + 1;
    // The comparison uses the count before this failure. With 3 allowed, the first three wrong
    // PINs see 0, 1 and 2 and may try again; the fourth sees 3 and ends the call.
    const bool call_limit = allowed > 0 && failures >= allowed;
    if (!locked && !call_limit) {
        play_state(shared_string("wrong_pin"));
        return false;
    }
    pin_failures = 0;
    if (call_limit)
        log_call_line(domain, log_category_app, 3,
                      "User %s failed %d times trying to access the mailbox. Hangup cobj %d", account_address(account),
                      allowed, cobj);
    hangup_call(cobj, 486, shared_string("Busy Here"), false);
    return false;
}

// Keys 1 to 3 change the playback speed and work only while a message is playing. The others act
// on the first entry of message_queue, which stays current until key 7, 9 or "#" moves on.
void mailbox::reading_key(char ch)
{
    table& messages = tables::messages;
    const bool playing = mbkey_in(state, {"read_short", "read_env"});
    // The speed is kept as text because empty means that none was chosen yet, which key 2 has to
    // tell apart from 0.
    auto set_speed = [this](int32_t value) {
        speed = shared_string(value);
        post_playback_speed(call_id, value);
    };
    switch (ch) {
    case '*':
        play_state(shared_string("menu"));
        break;
    case '0': {
        shared_string help("$a/mb_reverse.wav $a/bi_press_1.wav $a/mb_stop_playback.wav $a/bi_press_2.wav "
                           "$a/mb_fastforward.wav $a/bi_press_3.wav $a/mb_to_repeat.wav $a/bi_press_4.wav "
                           "$a/mb_to_envelope.wav $a/bi_press_5.wav ");
        help.append(mbkey_move_prompt(cobj) ? "$a/mb_to_move2.wav" : "$a/mb_to_move.wav");
        help.append(" $a/bi_press_6.wav $a/mb_to_delete.wav $a/bi_press_7.wav $a/mb_to_callback.wav "
                    "$a/bi_press_8.wav $a/mb_to_save.wav $a/bi_press_9.wav space20");
        // Help plays within the current state, so each key it names can be pressed at once.
        prompts = help;
        play_pending();
        break;
    }
    case '4':
        play_state(shared_string("read_short"));
        break;
    case '5':
        play_state(shared_string("read_env"));
        break;
    case '6':
        // The target number is gathered in digits, so what an earlier step left there has to go
        // first.
        digits = shared_string();
        play_state(shared_string(mbkey_move_prompt(cobj) ? "move_mb2" : "move_mailbox"));
        break;
    case '7': {
        const int32_t id = mbkey_current(message_queue);
        // The id is read before the entry leaves the queue, and the queue moves on even if the row
        // is gone, so a vanished message cannot block the ones behind it.
        message_queue = message_queue.rest(1, ' ');
        if (id > 0 && messages.exists(id)) {
            // The row is only marked here; mailbox_purge_deleted is called when the caller hangs
            // up or dials out.
            message_add_attribute(id, shared_string("deleted"));
            // Copies of one voice mail share its call id. Without one the
            // message has no copies that could be told apart from other
            // calls' messages: only this row is marked.
            const shared_string linked = messages.get(id, shared_string("callid"));
            if (!linked.empty()) {
                const resultset same = messages.list(shared_string("callid"), linked);
                // The ids are gathered first because message_delete would change the table while
                // the list is being walked.
                std::vector<int32_t> others;
                for (resultset::iterator it = same.begin(); *it >= 0; it.next())
                    if (*it != id)
                        others.push_back(*it);
                for (const int32_t other : others) {
                    // The owner has to be read before the row is deleted, as the waiting state to
                    // refresh is that of the copy's owner, not of this mailbox.
                    const int32_t owner = messages.get(other, shared_string("user")).to_int();
                    message_delete(other);
                    mwi_update(owner);
                }
            }
        }
        play_state(shared_string("message_deleted"));
        break;
    }
    case '8': {
        const int32_t id = mbkey_current(message_queue);
        if (id <= 0 || !messages.exists(id))
            break;
        // The number is taken from the sender's address. A sender without a dialable number, or
        // one the callback rules refuse, leaves the key without effect.
        const shared_string number =
            name_addr::from_text(messages.get(id, shared_string("from"))).uri().number();
        if (!number.is_dial_string() || !callback_allowed(number))
            break;
        // Choosing to call back counts as having heard the message, even if the caller then
        // presses "*" instead of confirming.
        messages.set(id, shared_string("new"), shared_string("false"), true, false);
        mwi_update(account);
        digits = number;
        play_state(shared_string("call_back"));
        break;
    }
    case '9': {
        const int32_t id = mbkey_current(message_queue);
        if (id > 0 && messages.exists(id)) {
            // Saving takes back a "deleted" mark, so that the purge at the end of the call does
            // not remove a message the caller chose to keep.
            mbkey_remove_attribute(id, "deleted");
            messages_mark_read_by_call(messages.get(id, shared_string("callid")), id);
        }
        advance_message(true);
        break;
    }
    case '#':
        advance_message(true);
        break;
    case '1':
        if (playing) {
            const int32_t s = speed.to_int();
            // Each press goes one step further back: from normal or forward speed to -1, then -2,
            // -3 and so on.
            set_speed(s < 0 ? s - 1 : -1);
        }
        break;
    case '2':
        if (playing)
            set_speed(speed.empty() || speed.equals("1") ? 0 : 1);
        break;
    case '3':
        if (playing) {
            const int32_t s = speed.to_int();
            // The first press gives 2 from any lower value, including reverse, and later ones 3, 4
            // and so on.
            set_speed(s < 2 ? 2 : s + 1);
        }
        break;
    default:
        break;
    }
}

// Covers sending a message on to other accounts. A move takes the entry off message_queue and
// changes the row's owner, while a copy leaves the entry in place so that it can be sent to more
// targets.
void mailbox::moving_key(char ch)
{
    table& messages = tables::messages;
    const shared_string key(&ch, 1);
    // The confirmation of a move or copy to the target.
    auto confirm = [this](const char* first, int32_t target, bool with_name) {
        shared_string list(first);
        // The target is announced by its recorded name if it uses one, or by its number spelled
        // out in the call's language. A name that cannot be dialled is left out and only the first
        // prompt plays.
        if (with_name) {
            if (get_account_setting(target, shared_string("name_use")).to_lower().equals("true")) {
                list.append(" $a/bi_to.wav ");
                list.append(greeting_name_file(target));
            } else if (account_name(target).is_dial_string()) {
                list.append(" $a/bi_to.wav $a/aa_extension.wav ");
                list.append(say_characters(account_name(target), tables::cobjs.get(cobj, shared_string("lang"))));
            }
        }
        prompts = list;
        play_pending();
    };
    // Leaves the move menus: a message of one of the given types returns to the menu, and any
    // other continues with the queue.
    auto menu_or_next = [this](std::initializer_list<const char*> types) {
        if (mbkey_type_is(message_id, types))
            play_state(shared_string("menu"));
        else
            advance_message(false);
    };
    if (mbkey_in(state, {"move_mailbox", "mm1", "cc1"}))
        post_ok();

    if (state.equals("rec2")) {
        if (ch == '#' || ch == '*') {
            // The new recording becomes the sole queue entry, such as "57:1" for message 57,
            // because the move and copy steps take their message from the front of the queue.
            message_queue = shared_string(message_id);
            message_queue.append(":1");
            play_state(shared_string("move_mb2"));
        }
    } else if (state.equals("move_mailbox")) {
        if (mbkey_digit(ch)) {
            digits.append(key);
            // A digit that completes an existing account acts like "#". If 401 exists, the caller
            // reaches the confirmation on the final 1 without pressing anything more.
            if (find_account(domain, digits) > 0)
                ch = '#';
        }
        if (ch == '*') {
            // The first "*" clears what was typed, and a "*" on an empty entry goes back to the
            // message.
            if (digits.empty()) {
                play_state(shared_string("next_message"));
            } else {
                digits = shared_string();
                play_state(shared_string("move_mailbox"));
            }
        } else if (ch == '#') {
            if (find_account(domain, digits) > 0) {
                play_state(shared_string("move_confirm"));
            } else {
                digits = shared_string();
                prompts = shared_string("$a/mb_move_noexist.wav");
                play_pending();
            }
        }
    } else if (state.equals("move_confirm")) {
        // The target is looked up again on each key, since only its digits are kept between keys.
        const int32_t target = find_account(domain, digits);
        if (ch == '*') {
            digits = shared_string();
            play_state(shared_string("next_message"));
        } else if (ch == '1') {
            if (target <= 0)
                return;
            const int32_t id = mbkey_current(message_queue);
            message_queue = message_queue.rest(1, ' ');
            if (id <= 0)
                return;
            if (is_extension(target) && messages.exists(id)) {
                // The owner must be changed before check_short_mwi, which reads the row to find
                // whose waiting state to update. The message is marked new again because the
                // target has not heard it.
                messages.set(id, shared_string("user"), shared_string(target), false, false);
                messages.set(id, shared_string("new"), shared_string("true"), true, false);
                check_short_mwi(id);
                prompts = shared_string("$a/mb_moving.wav");
            } else {
                prompts = shared_string("$a/mb_move_noexist.wav");
            }
            play_pending();
        } else if (ch == '2') {
            play_state(shared_string("move_rec1"));
        } else if (ch == '3') {
            if (target <= 0)
                return;
            const int32_t id = mbkey_current(message_queue);
            if (id <= 0)
                return;
            // The queue entry stays, and clearing digits returns the caller to the number entry,
            // so the same message can be copied to several accounts.
            if (mailbox_copy_message(target, account, id, digits)) {
                digits = shared_string();
                play_state(shared_string("move_mailbox"));
            } else {
                prompts = shared_string("$a/mb_move_noexist.wav");
                play_pending();
            }
        }
    } else if (state.equals("move_rec1")) {
        if (ch == '#')
            play_state(shared_string("move_rec2"));
        else if (ch == '*')
            play_state(shared_string(mbkey_move_prompt(cobj) ? "move_mb2" : "move_confirm"));
    } else if (state.equals("move_rec2")) {
        if (ch == '*') {
            const int32_t id = mbkey_current(message_queue);
            // "*" throws away the comment just recorded and "#" keeps it; both then return to the
            // menu they came from.
            if (id > 0 && messages.exists(id))
                messages.set(id, shared_string("comment"), shared_string(), true, false);
        }
        if (ch == '#' || ch == '*')
            play_state(shared_string(mbkey_move_prompt(cobj) ? "move_mb2" : "move_confirm"));
    } else if (state.equals("move_mb2")) {
        switch (ch) {
        case '*':
            // A message of type "msg" returns to the main menu, while others go back to where the
            // mailbox was reading.
            if (mbkey_type_is(message_id, {"msg"}))
                play_state(shared_string("menu"));
            else
                play_state(shared_string("next_message"));
            break;
        case '1':
            digits = shared_string();
            play_state(shared_string("mm1"));
            break;
        case '2':
            digits = shared_string();
            play_state(shared_string("cc1"));
            break;
        case '3':
            play_state(shared_string("move_rec1"));
            break;
        case '4':
            message_add_attribute(message_id, shared_string("urgent"));
            prompts = shared_string("$a/mb_message_urgent.wav space20");
            play_pending();
            break;
        case '5':
            message_add_attribute(message_id, shared_string("private"));
            prompts = shared_string("$a/mb_message_private.wav space20");
            play_pending();
            break;
        default:
            break;
        }
    } else if (state.equals("mm1")) {
        if (mbkey_digit(ch)) {
            digits.append(key);
        } else if (ch == '#') {
            const int32_t target = find_account(domain, digits);
            // Only an extension can receive a move. Both an unknown number and another kind of
            // account lead to mm2, with the message still in the queue.
            if (target <= 0 || !is_extension(target)) {
                play_state(shared_string("mm2"));
                return;
            }
            const int32_t id = mbkey_current(message_queue);
            message_queue = message_queue.rest(1, ' ');
            if (id <= 0 || !messages.exists(id))
                return;
            // The type becomes "vmail", so a message recorded as "msg" turns up as ordinary voice
            // mail for its new owner.
            messages.set(id, shared_string("type"), shared_string("vmail"), false, false);
            messages.set(id, shared_string("user"), shared_string(target), false, false);
            messages.set(id, shared_string("new"), shared_string("true"), true, false);
            check_short_mwi(id);
            confirm("$a/mb_moving.wav", target, true);
            digits = shared_string();
            // check_short_mwi has updated the target's waiting state; this mailbox has one message
            // fewer and needs its own update.
            mwi_update(account);
        } else {
            play_state(shared_string("move_mb2"));
        }
    } else if (state.equals("cc1")) {
        if (mbkey_digit(ch)) {
            digits.append(key);
        } else if (ch == '*') {
            digits = shared_string();
            // "*" discards the typed number and asks again; it does not leave the copy menu.
            play_state(shared_string("cc1"));
        } else if (ch == '#' && !digits.empty()) {
            const int32_t target = find_account(domain, digits);
            const int32_t id = mbkey_current(message_queue);
            // The target of a copy need not be an extension, unlike that of a move, but its name
            // is announced only if it is one.
            if (target > 0 && id > 0 && mailbox_copy_message(target, account, id, digits))
                confirm("$a/mb_copied.wav", target, is_extension(target));
            else
                confirm("$a/aa_not_existing.wav", 0, false);
            // Clearing the entry lets "#" serve twice: "401#402##" copies to 401 and to 402, and
            // the last "#", on an empty entry, leaves the menu.
            digits = shared_string();
        } else if (ch == '#') {
            menu_or_next({"msg", "vmail"});
        } else {
            play_state(shared_string("move_mb2"));
        }
    } else if (mbkey_in(state, {"mm2", "mm3", "cc2"})) {
        if (ch == '#' || ch == '*')
            menu_or_next({"msg"});
    }
}

// Handles the main menu and the owner's settings. New PINs and choices of greeting are written to
// the account with an audit entry, and digits carries a number from one state to the next.
void mailbox::owner_key(char ch)
{
    const shared_string key(&ch, 1);
    // Used when a greeting has been settled: the messages are counted again, and the caller goes
    // on to read them if the queue holds any.
    auto menu_or_read = [this] {
        count_text();
        play_state(shared_string(message_queue.empty() ? "menu" : "read_messages"));
    };
    auto set = [this](const char* name, const shared_string& value) {
        set_account_setting(account, shared_string(name), value);
    };
    if (state.equals("read_messages")) {
        if (ch == '*')
            play_state(shared_string("menu"));
        else if (ch == '#')
            advance_message(false);
    } else if (state.equals("menu")) {
        const char* next = ch == '1'   ? "read_messages"
                           : ch == '2' ? "pin_greet"
                           : ch == '3' ? "name_prerec"
                           : ch == '4' ? "greet_prerec"
                           : ch == '5' ? "rec1"
                           : ch == '9' ? "greet_list"
                                       : nullptr;
        if (next != nullptr) {
            play_state(shared_string(next));
        } else if (ch == '*') {
            // The star that opened this state is part of the code, so digits starts as "*" and the
            // following digits are added to it.
            digits = shared_string("*");
            play_state(shared_string("starcode"));
        } else if (ch == '8') {
            const shared_string code = mbkey_domain(domain, "code_cm");
            // The key has no effect unless the domain sets a code and the call comes from the
            // owner's own cell phone.
            if (!code.empty() && caller_is_owner_cell(domain, account, cobj)) {
                cleanup_before_leaving();
                dial_as(account, code);
            }
        }
    } else if (state.equals("starcode")) {
        if (mbkey_digit(ch)) {
            digits.append(key);
        } else if (ch == '*') {
            // A second star is accepted only directly after the recording code. If that were
            // "*98", the entry becomes "*98*" and further digits may follow; any other star
            // returns to the menu, as does a third one.
            if (digits == mbkey_domain(domain, "code_rec"))
                digits.append("*");
            else
                play_state(shared_string("menu"));
        } else if (ch == '#') {
            // Codes that begin with a star are dialled without a lookup, while a plain number has
            // to belong to an account in the domain.
            if (digits.at(0) == '*' || find_account(domain, digits) > 0) {
                cleanup_before_leaving();
                post_fax_detection(call_id, false);
                dial_as(account, db_neighbours.normalize_phone_number(domain, digits));
            }
        }
    } else if (state.equals("greet_list")) {
        if (ch == '0') {
            mbkey_audit(account, leg, "Mailbox use name greeting");
            set("personal", shared_string());
            set("name_use", shared_string("true"));
            play_state(shared_string("menu"));
        } else if (ch >= '1' && ch <= '5') {
            // Slots 1 to 5 can be chosen only if personal_greetings lists them. An unlisted slot
            // changes nothing and leaves the caller in the list.
            if (split_set(get_account_setting(account, shared_string("personal_greetings")), ' ').count(key) == 0)
                return;
            mbkey_audit(account, leg, "Mailbox set personal greeting");
            set("personal", key);
            play_state(shared_string("menu"));
        } else if (ch == '9') {
            mbkey_audit(account, leg, "Mailbox don't use name");
            set("personal", shared_string());
            set("name_use", shared_string("false"));
            play_state(shared_string("menu"));
        } else if (ch == '*') {
            play_state(shared_string("menu"));
        }
    } else if (state.equals("pin_greet")) {
        if (mbkey_digit(ch)) {
            // The key that leaves the prompt is the first digit of the new PIN, so with a size of
            // 4 the next state waits for three more.
            digits = key;
            play_state(shared_string("pin_enter"));
        } else if (ch == '*') {
            play_state(shared_string("menu"));
        }
    } else if (state.equals("pin_enter")) {
        if (mbkey_digit(ch)) {
            digits.append(key);
            // Reaching the configured size ends the entry without "#". Nothing is stored yet; the
            // digits wait for the confirmation in pin_verify.
            if (digits.length() == mbkey_pin_size(domain))
                play_state(shared_string("pin_verify"));
        } else if (ch == '*') {
            play_state(shared_string("pin_greet"));
        }
    } else if (state.equals("pin_verify")) {
        // The PIN changes only on 1. With "*" the old one stays in force, and other keys keep
        // waiting.
        if (ch == '1') {
            mbkey_audit(account, leg, "Mailbox set new PIN");
            set("mb_pin", digits);
            play_state(shared_string("menu"));
        } else if (ch == '*') {
            play_state(shared_string("menu"));
        }
    } else if (state.equals("name_greet")) {
        if (ch == '1') {
            play_state(shared_string("name_prerec"));
        } else if (ch == '2') {
            mbkey_audit(account, leg, "Mailbox don't use name");
            set("name_use", shared_string("false"));
            menu_or_read();
        }
    } else if (mbkey_in(state, {"name_rec", "greet_rec", "name_play", "greet_play"}) && (ch == '#' || ch == '*')) {
        // This branch comes before the two that follow, so "#" and "*" stop a recording or
        // playback and open its menu. In the playback states a "*" therefore does not reach the
        // step that leaves the menu.
        play_state(shared_string(state.equals("name_rec") || state.equals("name_play") ? "name_postrec"
                                                                                        : "greet_postrec"));
    } else if (mbkey_in(state, {"name_postrec", "name_play"})) {
        if (ch == '*' && state.equals("name_postrec")) {
            play_state(state_after_menu());
        } else if (ch == '1') {
            play_state(shared_string("name_play"));
        } else if (ch == '2') {
            mbkey_audit(account, leg, "Mailbox use name");
            set("name_use", shared_string("true"));
            menu_or_read();
        } else if (ch == '3') {
            play_state(shared_string("name_prerec"));
        } else if (ch == '4') {
            mbkey_audit(account, leg, "Mailbox don't use name");
            set("name_use", shared_string("false"));
            // The name is switched off before its file is removed, so the setting does not point
            // to a recording that is gone.
            remove_file(greeting_name_file(account), true);
            play_state(state_after_menu());
        }
    } else if (mbkey_in(state, {"greet_postrec", "greet_play"})) {
        if (ch == '*' && state.equals("greet_postrec")) {
            play_state(state_after_menu());
        } else if (ch == '1') {
            play_state(shared_string("greet_play"));
        } else if (ch == '2') {
            mbkey_audit(account, leg, "Mailbox use personal recording");
            set("personal", shared_string("1"));
            menu_or_read();
        } else if (ch == '3') {
            play_state(shared_string("greet_prerec"));
        } else if (ch == '4') {
            // The greeting recorded by phone is slot 1. Its file goes first, then its entry in
            // personal_greetings, after which greet_list no longer offers key 1; "1 3" becomes
            // "3".
            remove_file(greeting_personal_file(account, shared_string("1")), true);
            string_set words = split_set(get_account_setting(account, shared_string("personal_greetings")), ' ');
            words.erase(shared_string("1"));
            words.erase(shared_string());
            set("personal_greetings", join_set(words, ' '));
            play_state(state_after_menu());
        }
    }
}

} // namespace pbx
