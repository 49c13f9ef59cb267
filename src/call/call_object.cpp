/*
 * Creates leg rows and moves calls and legs from state to state, passing real changes on to the
 * busy-lamp states, the domain's call list and the scripts. set_leg_state and set_call_state don't
 * call each other, so whoever changes a leg also decides about the state of its call. Both compare
 * the new state with the stored one first, so a repeated state is not announced twice. Both store
 * it before announcing, because log_call_state and leg_event_name read the tables again. Legs
 * belong to a call through `ref`, which holds the call's row id.
 */
#include "call/call_object.h"

#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "presence/call_list.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

const shared_string call_object_col_ref("ref");
const shared_string call_object_col_id("id");
const shared_string call_object_col_domain("domain");
const shared_string call_object_col_cid("cid");
const shared_string call_object_col_ext("ext");
const shared_string col_inbound("inbound");
const shared_string call_object_col_from("from");
const shared_string call_object_col_to("to");
const shared_string call_object_col_state("state");
const shared_string col_prevstate("prevstate");
const shared_string call_object_col_start("start");
const shared_string col_sec("sec");
const shared_string call_object_col_t0("t0");
const shared_string call_object_col_t1("t1");
const shared_string call_object_col_tr("tr");
const shared_string call_object_col_iu("iu");
const shared_string call_object_col_leg("leg");
const shared_string call_object_col_type("type");

const shared_string call_object_text_true("true");
const shared_string call_object_text_false("false");

// Sets one column only; create_leg calls write_row once after its last column, and new columns
// belong before that call.
void set_value(table& t, int32_t id, const shared_string& column, const shared_string& value)
{
    t.set(id, column, value, false, false);
}

// The row references of "cobjs", "legs" and "users" are decimal texts.
int32_t row_ref(const shared_string& text) { return text.to_int(); }

// Account 0 means that no account is linked, so callers may pass a reference column or a failed
// lookup unchecked.
void call_object_refresh_dialog_state(int32_t account)
{
    if (account != 0)
        calculate_dialog_state(account);
}

// The event of a leg with an extension that went from `old_state` to
// `new_state`; null when there is none.
const char* leg_event_name(int32_t leg, int32_t call, int32_t ext, const shared_string& inbound,
                           const shared_string& old_state, const shared_string& new_state)
{
    // A called leg. Holding and onhold give no event, and a leg that ends without having rung
    // counts as hung up, even when its old state is still empty.
    if (inbound.equals(call_object_text_false)) {
        if (new_state.equals(leg_state_alerting))
            return "call-received";
        if (new_state.equals(leg_state_connected))
            return "call-answered";
        if (!new_state.equals(leg_state_terminated))
            return nullptr;
        if (!old_state.equals(leg_state_alerting))
            return "call-hungup";
        // Missed only when no other leg of the call still rings the same
        // extension: with several registrations ringing, the last one
        // that stops is the missed call.
        const resultset same =
            tables::legs.list2(call_object_col_ref, shared_string(call), call_object_col_ext, shared_string(ext));
        // set_leg_state has already stored the new state, so this leg itself reads as terminated.
        // Example: legs 11 and 12 of one call ring extension 40. When 11 stops, 12 is still
        // alerting and the event is "call-hungup"; when 12 stops next, none is left ringing and
        // the event is "call-missed".
        for (int32_t other : same)
            if (other != leg && tables::legs.get(other, call_object_col_state).equals(leg_state_alerting))
                return "call-hungup";
        return "call-missed";
    }
    // The word is tested explicitly instead of taking every other value as inbound, so a leg with
    // an empty `inbound` gives no event.
    if (inbound.equals(call_object_text_true)) {
        if (new_state.equals(leg_state_ringback))
            return "call-dialed-ringing";
        if (new_state.equals(leg_state_connected))
            return "call-dialed-answered";
        if (new_state.equals(leg_state_terminated))
            return "call-hungup";
    }
    return nullptr;
}

} // namespace

int32_t create_leg(bool inbound, const shared_string& port, const shared_string& call_id,
                   const shared_string& from, const shared_string& to, int32_t call, bool tls)
{
    const shared_string domain = tables::cobjs.get(call, call_object_col_domain);
    table& legs = tables::legs;
    // Row id 0 means that no row was created; the function then returns 0 before it writes a
    // column or touches the gauges.
    const int32_t leg = legs.create(false);
    if (leg == 0)
        return 0;
    set_value(legs, leg, call_object_col_id, port);
    set_value(legs, leg, call_object_col_domain, domain);
    set_value(legs, leg, call_object_col_cid, call_id);
    set_value(legs, leg, call_object_col_ref, shared_string(call));
    if (tls)
        set_value(legs, leg, col_sec, call_object_text_true);
    // "false" is written out instead of leaving the column empty, because leg_event_name compares
    // with both words and would find no event for an empty one.
    set_value(legs, leg, col_inbound, inbound ? call_object_text_true : call_object_text_false);
    set_value(legs, leg, call_object_col_from, from);
    set_value(legs, leg, call_object_col_to, to);
    set_value(legs, leg, call_object_col_start, time_ms::now().to_text());
    // Neither `state` nor `ext` is set here. Until `ext` is filled, set_leg_state changes the
    // state but emits no call event.
    legs.write_row(leg, false);

    const int64_t now = ticks_now();
    // The gauges are counted after the row exists, so the new leg is included in both the global
    // and the domain's numbers.
    usage_set_call_gauges(now, tables::cobjs.size(), legs.size());
    usage_set_domain_calls(now, row_ref(domain), tables::cobjs.count(call_object_col_domain, domain),
                           legs.count(call_object_col_domain, domain));
    return leg;
}

