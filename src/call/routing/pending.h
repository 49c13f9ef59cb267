#pragma once
// Stand-ins for routing steps that later work builds: the credit check of
// a charged call and the trunk call leg of an outside call. Each is small
// and predictable so that routing can be run and tested end to end; each
// is replaced by the real step in its own file, after which its definition
// here goes.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_uri;
class name_addr;

// The credit check of a charged call: 0 enough credit, 2 no rate, 3 not
// enough credit; fills the connection charge, the tick interval in seconds,
// the price per tick and the rate name. Stand-in: 0 with interval 0 and
// empty texts (nothing is charged).
int check_call_credit(int32_t domain, int32_t account, int32_t trunk, bool outbound,
                      const shared_string& global_number, const shared_string& dial_string,
                      shared_string& connection_charge, int32_t& interval, shared_string& price,
                      shared_string& rate_name);

// The trunk call leg of a call whose owner is now "extcall": made on the call
// with the leg (0: the call's caller leg) and started with the number (empty
// for a calling-card account, which asks for it). Stand-in: logs the number
// ("Call %d: Outside call to %s waits for the trunk call leg", APP level 5)
// and places nothing.
void extcall_start(int32_t call, int32_t leg, const shared_string& number);

} // namespace pbx
