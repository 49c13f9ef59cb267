#pragma once
// Stand-ins for routing steps that later work builds: the trunk call leg of
// an outside call. Each is small and predictable so that routing can be run
// and tested end to end; each is replaced by the real step in its own
// file, after which its definition here goes.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_uri;
class name_addr;

// The trunk call leg of a call whose owner is now "extcall": made on the call
// with the leg (0: the call's caller leg) and started with the number (empty
// for a calling-card account, which asks for it). Stand-in: logs the number
// ("Call %d: Outside call to %s waits for the trunk call leg", APP level 5)
// and, for a number, starts the outside call from the first entry of the
// dial plan for the account the call is placed for (cobjs "ia", else the
// owner "iu"); a refusal is only logged.
void extcall_start(int32_t call, int32_t leg, const shared_string& number);

} // namespace pbx
