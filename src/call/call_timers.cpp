/*
 * Keeps the pending timers of the calls and, when one expires, hands it to the application that
 * owns the call. Setting a timer clears the earlier ones of the same name unless they are kept,
 * appends a record to the shared list call_timers and schedules a callback that carries only the
 * record's id. On expiry, call_timer_callback looks the id up, removes the record and lets
 * call_timeout choose the handler by the call's type. Two lookups, for the longest call duration
 * and for the user of a dial plan, stand apart from this at the end.
 */
#include "call/call_timers.h"

#include <climits>

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/charging.h"
#include "call/dialplan/extcall.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"

namespace pbx {

call_timer_list call_timers;

namespace {

const shared_string call_timers_col_type("type");
const shared_string call_timers_col_domain("domain");
const shared_string call_timers_col_id("id");
const shared_string col_name("name");
const shared_string name_charge_tick("tocrg");
const shared_string name_next_hunt("next_hunt");
const shared_string name_ivr_timeout("ivrto");
const shared_string col_state_word("is");
const shared_string hunt_connected("connected");

void arm(call_timer& t, int64_t delay_ms)
{
    // Multiplying before dividing keeps the precision when the frequency is no multiple of 1000:
    // at 32768 ticks per second, 10 ms gives 327 ticks, while dividing first would give 320. The
    // callback gets the id and not the pointer, so an expiry can find out that its record is gone.
    const int64_t ticks = delay_ms * counter_frequency / 1000;
    t.timer.callback(ctrl_timer_queue, ticks, callback_argument(call_timer_callback, t.id));
}

// Erases the call's records that match.
template <class Match>
void erase_of_call(int32_t call, Match match)
{
    call_timer* t = call_timers.first_of_call(call);
    while (t) {
        // The next record is read before the match, because erase deletes the current one together
        // with its links.
        call_timer* following = t->call_next;
        if (match(*t))
            call_timers.erase(t);
        t = following;
    }
}

} // namespace

// ---- the list ----

int32_t call_timer_list::take_id()
{
    for (;;) {
        const int32_t id = next_id;
        // Ids run from 1 to INT32_MAX and then start again at 1, so an id can come round while an
        // old timer still holds it; the test below skips those. A start value of 0 is never handed
        // out: it is rejected and the next try is 1.
        next_id = next_id >= INT32_MAX || next_id < 1 ? 1 : next_id + 1;
        if (id >= 1 && !by_id_.contains(id))
            return id;
    }
}

// Enters the new record in three places: the list of all timers in order of creation, the chain of
// its call and the id index. The list owns the record and erase must undo all three. The timer is
// not scheduled yet; arm does that.
call_timer* call_timer_list::append(int32_t call, int32_t leg, const shared_string& name,
                                    const shared_string& argument, bool keep)
{
    call_timer* t = new call_timer;
    t->id = take_id();
    t->call = call;
    t->leg = leg;
    t->name = name;
    t->argument = argument;
    t->keep = keep;

    t->prev = tail_;
    (tail_ ? tail_->next : head_) = t;
    tail_ = t;
    ++count_;

    // The reference points into the map, where a call without timers gets a null entry first. New
    // records go to the front: after timers A and B of one call, the entry is B, with A as its
    // call_next.
    call_timer*& first = by_call_[call];
    t->call_next = first;
    if (first)
        first->call_prev = t;
    first = t;

    by_id_.emplace(t->id, t);
    return t;
}

// Unlinks the record from all three places, deletes it and returns its successor in the list of
// all timers, not in the call's chain. The pointer passed in is invalid afterwards.
call_timer* call_timer_list::erase(call_timer* t)
{
    call_timer* following = t->next;
    (t->prev ? t->prev->next : head_) = t->next;
    (t->next ? t->next->prev : tail_) = t->prev;
    --count_;

    // A record in the middle or at the end of the chain is bypassed. If it is the first, the map
    // entry moves to the next record; if it is the only one, the entry is removed, so
    // first_of_call returns null and ended calls leave nothing in the map.
    if (t->call_prev) {
        t->call_prev->call_next = t->call_next;
    } else if (t->call_next) {
        by_call_[t->call] = t->call_next;
    } else {
        by_call_.erase(t->call);
    }
    // For a removed first record call_prev is null, which marks the next one as the new first.
    if (t->call_next)
        t->call_next->call_prev = t->call_prev;

    by_id_.erase(t->id);
    // The timeout's destructor cancels it when it is still scheduled.
    delete t;
    return following;
}

void call_timer_list::clear()
{
    // Each erase moves head_ on, so the loop ends with an empty list and empty indexes.
    while (head_)
        erase(head_);
}

call_timer* call_timer_list::find(int32_t id) const
{
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

call_timer* call_timer_list::first_of_call(int32_t call) const
{
    const auto it = by_call_.find(call);
    return it == by_call_.end() ? nullptr : it->second;
}

// ---- arming and clearing ----

void set_leg_timer(int32_t call, int32_t leg, int64_t delay_ms, const shared_string& name,
                   const shared_string& argument, bool keep)
{
    // A timer set again replaces the pending one of the same call, leg and name. Kept timers are
    // not cleared here, so several kept ones with the same name can run side by side.
    clear_leg_timer(call, leg, name);
    arm(*call_timers.append(call, leg, name, argument, keep), delay_ms);
}

void set_call_timer(int32_t call, int64_t delay_ms, const shared_string& name, const shared_string& argument)
{
    // This clears the name on every leg, not just on leg 0: a call timer "x" also replaces a leg
    // timer "x" of the same call, unless that one is kept.
    clear_call_timer(call, name);
    arm(*call_timers.append(call, 0, name, argument, false), delay_ms);
}

void clear_leg_timer(int32_t call, int32_t leg, const shared_string& name)
{
    erase_of_call(call, [&](const call_timer& t) { return !t.keep && t.leg == leg && t.name.equals(name); });
}

void clear_call_timer(int32_t call, const shared_string& name)
{
    erase_of_call(call, [&](const call_timer& t) { return !t.keep && t.name.equals(name); });
}

void clear_call_timers(int32_t call, bool all)
{
    // Without `all`, kept timers survive and still fire as long as the call object exists.
    erase_of_call(call, [&](const call_timer& t) { return all || !t.keep; });
}

call_timer* erase_call_timer(call_timer* record) { return call_timers.erase(record); }

void cancel_all_call_timers() { call_timers.clear(); }

// ---- expiry ----

void call_timer_callback(int32_t id)
{
    call_timer* t = call_timers.find(id);
    // Either the record was erased or its call object no longer exists; both end in the same log
    // line.
    if (!t || !tables::cobjs.exists(t->call)) {
        if (log_enabled(log_category_general, 2)) {
            shared_string text;
            format_text(text, "Call object callback %d could not be executed", 1, format_arg_int(id));
            log_add_message_global(0, text, shared_string(), log_category_general, 2);
        }
        // It can never run: its call is gone for good.
        if (t)
            call_timers.erase(t);
        return;
    }
    const int32_t call = t->call;
    const int32_t leg = t->leg;
    // The values are copied because erase deletes the record. It goes before the handler runs, so
    // a handler can set the same name again or clear the call's timers without meeting the expired
    // record.
    const shared_string name = t->name;
    const shared_string argument = t->argument;
    // A timer fires once; a kept one as well, so it goes too.
    call_timers.erase(t);
    call_timeout(call, leg, name, argument);
}

void call_timeout(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument)
{
    // The charge tick belongs to the leg and not to an application, so it is handled before the
    // type is looked at and works for every call type. It returns before the timeout log line.
    if (name.equals(name_charge_tick)) {
        charge_tick(call, leg, tables::legs.get(leg, call_timers_col_id), shared_string(), false,
                    argument.equals("true"));
        return;
    }
    table& cobjs = tables::cobjs;
    const shared_string type = cobjs.get(call, call_timers_col_type);
    log_for_call(cobjs.get(call, call_timers_col_domain).to_int(), log_category_general, 9, [&] {
        shared_string text;
        format_text(text, "Port %d: Timeout type=%d arg1=%s arg2=%s", 4, format_arg_int(call),
                    format_arg_string(type), format_arg_string(name), format_arg_string(argument));
        return text;
    });

    const call_application_services& apps = call_applications;
    // The type is read at expiry, so a timer set before the call changed its application goes to
    // the new one. Hunt and ivrnode test the name here, and a timer with another name passes
    // without effect; the other handlers get the name if they need it.
    if (type.equals(call_type_attendant)) {
        apps.attendant_on_timeout(call, name, argument);
    } else if (type.equals(call_type_hunt)) {
        // A hunt that reached a member stays with it.
        if (name.equals(name_next_hunt) && !cobjs.get(call, col_state_word).equals(hunt_connected))
            apps.hunt_next_stage(call);
    } else if (type.equals(call_type_hoot)) {
        apps.hoot_on_timeout(call, leg, name, argument);
    } else if (type.equals(call_type_extcall)) {
        extcall_on_timeout(call, name, argument, leg);
    } else if (type.equals(call_type_conference)) {
        apps.conference_on_timeout(call);
    } else if (type.equals(call_type_acd)) {
        apps.acd_on_timeout(call, name, argument);
    } else if (type.equals(call_type_mailbox)) {
        apps.mailbox_on_timeout(call, name);
    } else if (type.equals(call_type_caller)) {
        apps.caller_on_timeout(call, leg);
    } else if (type.equals(call_type_ivrnode)) {
        if (name.equals(name_ivr_timeout))
            apps.ivr_node_on_event(call, argument);
    } else if (type.equals(call_type_orbit)) {
        apps.orbit_on_timeout(call, name);
    } else if (type.equals(call_type_srvflag)) {
        // Any timer other than the charge tick ends a call of this type, whatever its name.
        hangup_call(call, 486, shared_string("Busy Here"), false);
    }
    // "alert", other types and the plain call: nothing.
}

// ---- lookups beside the timers ----

int32_t get_max_call_duration(int32_t domain)
{
    // The domain's own value wins only when it is above 0. With 7200 in the global setting, a
    // domain value of 600 gives 600, while 0 gives 7200. An unknown domain gets the global value
    // as well.
    int32_t seconds = ctrl_read_registry(setting_max_call_duration).to_int();
    if (tables::domains.exists(domain)) {
        const int32_t own = tables::domains.get(domain, shared_string("max_call_duration")).to_int();
        if (own > 0)
            seconds = own;
    }
    return seconds;
}

// Names the first user found, in the order domain default, rooms, user account, trunk, and returns
// an empty text when there is none. A dial plan used by both a domain and a trunk is reported for
// the domain only.
shared_string dial_plan_usage_text(int32_t dial_plan)
{
    const shared_string id(dial_plan);
    const auto usage = [](const char* format, const shared_string& name) {
        shared_string text;
        format_text(text, format, 1, format_arg_string(name));
        return text;
    };
    table& domains = tables::domains;
    if (const int32_t d = domains.find(shared_string("default_dialplan"), id))
        return usage("domain %s", domains.get(d, col_name));
    // Both room columns are in the domain's row, so the name in the text is the domain's; the
    // second column is searched only when the first has no match.
    int32_t rooms = domains.find(shared_string("roomdp0"), id);
    if (rooms == 0)
        rooms = domains.find(shared_string("roomdp1"), id);
    if (rooms != 0)
        return usage("rooms %s", domains.get(rooms, col_name));
    if (const int32_t account = tables::users.find(shared_string("dial_plan"), id))
        return usage("user %s", account_address(account));
    if (const int32_t trunk = tables::trunks.find(shared_string("dialplan"), id))
        return usage("trunk %s", tables::trunks.get(trunk, col_name));
    return shared_string();
}

} // namespace pbx