void set_call_state(int32_t call, const char* state)
{
    table& cobjs = tables::cobjs;
    // Only a real change is logged and announced, and the state is set first because
    // log_call_state reads it back from the row. The stamps and write_row below run for a repeated
    // state too.
    if (!cobjs.get(call, call_object_col_state).equals(state)) {
        cobjs.set(call, call_object_col_state, shared_string(state), false, false);
        log_call_state(call);
    }
    // One time text serves both stamps. A call that goes idle, alerting, connected gets `t0` at
    // idle and `t1` at connected; a call whose first state is connected gets the same text in
    // both.
    const shared_string now = time_ms::now().to_text();
    if (cobjs.get(call, call_object_col_t0).empty())
        cobjs.set(call, call_object_col_t0, now, false, false);
    if (cobjs.get(call, call_object_col_t1).empty() && shared_string(state).equals(call_state_connected))
        cobjs.set(call, call_object_col_t1, now, false, false);
    cobjs.write_row(call, false);
}

void log_call_state(int32_t call)
{
    table& cobjs = tables::cobjs;
    const int32_t domain = row_ref(cobjs.get(call, call_object_col_domain));
    const bool global = log_enabled(log_category_app, 8);
    // The two logs are asked separately, since either can take the line alone. A call without a
    // domain has domain 0 and can reach only the global log.
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_app, 8);
    if (global || local) {
        shared_string text;
        format_text(text, "Call state for call object %d: %s", 2, format_arg_int(call),
                    format_arg_string(cobjs.get(call, call_object_col_state)));
        if (global)
            log_add_message_global(domain, text, shared_string(), log_category_app, 8);
        if (local)
            log_add_message_domain(domain, text, shared_string(), log_category_app, 8);
    }
    // These refreshes don't depend on the log levels and must stay outside the block above. An
    // extension with two legs in the call is refreshed twice.
    send_acd_user_state(domain);
    call_object_refresh_dialog_state(row_ref(cobjs.get(call, call_object_col_iu)));
    const resultset legs = tables::legs.list(call_object_col_ref, shared_string(call));
    for (int32_t leg : legs)
        call_object_refresh_dialog_state(row_ref(tables::legs.get(leg, call_object_col_ext)));
}

void set_leg_state(int32_t leg, const char* state)
{
    table& legs = tables::legs;
    const shared_string new_state(state);
    // The old state is kept in a local copy because the column is overwritten below, while the
    // choice of event and the ringback test still need it.
    const shared_string old_state = legs.get(leg, call_object_col_state);
    if (old_state.equals(new_state))
        return;
    // A terminated leg stays terminated, and nothing changed that could be
    // announced: a late answer on it gives no "call-answered".
    if (old_state.equals(leg_state_terminated))
        return;

    legs.set(leg, col_prevstate, old_state, false, false);
    legs.set(leg, call_object_col_state, new_state, false, false);
    legs.write_row(leg, false);

    // From here on the new state is stored, so the busy-lamp and event steps below work on the
    // changed row.
    const int32_t call = row_ref(legs.get(leg, call_object_col_ref));
    const int32_t ext = row_ref(legs.get(leg, call_object_col_ext));
    if (ext != 0) {
        calculate_dialog_state(ext);
        send_acd_user_state(row_ref(tables::cobjs.get(call, call_object_col_domain)));
    }
    // A CO line seized by this leg shows its state on the line's account.
    const int32_t coline = tables::colines.find(call_object_col_leg, shared_string(leg));
    if (coline != 0)
        call_object_refresh_dialog_state(tables::users.find2(call_object_col_type, shared_string("colines"),
                                                             call_object_col_id, shared_string(coline)));

    // A leg without an extension ends here: it emits no event and never sets `tr` to
    // "localhangup".
    if (ext == 0)
        return;
    const shared_string inbound = legs.get(leg, col_inbound);
    const char* event = leg_event_name(leg, call, ext, inbound, old_state, new_state);
    if (!event)
        return;
    // The caller gave up while it heard ringback. A reason the call's
    // application gave first stays: a call it ended as missed (nobody
    // answered, the caller hung up while it rang) keeps counting as missed
    // for the extension that rang.
    if (inbound.equals(call_object_text_true) && new_state.equals(leg_state_terminated) &&
        old_state.equals(leg_state_ringback) && tables::cobjs.get(call, call_object_col_tr).empty()) {
        // Example: an inbound leg goes from ringback to terminated while `tr` is empty, so `tr`
        // becomes "localhangup" and the event is "call-hungup". If `tr` already holds a reason,
        // only the event follows. The reason is stored before the event goes out.
        tables::cobjs.set(call, call_object_col_tr, shared_string("localhangup"), false, false);
        tables::cobjs.write_row(call, false);
    }
    call_neighbours.jsEmitCallEvent(event, call, leg, ext);
}

bool is_active_leg_state(const shared_string& state)
{
    return state.equals(leg_state_connected) || state.equals(leg_state_holding) ||
           state.equals(leg_state_onhold);
}

} // namespace pbx
