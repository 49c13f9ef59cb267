// Missed calls: the agents rung for a call who did not take it are kept in
// the call's `missed` (the call's detail record carries it on), and agents
// who let a call ring out are logged out of their groups unless the group's
// `autologout` is "false".
#include "accounts/account_accessors.h"
#include "apps/acd/acd.h"
#include "call/hangup.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Ring time an unanswered agent leg needs to count as missed, when the
// group's `missed_duration` is empty.
constexpr int64_t acd_missed_default_ms = 10000;

// The call's agent legs: every leg of the call but the caller's.
resultset acd_missed_agent_legs(int32_t call)
{
    const int32_t primary = tables::cobjs.get(call, shared_string("leg")).to_int();
    resultset out;
    const resultset legs = tables::legs.list(shared_string("ref"), shared_string(call));
    for (resultset::iterator it = legs.begin(); *it > 0; it.next())
        if (*it != primary)
            out.insert(*it);
    return out;
}

void acd_missed_store(int32_t call, const string_set& missed)
{
    tables::cobjs.set(call, shared_string("missed"), join_set(missed), false, false);
    tables::cobjs.write_row(call, true);
}

shared_string acd_missed_line(const char* format, int32_t agent)
{
    shared_string text;
    format_text(text, format, 1, format_arg_string(account_name(agent)));
    return text;
}

} // namespace

void acd::agent_missed_call(int32_t agent_leg, time_ms now, const shared_string& duration)
{
    if (!state.equals("ringing") || agent_leg <= 0)
        return;
    if (!tables::legs.get(agent_leg, shared_string("connect")).empty())
        return;
    const int32_t agent = tables::legs.get(agent_leg, shared_string("ext")).to_int();
    if (agent <= 0 || !is_extension(agent))
        return;
    // A leg that never started ringing has not been missed.
    const shared_string ring = tables::legs.get(agent_leg, shared_string("ring"));
    if (ring.empty())
        return;
    const int64_t rang_ms = int64_t(now.value) - int64_t(time_ms::parse(ring).value);
    const int64_t needed_ms = duration.empty() ? acd_missed_default_ms : int64_t(duration.to_int()) * 1000;
    if (rang_ms <= needed_ms)
        return;
    string_set missed = split_set(tables::cobjs.get(cobj, shared_string("missed")), ' ');
    if (!missed.insert(shared_string(agent)).second)
        return;
    log(7, [&] { return acd_missed_line("Agent %s missed a call", agent); });
    acd_missed_store(cobj, missed);
}

void acd::missed_check()
{
    const time_ms now = time_ms::now();
    const int32_t row = acd_settings_row(account);
    const shared_string duration = row == 0 ? shared_string() : tables::acds.get(row, shared_string("missed_duration"));
    const resultset legs = acd_missed_agent_legs(cobj);
    for (resultset::iterator it = legs.begin(); *it > 0; it.next())
        agent_missed_call(*it, now, duration);
}

void acd::agent_missed()
{
    log(7, [] { return shared_string("Send call back to the ACD"); });
    string_set missed = split_set(tables::cobjs.get(cobj, shared_string("missed")), ' ');
    const resultset legs = acd_missed_agent_legs(cobj);
    for (resultset::iterator it = legs.begin(); *it > 0; it.next()) {
        const int32_t agent = tables::legs.get(*it, shared_string("ext")).to_int();
        if (agent <= 0 || !is_extension(agent) || !missed.insert(shared_string(agent)).second)
            continue;
        log(7, [&] { return acd_missed_line("Agent %s missed a call", agent); });
    }
    acd_missed_store(cobj, missed);
    disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
    next_stage();
}

void acd::auto_logout_agent()
{
    const int32_t row = acd_settings_row(account);
    if (row != 0 && tables::acds.get(row, shared_string("autologout")).equals("false"))
        return;
    const resultset legs = acd_missed_agent_legs(cobj);
    for (resultset::iterator it = legs.begin(); *it > 0; it.next()) {
        const int32_t agent = tables::legs.get(*it, shared_string("ext")).to_int();
        if (agent == 0)
            continue;
        const bool done = acd_agent_logout_all(agent);
        log(5, [&] {
            return acd_missed_line(done ? "Logout agent %s who did not answer the call"
                                        : "Could not logout agent %s. Check agent group settings",
                                   agent);
        });
    }
}

} // namespace pbx
