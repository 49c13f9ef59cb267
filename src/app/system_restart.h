#pragma once
// The soft restart of the control half that a configuration restore runs
// once the restored files are in place: calls end, the server half drops its
// registrations, the data is read again and the listeners reopen.
namespace pbx {

// The setting that says whether the restart is announced to the
// administrators.
constexpr int setting_email_restart_system = 46;

// In this order: the ids of all "legs" rows are noted; "legs" and "cobjs"
// are emptied; every call timer is cancelled; the CO lines of the noted
// legs are released; message 48 asks the server half to reset; the failover
// settings and the database are loaded again and the HTTP, TFTP and SIP UDP
// ports reopened; the administrators get the notice "Restart" / "System
// restart"; "Restart" is logged. Control half, under ctrl_run_mutex.
void system_restart();

// The reload steps of the restart, replaced by tests. Defaults:
// load_database, http_set_port, tftp_set_port and sip_set_udp_ports.
struct restart_reload_steps {
    void (*load_database)();
    void (*http_set_port)();
    void (*tftp_set_port)();
    void (*sip_set_udp_ports)();
};
extern restart_reload_steps restart_reload;

} // namespace pbx
