/*
 * Drives outgoing SIP connections over loopback against an in-process far end, a port without a
 * listener, a sipp process and an openssl server. A test calls client_connect, queues packets on
 * the connection it gets, then waits in run_until for a condition. Received messages arrive
 * through the post_incoming_packet hook and collect in posts. That list, the hook and
 * client_connections outlive a single test, so the fixture resets them around each one.
 */
#include "net/client_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/files.h"
#include "crypto/certificate_store.h"
#include "net/client_loop.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "net/test_certificates.h"

namespace client_connection_test_cpp {

using namespace pbx;

namespace {

// Copies by length, so a zero byte inside a packet wouldn't cut the text short.
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

struct posted {
    std::string label, packet, transport;
    address_port local, remote;
};
// Holds messages in order of arrival. Tests index it from 0, which works only because it is
// emptied before each test and before each TLS case.
std::vector<posted> posts;

// The hook is a plain function pointer, so results have to go to a global. The fields are filled
// in the order of the struct, not of the parameters; swapping two of the strings would still
// compile.
void on_post(const shared_string& label, const shared_string& packet, const address_port& local,
             const address_port& remote, const shared_string& transport)
{
    posts.push_back({str(label), str(packet), str(transport), local, remote});
}

class client_connection_fixture : public ::testing::Test {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        net_test::reset_clients();
        posts.clear();
        net_neighbours.post_incoming_packet = on_post;
        log_.emplace(log_category_sip, 9);
    }
    void TearDown() override
    {
        // Connections go before the hook is set to null, so none of them is left to deliver
        // through it. The log capture is still alive here, since log_ ends with the fixture
        // object, after TearDown.
        net_test::reset_clients();
        net_neighbours.post_incoming_packet = nullptr;
    }
};

// One message without a body and one with 4 bytes of it, so finding the border between them
// depends on Content-Length as well as on the blank line.
const char message_one[] = "SIP/2.0 200 OK\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
const char message_two[] = "NOTIFY sip:a@b SIP/2.0\r\nCSeq: 2 NOTIFY\r\nContent-Length: 4\r\n\r\nbody";

} // namespace

using client_connection_test = client_connection_fixture;

TEST_F(client_connection_test, queued_packets_go_out_in_order_and_answers_are_split)
{
    net_test::far_end peer_end;
    client_connection& c = client_connect(peer_end.address(), false, shared_string(), shared_string());
    // Both packets are queued before run_until is first called, so this also covers packets that
    // wait for the connection to be established.
    c.queue_packet(1, 2, shared_string("first\r\n"), shared_string());
    c.queue_packet(1, 2, shared_string("second\r\n"), shared_string());
    std::string got;
    ASSERT_TRUE(net_test::run_until([&] {
        if (peer_end.accept_now())
            got += peer_end.read_some();
        // "first" and "second" with their line ends are 7 and 8 bytes. TCP may deliver them in
        // pieces, hence the collecting until 15 have come.
        return got.size() >= 15;
    }));
    EXPECT_EQ(got, "first\r\nsecond\r\n");
    EXPECT_TRUE(log_->has("8 Connected to TCP:127.0.0.1:" + std::to_string(peer_end.port)));

    // Two messages in one segment with a CRLF keep-alive between them, then
    // a third whose body comes later.
    peer_end.write(std::string("\r\n") + message_one + "\r\n" + message_two +
                   "OPTIONS sip:x SIP/2.0\r\nContent-Length: 6\r\n\r\nabc");
    // The third message announces 6 body bytes and only 3 were sent, so it must not be posted yet.
    ASSERT_TRUE(net_test::run_until([] { return posts.size() == 2; }));
    EXPECT_EQ(posts[0].packet, message_one);
    EXPECT_EQ(posts[1].packet, message_two);
    const address_port local = client_connections.begin()->second->tcp.local_address();
    // Named by the remote end: an answer by that name leaves on this connection.
    EXPECT_EQ(posts[0].label, "ctcp:" + str(ip_port_to_string(peer_end.address())));
    EXPECT_EQ(posts[0].transport, "tcp");
    EXPECT_TRUE(posts[0].remote == peer_end.address());
    EXPECT_TRUE(posts[0].local == local);
    // A condition that never holds uses up the whole time limit, which gives a message posted too
    // early the chance to show up.
    net_test::run_until([] { return false; }, 50);
    EXPECT_EQ(posts.size(), 2u);
    peer_end.write("def");
    ASSERT_TRUE(net_test::run_until([] { return posts.size() == 3; }));
    EXPECT_EQ(posts[2].packet, "OPTIONS sip:x SIP/2.0\r\nContent-Length: 6\r\n\r\nabcdef");

    // A later packet on the established connection goes out at once.
    client_connections.begin()->second->queue_packet(1, 2, shared_string("third\r\n"), shared_string());
    got.clear();
    ASSERT_TRUE(net_test::run_until([&] {
        got += peer_end.read_some();
        return got.size() >= 7;
    }));
    EXPECT_EQ(got, "third\r\n");

    // The peer closes: the connection is flagged and removed.
    peer_end.close_connection();
    ASSERT_TRUE(net_test::run_until([] { return client_connections.empty(); }));
}

