#pragma once
// The whole exchange for end-to-end tests: a data directory built with the
// exchange's own functions (domain and account creation, the settings
// store), and the real telmond of this build running on it as a child
// process in console mode.
//
//     exchange::data d = exchange::make_data(dir);   // domain "localhost", 40..42
//     exchange::running pbx(d);                      // waits for its ports
//     ... sipp / baresip against 127.0.0.1:d.sip_udp ...
//     EXPECT_EQ(pbx.stop(), 0);                       // SIGTERM, exit code
//
// The data directory is made in a forked child: the tables and settings of
// the test process stay as they were.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "accounts/trunks.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/wire.h"
#include "net/client_loop.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace exchange {

// What the fixture made: where the exchange listens and the passwords of
// its extensions.
struct data {
    std::string root;
    int sip_udp = 0, sip_tcp = 0, sip_tls = 0, http = 0, https = 0;
    int media_begin = 0, media_end = 0;
    int trunk_port = 0;  // the provider's SIP port on 127.0.0.1
    std::string trunk_user = "provider-user", trunk_password;
    // The system's number of attempts: a test's phones, each challenged
    // once, stay far below it; the test of the blacklist sets its own.
    int blacklist_attempts = 10, blacklist_expires = 4;  // seconds
    // The web CDR receiver the exchange posts each finished call to
    // ("http://127.0.0.1:cdr_port/cdr"); nothing listens there unless the
    // test starts a receiver.
    int cdr_port = 0;
    std::map<std::string, std::string> passwords;        // extension -> SIP password
    // Load runs: this many more extensions u10000, u10001, ... with the
    // password "secret" (the reference registrar's users), or with no
    // password and the setting that lets empty passwords register without
    // a challenge (load_plain).
    int load_users = 0;
    bool load_plain = false;
    // Columns of the domain's row written with the domain (make_data).
    std::map<std::string, std::string> domain_columns;
    // The number of the domain's auto attendant (answers at once: its
    // answer_wait is empty).
    std::string attendant = "800";
    // Further settings (name, value) written after the fixture's own.
    std::vector<std::pair<std::string, std::string>> settings;
    // Settings of extensions (number -> setting -> value).
    std::map<std::string, std::map<std::string, std::string>> extension_settings;
};

// Twelve random letters and digits.
inline std::string random_password()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i)
        out.push_back(alphabet[device() % (sizeof alphabet - 1)]);
    return out;
}

