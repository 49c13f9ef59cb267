#pragma once
// The SOAP extension operations: change one setting of an extension, reset
// an extension, list an account's registrations, count a domain's phone
// registrations, create and delete extensions. Each takes the content of
// its operation element and answers with the whole envelope.
//
// Audit lines never show the value of a password, PIN or column stored
// encrypted: "********" stands in its place.
#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Extension (alias@domain), Parameter, Value. The special names
// "dial_plan", "location", "check-sync..." and "add-credit", then the
// extension's columns (audited, with their side effects), then the
// account's columns.
shared_string soap_set_extension_parameter(const shared_string& content);
// Extension, KeepPassword (absent or "true" in any case keeps the
// passwords): resets the extension to its defaults under the session.
shared_string soap_reset_extension_parameter(const shared_string& content, const web_session& session);
// Extension (alias) and Domain: every registration and subscription of
// the account in row order.
shared_string soap_get_registrations(const shared_string& content);
// Domain: the number of its phone registrations (not subscriptions).
shared_string soap_get_registration_count(const shared_string& content);
// Extension (aliases separated by blanks), Domain and settings by element
// name: the new account's id, 0 when it could not be made.
shared_string soap_create_extension(const shared_string& content);
// Extension and Domain, both required.
shared_string soap_delete_extension(const shared_string& content);

// The text of an audit line's value: "********" for a secret column.
shared_string soap_audit_value(const shared_string& column, const shared_string& value);
// The SOAP operations' own session: a fresh one of the kind not logged in,
// for audit lines; and that of a system administrator of the domain
// ("ip" "soap") that creates accounts.
void soap_audit_session(web_session& out);
void soap_creating_session(web_session& out, int32_t domain);

} // namespace pbx
