#pragma once
// The welcome notice of a new account ("email_welcome.htm"): extension,
// numbers, links, and, when the system allows it, the web password, the
// PIN and a QR code picture carrying the web address, the user and the MD5
// of the web password (what the mobile app reads).
//
// Control half, under ctrl_run_mutex; the mail is queued, not waited for.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// web_address is "scheme://host" of the web request that asked for it.
// Nothing happens when the account has no `email_address`.
void email_welcome(int32_t account, const shared_string& web_address);

} // namespace pbx
