#pragma once
// What the mail client needs of subsystems built after it. Each member has
// a documented default; the owner assigns its own function at start-up.
#include <cstdint>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

struct mail_service_neighbours {
    // format_rfc2822_date (time zones): the Date header's value for UTC
    // seconds (read as unsigned 32-bit, as the zone code keeps them),
    // "Thu, 17 Dec 2026 16:34:59 -0000". Default: that form in UTC (English
    // names, two-digit day, "-0000").
    shared_string (*format_rfc2822_date)(uint32_t utc_seconds);

    // click_to_dial_url (auto attendant): the web link that starts a
    // click-to-dial call from the account to the number. Default: the
    // empty text, and the templates' click-to-dial directives give nothing.
    shared_string (*click_to_dial_url)(int32_t account, const shared_string& number);

    // sms_notify_numbers (messaging): sends the text as an SMS to each
    // blank-separated number from the domain's SMS sender number. Default:
    // does nothing (no SMS is sent).
    void (*sms_notify_numbers)(int32_t domain, const shared_string& numbers, const shared_string& text);

    // email_recipients (messaging): sends each non-empty "sms" header of
    // the list as an SMS (with the sound file, when one is named) to the
    // account's cell numbers and takes the "sms" headers out of the list.
    // Default: the "sms" headers are taken out and nothing is sent.
    void (*email_recipients)(int32_t account, mail_header_list& headers, const shared_string& sound);

    // acd_statistics_report (agent groups): fills the queue report's
    // variables ("date", "calls", "agents", "total_calls", "max_calls", the
    // counters, sums and averages) for the group's account over the days;
    // "calls" holds tab-separated lines for the form "txt", HTML table rows
    // otherwise. Default: the variables are left as they are (empty).
    void (*acd_statistics_report)(int32_t account, template_variables& variables, int32_t days,
                                  const shared_string& form);
};

extern mail_service_neighbours mail_neighbours;

} // namespace pbx
