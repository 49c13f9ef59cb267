// The SIP sockets and the receive filter against real peers on loopback:
// sipp (UDP) and stun-client against a SIP UDP socket. What arrives goes
// through sip_udp_receive, the message bus's message 38 (a queue here) and
// sip_receive_filter; a test-side travel_forward answers with make_response
// and send_packet, and the answers leave as message 57 through the control
// half's send_sip_packet and send_sip_udp.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "sip/sip_send.h"
#include "net/client_loop.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "net/access_list.h"
#include "sip/busy_refusal.h"
#include "sip/digest_auth.h"
#include "sip/receive_filter.h"
#include "sip/sip_sockets.h"
#include "send_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/accepted_sip.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace sip_sockets_peer_test_cpp {

using namespace pbx;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

struct incoming {
    shared_string connection, packet, transport;
    address_port local, remote;
};
std::vector<incoming> bus_38;
int requests_seen = 0;

void post_38(const shared_string& connection, const shared_string& packet, const address_port& local,
             const address_port& remote, const shared_string& transport)
{
    bus_38.push_back(incoming{connection, packet, transport, local, remote});
}

// The application behind the filter: 200 for everything but ACK.
void answer(sip_message& request, const shared_string&)
{
    ++requests_seen;
    if (request.method.equals("ACK"))
        return;
    sip_message response = sip_message::make_response(200, "Ok", request);
    if (response.to().tag().empty())
        response.to().set_tag(ss("pbx-" + std::to_string(requests_seen)));
    send_packet(response);
}

class sip_sockets_peer : public sip_test::send_fixture {
protected:
    std::string dir;
    int port = 0;

    void SetUp() override
    {
        send_fixture::SetUp();
        net_neighbours.post_incoming_packet = post_38;
        sip_neighbours.send_on_accepted = send_sip_on_accepted;
        sip_neighbours.travel_forward = answer;
        bus_38.clear();
        requests_seen = 0;
        reset_receive_filter();
        // The peers count as known (as after a REGISTER): unlisted, the
        // fifth INVITE of sipp would blacklist it.
        access_list_clear();
        access_list_add_temporary(address_port(ip_text_to_bytes("127.0.0.1"), 0), 32, true, access_udp, 600,
                                  shared_string("test peer"));
        access_list_add_temporary(address_port(ip_text_to_bytes("127.0.0.1"), 0), 32, true, access_tcp, 600,
                                  shared_string("test peer"));
        udp_socket& s = sip_udp_sockets[0];
        ASSERT_TRUE(s.open(0, ip_text_to_bytes("127.0.0.1"), true));
        port = s.bound.port;
        char dir_template[] = "/tmp/pbx_k5_sipp_XXXXXX";
        dir = mkdtemp(dir_template);
    }
    void TearDown() override
    {
        sip_udp_sockets.erase(0);
        access_list_clear();
        std::filesystem::remove_all(dir);
        reset_receive_filter();
        send_fixture::TearDown();
    }

    // One round of the main loop, the server half and the control half's
    // sender: datagrams read and received, message 38 filtered, message 57
    // sent.
    void serve_once(int wait_ms)
    {
        udp_socket& s = sip_udp_sockets[0];
        pollfd p{s.handle, POLLIN, 0};
        if (poll(&p, 1, wait_ms) == 1) {
            shared_string data;
            address_port sender;
            pbx::srv_run_mutex.unlock("peer", 1);
            pbx::ctrl_run_mutex.lock("peer", 2);
            while (s.receive(data, sender))
                sip_udp_receive(0, s, data, sender, s.bound);
            pbx::ctrl_run_mutex.unlock("peer", 3);
            pbx::srv_run_mutex.lock("peer", 4);
        }
        process_bus();
    }

    // Message 38 through the filter, message 57 through the control half's
    // sender.
    void process_bus()
    {
        for (const incoming& m : bus_38) {
            packets_parsed += m.packet.length() > 4 ? 1 : 0;
            sip_receive_filter(m.connection, m.packet, m.remote, m.local, m.transport);
        }
        bus_38.clear();
        pbx::srv_run_mutex.unlock("peer", 5);
        pbx::ctrl_run_mutex.lock("peer", 6);
        {
            test_support::seam_override<decltype(bus_handlers.to_control)> handlers(bus_handlers.to_control, {});
            bus_handlers.to_control[to_control::packet_send] = send_sip_packet;
            telmond_soap();
        }
        pbx::ctrl_run_mutex.unlock("peer", 7);
        pbx::srv_run_mutex.lock("peer", 8);
    }

