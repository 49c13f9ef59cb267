#pragma once
// The numbers that receive text messages, and the prepaid credit of a
// domain or one of its accounts:
//
//   /rest/system/sms           system administrators: every SMS number
//   /rest/domain/<d>/sms       the domain's administrators: its numbers
//   /rest/domain/<d>/credit    system administrators only
//
// The SMS lists answer [{"number","domain","account","unread"},...] (the
// domain list without "domain") and refuse with the plain 403 answer.
// Credit: GET with "month" and "year" answers the month's usage readouts
// ("false" without a row), else the credit of the domain or of the query's
// "account" as a JSON string; POST {"add","value"} replaces it or, with
// "add" the text "true", adds exactly in decimal. A sum that does not fit,
// like an account that is not found, changes nothing and answers 404.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_sms(http_request& c, const shared_string& method);
void rest_domain_sms(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_credit(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                        const shared_string& query);

// The sum of two credit texts in decimal text ("" counts as 0): false, out
// untouched, when a text or the sum does not fit the exact decimal.
bool credit_sum(const shared_string& credit, const shared_string& value, shared_string& out);

} // namespace pbx
