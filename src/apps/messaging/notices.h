#pragma once
// The short notices mailed to a user or a domain: a missed call, a full
// mailbox, a call of a blacklisted number dropped (to the extension, to the
// domain), a password reset and the extension's status (also posted as
// JSON to the status web service). Each is an HTML template of the web page
// store expanded with its variables; the template's "sms" sections go to
// the account's cell phones. The delivery mode fields (`email_missed`,
// `email_mb_full`, `email_black_call`, `email_status`) read "false" for no
// notice, "email" for mail only, "sms" for SMS only (the status treats it
// as mail and SMS), anything else for both.
//
// Values that come from outside (caller names and numbers, transcripts)
// are HTML-escaped before they become variables: the templates insert
// variables as they stand. Header values carry no CR or LF.
//
// Control half, under ctrl_run_mutex. Mail and web requests are queued,
// never waited for.
#include <cstdint>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

// Sends the header list's non-empty "sms" entries to every cell phone of
// the account (the SMS script without link when link is empty, else with
// it) and takes them out of the list, also when the account has no cell
// phone. Empty entries stay. An extension with `sms_enabled` "false", or a
// domain without SMS sender number, leaves the list as it is.
void send_template_sms(int32_t account, mail_header_list& headers, const shared_string& link);

void email_missed_call(int32_t account, int32_t call);
// count goes into the variable "num".
void email_mailbox_full(int32_t account, int32_t count);
void email_blacklist_drop(int32_t account, const shared_string& number);
// To the domain's `email_cdr`, never SMS.
void email_blacklist_drop_domain(const shared_string& number, int32_t domain);
// False when the account has no address, else true after queueing.
bool email_password_reset(int32_t account, const shared_string& code);
// force mails even when `email_status` is "false".
void email_extension_status(int32_t account, bool force);

// ---- shared by the mails of this folder ----

// The variables "email_source" (the bare address of the domain's sender)
// and "domain" (the domain's name).
void notice_email_source(int32_t domain, template_variables& variables);
// The text with CR and LF taken out, fit for a header value.
shared_string notice_header_value(const shared_string& text);
// The name-address's number: the host of a "tel" URI, else the user part.
shared_string notice_number_of(const shared_string& name_addr_text);

// An expanded template: the HTML, its title and the mail body (base64 of
// the HTML's character references, 72-character lines joined by CR LF).
struct notice_text {
    shared_string html;
    shared_string subject;
    shared_string body;
};
notice_text notice_expand(const shared_string& templ, int32_t domain, template_variables& variables,
                          const char* page, mail_header_list& headers);
// The headers of a single-part HTML mail: Content-Type and
// Content-Transfer-Encoding replaced, Subject added when absent.
void notice_html_headers(mail_header_list& headers, const shared_string& subject);
// Every header value of the list without CR and LF.
void notice_clean_headers(mail_header_list& headers);

} // namespace pbx
