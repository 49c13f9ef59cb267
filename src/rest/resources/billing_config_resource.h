#pragma once
// /rest/system/billing: the billing configurations ("billcfg": name, data
// and the rate table as CSV text) for system administrators.
//
//   GET                 [{"id":<n>,"name":...},...] in ascending id
//   GET ?id=<n>         {"name","data","rates"} (empty texts for no row)
//   POST [?id=<n>] {"name","data","rates"}
//                       stores the string members into the row (a new one
//                       without id), reloads its rate table when "rates"
//                       was stored, answers the row id
//   POST ?test=<domain> regenerates the current month's invoice of the
//                       domain that alias names; "true"
//   DELETE ?id=<n>      drops the rate table and the row; "true"
//
// Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_billing(http_request& c, const shared_string& method, const shared_string& body,
                         const shared_string& query);

} // namespace pbx
