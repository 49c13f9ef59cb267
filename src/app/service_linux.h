#pragma once
// The process as a service of the host's service manager: the unit that
// installs it (an unprivileged system user with only the capabilities it
// needs, restarts after 5 s unless it ended with exit code 1), its removal,
// the service mode (foreground with READY=1 and STOPPING=1 notifications
// when the manager gave a notification socket, a detached daemon
// otherwise), the service's part of the stop, and the CPU affinity setting.
#include <cstdio>
#include <string>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The text in double quotes when it holds a blank (0x20; tabs do not
// count), otherwise unchanged.
shared_string quote_argument(const shared_string& text);

// What the unit is made of.
struct service_unit_inputs {
    std::string program;     // absolute path of the program
    std::string root;        // absolute data root
    std::string name;        // service name ("PBX": not on the command line)
    std::string description; // the Description line
    std::string key_file;    // absolute "--key-file" path, or empty
};

// The unit file's text. False, with out untouched, when the program, the
// root or the key file holds a control character, a double quote or a
// backslash, or the description ends in a backslash: such text could add a
// line of its own to the unit.
bool make_service_unit(const service_unit_inputs& in, std::string& out);

// What the service code does to the host; tests replace them. Defaults:
//  - unit_directory: "/etc/systemd/system".
//  - run_command: runs the program (searched in PATH) with the arguments
//    and returns its exit status; 127 when it cannot be run.
//  - user_exists: whether the host knows the user.
//  - give_tree: makes the user (and its group) the owner of everything
//    under root (symbolic links themselves, never their targets) and the
//    root mode 0700; 0 or the first error number.
//  - own_program: the path of the running program (/proc/self/exe).
//  - notify: plat::notify_service_manager.
//  - system_log: plat::system_log.
struct service_actions {
    const char* unit_directory;
    int (*run_command)(const std::vector<std::string>& argv);
    bool (*user_exists)(const char* user);
    int (*give_tree)(const char* root, const char* user);
    std::string (*own_program)();
    int (*notify)(const char* state);
    void (*system_log)(const char* ident, int priority, const char* text);
};
extern service_actions service_acts;

// Where the install messages go (standard output; tests redirect it).
extern FILE* service_output;

// The system user that the service runs as.
constexpr const char* service_user = "telmond";

// "--service-install": writes the unit <service_name>.service for the
// running program and the data root (the current directory when root_dir
// is empty or relative: "--dir" has entered it), creates the system user
// when missing and gives it the data root, reloads the service manager and
// enables and starts the unit. Failures print "Create service failed
// (%d)\n" or "StartService failed (%d)\n" on service_output. True when the
// unit runs.
bool service_install(const shared_string& program_path, const shared_string& root_dir);

// "--service-uninstall": disables the unit (a running instance goes on),
// removes its file and reloads the service manager.
bool service_uninstall();

// Service mode after the start-up: under a service manager that gave a
// notification socket the process stays in the foreground; otherwise it
// detaches (a new session, standard streams on /dev/null, its own PID in
// "telmond.lock" and the "--pidfile"). Then the stop signals' thread and
// run_server; does not return.
void start_service_dispatcher();

// "READY=1" to the service manager (when it gave a socket); run_server
// calls it once every thread runs and the ports are open.
void service_ready();
// The service's part of the stop: "STOPPING=1" as the stop begins; the
// system-log notice "Service %s stopped" (service mode only) before the
// process ends.
void service_stop_begins();
void service_stopped();

// Applies the setting affinity_mask: its leading number is a CPU mask (0
// reads as 1) for the whole process, or for the calling thread when the
// setting ends in 't' or 'T'. An empty setting changes nothing.
void set_thread_affinity();

} // namespace pbx
