// The registrar against sipp (Debian's sip-tester) over UDP on loopback. The
// test stands in for what is not here yet: it reads sipp's datagrams and
// hands them to the registrar's entry, answers the bus messages as the
// control half would (the policy with one extension "201" / "secret", and
// a 200 with a grant of 3600 for every forwarded request), checks digests
// with MD5 as the SIP core does, and writes every packet the server half
// posts back to sipp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bus/registration_msgs.h"
#include "crypto/hash.h"
#include "core/encoding.h"
#include "presence/neighbours.h"
#include "presence/reg_in.h"
#include "sip/packet_assembly.h"
#include "sip/send_fixture.h"
#include "support/run_peer.h"
#include "sipp_answers.h"
#include "support/seam_override.h"

namespace reg_in_sipp_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;
using presence_test::answers_once;
using presence_test::first_answer_per_cseq;
using presence_test::header_of;
using presence_test::register_auth_scenario;

namespace {

class reg_in_sipp : public sip_test::send_fixture {
protected:
    test_support::seam_override<presence_services> saved_{presence_neighbours};
    int socket_ = -1;
    int listener_ = -1;
    int port_ = 0;
    int tcp_port_ = 0;
    // Serve sipp over TCP instead of UDP.
    bool tcp_ = false;
    std::string dir_;

    void SetUp() override
    {
        send_fixture::SetUp();
        clear_registrations();
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = 0;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        tcp_port_ = ntohs(a.sin_port);
        char dir[] = "/tmp/pbx_sipp_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        if (socket_ >= 0)
            close(socket_);
        if (listener_ >= 0)
            close(listener_);
        std::system(("rm -rf " + dir_).c_str());
        clear_registrations();
        send_fixture::TearDown();
    }

    // One message from sipp through the registrar and the fake control
    // half; returns the wire texts to send back.
    std::vector<std::string> handle(const shared_string& text, int transport, int source_port)
    {
        std::vector<std::string> out;
        sip_message r = sip_message::from_text(text);
        r.transport = transport;
        r.connection = transport == 1 ? "udp:1" : "tcp:7";
        r.source = sip_test::ap("127.0.0.1", source_port);
        take_register_request(r);
        for (int round = 0; round < 4; ++round)
            for (const posted_message& m : take_posted()) {
                if (m.type == 33) {
                    register_policy policy;
                    policy.allowed = m.get(57).find("sip:201@") != std::string::npos;
                    policy.domain = 1;
                    policy.realm = "127.0.0.1";
                    policy.credentials = {{"201", "secret"}};
                    set_register_policy(ss(m.get(19)), policy);
                } else if (m.type == 42) {
                    registration_response(ss(m.get(19)), uint32_t(std::stoul(m.get(36))), 200, "Ok", 3600);
                } else if (m.type == 57) {
                    shared_string method;
                    out.push_back(str(assemble_sip_packet(ss(m.get(73)), sip_test::ap("127.0.0.1", port_),
                                                          shared_string(), transport == 1 ? "udp" : "tcp",
                                                          method)));
                }
            }
        return out;
    }

