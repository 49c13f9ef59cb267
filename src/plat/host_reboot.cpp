/*
 * Decides whether this process may restart the host, and runs the shutdown program to do it. Both
 * entry points read the shared host_reboot table at each call, so a replaced entry counts from the
 * next call on. The request does not make the permission check itself, and it blocks until the
 * program has ended.
 */
#include "plat/host_reboot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pbx::plat {

namespace {

unsigned host_reboot_euid() { return unsigned(::geteuid()); }

// The value of "CapEff:" in the process status; 0 when it cannot be read.
unsigned long long effective_capabilities(const char* path)
{
    // The "e" sets close-on-exec, so a program started meanwhile does not inherit the descriptor.
    std::FILE* f = std::fopen(path, "re");
    if (!f)
        return 0;
    unsigned long long mask = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "CapEff:", 7) == 0) {
            if (std::sscanf(line + 7, "%llx", &mask) != 1)
                mask = 0;
            break;
        }
    }
    std::fclose(f);
    return mask;
}

} // namespace

host_reboot_hooks host_reboot = {"/sbin/shutdown", "/proc/self/status", host_reboot_euid};

bool may_reboot_host()
{
    if (host_reboot.effective_uid() == 0)
        return true;
    // An unreadable status gives mask 0 and so a no. Mask 0x400000 shifted by 22 leaves 1;
    // 0x3fffff leaves 0.
    return (effective_capabilities(host_reboot.process_status) >> capability_sys_boot) & 1;
}

int request_host_reboot(const char* message)
{
    // Writable arrays, because argv takes char*. A null message would just end the list after
    // "+1".
    char word0[] = "shutdown", word1[] = "-r", word2[] = "+1";
    char* argv[] = {word0, word1, word2, const_cast<char*>(message), nullptr};

    // The program starts with every signal at its default and none blocked,
    // whatever this process ignores or blocks.
    posix_spawnattr_t attributes;
    if (int e = posix_spawnattr_init(&attributes))
        return e;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, host_reboot.shutdown_program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return started;

    int status = 0;
    // A signal handled here interrupts only the wait; waiting again also reaps the child.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return errno;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

} // namespace pbx::plat
