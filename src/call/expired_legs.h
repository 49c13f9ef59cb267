#pragma once
// Legs whose end the server half never reported would stay in "legs" for
// ever and keep their call objects alive. When a call object's CDR has been
// written (at most once a second: see write_call_cdr_at), the scan removes
// the legs that have existed far longer
// than any call may last (the maximum call duration of the call's domain
// plus ten minutes, or eight hours when there is none), after logging the
// leg's row and saving it to "expired-<leg id>.txt" in the data directory.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

// Scans every leg. The removal of a call's last leg writes its CDR, which
// runs the scan again inside this one; the scan works on the leg ids it
// found at its start and skips those that are gone since, so no leg is
// removed twice.
void dump_expired_call();
// The same at a given time (tests).
void dump_expired_call_at(time_ms now);

// The leg's row as the dump shows it: one "label: value" line per column,
// each ended by CR LF.
shared_string expired_leg_dump(int32_t leg);

} // namespace pbx
