#pragma once
// What the report mails share: local dates and times in a zone, the
// millisecond time texts of the CDR tables, and the delivery of a report to
// each recipient of a list in one of the three forms.
#include <cstdint>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"
#include "plat/clock.h"

namespace pbx::report_detail {

// A calendar date.
struct civil_date {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// UTC seconds broken down in the zone (the time-zone service).
plat::broken_time local_time_in(const shared_string& zone, int64_t utc_seconds);
civil_date local_date_in(const shared_string& zone, int64_t utc_seconds);
civil_date add_days(const civil_date& date, int days);
// "%04d%02d%02d", the date key of the CDR tables.
shared_string date_key(const civil_date& date);

// A "seconds.ms" time text in milliseconds; 0 for an empty text.
int64_t time_text_ms(const shared_string& text);

// "html" and "txt" attach the list; every other form is inline.
bool attaches_list(const shared_string& form);

// Sends the report to each valid entry of the ';'-separated list (entries
// stripped of blanks, tabs, CR and LF first when strip is set), logging
// log_prefix followed by the recipient at level 6 of the mail log. The
// headers must hold the subject. Form "html": body and list as two text/html
// parts; "txt": the list as a text/plain part; other forms: the body alone
// from the domain's sender.
void deliver_report(int32_t domain, const shared_string& to, const shared_string& form, const shared_string& body,
                    const shared_string& list, mail_header_list& headers, const char* log_prefix, bool strip);

} // namespace pbx::report_detail
