// The variables of an agent group's queue report mail: the report's date,
// the calls of its days as text lines or HTML rows, the end-code counts, the
// sums and averages of the durations and the agents' rows with the periods
// in which they were not available.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "core/domain_log.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "mail/reports/report_common.h"
#include "mail/reports/reports.h"
#include "web/text_encoding.h"

namespace pbx {

namespace {

constexpr int acd_mail_setting_timeformat = 243;
constexpr int acd_mail_setting_dateformat = 244;

// "MM/DD/YYYY" (dates) or "12" (clock) chosen by the setting; an empty
// setting follows the domain's country code "1".
bool acd_mail_us_form(int setting, const char* us_value, int32_t domain)
{
    const shared_string value = ctrl_read_registry(setting);
    // With the setting empty, a domain with country code "1" gets the 12-hour clock and
    // month-first dates. Any other code gets the 24-hour clock and day-first dates.
    if (value.empty())
        return tables::domains.get(domain, shared_string("country_code")).equals("1");
    return value.equals(us_value);
}

shared_string acd_mail_decimal(int64_t value) { return shared_string(std::to_string(value).c_str()); }

shared_string acd_mail_name(int32_t account) { return account > 0 ? account_name(account) : shared_string(); }

// The extension names of the ids of a blank-separated list, joined by blanks.
shared_string acd_mail_missed_names(const shared_string& ids)
{
    string_list names;
    for (const shared_string& id : split_list(ids, ' ')) {
        const shared_string name = acd_mail_name(id.to_int());
        // An id without a name is left out, so the joined list has no gaps.
        if (!name.empty())
            names.push_back(name);
    }
    return join_list(names);
}

// One call's line of the "calls" variable.
shared_string acd_mail_call_row(int32_t domain, const shared_string& zone, bool twelve_hour, bool text,
                                const acd_call_record& call)
{
    const shared_string agent = acd_mail_name(call.agent);
    shared_string from = caller_display_text(call.from, domain, shared_string());
    shared_string to = caller_display_text(call.to, domain, agent);
    // Start times are in milliseconds and the conversion takes seconds. The row shows the clock
    // time in the domain's zone.
    const plat::broken_time local = report_detail::local_time_in(zone, int64_t(call.start.value / 1000));
    const shared_string time = format_clock_time(twelve_hour, local.hour, local.minute);
    const shared_string queue = format_duration_hms(call.queue);
    const shared_string ring = format_duration_hms(call.ring);
    const bool completed = call.completed();
    shared_string row;
    if (text) {
        // A call that was not completed has no agent, talk, hold or idle time. Its text line
        // leaves the agent's column empty (two tabs in a row), so queue and ring time stay in the
        // columns they have on completed lines.
        if (completed)
            format_text(row, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\r\n", 9, format_arg_string(from),
                        format_arg_string(to), format_arg_string(time), format_arg_string(agent),
                        format_arg_string(queue), format_arg_string(ring),
                        format_arg_string(format_duration_hms(call.talk)),
                        format_arg_string(format_duration_hms(call.hold)),
                        format_arg_string(format_duration_hms(call.idle)));
        else
            format_text(row, "%s\t%s\t%s\t\t%s\t%s\r\n", 5, format_arg_string(from), format_arg_string(to),
                        format_arg_string(time), format_arg_string(queue), format_arg_string(ring));
        return row;
    }
    // Escaped only after the text form has returned, since a plain mail would show the entities as
    // they are.
    from = html_escape(from);
    to = html_escape(to);
    const shared_string missed = acd_mail_missed_names(call.missed);
    if (completed) {
        // The agent who took the call is followed by those who missed it: "40 (41 42)". The text
        // is escaped as a whole when it goes into the cell.
        shared_string shown = agent;
        if (!missed.empty()) {
            shown.append(" (");
            shown.append(missed);
            shown.append(")");
        }
        format_text(row,
                    "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td></tr>\r\n",
                    9, format_arg_string(from), format_arg_string(to), format_arg_string(time),
                    format_arg_string(html_escape(shown)), format_arg_string(queue), format_arg_string(ring),
                    format_arg_string(format_duration_hms(call.talk)),
                    format_arg_string(format_duration_hms(call.hold)),
                    format_arg_string(format_duration_hms(call.idle)));
    } else {
        // With no agent to name, the cell holds just the missed ones in brackets, or stays empty.
        // The row ends after the ring time, so it has six cells where a completed call has nine.
        shared_string shown;
        if (!missed.empty()) {
            shown = shared_string("(");
            shown.append(missed);
            shown.append(")");
        }
        format_text(row,
                    "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td></tr>\r\n",
                    6, format_arg_string(from), format_arg_string(to), format_arg_string(time),
                    format_arg_string(html_escape(shown)), format_arg_string(queue), format_arg_string(ring));
    }
    return row;
}

// The agent's periods in the window as clock times: "start-stop" for each
// closed one, the start alone for one still going on, joined by blanks.
shared_string acd_mail_periods(int32_t agent, time_ms begin, time_ms now, bool twelve_hour)
{
    acd_period_record record;
    record.begin = begin;
    // The window is 24 hours from begin. 86400 times 1000 is 86400000, which fits 32 unsigned bits
    // before it is added to the 64-bit value.
    record.end = time_ms(begin.value + 86400u * 1000u);
    record.now = now;
    // Fills the closed periods and, for an absence still running, "since". Both lie inside the
    // window, so the minutes counted from begin cannot be negative.
    acd_login_history(agent, record);
    const auto minutes = [&](time_ms t) { return int32_t((t.value - begin.value) / 60000u); };
    string_list pieces;
    for (const auto& [start, stop] : record.periods) {
        shared_string piece = acd_clock_time(minutes(start), twelve_hour);
        piece.append('-');
        piece.append(acd_clock_time(minutes(stop), twelve_hour));
        pieces.push_back(piece);
    }
    if (!record.since.is_zero())
        pieces.push_back(acd_clock_time(minutes(record.since), twelve_hour));
    return join_list(pieces);
}

// A formatted row with the start second it is sorted by. The text alone could not be sorted, as it
// shows only hours and minutes.
struct acd_mail_line {
    uint64_t second = 0;
    shared_string text;
};

} // namespace

// Zero and negative durations give an empty text, so such cells stay blank. 75 gives "01:15" and
// 3725 gives "1:02:05"; the hours appear only from 3600 seconds on and are not wrapped at 24.
shared_string format_duration_hms(int64_t seconds)
{
    if (seconds <= 0)
        return shared_string();
    shared_string out;
    if (seconds < 3600)
        return format_text(out, "%02d:%02d", 2, format_arg_int(int32_t(seconds / 60)),
                           format_arg_int(int32_t(seconds % 60)));
    return format_text(out, "%d:%02d:%02d", 3, format_arg_int(int32_t(seconds / 3600)),
                       format_arg_int(int32_t(seconds / 60 % 60)), format_arg_int(int32_t(seconds % 60)));
}

// Takes minutes since midnight. 785 gives "13:05" on the 24-hour clock and " 1:05P" on the other.
shared_string acd_clock_time(int32_t minutes, bool twelve_hour)
{
    const int32_t hour = minutes / 60;
    shared_string out;
    if (!twelve_hour)
        return format_text(out, "%02d:%02d", 2, format_arg_int(hour), format_arg_int(minutes % 60));
    // Hours 0 and 12 are both shown as 12, so minute 5 gives "12:05A" and minute 725 gives
    // "12:05P".
    const int32_t clock_hour = hour % 12 == 0 ? 12 : hour % 12;
    return format_text(out, minutes < 720 ? "%2d:%02dA" : "%2d:%02dP", 2, format_arg_int(clock_hour),
                       format_arg_int(minutes % 60));
}

// Fills the mail's variables in one pass: the agents are entered first, then each day's records
// are counted and turned into rows together, and last the sums, averages and agent rows are
// written. Rows and figures come from the same records, so they agree.
void acd_statistics_report(int32_t group, template_variables& variables, int32_t days, const shared_string& form)
{
    const int32_t domain = account_domain(group);
    const bool twelve_hour = acd_mail_us_form(acd_mail_setting_timeformat, "12", domain);
    const bool month_first = acd_mail_us_form(acd_mail_setting_dateformat, "MM/DD/YYYY", domain);
    const bool text = form.equals("txt");
    if (days < 1)
        days = 1;

    acd_agent_map agents;
    const resultset members = acd_all_agents(domain, group);
    // Naming the key creates an entry with zero figures, so a member without any call still gets a
    // row.
    for (resultset::iterator it = members.begin(); *it > 0; it.next())
        agents[*it];

    const time_ms now(report_clock_ms());
    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    // The day is the one it was half an hour ago. A report made at 00:10 covers the day that has
    // just ended, and one made at 00:40 the new day.
    report_detail::civil_date day = report_detail::local_date_in(zone, int64_t(now.value / 1000) - 1800);
    plat::broken_time midnight;
    midnight.year = day.year;
    midnight.month = day.month;
    midnight.day = day.day;
    const std::string zone_name(zone.data(), size_t(zone.length()));
    // Local midnight of the report's day, in milliseconds. It is fixed before the loop below moves
    // the day back, so the agents' periods always cover the newest day, even in a report over
    // several days.
    const time_ms day_start(uint64_t(accounts_neighbours.get_time(zone_name.c_str(), midnight)) * 1000u);

    shared_string date;
    if (month_first)
        format_text(date, "%02d/%02d/%04d", 3, format_arg_int(day.month), format_arg_int(day.day),
                    format_arg_int(day.year));
    else
        format_text(date, "%02d.%02d.%04d", 3, format_arg_int(day.day), format_arg_int(day.month),
                    format_arg_int(day.year));
    variables[shared_string("date")] = date;

    shared_string key = report_detail::date_key(day);
    log_global_and_domain(domain, log_category_app, 5, [&] {
        shared_string line;
        return format_text(line, "Get ACD statistics for %s", 1, format_arg_string(key));
    });

    acd_group_figures figures;
    std::vector<acd_mail_line> lines;
    const shared_string group_text(group);
    for (int32_t n = 0; n < days; ++n) {
        // One lookup per day by date key and group. The days are read from the newest back to the
        // oldest.
        const resultset rows = tables::cdri.list2(shared_string("ds"), key, shared_string("u"), group_text);
        for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
            acd_call_record call;
            acd_read_call_record(*it, call);
            acd_count_call(domain, call, figures, agents);
            // The row is formatted now, while the record is at hand, and keeps its start second
            // for the sort below.
            lines.push_back({call.start.value / 1000, acd_mail_call_row(domain, zone, twelve_hour, text, call)});
        }
        day = report_detail::add_days(day, -1);
        key = report_detail::date_key(day);
    }
    // Puts the days, read newest first, into one rising order of start times. Calls that began in
    // the same second keep the order in which they were read.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const acd_mail_line& a, const acd_mail_line& b) { return a.second < b.second; });

