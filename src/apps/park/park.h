#pragma once
// Call park and pickup: parking a call in a park orbit (an account of type
// "orbits" holding at most one call) or in the extension itself, the park
// reminder, finding a parked call to retrieve it, picking up a call that
// rings elsewhere and tapping a call (barge, teach, mix-in, listen).
//
// A parked call stays a call object of its own: `type` "orbit", `iu` the
// orbit (or the extension it was parked on), `ia` the user who parked it,
// `leg` the parked party and `i8` the application type it had before.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// ---- park ----

// The extension's leg (other than skip) whose call was put on hold last;
// with no call ever held, the last leg. 0 when the extension has no other
// leg.
int32_t find_other_call_of_extension(int32_t extension, int32_t skip);
// Parks the user's other call (the one besides leg) in the named orbit, or
// in the first free orbit of the user's list (else the domain's) when the
// name is empty. The orbit account, 0 when nothing was parked.
int32_t park_call(int32_t domain, int32_t user, int32_t leg, const shared_string& orbit_name);
// Parks the call object with its parked leg on the orbit (an orbit
// account, or an extension for a call parked on itself); other (0: none)
// is the parker's leg. Unless keep is set the call's other legs hang up
// with 486. The call object.
int32_t park_call_in_orbit(int32_t parker, int32_t call, int32_t parked_leg, int32_t other_leg, int32_t orbit_account,
                           bool keep);
// The call object parked in the named orbit or IVR node of the account's
// domain; with an empty name, in the account's orbits (its "orbits", else
// the domain's; neither: the domain's oldest parked call unless an
// extension holds it). 0 when none.
int32_t find_parked_call(int32_t account, const shared_string& orbit_name);
// The timer dispatcher's entry for a call object of type "orbit".
void orbit_timeout_of_call(int32_t call, const shared_string& name);
// The call layer's park key: the other party of the call is parked on the
// extension itself, keeping the call's legs (leg: the leg that asked).
void park_on_extension(int32_t call, int32_t other, int32_t leg, int32_t extension, bool keep);

// ---- pickup and tap ----

// The primary leg of a call that rings at the named account (extension,
// hunt or agent group, IVR node, alert, attendant, orbit) and that the
// requester may pick up; skip is the requester's own leg. log_refusal logs
// an account type that allows no pickup. 0 when none.
int32_t directed_pickup(int32_t requester, int32_t skip, const shared_string& target_name, bool log_refusal);
// The primary leg of a ringing call of the requester's pickup list (its
// "pickups", else the domain's); without a list, of the whole domain.
int32_t undirected_pickup(int32_t requester, int32_t skip);
// The supervisor's leg joins the target leg's call in the mode "barge",
// "teach", "mixin" or (any other) "listen".
bool call_tap(int32_t target, int32_t supervisor, const shared_string& mode);
// The extension's first connected leg, -1 when none.
int32_t connected_leg_of_extension(int32_t extension);

} // namespace pbx
