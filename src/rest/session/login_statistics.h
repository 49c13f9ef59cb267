#pragma once
// Login statistics: every login attempt through the web interface and the
// apps leaves a row in the indexed table "weblogin" (account, domain, url,
// address, stamp, failures, success, ua). A row stands for a run of logins
// or of failures; rows older than login_storage_duration go. Two resources
// read the table: /rest/system/weblogin (logins without a domain) and
// /rest/domain/<domain>/weblogin. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

class http_request;
struct web_session;

// Seconds that "weblogin" rows are kept; 0 switches the statistics off.
constexpr int setting_login_storage_duration = 390;

// Records one attempt of the session (being built: its login_name,
// login_domain and ip are set) made through the request. A success within
// a day from the same page and browser replaces the previous success row
// and carries its count on; a failure counts up in the newest failure row
// of the same page, or starts one after a success. A name keeps at most a
// few failure rows (further pages count up in the newest), and the texts
// the request chose (host, user agent) are cut short: the callers record
// failures only for names that somebody has, so what strangers send never
// grows the table without bound.
void login_statistics_update(http_request& request, web_session& session, bool success);

// Removes the rows of the login domain (decimal id, empty for none) older
// than duration seconds, from the oldest on; stops at the first young row.
void login_statistics_expire(const shared_string& login_domain, int64_t duration, time_ms now);

// GET /rest/system/weblogin: without "page" and "size" the bare count of
// the rows without domain, else that page of them, newest first. System
// administrators only.
void rest_system_weblogin(http_request& request, const shared_string& method, const shared_string& query);
// GET /rest/domain/<domain>/weblogin: the same for the domain's rows, for
// the domain's administrators.
void rest_domain_weblogin(http_request& request, int32_t domain, const shared_string& method,
                          const shared_string& query);

} // namespace pbx
