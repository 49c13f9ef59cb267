#pragma once
// The hooks of "acme.js" (HTTP challenges and the certificates of host
// names) and of "billing.js" (a domain's billing requests, answered later
// through a native callback, and the monthly invoices).
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// system.acme({operation: "challenge", token}): the answer when it is a
// string (also a thrown string), else "". token is the whole request path.
shared_string jsAcmeChallenge(const shared_string& token);
// system.acme({operation, names}); an empty name leaves its place in the
// array unset.
void jsAcmeDomain(const std::vector<shared_string>& names, const shared_string& operation);
// Load "acme.js" once, then jsAcmeDomain once per name with a list of that
// one name and "create", "refresh" or "delete".
void jsAcmeCreate(const std::vector<shared_string>& names);
void jsAcmeRefresh(const std::vector<shared_string>& names);
void jsAcmeDelete(const std::vector<shared_string>& names);

// system.bill({id, domain, action, json, callback}) when it is a function;
// json only when it is not empty. The script answers connection id later
// through callback (js_bill_answer). True when system.bill is a function
// and returned without an error.
bool jsBillAccount(int32_t id, int32_t domain, const shared_string& action, const shared_string& json);
// callback(id, code, body): the open connection id gets 200 "Ok"
// application/json with body for code 200, else 404 "Not Found" with no
// type and no body. A closed connection or id 0: nothing. No result.
int js_bill_answer(duk_context* ctx);

// The monthly invoice: system.bill(the object of the JSON text invoice),
// a method call of "billing.js"; failures are reported as "bill".
void run_billing_script(const shared_string& invoice);

} // namespace pbx
