#pragma once
// Services that the network base takes from subsystems built on top of it.
// Each has a documented default; the owner assigns its own at start-up and
// tests assign fakes.

namespace pbx {

class mutex;

struct network_neighbours {
    // The control half's mutex ("ctrl_run_mutex", owned by the message bus
    // and start-up). The IP utilities assert that their control-side callers
    // hold it. Default: null, and the assertions are skipped.
    mutex* ctrl_run_mutex;
};

extern network_neighbours net_neighbours;

} // namespace pbx
