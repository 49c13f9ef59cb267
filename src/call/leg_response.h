#pragma once
// The responses of legs that the system placed: the server half reports
// each SIP response of such a leg (bus message 22), and routing and the
// applications report answers given inside the system the same way. The leg
// row follows the responses (`code` until the first final one, `ring` and
// `connect` once, `source` at the answer, the "alerting" state), the call
// object keeps the last final status in `sc`, and the application that owns
// the call hears of ringing, answer and failure by the call's type. An
// answer also starts charging, the calling extension's maximum duration and
// automatic recording; a failed leg is always hung up afterwards.
//
// Control half, under ctrl_run_mutex.
namespace pbx {

struct leg_event;

// Events for a reference that no leg has, for a terminated leg or for a leg
// whose call object is gone are ignored. A response on the call's main leg
// is logged "Received response for primary call" (SIP, 7) and ignored,
// except for IVR node calls, whose main leg may be one the system placed.
// Codes below 180 only update the leg's `code`.
void handle_leg_response(const leg_event& event);

} // namespace pbx
