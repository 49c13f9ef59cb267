// The keys a caller presses during a trunk call leg: identification by
// extension and PIN, the access PIN and customer id a dial-plan entry asks
// for, number entry with speed dials, the do-not-call and call-back offers,
// and breaking off an outside call with the PIN.
#include "call/dialplan/extcall.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/dialplan/dnc.h"
#include "accounts/number_forms.h"
#include "call/hangup.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/tracking_state.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// Silence after which a number that may be complete is dialled.
constexpr int64_t number_pause_ms = 5000;
// How far ahead a call back is scheduled.
constexpr uint64_t callback_delay_ms = 10000;

bool is_digit_key(char key) { return key >= '0' && key <= '9'; }

bool in_state(const extcall& leg, const char* name) { return leg.state.equals(name); }

// The first key of an entry stops the prompt that asks for it.
void first_key(extcall& leg)
{
    if (leg.digits.empty())
        leg.send_progress();
}

// A wrong PIN: the caller may try again, until the third one in a row ends
// the call (the PIN guards outside calling).
void wrong_pin(extcall& leg, const char* retry_state)
{
    ++leg.wrong_pins;
    if (leg.wrong_pins < extcall::max_wrong_pins) {
        leg.set_state(shared_string(retry_state));
        return;
    }
    log_call_line(leg.domain, log_category_app, 3, "Extcall: Too many wrong PINs from %s", leg.caller_number());
    leg.set_state(shared_string("disconnected"));
}

// The digit joins the PIN being typed. Once it is as long as the PIN it is
// compared and cleared: true for the right PIN (the wrong-PIN count starts
// again), a wrong one retries in retry_state or ends the call (wrong_pin).
bool right_pin_typed(extcall& leg, char digit, const char* retry_state)
{
    leg.digits.append(digit);
    if (leg.digits.length() != leg.pin.length())
        return false;
    const bool right = leg.digits.equals(leg.pin);
    leg.digits = shared_string();
    if (!right) {
        wrong_pin(leg, retry_state);
        return false;
    }
    leg.wrong_pins = 0;
    return true;
}

// The call back of the caller's number (or the one typed) 10 s from now, for
// the account named by the alias; then the call ends.
void schedule_call_back(extcall& leg, const shared_string& number)
{
    const uint64_t due = time_ms::now().value + callback_delay_ms;
    accounts_neighbours.scheduled_calls_add(due, find_account(leg.domain, leg.dial_alias), shared_string("callback"),
                                            number, shared_string(leg.account));
    hangup_call(leg.call, 486, shared_string("Busy Here"), false);
}

void keys_not_allowed(extcall& leg, char key, const shared_string& text)
{
    if (!is_digit_key(key)) {
        leg.set_state(shared_string("notallowed"));
        return;
    }
    // The digit begins an extension number; its prompt comes with the PIN.
    leg.send_progress();
    leg.state = "enter_extension";
    leg.digits = text;
}

void keys_do_not_call(extcall& leg, char key)
{
    if (key != '1')
        return;
    if (!remove_from_dnc_list(leg.domain, leg.account, shared_string("number"), leg.number) &&
        !remove_from_dnc_list(leg.domain, leg.account, shared_string("mobile"), leg.number))
        remove_from_dnc_list(leg.domain, leg.account, shared_string("fax"), leg.number);
    leg.set_state(shared_string("dnc2"));
}

// The shortest run of digits that names an extension of the domain wins.
void keys_extension(extcall& leg, char key)
{
    first_key(leg);
    if (!is_digit_key(key)) {
        leg.digits = shared_string();
        leg.set_state(shared_string("enter_extension"));
        return;
    }
    leg.digits.append(key);
    const int32_t account = find_account(leg.domain, leg.digits);
    if (account == 0 || !is_extension(account))
        return;
    leg.dial_alias = leg.digits;
    leg.digits = shared_string();
    leg.pin = get_account_setting(account, shared_string("mb_pin"));
    leg.set_state(shared_string("enter_pin"));
}

