// The outbound call lists of the agent groups ("outbounds" entries owned by
// a group): the periodic check that places the system's list calls, rings
// an agent for the agents' list, and dials the call-backs whose turn has
// come; and the agent's own list call, which "#" moves to the next number.
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/caller/caller.h"
#include "core/call_id.h"
#include "call/call_log.h"
#include "call/routing/dial.h"
#include "call/tracking_state.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// The row is read afresh on each call, so a status changed by a dial earlier in the same pass is
// seen by the next test.
shared_string acdob_entry(int32_t entry, const char* column)
{
    return tables::outbounds.get(entry, shared_string(column));
}

shared_string acdob_group_setting(int32_t group_row, const char* column)
{
    return tables::acds.get(group_row, shared_string(column));
}

// The group's entries in ascending row order (a list of its own, so that
// nothing done in between moves a shared cursor).
std::vector<int32_t> acdob_entries(int32_t group)
{
    // The rows are copied out before the caller walks them, so the loops that dial and write
    // "status" while walking work on a fixed list. With no entries the vector is empty and those
    // loops do nothing.
    std::vector<int32_t> out;
    for (const int32_t entry : tables::outbounds.list(shared_string("user"), shared_string(group)))
        out.push_back(entry);
    return out;
}

// True at the first CR or LF. Either one ends a header line in SIP, so a text holding one cannot
// be put into the called address.
bool acdob_has_line_break(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) == '\r' || text.at(i) == '\n')
            return true;
    return false;
}

// The system-made call to the entry's number for the group, and the
// entry's attempt. A number holding a line break is never dialled: the
// entry is given up (false).
bool acdob_dial_entry(int32_t group, int32_t domain, int32_t entry, int32_t answer_seconds, time_ms now)
{
    // The name is tested as well as the number, because it becomes the display name of the called
    // address built below.
    const shared_string name = acdob_entry(entry, "name");
    const shared_string stored = acdob_entry(entry, "number");
    if (acdob_has_line_break(stored) || acdob_has_line_break(name)) {
        log_call_line(domain, log_category_app, 5, "ACD %s: Outbound number refused", account_name_addr(group));
        // A status that is not empty takes the entry out of acd_outbound_next_entry_at and
        // acd_outbound_dial. Without this write the placing loop in acd_check_calls would be
        // handed the same refused entry again and never end.
        tables::outbounds.set(entry, shared_string("status"), shared_string("Error"), true);
        return false;
    }
    // The test above looks at the number as stored. From here on the normalized form is used, both
    // in the called address and in start_acd.
    const shared_string number = db_neighbours.normalize_phone_number(domain, stored);
    name_addr called = name_addr::from_uri(sip_uri::from_parts(shared_string("sip"), number, domain_name(domain)));
    called.set_display_name(name);
    // The group's own address is the calling side and the group the owner. The call must exist
    // before the caller object is built on its id, and start_acd passes the entry's row along with
    // the answer time.
    const int32_t call = caller_create(group, called.to_string(), account_name_addr(group), make_call_id());
    {
        caller c(call);
        c.start_acd(number, account_name(group), entry, answer_seconds);
    }
    // The attempt is counted when the call is placed, not when it ends. The count is what
    // acd::outbound_result later compares with "cumt", and "time" is where the "cugap" pause
    // starts.
    const int32_t attempts = acdob_entry(entry, "atts").to_int();
    tables::outbounds.set(entry, shared_string("atts"), shared_string(attempts + 1), false);
    tables::outbounds.set(entry, shared_string("time"), now.to_text(), false);
    // "Trying" closes the entry for further dialling while this attempt runs. When outbound_result
    // empties the status again the entry can be picked anew.
    tables::outbounds.set(entry, shared_string("status"), shared_string("Trying"), true);
    return true;
}

