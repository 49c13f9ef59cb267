#include "app/service_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "app/neighbours.h"
#include "app/options.h"
#include "app/stop.h"
#include "app/threads.h"
#include "app/wire_app.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "db/data_root.h"
#include "db/settings_store.h"
#include "net/neighbours.h"
#include "plat/thread.h"
#include "support/log_capture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace service_linux_test_cpp {

using namespace pbx;
using net_test::free_port;

namespace {

constexpr int setting_affinity_mask = 40;

std::string read_all(const std::string& path) { return db_test::read_file(path); }

service_unit_inputs default_inputs()
{
    return {"/usr/local/sbin/telmond", "/var/lib/telmond", "PBX", "Zantro PBX", ""};
}

TEST(service_linux, quote_argument_quotes_only_text_with_a_blank)
{
    struct case_ {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/sbin/telmond", "/usr/sbin/telmond"},
        {"/opt/my pbx/telmond", "\"/opt/my pbx/telmond\""},
        {"tab\there", "tab\there"},
        {"", ""},
        {" ", "\" \""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(quote_argument(shared_string(c.in))), c.out) << c.in;
}

// The unit in dist/ is what the install writes for the default name,
// description, program and root.
TEST(service_linux, dist_unit_is_the_generated_unit_for_the_defaults)
{
    std::string unit;
    ASSERT_TRUE(make_service_unit(default_inputs(), unit));
    EXPECT_EQ(unit, read_all(std::string(PBX_SOURCE_DIR) + "/dist/PBX.service"));
    for (const char* line :
         {"\nDescription=Zantro PBX\n", "\nAfter=network-online.target\n", "\nWants=network-online.target\n",
          "\nStartLimitIntervalSec=300\n", "\nStartLimitBurst=3\n", "\nType=notify\n", "\nNotifyAccess=main\n",
          "\nExecStart=/usr/local/sbin/telmond --dir /var/lib/telmond\n", "\nUser=telmond\n", "\nGroup=telmond\n",
          "\nAmbientCapabilities=CAP_NET_BIND_SERVICE CAP_SYS_NICE CAP_SYS_BOOT\n",
          "\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_SYS_NICE CAP_SYS_BOOT\n", "\nRestart=always\n",
          "\nRestartSec=5\n", "\nRestartPreventExitStatus=1\n", "\nWantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST(service_linux, exec_start_quotes_escapes_and_refuses_line_breaking_text)
{
    struct case_ {
        service_unit_inputs in;
        const char* exec_start; // null: refused
        const char* description;
    } cases[] = {
        {{"/opt/my pbx/telmond", "/srv/pbx data", "PBX", "Zantro PBX", ""},
         "\"/opt/my pbx/telmond\" --dir \"/srv/pbx data\"", "Zantro PBX"},
        {{"/usr/sbin/telmond", "/srv/100%/$HOME", "PBX2", "50% off", ""},
         "/usr/sbin/telmond --dir /srv/100%%/$$HOME --service-name PBX2", "50%% off"},
        {{"/usr/sbin/telmond", "/srv/pbx", "PBX", "Zantro PBX", "/etc/telmond/key"},
         "/usr/sbin/telmond --dir /srv/pbx --key-file /etc/telmond/key", "Zantro PBX"},
        {{"/usr/sbin/telmond", "/srv/pbx\nExecStartPre=/bin/sh", "PBX", "x", ""}, nullptr, nullptr},
        {{"/usr/sbin/tel\"mond", "/srv/pbx", "PBX", "x", ""}, nullptr, nullptr},
        {{"/usr/sbin/telmond", "/srv/pbx", "PBX", "x", "/etc/key\\"}, nullptr, nullptr},
        {{"/usr/sbin/telmond", "/srv/pbx", "PBX", "x", "/etc/\x7fkey"}, nullptr, nullptr},
        {{"/usr/sbin/telmond", "/srv/pbx", "PBX", "ends in a backslash\\", ""}, nullptr, nullptr},
    };
    for (const case_& c : cases) {
        std::string unit = "untouched";
        const bool made = make_service_unit(c.in, unit);
        ASSERT_EQ(made, c.exec_start != nullptr) << c.in.root;
        if (!made) {
            EXPECT_EQ(unit, "untouched");
            continue;
        }
        EXPECT_NE(unit.find(std::string("\nExecStart=") + c.exec_start + "\n"), std::string::npos) << unit;
        EXPECT_NE(unit.find(std::string("\nDescription=") + c.description + "\n"), std::string::npos) << unit;
    }
}

// The service manager's own check of a generated unit whose ExecStart names
// the program of this build: no complaint at all.
TEST(service_linux, systemd_analyze_verify_accepts_the_generated_unit)
{
    if (system("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    char name[] = "/tmp/pbx_unit_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    service_unit_inputs in = default_inputs();
    in.program = std::string(PBX_BINARY_DIR) + "/telmond";
    in.root = dir + "/data root";
    in.key_file = dir + "/key";
    in.name = "PBX-test";
    std::string unit;
    ASSERT_TRUE(make_service_unit(in, unit));
    const std::string path = dir + "/PBX-test.service";
    db_test::write_file(path, unit);
    const peer::result r = peer::run("systemd-analyze verify '" + path + "' 2>&1", "");
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "") << unit;
    std::filesystem::remove_all(dir);
}

// ---- install and uninstall through faked host actions ----

std::vector<std::string> commands;
std::vector<std::string> given;
std::map<std::string, int> command_status; // first word after systemctl (or the program) -> status
bool user_known = false;
int give_error = 0;

class service_install_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        saved_ = service_acts;
        saved_output_ = service_output;
        commands.clear();
        given.clear();
        command_status.clear();
        user_known = false;
        give_error = 0;
        unit_dir_ = dir_ + "/units";
        std::filesystem::create_directory(unit_dir_);
        service_acts.unit_directory = unit_dir_.c_str();
        service_acts.run_command = [](const std::vector<std::string>& argv) {
            std::string line;
            for (const std::string& a : argv)
                line += (line.empty() ? "" : " ") + a;
            commands.push_back(line);
            const std::string key = argv[0] == "systemctl" ? argv[1] : argv[0];
            const auto found = command_status.find(key);
            return found == command_status.end() ? 0 : found->second;
        };
        service_acts.user_exists = [](const char*) { return user_known; };
        service_acts.give_tree = [](const char* root, const char* user) {
            given.push_back(std::string(user) + " " + root);
            return give_error;
        };
        service_acts.own_program = [] { return std::string("/usr/local/sbin/telmond"); };
        output_ = std::tmpfile();
        service_output = output_;
        service_name = shared_string("PBX");
        service_description = shared_string("Zantro PBX");
        key_file_path = shared_string();
    }

    void TearDown() override
    {
        service_acts = saved_;
        service_output = saved_output_;
        std::fclose(output_);
        service_name = shared_string("PBX");
        data_root::TearDown();
    }

    std::string printed()
    {
        std::fflush(output_);
        std::rewind(output_);
        std::string out;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, output_)) > 0)
            out.append(buffer, n);
        return out;
    }

    service_actions saved_{};
    FILE* saved_output_ = nullptr;
    FILE* output_ = nullptr;
    std::string unit_dir_;
};

TEST_F(service_install_test, install_writes_the_unit_creates_the_user_and_starts_it)
{
    ASSERT_TRUE(service_install(shared_string("telmond"), shared_string("/var/lib/telmond")));
    EXPECT_EQ(printed(), "");
    std::string expected;
    ASSERT_TRUE(make_service_unit(default_inputs(), expected));
    EXPECT_EQ(read_all(unit_dir_ + "/PBX.service"), expected);
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "useradd --system --user-group --no-create-home --shell /usr/sbin/nologin telmond",
                            "systemctl daemon-reload", "systemctl enable --now PBX"}));
    EXPECT_EQ(given, std::vector<std::string>{"telmond /var/lib/telmond"});

    // A known user is not created again; without "--dir" the current
    // directory is the root; the name and key file reach the command line.
    commands.clear();
    given.clear();
    user_known = true;
    service_name = shared_string("PBX2");
    key_file_path = shared_string("/etc/telmond.key");
    ASSERT_TRUE(service_install(shared_string("telmond"), shared_string()));
    EXPECT_EQ(commands, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable --now PBX2"}));
    EXPECT_EQ(given, std::vector<std::string>{"telmond " + dir_});
    EXPECT_NE(read_all(unit_dir_ + "/PBX2.service")
                  .find("\nExecStart=/usr/local/sbin/telmond --dir " + dir_ +
                        " --service-name PBX2 --key-file /etc/telmond.key\n"),
              std::string::npos);
}

