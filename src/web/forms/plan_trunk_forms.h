#pragma once
// The dial plan page's form ("savedial") and the trunk page's settings text
// ("savetrunk"). Both act for the session's domain (its variable "domain")
// only: a plan, an entry or a trunk of another domain is refused with a
// WEBSERVER line at level 2 and nothing of it is written. Refusals are
// silent towards the browser; the dispatcher serves the page afterwards.
//
// Main thread, under "ctrl_run_mutex".
#include <map>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Stores the dial plan form: the plan's "name" and (for a system
// administrator) "global", then the entries of the plan that the session
// variable "dialplan" names: all of them from a ";"-separated text in the
// field "csv" (preference; trunk name; cmc; pattern; replacement;
// service-flag account; dis), else entry by entry from the fields
// dpz0/dpa0/... An entry posted without trunk, preference or pattern is
// removed. Only trunks of the session's domain and global trunks are used.
void save_dialplan_form(web_session& session, const std::map<shared_string, shared_string>& form,
                        bool system_admin);

// The account id text when the account's "domain" in "users" is the domain
// text (and the id is not 0); else empty.
shared_string account_in_domain(const shared_string& domain, const shared_string& account);

// Applies the field "text" (lines "key: value") to the trunk of the field
// "trunk" when that trunk is of the session's domain; an empty text changes
// nothing. The third argument is not used.
void save_trunk_form(web_session& session, const std::map<shared_string, shared_string>& form, bool system_admin);

} // namespace pbx
