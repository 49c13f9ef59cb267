#pragma once
// What the process's start-up, threads and operations take from subsystems
// built on top of them. Each has a documented default; the owner assigns its
// own in wire_app() (or its own wiring function called from main) and tests
// assign fakes.
#include <cstdint>

#include "core/shared_string.h"
#include "plat/thread.h"

namespace pbx {

class udp_socket;
struct address_port;

struct operations_neighbours {
    // ---- start-up loaders of later subsystems ----
    // The scripting host's start-up script "pbxinit.js". Default: nothing.
    void (*jsPbxInit)();
    // Provisioning: the ringtone file's text. Default: nothing.
    void (*load_ringtones_xml)(const shared_string& text);
    // Scheduled calls: rebuilt from their table. Default: nothing.
    void (*scheduled_calls_load)();

    // ---- receivers of the main loop's datagrams ----
    // Provisioning: a TFTP request on a listening socket, and a DHCP
    // datagram of the monitoring socket. Defaults: dropped.
    void (*tftp_receive)(udp_socket& socket, const shared_string& data, const address_port& sender);
    void (*pnp_detect_dhcp)(const shared_string& data);

    // ---- what the metrics report reads (called under ctrl_run_mutex) ----
    // The number of stored CDR ids (the size of cdr_ids). Assigned by the
    // CDR store. Default: 0.
    int64_t (*cdr_ids_size)();
};

extern operations_neighbours app_neighbours;

} // namespace pbx
