// A trunk registers at sipp (Debian's sip-tester) acting as the provider's
// registrar over UDP on loopback. The test writes every packet the server
// half posts to sipp and hands sipp's answers to the SIP core's receive
// steps: the transaction layer answers the digest challenge, the call
// ports' response path brings the rest to the trunk.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "callport/travel.h"
#include "sip/packet_assembly.h"
#include "sip/receive_filter.h"
#include "sip/transactions.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "trunk_fixture.h"

namespace trunk_registration_sipp_test_cpp {

using namespace pbx;
using namespace trunk_test;

namespace {

const char* const head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"trunk registrar\">\n";

std::string answer_lines(const std::string& status, const std::string& extra)
{
    return "  <send><![CDATA[\n"
           "      SIP/2.0 " + status + "\n"
           "      [last_Via:]\n"
           "      [last_From:]\n"
           "      [last_To:];tag=[pid]reg\n"
           "      [last_Call-ID:]\n"
           "      [last_CSeq:]\n" + extra +
           "      Content-Length: 0\n\n"
           "  ]]></send>\n";
}

// A REGISTER whose digest answer sipp checks against the trunk's password;
// a wrong one ends the scenario with a failure.
std::string checked_register(const std::string& label)
{
    return "  <recv request=\"REGISTER\">\n"
           "    <action><verifyauth assign_to=\"authvalid\" username=\"4930555\" password=\"s3cret-pw\"/></action>\n"
           "  </recv>\n"
           "  <nop test=\"authvalid\" next=\"" + label + "\"/>\n"
           "  <recv request=\"BAD-DIGEST\" timeout=\"100\"/>\n"
           "  <label id=\"" + label + "\"/>\n" +
           answer_lines("200 OK", "      [last_Contact:];expires=3600\n");
}

class trunk_registration_sipp : public trunk_fixture {
protected:
    int socket_ = -1;
    int port_ = 0;
    int sipp_port_ = 0;
    std::string dir_;
    std::vector<std::string> sent_lines;

    void SetUp() override
    {
        trunk_fixture::SetUp();
        wire_trunks();
        socket_ = bound_socket(port_);
        const int probe = bound_socket(sipp_port_);
        close(probe);
        char dir[] = "/tmp/pbx_trunk_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }

    void TearDown() override
    {
        if (socket_ >= 0)
            close(socket_);
        std::filesystem::remove_all(dir_);
        trunk_fixture::TearDown();
    }

    static int bound_socket(int& port)
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        return s;
    }

    std::string start_sipp(const std::string& body)
    {
        const std::string path = dir_ + "/registrar.xml";
        std::ofstream(path) << head << body << "</scenario>\n";
        return "sipp -sf " + path + " -p " + std::to_string(sipp_port_) +
               " -i 127.0.0.1 -m 1 -t u1 -timeout 10s -timeout_error -nostdin";
    }

    static void wait_bound(int port) { net_test::wait_udp_bound(port); }

    // Writes the packets the server half posted to sipp.
    int flush()
    {
        int sent = 0;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(sipp_port_));
        for (const posted_message& m : take_posted()) {
            if (m.type != 57)
                continue;
            shared_string method;
            const std::string wire = str(assemble_sip_packet(ss(m.get(73)), sip_test::ap("127.0.0.1", port_),
                                                             shared_string(), "udp", method));
            sendto(socket_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sent_lines.push_back(wire.substr(0, wire.find("\r\n")));
            ++sent;
        }
        return sent;
    }

    // Hands sipp's requests to the receive filter until sipp ends; returns
    // how many packets went back.
    int serve_requests(peer::process& sipp)
    {
        int answered = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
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
            sip_receive_filter("udp:1", shared_string(buffer, int(got)), sip_test::ap("127.0.0.1", ntohs(from.sin_port)),
                               sip_test::ap("127.0.0.1", port_), "udp");
            answered += flush();
        }
        return answered;
    }

