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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/account_creation.h"
#include "accounts/domains.h"
#include "crypto/hash.h"
#include "db/load.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "presence/sipp_answers.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace exchange_test_cpp {

namespace {

using presence_test::first_answer_per_cseq;
using presence_test::header_of;

std::string peers_dir() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

using exchange::read_file;

std::string status_of(const std::string& packet) { return packet.substr(0, packet.find("\r\n")); }

// The messages sipp logged ("-trace_msg") under the marker ("message
// received", "message sent"), each with CRLF line ends as on the wire.
std::vector<std::string> logged(const std::string& message_file, const std::string& marker)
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
        if (line.find(marker) != std::string::npos) {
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

std::vector<std::string> received(const std::string& message_file) { return logged(message_file, "message received"); }

class exchange_test : public exchange::data_test {
protected:
    exchange_test() : data_test("pbx_exchange") {}

    // The loopback address sipp sends from.
    std::string source_address_ = "127.0.0.1";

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
                        users + " -m 1 -l 1 -t " + (tcp ? "t1" : "u1") + " -i " + source_address_ + " -p " +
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
};

} // namespace

// The exchange on a fresh data directory: it opens its SIP and web ports
// and says so on the console, shows the initial administrator password once, refuses a second process
// on the same directory, stops on SIGINT and on SIGTERM with exit code 0
// within five seconds, and a restart serves the same accounts.
TEST_F(exchange_test, starts_refuses_a_second_start_stops_on_signals_and_restarts_on_the_same_data)
{
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << "first start: ports not listed\n" << pbx.output();
        EXPECT_NE(pbx.output().find("initial admin password: "), std::string::npos) << pbx.output();
        const std::string where = "Listening on SIP UDP " + std::to_string(data_.sip_udp) + ", SIP TCP " +
                                  std::to_string(data_.sip_tcp) + ", SIP TLS " + std::to_string(data_.sip_tls) +
                                  ", HTTP " + std::to_string(data_.http) + ", HTTPS " + std::to_string(data_.https) +
                                  "\n";
        EXPECT_NE(pbx.output().find(where), std::string::npos) << "the console does not say where it listens:\n"
                                                               << pbx.output();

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

    // The refusals over UDP, each run from an address of its own: failures
    // count per source address, whatever the port, toward blacklisting.
    source_address_ = "127.0.0.2";
    const std::vector<std::string> wrong =
        first_answer_per_cseq(sipp("register-digest.xml", user("41", "wrong-password"), false, ok));
    EXPECT_FALSE(ok);
    source_address_ = "127.0.0.3";
    const std::vector<std::string> unknown =
        first_answer_per_cseq(sipp("register-digest.xml", user("77", "wrong-password"), false, ok));
    EXPECT_FALSE(ok);
    source_address_ = "127.0.0.1";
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

// Slow senders: with the connection limit at 50, one address opens 60
// connections and twenty others five each, every one sending a single byte
// and never a whole request. A phone still registers over TCP and a browser
// still loads a page, each from an address of its own: an address holds at
// most a tenth of the limit, and at the limit the oldest connection that
// never completed a request makes room.
TEST_F(exchange_test, slow_connections_shut_out_neither_a_tcp_registration_nor_a_page)
{
    data_ = exchange::make_data(dir_ + "/slow", 0, false, {}, {{"http_threads", "50"}});
    ASSERT_FALSE(data_.root.empty());
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    std::vector<int> slow;
    auto open_slow = [&](const std::string& from, int port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || ::send(s, "G", 1, MSG_NOSIGNAL) != 1) {
            ::close(s);
            return;
        }
        slow.push_back(s);
    };
    for (int i = 0; i < 60; ++i)
        open_slow("127.0.0.1", data_.http);
    for (int host = 10; host < 30; ++host)
        for (int i = 0; i < 5; ++i)
            open_slow("127.0.0." + std::to_string(host), i % 2 ? data_.http : data_.sip_tcp);
    EXPECT_GE(slow.size(), 100u);
    // The exchange has taken every connection in (and closed those above an
    // address's share) before the phone and the browser come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    source_address_ = "127.0.0.2";
    bool ok = false;
    const std::vector<std::string> answers =
        first_answer_per_cseq(sipp("register-digest.xml", user("40", data_.passwords["40"]), true, ok));
    source_address_ = "127.0.0.1";
    EXPECT_TRUE(ok) << "sipp's REGISTER over TCP did not end with 200";
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(status_of(answers[1]), "SIP/2.0 200 Ok");

    const peer::result page = peer::run("curl -s -i --max-time 8 --interface 127.0.0.3 'http://127.0.0.1:" +
                                            std::to_string(data_.http) + "/robots.txt'",
                                        "");
    EXPECT_EQ(page.out.rfind("HTTP/1.1 200", 0), 0u) << page.out.substr(0, 300);

    // Of the first address's 60 connections no more than its share is open.
    int open_of_one = 0;
    for (size_t i = 0; i < 60 && i < slow.size(); ++i) {
        char byte;
        pollfd p{slow[i], POLLIN, 0};
        const bool closed = ::poll(&p, 1, 0) == 1 && ::recv(slow[i], &byte, 1, MSG_DONTWAIT) <= 0;
        open_of_one += closed ? 0 : 1;
    }
    EXPECT_LE(open_of_one, 5);
    for (int s : slow)
        ::close(s);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Wrong passwords from one source (one address and UDP port): after the
// blacklist's number of attempts the source address gets no answer at all,
// whatever it sends, until the blacklist entry expires.
TEST_F(exchange_test, a_source_guessing_passwords_gets_no_answer_until_the_blacklist_expires)
{
    // A block long enough that the checks after the silencing run fall
    // inside it even when sipp is slow to start on a busy machine.
    const int block_seconds = 12;
    const int attempts = 3;
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(pbx::shared_string("blacklist_expires")),
                                pbx::shared_string(std::to_string(block_seconds).c_str()));
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(pbx::shared_string("blacklist_attempts")),
                                pbx::shared_string(std::to_string(attempts).c_str()));
        pbx::ctrl_save_settings();
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    bool ok = false;
    int runs = 0;
    bool silenced = false;
    const int source = net_test::free_port(SOCK_DGRAM);
    while (!silenced && runs < 4 * attempts) {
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

    std::this_thread::sleep_for(std::chrono::seconds(block_seconds + 1));
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok);
    EXPECT_TRUE(ok) << "no 200 after the blacklist expired";
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// A registration forgives only the failures of its own account at its own
// address. A guesser with an account of its own that registers it after
// every three wrong guesses at 41 is silenced at the limit, whether each
// run comes from a fresh port (ten REGISTERs, two a wrong run) or all from
// the port its registration made trusted (there the challenge of a wrong
// run is not counted, the wrong answer is); forty phones behind one
// address, each from a port of its own and challenged before it registers,
// are never blocked.
TEST_F(exchange_test, registering_ones_own_account_forgives_no_guess_at_another_and_a_nat_stays_open)
{
    // Forty more extensions (a load run's, which lifts the limit: set again
    // here) and blocks that outlast the test.
    const int attempts = 10;
    data_ = exchange::make_data(dir_ + "/forgiving", 40, false, {},
                                {{"blacklist_attempts", std::to_string(attempts)}, {"blacklist_expires", "600"}});
    ASSERT_FALSE(data_.root.empty());
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    struct guesser {
        const char* address;
        bool own_port; // every run from the one port its registration trusts
        int most_answered;
    };
    const guesser guessers[] = {{"127.0.0.31", false, attempts / 2}, {"127.0.0.33", true, attempts}};
    for (const guesser& g : guessers) {
        SCOPED_TRACE(g.own_port ? "from the registered port" : "from fresh ports");
        source_address_ = g.address;
        const int port = g.own_port ? net_test::free_port(SOCK_DGRAM) : 0;
        bool ok = false;
        int wrong_answered = 0;
        bool silenced = false;
        for (int cycle = 0; cycle < 8 && !silenced; ++cycle) {
            for (int guess = 0; guess < 3 && !silenced; ++guess) {
                const std::vector<std::string> answers = sipp(
                    "register-digest.xml", user("41", "guess" + std::to_string(3 * cycle + guess)), false, ok, 2, port);
                EXPECT_FALSE(ok);
                silenced = answers.empty();
                wrong_answered += silenced ? 0 : 1;
            }
            if (!silenced) {
                sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok, 2, port);
                EXPECT_TRUE(ok) << "the guesser's own registration in cycle " << cycle;
            }
        }
        EXPECT_TRUE(silenced) << wrong_answered << " wrong runs answered";
        EXPECT_LE(wrong_answered, g.most_answered);
    }
    // The lines name the guesser's source.
    const std::string log = exchange::read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("Wrong credentials from trusted 127.0.0.33:"), std::string::npos) << log;
    EXPECT_NE(log.find("The IP address 127.0.0.33:"), std::string::npos) << log;
    bool ok = false;

    // Forty phones, one socket (and port) each, twenty a second.
    source_address_ = "127.0.0.32";
    std::string lines = "SEQUENTIAL\n";
    for (int i = 0; i < 40; ++i) {
        const std::string number = "u" + std::to_string(10000 + i);
        lines += number + ";[authentication username=" + number + " password=secret]\n";
    }
    const std::string users = file("phones.csv", lines);
    peer::process phones("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + peers_dir() +
                         "register-digest.xml -inf " + users + " -m 40 -r 20 -t un -i " + source_address_ +
                         " -max_socket 100 -timeout 30s -timeout_error -nostdin");
    ASSERT_TRUE(phones.wait(60000));
    EXPECT_TRUE(phones.exited_cleanly()) << phones.output();
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok, 2);
    EXPECT_TRUE(ok) << "the phones' address was blocked";
    source_address_ = "127.0.0.1";
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// baresip registers 40 over UDP and 41 over TCP.
TEST_F(exchange_test, baresip_registers_over_udp_and_tcp)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const std::string config = dir_ + "/baresip";
    std::filesystem::create_directories(config);
    file("baresip/config", "sip_listen 127.0.0.1:" + std::to_string(net_test::free_sip_listen_port()) +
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

namespace {

// The text of a JSON string member ("key":"text") of a CDR line, as sent.
std::string member(const std::string& json, const std::string& key)
{
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = json.find(mark);
    if (at == std::string::npos)
        return std::string();
    std::string out;
    for (size_t i = at + mark.size(); i < json.size() && json[i] != '"'; ++i)
        out.push_back(json[i] == '\\' && i + 1 < json.size() ? json[++i] : json[i]);
    return out;
}

// The web CDR receiver at the fixture's port: the CDRs it got, one JSON
// line each.
class cdr_receiver {
public:
    explicit cdr_receiver(int port)
        : process_("exec python3 " + peers_dir() + "cdr_collector.py " + std::to_string(port) + " 120")
    {
        for (int i = 0; i < 100 && process_.output().find("listening") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The first CDR whose "to" holds the text, waiting at most ms.
    std::string wait_for(const std::string& to, int ms = 5000)
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            std::istringstream in(process_.output());
            std::string line;
            while (std::getline(in, line))
                if (member(line, "to").find(to) != std::string::npos)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }
    std::string all() const { return process_.output(); }

private:
    peer::process process_;
};

// The time of day (seconds) of the message that sipp logged with -trace_msg
// that begins with the text ("SIP/2.0 200", "BYE "), and its direction
// ("sent" / "received"); -1 when none.
double sipp_message_time(const std::string& message_file, const std::string& start, const std::string& direction)
{
    std::istringstream in(read_file(message_file));
    std::string line, stamp;
    bool wanted = false;
    while (std::getline(in, line)) {
        if (line.rfind("-----------------------------------------------", 0) == 0) {
            stamp = line;
            continue;
        }
        if (line.find("message " + direction) != std::string::npos || line.find(direction + " message") != std::string::npos) {
            wanted = true;
            continue;
        }
        if (wanted && !line.empty() && line != "\r") {
            if (line.rfind(start, 0) == 0) {
                // "----------------------------------------------- 2026-12-15\t21:05:37.123456"
                const size_t colon = stamp.find(':');
                if (colon != std::string::npos && colon >= 2)
                    return std::atoi(stamp.c_str() + colon - 2) * 3600.0 + std::atoi(stamp.c_str() + colon + 1) * 60.0 +
                           std::atof(stamp.c_str() + colon + 4);
            }
            wanted = false;
        }
    }
    return -1;
}

// True when the port is one of the exchange's media ports.
bool media_port_of(const exchange::data& d, int port) { return port >= d.media_begin && port <= d.media_end; }

} // namespace

// A call between two registered phones through the exchange, back to back.
// sipp as 40 calls 41 (baresip) with a 1 kHz tone and hangs up after three
// seconds: 41 answers, hears the tone from one of the exchange's media
// ports and its leg ends with the BYE. Then baresip 40 calls 41, which
// hangs up when its 500 Hz file ends: 40 hears that tone, and its leg ends
// too. Each call leaves a CDR with both numbers and the call's length.
TEST_F(exchange_test, two_phones_talk_through_the_exchange_and_either_side_hangs_up)
{
    cdr_receiver cdrs(data_.cdr_port);
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const auto media_port = [&](int port) { return port >= data_.media_begin && port <= data_.media_end; };
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 2.9)) << "sox or the pcap";
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/1000.wav", 1000, 8));
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/500-short.wav", 500, 2.5));
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/500-long.wav", 500, 8));

    {
        SCOPED_TRACE("call 1: sipp 40 calls baresip 41 and hangs up");
        exchange_calls::phone callee(dir_, data_, exchange_calls::options("41", dir_ + "/500-long.wav"));
        ASSERT_TRUE(callee.wait_registered()) << "41 did not register\n" << callee.output();
        // 40 registers from its port, then calls from there.
        const int phone_port = net_test::free_port(SOCK_DGRAM);
        bool registered = false;
        sipp("register-digest.xml", user("40", data_.passwords["40"]), false, registered, 5, phone_port);
        ASSERT_TRUE(registered) << "sipp did not register 40";
        const std::string users = file("caller.csv", "SEQUENTIAL\n" + user("40", data_.passwords["40"]) + "\n");
        const std::string messages = dir_ + "/call1.txt";
        peer::process caller("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                             peers_dir() + "call-tone.xml -inf " + users + " -s 41 -d 3000 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                             std::to_string(phone_port) + " -mp " +
                             std::to_string(net_test::free_udp_range(4)) +
                             " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + messages);
        ASSERT_TRUE(caller.wait(30000)) << "sipp did not end";
        const std::vector<std::string> answers = received(messages);
        EXPECT_TRUE(caller.exited_cleanly()) << "sipp's call failed; what it received:\n" << read_file(messages)
                                             << "\n---\n" << callee.output();
        // The answer's SDP names one of the exchange's media ports.
        std::string answer;
        for (const std::string& a : answers)
            if (a.rfind("SIP/2.0 200", 0) == 0 && header_of(a, "CSeq") == "2 INVITE")
                answer = a;
        ASSERT_FALSE(answer.empty()) << "no 200 to the INVITE with credentials:\n" << read_file(messages);
        const size_t m = answer.find("m=audio ");
        ASSERT_NE(m, std::string::npos) << answer;
        EXPECT_TRUE(media_port(std::atoi(answer.c_str() + m + 8))) << "the answer's media port is not the exchange's:\n"
                                                                    << answer;
        EXPECT_NE(answer.find("c=IN IP4 127.0.0.1"), std::string::npos) << answer;

        ASSERT_TRUE(callee.wait_call_ended(5000)) << "40's BYE did not end 41's leg\n" << callee.output();
        EXPECT_TRUE(media_port(callee.rtp_source_port())) << "41's RTP did not come from the exchange\n"
                                                          << callee.output();
        const double heard = exchange_calls::dominant_frequency(callee.recording());
        EXPECT_TRUE(exchange_calls::near(heard, 1000)) << "41 heard " << heard << " Hz in " << callee.recording();

        const std::string cdr = cdrs.wait_for("sip:41@");
        ASSERT_FALSE(cdr.empty()) << "no CDR of call 1; received:\n"
                                  << cdrs.all() << "\n---\n" << read_file(data_.root + "/telmond.log");
        EXPECT_NE(member(cdr, "from").find("sip:40@"), std::string::npos) << cdr;
        const double talked = sipp_message_time(messages, "BYE ", "sent") -
                              sipp_message_time(messages, "SIP/2.0 200", "received");
        const double stored = exchange_calls::seconds_between(member(cdr, "connect"), member(cdr, "end"));
        EXPECT_NEAR(stored, talked, 1.0) << cdr;
    }
    {
        SCOPED_TRACE("call 2: baresip 40 calls baresip 41, which hangs up");
        exchange_calls::phone callee(dir_, data_, exchange_calls::options("41", dir_ + "/500-short.wav"));
        ASSERT_TRUE(callee.wait_registered()) << "41 did not register\n" << callee.output();
        exchange_calls::phone caller(dir_, data_, exchange_calls::options("40", dir_ + "/1000.wav"));
        ASSERT_TRUE(caller.wait_registered()) << "40 did not register\n" << caller.output();
        caller.dial("41");
        ASSERT_TRUE(callee.wait_call_ended()) << "41's call did not end\n" << callee.output() << "\n---\n"
                                              << caller.output() << "\n---\n" << read_file(data_.root + "/telmond.log");
        ASSERT_TRUE(caller.wait_call_ended(5000)) << "41's BYE did not end 40's leg\n" << caller.output();
        EXPECT_TRUE(media_port(caller.rtp_source_port())) << "40's RTP did not come from the exchange\n"
                                                          << caller.output();
        const double heard = exchange_calls::dominant_frequency(caller.recording());
        EXPECT_TRUE(exchange_calls::near(heard, 500)) << "40 heard " << heard << " Hz in " << caller.recording();
        const double heard_41 = exchange_calls::dominant_frequency(callee.recording());
        EXPECT_TRUE(exchange_calls::near(heard_41, 1000)) << "41 heard " << heard_41 << " Hz";

        std::string cdr;
        for (int i = 0; i < 100 && cdr.empty(); ++i) {
            std::istringstream in(cdrs.all());
            std::string line;
            int n = 0;
            while (std::getline(in, line))
                if (member(line, "to").find("41@") != std::string::npos && ++n == 2)
                    cdr = line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(cdr.empty()) << "no CDR of call 2; received:\n" << cdrs.all();
        EXPECT_NE(member(cdr, "from").find("sip:40@"), std::string::npos) << cdr;
        const double stored = exchange_calls::seconds_between(member(cdr, "connect"), member(cdr, "end"));
        EXPECT_NEAR(stored, 2.5, 1.0) << "41's file lasts 2.5 s\n" << cdr;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

namespace {

// A phone made of one UDP socket of the test on a port of 127.0.0.1: it
// sends hand-made requests to the exchange and reads the answers.
class raw_phone {
public:
    raw_phone(int port, int exchange_port) : port_(port), exchange_(exchange_port)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~raw_phone() { ::close(fd_); }
    raw_phone(const raw_phone&) = delete;
    raw_phone& operator=(const raw_phone&) = delete;

    bool bound() const { return bound_; }

    void send(const std::string& packet) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(exchange_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next final answer (status 200 and above) to the last INVITE of
    // the Call-ID within ms, acknowledged when it refuses; empty when none
    // came. Requests of the exchange, provisional answers and repeated
    // answers to earlier INVITEs are skipped.
    std::string final_answer(const std::string& call_id, int ms) const
    {
        return first_packet(ms, [&](const std::string& packet) {
            if (packet.rfind("SIP/2.0 ", 0) != 0 || std::atoi(packet.c_str() + 8) < 200 ||
                header_of(packet, "Call-ID") != call_id || std::atoi(header_of(packet, "CSeq").c_str()) != sent_)
                return false;
            // The INVITE transaction ends with the ACK of a refusal.
            if (std::atoi(packet.c_str() + 8) >= 300)
                send("ACK " + request_uri_ + " SIP/2.0\r\nVia: " + header_of(packet, "Via") + "\r\nFrom: " +
                     header_of(packet, "From") + "\r\nTo: " + header_of(packet, "To") + "\r\nCall-ID: " + call_id +
                     "\r\nCSeq: " + std::to_string(sent_) + " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
            return true;
        });
    }
    // The next answer of any status within ms; empty when none came.
    std::string next_answer(int ms) const
    {
        return first_packet(ms, [](const std::string& packet) { return packet.rfind("SIP/2.0 ", 0) == 0; });
    }
    // An INVITE of 40 to the number with the body; authorization: the
    // Authorization header line or empty.
    std::string invite(const std::string& number, const std::string& call_id, const std::string& authorization,
                       const std::string& body, int content_length = -1) const
    {
        const std::string p = std::to_string(port_);
        const std::string n = std::to_string(++sent_);
        request_uri_ = "sip:" + number + "@localhost";
        return "INVITE sip:" + number + "@localhost SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + p + ";branch=z9hG4bK-" +
               call_id + "-" + n + "\r\nFrom: <sip:40@localhost>;tag=t-" + call_id + "\r\nTo: <sip:" + number +
               "@localhost>\r\nCall-ID: " + call_id + "\r\nCSeq: " + n + " INVITE\r\nContact: <sip:40@127.0.0.1:" + p +
               ">\r\nMax-Forwards: 70\r\n" + authorization + "Content-Type: application/sdp\r\nContent-Length: " +
               std::to_string(content_length < 0 ? int(body.size()) : content_length) + "\r\n\r\n" + body;
    }

private:
    // The first datagram within ms that wanted takes; empty when none came.
    template <class Wanted>
    std::string first_packet(int ms, Wanted wanted) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count());
            if (left <= 0)
                return std::string();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            std::string packet(buffer, size_t(n));
            if (wanted(packet))
                return packet;
        }
    }

    int fd_ = -1, port_ = 0, exchange_ = 0;
    bool bound_ = false;
    mutable int sent_ = 0;  // the CSeq of the last INVITE
    mutable std::string request_uri_;
};

std::string sdp(int media_port)
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(media_port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// The value of a digest parameter (name="value") of a challenge.
std::string digest_parameter(const std::string& challenge, const std::string& name)
{
    const size_t at = challenge.find(name + "=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + name.size() + 2;
    return challenge.substr(start, challenge.find('"', start) - start);
}

std::string md5(const std::string& text)
{
    const pbx::shared_string hex = pbx::md5_hex(pbx::shared_string(text.data(), int(text.size())));
    return std::string(hex.data(), size_t(hex.length()));
}

// The Authorization line of user with password for an INVITE to the URI,
// answering the challenge's realm and nonce (MD5, without qop).
std::string authorization(const std::string& challenge, const std::string& user, const std::string& password,
                          const std::string& uri)
{
    const std::string realm = digest_parameter(challenge, "realm");
    const std::string nonce = digest_parameter(challenge, "nonce");
    const std::string response =
        md5(md5(user + ":" + realm + ":" + password) + ":" + nonce + ":" + md5("INVITE:" + uri));
    return "Authorization: Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
           "\",uri=\"" + uri + "\",response=\"" + response + "\",algorithm=MD5\r\n";
}

} // namespace

// sipp as 40 calls the auto attendant 800: the attendant answers with its
// own media and greets the caller, and the caller's BYE ends the call. The
// same BYE sent again once the call has ended (a phone that missed the 200)
// gets that 200 again, not 481.
TEST_F(exchange_test, an_auto_attendant_answers_and_the_callers_bye_ends_the_call_and_a_repeat_gets_its_200)
{
    // The call and application lines in the log; SNMP for the count of call
    // objects.
    const int snmp_port = net_test::free_port(SOCK_DGRAM);
    data_ = exchange::make_data(dir_ + "/attendant", 0, false, {},
                                {{"log_event_app", "9"},
                                 {"log_event_media", "9"},
                                 {"ip_snmp_port", std::to_string(snmp_port)},
                                 {"snmp_trusted_ip", "127.0.0.1"}});
    ASSERT_FALSE(data_.root.empty());
    cdr_receiver cdrs(data_.cdr_port);
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 0.5));
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    bool ok = false;
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok, 5, phone_port);
    ASSERT_TRUE(ok) << "sipp did not register 40";

    const std::string users = file("caller.csv", "SEQUENTIAL\n" + user("40", data_.passwords["40"]) + "\n");
    const std::string messages = dir_ + "/attendant.txt";
    peer::process caller("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                         peers_dir() + "call-tone.xml -inf " + users + " -s " + data_.attendant +
                         " -d 1000 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_port) + " -mp " +
                         std::to_string(net_test::free_udp_range(4)) +
                         " -timeout 15s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(caller.wait(25000)) << "sipp did not end";
    EXPECT_TRUE(caller.exited_cleanly()) << "the call to the attendant failed:\n" << read_file(messages) << "\n---\n"
                                         << read_file(data_.root + "/telmond.log");
    std::string answer;
    for (const std::string& a : received(messages))
        if (a.rfind("SIP/2.0 200", 0) == 0 && header_of(a, "CSeq") == "2 INVITE")
            answer = a;
    ASSERT_FALSE(answer.empty()) << read_file(messages);
    const size_t m = answer.find("m=audio ");
    ASSERT_NE(m, std::string::npos) << answer;
    const int media = std::atoi(answer.c_str() + m + 8);
    EXPECT_TRUE(media >= data_.media_begin && media <= data_.media_end) << answer;
    // The call ended with its record: the call object is finished.
    const std::string cdr = cdrs.wait_for("sip:" + data_.attendant + "@");
    const std::string log = read_file(data_.root + "/telmond.log");
    EXPECT_FALSE(cdr.empty()) << "no CDR of the call; received:\n" << cdrs.all() << "\n---\n" << log;
    // The BYE again, byte for byte as sipp sent it, from the phone's port.
    std::string bye;
    for (const std::string& sent : logged(messages, "message sent"))
        if (sent.starts_with("BYE "))
            bye = sent;
    ASSERT_NE(bye.find("\r\n\r\n"), std::string::npos) << read_file(messages);
    bye.resize(bye.find("\r\n\r\n") + 4);
    {
        raw_phone phone(phone_port, data_.sip_udp);
        ASSERT_TRUE(phone.bound());
        phone.send(bye);
        const std::string again = phone.next_answer(5000);
        EXPECT_TRUE(again.starts_with("SIP/2.0 200 ")) << again << "\n---\n" << bye;
        EXPECT_EQ(header_of(again, "CSeq"), "3 BYE") << again;
    }
    // The caller was welcomed: the attendant's greeting was played to it.
    EXPECT_NE(log.find("Play audio_en/aa_welcome_auto.wav space20"), std::string::npos) << log;
    // No call object is left ("cobjs" is empty: SNMP id 1).
    const std::string calls_oid = ".1.3.6.1.4.1.32473.1.1";
    peer::process snmpget("MIBS= snmpget -m '' -On -t 1 -r 2 -v1 -c telmon udp:127.0.0.1:" +
                          std::to_string(snmp_port) + " " + calls_oid);
    ASSERT_TRUE(snmpget.wait(20000));
    EXPECT_NE(snmpget.output().find(calls_oid + " = INTEGER: 0"), std::string::npos) << snmpget.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Refusals: an INVITE without credentials is challenged; a call to a number
// nobody has gets 404; INVITEs cut in the middle of a header or with a
// Content-Length past their end get 400 or no answer, one with a binary
// body is refused (415) without ringing anyone; and the exchange still
// connects the next call.
TEST_F(exchange_test, refuses_unknown_numbers_and_bad_invites_and_serves_the_next_call)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 0.5));
    exchange_calls::phone callee(dir_, data_, exchange_calls::options("41", ""));
    ASSERT_TRUE(callee.wait_registered()) << "41 did not register\n" << callee.output();
    // 40 registers from its port (a registered address is not weighed
    // toward blacklisting), and sends everything from there.
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    bool ok = false;
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, ok, 5, phone_port);
    ASSERT_TRUE(ok) << "sipp did not register 40";

    {
        raw_phone phone(phone_port, data_.sip_udp);
        ASSERT_TRUE(phone.bound());
        const int media = net_test::free_port(SOCK_DGRAM);
        // The INVITE without credentials, then again with the digest of the
        // challenge; the final answer to each.
        const auto with_credentials = [&](const std::string& number, const std::string& call_id,
                                          const std::string& body, std::string& first) {
            phone.send(phone.invite(number, call_id, "", body));
            first = phone.final_answer(call_id, 3000);
            const std::string challenge = header_of(first, "WWW-Authenticate");
            if (challenge.empty())
                return std::string();
            phone.send(phone.invite(number, call_id,
                                    authorization(challenge, "40", data_.passwords["40"], "sip:" + number + "@localhost"),
                                    body));
            return phone.final_answer(call_id, 3000);
        };

        {
            SCOPED_TRACE("a call to a number nobody has");
            std::string first;
            const std::string answer = with_credentials("77", "unknown", sdp(media), first);
            EXPECT_EQ(status_of(first), "SIP/2.0 401 Authentication Required") << first;
            EXPECT_EQ(header_of(first, "WWW-Authenticate").rfind("Digest ", 0), 0u) << first;
            EXPECT_EQ(answer.substr(0, 12), "SIP/2.0 404 ") << answer << "\n---\n" << read_file(data_.root + "/telmond.log");
        }
        // Broken framing gets 400 or nothing, credentials or not.
        const std::string framing[][2] = {
            {"cut in the middle of a header", phone.invite("41", "cut", "", sdp(media)).substr(0, 120)},
            {"Content-Length past the end", phone.invite("41", "long", "", sdp(media), 900)},
        };
        for (const auto& [what, packet] : framing) {
            phone.send(packet);
            const std::string got = phone.final_answer(header_of(packet, "Call-ID"), 1500);
            EXPECT_TRUE(got.empty() || got.rfind("SIP/2.0 400", 0) == 0) << what << " was answered:\n" << got;
        }
        {
            SCOPED_TRACE("a binary body");
            std::string first;
            const std::string answer = with_credentials(
                "41", "binary", std::string("\x00\xff\x13\x37\x80\x01\xfe\n\r\x00garbage\xc3\x28", 19), first);
            EXPECT_TRUE(first.empty() || first.rfind("SIP/2.0 400", 0) == 0 || first.rfind("SIP/2.0 401", 0) == 0)
                << first;
            // Not a session description: refused at once, 41 never rings.
            EXPECT_TRUE(answer.empty() || answer.rfind("SIP/2.0 400", 0) == 0 ||
                        answer.rfind("SIP/2.0 415 Unsupported Media Type", 0) == 0)
                << answer;
            EXPECT_EQ(callee.output().find("answering call"), std::string::npos) << "41 was rung";
        }
    }

    SCOPED_TRACE("the next call");
    const std::string users = file("caller.csv", "SEQUENTIAL\n" + user("40", data_.passwords["40"]) + "\n");
    peer::process caller("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                         peers_dir() + "call-tone.xml -inf " + users + " -s 41 -d 500 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(phone_port) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                         " -timeout 15s -timeout_error -nostdin -trace_msg -message_file " + dir_ + "/next.txt");
    ASSERT_TRUE(caller.wait(25000)) << "sipp did not end";
    EXPECT_TRUE(caller.exited_cleanly()) << "the call after the refusals failed:\n" << read_file(dir_ + "/next.txt")
                                         << "\n---\n" << read_file(data_.root + "/telmond.log");
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// An outside call: 40 dials 9123, the exchange calls the trunk's provider
// (sipp), which challenges the INVITE and answers once the trunk's
// credentials are right, and sends back the RTP it gets: 40 hears its own
// 1 kHz tone through the exchange's media ports. 40 hangs up when its file
// ends; the provider gets the BYE, and the CDR tells an outside call.
TEST_F(exchange_test, an_outside_call_goes_through_the_trunk_with_its_credentials)
{
    cdr_receiver cdrs(data_.cdr_port);
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/1000.wav", 1000, 3));
    const std::string users =
        file("provider.csv", "SEQUENTIAL\n" + data_.trunk_user + ";" + data_.trunk_password + "\n");
    const std::string messages = dir_ + "/provider.txt";
    peer::process provider("exec sipp -sf " + peers_dir() + "provider-answer.xml -inf " + users +
                           " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(data_.trunk_port) + " -mp " +
                           std::to_string(net_test::free_udp_range(4)) +
                           " -rtp_echo -timeout 25s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(exchange::wait_udp_bound(data_.trunk_port)) << provider.output();
    exchange_calls::phone caller(dir_, data_, exchange_calls::options("40", dir_ + "/1000.wav"));
    ASSERT_TRUE(caller.wait_registered()) << "40 did not register\n" << caller.output();
    caller.dial("9123");
    ASSERT_TRUE(caller.wait_call_ended()) << "40's outside call did not end\n"
                                          << caller.output() << "\n--- the provider got:\n"
                                          << read_file(messages);
    ASSERT_TRUE(provider.wait(10000)) << "the provider did not end";
    EXPECT_TRUE(provider.exited_cleanly()) << "the provider's call failed (403: the trunk's digest was wrong):\n"
                                           << read_file(messages);
    EXPECT_TRUE(media_port_of(data_, caller.rtp_source_port())) << "40's RTP did not come from the exchange\n"
                                                               << caller.output();
    const double heard = exchange_calls::dominant_frequency(caller.recording());
    EXPECT_TRUE(exchange_calls::near(heard, 1000)) << "40 heard " << heard << " Hz back from the provider";

    const std::string cdr = cdrs.wait_for("9123");
    ASSERT_FALSE(cdr.empty()) << "no CDR of the outside call; received:\n" << cdrs.all();
    EXPECT_NE(member(cdr, "from").find("sip:40@"), std::string::npos) << cdr;
    // The call's record says it went out through a trunk; the trunk leg's
    // own record, with the trunk's name, comes from the per-leg record
    // writer (an_outside_call_leaves_the_records_of_its_legs).
    EXPECT_NE(cdr.find("\"states\":[{\"type\":\"extcall\""), std::string::npos) << cdr;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// The same outside call with the per-leg CDR destinations "json" and
// "file": the trunk leg and 40's leg each leave their row ("cdrt", "cdre"),
// python's http.server gets both JSON documents (the trunk leg's names the
// trunk), and python's csv reads 19-field lines from the CDR file.
TEST_F(exchange_test, an_outside_call_leaves_the_records_of_its_legs)
{
    const int legs_port = net_test::free_port();
    const exchange::data d =
        exchange::make_data(dir_ + "/legs", 0, false, {},
                            {{"soap_cdr_adr", "json:127.0.0.1:" + std::to_string(legs_port) + "/cdr file:cdr.csv"}});
    ASSERT_FALSE(d.root.empty());
    cdr_receiver documents(legs_port);
    exchange::running pbx(d);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/1000.wav", 1000, 3));
    const std::string users = file("provider.csv", "SEQUENTIAL\n" + d.trunk_user + ";" + d.trunk_password + "\n");
    const std::string messages = dir_ + "/provider.txt";
    peer::process provider("exec sipp -sf " + peers_dir() + "provider-answer.xml -inf " + users +
                           " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(d.trunk_port) + " -mp " +
                           std::to_string(net_test::free_udp_range(4)) +
                           " -rtp_echo -timeout 25s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(exchange::wait_udp_bound(d.trunk_port)) << provider.output();
    exchange_calls::phone caller(dir_, d, exchange_calls::options("40", dir_ + "/1000.wav"));
    ASSERT_TRUE(caller.wait_registered()) << "40 did not register\n" << caller.output();
    caller.dial("9123");
    ASSERT_TRUE(caller.wait_call_ended()) << "40's outside call did not end\n" << caller.output();
    ASSERT_TRUE(provider.wait(10000)) << "the provider did not end";

    // Both legs' documents, read by python's json.
    std::string parsed;
    for (int waited = 0; waited <= 10000; waited += 100) {
        const peer::result r =
            peer::run("python3 -c \"import json,sys\n"
                      "for l in sys.stdin:\n"
                      "  if l.startswith('{'):\n"
                      "    d=json.loads(l); print(d['action'], d['TrunkName'] or '-', d['Extension'] or '-')\"",
                      documents.all());
        ASSERT_TRUE(r.ok) << r.out << documents.all();
        parsed = r.out;
        if (std::count(parsed.begin(), parsed.end(), '\n') >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(parsed.find("call-data-record provider -\n"), std::string::npos) << parsed << documents.all();
    EXPECT_NE(parsed.find(" 40\n"), std::string::npos) << parsed << documents.all();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const auto row_files = [&](const char* table) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(d.root + "/" + table))
            n += e.path().extension() == ".xml";
        return n;
    };
    EXPECT_EQ(row_files("cdrt"), 1);
    EXPECT_EQ(row_files("cdre"), 1);

    std::string csv_path;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.root))
        if (e.path().filename() == "cdr.csv")
            csv_path = e.path().string();
    ASSERT_FALSE(csv_path.empty()) << "no CDR file under " << d.root;
    const peer::result csv = peer::run("python3 -c \"import csv\n"
                                       "rows=list(csv.reader(open('" + csv_path + "', newline='')))\n"
                                       "print(len(rows) - 1, sorted(set(len(r) for r in rows)))\"",
                                       "");
    EXPECT_EQ(csv.out, "2 [19]\n") << read_file(csv_path);
}

// Not a test: the data directory of the REGISTER load run
// (bench/app/register_vs_reference.sh), made under $PBX_EXCHANGE_DATA with
// $PBX_EXCHANGE_USERS load users; its SIP UDP port goes to "sip_udp.txt".
// $PBX_EXCHANGE_MAX_REGS, when set, is the system's max_regs (contacts per
// account; bench/app/register_memory.sh registers many per account).
// $PBX_EXCHANGE_PLAIN=1 gives the load users no password, with the setting
// that lets them register without a challenge.
TEST(exchange_load, DISABLED_make_data)
{
    const char* parent = std::getenv("PBX_EXCHANGE_DATA");
    const char* users = std::getenv("PBX_EXCHANGE_USERS");
    ASSERT_TRUE(parent && users);
    const char* plain = std::getenv("PBX_EXCHANGE_PLAIN");
    const exchange::data d = exchange::make_data(parent, std::atoi(users), plain && std::string(plain) == "1");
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

namespace {

// Adds the IVR node "50" to the data directory, in a forked child: it
// answers in silence, takes "1#" as its input and hands it to the web
// callback.
bool add_ivr_node(const exchange::data& d, const std::string& callback)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        using namespace pbx;
        if (::chdir(d.root.c_str()) != 0)
            ::_exit(9);
        load_database();
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t node =
            create_user(domain, 0, {shared_string("50")}, shared_string("ivrnodes"), true, false).to_int();
        if (domain <= 0 || node <= 0)
            ::_exit(2);
        const int32_t row = tables::ivrnodes.create(true);
        const std::pair<const char*, std::string> columns[] = {
            {"soap_uri", callback}, {"match", "!^(1#)$!\\1!"}, {"timeout", "20"}};
        for (const auto& [column, value] : columns)
            tables::ivrnodes.set(row, shared_string(column), shared_string(value.c_str()), true, false);
        tables::users.set(node, shared_string("id"), shared_string(row), true, false);
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// sipp 40 calls the IVR node 50 and keys in "1" and "#" as INFO: the node
// posts its IvrInput to python's http.server, whose answer names 41; the
// sipp registered as 41 is rung, answers, and gets the BYE when 40 hangs
// up.
TEST_F(exchange_test, sipp_keys_in_at_an_ivr_node_whose_web_callback_sends_the_call_to_41)
{
    peer::background callback("exec python3 " PBX_SOURCE_DIR "/tests/apps/ivr_soap_peer.py dest:41");
    const std::string first = callback.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    ASSERT_TRUE(add_ivr_node(data_, "http://127.0.0.1:" + first.substr(5) + "/ivr"));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    // 41 registers from its port and answers there.
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    bool registered = false;
    sipp("register-digest.xml", user("41", data_.passwords["41"]), false, registered, 5, port_41);
    ASSERT_TRUE(registered) << "sipp did not register 41";
    const std::string answered = dir_ + "/ivr41.txt";
    peer::process callee("exec sipp -sf " + peers_dir() + "ivr-answer.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(port_41) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                         " -timeout 25s -timeout_error -nostdin -trace_msg -message_file " + answered);

    const int port_40 = net_test::free_port(SOCK_DGRAM);
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, registered, 5, port_40);
    ASSERT_TRUE(registered) << "sipp did not register 40";
    const std::string users = file("caller.csv", "SEQUENTIAL\n" + user("40", data_.passwords["40"]) + "\n");
    const std::string keyed = dir_ + "/ivr40.txt";
    peer::process caller("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + peers_dir() +
                         "ivr-caller.xml -inf " + users + " -s 50 -d 3000 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(port_40) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                         " -aa -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + keyed);
    ASSERT_TRUE(caller.wait(30000)) << "sipp 40 did not end";
    EXPECT_TRUE(caller.exited_cleanly()) << "40's call failed; it received:\n" << read_file(keyed);
    // The body comes from the SOAP subsystem once it is there; the request
    // itself is the node's.
    EXPECT_EQ(callback.line().rfind("IvrInput|POST|IvrInput|text/xml|", 0), 0u);
    ASSERT_TRUE(callee.wait(10000)) << "sipp 41 did not end; it received:\n" << read_file(answered);
    EXPECT_TRUE(callee.exited_cleanly()) << "41 was not rung and hung up; it received:\n"
                                         << read_file(answered) << "\n---\n"
                                         << read_file(data_.root + "/telmond.log");
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

// Forwarding: 41 forwards to 42 on busy ("cfb") and when it has no phone
// ("cfd"). sipp registered as 42 takes the forwarded INVITE of 40 only with
// a Diversion of the RFC 5806 form and the reason of the case (its regex
// action fails the call otherwise), answers, and the BYE of 40 reaches it:
// 40 and 42 were connected. First 41 has no phone ("out-of-service"), then
// its baresip is on a call with the auto attendant and takes no second
// call ("user-busy").
TEST_F(exchange_test, a_busy_or_unregistered_extension_forwards_with_its_diversion_reason)
{
    data_ = exchange::make_data(dir_ + "/forward", 0, false, {}, {{"log_event_app", "9"}},
                                {{"41", {{"cfb", "42"}, {"cfd", "42"}, {"cw", "false"}}}});
    ASSERT_FALSE(data_.root.empty());
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 0.5));
    const int port_40 = net_test::free_port(SOCK_DGRAM);
    const int port_42 = net_test::free_port(SOCK_DGRAM);
    bool registered = false;
    sipp("register-digest.xml", user("40", data_.passwords["40"]), false, registered, 5, port_40);
    ASSERT_TRUE(registered) << "sipp did not register 40";
    sipp("register-digest.xml", user("42", data_.passwords["42"]), false, registered, 5, port_42);
    ASSERT_TRUE(registered) << "sipp did not register 42";
    const std::string users = file("caller.csv", "SEQUENTIAL\n" + user("40", data_.passwords["40"]) + "\n");

    const auto forwarded_call = [&](const std::string& reason) {
        SCOPED_TRACE(reason);
        std::string scenario = read_file(peers_dir() + "uas-diversion.xml");
        for (size_t at = scenario.find("REASON"); at != std::string::npos; at = scenario.find("REASON", at))
            scenario.replace(at, 6, reason);
        const std::string uas = file("uas-" + reason + ".xml", scenario);
        const std::string answered = dir_ + "/42-" + reason + ".txt";
        peer::process callee("exec sipp -sf " + uas + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port_42) +
                             " -mp " + std::to_string(net_test::free_udp_range(4)) +
                             " -timeout 25s -timeout_error -nostdin -trace_msg -message_file " + answered);
        const std::string called = dir_ + "/40-" + reason + ".txt";
        peer::process caller("cd '" + dir_ + "' && exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " +
                             peers_dir() + "call-tone.xml -inf " + users + " -s 41 -d 1500 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                             std::to_string(port_40) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                             " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + called);
        ASSERT_TRUE(caller.wait(30000)) << "sipp 40 did not end";
        EXPECT_TRUE(caller.exited_cleanly()) << "40's call failed; it received:\n" << read_file(called);
        ASSERT_TRUE(callee.wait(10000)) << "sipp 42 did not end; it received:\n" << read_file(answered);
        EXPECT_TRUE(callee.exited_cleanly()) << "42 did not take the forwarded call; it received:\n"
                                             << read_file(answered) << "\n---\n" << callee.output() << "\n---\n"
                                             << read_file(data_.root + "/telmond.log");
    };
    forwarded_call("out-of-service");

    exchange_calls::phone busy(dir_, data_, exchange_calls::options("41", ""));
    ASSERT_TRUE(busy.wait_registered()) << busy.output();
    busy.dial(data_.attendant);
    ASSERT_TRUE(busy.wait_for("Call established", 10000)) << busy.output();
    forwarded_call("user-busy");
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

} // namespace exchange_test_cpp