    const int64_t* c = figures.codes;
    const int64_t done = figures.completed;
    const auto put = [&](const char* name, const shared_string& value) { variables[shared_string(name)] = value; };
    // The divisor is the number of completed calls. With none the average is 0, which shows as an
    // empty text, and the division is never reached. A talk sum of 600 over 4 calls gives "02:30".
    const auto average = [done](int64_t sum) { return format_duration_hms(done == 0 ? 0 : sum / done); };
    put("num_talk", acd_mail_decimal(done));
    put("redirect_waiting", acd_mail_decimal(c[acd_rw]));
    put("redirect_ringing", acd_mail_decimal(c[acd_rr]));
    put("redirect_anonymous", acd_mail_decimal(c[acd_ra]));
    put("hangup_waiting", acd_mail_decimal(c[acd_hw]));
    put("hangup_ringing", acd_mail_decimal(c[acd_hr]));
    put("user_interaction", acd_mail_decimal(c[acd_user]));
    put("admin_interaction", acd_mail_decimal(c[acd_admin]));
    put("max_calls", acd_mail_decimal(c[acd_max]));
    put("reason_soap", acd_mail_decimal(c[acd_soap]));
    put("reason_other", acd_mail_decimal(c[acd_other]));
    put("total_ivr", format_duration_hms(figures.queue));
    put("total_ring", format_duration_hms(figures.ring));
    put("total_talk", format_duration_hms(figures.talk));
    put("total_hold", format_duration_hms(figures.hold));
    put("total_idle", format_duration_hms(figures.idle));
    put("avg_ivr", average(figures.queue));
    put("avg_ring", average(figures.ring));
    put("avg_talk", average(figures.talk));
    put("avg_hold", average(figures.hold));
    put("avg_idle", average(figures.idle));
    put("total_calls", acd_mail_decimal(figures.records));
    // The records less seven of the end codes: 20 records with 3 redirected while waiting and 2
    // hung up while ringing give 15. Calls ended under the anonymous, SOAP or other code are not
    // subtracted, so this figure is worked out apart from num_talk.
    put("total_completed", acd_mail_decimal(figures.records - (c[acd_rw] + c[acd_rr] + c[acd_hw] + c[acd_hr] +
                                                               c[acd_user] + c[acd_admin] + c[acd_max])));
    shared_string calls;
    for (const acd_mail_line& line : lines)
        calls.append(line.text);
    put("calls", calls);

