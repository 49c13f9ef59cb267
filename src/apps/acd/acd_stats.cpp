// The wallboard JSON of agent groups and its per-domain cache: the live
// calls, every agent with its day's figures and availability periods, every
// group with its end codes and durations, and the history of the day.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "core/domain_log.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/schema.h"

namespace pbx {

namespace {

// One remembered answer of the statistics cache.
struct acd_stats_answer {
    // The complete set asked for, compared as a whole: an answer for {5, 7} does not serve a
    // request for {5}.
    std::set<int32_t> groups;
    shared_string date_key;
    time_ms day_start;
    time_ms day_end;
    time_ms now;
    shared_string text;
};

// Domain id -> its remembered answers. Touched only under ctrl_run_mutex.
std::map<int32_t, std::vector<acd_stats_answer>> acd_stats_cache;

// Whether an answer computed at `then` may still be served at `now`: less
// than 10 whole seconds old. An answer from the future (the wall clock
// stepped back) has expired too.
bool acd_stats_fresh(time_ms then, time_ms now)
{
    // The first test is needed because a clock stepped back gives a negative difference, which is
    // below 10 too, and the old answer would be served until the clock had caught up.
    return now >= then && time_ms::diff_seconds(now, then) < 10;
}

// Milliseconds to whole seconds, rounded half up for durations of 0 or more: 1499 gives 1, 1500
// gives 2 and 499 gives 0. Widening to 64 bits before adding 500 keeps a value near the 32-bit
// limit from overflowing.
int64_t acd_stats_seconds(const shared_string& ms)
{
    return (int64_t(ms.to_int()) + 500) / 1000;
}

struct acd_stats_code_name {
    const char* code;
    acd_end_code counter;
};
// The codes with a counter of their own. acd_other has no text here: acd_count_call falls back to
// it when the search through this table finds nothing.
constexpr acd_stats_code_name acd_stats_code_names[] = {
    {"rw", acd_rw}, {"rr", acd_rr},       {"ra", acd_ra},   {"hw", acd_hw},    {"hr", acd_hr},
    {"user", acd_user}, {"admin", acd_admin}, {"max", acd_max}, {"soap", acd_soap},
};

shared_string acd_stats_name_of(int32_t account)
{
    return account > 0 ? account_name(account) : shared_string();
}

int acd_stats_num(int64_t value) { return format_arg_int(int32_t(value)); }

// The fraction is dropped: 125 seconds over 2 calls give 62. A count of 0 gives 0 instead of a
// division by zero.
int64_t acd_stats_average(int64_t sum, int64_t count) { return count == 0 ? 0 : sum / count; }

// One history entry with the order it was read in.
struct acd_stats_history_entry {
    time_ms start;
    shared_string text;
};

void acd_stats_join(shared_string& out, const shared_string& piece)
{
    if (!out.empty())
        out.append(',');
    out.append(piece);
}

} // namespace

// Overwrites every field of out, so a record can be reused for the next row. The start is kept
// twice, as stored for the JSON and parsed for sorting.
void acd_read_call_record(int32_t row, acd_call_record& out)
{
    indexed_table& cdri = tables::cdri;
    out.start_text = cdri.get(row, shared_string("s"));
    out.start = time_ms::parse(out.start_text);
    out.queue = acd_stats_seconds(cdri.get(row, shared_string("di")));
    out.ring = acd_stats_seconds(cdri.get(row, shared_string("dr")));
    out.talk = acd_stats_seconds(cdri.get(row, shared_string("dt")));
    out.hold = acd_stats_seconds(cdri.get(row, shared_string("dh")));
    out.idle = acd_stats_seconds(cdri.get(row, shared_string("dl")));
    out.missed = cdri.get(row, shared_string("im"));
    out.from = cdri.get(row, shared_string("f"));
    out.to = cdri.get(row, shared_string("t"));
    out.agent = cdri.get(row, shared_string("e")).to_int();
    out.reason = cdri.get(row, shared_string("r"));
}

// Adds one record to the group and to those agents that are already keys of the map; it never
// inserts an agent, so the caller has to fill the map first. Misses are counted before the outcome
// is looked at, because a call that one agent completed may have been missed by others.
void acd_count_call(int32_t domain, const acd_call_record& call, acd_group_figures& group, acd_agent_map& agents)
{
    ++group.records;
    for (const shared_string& id : split_list(call.missed, ' ')) {
        const auto it = agents.find(id.to_int());
        if (it != agents.end())
            ++it->second.missed;
    }
    // Durations enter the sums for completed calls alone, which matches the division by
    // group.completed in the averages. An answered call of 499 ms has a rounded talk of 0 and
    // therefore goes on to the end codes below.
    if (call.completed()) {
        group.queue += call.queue;
        group.ring += call.ring;
        group.talk += call.talk;
        group.hold += call.hold;
        group.idle += call.idle;
        ++group.completed;
        const auto it = agents.find(call.agent);
        if (it != agents.end()) {
            ++it->second.calls;
            it->second.talk += call.talk;
            it->second.hold += call.hold;
            it->second.idle += call.idle;
        }
        return;
    }
    for (const acd_stats_code_name& c : acd_stats_code_names) {
        if (call.reason.equals(c.code)) {
            ++group.codes[c.counter];
            return;
        }
    }
    ++group.codes[acd_other];
    log_global_and_domain(domain, log_category_app, 7, [&] {
        shared_string line;
        return format_text(line, "Don't count redirect reason %s", 1, format_arg_string(call.reason));
    });
}

void acd_clear_statistics(int32_t domain)
{
    acd_stats_cache.erase(domain);
}

// Looks the domain up with find because operator[] would create an entry. Expired answers are
// counted until the next added answer drops them.
size_t acd_statistics_cached(int32_t domain)
{
    const auto it = acd_stats_cache.find(domain);
    return it == acd_stats_cache.end() ? 0 : it->second.size();
}

// Serves a remembered answer when one fits; otherwise it collects the live calls, prepares the
// groups and their agents, runs the day's records through acd_count_call, formats the four parts
// and remembers the result. The agents have to be known before the records are counted, and the
// counting has to be finished before agents and groups are formatted.
void acd_statistics_json(shared_string& out, int32_t domain, const std::set<int32_t>& groups,
                         const shared_string& date_key, time_ms now, time_ms day_start, time_ms day_end, int32_t)
{
    // operator[] creates the entry on the domain's first request. The reference is used again at
    // the very end, so nothing called in between may run acd_clear_statistics for this domain.
    std::vector<acd_stats_answer>& remembered = acd_stats_cache[domain];
    for (const acd_stats_answer& answer : remembered) {
        if (answer.groups == groups && answer.date_key.equals(date_key) && acd_stats_fresh(answer.now, now)) {
            out = answer.text;
            return;
        }
    }

    const shared_string col_is_iu("iu"), col_domain("domain"), col_i7("i7"), col_from("from"), col_ia("ia");
    const shared_string domain_text(domain);

    // The live calls, newest row first.
    std::set<int32_t, std::greater<int32_t>> live;
    // The lookup goes by group id alone, so the domain is checked row by row. These are all the
    // groups asked for, including accounts that the type test further down leaves out of the
    // figures.
    for (const int32_t group : groups) {
        const resultset calls = tables::cobjs.list(col_is_iu, shared_string(group));
        for (resultset::iterator it = calls.begin(); *it > 0; it.next())
            if (tables::cobjs.get(*it, col_domain).equals(domain_text))
                live.insert(*it);
    }
    shared_string current;
    for (const int32_t call : live) {
        shared_string entry;
        format_text(entry, "{\"start\":%j,\"from\":%j,\"acd\":%j,\"agent\":%j}", 4,
                    format_arg_string(tables::cobjs.get(call, col_i7)),
                    format_arg_string(tables::cobjs.get(call, col_from)),
                    format_arg_string(acd_stats_name_of(tables::cobjs.get(call, col_is_iu).to_int())),
                    format_arg_string(acd_stats_name_of(tables::cobjs.get(call, col_ia).to_int())));
        acd_stats_join(current, entry);
    }

    // The groups that are agent groups, and their agents.
    std::map<int32_t, acd_group_figures> figures;
    // One entry per agent, even for a member of several groups; the figures then add up over those
    // groups.
    acd_agent_map agents;
    for (const int32_t group : groups) {
        if (group <= 0 || !tables::users.get(group, shared_string("type")).equals("acds"))
            continue;
        // Creates the entry with zero figures, so a group without calls on that day still appears
        // in the answer.
        figures[group];
        const resultset members = acd_all_agents(domain, group);
        for (resultset::iterator it = members.begin(); *it > 0; it.next())
            agents[*it];
    }

    // The day's records.
    constexpr size_t history_cap = 1000;
    std::vector<acd_stats_history_entry> history;
    // The cap limits the history but not the counting: with 1200 records, 1000 become entries and
    // 1200 are counted. It applies in reading order, by ascending group id, before the sort.
    for (auto& [group, sums] : figures) {
        const resultset rows = tables::cdri.list2(shared_string("ds"), date_key, shared_string("u"), shared_string(group));
        for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
            acd_call_record call;
            acd_read_call_record(*it, call);
            if (history.size() < history_cap) {
                acd_stats_history_entry entry;
                entry.start = call.start;
                format_text(entry.text, "{\"start\":%j,\"from\":%j,\"duration\":%j,\"agent\":%j}", 4,
                            format_arg_string(call.start_text), format_arg_string(call.from),
                            acd_stats_num(call.talk), format_arg_string(acd_stats_name_of(call.agent)));
                history.push_back(std::move(entry));
            }
            acd_count_call(domain, call, sums, agents);
        }
    }
    // Records were read group by group, so the history has to be put in order of time here; calls
    // with the same start keep their reading order.
    std::stable_sort(history.begin(), history.end(),
                     [](const acd_stats_history_entry& a, const acd_stats_history_entry& b) { return a.start < b.start; });

