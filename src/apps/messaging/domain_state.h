#pragma once
// The domain state a web client asks for at login ("get-users"): the
// account's voicemails, its call history and the accounts of the domain it
// may watch, with their chat presence and call state, as one JSON text in a
// fixed layout:
//
//     { "action": "domain-state",\r\n"messages": [...],\r\n"calls": [...],
//     \r\n"accounts": [...]}
//
// with the entries of each list separated by ",\r\n". The lists are not
// limited; the text is built in one pass into one buffer.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

shared_string domain_state_json(int32_t account);

} // namespace pbx