// The group's queued calls ("init", "waiting", "next").
int32_t acdob_queued_calls(int32_t group)
{
    // Only calls of type "acd" owned by the group count, and calls already ringing or connected do
    // not. The result is subtracted from "cumw" to find how many list calls to add.
    int32_t n = 0;
    for (const int32_t call : tables::cobjs.list2(shared_string("iu"), shared_string(group), shared_string("type"),
                                                  shared_string("acd"))) {
        const shared_string state = tables::cobjs.get(call, shared_string("is"));
        if (state.equals("waiting") || state.equals("next") || state.equals("init"))
            ++n;
    }
    return n;
}

// An entry is open here when its status is empty or "Error", whatever its "pos" or last attempt
// time. That is wider than acd_outbound_next_entry_at, which skips "Error", but fits the agent's
// list, where acd::outbound_call passes over "Ok" entries only.
bool acdob_has_open_entry(int32_t group)
{
    return tables::outbounds.find2(shared_string("user"), shared_string(group), shared_string("status"),
                                   shared_string()) > 0 ||
           tables::outbounds.find2(shared_string("user"), shared_string(group), shared_string("status"),
                                   shared_string("Error")) > 0;
}

} // namespace

// Gives the latest queue entry time ("i7") among the group's calls that have left the queue, or a
// zero time when there are none. Calls that entered at 10:00 and 10:05 and are now ringing, with
// one from 10:07 still waiting, give 10:05.
time_ms acd_latest_dequeued_entry(int32_t group)
{
    time_ms latest;
    for (const int32_t call : tables::cobjs.list(shared_string("iu"), shared_string(group))) {
        const shared_string state = tables::cobjs.get(call, shared_string("is"));
        // A call with no state, or with one of the three queued states, has not been taken from
        // the queue and must not move the result forward.
        if (state.empty() || state.equals("init") || state.equals("waiting") || state.equals("next"))
            continue;
        const time_ms entered = time_ms::parse(tables::cobjs.get(call, shared_string("i7")));
        if (entered.value > latest.value)
            latest = entered;
    }
    return latest;
}

// Finds the lowest entry row that the system may dial now, or 0 when there is none. The time is a
// parameter, so the pause can be judged for any moment.
int32_t acd_outbound_next_entry_at(int32_t group, time_ms now)
{
    const int32_t row = acd_settings_row(group);
    // Seconds become milliseconds, the unit of the time values compared below. A "cugap" of 60
    // gives 60000, so an entry last tried at 1000000 is free again from 1060000 on, that moment
    // included.
    const uint64_t gap_ms = uint64_t(acdob_group_setting(row, "cugap").to_int()) * 1000u;
    for (const int32_t entry : acdob_entries(group)) {
        // An entry with a "pos" is a call-back that waits for its turn in the queue. It belongs to
        // acd_outbound_dial, and picking it here as well would call it too early.
        if (!acdob_entry(entry, "status").empty() || !acdob_entry(entry, "pos").empty())
            continue;
        // An entry that was never tried has no time and is free at once.
        const shared_string last = acdob_entry(entry, "time");
        if (last.empty() || time_ms::parse(last).value + gap_ms <= now.value)
            return entry;
    }
    return 0;
}

int32_t acd_outbound_next_entry(int32_t group) { return acd_outbound_next_entry_at(group, time_ms::now()); }

// Dials the group's call-backs whose turn has come. "pos" holds a time, and an entry is due once a
// call that entered the queue after that time has already left it, or when no call has left the
// queue at all.
void acd_outbound_dial(int32_t group)
{
    bool computed = false;
    time_ms latest;
    const int32_t domain = account_domain(group);
    for (const int32_t entry : acdob_entries(group)) {
        const shared_string pos = acdob_entry(entry, "pos");
        if (pos.empty() || !acdob_entry(entry, "status").empty())
            continue;
        // The latest time needs a walk over all the group's calls, so it is worked out at the
        // first open call-back and kept for the rest of the pass. A group without call-backs never
        // pays for it.
        if (!computed) {
            latest = acd_latest_dequeued_entry(group);
            computed = true;
        }
        // With "pos" at 10:05, a latest time of 10:06 dials the entry, while 10:05 itself or 10:03
        // leaves it waiting.
        if (latest.is_zero() || latest.value > time_ms::parse(pos).value)
            acdob_dial_entry(group, domain, entry, get_account_setting(group, shared_string("cuto")).to_int(),
                             time_ms::now());
    }
}

