// Stages: one attempt to hand a queued call to the agents that may take it
// now, and the timers that decide what happens next.
#include "accounts/account_accessors.h"
#include "apps/acd/acd.h"
#include "call/call_timers.h"
#include "call/ringback.h"
#include "call/routing/dial.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

shared_string acd_stage_column(int32_t row, const char* column)
{
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

// Whether more of the group's call objects than the limit count as
// connected (their call state).
bool acd_stage_limit_reached(int32_t group, int32_t limit)
{
    int32_t connected = 0;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next())
        if (tables::cobjs.get(*it, shared_string("state")).equals("connected") && ++connected > limit)
            return true;
    return false;
}

} // namespace

shared_string acd_agent_names(const resultset& agents)
{
    shared_string out;
    for (resultset::iterator it = agents.begin(); *it > 0; it.next()) {
        if (!out.empty())
            out.append(", ");
        out.append(account_name(*it));
    }
    return out;
}

void acd::next_stage()
{
    const int32_t row = acd_settings_row(account);
    int32_t delay = acd_stage_column(row, "delay").to_int();
    if (delay < 1)
        delay = 5;
    const shared_string maxcall = acd_stage_column(row, "maxcall");
    if (!maxcall.empty() && acd_stage_limit_reached(account, maxcall.to_int())) {
        log(7, [&] {
            shared_string text;
            format_text(text, "Maximum calls %d reached", 1, format_arg_int(maxcall.to_int()));
            return text;
        });
        return;
    }

    const bool ringback = !acd_stage_column(row, "ringback").equals("false");
    const resultset available = acd_available_agents(cobj, account, domain);
    if (!available.empty()) {
        const resultset chosen = acd_order_agents(*this, row, available);
        log(7, [&] {
            shared_string text;
            format_text(text, "Next stage in %s has %d agents available, %s selected", 3,
                        format_arg_string(account_name(account)), format_arg_int(available.size()),
                        format_arg_string(acd_agent_names(chosen)));
            return text;
        });
        const int32_t rung = ring_agents(chosen);
        if (rung > 0 && (state.equals("waiting") || state.equals("next"))) {
            const shared_string timeout = acd_stage_column(row, "timeout");
            if (timeout.is_number())
                set_call_timer(cobj, int64_t(timeout.to_int()) * 1000, shared_string("user"), shared_string());
            if (ringback) {
                clear_call_timer(cobj, shared_string("mute"));
                clear_call_timer(cobj, shared_string("prompt"));
            }
            set_state(shared_string("ringing"));
            if (ringback) {
                set_music(acd_music::off);
                post_ok(get_ringback_file(account), true);
            }
            calculate_dialog_state(account);
        } else if (!state.equals("ringing") && !state.equals("next")) {
            set_state(shared_string("next"));
            calculate_dialog_state(account);
        }
    } else {
        log(7, [&] {
            shared_string text;
            format_text(text, "Next stage in %s has no agents available", 1, format_arg_string(account_name(account)));
            return text;
        });
        const shared_string destination = acd_condition_destination(*this, row, true);
        if (!destination.empty()) {
            const int32_t call = cobj;
            cobj = 0;
            dial_number(account, get_dial_plan(account), call, destination);
            dialog_neighbours.acd_report_event(account, call, state, shared_string("redirected"));
            return;
        }
        if (!state.equals("ringing") && !state.equals("next")) {
            set_state(shared_string("next"));
            calculate_dialog_state(account);
        }
    }
    set_call_timer(cobj, state.equals("next") ? 1000 : int64_t(delay) * 1000, shared_string("next_stage"),
                   shared_string());
}

void acd_serve_next(int32_t group, int32_t pass_over)
{
    const int32_t next = acd_select_next_call(group, pass_over);
    if (next == 0)
        return;
    acd q(next, 0);
    q.next_stage();
}

// ---- entries for the call handling ----

void acd_next_stage_of_call(int32_t call)
{
    acd q(call, 0);
    q.next_stage();
}

} // namespace pbx
