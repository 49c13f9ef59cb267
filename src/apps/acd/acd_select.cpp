// Which queued call of a group is offered to agents next, and the agent
// state word that the CSTA agent-state request reports per group.
#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "call/hangup.h"
#include "db/schema.h"
#include "presence/live_contacts.h"

namespace pbx {

int32_t acd_select_next_call(int32_t group, int32_t pass_over)
{
    const int32_t row = acd_settings_row(group);
    const bool parallel = row != 0 && tables::acds.get(row, shared_string("parallel_ring")).equals("true");
    const bool same_agent = row != 0 && tables::acds.get(row, shared_string("policy")).equals("same");
    const int32_t domain = account_domain(group);
    // Keyed by the entry time in milliseconds; a later row of the same key
    // replaces the earlier one.
    std::map<uint64_t, int32_t> arrival;
    std::map<uint64_t, int32_t> preferred;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (*it == pass_over)
            continue;
        const shared_string state = tables::cobjs.get(*it, shared_string("is"));
        if (state.equals("next") || (state.equals("ringing") && !parallel))
            return 0;
        if (!state.equals("waiting"))
            continue;
        const uint64_t key = time_ms::parse(tables::cobjs.get(*it, shared_string("i7"))).value;
        arrival[key] = *it;
        if (!same_agent)
            continue;
        const int32_t entry = tables::cobjs.get(*it, shared_string("i4")).to_int();
        if (entry <= 0)
            continue;
        const shared_string name = tables::adrbook.get(entry, shared_string("agent"));
        if (name.empty())
            continue;
        const int32_t agent = find_account(domain, name);
        if (agent > 0) {
            const resultset available = acd_available_agents(*it, group, domain);
            if (*available.find(agent) == agent)
                preferred[key] = *it;
        }
    }
    if (!preferred.empty())
        return preferred.begin()->second;
    return arrival.empty() ? 0 : arrival.begin()->second;
}

shared_string agent_csta_state_of(int32_t agent, int32_t wrap_up_seconds)
{
    return agent_csta_state_of_at(agent, wrap_up_seconds, ticks_now());
}

shared_string agent_csta_state_of_at(int32_t agent, int32_t wrap_up_seconds, int64_t now_ticks)
{
    if (extension_dnd_active(agent, 0))
        return shared_string("dnd");
    account_contacts contacts;
    get_account_contacts(contacts, agent);
    const bool live = !contacts.registrations.empty() || !contacts.teams.empty() || !contacts.push_tokens.empty();
    account_contacts_release(contacts);
    if (!live)
        return shared_string("not registered");
    // A stored reading later than now is from before a restart of the
    // counter: it ends no wrap-up.
    const shared_string avail = get_account_setting(agent, shared_string("avail"));
    if (!avail.empty()) {
        const int64_t stored = int64_t(counter_of_hex(avail));
        if (stored > 0 && stored <= now_ticks && counter_frequency > 0 &&
            (now_ticks - stored + counter_frequency / 2) / counter_frequency < wrap_up_seconds)
            return shared_string("agentWorkingAfterCall");
    }
    if (!tables::legs.list(shared_string("ext"), shared_string(agent)).empty())
        return shared_string("agentBusy");
    return shared_string("agentReady");
}

shared_string acd_agent_csta_state(int32_t domain, int32_t group, const shared_string& name)
{
    const int32_t agent = find_account(domain, name);
    if (agent <= 0)
        return shared_string("agentNull");
    const resultset members = acd_all_agents(domain, group);
    if (*members.find(agent) != agent)
        return shared_string("agentNull");
    int32_t wrap_up = get_account_setting(group, shared_string("recover_time")).to_int();
    if (wrap_up <= 0)
        wrap_up = 5;
    return agent_csta_state_of(agent, wrap_up);
}

} // namespace pbx
