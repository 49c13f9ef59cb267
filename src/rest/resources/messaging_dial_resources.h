#pragma once
// Four small resources:
//
//   /rest/domain/<d>/account/<a>/msgtempl     GET {"groups":[..],"messages":[..]}:
//                                             the domain's quick-message
//                                             templates (`msggrp`, `msgpre`)
//   /rest/domain/<d>/account/<a>/update_cdrs  POST {"from","to","calledback",
//                                             "viewedcdrs":[call ids]}: marks
//                                             missed calls as called back or
//                                             viewed
//   /rest/hunt/<h>/dial/<number>              GET: a call from the hunt group
//                                             to the number
//   /rest/ivrnode/<n>/dial/<number>[?ani=..]  GET: a call from the IVR node to
//                                             the number
//
// Only the domain's own call records are marked, and a user who is no
// administrator of the domain marks only calls he took part in. The dial
// resources are for the domain's administrators and refuse a request that
// a page of another site sent (its Origin or Referer); a caller number for
// the IVR node's call must pass the domain's caller-number policy, else
// the node itself is presented. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_account_msgtempl(http_request& c, int32_t domain, int32_t account, const shared_string& method);
void rest_account_update_cdrs(http_request& c, int32_t account, const shared_string& method,
                              const shared_string& body);
void rest_hunt_dial(http_request& c, int32_t hunt, const shared_string& method, const shared_string& number);
void rest_ivrnode_dial(http_request& c, int32_t node, const shared_string& method, const shared_string& number,
                       const shared_string& query);

} // namespace pbx
