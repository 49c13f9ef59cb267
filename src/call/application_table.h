#pragma once
// The owners of calls by the call object's `type`: one row per application
// with what each call event does for it. The leg responses (ringing, answer,
// failure) and the hangup, end-of-playback and DTMF events do their common
// steps and then run the operation of the row of the call's type; a type
// that no row names (and the empty type of a plain call) takes the row of
// plain calls.
//
// The rows call the applications' views through call_applications (each
// application assigns its own operations there) and the services of
// call_neighbours.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct leg_event;

// One event of one leg of one call, as the handlers found it.
struct call_event_scope {
    int32_t call = 0;
    // The leg of the event and the call's main leg (0: none).
    int32_t leg = 0;
    int32_t main_leg = 0;
    int32_t domain = 0;
    shared_string type;
    // Call port references of the leg and of the main leg (empty when the
    // call has no main leg).
    shared_string port;
    shared_string main_port;
    // The response (leg responses only).
    const leg_event* event = nullptr;
    // The DTMF text (DTMF only).
    shared_string digits;
};

using call_event_operation = void (*)(const call_event_scope& scope);

struct application_entry {
    // The `type` word; null for the row of plain calls.
    const char* type;
    // Leg responses: 180-199, 200-299, 300 and above.
    call_event_operation ringing;
    call_event_operation answer;
    call_event_operation failure;
    // A leg that is not terminated hung up.
    call_event_operation hangup;
    // A play list ended on the main leg, on another leg.
    call_event_operation eof_main;
    call_event_operation eof_other;
    // DTMF on the main leg, on another leg.
    call_event_operation dtmf_main;
    call_event_operation dtmf_other;
};

// The row of the type; the row of plain calls for any other type.
const application_entry& application_for(const shared_string& type);

// What a plain call does when a called leg failed with the code and reason:
// the caller gets them once no other called leg is left to answer.
void end_call_after_last_failure(int32_t call, int32_t code, const shared_string& reason);
// What a plain call does when one of its parties hangs up: every leg ends.
void end_call_on_hangup(int32_t call);

} // namespace pbx
