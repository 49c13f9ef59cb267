#pragma once
// The in-memory logs as REST resources: /rest/system/log (the global log,
// every domain), /rest/domain/<domain>/log (one domain's log) and
// /rest/user/<user>/syslog (what the account's devices sent to the syslog
// receiver). Control half, under ctrl_run_mutex.
#include <cstdint>
#include <string>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class http_request;
struct log_store;

// GET: one object per line, oldest first; DELETE empties the global store.
void rest_system_log(http_request& c, const shared_string& method);
// The same for one domain's store, without the "domain" member.
void rest_domain_log(http_request& c, int32_t domain, const shared_string& method);
// GET: the account's device syslog messages; system administrators only,
// refused with the plain answer.
void rest_user_syslog(http_request& c, int32_t account, const shared_string& method);

// The JSON array of a store: the lines copied under log_lock with the
// label, one consistent snapshot; formatted and joined after it. With
// with_domain each object names the line's domain.
shared_string log_store_json(log_store& store, bool with_domain, const char* label);
// The JSON object of every line, oldest first.
void log_store_objects(log_store& store, bool with_domain, const char* label, std::vector<std::string>& out);

} // namespace pbx
