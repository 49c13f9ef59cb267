#pragma once
// Stand-ins for routing steps that later work builds: dialling a number,
// the call limits and the credit check of a
// charged call. Each is small and predictable so that routing can be run
// and tested end to end; each is replaced by the real step in its own
// file, after which its definition here goes.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_uri;
class name_addr;

// Dials the number for the call on behalf of the account (0: none) with the
// dial plan (dial_plan row, 0: none). Stand-in: hands the request to
// call_neighbours.dial_number, which does nothing until dialling is built
// (tests record it there).
void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number);

// Whether the domain may take additional calls (trunk_call: over a trunk).
// Stand-in: true.
bool check_call_limits(int32_t domain, int32_t additional, bool trunk_call);

// The credit check of a charged call: 0 enough credit, 2 no rate, 3 not
// enough credit; fills the connection charge, the tick interval in seconds,
// the price per tick and the rate name. Stand-in: 0 with interval 0 and
// empty texts (nothing is charged).
int check_call_credit(int32_t domain, int32_t account, int32_t trunk, bool outbound,
                      const shared_string& global_number, const shared_string& dial_string,
                      shared_string& connection_charge, int32_t& interval, shared_string& price,
                      shared_string& rate_name);

} // namespace pbx
