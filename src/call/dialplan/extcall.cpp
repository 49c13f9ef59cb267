/*
 * Runs the dialogue with a caller who is placing an outside call: it asks for an extension, PIN,
 * customer code or number, starts the outbound leg and answers its progress, failure and end. The
 * dispatcher functions at the end build a short-lived extcall for one event; its constructor loads
 * the dialogue from the call's row and its destructor stores what changed. A state name drives the
 * rest: set_state derives a prompt list from it, play_prompts sends one entry at a time, and
 * on_prompt_end repeats the prompt, moves on or hangs up. When another part takes the call over,
 * call is set to 0, and from then on this object must not write the row.
 */
#include "call/dialplan/extcall.h"

#include <initializer_list>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/media_conn_msgs.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/agent_plans.h"
#include "call/dialplan/decimal_amount.h"
#include "call/dialplan/failover.h"
#include "accounts/number_forms.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/tracking_state.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string extcall_col_leg("leg");
const shared_string extcall_col_id("id");
const shared_string extcall_col_iu("iu");
// The dialogue persists in these terse columns: "is" holds state, "if" the prompts still to play,
// "i1" dial_alias, "i2" pin, "i3" number and alternatives, "i5" talk_limit, "i6" digits and "i7"
// wrong_pins. The constructor and destructor must agree on this mapping.
const shared_string extcall_col_is("is");
const shared_string col_if("if");
const shared_string extcall_col_i1("i1");
const shared_string col_i2("i2");
const shared_string col_i3("i3");
const shared_string extcall_col_i5("i5");
const shared_string extcall_col_i6("i6");
const shared_string col_i7("i7");
const shared_string extcall_col_domain("domain");
const shared_string extcall_col_state("state");
const shared_string extcall_col_trunk("trunk");
const shared_string extcall_col_ext("ext");
// On a leg row this holds the id of the call it belongs to, which lets on_final_response reject a
// port of some other call.
const shared_string extcall_col_ref("ref");
// Tested in two ways: the value "confirmed" decides what happens after a busy tone or a hangup,
// while in on_final_response being non-empty is enough to pass the cell_leg flag on to the next
// dial.
const shared_string col_cell_leg("cell_leg");
const shared_string extcall_col_type("type");
const shared_string extcall_busy_here("Busy Here");

// Timing states of the call object while the leg is in a state.
const char* const timing_ringing = "dr";
const char* const timing_talking = "dt";
const char* const timing_dialogue = "di";

// Ties a state name, as stored in the row, to the timing state that set_state gives the call
// object.
struct state_entry {
    const char* name;
    const char* timing;
};

// Every state the leg knows, with the timing state it sets on entry.
const state_entry extcall_states[] = {
    {"noise", timing_ringing},        {"ringing1", timing_ringing},    {"ringing2", timing_ringing},
    {"connected", timing_talking},    {"notallowed", timing_dialogue}, {"enter_extension", timing_dialogue},
    {"enter_pin", timing_dialogue},   {"ap", timing_dialogue},         {"ac", timing_dialogue},
    {"num", timing_dialogue},         {"numw", timing_dialogue},       {"wrong_pin", timing_dialogue},
    {"wap", timing_dialogue},         {"wac", timing_dialogue},        {"id_not_exist", timing_dialogue},
    {"error", timing_dialogue},       {"permission", timing_dialogue}, {"wait", timing_dialogue},
    {"wait_server", timing_dialogue}, {"disconnected", timing_dialogue}, {"empty", timing_dialogue},
    {"dncu", timing_dialogue},        {"dncd", timing_dialogue},       {"dnc2", timing_dialogue},
    {"busy", timing_dialogue},        {"cb1", timing_dialogue},        {"cb2", timing_dialogue},
};

// Returns null for a name not in the table; set_state then leaves the timing state as it was, and
// get_prompts logs the name as illegal.
const state_entry* find_state(const shared_string& name)
{
    for (const state_entry& e : extcall_states)
        if (name.equals(e.name))
            return &e;
    return nullptr;
}

bool extcall_is_one_of(const shared_string& value, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (value.equals(n))
            return true;
    return false;
}

shared_string extcall_call_column(int32_t call, const char* column)
{
    return tables::cobjs.get(call, shared_string(column));
}

// Applies the leg-state test to the state of the call itself, so it tells whether the caller has
// been answered, not whether the outside leg has.
bool call_is_active(int32_t call) { return is_active_leg_state(extcall_call_column(call, "state")); }

