#include <cstdio>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/resultset.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "mail/neighbours.h"
#include "mail/reports/report_common.h"
#include "mail/reports/reports.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"
#include "sip/name_addr.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// One history list in the making: its lines and totals.
struct history_list {
    shared_string lines;
    int32_t calls = 0;
    int64_t seconds = 0;
    int64_t idle = 0;
};

void history_append_row(history_list& list, const shared_string& form, const shared_string* values, int count)
{
    const bool txt = form.equals("txt");
    for (int k = 0; k < count; ++k) {
        // Only the parties (from, to) come from outside.
        const bool party = k == 1 || k == 2;
        const shared_string value = !txt && party ? html_escape(values[k]) : values[k];
        if (txt) {
            if (k > 0)
                list.lines.append('\t');
        } else {
            list.lines.append(k == 0 ? "<tr><td>" : "</td><td>");
        }
        list.lines.append(value);
    }
    list.lines.append(txt ? "\r\n" : "</td></tr>\r\n");
}

shared_string history_date_text(const report_detail::civil_date& d)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", d.year, d.month, d.day);
    return shared_string(buffer, n);
}

bool history_twelve_hour(const shared_string& zone)
{
    return accounts_neighbours.timezone_parameter(zone, shared_string("ampm"), shared_string()).equals("12");
}

shared_string history_clock(const shared_string& zone, bool twelve_hour, const shared_string& time)
{
    const plat::broken_time t = report_detail::local_time_in(zone, report_detail::time_text_ms(time) / 1000);
    return format_clock_time(twelve_hour, t.hour, t.minute);
}

// Expands the template, lets the messaging service take out its SMS
// entries, sets the subject and sends the list to each recipient.
void history_send(int32_t domain, int32_t account, const shared_string& to, const shared_string& form,
                  const shared_string& page, const shared_string& text, template_variables& variables,
                  const shared_string& subject_prefix)
{
    mail_header_list headers;
    const shared_string body = expand_template(text, domain, variables, page, headers);
    mail_neighbours.email_recipients(account, headers, shared_string());
    shared_string subject = html_title(body);
    if (!subject_prefix.empty()) {
        shared_string prefixed = subject_prefix;
        prefixed.append(": ");
        prefixed.append(subject);
        subject = prefixed;
    }
    header_list_set("Subject", subject, headers, true);
    report_detail::deliver_report(domain, to, form, body, variables[shared_string("history")], headers,
                                  "Sending CDR email to ", true);
}

void history_frame_start(history_list& list, const shared_string& form)
{
    if (form.equals("html"))
        list.lines.append("<html>\r\n<table>\r\n");
}

void history_frame_end(history_list& list, const shared_string& form)
{
    if (form.equals("html"))
        list.lines.append("</table>\r\n</html>\r\n");
}

void history_common_variables(template_variables& variables, const history_list& list,
                              const report_detail::civil_date& day, const shared_string& form)
{
    variables[shared_string("date")] = history_date_text(day);
    variables[shared_string("history")] = list.lines;
    variables[shared_string("inline")] = shared_string(report_detail::attaches_list(form) ? "false" : "true");
    variables[shared_string("acd")] = shared_string("false");
    variables[shared_string("total_calls")] = shared_string(list.calls);
    variables[shared_string("total_duration")] = format_duration(shared_string(list.seconds));
}