TEST_F(client_connection_test, connect_failure_drops_the_queue)
{
    // The port comes from free_port and nothing here listens on it, so the connect is refused.
    const address_port nowhere(ip_text_to_bytes(shared_string("127.0.0.1")), net_test::free_port());
    client_connection& c = client_connect(nowhere, false, shared_string(), shared_string());
    c.queue_packet(1, 2, shared_string("lost\r\n"), shared_string());
    ASSERT_TRUE(net_test::run_until([] { return client_connections.empty(); }));
    EXPECT_TRUE(log_->has("5 Connect to TCP:" + str(ip_port_to_string(nowhere)) + " failed"));

    // No socket at all: failed at once.
    client_connect(address_port(), false, shared_string(), shared_string());
    EXPECT_TRUE(log_->has("5 Connect to TCP:" + str(ip_port_to_string(address_port())) + " failed"));
    // run_until hasn't been called since this failure, so the entry is still in the map, flagged
    // as closed. In the first half, waiting there is what saw it removed.
    ASSERT_EQ(client_connections.size(), 1u);
    EXPECT_TRUE(client_connections.begin()->second->closed);
}

TEST_F(client_connection_test, sipp_uas_answers_over_our_tcp_client_connection)
{
    const int port = net_test::free_port();
    // A UAS scenario like the built-in one, without its 4-second linger.
    peer::background sipp("sipp -sf " PBX_SOURCE_DIR "/tests/net/sipp_uas.xml -t t1 -i 127.0.0.1 -p " +
                          std::to_string(port) + " -m 1 -timeout 10s -nostdin >/dev/null 2>&1; echo done");
    const address_port target(ip_text_to_bytes(shared_string("127.0.0.1")), port);
    // Wait for sipp's listener.
    bool up = false;
    // Up to 200 tries with 20 ms between them, about 4 seconds. Each try takes a new socket,
    // because one whose connect failed can't be relied on for another attempt.
    for (int i = 0; i < 200 && !up; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (!up)
            usleep(20000);
    }
    ASSERT_TRUE(up);
    const std::string p = std::to_string(port);
    // An INVITE opens the dialog and so has no To tag. Any other method gets the placeholder
    // TOTAG, to be replaced by the tag from the answer.
    auto request = [&](const std::string& method, int cseq) {
        return method + " sip:service@127.0.0.1:" + p + " SIP/2.0\r\n" +
               "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-" + method + "\r\n" +
               "From: <sip:us@127.0.0.1>;tag=t1\r\nTo: <sip:service@127.0.0.1>" +
               (method == "INVITE" ? "" : ";tag=" + std::string("TOTAG")) + "\r\n" +
               "Call-ID: n4-test-call\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
               "Contact: <sip:us@127.0.0.1:5999;transport=tcp>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    client_connection& c = client_connect(target, false, shared_string(), shared_string());
    c.queue_packet(0, 0, shared_string(request("INVITE", 1).c_str()), shared_string());
    // Looks for the 200 by its prefix instead of counting posts, since a 180 arrives first.
    ASSERT_TRUE(net_test::run_until([] {
        for (const posted& x : posts)
            if (x.packet.rfind("SIP/2.0 200", 0) == 0)
                return true;
        return false;
    }));
    EXPECT_EQ(posts.front().packet.substr(0, 20), "SIP/2.0 180 Ringing\r");
    EXPECT_EQ(posts.front().transport, "tcp");
    // The dialog's To tag, then ACK and BYE.
    const std::string ok = posts.back().packet;
    // The search starts at the To line because the From header has a tag of its own, "t1". The
    // line feed in front keeps "To:" from matching in the middle of a line.
    const size_t at = ok.find("tag=", ok.find("\nTo:"));
    // The tag ends at a semicolon, CR or closing angle bracket. With "tag=" at 100 and the CR at
    // 110, it starts at 104 and is 110 - 104 = 6 characters long.
    const std::string tag = ok.substr(at + 4, ok.find_first_of(";\r>", at + 4) - at - 4);
    // Not for INVITE: without the placeholder, find returns npos and replace throws.
    auto in_dialog = [&](const std::string& method, int cseq) {
        std::string r = request(method, cseq);
        return r.replace(r.find("TOTAG"), 5, tag);
    };
    // Counted before sending. SIP has no response to an ACK, so the next message is the answer to
    // the BYE.
    const size_t before = posts.size();
    client_connections.begin()->second->queue_packet(0, 0, shared_string(in_dialog("ACK", 1).c_str()), shared_string());
    client_connections.begin()->second->queue_packet(0, 0, shared_string(in_dialog("BYE", 2).c_str()), shared_string());
    ASSERT_TRUE(net_test::run_until([&] { return posts.size() > before; }));
    EXPECT_EQ(posts.back().packet.substr(0, 14), "SIP/2.0 200 OK");
    EXPECT_NE(posts.back().packet.find("CSeq: 2 BYE"), std::string::npos);
    // The output of sipp itself is discarded, so this line comes from the echo that runs once sipp
    // has exited, whatever its exit status.
    EXPECT_EQ(sipp.line(), "done");
}

// The TLS connection checks the server's certificate against the name it
// was given: a host name among the names, an address literal (sent as no
// server name) among the certificate's addresses only, compared as bytes.
TEST_F(client_connection_test, openssl_s_server_speaks_sip_over_our_tls_client_connection)
{
    const std::string names_dir = net_test::tls_material();
    const std::string ip_dir = net_test::ip_tls_material();
    ASSERT_FALSE(names_dir.empty());
    ASSERT_FALSE(ip_dir.empty());
    // Named objects, so they last for all the cases; unnamed temporaries would be gone at the end
    // of their own statement.
    net_test::trusted_test_ca trust(names_dir);
    net_test::trusted_test_ca trust_ip(ip_dir, "Address-Test-CA");
    struct case_ {
        const char* name;
        std::string certificate;  // path without ".pem"/".key"
        bool accepted;
    };
    const case_ cases[] = {
        {"secure.test", names_dir + "/server", true},
        {"127.0.0.1", ip_dir + "/ip", true},
        {"::1", ip_dir + "/ip", true},
        {"0:0:0:0:0:0:0:1", ip_dir + "/ip", true},
        // The address only as a dNSName and commonName: no match.
        {"127.0.0.1", ip_dir + "/dnsip", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.certificate);
        posts.clear();
        const int port = net_test::free_port();
        // The server's answer waits in its standard input until we are
        // connected; the sleep keeps that input open meanwhile.
        peer::background server(
            "(printf 'SIP/2.0 200 OK\\r\\nCSeq: 1 OPTIONS\\r\\nContent-Length: 0\\r\\n\\r\\n'; sleep 1)"
            " | exec openssl s_server -naccept 1 -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
            k.certificate + ".pem -key " + k.certificate + ".key 2>&1");
        std::string line;
        // Skips what openssl prints before "ACCEPT". Connecting earlier could find no listener.
        for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
            line = server.line();
        ASSERT_EQ(line, "ACCEPT");
        const address_port target(ip_text_to_bytes(shared_string("127.0.0.1")), port);
        client_connection& c = client_connect(target, true, shared_string(k.name), shared_string());
        c.queue_packet(0, 0,
                       shared_string("OPTIONS sip:secure.test SIP/2.0\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"),
                       shared_string());
        if (!k.accepted) {
            // Success here is silence, so this case takes the full time limit.
            EXPECT_FALSE(net_test::run_until([] { return !posts.empty(); }, 1500));
            // The continue skips the clearing further down, so the connection has to be dropped
            // here before the next case.
            client_connections.clear();
            continue;
        }
        ASSERT_TRUE(net_test::run_until([] { return !posts.empty(); }));
        EXPECT_EQ(posts[0].packet, "SIP/2.0 200 OK\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(posts[0].transport, "tls");
        EXPECT_EQ(posts[0].label.substr(0, 5), "ctls:");
        client_connections.clear(); // closes: the server ends
        bool seen = false;
        // The request is somewhere among the handshake details the server prints, so many lines
        // may have to be read. Finding it shows that the queued packet arrived decrypted.
        for (int i = 0; i < 500 && !seen; ++i) // the server's output ends with it
            seen = server.line().rfind("OPTIONS sip:secure.test SIP/2.0", 0) == 0;
        EXPECT_TRUE(seen);
    }
}

} // namespace client_connection_test_cpp
