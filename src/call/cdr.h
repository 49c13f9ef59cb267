#pragma once
// The call detail record of a finished call object: one row of "cdr" with
// its CDR id, domain, parties, times and local day, handed to the outside
// receivers and the scripts. Writing it is the last thing that happens to a
// call object: the row of "cobjs" goes, its timers go, the gauges and the
// call statistics are brought up to date, and the CDR tables are trimmed to
// their limits (at most 100 deletions per table and pass, so that a large
// backlog never blocks the control thread for long). Agent logins and
// logouts can be written into the same table as pseudo-calls.
//
// Control half, under ctrl_run_mutex.
#include <atomic>
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

// System settings read here.
constexpr int setting_cdr_keep = 138;
constexpr int setting_rec_keep = 139;
constexpr int setting_max_cdr_num = 142;
constexpr int setting_max_rec_num = 143;

// Finished call objects: unanswered ones (their state was "alerting" or
// "idle"), answered ones, and the seconds the answered ones were connected.
// Never reset; read by the status reports.
struct call_statistics {
    std::atomic<int64_t> unanswered_calls{0};
    std::atomic<int64_t> answered_calls{0};
    std::atomic<int64_t> answered_seconds{0};
};
extern call_statistics call_stats;

// Writes the CDR of the call object and removes the call object. The row
// must exist when it is called. The CDR id is `cdrid`, else `id`; without
// either, or for a feature-code call (called number starting with "*",
// unless the domain's `ignore_star_cdr` is "false", whose per-leg rows then
// go too), no row is written. The current time is read once. A call object
// that is gone already is not counted again.
void write_call_cdr(int32_t call);
// The same at a given time (tests and the benchmark).
void write_call_cdr_at(int32_t call, time_ms now);

// An agent's login or logout into the agent group as a CDR: no CDR id,
// `w` "<reason> true" or "<reason> false", all three times now. No
// trimming, no statistics.
void write_login_cdr(int32_t agent, int32_t group, const shared_string& reason, bool login);

// The count and age limits of "cdr" and "recs", then the per-leg rows
// whose CDR is gone; at most 100 deletions per table and pass (and per
// domain for the age passes). Recording files are deleted only where
// deletable_recording_path allows.
void trim_cdr_tables(time_ms now);

// Whole seconds from a time text to now; a text later than now gives a
// negative age.
int64_t age_seconds(time_ms now, const shared_string& time_text);

} // namespace pbx