    // Serves sipp until it ends (at most 15 s); returns the packets sent.
    std::vector<std::string> serve(peer::process& sipp)
    {
        std::vector<std::string> sent;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        if (tcp_) {
            int connection = -1;
            std::string input;
            while (std::chrono::steady_clock::now() < until && !sipp.wait(0)) {
                pollfd p{connection < 0 ? listener_ : connection, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                if (connection < 0) {
                    connection = accept(listener_, nullptr, nullptr);
                    continue;
                }
                char buffer[65536];
                const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                input.append(buffer, size_t(got));
                // Whole messages only: the header block and its body.
                for (size_t end; (end = input.find("\r\n\r\n")) != std::string::npos;) {
                    const shared_string head = ss(input.substr(0, end + 4));
                    const int length = head.get_parameter("Content-Length", "l", ':', " \t").to_int();
                    if (input.size() < end + 4 + size_t(length))
                        break;
                    const std::string message = input.substr(0, end + 4 + size_t(length));
                    input.erase(0, message.size());
                    sockaddr_in peer_address{};
                    socklen_t n = sizeof peer_address;
                    getpeername(connection, reinterpret_cast<sockaddr*>(&peer_address), &n);
                    for (const std::string& wire : handle(ss(message), 2, ntohs(peer_address.sin_port))) {
                        send(connection, wire.data(), wire.size(), MSG_NOSIGNAL);
                        sent.push_back(wire);
                    }
                }
            }
            if (connection >= 0)
                close(connection);
            return sent;
        }
        while (std::chrono::steady_clock::now() < until && !sipp.wait(0)) {
            pollfd p{socket_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buffer[65536];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            for (const std::string& wire : handle(shared_string(buffer, int(got)), 1, ntohs(from.sin_port))) {
                sendto(socket_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
                sent.push_back(wire);
            }
        }
        return sent;
    }

    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string sipp(const std::string& scenario, const std::string& users)
    {
        return "sipp 127.0.0.1:" + std::to_string(tcp_ ? tcp_port_ : port_) + " -sf " + scenario + " -inf " +
               users + " -m 1 -l 1 -t " + (tcp_ ? "t1" : "u1") + " -i 127.0.0.1 -timeout 10s -timeout_error -nostdin";
    }
};

std::string status_of(const std::string& packet) { return packet.substr(0, packet.find("\r\n")); }

TEST_F(reg_in_sipp, sipp_registers_with_digest_and_sees_the_date_over_udp_and_tcp)
{
    for (bool tcp : {false, true}) {
        tcp_ = tcp;
        clear_registrations();
        const std::string users =
            file("users.csv", "SEQUENTIAL\n201;[authentication username=201 password=secret]\n");
        peer::process p(sipp(register_auth_scenario(), users));
        const std::vector<std::string> sent = answers_once(serve(p));
        ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << tcp << p.output();
        ASSERT_EQ(sent.size(), 2u) << tcp;
        EXPECT_EQ(status_of(sent[0]), "SIP/2.0 401 Authentication Required");
        EXPECT_EQ(status_of(sent[1]), "SIP/2.0 200 Ok");
        EXPECT_NE(header_of(sent[1], "Date"), "");
        const std::string contact = header_of(sent[1], "Contact");
        EXPECT_NE(contact.find(";expires="), std::string::npos) << contact;
    }
}

TEST_F(reg_in_sipp, sipp_with_a_wrong_password_or_an_unknown_user_gets_the_same_refusal)
{
    // The second 401 is what sipp's scenario waits for as a 200; it fails
    // on it, so only the answers matter here.
    // The first answer to each CSeq: under load sipp may send its first
    // REGISTER again before the challenge reaches it, and that answer is no
    // answer to the digest.
    auto run = [&](const std::string& line) {
        const std::string users = file("users.csv", "SEQUENTIAL\n" + line + "\n");
        peer::process p(sipp(register_auth_scenario(), users));
        return first_answer_per_cseq(serve(p), line.substr(0, line.find(';')));
    };
    const std::vector<std::string> wrong = run("201;[authentication username=201 password=guess]");
    clear_registrations();
    const std::vector<std::string> unknown = run("999;[authentication username=999 password=guess]");
    // sipp may send its request again after the refusal it did not expect.
    ASSERT_GE(wrong.size(), 2u);
    ASSERT_GE(unknown.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(status_of(wrong[i]), status_of(unknown[i]));
        EXPECT_EQ(header_of(wrong[i], "Warning"), header_of(unknown[i], "Warning"));
        EXPECT_EQ(header_of(unknown[i], "Retry-After"), "");
    }
    EXPECT_EQ(header_of(unknown[1], "Warning"), "399 127.0.0.1 Password does not match");
    // The same challenge apart from the nonce.
    auto without_nonce = [](const std::string& challenge) {
        const size_t at = challenge.find("nonce=\"");
        const size_t end = challenge.find('"', at + 7);
        return at == std::string::npos ? challenge : challenge.substr(0, at) + challenge.substr(end + 1);
    };
    EXPECT_EQ(without_nonce(header_of(wrong[0], "WWW-Authenticate")),
              without_nonce(header_of(unknown[0], "WWW-Authenticate")));
    EXPECT_NE(header_of(unknown[0], "WWW-Authenticate"), "");
}

// REGISTER with a digest, 20 refreshes, then a REGISTER with two Contacts
// (challenged, then bound), a query without Contact and one with
// "Contact: *" but Expires: 3600.
std::string refresh_scenario()
{
    auto request = [](int cseq, const std::string& contact, const std::string& extra) {
        return "  <send retrans=\"500\"><![CDATA[\n"
               "      REGISTER sip:[remote_ip] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:[field0]@[remote_ip]>;tag=[call_number]\n"
               "      To: <sip:[field0]@[remote_ip]>\n"
               "      Call-ID: [call_id]\n"
               "      CSeq: " + std::to_string(cseq) + " REGISTER\n" + contact + extra +
               "      Max-Forwards: 70\n"
               "      Expires: 3600\n"
               "      Content-Length: 0\n\n"
               "  ]]></send>\n";
    };
    const std::string one = "      Contact: <sip:[field0]@[local_ip]:[local_port]>\n";
    std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"refresh\">\n";
    x += request(1, one, "") + "  <recv response=\"401\" auth=\"true\"/>\n";
    x += request(2, one, "      [field1]\n") + "  <recv response=\"200\"/>\n";
    for (int i = 0; i < 20; ++i)
        x += request(3 + i, one, "") + "  <recv response=\"200\"/>\n";
    // Two Contacts are challenged once for the request, then each is bound.
    const std::string two = one + "      Contact: <sip:[field0]@192.0.2.9:5060>\n";
    x += request(23, two, "") + "  <recv response=\"401\" auth=\"true\"/>\n";
    x += request(24, two, "      [field1]\n") + "  <recv response=\"200\"/>\n";
    // A query: challenged, then answered with the binding.
    x += request(25, "", "") + "  <recv response=\"401\" auth=\"true\"/>\n";
    x += request(26, "", "      [field1]\n") + "  <recv response=\"200\"/>\n";
    x += request(27, "      Contact: *\n", "") + "  <recv response=\"400\"/>\n";
    return x + "</scenario>\n";
}

TEST_F(reg_in_sipp, sipp_refreshes_twenty_times_without_a_new_challenge)
{
    const std::string users = file("users.csv", "SEQUENTIAL\n201;[authentication username=201 password=secret]\n");
    peer::process p(sipp(file("refresh.xml", refresh_scenario()), users));
    const std::vector<std::string> sent = answers_once(serve(p));
    ASSERT_TRUE(p.exited_cleanly()) << p.output();
    ASSERT_EQ(sent.size(), 27u);
    int challenges = 0, dates = 0;
    for (const std::string& packet : sent) {
        challenges += status_of(packet) == "SIP/2.0 401 Authentication Required";
        dates += !header_of(packet, "Date").empty();
    }
    EXPECT_EQ(challenges, 3);
    // The first 200 after a digest carries the date: the first binding's,
    // and the two-Contact request's, checked on its own.
    EXPECT_EQ(dates, 2);
    EXPECT_NE(header_of(sent[1], "Date"), "");
    EXPECT_NE(header_of(sent[23], "Date"), "");
    EXPECT_EQ(status_of(sent[22]), "SIP/2.0 401 Authentication Required");
    // The two-Contact request and the query each list both bindings.
    for (const int at : {23, 25}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(status_of(sent[at]), "SIP/2.0 200 Ok");
        std::vector<std::string> listed;
        for (size_t line = sent[at].find("\r\nContact: "); line != std::string::npos;
             line = sent[at].find("\r\nContact: ", line + 2))
            listed.push_back(sent[at].substr(line + 11, sent[at].find("\r\n", line + 2) - line - 11));
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(listed.size(), 2u) << sent[at];
        EXPECT_EQ(listed[0].rfind("<sip:201@127.0.0.1:", 0), 0u) << listed[0];
        EXPECT_EQ(listed[1].rfind("<sip:201@192.0.2.9:5060>;expires=", 0), 0u) << listed[1];
        EXPECT_NE(listed[0].find(";expires="), std::string::npos) << listed[0];
    }
    // "*" needs Expires: 0 (this one says 3600).
    EXPECT_EQ(status_of(sent[26]), "SIP/2.0 400 Invalid Request");
}

} // namespace

} // namespace reg_in_sipp_test_cpp
