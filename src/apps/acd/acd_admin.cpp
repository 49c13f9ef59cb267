// Three services of the agent groups for the rest of the system: the web
// list of a group's calls, the file names of a group's recorded
// announcements and the closing of a group.
#include <map>
#include <utility>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/domains.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "apps/common/call_app.h"
#include "core/domain_log.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "db/schema.h"
#include "web/text_encoding.h"

namespace pbx {

// Builds one table row for each "acd" call of the group, with caller, callee, state label and
// waiting time. The three label texts come from the caller, so the page's language is decided
// there.
void acd_calls_table_rows(shared_string& out, int32_t domain, int32_t group, const shared_string& connected,
                          const shared_string& ringing, const shared_string& waiting)
{
    const time_ms now = time_ms::now();
    std::map<shared_string, shared_string> rows;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        const int32_t call = *it;
        if (!tables::cobjs.get(call, shared_string("type")).equals("acd"))
            continue;
        const int32_t agent = tables::cobjs.get(call, shared_string("ia")).to_int();
        const shared_string from =
            caller_display_text(tables::cobjs.get(call, shared_string("from")), domain, shared_string());
        const shared_string to = caller_display_text(tables::cobjs.get(call, shared_string("to")), domain,
                                                     agent > 0 ? account_name(agent) : shared_string());
        const time_ms entry = time_ms::parse(tables::cobjs.get(call, shared_string("i7")));
        // A missing entry time, or one later than now, shows as a wait of 0 instead of a huge or
        // negative duration.
        const int64_t waited = entry.is_zero() || entry > now ? 0 : int64_t(time_ms::diff_seconds(now, entry));
        const shared_string state = tables::cobjs.get(call, shared_string("is"));
        // Any state other than "connected" and "ringing" gets the waiting label, so "init" and
        // "next" look the same as "waiting" in the list.
        const shared_string& label = state.equals("connected") ? connected
                                     : state.equals("ringing") ? ringing
                                                               : waiting;
        shared_string cells;
        // Names and labels are escaped here because they are placed straight into markup.
        format_text(cells, "<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td></td>", 4,
                    format_arg_string(html_escape(from)), format_arg_string(html_escape(to)),
                    format_arg_string(html_escape(label)), format_arg_string(format_duration_hms(waited)));
        shared_string key;
        // The map sorts by text, so the id is padded with zeros to make text order match number
        // order: 42 becomes "000000042" and comes before "000000100".
        rows[format_text(key, "%09d", 1, format_arg_int(call))] = cells;
    }
    out = html_table_row(rows);
}

// Turns a column name into the file name of its recording: "wavfile3" for group 12 gives
// "recordings/acd3_12.wav". The result is empty when the name does not start with "wavfile" or
// when the rest is missing or not a number.
void acd_recording_name(shared_string& out, int32_t group, const shared_string& name)
{
    out = shared_string();
    if (name.length() <= 7 || !name.left(7).equals("wavfile"))
        return;
    const shared_string number = name.substr_from(7);
    if (!number.is_number())
        return;
    format_text(out, "recordings/acd%s_%d.wav", 2, format_arg_string(number), format_arg_int(group));
}

// Works in two passes, first collecting the queued calls and then moving them, because redirecting
// changes the call rows being listed. Calls in other states, such as "ringing" or "connected",
// stay with the group. With an empty destination the events are still posted, but redirect_to
// returns at once.
void acd_close(int32_t group, const shared_string& destination)
{
    const int32_t domain = account_domain(group);
    log_global_and_domain(domain, log_category_app, 4, [&] {
        shared_string line;
        return format_text(line, "Closing ACD %s and redirect calls to %s", 2,
                           format_arg_string(account_name_addr(group)), format_arg_string(destination));
    });

    // The queued calls, the longest waiting first.
    std::map<std::pair<uint64_t, int32_t>, int32_t> queued;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        const shared_string state = tables::cobjs.get(*it, shared_string("is"));
        if (!state.equals("waiting") && !state.equals("next") && !state.equals("init"))
            continue;
        const time_ms entry = time_ms::parse(tables::cobjs.get(*it, shared_string("i7")));
        // The row number is part of the key so that two calls that entered in the same millisecond
        // both keep a place.
        queued[{entry.value, *it}] = *it;
    }

    const shared_string reason("admin");
    for (const auto& [key, call] : queued) {
        // Redirecting one call may have ended another that was collected earlier, so each row is
        // checked again.
        if (!tables::cobjs.exists(call))
            continue;
        // The event goes out before the redirect, while the row still shows the state the call had
        // in the queue.
        acd_report_event(group, call, tables::cobjs.get(call, shared_string("is")), reason);
        acd q(call, 0);
        q.redirect_to(destination, reason);
    }
}

} // namespace pbx
