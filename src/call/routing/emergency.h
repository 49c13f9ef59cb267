#pragma once
// Calls to a domain's emergency numbers: the number that goes out, the
// notification mails and action URLs with the caller's location, the
// priority mark of the call object and the call-back readiness of the
// caller's account.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// An extension's call (call object call, caller leg leg) to the emergency
// number at position index of the domain's e911 list. number holds the
// number to dial and receives the account's emergency destination for that
// position (else its first one; without any the dialled number stays).
// Mails the notice to the domain's e911_emails and the administrators,
// sends the account's and the domain's acturl_emergency, marks the call
// priority "911", turns the account's do-not-disturb off and clears its
// call forwarding, and pages the domain's emergency announcement.
void emergency_call(int32_t call, int32_t leg, int32_t domain, int32_t account, int32_t index,
                    shared_string& number);

// Whether the call object is marked as an emergency call (priority "911").
bool is_priority_911(int32_t call);

} // namespace pbx