    // Serves until the peer ends (hang guard ms); true when it ended.
    bool serve(peer::process& peer, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!peer.wait(0)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            serve_once(10);
        }
        serve_once(0);
        return true;
    }

    std::string scenario(const char* name, const std::string& xml)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << xml;
        return path;
    }

    std::string sipp(const std::string& args)
    {
        return "cd " + dir + " && exec sipp 127.0.0.1:" + std::to_string(port) + " -i 127.0.0.1 -p " +
               std::to_string(net_test::free_port(SOCK_DGRAM)) + " -nostdin -timeout 20s " + args;
    }

    uint64_t packets_parsed = 0;

private:
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

std::string request_scenario(const char* method, const std::string& headers, const std::string& tail)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"k\">\n"
                       "<send retrans=\"500\"><![CDATA[\n"
                       "      ") + method + " sip:pbx@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:201@pbx.example>;tag=[pid]SIPpTag[call_number]\n"
           "      To: <sip:pbx@pbx.example>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: 1 " + method + "\n"
           "      Max-Forwards: 70\n" + headers +
           "      Content-Length: 0\n\n]]></send>\n" + tail + "</scenario>\n";
}

} // namespace

TEST_F(sip_sockets_peer, sipp_uac_completes_five_calls_over_udp)
{
    peer::process uac(sipp("-sn uac -m 5 -r 50 -trace_stat -stf " + dir + "/stat.csv"));
    ASSERT_TRUE(serve(uac)) << uac.output();
    EXPECT_TRUE(uac.exited_cleanly()) << uac.output();
    EXPECT_GE(requests_seen, 15);
    // Every parsed packet was counted.
    EXPECT_EQ(sip_packets_received.load(), packets_parsed);
}

TEST_F(sip_sockets_peer, sipp_keep_alives_get_200_keep_alive)
{
    const std::string expect_ok = "<recv response=\"200\"><action><ereg regexp=\"Keep Alive\" search_in=\"msg\" "
                                  "check_it=\"true\" assign_to=\"k\"/></action></recv>\n"
                                  "<nop><action><log message=\"[$k]\"/></action></nop>\n";
    peer::process ping(sipp("-sf " + scenario("ping.xml", request_scenario("PING", "", expect_ok)) + " -m 1"));
    ASSERT_TRUE(serve(ping)) << ping.output();
    EXPECT_TRUE(ping.exited_cleanly()) << ping.output();
    peer::process notify(sipp(
        "-sf " + scenario("notify.xml", request_scenario("NOTIFY", "      Event: keep-alive\n", expect_ok)) + " -m 1"));
    ASSERT_TRUE(serve(notify)) << notify.output();
    EXPECT_TRUE(notify.exited_cleanly()) << notify.output();
    EXPECT_EQ(requests_seen, 0);
}

TEST_F(sip_sockets_peer, sipp_scanner_gets_no_answer)
{
    server_setting("blacklist_user_agent", "sipvicious friendly-scanner");
    const std::string xml = request_scenario("OPTIONS", "      User-Agent: friendly-scanner/1.0\n",
                                             "<recv response=\"200\" timeout=\"1500\"/>\n");
    peer::process scan(sipp("-sf " + scenario("scan.xml", xml) + " -m 1 -recv_timeout 1500"));
    ASSERT_TRUE(serve(scan)) << scan.output();
    EXPECT_FALSE(scan.exited_cleanly()) << scan.output();
    EXPECT_EQ(requests_seen, 0);
    EXPECT_GE(sip_packets_received.load(), 1u);
}

// stun-client's classic Binding requests get the mapped address from our
// SIP UDP port.
TEST_F(sip_sockets_peer, stun_client_gets_its_mapped_address)
{
    // The client sends from its source port and the one above it; without
    // -p it takes them at random among the ports other tests' peers get.
    peer::process stun("exec stun 127.0.0.1:" + std::to_string(port) + " -v -p " +
                       std::to_string(net_test::free_udp_range(2)) + " 2>&1");
    ASSERT_TRUE(serve(stun, 20000)) << stun.output();
    const std::string out = stun.output();
    EXPECT_NE(out.find("MappedAddress = 127.0.0.1:"), std::string::npos) << out;
    EXPECT_TRUE(bus_38.empty());
    EXPECT_EQ(requests_seen, 0);
}

