/*
 * Defines the mail client's table of function pointers and the fallbacks it starts with, so that
 * mail code can call through a pointer before another subsystem has put its own function there.
 * One fallback formats a UTC date, one strips headers, and the others return an empty text or do
 * nothing.
 */
#include "mail/neighbours.h"

#include "core/format_text.h"
#include "plat/clock.h"

namespace pbx {

namespace {

shared_string utc_rfc2822_date(uint32_t utc_seconds)
{
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    plat::broken_time t;
    // Widened before the multiplication, because the milliseconds would overflow 32 bits. A failed
    // conversion falls back to second 0.
    if (!plat::utc_time(uint64_t(utc_seconds) * 1000, t))
        plat::utc_time(0, t);
    shared_string out;
    // Months count from 1: December gives (12 + 11) % 12 = 11.
    return format_text(out, "%s, %02d %s %04d %02d:%02d:%02d -0000", 7, format_arg_text(weekdays[t.weekday % 7]),
                       format_arg_int(t.day), format_arg_text(months[(t.month + 11) % 12]), format_arg_int(t.year),
                       format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second));
}

shared_string no_click_to_dial_url(int32_t, const shared_string&) { return shared_string(); }

void no_sms_notify(int32_t, const shared_string&, const shared_string&) {}

void drop_sms_headers(int32_t, mail_header_list& headers, const shared_string&)
{
    std::erase_if(headers, [](const mail_header& h) { return h.first.equals("sms"); });
}

void no_acd_statistics(int32_t, template_variables&, int32_t, const shared_string&) {}

} // namespace

mail_service_neighbours mail_neighbours = {
    .format_rfc2822_date = utc_rfc2822_date,
    .click_to_dial_url = no_click_to_dial_url,
    .sms_notify_numbers = no_sms_notify,
    .email_recipients = drop_sms_headers,
    .acd_statistics_report = no_acd_statistics,
};

} // namespace pbx
