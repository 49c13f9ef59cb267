#pragma once
// A hosting operator's view of one tenant domain, and the domain
// administrators' own records.
//
// /rest/domain/<domain>/config (main administrator; other system
// administrators unless the domain is hidden): GET answers
//   {"primary","alias":[...],"admins":[{"name","email","phone","adr"}...],
//    <the 33 domain settings of domain_config_keys>}
// POST or PUT takes the same object: "alias" replaces the domain's names
// ("empty" or "invalid" then applies nothing of the request), each setting
// given as a JSON string is stored, "country_code" re-normalises the
// domain's numbers, and "admins" replaces the administrators (a listed one
// keeps his password unless a new one is given, a new one needs a password,
// an unlisted one is removed). The answer is the result word "ok", "empty"
// or "invalid".
//
// /rest/domain/<domain>/admin (the domain's administrators): GET answers
// {"admin":{...}} with the caller's own record, "{}" for a caller who is no
// administrator of the domain by his web session; POST or PUT
// {"admin":{"name",...}} changes the contact data and the password of an
// administrator of the domain; "ok", or "" when nothing was changed.
//
// A password is never shown, and every password set here must be
// non-empty and pass the password policy (password_strength); a refused
// one leaves the stored one. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The 33 setting columns of "domains" the configuration shows and takes,
// in the order of the answer.
extern const char* const domain_config_keys[33];

void rest_domain_config(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);
void rest_domain_admin(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);

} // namespace pbx
