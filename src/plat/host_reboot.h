#pragma once
// Restarting the host computer: whether this process may do it, and the
// request to the operating system's shutdown program to restart the host
// a minute later. The unit file of the service grants CAP_SYS_BOOT.
namespace pbx::plat {

// What the restart uses. Tests replace them, so that no test ever restarts
// the machine it runs on. Defaults: "/sbin/shutdown", "/proc/self/status"
// and geteuid.
struct host_reboot_hooks {
    const char* shutdown_program;
    const char* process_status;
    unsigned (*effective_uid)();
};
extern host_reboot_hooks host_reboot;

// The bit of CAP_SYS_BOOT in a capability mask.
constexpr int capability_sys_boot = 22;

// True when the process may restart the host: it runs as root (effective
// uid 0), or CAP_SYS_BOOT is in the effective set ("CapEff:" of the
// process status, a hexadecimal mask).
bool may_reboot_host();

// Starts the shutdown program with the words "shutdown", "-r", "+1" and
// the message (no shell between) and waits for it to end. 0 when it ran
// and exited with 0; otherwise the error number of the start or the wait,
// or the program's exit status (128 plus the signal number when a signal
// ended it).
int request_host_reboot(const char* message);

} // namespace pbx::plat