// Prompts go out with 200 once the call is answered, as early media before.
int32_t prompt_code(int32_t call) { return call_is_active(call) ? 200 : 183; }
// Must stay in step with prompt_code, which yields only 200 or 183.
shared_string prompt_reason(int32_t code) { return shared_string(code == 200 ? "Ok" : "Session Progress"); }

// A number a caller can have spelt to them: digits and the dialling signs.
bool is_spellable_number(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.at(i);
        // One other character spoils the whole text: "+1-555" can be spelt, "anonymous" cannot,
        // and state "cb1" then leaves out the offer to use the caller's own number.
        if (!(c >= '0' && c <= '9') && c != '#' && c != '*' && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Builds the blank-separated list that play_prompts takes apart. Empty words add nothing, not even
// a blank, because a leading or doubled blank would later be split off as an empty file name.
void append_words(shared_string& list, const shared_string& words)
{
    if (words.empty())
        return;
    if (!list.empty())
        list.append(" ");
    list.append(words);
}

void append_words(shared_string& list, const char* words) { append_words(list, shared_string(words)); }

} // namespace

// Loads the dialogue of one call from its row. Each stored column is kept twice, as the working
// field and as the loaded_ copy the destructor compares against, so a new persistent field needs
// both.
extcall::extcall(int32_t call_id, int32_t leg_id) : call(call_id), leg(leg_id)
{
    table& cobjs = tables::cobjs;
    // The event entries pass leg 0 and so work on the leg named in the call's row; a caller that
    // knows better can name another.
    if (leg == 0)
        leg = cobjs.get(call, extcall_col_leg).to_int();
    port_ref = tables::legs.get(leg, extcall_col_id);
    account = cobjs.get(call, extcall_col_iu).to_int();
    state = loaded_is_ = cobjs.get(call, extcall_col_is);
    prompts = loaded_if_ = cobjs.get(call, col_if);
    dial_alias = loaded_i1_ = cobjs.get(call, extcall_col_i1);
    pin = loaded_i2_ = cobjs.get(call, col_i2);
    loaded_i3_ = cobjs.get(call, col_i3);
    talk_limit = loaded_i5_ = cobjs.get(call, extcall_col_i5);
    digits = loaded_i6_ = cobjs.get(call, extcall_col_i6);
    wrong_pins = loaded_i7_ = cobjs.get(call, col_i7).to_int();
    domain = cobjs.get(call, extcall_col_domain).to_int();
    // Column "i3" carries the number being dialled and, after the first blank, the ones to try
    // after it: "100 200 300" gives number "100" and alternatives "200 300".
    const int blank = loaded_i3_.find(" ");
    if (blank < 0) {
        number = loaded_i3_;
    } else {
        number = loaded_i3_.left(blank);
        alternatives = loaded_i3_.substr_from(blank + 1);
    }
}

// Stores the dialogue back, so changes made by an event take effect in the row only when the
// object goes out of scope. Code that reads these columns while the object lives sees the old
// values.
extcall::~extcall()
{
    table& cobjs = tables::cobjs;
    // There is nothing to store when the call was handed over (call is 0) or when its row
    // disappeared during the event, for instance through a hangup.
    if (call == 0 || !cobjs.exists(call))
        return;
    // Joins the two fields in the form the constructor splits; the comparison with loaded_i3_
    // works only while both use a single blank.
    shared_string i3 = number;
    if (!alternatives.empty()) {
        i3.append(" ");
        i3.append(alternatives);
    }
    bool changed = false;
    // Sets a column only when its value differs from the loaded one, and notes that the row needs
    // writing. An event that changes nothing therefore causes no row write.
    const auto store = [&](const shared_string& column, const shared_string& loaded, const shared_string& now) {
        if (now.equals(loaded))
            return;
        cobjs.set(call, column, now, false, false);
        changed = true;
    };
    store(extcall_col_is, loaded_is_, state);
    store(col_if, loaded_if_, prompts);
    store(extcall_col_i1, loaded_i1_, dial_alias);
    store(col_i2, loaded_i2_, pin);
    store(col_i3, loaded_i3_, i3);
    store(extcall_col_i5, loaded_i5_, talk_limit);
    store(extcall_col_i6, loaded_i6_, digits);
    if (wrong_pins != loaded_i7_) {
        // A count of 0 is stored as an empty column, not as "0".
        cobjs.set(call, col_i7, wrong_pins == 0 ? shared_string() : shared_string(wrong_pins), false, false);
        changed = true;
    }
    if (changed)
        cobjs.write_row(call, false);
}

// ---- what the call's rows say ----

bool extcall::owner_is_calling_card() const
{
    // Account 0 means no account and is ruled out before the users table is asked.
    return account != 0 && tables::users.get(account, extcall_col_type).equals("callingcards");
}

int32_t extcall::calling_card_row() const
{
    if (!owner_is_calling_card())
        return 0;
    // For a calling-card account the "id" column of its users row is the row id in callingcards. A
    // reference to a row that no longer exists counts as no card, so callers need to check only
    // for 0.
    const int32_t row = tables::users.get(account, extcall_col_id).to_int();
    return row != 0 && tables::callingcards.exists(row) ? row : 0;
}

shared_string extcall::caller_number() const
{
    // Taken from the From header stored with the call; empty when there is none.
    const shared_string from = tables::cobjs.get(call, shared_string("from"));
    if (from.empty())
        return shared_string();
    return name_addr::from_text(from).uri().number();
}

// ---- entry points ----

void extcall::start(const shared_string& dialled)
{
    // Brings the call back to a bare caller leg first: other legs are released with 486, timers
    // are cleared and the call is idle. This comes before the new dialogue so that nothing left
    // from an earlier attempt acts on it.
    set_call_object_state(call, shared_string());
    disconnect_other_legs(call, leg, 486, extcall_busy_here);
    clear_call_timers(call, false);
    set_call_state(call, call_state_idle);

    number = dialled;
    dial_alias.clear();
    pin.clear();
    talk_limit.clear();
    wrong_pins = 0;

    // Without a number the caller has to be asked, and the first question depends on who is
    // calling: an extension goes straight to the number, others must first name an extension
    // unless their caller ID identifies one.
    if (dialled.empty()) {
        const int32_t card = calling_card_row();
        const bool callback_card =
            card != 0 && tables::callingcards.get(card, shared_string("callback")).equals("true");
        // A calling card with callback leaves the call idle instead of answering it; otherwise it
        // is connected before the first prompt, so that prompt_code sees an answered call.
        if (!callback_card)
            set_call_state(call, call_state_connected);
        if (is_extension(account)) {
            state = "numw";
        } else {
            state = "enter_extension";
            // A leg already tied to an extension skips the caller ID lookup and is asked for the
            // extension number.
            if (tables::legs.get(leg, extcall_col_ext).empty()) {
                const shared_string global = to_global_number(domain, 0, caller_number());
                // The caller's number is put in global form and looked up as a cell phone. An
                // empty result skips the lookup and leaves the state at "enter_extension".
                const int32_t owner = global.empty() ? 0 : call_neighbours.find_cell_phone_owner(domain, global);
                if (owner != 0) {
                    dial_alias = account_name(owner);
                    digits.clear();
                    // Where the domain trusts caller IDs, a recognised cell phone replaces both
                    // extension and PIN. Otherwise it replaces only the extension, and the owner's
                    // PIN is loaded for the question that follows.
                    if (tables::domains.get(domain, shared_string("trust_callerid")).equals("true")) {
                        state = "numw";
                    } else {
                        pin = get_account_setting(owner, shared_string("mb_pin"));
                        state = "enter_pin";
                    }
                }
            }
        }
        prompts = get_prompts();
        play_prompts();
        return;
    }

    const shared_string col_cmc("cmc");
    // A customer code already on the call wins. Otherwise the address book entry for the dialled
    // number may supply one, and this has to happen before the dial plan's demand is checked
    // below, since a code found here spares the caller the question.
    if (tables::cobjs.get(call, col_cmc).empty()) {
        const shared_string global = to_global_number(domain, 0, dialled);
        const int32_t entry = call_neighbours.adrbook_find_number(domain, account, global);
        const shared_string cmc = entry != 0 ? tables::adrbook.get(entry, col_cmc) : shared_string();
        tables::cobjs.set(call, col_cmc, cmc, true, false);
    }
    dial_alias = account_name(account);
    if (is_extension(account)) {
        // The dial plan may ask for something before the call goes out: "c" a customer code, "p"
        // the PIN. The number field already holds the dialled number while the caller is being
        // asked.
        const shared_string demand =
            dialplan_match_for_extcall(account, dialled, tables::cobjs.get(call, shared_string("tp")).to_int());
        if (demand.equals("c") && tables::cobjs.get(call, col_cmc).empty()) {
            state = "ac";
            digits.clear();
            prompts = get_prompts();
            play_prompts();
            return;
        }
        if (demand.equals("p")) {
            state = "ap";
            digits.clear();
            // The PIN is that of the calling account itself, as dial_alias was just set to its
            // name.
            pin = get_account_setting(account, shared_string("mb_pin"));
            prompts = get_prompts();
            play_prompts();
            return;
        }
    }
    pin.clear();
    dial_number(shared_string(dialled), shared_string());
}

// Answers the call and asks for the account's PIN with a fresh count of wrong attempts. The call
// is connected before the prompt is played because play_prompts picks its response code from the
// call's state.
void extcall::ask_for_pin()
{
    clear_call_timers(call, false);
    set_call_state(call, call_state_connected);
    state = "enter_pin";
    digits.clear();
    wrong_pins = 0;
    pin = get_account_setting(account, shared_string("mb_pin"));
    prompts = get_prompts();
    play_prompts();
}

void extcall::ask_for_number()
{
    clear_call_timers(call, false);
    set_call_state(call, call_state_connected);
    // "numw" rather than "num", so that a low credit is announced once before the question.
    state = "numw";
    digits.clear();
    wrong_pins = 0;
    prompts = get_prompts();
    play_prompts();
}

// ---- dialling ----

void extcall::dial_number(const shared_string& dialled, const shared_string& limit)
{
    const shared_string target = dialled; // the caller may pass one of our own fields
    // A calling card that allows internal calls may reach an account of the same domain directly,
    // without going out through a trunk.
    if (owner_is_calling_card()) {
        const int32_t internal = find_account(domain, target);
        const int32_t card = calling_card_row();
        if (internal != 0 && card != 0 && tables::callingcards.get(card, shared_string("intern")).equals("true")) {
            log_call_line(domain, log_category_app, 7, "Extcall: Dialling internal account %s", target);
            const shared_string normal = db_neighbours.normalize_phone_number(domain, target);
            // The id is saved and call is zeroed before the handover, so the destructor does not
            // write this dialogue over the row of a call that now belongs to someone else.
            const int32_t handed = call;
            call = 0;
            pbx::dial_number(internal, get_dial_plan(internal), handed, normal);
            return;
        }
    }
    const int32_t plan = get_dial_plan(account);
    if (plan != 0)
        tables::cobjs.set(call, shared_string("dialplan"), shared_string(plan), true, false);
    number = target;
    talk_limit = limit;
    // True means the attempt was dealt with in some way, not that it succeeded; only an attempt
    // that nothing took up continues below.
    if (dial(target, extcall_first_priority, false))
        return;
    // A caller who has been answered hears why the call fails; one who has not gets a plain 404.
    if (call_is_active(call))
        set_state(shared_string("notallowed"));
    else
        hangup_call(call, 404, shared_string("Not Found"), false);
}

// Starts the outbound call and turns its result into a state. Returns false only when the result
// is none of those listed, leaving the caller free to try another number; refusals, missing credit
// and do-not-call hits count as handled and return true.
bool extcall::dial(const shared_string& dialled, int32_t priority, bool cell_leg)
{
    const shared_string target = dialled;
    // The call is placed in the name of dial_alias if that name resolves to an account, and
    // otherwise in that of the call's own account. Column "ia" is recorded only for an alias that
    // is an extension.
    const int32_t alias_account = dial_alias.empty() ? 0 : find_account(domain, dial_alias);
    const int32_t dialling = alias_account != 0 ? alias_account : account;
    if (alias_account != 0 && is_extension(alias_account))
        tables::cobjs.set(call, shared_string("ia"), shared_string(alias_account), true, false);

    int32_t out_leg = 0;
    switch (start_outbound_call(out_leg, call, leg, dialling, target, priority, cell_leg)) {
    case outbound_started:
        number = target;
        set_state(shared_string("noise"));
        return true;
    case outbound_no_credit:
        set_state(shared_string("empty"));
        return true;
    // The call was passed on by start_outbound_call, so this object lets go of it. Code running
    // after dial returns true must not rely on call being set.
    case outbound_dialled:
        call = 0;
        return true;
    case outbound_refused:
        hangup_leg(call, leg, 403, shared_string("Forbidden"));
        return true;
    case outbound_user_dnc:
        set_state(shared_string("dncu"));
        return true;
    case outbound_domain_dnc:
        set_state(shared_string("dncd"));
        return true;
    default:
        return false;
    }
}

// ---- states and prompts ----

void extcall::set_state(const shared_string& new_state)
{
    // State is assigned before anything else because get_prompts and play_prompts read the field.
    // Passing the state field itself would alias it, which is why on_prompt_end hands in a copy.
    state = new_state;
    if (const state_entry* entry = find_state(state))
        set_call_object_state(call, shared_string(entry->timing));
    // Limits how long the caller stays in these two states; the timer returns through on_timeout
    // under the name "hang-up".
    if (extcall_is_one_of(state, {"busy", "error"}))
        set_leg_timer(call, leg, 30000, shared_string("hang-up"), shared_string(), false);
    // Here the media comes from the outside leg, so no prompt is prepared. A dialog state without
    // a file is posted with 183, and then the two ports are connected if there is an outside leg.
    if (state.equals("ringing2")) {
        if (!caller_leg_alive())
            return;
        post_dialog_state(leg, port_ref, shared_string(), false, false, false, shared_string(), 183,
                          shared_string("Session Progress"), false);
        const int32_t outside = find_other_leg(call, leg);
        if (outside != 0)
            post_connect_calls(tables::legs.get(outside, extcall_col_id), port_ref);
        return;
    }
    prompts = get_prompts();
    if (!prompts.empty())
        play_prompts();
}

// Derives the list from the state and the current rows without changing either. Entries such as
// "space20" stand in the list like files and are sent in their turn by play_prompts.
shared_string extcall::get_prompts()
{
    shared_string list;
    if (state.equals("noise")) {
        append_words(list, "$m/noise.wav");
    } else if (state.equals("ringing1")) {
        // The ringback tone gives way to "space10" when the outside leg's trunk has early media
        // switched off; a missing outside leg or trunk keeps the tone.
        const int32_t outside = find_other_leg(call, leg);
        const int32_t trunk = outside != 0 ? tables::legs.get(outside, extcall_col_trunk).to_int() : 0;
        const bool no_early_media =
            trunk != 0 && tables::trunks.get(trunk, shared_string("earlymedia")).equals("false");
        append_words(list, no_early_media ? "space10" : "$t/ringback.wav");
    } else if (extcall_is_one_of(state, {"ringing2", "connected"})) {
        // nothing to play
    } else if (state.equals("notallowed")) {
        append_words(list, "$a/ex_permission.wav $a/ex_not_allowed.wav space20");
    } else if (state.equals("enter_extension")) {
        append_words(list, "$a/ex_enter_extension_number.wav space20");
    } else if (extcall_is_one_of(state, {"enter_pin", "ap"})) {
        append_words(list, "$a/ex_enter_access_code.wav space20");
    } else if (state.equals("ac")) {
        append_words(list, "$a/ex_enter_customer_id.wav");
        // The request to confirm with the pound key is left out when the domain's "cmcmode" is a
        // number.
        if (!tables::domains.get(domain, shared_string("cmcmode")).is_number())
            append_words(list, "$a/code_pound_confirm.wav");
        append_words(list, "space20");
    } else if (state.equals("num")) {
        append_words(list, "$a/ex_enter_number.wav space20");
    } else if (state.equals("numw")) {
        append_words(list, credit_announcement());
        append_words(list, "$a/ex_enter_number.wav space20");
    } else if (extcall_is_one_of(state, {"wrong_pin", "wap"})) {
        append_words(list, "$a/ex_wrong_pin_try_again.wav space20");
    } else if (extcall_is_one_of(state, {"wac", "id_not_exist", "error"})) {
        append_words(list, "$a/ex_wrong_id.wav space20");
    } else if (state.equals("permission")) {
        append_words(list, "$a/ex_permission.wav space20");
    } else if (state.equals("wait")) {
        append_words(list, "$a/pb_hold.wav");
    } else if (state.equals("wait_server")) {
        append_words(list, "$m/noise.wav");
    } else if (state.equals("disconnected")) {
        append_words(list, "$a/ex_disconnected.wav space50 $a/busy.wav");
    } else if (state.equals("empty")) {
        append_words(list, "$a/ex_empty.wav space20");
    } else if (state.equals("dncu")) {
        append_words(list, "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20");
    } else if (state.equals("dncd")) {
        append_words(list, "$a/ex_do_not_call1.wav space20");
    } else if (state.equals("dnc2")) {
        append_words(list, "$a/ex_do_not_call3.wav");
    } else if (state.equals("busy")) {
        append_words(list, "$a/busy.wav space10");
    } else if (state.equals("cb1")) {
        // Choice 1, the caller's own number, is offered only when that number can be spelt out;
        // choice 2, another number, is always offered.
        const shared_string caller = caller_number();
        if (is_spellable_number(caller)) {
            append_words(list, "$a/mb_use_caller_id.wav");
            append_words(list, call_neighbours.say_characters(caller, shared_string()));
            append_words(list, "$a/bi_press_1.wav");
        }
        append_words(list, "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20");
    } else if (state.equals("cb2")) {
        append_words(list, "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav");
    } else {
        log_call_line(domain, log_category_app, 0, "Extcall: Illegal state %s", state);
    }
    return list;
}

// Returns the words for the remaining credit, or an empty list when there is no card, no
// threshold, no holder, no credit value or no reason to speak.
shared_string extcall::credit_announcement() const
{
    const int32_t card = calling_card_row();
    if (card == 0)
        return shared_string();
    const shared_string threshold_text = tables::callingcards.get(card, shared_string("balthres"));
    if (threshold_text.empty())
        return shared_string();
    // Nobody to speak of, or an account without a credit value (no
    // limit): there is no credit to announce.
    const int32_t holder = dial_alias.empty() ? 0 : find_account(domain, dial_alias);
    const shared_string credit_text = tables::users.get(holder, shared_string("credit"));
    if (holder == 0 || credit_text.empty())
        return shared_string();
    decimal_amount credit, threshold;
    int order = 0;
    // A text that does not parse, or a comparison that fails, keeps the announcement silent. So
    // does an order of 0 or more: a credit of 5 against a threshold of 5 is not announced.
    if (!decimal_amount::parse(credit_text, credit) || !decimal_amount::parse(threshold_text, threshold) ||
        !decimal_compare(credit, threshold, order) || order >= 0)
        return shared_string();
    shared_string list("$a/ex_your_credit.wav");
    append_words(list, call_neighbours.say_decimal(credit_text, tables::cobjs.get(call, shared_string("lang"))));
    append_words(list, "space10");
    return list;
}

bool extcall::caller_leg_alive() const
{
    // The row must exist before its state is worth reading, as the leg may already have been
    // removed.
    return leg != 0 && tables::legs.exists(leg) &&
           tables::legs.get(leg, extcall_col_state).not_equals(leg_state_terminated);
}

// Takes the first entry off the list and sends it; returns false when nothing was sent, which
// on_prompt_end takes as the end of the list.
bool extcall::play_prompts()
{
    if (prompts.empty())
        return false;
    // With "$a/ex_enter_number.wav space20" the file is sent now and "space20" stays in prompts
    // for the next on_prompt_end.
    const int blank = prompts.find(" ");
    const shared_string file = blank < 0 ? prompts : prompts.left(blank);
    prompts = blank < 0 ? shared_string() : prompts.substr_from(blank + 1).trim_set(shared_string(" \t\r\n"));
    // A caller whose leg is ending hears nothing more.
    if (!caller_leg_alive())
        return false;
    const int32_t code = prompt_code(call);
    // These waiting states repeat their sound until an outside event changes the state, and
    // on_prompt_end accordingly has no case for them.
    const bool repeat = extcall_is_one_of(state, {"noise", "ringing1", "ringing2", "wait_server"});
    const bool cache = extcall_is_one_of(state, {"noise", "ringing1"});
    post_dialog_state(leg, port_ref, file, repeat, !repeat, cache, shared_string(), code, prompt_reason(code), false);
    return true;
}

void extcall::send_progress()
{
    // Posts the dialog state without a file, with 200 or 183 as the call stands; a leg that is
    // gone or terminated gets nothing.
    if (!caller_leg_alive())
        return;
    const int32_t code = prompt_code(call);
    post_dialog_state(leg, port_ref, shared_string(), false, false, false, shared_string(), code, prompt_reason(code),
                      false);
}

// ---- events ----

void extcall::on_prompt_end()
{
    // The next entry goes first; the state is looked at only when the list is used up.
    if (play_prompts())
        return;
    if (extcall_is_one_of(state, {"notallowed", "enter_extension", "enter_pin", "ap", "ac", "num", "id_not_exist",
                          "permission", "empty", "dncu", "dncd", "cb1"})) {
        // Asks the same question again, rebuilding the list from the current rows. The copy keeps
        // the argument independent of the field that set_state assigns.
        set_state(shared_string(state));
    } else if (state.equals("numw")) {
        // Repeats go on as "num", which has the same question without the credit announcement.
        set_state(shared_string("num"));
    } else if (state.equals("wrong_pin")) {
        // The three "wrong" states speak their message once and then return to the question they
        // belong to.
        set_state(shared_string("enter_pin"));
    } else if (state.equals("wap")) {
        set_state(shared_string("ap"));
    } else if (state.equals("wac")) {
        set_state(shared_string("ac"));
    } else if (state.equals("wait")) {
        dial_number(shared_string(number), shared_string());
    } else if (extcall_is_one_of(state, {"disconnected", "dnc2"})) {
        hangup_call(call, 486, extcall_busy_here, false);
    } else if (extcall_is_one_of(state, {"busy", "error"})) {
        // A confirmed cell leg gets another chance: after the busy or error prompt it is asked for
        // a new number, while others are hung up.
        if (tables::legs.get(leg, col_cell_leg).equals("confirmed")) {
            digits.clear();
            set_state(shared_string("num"));
        } else {
            hangup_call(call, 486, extcall_busy_here, false);
        }
    }
}

// Handles ringing from the outside leg; the first argument is not used. The call becomes alerting
// unless it is already alerting or active, so an answered call is never set back.
void extcall::on_provisional(bool, bool has_sdp)
{
    const shared_string call_state = extcall_call_column(call, "state");
    if (!is_active_leg_state(call_state) && call_state.not_equals(call_state_alerting))
        set_call_state(call, call_state_alerting);

    bool early_media = has_sdp;
    const int32_t outside = find_other_leg(call, leg);
    // A trunk can be set to have the SDP of its 18x responses ignored; the response then counts as
    // plain ringing and the caller hears the local tone.
    const int32_t trunk = outside != 0 ? tables::legs.get(outside, extcall_col_trunk).to_int() : 0;
    if (early_media && trunk != 0 && tables::trunks.get(trunk, shared_string("ignore_18x_sdp")).equals("true")) {
        log_call_line(domain, log_category_trunk, 6, "Trunk %s: Ignoring the SDP due to the trunk setting",
                      tables::trunks.get(trunk, shared_string("name")));
        early_media = false;
    }
    // Early media is accepted even after local ringback has begun, but plain ringing acts only in
    // "noise", so repeated ringing responses do not restart the tone.
    if (extcall_is_one_of(state, {"noise", "ringing1"}) && early_media) {
        if (caller_leg_alive())
            post_dialog_state(leg, port_ref, shared_string(), false, false, false, shared_string(), 183,
                              shared_string("Session Progress"), false);
        digits.clear();
        set_state(shared_string("ringing2"));
    } else if (state.equals("noise")) {
        digits.clear();
        set_state(shared_string("ringing1"));
    }
}

void extcall::on_final_response(int32_t status, const shared_string& reason, const shared_string& port)
{
    // The port has to belong to a leg of this very call; a late response from a leg that is gone
    // is dropped without touching the state.
    if (port.empty())
        return;
    const int32_t failed = tables::legs.find2(extcall_col_id, port, extcall_col_ref, shared_string(call));
    if (failed == 0)
        return;
    tables::cobjs.set(call, shared_string("sc"), shared_string(status), true, false);

    int32_t trunk_leg = 0;
    // The trunk may sit on the failed leg or on the leg opposite it. Without one there is neither
    // failover nor a further number.
    if (!tables::legs.get(failed, extcall_col_trunk).empty()) {
        trunk_leg = failed;
    } else {
        const int32_t other = find_other_leg(call, failed);
        if (other != 0 && !tables::legs.get(other, extcall_col_trunk).empty())
            trunk_leg = other;
    }
    if (trunk_leg != 0) {
        const int32_t trunk = tables::legs.get(trunk_leg, extcall_col_trunk).to_int();
        // Failover redials the same number, starting from the failed leg's "prio" instead of
        // extcall_first_priority. The arguments are copied because dial can replace number.
        const bool failover = trunk_failover_check(trunk, status, tables::legs.get(trunk_leg, shared_string("number")));
        const bool cell_leg = !tables::legs.get(failed, col_cell_leg).empty();
        if (failover && dial(shared_string(number), tables::legs.get(trunk_leg, shared_string("prio")).to_int(),
                             cell_leg))
            return;
        if (!alternatives.empty()) {
            // Moves on by one number for each failure: "200 300" makes number "200" and leaves
            // "300", and dialling starts again at the first priority.
            const int blank = alternatives.find(" ");
            number = blank < 0 ? alternatives : alternatives.left(blank);
            alternatives = blank < 0 ? shared_string() : alternatives.substr_from(blank + 1);
            if (dial(shared_string(number), extcall_first_priority, cell_leg))
                return;
        }
    }
    // A connected caller hears busy for 486 and the error prompt for other codes; otherwise the
    // status is passed on as the call's own final response.
    if (extcall_call_column(call, "state").equals(call_state_connected))
        set_state(shared_string(status == 486 ? "busy" : "error"));
    else
        hangup_call(call, status, reason, false);
}

void extcall::on_hangup(int32_t hung_up, int32_t primary)
{
    // When the primary leg ends, the whole call ends with it. The end of another leg matters only
    // in state "connected", as failures before that arrive through on_final_response.
    if (hung_up == primary) {
        tables::cobjs.set(call, shared_string("sc"), shared_string("487"), true, false);
        hangup_call(call, 487, extcall_busy_here, false);
        return;
    }
    if (state.not_equals("connected"))
        return;
    const shared_string trunk = tables::legs.get(leg, extcall_col_trunk);
    const shared_string ext = tables::legs.get(leg, extcall_col_ext);
    if (!ext.empty() && get_account_setting(ext.to_int(), shared_string("euse")).equals("teams")) {
        hangup_call(call, 486, extcall_busy_here, false);
    } else if (trunk.empty() || ext.empty()) {
        hangup_call(call, 486, extcall_busy_here, false);
    } else {
        const shared_string menu = tables::domains.get(domain, shared_string("code_cm"));
        if (tables::legs.get(leg, col_cell_leg).equals("confirmed") && !menu.empty()) {
            // The account and type must be in the row before the menu starts, since the menu is
            // given only the call id and this object no longer stores anything once call is 0.
            tables::cobjs.set(call, extcall_col_iu, ext, false, false);
            tables::cobjs.set(call, extcall_col_type, shared_string("starcode"), false, false);
            tables::cobjs.write_row(call, false);
            const int32_t handed = call;
            call = 0; // the star-code menu owns the call now
            call_neighbours.star_code_process(handed, menu, 1);
        } else {
            set_state(shared_string("busy"));
        }
    }
}

void extcall::on_timeout(const shared_string& name, const shared_string& argument, int32_t timer_leg)
{
    if (name.equals("hang-up")) {
        log_call_line(domain, log_category_trunk, 5, "Trunk: Disconnect timeout");
        on_hangup(timer_leg, tables::cobjs.get(call, extcall_col_leg).to_int());
        disconnect_other_legs(call, leg, 486, extcall_busy_here);
        set_state(shared_string("disconnected"));
    } else if (name.equals("send-input")) {
        on_dtmf(argument);
    } else if (name.equals("request-timeout")) {
        // A request without an answer is treated as a 408 from that leg, so it can lead to
        // failover and further numbers like a real response.
        on_final_response(408, shared_string("Request Timeout"), tables::legs.get(timer_leg, extcall_col_id));
    } else if (name.equals("max_call_duration")) {
        log_call_line(domain, log_category_app, 5, "Hangup: Due to max duration");
        hangup_call(call, 486, extcall_busy_here, false);
    } else {
        log_call_line(domain, log_category_app, 0, "Hangup reason: %s", name);
    }
}

// ---- the dispatchers' entries ----

void extcall_on_provisional(int32_t call, bool has_body) { extcall(call, 0).on_provisional(false, has_body); }
// The temporary object lives until the end of the statement, so its destructor has stored the
// dialogue by the time this function returns. The other entries work the same way.
void extcall_set_state(int32_t call, const shared_string& state) { extcall(call, 0).set_state(state); }
void extcall_on_final_response(int32_t call, int32_t code, const shared_string& reason, const shared_string& port)
{
    extcall(call, 0).on_final_response(code, reason, port);
}
void extcall_on_hangup(int32_t call, int32_t leg, int32_t main_leg) { extcall(call, 0).on_hangup(leg, main_leg); }
void extcall_on_prompt_end(int32_t call) { extcall(call, 0).on_prompt_end(); }
void extcall_on_dtmf(int32_t call, const shared_string& key) { extcall(call, 0).on_dtmf(key); }
void extcall_on_timeout(int32_t call, const shared_string& name, const shared_string& argument, int32_t leg)
{
    extcall(call, 0).on_timeout(name, argument, leg);
}

} // namespace pbx
