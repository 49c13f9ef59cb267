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
    // Applies the CPU affinity setting to the process or to the calling
    // thread (the RTP thread calls it first). Assigned by the service code.
    // Default: nothing, every CPU stays allowed.
    void (*set_thread_affinity)();
    // Reloads the failover settings ("telmond-failover.xml"). Assigned by
    // the failover monitor. Default: nothing.
    void (*failover_load)();

    // ---- the service ----
    // Installs the service unit for the program and data root given, and
    // starts it. Default: nothing.
    void (*service_install)(const shared_string& program_path, const shared_string& root_dir);
    // Removes the service unit. Default: nothing.
    void (*service_uninstall)();
    // Service mode: runs run_server as the service and ends the process when
    // the service stops; does not return. Default: null, and main ends with
    // exit code 0 after loading, as a service started from a console does.
    void (*start_service_dispatcher)();

    // ---- start-up loaders of later subsystems ----
    // The scripting host: the built-in scripts, and the start-up script
    // "pbxinit.js". Defaults: nothing.
    void (*load_builtin_scripts)();
    void (*jsPbxInit)();
    // Provisioning: the time zones, and the ringtone file's text. Defaults:
    // nothing.
    void (*load_timezones)();
    void (*load_ringtones_xml)(const shared_string& text);
    // Scheduled calls: rebuilt from their table. Default: nothing.
    void (*scheduled_calls_load)();
    // Web administration: the translation dictionary. Default: nothing.
    void (*dict_load)();

    // ---- what run_server starts ----
    // Trunks: the run-time trunk objects (called under ctrl_run_mutex).
    // Default: nothing.
    void (*init_trunks)();
    // CTI: defines the columns of the in-memory table "csta_monitors".
    // Default: nothing.
    void (*define_csta_monitors)();
    // Maintenance timers: the metrics timer's CPU sample history is cleared
    // before its timeout is armed, and the daily timers start. Defaults:
    // nothing.
    void (*metrics_clear_history)();
    void (*start_daily_timers)();
    // Hotel links: connects the PMS link of every domain that has one.
    // Default: nothing.
    void (*pms_connect_all)();

    // ---- receivers of the main loop's datagrams ----
    // The SIP core: one datagram from a SIP UDP socket (its position in
    // sip_udp_sockets, the socket, the data, the sender and the local
    // address it arrived on). Default: the datagram is dropped.
    void (*sip_udp_receive)(int position, udp_socket& socket, const shared_string& data,
                            const address_port& sender, const address_port& local);
    // The SNMP responder, the syslog store: one datagram with its sender
    // (and the socket to answer on). Defaults: the datagram is dropped.
    void (*snmp_receive)(udp_socket& socket, const shared_string& data, const address_port& sender);
    void (*syslog_receive)(const address_port& sender, const shared_string& data);
    // Provisioning: a TFTP request on a listening socket, and a DHCP
    // datagram of the monitoring socket. Defaults: dropped.
    void (*tftp_receive)(udp_socket& socket, const shared_string& data, const address_port& sender);
    void (*pnp_detect_dhcp)(const shared_string& data);

    // ---- counters the SNMP responder reads (called under ctrl_run_mutex) ----
    // E-mails sent, and e-mails dropped after their last retry, since start.
    // Assigned by the mail client. Defaults: 0.
    int64_t (*emails_sent)();
    int64_t (*emails_dropped)();
    // The CPU-load sample in whole percent in the slot of the metrics timer's
    // sample ring that is written next (the oldest one). Assigned by the
    // metrics timer. Default: 0.
    int32_t (*cpu_sample_next)();

    // ---- what the metrics report reads (called under ctrl_run_mutex) ----
    // The number of stored CDR ids (the size of cdr_ids). Assigned by the
    // CDR store. Default: 0.
    int64_t (*cdr_ids_size)();
};

extern operations_neighbours app_neighbours;

} // namespace pbx
