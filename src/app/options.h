#pragma once
// The command line of telmond and the process-wide values that start-up
// sets. Start-up is single-threaded: these values are written only by main
// before the threads start, and only read afterwards.
//
// Options are compared with each argument in a fixed order, exactly and
// case-sensitively. An option that takes a value matches only when a next
// argument exists; otherwise the argument falls through and is an error.
// "--dir", "--key-file", "--service-install", "--service-uninstall" and
// "--version" act at the moment they are met, with only the options before
// them read.
#include <cstdint>
#include <cstdio>

#include "core/shared_string.h"

namespace pbx {

// ---- process-wide values ----

// The first command-line argument, unchanged.
extern shared_string program_path;
// Set unless "--no-daemon": the process runs as a service, without echoing
// its log lines to the console.
extern bool service_mode;
// "--serverdir", ending in '/': the server-instance directory of the
// failover monitor and the metrics report; empty when not given.
extern shared_string server_dir;
// Performance-counter ticks per 10 ms (nanoseconds: 10,000,000).
extern int64_t ticks_per_10ms;
// timer_resolution_us, program_version and program_machine: core/program.h.
// Performance counter near the end of start-up (the uptime's origin).
extern int64_t start_counter;
// "--service-name" and "--service-description" (the service unit's name
// and description line).
extern shared_string service_name;
extern shared_string service_description;
// "--key-file" as an absolute path (a relative one read from the directory
// current when the option was met); empty when not given.
extern shared_string key_file_path;
// "--admin-dir", "--user-dir", "--pnp-dir", "--js-dir" and "--email-dir"
// set the web page store's directories (web_directories).

// The compiler's date and time of this build.
const char* build_date();
const char* build_time();

// ---- the command line ----

// What lives only while main runs.
struct start_options {
    // Ports of "--http-port", "--https-port", "--ldap-port"; 0: not given.
    int http_port = 0;
    int https_port = 0;
    int ldap_port = 0;
    // "--log": -1 when not given.
    int log_level = -1;
    // "--dir" after the trim of a stray quote; empty when not given.
    shared_string root_dir;
    // "--key-log-address" as given; empty when not given.
    shared_string key_log_address;
    // "--pidfile"; empty when not given.
    shared_string pid_file;
    bool show_dict = false;
    bool core_dumps = false;
};

// What the acting options do, replaced by tests. Defaults:
//  - enter_directory: creates a missing directory (mode 0700), makes it
//    0700 and changes into it; false when that fails.
//  - read_key_file: the file's content; false when it cannot be read or is
//    empty.
//  - set_table_key_constant: the table cipher's set_table_key_constant.
//  - service_install: when no settings file exists, loads the settings,
//    writes the ports given so far and saves them; then the service hook of
//    app_neighbours.
//  - service_uninstall: the service hook of app_neighbours.
struct option_actions {
    bool (*enter_directory)(const shared_string& dir);
    bool (*read_key_file)(const shared_string& path, shared_string& content);
    void (*set_table_key_constant)(const shared_string& constant);
    void (*service_install)(const start_options& options);
    void (*service_uninstall)();
};
extern option_actions option_acts;

// Where the option errors, the usage text and the version go (standard
// error; tests redirect it).
extern FILE* option_output;
// Where "--help" writes the usage text (standard output: asked for, it is
// the program's output; tests redirect it).
extern FILE* help_output;

// Reads the arguments from argv[1] on into options and the process-wide
// values. Returns -1 when start-up goes on, else the exit code: 0 after
// "--version", "--help" (the usage text), "--service-install",
// "--service-uninstall"; 1 after an
// argument that matches nothing ("Error parsing %s" and the usage text), an
// invalid service name or description, a directory that cannot be used or
// a key file that cannot be read.
int parse_options(int argc, char** argv, start_options& options);

// The usage text, each line ended by a line feed, to option_output or to.
void print_usage(FILE* to = option_output);

// "--service-name": 1 to 247 of [A-Za-z0-9_.-], not beginning with '-' or
// '.'. "--service-description": at most 511 bytes, no control characters.
bool valid_service_name(const shared_string& name);
bool valid_service_description(const shared_string& text);

// The directory form of "--serverdir": unchanged when empty or ending in
// '/', else with '/' appended.
shared_string directory_form(const shared_string& dir);

} // namespace pbx
