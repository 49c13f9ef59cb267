#pragma once
// POST /rest/domain/<d>/demo/cdr: a system administrator imports one call
// into the domain from a JSON object, so that demonstration systems show
// calls in the call-record and recording lists, reports and statistics:
//
//   {"i": Call-ID, "f", "t", "w", "r", "t0", "t1", "t2", "calledback",
//    "ext": [...], "ivr": [...], "trunk": [...], "recs": [...]}
//
// One "cdr" row (its day y the local date of t0 in the domain's time zone)
// and one row per element of each array in "cdre", "cdri", "cdrt" and
// "recs", every row with the domain id. Only string members are stored.
// Imported file names are stored as given; the lists read and delete them
// only through usable_audio_path. Answers true. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_domain_demo(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& element);

} // namespace pbx