    // The agents.
    const bool one_group = groups.size() == 1;
    // When exactly one group is asked for, login and jump-in refer to that group. Otherwise being
    // logged in to any group counts, jumpin is false, and this 0 is not used.
    const int32_t only_group = one_group ? *groups.begin() : 0;
    string_set jump;
    if (one_group) {
        const int32_t row = acd_settings_row(only_group);
        if (row != 0)
            for (const shared_string& word : split_list(tables::acds.get(row, shared_string("jump")), ' '))
                jump.insert(word);
    }
    shared_string agent_objects;
    for (const auto& [agent, f] : agents) {
        const shared_string name = account_name(agent);
        const bool logged_in = one_group ? acd_agent_logged_in(agent, only_group) : acd_agent_logged_in_any(agent);
        const bool jumpin = one_group && (jump.count(name) != 0 || jump.count(shared_string("*")) != 0);
        shared_string work;
        acd_time_segments_json(work, agent, now, day_start, day_end);
        shared_string entry;
        // work is finished JSON and jumpin a bare word, hence %s for both and %j for the values
        // that still need encoding. The averages divide by f.calls, the agent's completed calls,
        // not by the missed ones.
        format_text(entry,
                    "{\"account\":%j,\"name\":%j,\"dnd\":%j,\"login\":%j,\"jumpin\":%s,\"work\":%s,\"calls\":%j,"
                    "\"missed\":%j,\"duration\":{\"talk\":%j,\"hold\":%j,\"idle\":%j},"
                    "\"average\":{\"talk\":%j,\"hold\":%j,\"idle\":%j}}",
                    14, format_arg_string(name), format_arg_string(account_display_name(agent)),
                    format_arg_bool(get_account_setting(agent, shared_string("dnd")).equals("true")),
                    format_arg_bool(logged_in), format_arg_text(jumpin ? "true" : "false"), format_arg_string(work),
                    acd_stats_num(f.calls), acd_stats_num(f.missed), acd_stats_num(f.talk), acd_stats_num(f.hold),
                    acd_stats_num(f.idle), acd_stats_num(acd_stats_average(f.talk, f.calls)),
                    acd_stats_num(acd_stats_average(f.hold, f.calls)),
                    acd_stats_num(acd_stats_average(f.idle, f.calls)));
        acd_stats_join(agent_objects, entry);
    }

