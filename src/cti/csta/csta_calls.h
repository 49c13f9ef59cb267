#pragma once
// CSTA call control: the requests that act on calls that exist (answer,
// clear, hold, retrieve, alternate, reconnect) and stop monitors, and those
// that make, divert and transfer calls. A connection is one leg, named by
// its Call-ID and a device of the session's domain (csta_find_connection).
//
// An account login controls the calls of its own account only; for another
// device it is answered "privilegeViolation". Sessions of the whole domain
// (domain login, trusted peer) control every device of the domain.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct csta_request;

void csta_monitor_stop(csta_request& request);
void csta_alternate_call(csta_request& request);
void csta_answer_call(csta_request& request);
void csta_clear_connection(csta_request& request);
void csta_hold_call(csta_request& request);
void csta_reconnect_call(csta_request& request);
void csta_retrieve_call(csta_request& request);

void csta_make_call(csta_request& request);
void csta_consultation_call(csta_request& request);
void csta_deflect_call(csta_request& request);
void csta_single_step_transfer_call(csta_request& request);
void csta_transfer_call(csta_request& request);

// The Refer-To of an attended transfer in the domain: "sip:" and the
// domain's name with the held leg's Call-ID as the escaped header Replaces.
shared_string csta_transfer_target(int32_t domain, const shared_string& held_call_id);

} // namespace pbx
