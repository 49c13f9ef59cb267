// The real telmond of this build, started on a data directory made by the
// exchange fixture, serving real SIP peers (Debian's sipp and baresip, and
// python3's TLS) over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presence/sipp_answers.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace exchange_test_cpp {

namespace {

using presence_test::first_answer_per_cseq;
using presence_test::header_of;

std::string peers_dir() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string status_of(const std::string& packet) { return packet.substr(0, packet.find("\r\n")); }

// The messages sipp logged as received ("-trace_msg"), each with CRLF line
// ends as on the wire.
std::vector<std::string> received(const std::string& message_file)
{
    std::vector<std::string> out;
    std::istringstream in(read_file(message_file));
    std::string line, current;
    bool inside = false;
    auto finish = [&] {
        if (inside && !current.empty())
            out.push_back(current);
        current.clear();
        inside = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("-----------------------------------------------", 0) == 0) {
            finish();
            continue;
        }
        if (line.find("message received") != std::string::npos) {
            inside = true;
            std::getline(in, line);  // the blank line after the marker
            continue;
        }
        if (inside && (!line.empty() || !current.empty()))
            current += line + "\r\n";
    }
    finish();
    return out;
}

class exchange_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_exchange_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        data_ = exchange::make_data(dir_);
        ASSERT_FALSE(data_.root.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // One sipp run of a scenario from tests/app/peers/ with one users line,
    // over UDP or TCP; the answers it received. ok: sipp's own verdict.
    // source_port 0: a free port of its own.
    std::vector<std::string> sipp(const std::string& scenario, const std::string& user_line, bool tcp, bool& ok,
                                  int timeout_s = 5, int source_port = 0)
    {
        if (source_port == 0)
            source_port = net_test::free_port(tcp ? SOCK_STREAM : SOCK_DGRAM);
        const std::string users = file("users.csv", "SEQUENTIAL\n" + user_line + "\n");
        const std::string messages = dir_ + "/messages.txt";
        std::filesystem::remove(messages);
        const int port = tcp ? data_.sip_tcp : data_.sip_udp;
        peer::process p("exec sipp 127.0.0.1:" + std::to_string(port) + " -sf " + peers_dir() + scenario + " -inf " +
                        users + " -m 1 -l 1 -t " + (tcp ? "t1" : "u1") + " -i 127.0.0.1 -p " +
                        std::to_string(source_port) + " -timeout " + std::to_string(timeout_s) +
                        "s -timeout_error -nostdin -trace_msg -message_file " + messages);
        const bool ended = p.wait((timeout_s + 10) * 1000);
        ok = ended && p.exited_cleanly();
        return received(messages);
    }

    std::string user(const std::string& number, const std::string& password)
    {
        return number + ";[authentication username=" + number + " password=" + password + "]";
    }

    std::string dir_;
    exchange::data data_;
};

} // namespace

// The exchange on a fresh data directory: it opens its SIP and web ports,
// shows the initial administrator password once, refuses a second process
// on the same directory, stops on SIGINT and on SIGTERM with exit code 0
// within five seconds, and a restart serves the same accounts.
TEST_F(exchange_test, starts_refuses_a_second_start_stops_on_signals_and_restarts_on_the_same_data)
{
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << "first start: ports not listed\n" << pbx.output();
        EXPECT_NE(pbx.output().find("initial admin password: "), std::string::npos) << pbx.output();

        exchange::running second(data_);
        ASSERT_TRUE(second.ended(30000)) << "the second start did not end";
        EXPECT_FALSE(second.exited_cleanly());
        EXPECT_NE(second.output().find("is in use by another telmond"), std::string::npos) << second.output();

        bool ok = false;
        sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok);
        EXPECT_TRUE(ok) << "registering 40 before the stop";
        EXPECT_EQ(pbx.stop(SIGINT), 0) << "SIGINT: no exit code 0 within 5 s\n" << pbx.output();
    }
    exchange::running again(data_);
    ASSERT_TRUE(again.wait_listening()) << "restart: ports not listed\n" << again.output();
    EXPECT_EQ(again.output().find("initial admin password"), std::string::npos) << again.output();
    EXPECT_EQ(again.output().find("corrupt"), std::string::npos) << again.output();
    bool ok = false;
    sipp("register-digest.xml", user("41", data_.passwords["41"]), false, ok);
    EXPECT_TRUE(ok) << "registering 41 after the restart";
    EXPECT_EQ(again.stop(SIGTERM), 0) << "SIGTERM: no exit code 0 within 5 s\n" << again.output();
}