TEST_F(service_install_test, install_failures_print_their_code)
{
    struct case_ {
        const char* failing; // command key, "unit", "tree", "is-enabled ok" or "path"
        int status;
        const char* printed;
    } cases[] = {
        {"unit", 0, "Create service failed (2)\n"},
        {"useradd", 9, "Create service failed (9)\n"},
        {"tree", 1, "Create service failed (1)\n"},
        {"daemon-reload", 4, "Create service failed (4)\n"},
        {"enable", 5, "Create service failed (5)\n"},
        {"start", 3, "StartService failed (3)\n"},
        {"path", 0, "Create service failed (22)\n"},
    };
    for (const case_& c : cases) {
        SetUp();
        const std::string what = c.failing;
        std::string root = "/var/lib/telmond";
        if (what == "unit")
            service_acts.unit_directory = "/nonexistent/units";
        else if (what == "tree")
            give_error = c.status;
        else if (what == "enable") {
            command_status["enable"] = c.status;
            command_status["is-enabled"] = 1;
        } else if (what == "start")
            command_status["enable"] = c.status;
        else if (what == "path")
            root = "/var/lib/tel\"mond";
        else
            command_status[what] = c.status;
        EXPECT_FALSE(service_install(shared_string("telmond"), shared_string(root.c_str()))) << what;
        EXPECT_EQ(printed(), c.printed) << what;
        TearDown();
    }
    SetUp();
}

