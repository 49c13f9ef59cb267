#include "app/service_linux.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "app/main_loop.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/stop.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "plat/file_system.h"
#include "plat/service_manager.h"
#include "plat/thread.h"

namespace pbx {

namespace {

constexpr int setting_affinity_mask = 40;

std::string service_linux_text_of(const shared_string& s) { return std::string(view_of(s)); }

int run_command(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool user_exists(const char* user) { return ::getpwnam(user) != nullptr; }

// The owner that give_tree's walk hands out (nftw takes no argument).
uid_t tree_uid = 0;
gid_t tree_gid = 0;
int tree_error = 0;

int own_entry(const char* path, const struct stat*, int, FTW*)
{
    if (::lchown(path, tree_uid, tree_gid) != 0 && tree_error == 0)
        tree_error = errno;
    return 0;
}

int give_tree(const char* root, const char* user)
{
    const passwd* entry = ::getpwnam(user);
    if (!entry)
        return ENOENT;
    tree_uid = entry->pw_uid;
    tree_gid = entry->pw_gid;
    tree_error = 0;
    if (::nftw(root, own_entry, 32, FTW_PHYS) != 0 && tree_error == 0)
        tree_error = errno;
    if (::chmod(root, 0700) != 0 && tree_error == 0)
        tree_error = errno;
    return tree_error;
}

std::string own_program()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::string service_linux_current_directory()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Text that the unit parser would read as more than one value or line.
bool unsafe_in_unit(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return true;
    return false;
}

// '%' starts a specifier in every unit value; '$' a variable in ExecStart.
std::string escaped(const std::string& text, bool command)
{
    std::string out;
    for (const char c : text) {
        if (c == '%' || (command && c == '$'))
            out += c;
        out += c;
    }
    return out;
}

std::string quoted(const std::string& text)
{
    return service_linux_text_of(quote_argument(shared_string(text.data(), int(text.size()))));
}

void print_failure(const char* format, int code)
{
    std::fprintf(service_output, format, code);
    std::fflush(service_output);
}

void service_linux_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

// The daemon's PID in the lock file (whose lock the daemon holds through
// the descriptor it inherited) and in the "--pidfile".
void write_own_pid()
{
    const std::string pid = std::to_string(::getpid()) + "\n";
    const int fd = ::open("telmond.lock", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        }
        ::close(fd);
    }
    apply_process_options(startup_options);
}

// Fork, the parent ends, the child leads a new session without a
// terminal. The data root stays the current directory. The parent ends
// only once the child has written its PID (or died), so that whoever
// started the process never reads the parent's PID from the files.
void detach()
{
    std::fflush(nullptr);
    int written[2] = {-1, -1};
    if (::pipe2(written, O_CLOEXEC) != 0)
        written[0] = written[1] = -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (written[0] >= 0) {
            ::close(written[0]);
            ::close(written[1]);
        }
        return; // keeps running in the foreground
    }
    if (pid > 0) {
        if (written[0] >= 0) {
            ::close(written[1]);
            char byte;
            while (::read(written[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    if (written[0] >= 0)
        ::close(written[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    write_own_pid();
    if (written[1] >= 0) {
        const char byte = 1;
        while (::write(written[1], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(written[1]);
    }
}

} // namespace

service_actions service_acts = {
    "/etc/systemd/system", run_command, user_exists, give_tree, own_program,
    plat::notify_service_manager, plat::system_log,
};

FILE* service_output = stdout;

shared_string quote_argument(const shared_string& text)
{
    if (text.find(" ") < 0)
        return text;
    shared_string out("\"");
    out.append(text);
    out.append('"');
    return out;
}

bool make_service_unit(const service_unit_inputs& in, std::string& out)
{
    if (unsafe_in_unit(in.program) || unsafe_in_unit(in.root) || unsafe_in_unit(in.key_file) ||
        (!in.description.empty() && in.description.back() == '\\'))
        return false;
    std::string command = quoted(in.program) + " --dir " + quoted(in.root);
    if (in.name != "PBX")
        command += " --service-name " + in.name;
    if (!in.key_file.empty())
        command += " --key-file " + quoted(in.key_file);

    out = "# The telmond PBX service.\n"
          "#\n"
          "# After an end with any exit code but 1 the service manager starts it again\n"
          "# 5 s later, at most three times within five minutes. Exit code 1 (a bad\n"
          "# option, an unusable data root, a data root in use, corrupt tables) is not\n"
          "# restarted. The start limit resets after the five minutes, so that an\n"
          "# operator can start the service again later.\n"
          "[Unit]\n"
          "Description=" +
          escaped(in.description, false) +
          "\n"
          "After=network-online.target\n"
          "Wants=network-online.target\n"
          "StartLimitIntervalSec=300\n"
          "StartLimitBurst=3\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "NotifyAccess=main\n"
          "ExecStart=" +
          escaped(command, true) +
          "\n"
          "User=telmond\n"
          "Group=telmond\n"
          "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_SYS_NICE CAP_SYS_BOOT\n"
          "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_SYS_NICE CAP_SYS_BOOT\n"
          "Restart=always\n"
          "RestartSec=5\n"
          "RestartPreventExitStatus=1\n"
          "\n"
          "[Install]\n"
          "WantedBy=multi-user.target\n";
    return true;
}

bool service_install(const shared_string& program_path, const shared_string& root_dir)
{
    service_unit_inputs in;
    in.program = service_acts.own_program();
    if (in.program.empty())
        in.program = service_linux_text_of(program_path);
    // "--dir" has entered the data root; without it the service gets the
    // current directory, never an empty "--dir".
    in.root = service_linux_text_of(root_dir);
    if (in.root.empty() || in.root[0] != '/')
        in.root = service_linux_current_directory();
    in.name = service_linux_text_of(service_name);
    in.description = service_linux_text_of(service_description);
    in.key_file = service_linux_text_of(key_file_path);

    std::string unit;
    if (!make_service_unit(in, unit)) {
        print_failure("Create service failed (%d)\n", EINVAL);
        return false;
    }
    const std::string path = std::string(service_acts.unit_directory) + "/" + in.name + ".service";
    if (const int error = plat::replace_file(path.c_str(), unit.data(), unit.size(), 0644)) {
        print_failure("Create service failed (%d)\n", error);
        return false;
    }
    if (!service_acts.user_exists(service_user)) {
        const int status = service_acts.run_command(
            {"useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", service_user});
        if (status != 0) {
            print_failure("Create service failed (%d)\n", status);
            return false;
        }
    }
    if (const int error = service_acts.give_tree(in.root.c_str(), service_user)) {
        print_failure("Create service failed (%d)\n", error);
        return false;
    }
    if (const int status = service_acts.run_command({"systemctl", "daemon-reload"})) {
        print_failure("Create service failed (%d)\n", status);
        return false;
    }
    if (const int status = service_acts.run_command({"systemctl", "enable", "--now", in.name})) {
        // Enabled but not started: the start failed.
        const bool enabled = service_acts.run_command({"systemctl", "is-enabled", "--quiet", in.name}) == 0;
        print_failure(enabled ? "StartService failed (%d)\n" : "Create service failed (%d)\n", status);
        return false;
    }
    return true;
}

bool service_uninstall()
{
    const std::string name = service_linux_text_of(service_name);
    service_acts.run_command({"systemctl", "disable", name});
    const std::string path = std::string(service_acts.unit_directory) + "/" + name + ".service";
    plat::remove_file(path.c_str());
    service_acts.run_command({"systemctl", "daemon-reload"});
    return true;
}

void start_service_dispatcher()
{
    if (!plat::notify_socket_path())
        detach();
    start_signal_thread();
    run_server();
}

void service_ready() { service_acts.notify("READY=1"); }

void service_stop_begins() { service_acts.notify("STOPPING=1"); }

void service_stopped()
{
    if (!service_mode)
        return;
    shared_string text;
    format_text(text, "Service %s stopped", 1, format_arg_string(service_name));
    const std::string ident = service_linux_text_of(service_name);
    service_acts.system_log(ident.c_str(), LOG_NOTICE, service_linux_text_of(text).c_str());
}

void set_thread_affinity()
{
    const shared_string setting = ctrl_read_registry(setting_affinity_mask);
    // An empty setting leaves every CPU allowed.
    if (setting.empty())
        return;
    const char last = setting.at(setting.length() - 1);
    const bool thread_only = last == 't' || last == 'T';
    int32_t mask = setting.to_int();
    if (mask == 0)
        mask = 1;
    const uint64_t cpus = uint64_t(uint32_t(mask));
    const int error = thread_only ? plat::set_thread_affinity(cpus) : plat::set_process_affinity(cpus);
    const int level = error == 0 ? 5 : 2;
    if (!log_enabled(log_category_general, level))
        return;
    const char* format = thread_only ? (error == 0 ? "Set thread affinity to %d" : "Set thread affinity to %d failed")
                                     : (error == 0 ? "Set process affinity to %d" : "Set process affinity to %d failed");
    shared_string text;
    service_linux_log_general(level, format_text(text, format, 1, format_arg_int(mask)));
}

} // namespace pbx
