#pragma once
// The menu of actions of the account list: one action word applied to the
// accounts named in the request's form field "accounts" (blank-separated
// names, looked up among the enabled accounts of the domain; unknown names
// are skipped). A word that is not an action does nothing.
//
// Main thread, under "ctrl_run_mutex". The form dispatcher has checked the
// caller's right to change accounts; the REST caller checks its own.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Carries out the action word on the selection of the request's form, in
// the name of the request's web session. "set_dialplan" takes the plan id
// from the form field of that name: the empty text, or a plan of the domain
// or a global one; another domain's plan changes nothing and is logged.
void account_bulk_action(http_request& request, int32_t domain, const shared_string& word);

} // namespace pbx
