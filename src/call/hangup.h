#pragma once
// The end of legs and calls, in two steps. First the control half ends a
// leg or a whole call and tells the server half (hangup_leg, hangup_call,
// disconnect_other_legs): the leg is "terminated" at once, its row stays.
// Then, once the server half reports that the leg's dialog is over (or the
// leg outlived every limit), remove_leg writes the leg's records, removes
// the row and releases what the leg held; removing a call's last leg writes
// the call's CDR, which ends the call object. hangup_call with its finish
// flag does both steps for a whole call at once.
//
// Status codes go to the server half unchanged: SIP status codes, and 1487
// with "Request Terminated".
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Ends one leg: the server half ends its dialog with the status, and the
// leg becomes "terminated" (with its call event). A leg that is terminated
// already only logs.
void hangup_leg(int32_t call, int32_t leg, int32_t code, const shared_string& reason);
// Marks, while it lives, the leg whose end the server half is reporting:
// the port has gone or ends by itself, so hangup_leg tells the server half
// nothing of that leg (its dialog end would find no port) and only makes it
// "terminated".
class server_ended_leg {
public:
    explicit server_ended_leg(int32_t leg);
    ~server_ended_leg();
    server_ended_leg(const server_ended_leg&) = delete;
    server_ended_leg& operator=(const server_ended_leg&) = delete;

private:
    int32_t previous_;
};
// Ends every leg of the call after clearing all its timers. With finish, or
// when the call has no leg, the legs' rows go at once (without per-leg
// records and without releasing CO lines) and the call's CDR is written.
void hangup_call(int32_t call, int32_t code, const shared_string& reason, bool finish);
// Ends every leg of the call but the main leg, the kept leg and legs whose
// `teamshold` is "true".
void disconnect_other_legs(int32_t call, int32_t keep, int32_t code, const shared_string& reason);
// Removes a leg whose dialog has ended, with the call port's statistics
// text. Recordings without a duration get one (rounded seconds since their
// start); the leg's records are written; an extension whose last leg this
// was, answered, gets its `avail` stamp; the counters of the extension and
// the trunk are brought up to date; its CO lines are freed; and the call's
// CDR is written when no leg remains.
void remove_leg(int32_t call, int32_t leg, const shared_string& statistics);
// Deletes one stored call record: the "cdre", "cdrt" and "cdri" rows of its
// Call-ID, its capture file (named in the `p` column) and the "cdr" row.
void delete_call_record(int32_t row);

// The 8 bytes (least significant first) of 16 hexadecimal digits; 0 for a
// text of another length or with other characters.
uint64_t counter_of_hex(const shared_string& text);

} // namespace pbx