TEST_F(service_install_test, uninstall_disables_removes_and_reloads)
{
    service_name = shared_string("PBX2");
    db_test::write_file(unit_dir_ + "/PBX2.service", "unit");
    EXPECT_TRUE(service_uninstall());
    EXPECT_EQ(commands, (std::vector<std::string>{"systemctl disable PBX2", "systemctl daemon-reload"}));
    EXPECT_FALSE(std::filesystem::exists(unit_dir_ + "/PBX2.service"));
    EXPECT_EQ(printed(), "");
}

// ---- the CPU affinity setting ----

class affinity : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        all_ = plat::current_cpu_mask();
        if ((all_ & 3u) != 3u)
            GTEST_SKIP() << "needs CPUs 0 and 1";
    }
    void TearDown() override
    {
        if (all_)
            plat::set_process_affinity(all_);
        data_root::TearDown();
    }
    uint64_t all_ = 0;
};

TEST_F(affinity, setting_forms_set_the_process_or_the_calling_thread)
{
    test_support::log_capture log(log_category_general, 9);
    struct case_ {
        const char* setting;
        uint64_t caller;    // the calling thread's mask afterwards (0: unchanged)
        uint64_t other;     // another thread's mask afterwards (0: unchanged)
        const char* line;
    } cases[] = {
        {"", 0, 0, nullptr},
        {"3", 3, 3, "5 Set process affinity to 3"},
        {"2t", 2, 0, "5 Set thread affinity to 2"},
        {"1T", 1, 0, "5 Set thread affinity to 1"},
        {"0", 1, 1, "5 Set process affinity to 1"},
    };
    for (const case_& c : cases) {
        plat::set_process_affinity(all_);
        log.clear();
        ctrl_write_setting(setting_affinity_mask, shared_string(c.setting));
        // A thread that exists before the change and reports after it.
        std::atomic<int> step{0};
        std::atomic<uint64_t> other_mask{0};
        std::thread other([&] {
            step = 1;
            while (step.load() != 2)
                std::this_thread::yield();
            other_mask = plat::current_cpu_mask();
        });
        while (step.load() != 1)
            std::this_thread::yield();
        set_thread_affinity();
        step = 2;
        other.join();
        EXPECT_EQ(plat::current_cpu_mask(), c.caller ? c.caller : all_) << c.setting;
        EXPECT_EQ(other_mask.load(), c.other ? c.other : all_) << c.setting;
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.setting;
    }
}

// The RTP thread's start applies the setting.
TEST_F(affinity, the_rtp_thread_starts_with_the_affinity_setting)
{
    ctrl_write_setting(setting_affinity_mask, shared_string("2t"));
    // The loop, stopped before its first pass, returns to the thread,
    // which reports its CPU set.
    static std::atomic<uint64_t> seen{0};
    std::thread rtp([] {
        const std::atomic<bool> stop{true};
        rtp_thread(const_cast<std::atomic<bool>*>(&stop));
        seen = plat::current_cpu_mask();
    });
    rtp.join();
    EXPECT_EQ(seen.load(), 2u);
    EXPECT_EQ(plat::current_cpu_mask(), all_);
}

// ---- the service's part of the stop ----

