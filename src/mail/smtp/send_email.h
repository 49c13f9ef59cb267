#pragma once
// The entry through which every mail of the system leaves: the caller hands
// over the complete body and its headers; the mail is queued for the SMTP
// client of the configured relay. The result says only whether the mail
// was queued, never whether it was delivered.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

// Queues one mail from from to to. False, with nothing queued, when from or
// to is empty or no relay is configured (system setting email_smtp, or
// the domain's own unless email_global is "true").
bool send_email(int32_t domain, const shared_string& from, const shared_string& to, const shared_string& body,
                const mail_header_list& headers);

// The sender address of a domain: the system's email_from when
// email_global is "true" (or for domain 0), else the domain's column.
shared_string domain_email_sender(int32_t domain);

// The sender variables of a template mail: "email_source" the bare address
// of the domain's sender (when it does not parse, the text examined as its
// address), "domain" the domain's name.
void set_email_source(int32_t domain, template_variables& variables);

// One mail to every address of the account (its field "email" for hunt and
// paging groups, "email_address" otherwise, ";"-separated), from the
// sender of its domain. True when every mail for a valid address was
// queued.
bool send_email_to_user(int32_t account, const shared_string& body, const mail_header_list& headers);
// One mail to the address, from the sender of the domain.
bool send_email_to_address(int32_t domain, const shared_string& address, const shared_string& body,
                           const mail_header_list& headers);

} // namespace pbx
