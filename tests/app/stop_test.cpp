#include "app/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "crypto/hash.h"
#include "db/data_root.h"
#include "db/row_writer.h"
#include "db/settings_store.h"
#include "net/neighbours.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace stop_test_cpp {

using namespace pbx;
using net_test::free_port;

namespace {

bool tcp_port_answers(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The binary of this build, started on a data root with its standard
// error going to a file.
pid_t start(const std::string& root, const std::string& err_path)
{
    const std::string binary = std::string(PBX_BINARY_DIR) + "/telmond";
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The parent's stop signals are blocked here when its threads run.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl(binary.c_str(), binary.c_str(), "--dir", root.c_str(), "--no-daemon", "--ipv6", "false",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The exit code, or -1 when the process did not end within the time.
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

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The last log line written to standard error (console echo).
std::string last_log_line(const std::string& err)
{
    std::string last;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("[", 0) == 0)
            last = line;
        start = end + 1;
    }
    return last;
}

class stop_test : public db_test::data_root {};

} // namespace

// The program on a fresh data root: it creates its database, shows the
// admin password once, opens its ports (ss lists them), refuses a second
// process on the same root, stops on SIGTERM with exit code 0 and its log
// written, and starts again on the same data, unchanged, until SIGINT.
TEST_F(stop_test, telmond_runs_until_signalled_and_starts_again_on_its_data)
{
    const std::string root = dir_ + "/data";
    std::filesystem::create_directory(root);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const int http = free_port(SOCK_STREAM), https = free_port(SOCK_STREAM), ldap = free_port(SOCK_STREAM),
              ldaps = free_port(SOCK_STREAM), sip_tcp = free_port(SOCK_STREAM), sip_tls = free_port(SOCK_STREAM),
              sip_udp = free_port(SOCK_DGRAM);
    {
        // The settings of the test: high ports, a log file.
        std::filesystem::current_path(root);
        ctrl_load_settings();
        const std::pair<const char*, std::string> settings[] = {
            {"ip_http_port", std::to_string(http)},       {"ip_https_port", std::to_string(https)},
            {"ip_ldap_port", std::to_string(ldap)},       {"ip_ldaps_port", std::to_string(ldaps)},
            {"ip_sip_tcp_port", std::to_string(sip_tcp)}, {"ip_sip_tls_port", std::to_string(sip_tls)},
            {"ip_sip_udp_port", std::to_string(sip_udp)}, {"ip_snmp_port", ""},
            {"ip_syslog_port", ""},                       {"ip_dhcp_monitor", "0"},
            {"log_filename", "telmond.log"},
        };
        for (const auto& [name, value] : settings)
            ctrl_write_setting(ctrl_find_setting(shared_string(name)), shared_string(value.c_str()));
        ctrl_save_settings();
        std::filesystem::current_path(dir_);
    }

    // ---- first start ----
    const std::string err1 = dir_ + "/err1.txt";
    const pid_t first = start(root, err1);
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        up = tcp_port_answers(http);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << db_test::read_file(err1);
    // The other ports open after the web port: on a loaded machine that
    // can take a while, so ss is asked again until all are there.
    const auto listed = [&](const std::string& out) {
        for (int port : {http, https, ldap, ldaps, sip_tcp, sip_tls, sip_udp})
            if (out.find("0.0.0.0:" + std::to_string(port) + " ") == std::string::npos)
                return false;
        return true;
    };
    peer::result ss = peer::run("ss -lunt", "");
    for (int i = 0; i < 300 && ss.ok && !listed(ss.out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ss = peer::run("ss -lunt", "");
    }
    ASSERT_TRUE(ss.ok);
    for (int port : {http, https, ldap, ldaps, sip_tcp, sip_tls})
        EXPECT_NE(ss.out.find("0.0.0.0:" + std::to_string(port) + " "), std::string::npos) << port << "\n" << ss.out;
    EXPECT_NE(ss.out.find("udp   UNCONN"), std::string::npos);
    EXPECT_NE(ss.out.find("0.0.0.0:" + std::to_string(sip_udp) + " "), std::string::npos) << ss.out;

    struct stat info;
    ASSERT_EQ(stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root + "/pbx.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/mohs"));
    const std::string settings_before = db_test::read_file(root + "/pbx.xml");

    // ---- a second process on the same data root ----
    const std::string err2 = dir_ + "/err2.txt";
    const pid_t second = start(root, err2);
    EXPECT_EQ(wait_exit(second, 60), 1);
    EXPECT_EQ(db_test::read_file(err2),
              "Data directory " + root + " is in use by another telmond (pid " + std::to_string(first) + ")\n");
    EXPECT_EQ(db_test::read_file(root + "/pbx.xml"), settings_before);

    // ---- SIGTERM ----
    const std::string before_signal = db_test::read_file(err1);
    const std::string last = last_log_line(before_signal);
    ASSERT_FALSE(last.empty()) << before_signal;
    const auto signalled = std::chrono::steady_clock::now();
    kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first, 30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(1900));

    const std::string out1 = db_test::read_file(err1);
    const std::string log = db_test::read_file(root + "/telmond.log");
    EXPECT_EQ(out1.rfind("Starting up\r\n", 0), 0u) << out1;
    EXPECT_EQ(occurrences(out1, "initial admin password: "), 1u) << out1;
    const std::size_t at = out1.find("initial admin password: ") + 24;
    const std::string password = out1.substr(at, 16);
    EXPECT_EQ(log.find(password), std::string::npos) << "the log carries the initial password";
    EXPECT_EQ(db_test::read_file(root + "/initial-admin-password.txt"), password + "\n");
    EXPECT_NE(log.find(last + "\r\n"), std::string::npos) << last << "\n---\n" << log;
    EXPECT_NE(log.find("Starting up version 66.0"), std::string::npos);
    // The log says why and that it ended, the end last.
    EXPECT_LT(log.find("Stopping on SIGTERM\r\n"), log.find("Stopped\r\n")) << log;
    EXPECT_NE(log.find("Stopped\r\n"), std::string::npos) << log;
    std::filesystem::current_path(root);
    ctrl_load_settings();
    EXPECT_EQ(text_of(ctrl_read_registry(114)), text_of(md5_hex(shared_string(password.c_str()))));
    std::filesystem::current_path(dir_);

    // ---- second start on the same data, then SIGINT ----
    const std::string err3 = dir_ + "/err3.txt";
    const pid_t again = start(root, err3);
    up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        up = tcp_port_answers(http);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << db_test::read_file(err3);
    // The lock file names the process that runs now, not the one before.
    EXPECT_EQ(db_test::read_file(root + "/telmond.lock"), std::to_string(again) + "\n");
    kill(again, SIGINT);
    EXPECT_EQ(wait_exit(again, 30), 0);
    EXPECT_NE(db_test::read_file(root + "/telmond.log").find("Stopping on SIGINT\r\n"), std::string::npos);
    const std::string out3 = db_test::read_file(err3);
    EXPECT_EQ(out3.find("initial admin password"), std::string::npos) << out3;
    EXPECT_EQ(out3.find("corrupt"), std::string::npos) << out3;
    EXPECT_FALSE(std::filesystem::exists(root + "/pbx.xml.bad"));
    std::filesystem::current_path(root);
    ctrl_load_settings();
    EXPECT_EQ(text_of(ctrl_read_registry(114)), text_of(md5_hex(shared_string(password.c_str()))));
    EXPECT_EQ(text_of(ctrl_read_registry(ctrl_find_setting(shared_string("ip_http_port")))), std::to_string(http));
    std::filesystem::current_path(dir_);
}

