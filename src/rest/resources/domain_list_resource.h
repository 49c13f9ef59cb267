#pragma once
// /rest/system/domains[/<name>]: the tenants of the system, for system
// administrators. A domain whose "visible" column is "false" exists for
// the main administrator only.
//
//   GET             {"<id>":{"name","alias":[...],"country","area"},...}
//   GET <name>      the domain's backup archive as "<name>.tar"
//   PUT <name>      restores the archive of the body into the domain
//   DELETE <a,b,..> deletes the domains of those names; "true"
//   POST [names]    creates a domain; "ok", "empty", "name" or "exists";
//                   400 "not_a_list" for a body that is no JSON list
//
// GET and PUT of a name that is no alias use the domain aliased
// "localhost" (find_domain); DELETE never does. The restore writes files
// only under names it makes itself (import_domain_xml). Control half,
// under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_domains(http_request& c, const shared_string& method, const shared_string& body,
                         const shared_string& name);

} // namespace pbx
