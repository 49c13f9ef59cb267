#pragma once
// Calls the system places at a set time: wake-up calls to an extension,
// call-backs ("callback", "cell_callback") and the dial-out of a conference
// to a participant ("conf_join"). They wait in one list in memory, ordered
// by due time (equal times in the order they were added); nothing is kept
// on disk: at start the wake-up calls are rebuilt from the extensions'
// "wakeup" settings, and the conferences add their own again.
//
// Control half, under ctrl_run_mutex; the list has no lock of its own.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct scheduled_call {
    int32_t account = 0;  // the extension, or the conference's moderator
    shared_string kind;   // "wakeup", "callback", "cell_callback", "conf_join"
    shared_string number; // the number to call (empty for a wake-up)
    shared_string extra;  // decimal: the call-back's value, or the schedule row
};

// Adds the entry due at the time (ms since 1970), then places what is due.
void scheduled_calls_add(uint64_t due_ms, int32_t account, const shared_string& kind, const shared_string& number,
                         const shared_string& extra);
// Removes the account's first entry of the kind (id 0), or every entry of
// the account and kind whose extra is id.
void scheduled_calls_remove(int32_t account, const shared_string& kind, int32_t id);
// Empties the list but for the conference dial-outs ("conf_join", planned
// by the database load before) and adds the wake-up call of every extension
// that has a wake-up time.
void scheduled_calls_load();
// Places the due entries, at most ten per run.
void scheduled_calls_run();

// The due time of a wake-up at "h:m" of the extension's local time: the
// next time that minute comes round, with the seconds of the current minute
// kept; the current minute is due now.
uint64_t scheduled_wakeup_due(uint64_t now_ms, int local_hour, int local_minute, const shared_string& wakeup);
// The entries waiting, in due order (for the web pages and the tests).
std::vector<std::pair<uint64_t, scheduled_call>> scheduled_calls_list();

} // namespace pbx
