#include "mail/reports/report_common.h"

#include <cstdio>
#include <string>

#include "accounts/neighbours.h"
#include "core/text_utils.h"
#include "mail/reports/admin_notice.h"
#include "mail/reports/reports.h"
#include "mail/smtp/send_email.h"

namespace pbx {

uint64_t (*report_clock_ms)() = plat::system_time_ms;

namespace report_detail {

namespace {

const shared_string report_blanks(" \t\r\n");

// Days since 1970-01-01 of a calendar date, and back.
int64_t report_days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

civil_date report_civil_from_days(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    civil_date out;
    out.day = int(doy - (153 * mp + 2) / 5 + 1);
    out.month = int(mp < 10 ? mp + 3 : mp - 9);
    out.year = int(yoe + era * 400 + (out.month <= 2));
    return out;
}

} // namespace

plat::broken_time local_time_in(const shared_string& zone, int64_t utc_seconds)
{
    const std::string name(zone.data(), size_t(zone.length()));
    plat::broken_time t;
    if (!accounts_neighbours.get_localtime3(uint32_t(utc_seconds), name.c_str(), t))
        plat::utc_time(uint64_t(uint32_t(utc_seconds)) * 1000, t);
    return t;
}

civil_date local_date_in(const shared_string& zone, int64_t utc_seconds)
{
    const plat::broken_time t = local_time_in(zone, utc_seconds);
    return civil_date{t.year, t.month, t.day};
}

civil_date add_days(const civil_date& date, int days)
{
    return report_civil_from_days(report_days_from_civil(date.year, date.month, date.day) + days);
}

shared_string date_key(const civil_date& date)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", date.year, date.month, date.day);
    return shared_string(buffer, n);
}

int64_t time_text_ms(const shared_string& text)
{
    const std::string_view v(text.data(), size_t(text.length()));
    int64_t seconds = 0;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && v[i] == '-') {
        negative = true;
        ++i;
    }
    // Digits beyond what milliseconds since 1970 can use are read and
    // dropped, so a damaged row cannot overflow the value.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        if (seconds < 100'000'000'000'000)
            seconds = seconds * 10 + (v[i] - '0');
    int64_t ms = 0;
    if (i < v.size() && v[i] == '.') {
        ++i;
        int digits = 0;
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 3; ++i, ++digits)
            ms = ms * 10 + (v[i] - '0');
        for (; digits < 3; ++digits)
            ms *= 10;
    }
    const int64_t total = seconds * 1000 + ms;
    return negative ? -total : total;
}

bool attaches_list(const shared_string& form)
{
    return form.equals("html") || form.equals("txt");
}

void deliver_report(int32_t domain, const shared_string& to, const shared_string& form, const shared_string& body,
                    const shared_string& list, mail_header_list& headers, const char* log_prefix, bool strip)
{
    const shared_string html_type("text/html;charset=\"utf-8\"");
    shared_string subject;
    for (const mail_header& h : headers)
        if (h.first.equals_nocase(shared_string("Subject")))
            subject = h.second;
    for (const shared_string& raw : split_words(to, ';')) {
        const shared_string entry = strip ? raw.trim_set(report_blanks) : raw;
        shared_string name, address;
        if (!parse_email_address(entry, name, address))
            continue;
        shared_string recipient = name;
        recipient.append('<');
        recipient.append(address);
        recipient.append('>');
        if (email_log_on(domain, 6)) {
            shared_string line(log_prefix);
            line.append(recipient);
            email_log(domain, 6, line);
        }
        if (form.equals("html")) {
            send_multipart_mail(recipient, subject, body, html_type, list, html_type, headers);
        } else if (form.equals("txt")) {
            send_multipart_mail(recipient, subject, body, html_type, list, shared_string("text/plain"), headers);
        } else {
            header_list_set("Content-Type", html_type, headers, true);
            send_email_to_address(domain, recipient, body, headers);
        }
    }
}

} // namespace report_detail

} // namespace pbx
