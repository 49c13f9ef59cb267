#pragma once
// Call objects and legs of the control half. A call is one row of the table
// "cobjs"; every SIP dialog of the call (a leg) is one row of "legs", whose
// `id` column holds the call port reference of the leg's port on the server
// half. Every value is a text: numbers in decimal, booleans "true"/"false"
// (empty counts as false), row references as decimal ids (0 or empty: none),
// times as time_ms::to_text.
//
// Control half only: every operation here runs with ctrl_run_mutex held.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Leg states (the "legs" column `state`). A new leg has the empty state; a
// terminated leg never changes state again.
constexpr const char* leg_state_ringback = "ringback";   // the caller hears ringback
constexpr const char* leg_state_alerting = "alerting";   // a called leg that rings
constexpr const char* leg_state_connected = "connected";
constexpr const char* leg_state_holding = "holding";     // the leg that put the call on hold
constexpr const char* leg_state_onhold = "onhold";       // the leg that is held
constexpr const char* leg_state_terminated = "terminated";

// Call states (the "cobjs" column `state`).
constexpr const char* call_state_idle = "idle";
constexpr const char* call_state_alerting = "alerting";
constexpr const char* call_state_connected = "connected";

// Tracking states (the "cobjs" column `st`); empty when none.
constexpr const char* tracking_waiting = "dw";
constexpr const char* tracking_ringing = "dr";
constexpr const char* tracking_talking = "dt";

// Application types (the "cobjs" column `type`) that the call event
// handlers test; empty for a plain call. Applications write further words
// of their own.
constexpr const char* call_type_mailbox = "mailbox";
constexpr const char* call_type_attendant = "attendant";
constexpr const char* call_type_caller = "caller";
constexpr const char* call_type_extcall = "extcall";
constexpr const char* call_type_hunt = "hunt";
constexpr const char* call_type_acd = "acd";
constexpr const char* call_type_hoot = "hoot";
constexpr const char* call_type_orbit = "orbit";
constexpr const char* call_type_conference = "conference";
constexpr const char* call_type_starcode = "starcode";
constexpr const char* call_type_ivrnode = "ivrnode";
constexpr const char* call_type_srvflag = "srvflag";
constexpr const char* call_type_alert = "alert";

// Creates a leg of call object `call` and returns its row id. `port` is the
// call port reference (empty for an outgoing leg, which learns it later
// from the server half); the leg's `domain` is copied from the call object
// (empty when the call object does not exist). `sec` becomes "true" for a
// leg whose signalling runs over TLS and stays empty otherwise. Updates the
// global and the domain's usage gauges of calls and legs afterwards.
int32_t create_leg(bool inbound, const shared_string& port, const shared_string& call_id,
                   const shared_string& from, const shared_string& to, int32_t call, bool tls);

// Sets the call object's state. A change is written and announced
// (log_call_state); the first call stamps `t0`, the first "connected"
// stamps `t1`, and later calls keep both stamps.
void set_call_state(int32_t call, const char* state);

// Logs "Call state for call object %d: %s" (APP, level 8, global and the
// call's domain) and refreshes the domain's web call list and the busy-lamp
// state of the call's owner and of every extension on its legs.
void log_call_state(int32_t call);

// Sets a leg's state. The same state again changes nothing at all. A leg
// that is "terminated" stays as it is and announces nothing. Otherwise
// `prevstate` takes the old state, the busy-lamp states of the leg's
// extension and of a CO line held by the leg are refreshed, and a leg with
// an extension emits its call event to the scripts ("call-received",
// "call-answered", "call-missed", "call-hungup", "call-dialed-ringing",
// "call-dialed-answered").
void set_leg_state(int32_t leg, const char* state);

// True for "connected", "holding" and "onhold".
bool is_active_leg_state(const shared_string& state);

} // namespace pbx