// sipp over UDP and TCP: a REGISTER without credentials is challenged with
// a digest, the right password gets 200 with the Contact and its expiry; a
// wrong password and an unknown user get the same refusal apart from the
// nonce; OPTIONS from the phone is answered.
TEST_F(exchange_test, sipp_registers_and_wrong_password_and_unknown_user_look_the_same)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const int phone_port = net_test::free_port(SOCK_DGRAM);
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        bool ok = false;
        const std::vector<std::string> good = first_answer_per_cseq(
            sipp("register-digest.xml", user("40", data_.passwords["40"]), tcp, ok, 5, tcp ? 0 : phone_port));
        ASSERT_TRUE(ok) << "sipp's REGISTER of 40 did not end with 200";
        ASSERT_EQ(good.size(), 2u);
        EXPECT_EQ(status_of(good[0]), "SIP/2.0 401 Authentication Required");
        const std::string challenge = header_of(good[0], "WWW-Authenticate");
        EXPECT_EQ(challenge.rfind("Digest ", 0), 0u) << good[0];
        EXPECT_NE(challenge.find("nonce=\""), std::string::npos) << good[0];
        EXPECT_EQ(status_of(good[1]), "SIP/2.0 200 Ok");
        const std::string contact = header_of(good[1], "Contact");
        EXPECT_NE(contact.find("sip:40@127.0.0.1:"), std::string::npos) << good[1];
        const size_t expiry = contact.find(";expires=");
        ASSERT_NE(expiry, std::string::npos) << good[1];
        EXPECT_GT(std::atoi(contact.c_str() + expiry + 9), 0) << good[1];
    }

    // OPTIONS from the registered phone's address is answered (the
    // exchange keeps quiet toward sources it does not know).
    bool ok = false;
    const std::vector<std::string> options = sipp("options.xml", "probe", false, ok, 5, phone_port);
    EXPECT_TRUE(ok) << "OPTIONS got no 200";
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(status_of(options[0]), "SIP/2.0 200 Ok");
    EXPECT_NE(header_of(options[0], "Allow").find("INVITE"), std::string::npos) << options[0];

    // The refusals over UDP, each run from a port of its own. (Over TCP
    // every run comes from a new port, and its REGISTERs count toward the
    // address's blacklisting.)
    const std::vector<std::string> wrong =
        first_answer_per_cseq(sipp("register-digest.xml", user("41", "wrong-password"), false, ok));
    EXPECT_FALSE(ok);
    const std::vector<std::string> unknown =
        first_answer_per_cseq(sipp("register-digest.xml", user("77", "wrong-password"), false, ok));
    EXPECT_FALSE(ok);
    ASSERT_EQ(wrong.size(), 2u);
    ASSERT_EQ(unknown.size(), 2u);
    // Each answer with its nonce and the requester's own header values
    // (From, To with its tag, Call-ID, Via) taken out: what is left must be
    // the same for both.
    auto shape = [](const std::string& answer) {
        std::string out;
        std::istringstream in(answer);
        std::string line;
        while (std::getline(in, line)) {
            for (const char* own : {"From: ", "To: ", "Call-ID: ", "Via: "})
                if (line.rfind(own, 0) == 0)
                    line = own;
            const size_t nonce = line.find("nonce=\"");
            if (nonce != std::string::npos)
                line.erase(nonce, line.find('"', nonce + 7) + 1 - nonce);
            out += line + "\n";
        }
        return out;
    };
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(status_of(wrong[i]), "SIP/2.0 401 Authentication Required") << wrong[i];
        EXPECT_EQ(shape(wrong[i]), shape(unknown[i])) << "answer " << i;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Wrong passwords from one source (one address and UDP port): after the
