#pragma once
// Where a caller's time goes. Besides its call state, every call object
// keeps a tracking state `st`: waiting in an application ("dw"), ringing
// ("dr"), talking ("dt") or none (empty), begun at the time text `ss`. Each
// change adds the time spent in the state it leaves to the matching duration
// column (`dw`, `dr`, `dt`, whole milliseconds). Ending the tracking closes
// the interaction: the open hold time joins `dh`, one "cdri" row records the
// interaction, the CRM links and the call's action URLs hear of its end, and
// the durations start again from nothing for the next interaction of the
// same call object.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Moves the call object to the tracking state (empty: ends the tracking).
// Nothing happens for a call object that does not exist, for the state it
// is in already, and for an end without a running tracking.
void set_call_object_state(int32_t call, const shared_string& state);

// Closes the running interaction of the call object: reports its end, writes
// its "cdri" row and empties `ss`, `st`, `dw`, `dr`, `dt`, `dh`, `tr` and
// `missed`. Without a running tracking (`ss` empty) nothing happens, so a
// second end writes no second row.
void call_action_url(int32_t call);

} // namespace pbx
