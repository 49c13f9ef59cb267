#pragma once
// Two account changes of the web forms: a static registration (a contact
// the account is reachable at without any REGISTER), and the rules that
// apply when the account page writes one table column of an account
// (registration limit, emergency position id, caller number, audit of
// extension columns). Main thread, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;
struct web_session;

// Adds a "registrations" row for the session's account ("id") in the
// session's domain ("domain") with the contact and the event (stored in
// lower case), and refreshes the registration gauges. Logs (WEBSERVER 1)
// and adds nothing when the domain does not exist or the account is not in
// it; adds nothing for an account whose "euse" is "noreg", "mailbox" or
// "app".
void add_registration_form(web_session& session, const shared_string& contact, const shared_string& event);

// The "addreg" action of the form: the field "contact" (nothing when
// empty), with the event "dialog" for an "http:" or "https:" contact.
void add_registration_action(http_request& request);

// Offers the change of table.column of an account (row: the row the form
// names) to the account rules. True when handled here (written or refused),
// false when the caller writes the value itself:
// - extensions.max_regs: refused above the limit of the session's level
//   (none for system administrators, the system setting for domain
//   administrators, the domain's limit or else the system setting for
//   users), otherwise handled as below on the given row;
// - any other extensions column: an audit line when it changes ("**********"
//   for encrypted columns), then set_account_setting;
// - users.epid: "*" makes a new id; another value is taken only when no
//   other account has it;
// - users.ani: left to the caller for system administrators and, unless
//   ani_dom_admin is "false", for domain administrators; refused otherwise.
bool change_account_parameter(web_session& session, const shared_string& table, int32_t account, int32_t row,
                              const shared_string& column, const shared_string& value);

} // namespace pbx
