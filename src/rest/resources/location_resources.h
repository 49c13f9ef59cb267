#pragma once
// Emergency locations of a domain and the action URLs of a domain:
//
//   /rest/domain/<domain>/locations          the domain's locations: list,
//                                            create or change (POST, "id" in
//                                            the query), delete ("id")
//   /rest/domain/<domain>/location           per extension: its location
//                                            and the choices; POST/PUT
//                                            {"user","loc"} assigns one
//   /rest/system/location?sync=1             hands every emergency caller
//                                            number to the scripts again
//   /rest/domain/<domain>/actionurl_settings the twelve action URL columns
//
// Every change is announced to the scripts (jsLocationChange). An extension
// is only ever given a location of its own domain (or none); a deleted
// location is taken off the accounts and the domain default that named
// it. The action URL resource writes only its twelve columns. Control half,
// under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_domain_locations(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                           const shared_string& query);
void rest_domain_location(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);
void rest_system_location(http_request& c, const shared_string& method, const shared_string& query);
void rest_domain_actionurl_settings(http_request& c, int32_t domain, const shared_string& method,
                                    const shared_string& body);

} // namespace pbx
