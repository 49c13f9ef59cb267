#pragma once
// The call records of finished calls, page by page from the newest, and the
// calls in progress of a domain:
//
//   /rest/system/cdr/<from>-<to> | count          system administrators
//   /rest/domain/<d>/cdr/<from>-<to> | count      the domain's administrators
//   /rest/domain/<d>/cdr?id=<row>                 one record in full (cdr_json)
//   /rest/domain/<d>/calls                        the domain's "cobjs" rows
//
// A range names positions counted from 0 at the newest record, from
// included and to excluded; a record without a call id takes its place but
// is not listed. The walk stops at the range's end, so older records are
// never read. The domain lists mask caller and callee when the domain's
// "lastdigits" is "true". Only GET is served. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Setting index of the number of digits that masking hides (default "4").
constexpr int setting_cdr_last_digits = 222;

void rest_system_cdr(http_request& c, const shared_string& method, const shared_string& piece);
void rest_domain_cdr(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                     const shared_string& piece, const shared_string& query);
void rest_domain_calls(http_request& c, int32_t domain, const shared_string& method);

// The JSON array of the list entries of the range over the "cdr" rows of
// the domain (every row for 0): the system entries carry "pcap", the
// domain's do not and may be masked.
shared_string cdr_range_json(int32_t domain, const shared_string& range);

} // namespace pbx