namespace detail {

inline pbx::shared_string text(const std::string& s) { return pbx::shared_string(s.data(), int(s.size())); }

// An extension of the domain under the number, with its SIP password.
inline bool add_extension(int32_t domain, const std::string& number, const std::string& password)
{
    using namespace pbx;
    const int32_t account = create_user(domain, 0, {text(number)}, shared_string("extensions"), true, false).to_int();
    if (account <= 0)
        return false;
    // Created with its file: an extension without a password has no value
    // that would write it later.
    const int32_t row = tables::extensions.create(true);
    tables::users.set(account, shared_string("id"), shared_string(row), true, false);
    return set_account_setting(account, shared_string("password"), text(password));
}

// Where the exchange of d listens (its ports, none for LDAP, SNMP and
// syslog, no DHCP monitor) and its log file, as settings.
inline std::vector<std::pair<std::string, std::string>> listening_settings(const data& d)
{
    return {
        {"ip_http_port", std::to_string(d.http)},
        {"ip_https_port", std::to_string(d.https)},
        {"ip_ldap_port", ""},
        {"ip_ldaps_port", ""},
        {"ip_sip_udp_port", std::to_string(d.sip_udp)},
        {"ip_sip_tcp_port", std::to_string(d.sip_tcp)},
        {"ip_sip_tls_port", std::to_string(d.sip_tls)},
        {"ip_snmp_port", ""},
        {"ip_syslog_port", ""},
        {"ip_dhcp_monitor", "0"},
        {"port_begin", std::to_string(d.media_begin)},
        {"port_end", std::to_string(d.media_end)},
        {"log_filename", "telmond.log"},
    };
}

// In the forked child, with the data directory as working directory: the
// settings, the domain with its extensions, the trunk and its dial plan.
// Exit code 0 when everything was written.
inline int build(const data& d)
{
    using namespace pbx;
    // The table cipher keeps the key it makes in these settings, as in
    // telmond.
    wire_db();
    ctrl_load_settings();
    define_tables();
    // The fixture's settings, then the test's.
    std::vector<std::pair<std::string, std::string>> settings = listening_settings(d);
    const std::pair<const char*, std::string> more[] = {
        {"blacklist_attempts", std::to_string(d.blacklist_attempts)},
        {"blacklist_expires", std::to_string(d.blacklist_expires)},
        {"soap_cdr_adr", "webcdr:127.0.0.1:" + std::to_string(d.cdr_port) + "/cdr"},
        {"allow_empty_passwords", d.load_plain ? "true" : "false"},
    };
    for (const auto& [name, value] : more)
        settings.emplace_back(name, value);
    settings.insert(settings.end(), d.settings.begin(), d.settings.end());
    for (const auto& [name, value] : settings) {
        const int index = ctrl_find_setting(text(name));
        if (index < 0)
            return 10;
        ctrl_write_setting(index, text(value));
    }
    ctrl_save_settings();

    if (!create_domain({shared_string("localhost")}).equals("ok"))
        return 11;
    const int32_t domain = find_domain(shared_string("localhost"));
    if (domain <= 0)
        return 12;
    for (const auto& [column, value] : d.domain_columns)
        tables::domains.set(domain, text(column), text(value), true, false);
    for (const auto& [number, password] : d.passwords)
        if (!add_extension(domain, number, password))
            return 13;
    for (const auto& [number, values] : d.extension_settings)
        for (const auto& [name, value] : values)
            if (!set_account_setting(find_account(domain, text(number)), text(name), text(value)))
                return 17;
    {
        const int32_t attendant =
            create_user(domain, 0, {text(d.attendant)}, shared_string("attendants"), true, false).to_int();
        if (attendant <= 0)
            return 16;
        const int32_t row = tables::attendants.create(true);
        tables::users.set(attendant, shared_string("id"), shared_string(row), true, false);
        tables::attendants.set(row, shared_string("answer_wait"), shared_string(), true, false);
    }
    for (int i = 0; i < d.load_users; ++i)
        if (!add_extension(domain, "u" + std::to_string(10000 + i), d.load_plain ? "" : "secret"))
            return 14;

    table& trunks = tables::trunks;
    const int32_t trunk = trunks.create(false);
    const std::string provider = "127.0.0.1:" + std::to_string(d.trunk_port);
    const std::pair<const char*, std::string> columns[] = {
        {"domain", std::to_string(domain)}, {"name", "provider"},
        {"type", "sip"},                    {"reg_registrar", provider},
        {"outbound_proxy", provider},       {"reg_account", d.trunk_user + "@127.0.0.1"},
        {"reg_user", d.trunk_user},         {"reg_pass", d.trunk_password},
    };
    for (const auto& [column, value] : columns)
        trunks.set(trunk, shared_string(column), text(value), false, false);
    trunks.write_row(trunk, false);
    // The domain's default plan sends everything to the trunk; the fixture
    // narrows it to the numbers that begin with 9.
    default_dial_plan(domain, trunk);
    table& entries = tables::dial_plan_entry;
    const int32_t entry = entries.first();
    if (entry <= 0)
        return 15;
    entries.set(entry, shared_string("pattern"), shared_string("9*"), true, false);
    return 0;
}


} // namespace detail

// The data directory "parent/data" (made), and free ports of 127.0.0.1 for
// the exchange's listeners, its media and the test's trunk and CDR peers.
// Fails the calling test (and leaves the data without a root) when there is
// no free media range.
inline bool pick_ports(data& d, const std::string& parent)
{
    d.root = parent + "/data";
    std::filesystem::create_directories(d.root);
    d.sip_udp = net_test::free_port(SOCK_DGRAM);
    d.sip_tcp = net_test::free_port(SOCK_STREAM);
    d.sip_tls = net_test::free_port(SOCK_STREAM);
    d.http = net_test::free_port(SOCK_STREAM);
    d.https = net_test::free_port(SOCK_STREAM);
    d.trunk_port = net_test::free_port(SOCK_DGRAM);
    d.cdr_port = net_test::free_port(SOCK_STREAM);
    d.media_begin = net_test::free_udp_range(200);
    d.media_end = d.media_begin + 199;
    if (d.media_begin == 0) {
        ADD_FAILURE() << "no free range of 200 UDP ports for the exchange's media";
        d.root.clear();
        return false;
    }
    return true;
}

// A data directory under parent ("parent/data") that holds nothing but the
// settings file, as an administrator writes it before the first start:
// where the exchange listens (ports free now, as make_data chooses them),
// its log file and the settings given. No domain, account or trunk: the
// test sets the exchange up through its web interface. Fails the calling
// test (and returns the data without a root) when no ports were free.
inline data make_bare_data(const std::string& parent,
                           const std::vector<std::pair<std::string, std::string>>& settings = {})
{
    data d;
    d.settings = settings;
    if (!pick_ports(d, parent))
        return d;
    std::ofstream file(d.root + "/pbx.xml");
    file << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pbx-config>\n";
    auto element = [&file](const std::string& name, const std::string& value) {
        std::string escaped;
        for (const char c : value)
            escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        file << "<" << name << ">" << escaped << "</" << name << ">\n";
    };
    for (const auto& [name, value] : detail::listening_settings(d))
        element(name, value);
    for (const auto& [name, value] : settings)
        element(name, value);
    file << "</pbx-config>\n";
    if (!file.flush()) {
        ADD_FAILURE() << "the settings file could not be written";
        d.root.clear();
    }
    return d;
}