// For every group, due call-backs are dialled first, whatever the other settings say. Then
// "callup" picks one of two ways: with "true" the system places the list calls itself, otherwise
// one free agent is rung and works through the list by hand.
void acd_check_calls()
{
    for (const int32_t group : find_users(shared_string("type"), shared_string("acds"))) {
        const int32_t row = acd_settings_row(group);
        const int32_t domain = account_domain(group);
        const shared_string callup = acdob_group_setting(row, "callup");
        acd_outbound_dial(group);
        const shared_string address = account_name_addr(group);
        if (callup.equals("true")) {
            // "cudis" stops only the system's list calls. The call-backs above have been dialled
            // by then.
            if (acdob_group_setting(row, "cudis").equals("true"))
                continue;
            int32_t entry = acd_outbound_next_entry(group);
            if (entry == 0)
                continue;
            log_call_line(domain, log_category_app, 7, "ACD %s: Check calling up", address);
            const int32_t available = acd_available_agents(0, group, domain).size();
            // No list call is placed while fewer than "cuma" agents are free. With "cuma" 2 and
            // one free agent the group waits for a later check.
            const int32_t required = acdob_group_setting(row, "cuma").to_int();
            if (available < required)
                continue;
            log_call_line(domain, log_category_app, 7, "ACD %s: %d available, %d required", address, available,
                          required);
            // The shortfall against "cumw": 5 wanted with 3 queued places 2 calls. When the queue
            // already holds as many or more, the figure is zero or negative and the loop does not
            // run.
            const int32_t wanted = acdob_group_setting(row, "cumw").to_int() - acdob_queued_calls(group);
            const int32_t answer_seconds = acdob_group_setting(row, "cuto").to_int();
            for (int32_t placed = 0; placed < wanted && entry != 0;) {
                // A refused entry does not use up one of the wanted calls, so the loop goes on to
                // the next entry in its place.
                if (acdob_dial_entry(group, domain, entry, answer_seconds, time_ms::now()))
                    ++placed;
                // The search starts over after every dial. It cannot return the entry just
                // handled, because that one now has the status "Trying" or "Error", and the loop
                // ends when the search gives 0.
                entry = acd_outbound_next_entry(group);
            }
            continue;
        }
        if (!acdob_has_open_entry(group))
            continue;
        const shared_string code = tables::domains.get(domain, shared_string("code_ob"));
        if (code.empty())
            continue;
        // The agent is connected to the domain's code followed directly by the group's name: code
        // "*12" and group "700" give "*12700".
        shared_string destination = code;
        destination.append(account_name(group));
        for (const int32_t agent : acd_available_agents(0, group, domain)) {
            // An agent already noted as rung for a list is passed over, in this group and in any
            // other, because the map is keyed by the agent alone.
            if (acd_pending_callup_agents.count(agent) != 0)
                continue;
            // When the call to this agent cannot be started, the next free agent is tried, and the
            // failed one is not noted as pending.
            if (!click_to_dial2(make_call_id(), agent, account_name(agent), destination, shared_string()))
                continue;
            acd_pending_callup_agents[agent] = time_ms::now();
            log_call_line(domain, log_category_app, 7, "Starting outbound call list for %s", address);
            // At most one agent is rung per group in each check.
            break;
        }
    }
}

