#pragma once
// The system's own short mails: administrator notices of operational
// events (by e-mail and SMS, at most a configured number per event type and
// hour), the emergency-notification mail of a domain, and the plain-mail
// helpers that add the sender, the subject prefix and the content type and
// hand one message per recipient to send_email.
//
// Control half, under ctrl_run_mutex; the notice counters rely on it and
// have no lock of their own. Nothing here blocks: mails are queued.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"

namespace pbx {

// System settings read here.
namespace notice_setting {
constexpr int sys_name = 70;
constexpr int email_list_performance = 253;
constexpr int email_rate_limit = 276;
constexpr int sms_admin = 357;
// Event types (the type of a notice is the index of its switch setting).
constexpr int email_cpu_limit = 42;
constexpr int email_trunk_change = 43;
constexpr int email_regstatus = 45;
constexpr int email_restart_system = 46;
constexpr int email_blacklist_ip = 56;
} // namespace notice_setting

// The notices of one event type in the current window.
struct admin_mail_counter {
    // Notices in the window, suppressed ones included.
    int32_t count = 0;
    // Performance-counter reading when the window began.
    int64_t window_start = 0;
};

// Event-type name -> its counter; entries are never removed.
extern std::map<shared_string, admin_mail_counter> admin_mail_counters;

// The performance counter the hourly windows are measured with (ticks of
// counter_frequency). Default: ticks_now; tests set their own.
extern int64_t (*admin_notice_clock)();

// Reports an operational event to the administrators. domain: -1 for
// system-wide events (every administrator), 0 for the system administrators
// only, else a domain id (the system administrators and those of the
// domain). type: the index of the event type's switch setting, off only
// when it is exactly "false". attachment: the text of a second text part,
// empty for none. The mail goes to email_list_performance and the
// administrators' addresses, the SMS to sms_admin and the administrators'
// phone entries (an entry that is an address gets a mail instead).
void notify_admin(int domain, int type, const shared_string& subject, const shared_string& body,
                  const shared_string& attachment);

// Mails subject and body to each valid address of the domain's
// "e911_emails" (';'-separated).
void send_domain_notification(int32_t domain, const shared_string& subject, const shared_string& body);

// to: ';'-separated addresses (bare or "name <address>"). Without an
// attachment a text/plain mail with the body wrapped to 72 columns; with
// one a multipart/mixed mail of two Base64 text/plain parts, the body not
// wrapped. The subject gets the sys_name prefix either way.
void send_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
               const shared_string& attachment);

// One single-part mail per valid recipient, body as it is; with
// add_system_name the subject becomes "<sys_name>: <subject>" (when
// sys_name is set).
void send_text_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
                    const shared_string& content_type, bool add_system_name);

// One multipart/mixed mail of two Base64 parts per valid recipient. Sets
// "Content-Type" and "Subject" in headers, which it then sends with.
void send_multipart_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
                         const shared_string& body_type, const shared_string& attachment,
                         const shared_string& attachment_type, mail_header_list& headers);

// The longest prefix of at most limit bytes that does not end inside a
// UTF-8 sequence.
shared_string utf8_prefix(const shared_string& text, int limit);

} // namespace pbx
