#pragma once
// Instant messages (SIP MESSAGE) that a device sends to another local
// account: the sender must be the account of one of its own registrations,
// or authenticated by its transport.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Message 34 (control half): hands the message to the receiving account when
// both ends are local and the sender is who it says.
void on_instant_message(const shared_string& body);

} // namespace pbx
