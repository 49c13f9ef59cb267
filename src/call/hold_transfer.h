#pragma once
// Three leg events of the control half: a leg puts its peer on hold or takes
// it back (bus message 19 and the CTI hold requests), a leg asks for a
// transfer with a REFER (bus message 21, the CTI transfer request), and the
// call port reports the codec it settled on (bus message 49). Each handler
// finds the leg by its call port reference (the leg's `id`).
//
// Hold: the holding leg becomes "holding" and its peer "onhold" with music
// on hold; resuming makes both "connected" and bridges them again. The call
// object keeps the start of the running hold in `hs` and adds each finished
// hold to `dh` (milliseconds).
//
// Transfer: every outcome but an attended transfer ends with exactly one
// answer to the REFER (post_refer_response), except for an unknown leg,
// which gets none. An attended transfer answers the REFER itself.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

// A REFER that a leg received (bus message 21).
struct refer_request {
    // Call port reference of the referring leg.
    shared_string port;
    shared_string refer_to;
    shared_string referred_by;
    // The other side's User-Agent; not used by the transfer.
    shared_string user_agent;
    // The REFER's CSeq, under which the answer goes out.
    uint32_t handle = 0;
};

// Reads bus message 21 (36 CSeq, 19 port, 113 Refer-To, 112 Referred-By,
// 154 User-Agent) into request; a field missing stays empty.
void read_refer_request(const shared_string& body, refer_request& request);

// "recvonly", "sendonly" and "inactive" hold; any other direction, the
// empty one included, resumes. A trunk leg's request changes nothing.
void handle_hold(const shared_string& port, const shared_string& direction);

void handle_refer(const refer_request& request);

// Stores the codec name in the leg's `codec`.
void handle_set_codec(const shared_string& port, const shared_string& codec);

// The clock of the hold times; tests replace it. Default: time_ms::now.
extern time_ms (*hold_clock)();

} // namespace pbx
