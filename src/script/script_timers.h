#pragma once
// One-shot script timers: system.setTimeout(function, ms) and
// system.clearTimeout(id). Each timer runs on the control timer queue and
// keeps the usage label of the code that set it, so the profiler accounts
// the callback's work to the feature that armed it. The script function is
// kept in the stash object "timeout" under the timer's id.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// Timer id -> its place on the control timer queue, and its usage label.
// Used under ctrl_run_mutex only.
extern std::map<int32_t, timeout> script_timers;
extern std::map<int32_t, shared_string> script_timer_labels;
// The id of the next timer; starts at 1, never reused.
extern int32_t next_script_timer_id;

// The label of a timer: label without one leading "setTimeout ",
// "clearTimeout " or "timeout " (tested in this order).
shared_string script_timer_label(const shared_string& label);

// The callback of timer id: calls its function (label "Timeout" when it
// fails), then removes the timer.
void js_timer_fired(int32_t id);
// Removes timer id from both maps and the stash; nothing for an unknown id.
void js_cancel_timer(int32_t id);

// The bindings of system.setTimeout and system.clearTimeout.
int js_set_timeout(duk_context* ctx);
int js_clear_timeout(duk_context* ctx);

} // namespace pbx
