#pragma once
// The desk phones of a user's account with their programmable buttons and
// button template, and the user's change of one phone's buttons. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the account's phones in ascending row id, a phone without buttons
// and template showing the account's model buttons when "migrate_buttons"
// is "true" (answered, not stored). POST {"mac","buttons","template"}:
// stores both for a phone that carries the account, with a template of the
// account's domain or none, and resyncs the account's phones; "true" for a
// known phone, "false" else. The account's user.
void rest_user_buttons(http_request& c, int32_t account, const shared_string& method, const shared_string& body);

} // namespace pbx