// sipp over TCP: our listener accepts into a SIP connection object, whose
// input on_sip_input frames; the answers leave through send_sip.
TEST_F(sip_sockets_peer, sipp_uac_over_tcp_meets_on_sip_input_and_send_sip)
{
    const int tcp_port = net_test::free_port();
    tcp_listener listener;
    ASSERT_TRUE(listener.open(tcp_port, ip_text_to_bytes("127.0.0.1")));
    ASSERT_GE(listener.handle(), 0);
    http_request& accepted = create_connection();
    const int32_t id = accepted.id;
    accepted.kind = connection_sip;
    peer::process uac("cd " + dir + " && exec sipp 127.0.0.1:" + std::to_string(tcp_port) +
                      " -sn uac -t t1 -m 1 -i 127.0.0.1 -p " + std::to_string(net_test::free_port()) +
                      " -nostdin -timeout 20s");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> connections;
    while (!uac.wait(0) && std::chrono::steady_clock::now() < end) {
        http_request* r = find_connection(id);
        ASSERT_NE(r, nullptr);
        pollfd p[2] = {{listener.handle(), POLLIN, 0}, {r->socket.handle(), POLLIN, 0}};
        if (poll(p, r->socket.handle() >= 0 ? 2 : 1, 10) > 0) {
            pbx::srv_run_mutex.unlock("peer", 11);
            pbx::ctrl_run_mutex.lock("peer", 12);
            if (p[0].revents & POLLIN)
                listener.accept(r->socket);
            else if (p[1].revents & POLLIN) {
                r->input.append(r->socket.receive());
                on_sip_input(*r);
            }
            pbx::ctrl_run_mutex.unlock("peer", 13);
            pbx::srv_run_mutex.lock("peer", 14);
        }
        for (const incoming& m : bus_38)
            connections.push_back(str(m.connection) + " " + str(m.transport));
        process_bus();
    }
    EXPECT_TRUE(uac.exited_cleanly()) << uac.output();
    EXPECT_EQ(requests_seen, 3);
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections[0], "tcp:" + std::to_string(id) + " tcp");
    pbx::srv_run_mutex.unlock("peer", 15);
    pbx::ctrl_run_mutex.lock("peer", 16);
    delete_connection(id);
    pbx::ctrl_run_mutex.unlock("peer", 17);
    pbx::srv_run_mutex.lock("peer", 18);
}

namespace {

nonce_set register_nonces;
int registers_accepted = 0;

// The registrar's part: the digest check of the SIP core, then 200.
void register_with_digest(sip_message& request, const shared_string&)
{
    ++requests_seen;
    if (!request.method.equals("REGISTER"))
        return;
    if (check_authorization(request, register_nonces, "pbx.example", {{"201", "secret"}}))
        return; // challenged
    ++registers_accepted;
    sip_message ok = sip_message::make_response(200, "OK", request);
    ok.to().set_tag("reg-tag");
    send_packet(ok);
}

const char* const register_request = R"(
      REGISTER sip:pbx.example SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:201@pbx.example>;tag=[pid]SIPpTag00[call_number]
      To: <sip:201@pbx.example>
      Call-ID: [call_id]
      CSeq: [cseq] REGISTER
      Contact: <sip:201@[local_ip]:[local_port]>
      Max-Forwards: 70
      Expires: 60
)";

} // namespace

// sipp registers with [authentication]: the challenge our digest check
// sends over the socket is answered, and the answer passes.
TEST_F(sip_sockets_peer, sipp_register_with_authentication_passes_the_digest_check)
{
    register_nonces = nonce_set();
    registers_accepted = 0;
    sip_neighbours.travel_forward = register_with_digest;
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"r\">\n"
                                        "<send retrans=\"500\"><![CDATA[") +
                            register_request + "      Content-Length: 0\n]]></send>\n"
                            "<recv response=\"401\" auth=\"true\"/>\n<send retrans=\"500\"><![CDATA[" +
                            register_request + "      [authentication username=201 password=secret]\n"
                            "      Content-Length: 0\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
    peer::process uac(sipp("-sf " + scenario("register.xml", xml) + " -m 1"));
    ASSERT_TRUE(serve(uac)) << uac.output();
    EXPECT_TRUE(uac.exited_cleanly()) << uac.output();
    EXPECT_EQ(requests_seen, 2);
    EXPECT_EQ(registers_accepted, 1);
    register_nonces.clear();
}