    // The groups.
    std::vector<int32_t> extensions;
    if (!figures.empty()) {
        const resultset accounts = tables::users.list(col_domain, domain_text);
        for (resultset::iterator it = accounts.begin(); *it > 0; it.next())
            if (tables::users.get(*it, shared_string("type")).equals("extensions"))
                extensions.push_back(*it);
    }
    shared_string group_objects;
    for (const auto& [group, g] : figures) {
        std::vector<shared_string> managers;
        for (const int32_t extension : extensions) {
            if (!acd_is_manager(extension, group))
                continue;
            shared_string quoted;
            managers.push_back(format_text(quoted, "%j", 1, format_arg_string(account_name(extension))));
        }
        const int64_t* c = g.codes;
        // Everything that did not end with one of these eight codes, so soap and other endings are
        // included, unlike in g.completed. With 10 records, 6 of them completed, 2 ended by hw, 1
        // by soap and 1 by another code, this gives 8 while the averages divide by 6.
        const int64_t completed = g.records - (c[acd_rw] + c[acd_rr] + c[acd_ra] + c[acd_hw] + c[acd_hr] +
                                               c[acd_user] + c[acd_admin] + c[acd_max]);
        shared_string entry;
        format_text(entry,
                    "%j:{\"managers\":%j,\"redirect\":{\"waiting\":%j,\"ringing\":%j,\"anonymous\":%j},"
                    "\"hangup\":{\"waiting\":%j,\"ringing\":%j},\"exit\":{\"user\":%j,\"admin\":%j,"
                    "\"max-calls\":%j,\"application\":%j,\"other\":%j},\"duration\":{\"sum\":{\"ivr\":%j,"
                    "\"ring\":%j,\"talk\":%j,\"hold\":%j,\"idle\":%j},\"average\":{\"ivr\":%j,\"ring\":%j,"
                    "\"talk\":%j,\"hold\":%j,\"idle\":%j}},\"calls\":{\"count\":%j,\"completed\":%j}}",
                    25, format_arg_string(account_name(group)), format_arg_list(managers), acd_stats_num(c[acd_rw]),
                    acd_stats_num(c[acd_rr]), acd_stats_num(c[acd_ra]), acd_stats_num(c[acd_hw]),
                    acd_stats_num(c[acd_hr]), acd_stats_num(c[acd_user]), acd_stats_num(c[acd_admin]),
                    acd_stats_num(c[acd_max]), acd_stats_num(c[acd_soap]), acd_stats_num(c[acd_other]),
                    acd_stats_num(g.queue), acd_stats_num(g.ring), acd_stats_num(g.talk), acd_stats_num(g.hold),
                    acd_stats_num(g.idle), acd_stats_num(acd_stats_average(g.queue, g.completed)),
                    acd_stats_num(acd_stats_average(g.ring, g.completed)),
                    acd_stats_num(acd_stats_average(g.talk, g.completed)),
                    acd_stats_num(acd_stats_average(g.hold, g.completed)),
                    acd_stats_num(acd_stats_average(g.idle, g.completed)), acd_stats_num(g.records),
                    acd_stats_num(completed));
        acd_stats_join(group_objects, entry);
    }

    shared_string history_text;
    for (const acd_stats_history_entry& entry : history)
        acd_stats_join(history_text, entry.text);

    format_text(out, "{\"acds\":{%s},\"agents\":[%s],\"current\":[%s],\"history\":[%s]}", 4,
                format_arg_string(group_objects), format_arg_string(agent_objects), format_arg_string(current),
                format_arg_string(history_text));

    // Remember it; answers that can no longer be served go now.
    std::erase_if(remembered, [now](const acd_stats_answer& a) { return !acd_stats_fresh(a.now, now); });
    // No fresh answer for these groups and this date was found above and the expired ones have
    // just gone, so the list holds at most one answer per combination of groups and date.
    acd_stats_answer answer;
    answer.groups = groups;
    answer.date_key = date_key;
    answer.day_start = day_start;
    answer.day_end = day_end;
    answer.now = now;
    answer.text = out;
    remembered.push_back(std::move(answer));
}

} // namespace pbx
