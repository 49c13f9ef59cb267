#pragma once
// An agent group's call records, statistics and outbound list over REST,
// for the administrators of the group's domain:
//
//   /rest/acd/<group>/cdr       GET: the latest "max" (30) records of the
//                               group ("cdri"), newest first
//   /rest/acd/<group>/stat      GET: per-agent figures and the reasons of
//                               unanswered calls for "days" days back from
//                               "date" (all records without a date)
//   /rest/acd/<group>/outbound  GET: without "page" the number of entries,
//                               else that page; POST: a batch of changes,
//                               answered true
//
// Without a date the statistics make one pass, whatever "days" says, so
// that no call is counted twice; "days" is capped at 366. Control half,
// under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_acd_cdr(http_request& c, int32_t group, const shared_string& method, const shared_string& query);
void rest_acd_stat(http_request& c, int32_t group, const shared_string& method, const shared_string& body,
                   const shared_string& query);
void rest_acd_outbound(http_request& c, int32_t group, const shared_string& method, const shared_string& body,
                       const shared_string& query);

inline constexpr int32_t acd_stat_days_limit = 366;

} // namespace pbx
