/*
 * Builds the call report of a domain and mails it. It walks the call records day by day, joins
 * each call to its trunk and extension legs by call id, and turns it into one line of text or one
 * table row while adding up the totals. The lines then become a variable of a mail template, whose
 * expanded page gives the body and the subject. The formatting functions at the top supply the
 * dates, times and durations.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "call/dialplan/languages.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "mail/reports/report_common.h"
#include "mail/reports/reports.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"
#include "web/text_encoding.h"

namespace pbx {

namespace {

// Formats that need fewer than three numbers get zeros for the rest, which snprintf ignores. The
// longest result, three full-width integers with two separators, is 35 characters and fits the
// buffer.
shared_string cdr_report_text(const char* format, int a, int b, int c)
{
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return shared_string(buffer, n);
}

// A trunk or account id, seen once per call: its name joins the list.
void cdr_report_add_name(std::vector<int32_t>& seen, int32_t id, const shared_string& name, shared_string& names)
{
    if (id == 0)
        return;
    for (int32_t other : seen)
        if (other == id)
            return;
    seen.push_back(id);
    // The id was added just before, so a size above 1 means that another name already stands in
    // the list. The caller has to clear seen and start an empty names text for each new list.
    if (seen.size() > 1)
        names.append(' ');
    names.append(name);
}

// "date": the US form "03/05/2024" or the European "05.03.2024".
shared_string cdr_report_date(int32_t domain, const report_detail::civil_date& today)
{
    const shared_string setting = ctrl_read_registry(report_setting::dateformat);
    bool us;
    // With no format set, the domain's country code decides, and "1" gives the US form. A format
    // that is set wins, and anything but "MM/DD/YYYY" gives the European form.
    if (setting.empty())
        us = tables::domains.get(domain, "country_code").equals("1");
    else
        us = setting.equals("MM/DD/YYYY");
    return us ? cdr_report_text("%02d/%02d/%d", today.month, today.day, today.year)
              : cdr_report_text("%02d.%02d.%d", today.day, today.month, today.year);
}

} // namespace

// For example, 3725 seconds give "1:02:05" and 125 give "02:05": the hours appear from 3600
// seconds on.
shared_string format_call_duration(int32_t seconds)
{
    if (seconds >= 3600)
        return cdr_report_text("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return cdr_report_text("%02d:%02d", seconds / 60, seconds % 60, 0);
}

// Expects an hour from 0 to 23. In the twelve-hour form 0:05 gives "12:05A", 12:30 gives "12:30P"
// and 15:07 gives "3:07P"; the other form pads with a blank, as in " 9:05".
shared_string format_clock_time(bool twelve_hour, int hour, int minute)
{
    if (!twelve_hour)
        return cdr_report_text("%2d:%02d", hour, minute, 0);
    if (hour == 0)
        return cdr_report_text("12:%02dA", minute, 0, 0);
    if (hour < 12)
        return cdr_report_text("%d:%02dA", hour, minute, 0);
    if (hour == 12)
        return cdr_report_text("12:%02dP", minute, 0, 0);
    return cdr_report_text("%d:%02dP", hour - 12, minute, 0);
}

shared_string format_time_of_day(const shared_string& zone, uint64_t ms)
{
    const plat::broken_time t = report_detail::local_time_in(zone, int64_t(ms / 1000));
    return cdr_report_text("%d:%02d", t.hour, t.minute, 0);
}

void send_cdr_report(int32_t domain, const shared_string& to, int32_t days, const shared_string& form)
{
    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    const bool trunks_only = tables::domains.get(domain, "cdr_trunks").equals("true");
    // Anything but "txt" is written as table rows and escaped, but just "html" gets the
    // surrounding table tags.
    const bool escape = !form.equals("txt");
    const shared_string empty;

    std::vector<shared_string> lines;
    if (form.equals("html"))
        lines.emplace_back("<html>\r\n<table>");

    // Read once, so that the range of days and the date shown in the mail come from the same
    // moment.
    const int64_t now = int64_t(report_clock_ms() / 1000);
    const report_detail::civil_date start = report_detail::local_date_in(zone, now - int64_t(days) * 86400);
    const shared_string domain_text(domain);
    const shared_string col_i("i"), col_d("d"), col_y("y"), col_f("f"), col_t("t"), col_t0("t0"), col_t1("t1"),
        col_t2("t2"), col_cid("cid"), col_u("u");
    int32_t total_calls = 0;
    int64_t total_seconds = 0;
    std::vector<int32_t> seen;
    // start is the day before the first one reported, and the last step reaches today. With 7 days
    // on 10 March, start is 3 March and the loop covers 4 to 10 March. A count of 0 or less
    // reports no calls.
    for (int n = 1; n <= days; ++n) {
        const shared_string key = report_detail::date_key(report_detail::add_days(start, n));
        // Domain 0 takes the calls of all domains for that day.
        const resultset calls =
            domain != 0 ? tables::cdr.list2(col_y, key, col_d, domain_text) : tables::cdr.list(col_y, key);
        for (int32_t id : calls) {
            const shared_string call_id = tables::cdr.get(id, col_i);

            shared_string trunk_names;
            // The list is reused for trunks and then for extensions, so it is cleared before each
            // use.
            seen.clear();
            for (int32_t leg : tables::cdrt.list(col_cid, call_id)) {
                const int32_t trunk = tables::cdrt.get(leg, col_i).to_int();
                if (trunk != 0)
                    cdr_report_add_name(seen, trunk, tables::trunks.get(trunk, "name"), trunk_names);
            }
            // Has to run while seen still holds the trunk ids, before it is cleared for the
            // extensions. A call skipped here is missing from the totals as well.
            if (trunks_only && seen.empty())
                continue;

            shared_string extension_names;
            seen.clear();
            for (int32_t leg : tables::cdre.list(col_cid, call_id)) {
                const int32_t account = tables::cdre.get(leg, col_u).to_int();
                if (account != 0)
                    cdr_report_add_name(seen, account, account_name(account), extension_names);
            }

            const shared_string connected = tables::cdr.get(id, col_t1);
            shared_string duration;
            // A call that never connected keeps an empty duration: it counts as a call but adds no
            // seconds.
            if (!connected.empty()) {
                const int64_t ms = report_detail::time_text_ms(tables::cdr.get(id, col_t2)) -
                                   report_detail::time_text_ms(connected);
                // Fractions are dropped per call (59900 ms count as 59 seconds), so the total
                // matches the sum of the durations listed.
                const int32_t seconds = int32_t(ms / 1000);
                duration = format_call_duration(seconds);
                total_seconds += seconds;
            }
            ++total_calls;

            // The order here is the column order of the report: start, caller, called party,
            // duration, extensions, trunks.
            shared_string values[6] = {
                format_time_of_day(zone, uint64_t(report_detail::time_text_ms(tables::cdr.get(id, col_t0)))),
                caller_display_text(tables::cdr.get(id, col_f), domain, empty),
                caller_display_text(tables::cdr.get(id, col_t), domain, empty),
                duration,
                extension_names,
                trunk_names,
            };
            shared_string line;
            for (int k = 0; k < 6; ++k) {
                // Each value is escaped before the cell tags are added around it, so names and
                // numbers cannot alter the table.
                const shared_string value = escape ? html_escape(values[k]) : values[k];
                if (form.equals("txt")) {
                    if (k > 0)
                        line.append('\t');
                    line.append(value);
                } else {
                    line.append(k == 0 ? "<tr><td>" : "</td><td>");
                    line.append(value);
                }
            }
            if (!form.equals("txt"))
                line.append("</td></tr>");
            lines.push_back(line);
        }
    }
    if (form.equals("html"))
        lines.emplace_back("</table>\r\n</html>");

    shared_string history;
    for (size_t k = 0; k < lines.size(); ++k) {
        // The separator goes between lines, so the list does not end in a line break.
        if (k > 0)
            history.append("\r\n");
        history.append(lines[k]);
    }

    template_variables variables;
    variables[shared_string("date")] = cdr_report_date(domain, report_detail::local_date_in(zone, now));
    variables[shared_string("lang")] = get_domain_web_language(domain);
    variables[shared_string("history")] = history;
    // Tells the template whether to show the list in the page; it is "false" when the list travels
    // as an attachment.
    variables[shared_string("inline")] = shared_string(report_detail::attaches_list(form) ? "false" : "true");
    variables[shared_string("total_calls")] = shared_string(total_calls);
    variables[shared_string("total_duration")] = format_call_duration(int32_t(total_seconds));
    set_email_source(domain, variables);

    mail_header_list headers;
    const shared_string page("email_cdr.htm");
    const shared_string body = expand_template(read_web_file(page, domain), domain, variables, page, headers);
    // The subject comes from the title of the expanded page, so it can be read only after the
    // expansion. A domain with a display name puts that and its own name in front, as in "Sales
    // (example.org): title".
    shared_string subject = html_title(body);
    const shared_string display = tables::domains.get(domain, "display");
    if (!display.empty()) {
        shared_string prefixed = display;
        prefixed.append(" (");
        prefixed.append(tables::domains.get(domain, "name"));
        prefixed.append("): ");
        prefixed.append(subject);
        subject = prefixed;
    }
    // The header list of the mail is a new one: what the template captured
    // stays out of it.
    mail_header_list mail_headers;
    header_list_set("Subject", subject, mail_headers, true);
    // The list is passed along beside the body, because some forms attach it.
    report_detail::deliver_report(domain, to, form, body, history, mail_headers, "Sending CDR email to ", true);
}

} // namespace pbx