void send_extension_history(int32_t domain, int32_t account, const shared_string& to, int32_t days,
                            const shared_string& form)
{
    const shared_string zone = accounts_neighbours.get_account_timezone(account);
    const bool twelve_hour = history_twelve_hour(zone);
    const int64_t now = int64_t(report_clock_ms() / 1000);
    const report_detail::civil_date day = report_detail::local_date_in(zone, now - 12 * 3600);

    history_list list;
    history_frame_start(list, form);
    const shared_string account_text(account);
    const shared_string col_sd("sd"), col_u("u"), col_s("s"), col_c("c"), col_e("e"), col_f("f"), col_t("t"),
        col_idle("idle");
    for (int n = 0; n < days; ++n) {
        const shared_string key = report_detail::date_key(report_detail::add_days(day, -n));
        for (int32_t id : tables::cdre.list2(col_sd, key, col_u, account_text)) {
            const shared_string connected = tables::cdre.get(id, col_c);
            int64_t seconds = 0;
            shared_string duration;
            if (!connected.empty()) {
                seconds = (report_detail::time_text_ms(tables::cdre.get(id, col_e)) -
                           report_detail::time_text_ms(connected)) /
                          1000;
                duration = format_duration(shared_string(seconds));
            }
            const shared_string values[4] = {
                history_clock(zone, twelve_hour, tables::cdre.get(id, col_s)),
                cdr_party_text(domain, tables::cdre.get(id, col_f)),
                cdr_party_text(domain, tables::cdre.get(id, col_t)),
                duration,
            };
            history_append_row(list, form, values, 4);
            ++list.calls;
            list.seconds += seconds;
            list.idle += tables::cdre.get(id, col_idle).to_int();
        }
    }
    history_frame_end(list, form);

    template_variables variables;
    history_common_variables(variables, list, day, form);
    variables[shared_string("lang")] = get_account_web_language(account);
    variables[shared_string("total_idle")] = format_duration(shared_string(list.idle));
    set_email_source(domain, variables);

    const shared_string page("email_usr_cdr.htm");
    shared_string modified;
    const shared_string text = web_pages::get_file(page, modified, domain, account);
    history_send(domain, account, to, form, page, text, variables, account_address(account));
}

} // namespace

shared_string cdr_party_text(int32_t domain, const shared_string& party)
{
    const name_addr parsed = name_addr::from_text(party);
    const shared_string& display = parsed.display_name();
    const sip_uri& uri = parsed.uri();
    shared_string number;
    if (uri.get_parameter("user").equals("phone")) {
        number = uri.number();
    } else {
        const shared_string host = uri.host().to_lower();
        number = uri.user();
        if (!host.equals(tables::domains.get(domain, "name"))) {
            number.append('@');
            number.append(host);
        }
    }
    if (number.equals(display))
        return display;
    if (display.empty())
        return number;
    shared_string out = display;
    out.append(" (");
    out.append(number);
    out.append(')');
    return out;
}

void send_history_reports(int32_t domain, int32_t account, const shared_string& to, int32_t days,
                          const shared_string& form)
{
    if (account == 0)
        return;
    const shared_string type = tables::users.get(account, "type");
    if (type.equals("acds"))
        send_queue_report(account, to, days, form);
    else if (type.equals("extensions"))
        send_extension_history(domain, account, to, days, form);
    else
        send_history_report(account, to, days, form);
}

void send_history_report(int32_t account, const shared_string& to, int32_t days, const shared_string& form)
{
    const int32_t domain = account_domain(account);
    const bool extension = tables::users.get(account, "type").equals("extensions");
    const shared_string zone = extension ? accounts_neighbours.get_account_timezone(account)
                                         : db_neighbours.get_domain_timezone(domain);
    const bool twelve_hour = history_twelve_hour(zone);
    const int64_t now = int64_t(report_clock_ms() / 1000);
    const report_detail::civil_date day = report_detail::local_date_in(zone, now - 12 * 3600);

    history_list list;
    history_frame_start(list, form);
    const shared_string account_text(account);
    const shared_string col_ds("ds"), col_u("u"), col_s("s"), col_dt("dt"), col_e("e"), col_f("f"), col_t("t");
    for (int n = 0; n < days; ++n) {
        const shared_string key = report_detail::date_key(report_detail::add_days(day, -n));
        for (int32_t id : tables::cdri.list2(col_ds, key, col_u, account_text)) {
            const int64_t seconds = (int64_t(tables::cdri.get(id, col_dt).to_int()) + 500) / 1000;
            const shared_string values[5] = {
                history_clock(zone, twelve_hour, tables::cdri.get(id, col_s)),
                cdr_party_text(domain, tables::cdri.get(id, col_f)),
                cdr_party_text(domain, tables::cdri.get(id, col_t)),
                format_duration(shared_string(seconds)),
                account_name(tables::cdri.get(id, col_e).to_int()),
            };
            history_append_row(list, form, values, 5);
            ++list.calls;
            list.seconds += seconds;
        }
    }
    history_frame_end(list, form);

    template_variables variables;
    history_common_variables(variables, list, day, form);
    variables[shared_string("lang")] = extension ? get_account_web_language(account) : get_domain_web_language(domain);
    set_email_source(domain, variables);

    const shared_string page("email_ivr_cdr.htm");
    const shared_string prefix =
        account != 0 ? account_address(account) : tables::domains.get(domain, "display");
    history_send(domain, account, to, form, page, read_web_file(page, domain), variables, prefix);
}

} // namespace pbx
