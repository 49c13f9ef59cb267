#pragma once
// Services that the settings store takes from subsystems built on top of it,
// and the failover facts it reads. Each has a documented default; the owner
// assigns its own at start-up and tests assign fakes.
#include "core/shared_string.h"

namespace pbx {

class mutex;

struct database_neighbours {
    // Passes one setting to the server half (bus message 58: field 85 the
    // name, field 159 the value). Assigned by the control/server bus.
    // Default: does nothing.
    void (*post_setting)(const shared_string& name, const shared_string& value);
    // The control half's mutex ("ctrl_run_mutex"): setting writes assert
    // that the caller holds it. Assigned by the start-up. Default: null, and
    // the assertion is skipped.
    mutex* ctrl_run_mutex;
    // The server half's mutex ("srv_run_mutex"): setting reads report a
    // caller that holds it. Assigned by the start-up. Default: null, and the
    // check is skipped.
    mutex* srv_run_mutex;
};

extern database_neighbours db_neighbours;

// The failover monitor's state as the data store sees it. The start-up sets
// failover_interval from the failover settings ("Interval", seconds; 0 or
// less: no check) and the monitor moves failover_state through 0 starting,
// 1 waiting, 2 verifying and 3 failover (this node has taken over).
// Default: 0 and 0, a node that is not a standby.
extern int failover_interval;
extern int failover_state;

constexpr int failover_state_failover = 3;

// A standby (check interval above 0, not taken over) writes no data files.
inline bool failover_standby()
{
    return failover_interval > 0 && failover_state != failover_state_failover;
}

} // namespace pbx
