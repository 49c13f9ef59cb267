#pragma once
// The account administration of a domain beside the lists: creating and
// deleting accounts (/rest/domain/<domain>/addacc[/<account>]), the counts
// of the dashboard (/status/<what>), actions on selected rows of the
// domain's lists (/domain_action) and the password settings the account
// forms check against (/system_setting/<name>). Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// POST or PUT creates through the account form (save_account) after the
// domain's limits were checked against everything the request would
// create, and answers what it made ({"created":[names]}; "{}" for a CSV
// import); a refused account answers 409 (a name in use) or 400 (an
// invalid name or kind) with {"created":[...],"error":word,"account":text}.
// DELETE deletes the named account ("true"), or answers "false".
// System administrators, and domain administrators while ac_dom_admin is
// not "false".
void rest_domain_addacc(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                        const shared_string& x);

// GET: {what: accounts without department, "limit": N or false,
// "department": {name: count}}; "registrations" counts the live contacts.
void rest_domain_status(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                        const shared_string& x);
// The count object of GET.
shared_string domain_status_json(int32_t domain, const shared_string& what);

// POST or PUT: one action on the selected rows of a list; rows of other
// domains are dropped from the selection first.
void rest_domain_domain_action(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body);

// GET of "password_policy" or "allow_empty_passwords": {name: value}.
void rest_domain_system_setting(http_request& c, int32_t domain, const shared_string& method,
                                const shared_string& x);

} // namespace pbx
