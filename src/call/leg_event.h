#pragma once
// leg_event: one response of a call leg. The server half reports it with bus
// message 22; routing and the applications also build one themselves to
// report an answer given inside the system. The record goes to
// handle_leg_response and is dropped after it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct leg_event {
    // Call port reference of the leg (bus field 19).
    shared_string port;
    // SIP status code (26).
    int32_t code = 0;
    // Reason phrase (51).
    shared_string reason;
    // CSeq number (36) and method (75).
    uint32_t cseq = 0;
    shared_string method;
    // Direction attribute of the first audio stream of the port's SDP (135):
    // "sendrecv", "sendonly", "recvonly" or "inactive".
    shared_string direction;
    // The response's Contact when it had exactly one, else empty (110).
    shared_string contact;
    // The response carried a body (58).
    bool has_body = false;
    // An answer that the control half made itself; never from the bus.
    bool internal = false;
    // The answer that a join reports for a leg it has just connected: the
    // leg of the call it was joined with (0 for every other answer; never
    // from the bus). That leg stays in the call and is the one the answered
    // leg is bridged with.
    int32_t joined = 0;
};

// Fills event from the body (the field elements) of bus message 22. A field
// the message does not carry keeps its empty value, except the direction,
// which is then "sendrecv". A body whose elements are cut short leaves the
// record empty, is logged and gives false.
bool read_leg_event(const shared_string& body, leg_event& event);

} // namespace pbx
