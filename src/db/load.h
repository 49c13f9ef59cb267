#pragma once
// Loading the whole database into memory at start-up (and again at a
// failover take-over and after a configuration restore), and rebuilding the
// run-time state that the tables do not carry from one run to the next.

namespace pbx {

// Set by the command-line option "--ignore-corrupt": the corruption check
// of the load is skipped for the whole run.
extern bool ignore_corrupt;

// Settings, tables, rate tables, the corruption check (which ends the
// process with exit code 1), logging set-up, the remains of earlier calls,
// the run-time state, the conference schedules and the system provisioning
// file, in this order.
void load_database();

// Drops the remains of every call: the rows of "legs" and "cobjs", the
// calls' timers, and each leg's trunk line.
void clear_call_remains();

// True when more than half of the "extensions" rows hold an "mb_pin" that
// is not valid UTF-8 (decrypted with a wrong table key); false without rows.
bool database_seems_corrupt();

// Registration deadlines, "regidx", extension and trunk states, account
// maps and the permanent access-list entries.
void restore_runtime_state();

// Registers every provisioned phone with its accounts and buttons, and the
// button templates of existing domains; once, at start-up.
void check_mac_entries();

} // namespace pbx
