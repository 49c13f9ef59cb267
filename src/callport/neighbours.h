#pragma once
// Services that the call port table takes from subsystems built on top of
// it, and from the call port units that come later. Each has a documented
// default; the owner assigns its own at start-up and tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class mutex;

struct callport_services {
    // The server half's mutex ("srv_run_mutex", owned by the message bus
    // and start-up). The table operations assert that their callers hold
    // it. Default: null, and the assertions are skipped.
    mutex* srv_run_mutex;

    // The SIP core's dialog key map: register_dialog_id enters the key of
    // Call-ID and tag with a kind (1 for call ports), unregister_dialog_id
    // removes it. Default: does nothing.
    void (*register_dialog_id)(const shared_string& call_id, const shared_string& tag, int kind);
    void (*unregister_dialog_id)(const shared_string& call_id, const shared_string& tag);

    // The SIP side's call_port::hangup: ends the port's dialog with BYE,
    // CANCEL or a final response; the text is the end reason ("bye", ...).
    // Default: does nothing.
    void (*hangup)(call_port& port, const shared_string& reason);

    // call_port::clear: closes the sockets, cancels the timers, unlinks the
    // port and empties every per-call field, so that the slot is free.
    // Default: only frees the slot (port_index -1).
    void (*clear)(call_port& port);

    // call_port::determine_pt_mode: the port chooses again between RTP
    // pass-through and media-aware handling after its links changed.
    // Default: does nothing.
    void (*determine_pt_mode)(call_port& port);

    // Mixing groups: the port leaves its mixing group (mix_group not 0) as
    // its record is destroyed at the end of the process. Default: does
    // nothing.
    void (*leave_mix_group)(call_port& port);
};

extern callport_services callport_neighbours;

} // namespace pbx