    // The agents in the byte order of their extension names.
    std::map<shared_string, shared_string> rows;
    for (const auto& [agent, f] : agents) {
        // The counted records can name an account that has since been deleted; it has no name to
        // show and gets no row.
        if (!tables::users.exists(agent))
            continue;
        const shared_string name = account_name(agent);
        const int64_t calls = f.calls;
        // Averages here are per call of this agent, unlike the group's averages above, and an
        // agent without calls gets empty cells.
        const auto per_call = [calls](int64_t sum) { return format_duration_hms(calls == 0 ? 0 : sum / calls); };
        shared_string cells;
        format_text(cells,
                    "<td>%s</td><td>%s</td><td>%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td><td style=\"text-align:right\">%s</td>"
                    "<td style=\"text-align:right\">%s</td>",
                    11, format_arg_string(html_escape(name)),
                    format_arg_string(html_escape(account_display_name(agent))),
                    format_arg_string(html_escape(acd_mail_periods(agent, day_start, now, twelve_hour))),
                    format_arg_string(acd_mail_decimal(f.calls)), format_arg_string(acd_mail_decimal(f.missed)),
                    format_arg_string(format_duration_hms(f.talk)), format_arg_string(format_duration_hms(f.hold)),
                    format_arg_string(format_duration_hms(f.idle)), format_arg_string(per_call(f.talk)),
                    format_arg_string(per_call(f.hold)), format_arg_string(per_call(f.idle)));
        // Keyed by name, so the map itself does the ordering. The order is that of text, where
        // "100" comes before "20".
        rows[name] = cells;
    }
    put("agents", html_table_row(rows));
}

} // namespace pbx