// Takes the agent's call to the entry at or after outbound_entry that is not "Ok", or plays a
// prompt and ends. Each refusal posts its prompt and sets the state "rejecting", and
// acd::on_audio_end hangs the leg up with 486 when the prompt is over.
void acd::outbound_call(int32_t group, int32_t agent, bool restart)
{
    set_call_object_state(cobj, shared_string());
    set_call_owner(cobj, group, shared_string("acd"), 0);
    tables::cobjs.set(cobj, shared_string("ia"), shared_string(account), true, false);
    const shared_string group_address = account_name_addr(group);
    const shared_string agent_address = account_name_addr(agent);
    // The last argument says how many texts the format takes; with 1 the second text is ignored.
    auto say = [this](const char* format, const shared_string& a, const shared_string& b, int n) {
        log(5, [&] {
            shared_string text;
            if (n == 2)
                format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
            else
                format_text(text, format, 1, format_arg_string(a));
            return text;
        });
    };
    if (!acd_agent_logged_in(agent, group)) {
        say("Caller %s is not logged into the agent group %s", agent_address, group_address, 2);
        post_ok(shared_string("$a/ex_permission.wav"), false);
        set_state(shared_string("rejecting"));
        return;
    }
    const std::vector<int32_t> entries = acdob_entries(group);
    if (entries.empty()) {
        say("No numbers found in the outbound list for user %s", group_address, shared_string(), 1);
        post_ok(shared_string("$a/pb_ob_empty.wav"), false);
        set_state(shared_string("rejecting"));
        return;
    }
    // A restart begins at the lowest row. Otherwise outbound_entry keeps its value, and the search
    // below goes on from there.
    if (restart)
        outbound_entry = entries.front();
    int32_t found = 0;
    // The rows ascend, so the first match is the nearest. With rows 4, 7 and 9, outbound_entry 5
    // and row 7 "Ok", row 9 is found. Comparing with >= also lets the list go on when the
    // remembered row has been deleted.
    if (outbound_entry > 0)
        for (const int32_t entry : entries)
            if (entry >= outbound_entry && !acdob_entry(entry, "status").equals("Ok")) {
                found = entry;
                break;
            }
    // Storing 0 at the end of the list matters: a later call without a restart then skips the
    // search and gets the "completed" prompt again.
    outbound_entry = found;
    if (found == 0) {
        // Nothing found right after a restart means that no entry was left to call, while nothing
        // found later means the agent has reached the end; the two get different prompts.
        if (restart) {
            say("Looks like all the outbound numbers are already called successfully for user %s", group_address,
                shared_string(), 1);
            post_ok(shared_string("$a/pb_ob_no_pending.wav"), false);
        } else {
            say("Completed the outbound list for user %s", group_address, shared_string(), 1);
            post_ok(shared_string("$a/pb_ob_all_completed.wav"), false);
        }
        set_state(shared_string("rejecting"));
        return;
    }
    const shared_string stored = acdob_entry(found, "number");
    const shared_string name = acdob_entry(found, "name");
    const shared_string number = db_neighbours.normalize_phone_number(domain, stored);
    say("Starting the outbound call to %s, agent %s", stored, agent_address, 2);
    // Only the user part of the leg's "to" is replaced, so the rest of the address stays. An entry
    // without a name leaves the display name as it was.
    name_addr to = name_addr::from_text(tables::legs.get(leg, shared_string("to")));
    to.uri().set_user(number);
    if (!name.empty())
        to.set_display_name(name);
    tables::legs.set(leg, shared_string("to"), to.to_string(), true, false);
    dial_number(agent, get_dial_plan(agent), cobj, number);
    // The owner and "ia" are set a second time, so that the call holds the group's values whatever
    // dial_number has left there.
    set_call_owner(cobj, group, shared_string("acd"), 0);
    tables::cobjs.set(cobj, shared_string("ia"), shared_string(account), true, false);
    set_state(shared_string("obs"));
}

void acd_outbound_call_of_call(int32_t call, int32_t group, int32_t agent, bool restart)
{
    acd q(call, 0);
    q.outbound_call(group, agent, restart);
}

} // namespace pbx
