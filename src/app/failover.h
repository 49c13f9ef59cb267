#pragma once
// The failover monitor of a standby node: it polls the primary's URL every
// interval; after failures failed polls in a row it asks a reference URL
// whether the network is fine, and when the reference answers (any HTTP
// status) it takes over: reloads the tables and settings, makes every trunk
// register again and fires the configured action URL.
//
// The settings live in server_dir + "telmond-failover.xml". The interval and
// the state are the data store's failover_interval and failover_state
// (db/neighbours.h): a node with an interval above 0 that has not taken
// over writes no data files.
//
// Control half only, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

class header_list;

constexpr int failover_starting = 0;
constexpr int failover_waiting = 1;
constexpr int failover_verifying = 2;
constexpr int failover_taken_over = 3;

// The values besides interval and state.
struct failover_values {
    int32_t failures = 5;           // failed primary polls that start the check
    shared_string primary;          // polled while starting or waiting
    shared_string validate;         // polled while verifying
    shared_string actionurl = "{}"; // a JSON object, fired on take-over
    int32_t failure_count = 0;      // failed primary polls in a row
};
extern failover_values failover;
// The poll clock on ctrl_timer_queue.
extern timeout failover_timer;

// The settings file's name under server_dir.
constexpr const char* failover_file_name = "telmond-failover.xml";

// Reads the settings file and re-arms the poll clock; the state becomes
// starting. A missing or empty file changes nothing else.
void failover_load();
// {"interval":…,"failures":…,"primary":…,"validate":…,"actionurl":{…},"state":"…"}
shared_string failover_json();
// Takes "interval" and "failures" (as strings), "primary", "validate"
// (strings) and "actionurl" (an object) from a JSON object, writes the
// settings file and re-arms the poll clock.
void failover_update(const shared_string& json);
// Arms the poll clock for the interval, or clears it for 0 or less.
void failover_arm_timer();
// The poll clock: polls primary or validate, then re-arms.
void failover_check_timer();
// The web client's answer to a poll; only the status counts (408 and 500
// are failures, anything else an answer).
void failover_check_answer(const shared_string& context, const shared_string& address,
                           const shared_string& upload_file, int status, const shared_string& body,
                           const header_list& headers);
// Reloads the data, re-registers every trunk (message 47, in row order) and
// sends the action URL for the system level.
void failover_take_over();

// The settings file's text.
shared_string failover_file_text();
// The name of a state in the JSON view.
const char* failover_state_name(int state);

// Back to the values at load, the clock cleared (tests).
void failover_reset();

} // namespace pbx