// The PIN of the extension (or of a cell phone's owner): a right one leads
// to number entry, or to the call-back offer of a call-back card.
void keys_pin(extcall& leg, char key)
{
    first_key(leg);
    if (key == '#') {
        leg.digits = shared_string();
        leg.set_state(shared_string("wrong_pin"));
        return;
    }
    if (key == '*') {
        leg.digits = shared_string();
        leg.set_state(shared_string("enter_pin"));
        return;
    }
    if (!is_digit_key(key)) {
        leg.set_state(shared_string("enter_pin"));
        return;
    }
    if (!right_pin_typed(leg, key, "wrong_pin"))
        return;
    if (leg.owner_is_calling_card()) {
        const bool call_back = tables::callingcards.get(leg.calling_card_row(), "callback").equals("true");
        leg.set_state(shared_string(call_back ? "cb1" : "numw"));
        return;
    }
    tables::legs.set(leg.leg, "ext", shared_string(leg.account), true, false);
    usage_count_extension_legs(leg.account);
    leg.set_state(shared_string("numw"));
}

// The access PIN that a dial-plan entry asks for.
void keys_access_pin(extcall& leg, char key)
{
    if (in_state(leg, "wap"))
        leg.state = "ap";
    first_key(leg);
    if (key == '#') {
        leg.digits = shared_string();
        leg.set_state(shared_string("wap"));
        return;
    }
    if (key == '*') {
        leg.digits = shared_string();
        leg.set_state(shared_string("ap"));
        return;
    }
    if (!is_digit_key(key))
        return;
    if (!right_pin_typed(leg, key, "wap"))
        return;
    leg.set_state(shared_string("wait"));
}

void accept_customer_id(extcall& leg)
{
    tables::cobjs.set(leg.call, "cmc", leg.digits, true, false);
    leg.digits = shared_string();
    leg.set_state(shared_string("wait"));
}

void reject_customer_id(extcall& leg)
{
    leg.digits = shared_string();
    leg.set_state(shared_string("wac"));
}

// The customer id that a dial-plan entry asks for, by the domain's rule:
// an exact length, anything up to "#", or an id of the address book.
void keys_customer_id(extcall& leg, char key)
{
    if (in_state(leg, "wac"))
        leg.state = "ac";
    first_key(leg);
    if (is_digit_key(key)) {
        leg.digits.append(key);
        const shared_string mode = tables::domains.get(leg.domain, "cmcmode");
        if (mode.is_number() && leg.digits.length() == mode.to_int())
            accept_customer_id(leg);
        return;
    }
    if (key == '*') {
        leg.digits = shared_string();
        leg.set_state(shared_string("ac"));
        return;
    }
    if (key != '#')
        return;
    const int32_t account_domain_id = account_domain(leg.account);
    const shared_string mode = tables::domains.get(account_domain_id, "cmcmode");
    if (mode.is_number()) {
        if (leg.digits.length() == mode.to_int())
            accept_customer_id(leg);
        else
            reject_customer_id(leg);
        return;
    }
    if (mode.equals("#")) {
        accept_customer_id(leg);
        return;
    }
    if (leg.digits.empty()) {
        reject_customer_id(leg);
        return;
    }
    table& book = tables::adrbook;
    const bool known =
        book.find2(shared_string("user"), shared_string(leg.account), shared_string("cmc"), leg.digits) != 0 ||
        book.find2(shared_string("domain"), shared_string(account_domain_id), shared_string("cmc"), leg.digits) != 0;
    if (known)
        accept_customer_id(leg);
    else
        reject_customer_id(leg);
}

// The number typed is complete: a speed dial ("*" and up to four digits)
// is looked up in the owner's address book, then in the domain's.
void finish_number(extcall& leg)
{
    clear_call_timers(leg.call, false);
    if (leg.digits.empty())
        return;
    if (leg.digits.at(0) == '*' && leg.digits.length() >= 6)
        leg.digits = leg.digits.substr_from(1);
    leg.number = leg.digits;
    leg.dial_alias = account_name(leg.account);
    if (leg.digits.at(0) == '*') {
        table& book = tables::adrbook;
        const shared_string domain(leg.domain);
        int32_t entry = book.find3(shared_string("domain"), domain, shared_string("speed"), leg.digits,
                                   shared_string("user"), shared_string(leg.account));
        if (entry == 0)
            entry = book.find3(shared_string("domain"), domain, shared_string("speed"), leg.digits,
                               shared_string("user"), shared_string());
        leg.digits = entry == 0 ? shared_string() : book.get(entry, "number");
    }
    const shared_string number = leg.digits;
    leg.digits = shared_string();
    if (number.empty())
        leg.set_state(shared_string("error"));
    else
        leg.dial_number(number, shared_string());
}

