#pragma once
// Call-backs that announce new voicemail: per account one pending series of
// calls to the account's cell phones ("cells" rows) and one to its
// supervisors (`super_number`), each with a budget of retries and a pause.
// The entries hold the account id, never a pointer, so a timer that fires
// after its entry was removed finds nothing and places no call.
//
//     voicemail_cell_mwi(account);   // `cell_mwi` "30": first attempt in 30 s
//
// Control half, under ctrl_run_mutex (which also guards the two maps); the
// attempts run on ctrl_timer_queue.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Arms the call-backs of the account for a new message.
void voicemail_cell_mwi(int32_t account);
// One attempt of calls to the cell phones; the cell map's timer function.
void voicemail_cell_callback(int32_t account);
// One attempt of calls to the supervisors; the supervisor map's timer
// function.
void voicemail_supervisor_callback(int32_t account);
// Whether the owner's cell phone may be offered to the caller of the number
// (global form) in the mailbox greeting or the auto attendant.
bool cell_phone_offer_allowed(int32_t domain, int32_t account, const shared_string& number);
// Empties both maps and cancels their timers (process end).
void voicemail_callbacks_clear();

// What a pending series looks like, for the operations pages and tests:
// whether it exists, its retries left and the whole seconds until its next
// attempt (0 when no attempt is scheduled).
struct voicemail_callback_view {
    bool exists = false;
    int32_t count = 0;
    int32_t pause = 0;
    int32_t seconds_left = 0;
};
voicemail_callback_view voicemail_cell_entry(int32_t account);
voicemail_callback_view voicemail_supervisor_entry(int32_t account);

} // namespace pbx