// SIGTERM in service mode: STOPPING=1 first, the "PBX Stop" notice, about
// two seconds, the system-log notice, exit code 0.
TEST(service_stop, sigterm_notifies_the_manager_waits_and_logs_the_notice)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        static int out;
        out = pipe_fds[1];
        static auto say = [](const std::string& line) { (void)!write(out, line.data(), line.size()); };
        service_mode = true;
        service_name = shared_string("PBX-stop");
        net_neighbours.notify_admin = [](int, int, const shared_string& subject, const shared_string&,
                                         const shared_string&) { say("notice " + text_of(subject) + "\n"); };
        service_acts.notify = [](const char* state) {
            say(std::string("notify ") + state + "\n");
            return 0;
        };
        service_acts.system_log = [](const char* ident, int priority, const char* text) {
            say(std::string("syslog ") + ident + " " + std::to_string(priority) + " " + text + "\n");
        };
        log_file_name = shared_string();
        block_stop_signals();
        start_signal_thread();
        kill(getpid(), SIGTERM);
        for (;;)
            pause();
    }
    close(pipe_fds[1]);
    std::string events;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        events.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(events, "notify STOPPING=1\nnotice PBX Stop\nsyslog PBX-stop " + std::to_string(LOG_NOTICE) +
                          " Service PBX-stop stopped\n");
}

// ---- the program as a service ----

// The program of this build on the root, in service mode (no
// "--no-daemon"), with NOTIFY_SOCKET set to notify (or unset when empty).
pid_t start_service(const std::string& root, const std::string& notify, const std::string& pid_file)
{
    const std::string binary = std::string(PBX_BINARY_DIR) + "/telmond";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (notify.empty())
            unsetenv("NOTIFY_SOCKET");
        else
            setenv("NOTIFY_SOCKET", notify.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), "--dir", root.c_str(), "--ipv6", "false", "--pidfile",
              pid_file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The next datagram on the socket, or empty after the seconds.
std::string receive(int fd, int seconds)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1)
        return std::string();
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

int pid_in(const std::string& path) { return std::atoi(read_all(path).c_str()); }

// Running (not ended, not a zombie that nobody reaped).
bool alive(pid_t pid)
{
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class service_binary : public db_test::data_root {};

TEST_F(service_binary, telmond_notifies_its_manager_or_runs_as_a_daemon)
{
    const std::string root = dir_ + "/data";
    std::filesystem::create_directory(root);
    const int http = free_port(SOCK_STREAM);
    {
        std::filesystem::current_path(root);
        ctrl_load_settings();
        const std::pair<const char*, std::string> settings[] = {
            {"ip_http_port", std::to_string(http)},
            {"ip_https_port", std::to_string(free_port(SOCK_STREAM))},
            {"ip_ldap_port", std::to_string(free_port(SOCK_STREAM))},
            {"ip_ldaps_port", std::to_string(free_port(SOCK_STREAM))},
            {"ip_sip_tcp_port", std::to_string(free_port(SOCK_STREAM))},
            {"ip_sip_tls_port", std::to_string(free_port(SOCK_STREAM))},
            {"ip_sip_udp_port", std::to_string(free_port(SOCK_DGRAM))},
            {"ip_snmp_port", ""},
            {"ip_syslog_port", ""},
            {"ip_dhcp_monitor", "0"},
        };
        for (const auto& [name, value] : settings)
            ctrl_write_setting(ctrl_find_setting(shared_string(name)), shared_string(value.c_str()));
        ctrl_save_settings();
        std::filesystem::current_path(dir_);
    }

    // ---- under a service manager: foreground, READY=1, STOPPING=1 ----
    const std::string socket_path = dir_ + "/notify";
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string pid_file = dir_ + "/telmond.pid";
    const pid_t managed = start_service(root, socket_path, pid_file);
    EXPECT_EQ(receive(listener, 120), "READY=1");
    EXPECT_EQ(pid_in(pid_file), managed);
    EXPECT_EQ(pid_in(root + "/telmond.lock"), managed);
    kill(managed, SIGTERM);
    EXPECT_EQ(receive(listener, 30), "STOPPING=1");
    EXPECT_EQ(wait_exit(managed, 30), 0);
    close(listener);

    // ---- without one: the started process ends at once with 0, the
    // daemon holds the root with its own PID ----
    const pid_t launched = start_service(root, "", pid_file);
    EXPECT_EQ(wait_exit(launched, 120), 0);
    const pid_t daemon = pid_in(pid_file);
    ASSERT_GT(daemon, 0);
    EXPECT_NE(daemon, launched);
    EXPECT_TRUE(alive(daemon));
    EXPECT_EQ(pid_in(root + "/telmond.lock"), daemon);
    EXPECT_EQ(getsid(daemon), daemon);
    // A second process on the root is refused (the daemon kept the lock).
    const pid_t second = start_service(root, "", dir_ + "/second.pid");
    EXPECT_EQ(wait_exit(second, 60), 1);
    kill(daemon, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        gone = !alive(daemon);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

} // namespace

} // namespace service_linux_test_cpp