// A data directory under parent ("parent/data") for domain "localhost" with
// extensions 40, 41 and 42, the auto attendant 800 and one trunk, every port free on 127.0.0.1 now.
// Fails the calling test (and returns the data without a root) when the
// child that builds it does not end well.
// settings: further settings. load_users, load_plain: see data::load_users;
// a load run also sets blacklist_attempts
// out of reach (its sipp processes send many REGISTERs before their first
// registration). domain_columns: written into the domain's row;
// extension_settings: the settings of extensions by number.
inline data make_data(const std::string& parent, int load_users = 0, bool load_plain = false,
                      const std::map<std::string, std::string>& domain_columns = {},
                      const std::vector<std::pair<std::string, std::string>>& settings = {},
                      const std::map<std::string, std::map<std::string, std::string>>& extension_settings = {})
{
    data d;
    d.domain_columns = domain_columns;
    d.settings = settings;
    d.extension_settings = extension_settings;
    d.load_users = load_users;
    d.load_plain = load_plain;
    if (load_users > 0)
        d.blacklist_attempts = 100000000;
    if (!pick_ports(d, parent))
        return d;
    d.trunk_password = random_password();
    for (const char* number : {"40", "41", "42"})
        d.passwords[number] = random_password();

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.root.c_str()) != 0)
            ::_exit(9);
        ::_exit(detail::build(d));
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "building the data directory failed, status " << status;
        d.root.clear();
    }
    return d;
}

// The whole file at path; empty when it cannot be read (the exchange's log,
// a peer's message trace).
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs change in a forked child with the data directory as working
// directory and its settings and tables loaded, so that the test's own
// tables stay as they are. change returns the child's exit code (0: all
// written). True when the child ended with 0.
template <class Change>
bool change_data(const std::string& root, Change change)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(root.c_str()) != 0)
            ::_exit(9);
        pbx::wire_db();
        pbx::ctrl_load_settings();
        pbx::define_tables();
        ::_exit(change());
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes system-wide rows of "webpages" (name, content) into the data
// directory at root, as the exchange's own tables write them.
inline bool add_system_pages(const std::string& root,
                             const std::vector<std::pair<std::string, std::string>>& pages)
{
    return change_data(root, [&] {
        for (const auto& [name, content] : pages) {
            const int32_t row = pbx::tables::webpages.create(false);
            pbx::tables::webpages.set(row, "name", pbx::shared_string(name.data(), int(name.size())), false, false);
            pbx::tables::webpages.set(row, "content", pbx::shared_string(content.data(), int(content.size())), true,
                                      false);
        }
        return 0;
    });
}

