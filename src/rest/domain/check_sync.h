#pragma once
// Desk phones told to read their configuration again, or to reboot: the
// phones of one account or one registration of it, and the phones of every
// extension of a domain. Nothing reports whether a phone was reached.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: "reboot" exactly "true" reboots, anything else resyncs; "id" names
// one registration of the account (its phone is sent the NOTIFY that the
// check-sync script gives for its User-Agent), 0 every phone of the
// account. "true" after the permission test. The account's user.
void rest_user_check_sync(http_request& c, int32_t account, const shared_string& method,
                          const shared_string& query);
// GET: the same for every enabled extension of the domain. Domain
// administrators.
void rest_domain_check_sync(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& query);

} // namespace pbx
