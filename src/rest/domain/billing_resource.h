#pragma once
// /rest/domain/<domain>/billing: billing requests of a domain handed to the
// billing script, which answers the waiting request later by its
// connection id. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Seconds a billing request waits for the script's answer before it gets
// 404 "Not Found".
constexpr int32_t billing_answer_seconds = 30;

// GET hands "retrieve", POST the query's "action" (default "update") and
// the raw body to the billing script (domain administrators only); the
// request then waits for billing_answer. When the script cannot take it
// (none, no bill function, an error), 404 "Not Found" at once; when it
// does not answer in time, 404 "Not Found" then. Other methods: 404.
void rest_domain_billing(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                         const shared_string& query);

// The script's answer to the billing request of that connection: code 200
// gives 200 "Ok", "application/json" with the body, any other code 404
// "Not Found". Nothing is sent when the connection is closed or no billing
// request of it waits any longer (answered already, or timed out).
void billing_answer(int32_t connection, int32_t code, const shared_string& body);

} // namespace pbx