// In the process: the control mutex taken for good, the row files still
// queued for the write-behind written, the "PBX Stop" notice, two seconds,
// the queued log lines written, exit code 0.
TEST_F(stop_test, the_stop_sequence_notifies_waits_and_writes_the_log)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        static int out;
        out = pipe_fds[1];
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            const std::string line = "notice " + std::to_string(domain) + " " + std::to_string(setting) + " " +
                                     text_of(subject) + " / " + text_of(body) + "\n";
            (void)!write(out, line.data(), line.size());
        };
        stop_acts.sleep_ms = [](int ms) {
            const std::string line = "sleep " + std::to_string(ms) + "\n";
            (void)!write(out, line.data(), line.size());
        };
        log_file_name = shared_string("stop.log");
        logging_on = true;
        global_log.levels[log_category_general] = 9;
        log_add_message_global(0, shared_string("queued before the stop"), shared_string(), log_category_general, 1);
        // A row file queued behind a batch the writer cannot finish yet (its
        // temporary file is a FIFO nobody reads until 100 ms from now).
        if (mkfifo("held.tmp", 0600) != 0 || !row_writer_start())
            _exit(4);
        row_writer_put("held", "x", false);
        while (row_writer_queued() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        row_writer_put("queued.xml", "<row/>", false);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = open("held.tmp", O_RDONLY);
            char b[8];
            while (fd >= 0 && read(fd, b, sizeof b) > 0) {
            }
        }).detach();
        stop_process();
        _exit(3);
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(events, "notice -1 46 PBX Stop / PBX service is stopped\nsleep 2000\n");
    const std::string log = db_test::read_file("stop.log");
    EXPECT_NE(log.find("queued before the stop\r\n"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "queued before the stop"), 1u);
    EXPECT_EQ(db_test::read_file("queued.xml"), "<row/>");
}

} // namespace stop_test_cpp