    // Hands sipp's answers to the receive steps until the trunk has taken
    // a final answer (or sipp ends).
    std::vector<std::string> serve(peer::process& sipp, int finals)
    {
        std::vector<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (finals > 0 && std::chrono::steady_clock::now() < until) {
            // sipp may end right after its last answer: what it sent is
            // read before its exit ends the wait.
            pollfd p{socket_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (sipp.wait(0))
                    break;
                continue;
            }
            char buffer[65536];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            sip_message r = sip_message::from_text(shared_string(buffer, int(got)));
            r.transport = 1;
            r.connection = "udp:1";
            r.source = sip_test::ap("127.0.0.1", ntohs(from.sin_port));
            seen.push_back(std::to_string(r.status));
            if (!message_repetition(r)) {
                travel_backward(r);
                --finals;
            }
            flush();
        }
        return seen;
    }
};

TEST_F(trunk_registration_sipp, sipp_registrar_challenges_then_grants_and_the_refresh_answers_the_kept_challenge)
{
    const std::string scenario =
        "  <recv request=\"REGISTER\"/>\n" +
        answer_lines("401 Unauthorized",
                     "      WWW-Authenticate: Digest realm=\"provider.example\", nonce=\"n0nce-1\", qop=\"auth\", "
                     "algorithm=MD5\n") +
        checked_register("first") + checked_register("refresh");
    peer::process sipp(start_sipp(scenario));
    wait_bound(sipp_port_);
    setup("7", {{f_registrar, ("127.0.0.1:" + std::to_string(sipp_port_)).c_str()}});
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(serve(sipp, 1), (std::vector<std::string>{"401", "200"})) << sipp.output();
    trunk& t = record("7");
    ASSERT_TRUE(t.registered) << sipp.output();
    EXPECT_NEAR(t.registration_timer.remaining_seconds(), 1800, 1);
    EXPECT_EQ(t.pinned_transport, 1);
    EXPECT_EQ(t.challenge.auth_qop.equals("auth"), true);

    // The refresh timer's turn: straight to the pinned registrar, with the
    // next answer to the kept challenge and no new 401.
    trunk_refresh_procedure("7");
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(serve(sipp, 1), std::vector<std::string>{"200"}) << sipp.output();
    EXPECT_TRUE(sipp.wait(5000) && sipp.exited_cleanly()) << sipp.output();
    EXPECT_TRUE(t.registered);
}

TEST_F(trunk_registration_sipp, sipp_registrar_refuses_and_the_trunk_retries_after_a_minute)
{
    peer::process sipp(start_sipp("  <recv request=\"REGISTER\"/>\n" + answer_lines("403 Forbidden", "")));
    wait_bound(sipp_port_);
    setup("7", {{f_registrar, ("127.0.0.1:" + std::to_string(sipp_port_)).c_str()}});
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(serve(sipp, 1), std::vector<std::string>{"403"}) << sipp.output();
    EXPECT_TRUE(sipp.wait(5000) && sipp.exited_cleanly()) << sipp.output();
    trunk& t = record("7");
    EXPECT_FALSE(t.registered);
    EXPECT_NEAR(t.registration_timer.remaining_seconds(), 60, 1);
}

std::string options(int cseq, const std::string& uri, bool answered)
{
    return std::string(answered ? "  <send retrans=\"500\">" : "  <send>") +
           "<![CDATA[\n"
           "      OPTIONS " + uri + " SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:provider@[local_ip]>;tag=[call_number]\n"
           "      To: <sip:x@unknown.example>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " + std::to_string(cseq) + " OPTIONS\n"
           "      Max-Forwards: 70\n"
           "      Content-Length: 0\n\n"
           "  ]]></send>\n" +
           (answered ? std::string("  <recv response=\"200\"/>\n")
                     : "  <pause milliseconds=\"400\"/>\n");
}

// Requests to a domain the system does not serve pass the receive filter
// only when they come from a trunk: by its line token, or by its address.
TEST_F(trunk_registration_sipp, sipp_trunk_requests_pass_the_receive_path_by_line_or_address)
{
    sip_neighbours.travel_forward = [](sip_message& request, const shared_string&) { travel_forward(request); };
    sip_neighbours.travel_backward = travel_backward;
    setup("7", {});
    take_posted();
    record("7").trusted = {"udp:127.0.0.1:0"};
    const std::string line = str(record("7").line);
    const std::string scenario = options(1, "sip:x@unknown.example;line=" + line, true) +
                                 options(2, "sip:x@unknown.example", true) +
                                 options(3, "sip:x@unknown.example;line=0badf00d", false);
    const std::string path = dir_ + "/uac.xml";
    std::ofstream(path) << head << scenario << "</scenario>\n";
    peer::process sipp("sipp 127.0.0.1:" + std::to_string(port_) + " -sf " + path + " -p " +
                       std::to_string(sipp_port_) + " -m 1 -i 127.0.0.1 -t u1 -timeout 10s -timeout_error -nostdin");
    // The third, with a line token of no trunk, is dropped although its
    // source is the trunk's address.
    EXPECT_EQ(serve_requests(sipp), 2) << sipp.output();
    EXPECT_EQ(sent_lines, (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
    EXPECT_TRUE(sipp.wait(5000) && sipp.exited_cleanly()) << sipp.output();
}

} // namespace

} // namespace trunk_registration_sipp_test_cpp
