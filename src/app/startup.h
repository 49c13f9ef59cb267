#pragma once
// The start-up of the process: from the command line to the main loop.
//
// telmond_main reads the command line, takes the data root for this
// process, prepares the process (signals, PID file, core dumps) and runs
// the start-up steps in their fixed order (startup_sequence), then hands
// the main thread to run_server (console) or to the service. Everything
// here runs on the first thread before any other thread exists.
#include <cstdint>

#include "app/options.h"
#include "core/shared_string.h"

namespace pbx {

class udp_socket;

// The socket of "--key-log-address": opened only toward a loopback
// destination; the TLS engine sends its key-log lines to it.
extern udp_socket key_log_socket;

// The options of this start (read by the steps).
extern start_options startup_options;

// One step of the start-up: its name (for tests and the trace) and its work.
struct startup_step {
    const char* name;
    void (*run)();
};
// The steps in their order; the last entry has a null name.
extern startup_step startup_sequence[];
// Called with each step's name before the step runs. Default: null.
extern void (*startup_trace)(const char* name);
// The wall clock of the start-up duration, in milliseconds. Default:
// plat::system_time_ms.
extern uint64_t (*startup_clock)();

// Runs every step of startup_sequence in order.
void run_startup();

// The whole program after the wiring: returns the exit code of a run that
// ends at once (option requests, errors, service mode without a service);
// otherwise never returns.
int telmond_main(int argc, char** argv);

// ---- pieces of the start-up, for tests ----

// Locks "telmond.lock" in the current directory for the life of the process
// and writes the PID into it. False, after "Data directory %s is in use by
// another telmond (pid %d)" on standard error, when another process holds
// it.
bool lock_data_root();
// "--pidfile": the PID and a line feed into the file; "--core": the soft
// core-size limit raised to the hard one.
void apply_process_options(const start_options& options);

// The key-log destination: opens key_log_socket toward "--key-log-address"
// when it names a loopback address and a port; otherwise logs why not.
void open_key_log(const shared_string& destination);
// The TLS engine's key log over a socket (the argument, key_log_socket):
// the destination while the socket is open, and the datagram's send.
bool key_log_socket_destination(void* socket, shared_string& address);
bool key_log_socket_send(void* socket, const char* data, int length);

// On a first start (no admin password yet): a random password, shown once
// on standard error and written into initial_admin_password_file (mode
// 0600, in the data root) for a start without a console; never logged. Its
// MD5 is kept as the setting pw_pass and the settings are saved.
inline constexpr const char* initial_admin_password_file = "initial-admin-password.txt";
void make_initial_admin_password();

// "Starting up took %s seconds" when at least 10 whole seconds passed since
// started_ms (wall clock, milliseconds).
void log_startup_duration(uint64_t started_ms, uint64_t now_ms);

// Creates the three default music-on-hold rows when "mohs" is empty.
void moh_default_files();

// Where the system listens, for the console: "Listening on SIP UDP 5060,
// SIP TCP 5060, SIP TLS 5061, HTTP 80, HTTPS 443, LDAP 2345, LDAPS 2346,
// SNMP 161, syslog 514, DHCP monitor 67" (and FTP, TFTP when configured)
// from the sockets open now (each port once per kind; kinds without an open
// socket are left out).
// Control half, under ctrl_run_mutex.
shared_string listening_text();
// Writes listening_text on standard error, unless in service mode.
void print_listening_ports();

} // namespace pbx