// A test with a data directory of its own (make_data) under
// "/tmp/<prefix>_XXXXXX", made in SetUp and removed with all it holds at
// the end.
class data_test : public ::testing::Test {
protected:
    explicit data_test(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override
    {
        std::string name = "/tmp/" + prefix_ + "_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        data_ = make_data(dir_);
        ASSERT_FALSE(data_.root.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        // The exchange has stopped: its media ports go back to the band.
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    std::string dir_;
    data data_;

private:
    std::string prefix_;
};

// The users file of a digest REGISTER of number (auth_user: the digest's
// user name, empty: the number itself); its path.
inline std::string register_users(const std::string& work, const std::string& number, const std::string& password,
                                  const std::string& auth_user)
{
    const std::string users = work + "/users-" + number + ".csv";
    std::ofstream(users) << "SEQUENTIAL\n"
                         << number << ";[authentication username=" << (auth_user.empty() ? number : auth_user)
                         << " password=" << password << "]\n";
    return users;
}

// sipp runs the REGISTER scenario once for the users file, at most tries
// times until one run ends well; true when one did.
inline bool register_runs(const data& d, const std::string& scenario, const std::string& users, int tries)
{
    for (int i = 0; i < tries; ++i) {
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(d.sip_udp) + " -sf " + scenario + " -inf " +
                           users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 8s -timeout_error -nostdin");
        if (sipp.wait(20000) && sipp.exited_cleanly())
            return true;
    }
    return false;
}

// sipp registers number at the exchange of d with the password, the digest
// under auth_user (empty: the number itself); true when the REGISTER was
// challenged and then answered 200. work: a folder for sipp's users file.
inline bool registers(const data& d, const std::string& work, const std::string& number,
                      const std::string& password, const std::string& auth_user = "")
{
    return register_runs(d, std::string(PBX_SOURCE_DIR) + "/tests/presence/peers/register-auth.xml",
                         register_users(work, number, password, auth_user), 1);
}

// The header value of the first "Set-Cookie: session=" in curl's answer
// (-D -); empty when there is none.
inline std::string session_cookie_of(const std::string& answer)
{
    const std::string said = "Set-Cookie: session=";
    const size_t at = answer.find(said);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + said.size();
    return answer.substr(from, answer.find_first_of(";\r\n", from) - from);
}

// Logs the name in as the login page does: the name and the MD5 of the
// password (python3's hashlib) posted to the session resource, whose
// answer sets the session's cookie. The session id; empty when the login
// failed. answer: curl's answer.
inline std::string web_login(const data& d, const std::string& name, const std::string& password,
                             std::string* answer = nullptr)
{
    const std::string digest =
        peer::run("/usr/bin/python3 -c 'import hashlib,sys; "
                  "print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(), end=\"\")'",
                  password)
            .out;
    const std::string posted =
        peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' -H 'Content-Type: application/json' "
                  "--data-binary @- 'http://127.0.0.1:" + std::to_string(d.http) + "/rest/system/session'",
                  "{\"name\":\"auth\",\"value\":\"" + name + " " + digest + "\"}")
            .out;
    if (answer)
        *answer = posted;
    return session_cookie_of(posted);
}

// The listening sockets "ss -lntu" shows now.
inline std::string listening() { return peer::run("ss -lntuH", "").out; }

// A peer the exchange sends to (a trunk's provider) must be up before the
// call: the test waits for its port first (net_test::wait_udp_bound).
using net_test::wait_udp_bound;

// sipp registers number@localhost with the password from 127.0.0.1 to the
// exchange's SIP UDP port (the digest scenario of tests/presence/peers with
// "localhost" as the request's domain); true when the challenged REGISTER
// was answered 200. work: a folder for the scenario and the users file.
// tries: runs in all, for a test whose exchange is reopening its listeners.
inline bool sipp_registers(const data& d, const std::string& work, const std::string& number,
                           const std::string& password, int tries = 1)
{
    const std::string users = register_users(work, number, password, "");
    const std::string scenario = work + "/register-domain.xml";
    if (!peer::run("sed -e 's/@\\[remote_ip\\]/@localhost/g; s/sip:\\[remote_ip\\] /sip:localhost /g' '" +
                       std::string(PBX_SOURCE_DIR) + "/tests/presence/peers/register-auth.xml' > '" + scenario + "'",
                   "")
             .ok)
        return false;
    return register_runs(d, scenario, users, tries);
}

// telmond of this build on the data directory, in the foreground, its
// console output in a file. The destructor ends it when the test did not.
// launcher: words put before telmond's path (another program that execs it,
// with its options), empty for none.
class running {
public:
    explicit running(const data& d, const std::string& launcher = "")
        : d_(d),
          process_("exec " + launcher + (launcher.empty() ? "" : " ") + "'" + std::string(PBX_BINARY_DIR) +
                   "/telmond' --dir '" + d.root + "' --no-daemon --ipv6 false")
    {
    }

    // True once the SIP UDP, TCP and TLS ports and the web port are listed
    // by ss (at most seconds).
    bool wait_listening(int seconds = 90)
    {
        const std::string wanted[] = {":" + std::to_string(d_.sip_udp) + " ", ":" + std::to_string(d_.sip_tcp) + " ",
                                      ":" + std::to_string(d_.sip_tls) + " ", ":" + std::to_string(d_.http) + " "};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until && !process_.wait(0)) {
            const std::string ss = listening();
            bool all = true;
            for (const std::string& w : wanted)
                all = all && ss.find(w) != std::string::npos;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // SIGTERM (or another signal), then its exit code; -1 when it had not
    // ended within fifteen seconds (it is then killed). A hang guard: the
    // stop itself waits two seconds, and the sanitizers' exit checks of a
    // program that served a suite's calls take seconds more on a busy
    // machine.
    int stop(int signal_number = SIGTERM)
    {
        process_.signal(signal_number);
        if (!process_.wait(15000)) {
            process_.signal(SIGKILL);
            process_.wait(5000);
            return -1;
        }
        return process_.exited_cleanly() ? 0 : 1;
    }
    bool ended(int ms) { return process_.wait(ms); }
    // The files it holds open now (its /proc entries); -1 when they
    // cannot be read.
    int open_files() const
    {
        std::error_code ec;
        int n = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(process_.pid()) + "/fd", ec), end;
             !ec && it != end; it.increment(ec))
            ++n;
        return ec ? -1 : n;
    }
    bool exited_cleanly() const { return process_.exited_cleanly(); }
    // Its process id.
    int pid() const { return process_.pid(); }
    // What it wrote to its console so far.
    std::string output() const { return process_.output(); }

private:
    data d_;
    peer::process process_;
};

} // namespace exchange
