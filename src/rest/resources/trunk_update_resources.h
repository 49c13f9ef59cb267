#pragma once
// Two system-administrator resources:
//
//   /rest/system/trunks    GET: every trunk of the system as
//                          {"<id>":{"name","type","domain","disabled","global"},...}
//   /rest/system/swupdate  GET: the update's progress; POST or PUT {"url"}:
//                          starts a run with the update list at url and
//                          answers "true" at once (the run goes on after)
//
// The update itself, its list and its downloads belong to the update
// process, reached through rest_resources_hooks. Control half, under
// ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_trunks(http_request& c, const shared_string& method);
void rest_system_swupdate(http_request& c, const shared_string& method, const shared_string& body);

} // namespace pbx
