#pragma once
// The scheduled report mails: a domain's CDR report (its calls over a
// number of local dates, through "email_cdr.htm"), the daily status mail of
// a hosted domain, the call history of an account (extension legs through
// "email_usr_cdr.htm", the legs of other accounts through
// "email_ivr_cdr.htm") and the report of an agent group (through
// "email_queue.htm"), with the small time texts these lists use.
//
// Forms: "html" sends the template as text/html and the list as a second
// text/html part, "txt" the list as a second text/plain part (both from the
// system sender with the sys_name subject prefix); any other form sends the
// template alone as one HTML mail from the domain's sender, the template
// showing the list through its variables "history" and "inline".
//
// Control half, under ctrl_run_mutex: the tables are read directly and the
// mails are only queued, so nothing blocks.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// System settings read here.
namespace report_setting {
constexpr int dateformat = 244;
constexpr int hosted_email_address = 307;
} // namespace report_setting

// The clock of the reports: milliseconds since 1970 (UTC). Default: the
// system clock; tests set their own.
extern uint64_t (*report_clock_ms)();

// ---- time texts ----

// Seconds as "%d:%02d:%02d" from one hour on, else "%02d:%02d" (signed
// division: -65 gives "-1:-5").
shared_string format_call_duration(int32_t seconds);
// With twelve_hour: "12:05A", "9:30A", "12:00P", "1:15P"; without it the
// hour padded to two places with a blank, " 9:30".
shared_string format_clock_time(bool twelve_hour, int hour, int minute);
// The local 24-hour time of ms in the zone, "%d:%02d" ("9:05", "13:30").
shared_string format_time_of_day(const shared_string& zone, uint64_t ms);

// ---- the reports ----

// Mails the calls of the domain (0: of every domain) over the last days
// local dates, the current one included, to the ';'-separated list, in the
// form ("html", "txt" or any other text).
void send_cdr_report(int32_t domain, const shared_string& to, int32_t days, const shared_string& form);

// Mails the account counts and the live registrations of the domain, for
// the local date 12 hours before now, as a text attachment.
void send_domain_status(int32_t domain, const shared_string& to);

// Mails the account's history (account 0: nothing) by its kind: the queue
// report for an agent group, the extension history for an extension, the
// history of other accounts for the rest.
void send_history_reports(int32_t domain, int32_t account, const shared_string& to, int32_t days,
                          const shared_string& form);
// The history of an account that is neither an extension nor an agent group.
void send_history_report(int32_t account, const shared_string& to, int32_t days, const shared_string& form);

// Mails the agent group's statistics over the days; an empty list computes
// nothing.
void send_queue_report(int32_t account, const shared_string& to, int32_t days, const shared_string& form);

// A CDR party (SIP name-address text) as the history lists show it:
// "display (number)", the number alone, or the display alone when it is the
// number. The number is the user part for a user=phone URI or a URI on the
// domain's own host, else "user@host".
shared_string cdr_party_text(int32_t domain, const shared_string& party);

} // namespace pbx
