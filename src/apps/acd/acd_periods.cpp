// The periods in which an agent was not available, read from its "login"
// rows: logins and logouts of any group ("login") and do-not-disturb
// ("dnd"), each saying "true" when it made the agent available.
#include <map>

#include "apps/acd/acd_stats.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "db/indexed_table.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Moves a time into the window. A period wholly before the window gets both ends at begin and one
// wholly after it both at end, which lets the caller drop it as empty.
time_ms acd_periods_clip(time_ms t, time_ms begin, time_ms end)
{
    if (t < begin)
        return begin;
    if (t > end)
        return end;
    return t;
}

} // namespace

// Walks the agent's rows and keeps the last flag of each kind; the agent is available only while
// all flags are true. A logout at 10:00, do-not-disturb at 10:30, a login at 11:00 and its end at
// 11:30 give one period, 10:00 to 11:30.
void acd_login_history(int32_t agent, acd_period_record& record)
{
    record.periods.clear();
    record.since = time_ms();
    // Both kinds start as true, so an agent without rows counts as available. Any other kind found
    // in "r" is added by the assignment in the loop and counts from then on.
    std::map<shared_string, bool> available{{shared_string("login"), true}, {shared_string("dnd"), true}};
    bool previous = true;
    time_ms changed_at;
    indexed_table& login = tables::login;
    const shared_string col_e("e"), col_r("r"), col_a("a"), col_t("t");
    const resultset rows = login.list(col_e, shared_string(agent));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        available[login.get(*it, col_r)] = login.get(*it, col_a).equals("true");
        const shared_string when = login.get(*it, col_t);
        const time_ms t = when.empty() ? time_ms() : time_ms::parse(when);
        bool current = true;
        for (const auto& [kind, flag] : available)
            current = current && flag;
        // Only a change of the combined state matters. A second reason for being away neither
        // starts a new period nor moves the start of the running one.
        if (current == previous)
            continue;
        // A period is closed on the return to available, and only when both of its ends have a
        // known time.
        if (!previous && !changed_at.is_zero() && !t.is_zero()) {
            const time_ms start = acd_periods_clip(changed_at, record.begin, record.end);
            const time_ms stop = acd_periods_clip(t, record.begin, record.end);
            if (start < stop)
                record.periods.emplace_back(start, stop);
        }
        changed_at = t;
        previous = current;
    }
    // An absence that starts at or after the window's end does not belong to it.
    if (previous || changed_at.is_zero() || changed_at >= record.end)
        return;
    // Still unavailable at the end of the records; one that began before
    // the window counts from its begin.
    const time_ms start = changed_at < record.begin ? record.begin : changed_at;
    // Once the window is over, the open absence becomes a period up to its end. While the window
    // still runs the end is unknown, so only "since" is set.
    if (record.now >= record.end)
        record.periods.emplace_back(start, record.end);
    else
        record.since = start;
}

void acd_time_segments_json(shared_string& out, int32_t agent, time_ms now, time_ms begin, time_ms end)
{
    acd_period_record record;
    record.begin = begin;
    record.end = end;
    record.now = now;
    acd_login_history(agent, record);

    shared_string segments;
    for (const auto& [start, stop] : record.periods) {
        if (!segments.empty())
            segments.append(',');
        // The times go into the text without quotes, so they appear as bare JSON values: two
        // periods give [a,b],[c,d].
        shared_string one;
        format_text(one, "[%s,%s]", 2, format_arg_string(start.to_text()), format_arg_string(stop.to_text()));
        segments.append(one);
    }
    // The text brings its own leading comma, so the object stays well formed when the agent is
    // available and "since" is left out.
    shared_string since;
    if (!record.since.is_zero())
        format_text(since, ",\"since\":%s", 1, format_arg_string(record.since.to_text()));
    format_text(out, "{\"begin\":%s,\"end\":%s,\"now\":%s,\"segments\":[%s]%s}", 5,
                format_arg_string(begin.to_text()), format_arg_string(end.to_text()),
                format_arg_string(now.to_text()), format_arg_string(segments), format_arg_string(since));
}

} // namespace pbx
