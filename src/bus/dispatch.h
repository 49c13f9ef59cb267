#pragma once
// The dispatchers of the two halves. Each takes one queued entry and hands
// every message in it, in order, to the handler of its type: a family's
// handler (neighbours.h), a command of the bus itself, or one of the small
// commands carried out here. A type the direction does not know is consumed
// without effect and the rest of the entry is still handled.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Server half, inside pbxsrv_soap, holding srv_run_mutex.
void pbxsrv_dispatch(const shared_string& entry);

// Control half, inside telmond_soap, holding ctrl_run_mutex.
void ctrl_dispatch(const shared_string& entry);

// A call port reference (the port number in decimal, or the SIP Call-ID of
// the port's dialog) to the number of a port in use; -1, logged with the
// candidate number ("lookup_index error: Call port index is %d"), when it
// resolves to no port in use. Server half, holding srv_run_mutex.
int32_t lookup_index(const shared_string& reference);

} // namespace pbx