// Number entry. A calling card's number style may finish the number without
// "#": at once, or after a pause (the "send-input" timer presses "#").
void keys_number(extcall& leg, char key, const shared_string& text)
{
    first_key(leg);
    if (is_digit_key(key)) {
        leg.digits.append(key);
        const int32_t card = leg.calling_card_row();
        if (card == 0)
            return;
        const char complete = number_complete_by_style(leg.digits, tables::callingcards.get(card, "autodial"));
        if (complete == '#')
            finish_number(leg);
        else if (complete == 'T')
            set_call_timer(leg.call, number_pause_ms, shared_string("send-input"), shared_string("#"));
        return;
    }
    if (key == '#') {
        finish_number(leg);
        return;
    }
    clear_call_timers(leg.call, false);
    if (leg.digits.empty()) {
        leg.digits = text;
        return;
    }
    leg.digits = shared_string();
    leg.set_state(shared_string("num"));
}

void keys_id_not_exist(extcall& leg, char key, const shared_string& text)
{
    if (is_digit_key(key)) {
        leg.send_progress();
        leg.digits = text;
    } else {
        leg.digits = shared_string();
    }
    leg.set_state(shared_string("enter_extension"));
}

// After a failed outside call, a caller with a trunk and an account may
// type the next number at once.
void keys_failed(extcall& leg, const shared_string& text)
{
    if (tables::legs.get(leg.leg, "trunk").empty() || tables::legs.get(leg.leg, "ext").empty())
        return;
    leg.digits = text;
    leg.set_state(shared_string("num"));
}

void keys_call_back_offer(extcall& leg, char key)
{
    if (key == '1') {
        schedule_call_back(leg, leg.caller_number());
    } else if (key == '2') {
        leg.digits = shared_string();
        leg.set_state(shared_string("cb2"));
    }
}

void keys_call_back_number(extcall& leg, char key)
{
    first_key(leg);
    if (is_digit_key(key)) {
        leg.digits.append(key);
    } else if (key == '#') {
        if (!leg.digits.empty())
            schedule_call_back(leg, leg.digits);
    } else if (key == '*') {
        leg.digits = shared_string();
        leg.set_state(shared_string("cb2"));
    }
}

// While the outside call rings or talks, every key since it began counts:
// the PIN as a whole breaks the outside call off and the caller dials anew.
void keys_outside_call(extcall& leg, char key)
{
    leg.digits.append(key);
    if (!leg.digits.equals(leg.pin))
        return;
    const bool talking = in_state(leg, "connected");
    disconnect_other_legs(leg.call, leg.leg, 486, shared_string("Busy Here"));
    clear_call_timers(leg.call, false);
    table& cobjs = tables::cobjs;
    for (const char* column : {"dw", "dr", "dt", "dh"})
        cobjs.set(leg.call, shared_string(column), shared_string(), false, false);
    tables::legs.set(leg.leg, "cc", shared_string(), true, false);
    set_call_object_state(leg.call, shared_string("dw"));
    leg.digits = shared_string();
    leg.set_state(shared_string(talking ? "numw" : "num"));
}

} // namespace

void extcall::on_dtmf(const shared_string& text)
{
    if (text.length() != 1) {
        log_call_line(domain, log_category_app, 0, "Received unknown DTMF %s", text);
        return;
    }
    const char key = text.at(0);
    if (in_state(*this, "notallowed"))
        keys_not_allowed(*this, key, text);
    else if (in_state(*this, "dncu"))
        keys_do_not_call(*this, key);
    else if (in_state(*this, "enter_extension"))
        keys_extension(*this, key);
    else if (in_state(*this, "enter_pin") || in_state(*this, "wrong_pin"))
        keys_pin(*this, key);
    else if (in_state(*this, "ap") || in_state(*this, "wap"))
        keys_access_pin(*this, key);
    else if (in_state(*this, "ac") || in_state(*this, "wac"))
        keys_customer_id(*this, key);
    else if (in_state(*this, "numw") || in_state(*this, "num"))
        keys_number(*this, key, text);
    else if (in_state(*this, "id_not_exist"))
        keys_id_not_exist(*this, key, text);
    else if (in_state(*this, "busy") || in_state(*this, "error"))
        keys_failed(*this, text);
    else if (in_state(*this, "cb1"))
        keys_call_back_offer(*this, key);
    else if (in_state(*this, "cb2"))
        keys_call_back_number(*this, key);
    else if (in_state(*this, "connected") || in_state(*this, "ringing2") || in_state(*this, "ringing1"))
        keys_outside_call(*this, key);
}

} // namespace pbx