// While the server half is behind (its queue at the refusal backlog), sipp's
// first REGISTER still goes on (a backlog that has just begun may be a
// burst); once the backlog has lasted, its next fresh REGISTER is answered
// 503 by the receive filter, with a Retry-After and a To tag, and never
// reaches the registrar, while its REGISTER with credentials still goes on to the
// registrar (here challenged again: its nonce is made up).
TEST_F(sip_sockets_peer, sipp_register_is_refused_while_the_server_half_is_behind)
{
    register_nonces = nonce_set();
    reset_busy_refusal();
    sip_neighbours.travel_forward = register_with_digest;
    pbx::srv_run_mutex.unlock("peer", 21);
    pbx::ctrl_run_mutex.lock("peer", 22);
    for (size_t i = bus_queue_backlog(pbxsrv_queue); i < busy_refusal_backlog; ++i)
        pbxsrv_post(ss("queued work"));
    pbx::ctrl_run_mutex.unlock("peer", 23);
    pbx::srv_run_mutex.lock("peer", 24);
    const std::string check = "<action><ereg regexp=\"Retry-After: [0-9]+\" search_in=\"msg\" check_it=\"true\" "
                              "assign_to=\"r\"/><ereg regexp=\"To: &lt;sip:201@pbx.example&gt;;tag=[0-9]+\" "
                              "search_in=\"msg\" check_it=\"true\" assign_to=\"t\"/></action>";
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"r\">\n"
                                        "<send retrans=\"500\"><![CDATA[") +
                            register_request + "      Content-Length: 0\n]]></send>\n<recv response=\"401\"/>\n"
                            "<pause milliseconds=\"" + std::to_string(2 * busy_refusal_after_ms) + "\"/>\n"
                            "<send retrans=\"500\"><![CDATA[" + register_request +
                            "      Content-Length: 0\n]]></send>\n<recv response=\"503\">" + check + "</recv>\n"
                            "<nop><action><log message=\"[$r] [$t]\"/></action></nop>\n<send retrans=\"500\"><![CDATA[" +
                            register_request +
                            "      Authorization: Digest username=\"201\", realm=\"pbx.example\", nonce=\"made-up\", "
                            "uri=\"sip:pbx.example\", response=\"00000000000000000000000000000000\"\n"
                            "      Content-Length: 0\n]]></send>\n<recv response=\"401\"/>\n</scenario>\n";
    peer::process uac(sipp("-sf " + scenario("refused.xml", xml) + " -m 1"));
    const bool ended = serve(uac);
    // The queued work goes, handled by nothing.
    {
        test_support::seam_override<decltype(bus_handlers.to_server)> handlers(bus_handlers.to_server, {});
        pbxsrv_soap();
    }
    ASSERT_TRUE(ended) << uac.output();
    EXPECT_TRUE(uac.exited_cleanly()) << uac.output();
    EXPECT_EQ(requests_seen, 2);
    register_nonces.clear();
}

// The bounded load of the closing note, too long for CI: run it with
// --gtest_also_run_disabled_tests. sipp at 300 calls/s for 20 s reports
// no failed call, no unexpected message and no retransmission.
TEST_F(sip_sockets_peer, DISABLED_sipp_load_300_calls_per_second)
{
    peer::process uac(sipp("-sn uac -r 300 -m 6000 -trace_stat -stf " + dir + "/stat.csv"));
    ASSERT_TRUE(serve(uac, 120000)) << uac.output();
    EXPECT_TRUE(uac.exited_cleanly()) << uac.output();
    std::ifstream stat(dir + "/stat.csv");
    std::string header, last, line;
    std::getline(stat, header);
    while (std::getline(stat, line))
        last = line;
    std::printf("%s\n%s\n", header.c_str(), last.c_str());
}

} // namespace sip_sockets_peer_test_cpp
