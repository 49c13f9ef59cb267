#pragma once
// The desk phones of a domain for its administrators: the list, one phone
// with its provisioning password for a system administrator, and the
// changes a phone reported (vendor, model, version, redirect text), a new
// provisioning password or the removal of the phone. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the domain's phones, or with "adr" (system administrators only) the
// one phone of any domain with its "password" first. POST: {"mac",
// "password", "vendor", "model", "version", "rps"} for a phone of the
// domain (of any domain for a system administrator); "true" when anything
// changed. Domain administrators.
void rest_domain_macs(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& query);

} // namespace pbx
