#pragma once
// The one entry of every form the web interface submits: a POST with a
// URL-encoded or multipart body, a GET with query parameters, and the
// one-shot request that logs itself in with "user", "pass" and "file".
//
// post_file tests the 79 action words in their fixed order, runs the first
// one that applies on behalf of the request's session and then answers with
// the page. A request without a session runs no action. Refusals are
// silent: a word whose condition fails lets the later words be tested.
//
// Main thread, under "ctrl_run_mutex" held by the request dispatch.
#include <map>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// System settings that open the trunk, dial-plan and account actions to the
// domain administrators (setting_ac_dom_admin, 207, in accounts/account_list.h).
constexpr int setting_trunk_dom_admin = 205;
constexpr int setting_dp_dom_admin = 206;

using form_map = std::map<shared_string, shared_string>;

// The value of a field; empty when the form has none. Nothing is inserted.
shared_string form_value(const form_map& form, const char* name);
// The field is there with a non-empty value, or else word".x" is (the
// coordinates an image button sends).
bool form_has_action(const form_map& form, const char* word);
// The field is there with a non-empty value; ".x" does not count.
bool form_has_field(const form_map& form, const char* word);

// The session administers the request's domain: a system administrator
// (types 0 and 1), or a domain administrator (type 2) whose "domain" is the
// request's domain.
bool session_administers_domain(http_request& request);
// Whether the session may change trunks, dial plans and accounts: always
// for system administrators; for a domain administrator of the request's
// domain unless the setting (trunk_dom_admin, dp_dom_admin, ac_dom_admin)
// is exactly "false"; never for users and requests without a login.
bool may_edit_trunks(http_request& request);
bool may_edit_dial_plans(http_request& request);
bool may_edit_accounts(http_request& request);

// Whether the form names one of post_file's actions (present as
// post_file tests it), whether or not its condition would let it run: a
// request with such a form changes something.
bool form_names_action(const form_map& form);

// Runs at most one action of the request's form, then serves the page
// (page empty: the session's "reg_link") unless the action answered.
void post_file(http_request& request, const shared_string& page);

} // namespace pbx