// blacklist's number of attempts the source address gets no answer at all,
// whatever it sends, until the blacklist entry expires.
TEST_F(exchange_test, a_source_guessing_passwords_gets_no_answer_until_the_blacklist_expires)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    bool ok = false;
    int runs = 0;
    bool silenced = false;
    const int source = net_test::free_port(SOCK_DGRAM);
    while (!silenced && runs < 4 * data_.blacklist_attempts) {
        ++runs;
        silenced =
            sipp("register-digest.xml", user("41", "guess" + std::to_string(runs)), false, ok, 2, source).empty();
    }
    ASSERT_TRUE(silenced) << "still answered after " << runs << " guessing runs";
    EXPECT_GT(runs, 1) << "silenced before any failure";
    // The right password from another port of the address is not answered
    // either.
    EXPECT_TRUE(sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok, 2).empty());
    EXPECT_FALSE(ok);

    std::this_thread::sleep_for(std::chrono::seconds(data_.blacklist_expires + 1));
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok);
    EXPECT_TRUE(ok) << "no 200 after the blacklist expired";
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// baresip registers 40 over UDP and 41 over TCP.
TEST_F(exchange_test, baresip_registers_over_udp_and_tcp)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const std::string config = dir_ + "/baresip";
    std::filesystem::create_directories(config);
    file("baresip/config", "sip_listen 127.0.0.1:" + std::to_string(net_test::free_port(SOCK_DGRAM)) +
                               "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule account.so\n"
                               "audio_player aufile,/dev/null\naudio_source aufile,/dev/null\n");
    auto account = [&](const std::string& number, const std::string& transport, int port) {
        return "<sip:" + number + "@localhost;transport=" + transport + ">;auth_pass=" + data_.passwords[number] +
               ";outbound=\"sip:127.0.0.1:" + std::to_string(port) + ";transport=" + transport + "\";regint=60\n";
    };
    file("baresip/accounts", account("40", "udp", data_.sip_udp) + account("41", "tcp", data_.sip_tcp));
    peer::process phone("exec baresip -f " + config + " -n 127.0.0.1 -t 4");
    ASSERT_TRUE(phone.wait(15000)) << "baresip did not end\n" << phone.output();
    const std::string out = phone.output();
    EXPECT_NE(out.find("40@localhost: {0/UDP/v4} 200 Ok"), std::string::npos) << out;
    EXPECT_NE(out.find("41@localhost: {0/TCP/v4} 200 Ok"), std::string::npos) << out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// A phone over TLS (python3's ssl) is challenged and registers 42 with its
// password; a wrong password is refused.
TEST_F(exchange_test, a_phone_registers_over_tls)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    auto run = [&](const std::string& password) {
        peer::process phone("exec python3 " + peers_dir() + "tls_register.py " + std::to_string(data_.sip_tls) +
                            " 42 " + password);
        EXPECT_TRUE(phone.wait(15000)) << "the TLS phone did not end";
        EXPECT_TRUE(phone.exited_cleanly()) << phone.output();
        return phone.output();
    };
    const std::string good = run(data_.passwords["42"]);
    EXPECT_EQ(good.rfind("SIP/2.0 401 Authentication Required\nSIP/2.0 200 Ok\nContact: <sip:42@127.0.0.1:", 0), 0u)
        << good;
    EXPECT_NE(good.find(";transport=tls>;expires="), std::string::npos) << good;
    EXPECT_EQ(run("wrong-password"), "SIP/2.0 401 Authentication Required\nSIP/2.0 401 Authentication Required\nContact: \n");
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Not a test: the data directory of the REGISTER load run
// (bench/app/register_vs_reference.sh), made under $PBX_EXCHANGE_DATA with
// $PBX_EXCHANGE_USERS load users; its SIP UDP port goes to "sip_udp.txt".
// $PBX_EXCHANGE_MAX_REGS, when set, is the system's max_regs (contacts per
// account; bench/app/register_memory.sh registers many per account).
TEST(exchange_load, DISABLED_make_data)
{
    const char* parent = std::getenv("PBX_EXCHANGE_DATA");
    const char* users = std::getenv("PBX_EXCHANGE_USERS");
    ASSERT_TRUE(parent && users);
    const exchange::data d = exchange::make_data(parent, std::atoi(users));
    ASSERT_FALSE(d.root.empty());
    if (const char* max_regs = std::getenv("PBX_EXCHANGE_MAX_REGS")) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(d.root.c_str()) != 0)
                ::_exit(9);
            pbx::ctrl_load_settings();
            const int index = pbx::ctrl_find_setting(pbx::shared_string("max_regs"));
            if (index < 0)
                ::_exit(10);
            pbx::ctrl_write_setting(index, pbx::shared_string(max_regs));
            pbx::ctrl_save_settings();
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setting max_regs failed";
    }
    std::ofstream(std::string(parent) + "/sip_udp.txt") << d.sip_udp << "\n";
}

} // namespace exchange_test_cpp
