/*
 * Checks how send_sip_packet() picks a way out for a packet from the connection name, transport
 * and destination it carries, and how send_app_wakeup() posts push requests to a relay. The
 * senders in sip_neighbours are replaced by recorders that write text to the shared calls list,
 * and UDP sends are read back from pbxsrv_queue into the same list, so tests compare plain
 * strings. Outbound client and web connections are real and are driven by net_test::run_until()
 * against loopback peers. Sockets, connections, the access list and pending app calls are globals,
 * which the fixture clears around each test.
 */
#include "sip/sip_send.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dns_bus.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/wire_bus.h"
#include "bus/bus_fakes.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "net/access_list.h"
#include "net/client_connection.h"
#include "net/client_loop.h"
#include "net/listen_ports.h"
#include "net/test_certificates.h"
#include "sip/neighbours.h"
#include "sip/packet_msgs.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace sip_send_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

shared_string bytes(const char* text) { return ip_text_to_bytes(shared_string(text)); }

std::string where(const address_port& a) { return t(ip_port_to_string(a)); }

// The number of the SIP UDP socket bound to a local port.
int number_bound_to(int port)
{
    // Compares the port alone, not the address. A result of -1 ends up in the record as "udp -1",
    // which matches no expected text.
    for (const auto& [n, socket] : sip_udp_sockets)
        if (socket.bound.port == port)
            return n;
    return -1;
}

// A packet of the server half: a start line and a body that names the
// media port.
shared_string elements(const std::string& start)
{
    // Content-Length goes in by name alone and the media port as a placeholder; the UDP path fills
    // in both. With media port 50000 the body becomes "m=50000", seven characters, hence
    // "Content-Length: 7" in the expected wire text.
    tlv_builder p;
    p.add(54, s(start + "\r\n"));
    p.add(60, s("Content-Length"));
    p.add(15, s("m={x-pre-lport}"));
    return p.body();
}

// The packets the UDP sender put on a SIP socket, recorded from the copies
// it posts for their call port's capture (message 0): socket, destination,
// call port and the wire text, its line ends shown as '|'.
void record_udp_sends()
{
    // Other messages in the queue are passed over, so only captures become records. The socket
    // number is found from the local port in field 134, the destination is field 45 and the call
    // port field 64.
    for (const decoded& d : queued(pbxsrv_queue)) {
        if (d.type != to_server::capture_packet)
            continue;
        std::string wire = d.get(73);
        // The search resumes at the '|' just written, so neighbouring line ends are each found:
        // "a\r\n\r\nb" becomes "a|\r\nb" and then "a||b". The empty line before a body therefore
        // shows as "||".
        for (size_t at = wire.find("\r\n"); at != std::string::npos; at = wire.find("\r\n", at))
            wire.replace(at, 2, "|");
        record("udp " + std::to_string(number_bound_to(tlv_address_group(s(d.get(134))).port)) + " " +
               where(tlv_address_group(s(d.get(45)))) + " p" + d.get(64) + " " + wire);
    }
    pbxsrv_soap();
}

void install_senders()
{
    // A flag is written only when it is set, so a flag that is wrongly set or missing changes the
    // text and fails the comparison. Connection 11 with the access flag gives "accepted 11 admit
    // d2 p7 m50000 " followed by the packet as it was handed over.
    sip_neighbours.send_on_accepted = [](int32_t id, bool stream_only, bool admit, int32_t domain, int32_t port,
                                         const shared_string& packet, const shared_string& media) {
        record("accepted " + std::to_string(id) + (stream_only ? " stream" : "") + (admit ? " admit" : "") + " d" +
               std::to_string(domain) + " p" + std::to_string(port) + " m" + t(media) + " " + t(packet));
    };
    sip_neighbours.tunnel_send_sip = [](int32_t tunnel, const shared_string&, const address_port& from,
                                        const address_port& to, const shared_string&, int32_t, int32_t) {
        record("tunnel " + std::to_string(tunnel) + " " + where(from) + " " + where(to));
    };
    sip_neighbours.sip_over_rest_answer = [](int32_t, int32_t request, const shared_string&, const shared_string&) {
        record("rest " + std::to_string(request));
    };
}

// Base fixture for all tests here. It works on process-wide state, so whatever a test adds to a
// global must be undone in TearDown or at the start of the next SetUp.
class sip_send : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        reader_.emplace(ctrl_read_registry, net_test::read_setting);
        net_test::settings.clear();
        // The same figure as the 7200 seconds that the expected access-list entries carry.
        net_test::settings[202] = "7200";
        scope_.emplace();
        wire_bus();
        // After the wiring: name lookups go to the test's stand-in.
        net_test::reset_clients();
        // Has to follow wire_bus(), so that the recorders replace any hooks the wiring put in
        // place.
        install_senders();
        access_list_clear();
        fcm_calls.clear();
        // A fatal failure here makes the test framework skip the test body, but TearDown still
        // runs.
        ASSERT_TRUE(open_wakeup_sockets());
    }
    void TearDown() override
    {
        close_wakeup_sockets();
        fcm_calls.clear();
        net_test::reset_clients();
        sip_udp_sockets.clear();
        access_list_clear();
        reader_.reset();  // the earlier reader is back before the fixture drains the queues
        scope_.reset();
        fixture::TearDown();
    }
    // Opens SIP UDP socket number n on a loopback address.
    static udp_socket& open_udp(int n, const char* address)
    {
        udp_socket& socket = sip_udp_sockets[n];
        // Port 0 lets the system choose a free port, so tests read the real one from bound.port.
        // The check is not a fatal one because those can only stand in functions that return
        // nothing.
        EXPECT_TRUE(socket.open(0, bytes(address), true));
        return socket;
    }
    // Wake-up datagrams that reached the main loop's socket.
    static int wakeups()
    {
        // Reading empties the socket, so a second call counts only what came in since. The routing
        // test also uses it for that effect alone, to throw away leftovers before a row.
        int n = 0;
        shared_string data;
        address_port sender;
        while (wakeup_receive_socket.receive(data, sender))
            if (data.equals("X"))
                ++n;
        return n;
    }
    static void send(const std::string& connection, const std::string& transport, const address_port& to,
                     bool admit, const std::string& start = "INVITE sip:a@b SIP/2.0")
    {
        // An empty connection, transport or address leaves its field out altogether instead of
        // adding an empty one; the "no name" rows depend on that. The fixed values come back in
        // the records: field 64 as p7, field 43 as d2 and field 126 as media port 50000.
        tlv_builder b;
        b.add_int(64, 7);
        b.add_int(43, 2);
        b.add_int(126, 50000);
        if (!connection.empty())
            b.add(66, s(connection));
        if (!to.address.empty()) {
            b.add(4, to.address);
            b.add_int(101, to.port);
        }
        if (!transport.empty())
            b.add(145, s(transport));
        b.add(73, elements(start));
        if (admit)
            b.add(127, s("x")); // any value sets it
        send_sip_packet(b.body());
        record_udp_sends();
    }

private:
    // Optional, like scope_, so that TearDown can end it before fixture::TearDown() runs; a plain
    // member would live until the test object is destroyed, which is later.
    std::optional<test_support::seam_override<settings_reader>> reader_;
    // A plain member on purpose of lifetime: it exists before SetUp writes the recorders into
    // sip_neighbours and goes only after TearDown, so it spans their whole use.
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};

private:
    std::optional<wired_scope> scope_;
};

// The timed access-list entries as "address:port/bits type seconds".
std::vector<std::string> admitted()
{
    std::vector<std::string> out;
    const std::string json = t(access_list_json());
    // An entry is recognised by its opening brace and "adr" key together, so this relies on adr
    // being the first key of each entry.
    for (size_t at = json.find("{\"adr\":\""); at != std::string::npos; at = json.find("{\"adr\":\"", at + 1)) {
        auto value = [&](const char* key) {
            // Skips the key, its two quotes and the colon: for "port" that is 4 + 3 = 7
            // characters. The value then runs to the next comma or closing brace, and a string
            // value still has its quotes, which are cut off below.
            const size_t k = json.find(std::string("\"") + key + "\":", at) + std::string(key).size() + 3;
            return json.substr(k, json.find_first_of(",}", k) - k);
        };
        std::string adr = value("adr"), type = value("type");
        const int seconds = std::stoi(value("duration"));
        // The remaining time may have run down a little since the entry was made, so 7190 and
        // above is shown as 7200: 7196 reads "7200", while 7100 stays "7100" and fails the
        // comparison.
        out.push_back(adr.substr(1, adr.size() - 2) + ":" + value("port") + "/" + value("mask") + " " +
                      type.substr(1, type.size() - 2) + " " + (seconds >= 7190 ? "7200" : std::to_string(seconds)));
    }
    return out;
}

// Each row sends one packet with the access flag set and then checks all possible outcomes
// together: the recorded send, the access-list entry and the client connection. A packet that goes
// to the right place but leaves an extra trace elsewhere fails too.
TEST_F(sip_send, connection_names_route_each_packet_to_its_sink_and_admit_its_peer)
{
    net_test::far_end far;
    const address_port v4(bytes("192.0.2.7"), 5062), v6(bytes("2001:db8::7"), 5062);
    // Two IPv4 sockets are needed to tell a choice from a fallback: socket 0 is what unnamed
    // packets and unknown trunk ports get, while socket 1 is reached only by its number or its
    // port.
    udp_socket& first = open_udp(0, "127.0.0.1");
    udp_socket& second = open_udp(1, "127.0.0.1");
    (void)first;
    // Accepted connections belong to the web server: the bus hands over
    // the number, the stream flag and the access flag.
    const int ws = 11, stream = 12, web = 13;
    const std::string trunk_port = std::to_string(second.bound.port);
    const std::string far_text = "127.0.0.1:" + std::to_string(far.port);
    // The 48 bits here and the 144 in the IPv6 row are each 16, the width of a port, more than the
    // 32 or 128 bits of the address.
    const std::string v4_entry = "192.0.2.7:5062/48 udp 7200";

    struct case_ {
        const char* name;
        std::string connection;
        std::string transport;
        address_port to;
        // Whether socket 3 is open on the IPv6 loopback address for this row; sockets 0 and 1 are
        // IPv4 throughout.
        bool ipv6_socket;
        std::string sink;  // the recorded send, empty: nothing sent
        std::string entry; // the access-list entry made, empty: none
        std::string client; // the client connection made ("tcp"/"tls" and the wake-ups), empty: none
    };
    // On an accepted connection the packet is handed over still encoded, with the media port
    // beside it instead of filled in.
    const std::string rest = " d2 p7 m50000 " + t(elements("INVITE sip:a@b SIP/2.0"));
    // The UDP sender fills the media port into the wire text.
    const std::string udp_rest = " p7 INVITE sip:a@b SIP/2.0|Content-Length: 7||m=50000";
    const case_ cases[] = {
        {"udp socket", "udp:1", "", v4, false, "udp 1 192.0.2.7:5062" + udp_rest, v4_entry, ""},
        {"missing udp socket", "udp:2", "", v4, false, "", "", ""},
        {"udp socket that is no number", "udp:x", "", v4, false, "", "", ""},
        {"no name, udp", "", "udp", v4, false, "udp 0 192.0.2.7:5062" + udp_rest, v4_entry, ""},
        {"no name, udp, IPv6 with IPv4 sockets only", "", "udp", v6, false, "", "", ""},
        {"no name, udp, IPv6", "", "udp", v6, true, "udp 3 [2001:db8::7]:5062" + udp_rest,
         "[2001:db8::7]:5062/144 udp 7200", ""},
        {"trunk port bound", "trunk:" + trunk_port, "", v4, false, "udp 1 192.0.2.7:5062" + udp_rest, v4_entry, ""},
        {"trunk port not bound", "trunk:5070", "", v4, false, "udp 0 192.0.2.7:5062" + udp_rest, v4_entry, ""},
        {"trunk port, no socket of the family", "trunk:5070", "", v6, false, "", "", ""},
        {"websocket", "tls:" + std::to_string(ws), "", v4, false, "accepted " + std::to_string(ws) + " admit" + rest,
         "", ""},
        {"stream", "tcp:" + std::to_string(stream), "", v4, false, "accepted " + std::to_string(stream) + " admit" + rest,
         "", ""},
        {"web connection", "tcp:" + std::to_string(web), "", v4, false, "accepted " + std::to_string(web) + " admit" + rest,
         "", ""},
        {"connection that is no number", "tcp:x", "", v4, false, "", "", ""},
        {"rest", "rest:5", "", v4, false, "rest 5", "", ""},
        {"tunnelled udp", "tud:2:c0000208:5063", "", v4, false, "tunnel 2 192.0.2.8:5063 192.0.2.7:5062", v4_entry,
         ""},
        {"tunnelled udp, three fields", "tud:2:c0000208", "", v4, false, "", "", ""},
        {"tunnelled stream", "ttc:1:" + std::to_string(stream) + ":x:y", "", v4, false,
         "accepted " + std::to_string(stream) + " stream admit" + rest, "", ""},
        {"tunnelled tls, four fields", "ttl:1:" + std::to_string(stream) + ":x", "", v4, false, "", "", ""},
        {"unknown kind", "sctp:1", "", v4, false, "", "", ""},
        {"no name, tcp", "", "tcp", far.address(), false, "", "", "tcp 1"},
        {"no name, tls", "", "tls", far.address(), false, "", "", "tls 1"},
        {"client tcp", "ctcp:" + far_text, "", far.address(), false, "", "", "tcp 0"},
        {"client tls", "ctls:" + far_text, "", far.address(), false, "", "", "tls 0"},
    };
    // Capturing each category, not just SIP, is what gives the empty-log check at the end of the
    // loop its meaning: a row that sends nothing must be silent everywhere.
    test_support::log_capture log(log_category_sip, 9);
    for (int category = 0; category < log_category_count; ++category)
        log.also(category, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        access_list_clear();
        net_test::reset_clients();
        wakeups();
        // Socket 3 has to go again after the row that needs it. The later row "trunk port, no
        // socket of the family" also sends to an IPv6 address and expects nothing, but would find
        // this socket.
        if (c.ipv6_socket)
            open_udp(3, "::1");
        else
            sip_udp_sockets.erase(3);
        // Cleared last, so that lines logged while the row was being prepared do not count against
        // it.
        log.clear();

        send(c.connection, c.transport, c.to, true);

        EXPECT_EQ(calls, c.sink.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sink});
        EXPECT_EQ(admitted(), c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry});
        std::string client;
        if (!client_connections.empty()) {
            const client_connection& made = *client_connections.begin()->second;
            EXPECT_TRUE(made.remote == c.to);
            // The main loop does not run in this test, so the packet must still be waiting on the
            // new connection.
            EXPECT_EQ(made.pending.size(), 1u);
            client = t(made.transport()) + " " + std::to_string(wakeups());
        }
        EXPECT_EQ(client, c.client);
        if (c.sink.empty() && c.client.empty()) {
            EXPECT_EQ(log.all(), "");
        }
    }

    // Without the access flag nothing is admitted.
    access_list_clear();
    send("udp:0", "", v4, false);
    EXPECT_TRUE(admitted().empty());
    // A packet without field 64 belongs to call port 65536 (which the
    // connection's sender is handed).
    calls.clear();
    tlv_builder b;
    b.add(66, s("tcp:" + std::to_string(stream)));
    b.add(4, v4.address);
    b.add_int(101, v4.port);
    b.add(73, s("p"));
    send_sip_packet(b.body());
    ASSERT_EQ(calls.size(), 1u);
    // The spaces on both sides make sure the whole number is matched, not part of a longer one.
    EXPECT_NE(calls[0].find(" p65536 "), std::string::npos) << calls[0];
}

// A message read on an outbound client connection reaches the server half
// named by the connection's remote end; the answer by that name leaves on
// the same connection.
TEST_F(sip_send, a_message_read_on_a_client_connection_arrives_named_by_its_remote_end)
{
    net_test::reset_clients();
    net_test::far_end peer;
    client_connect(peer.address(), false, shared_string(), shared_string());
    ASSERT_TRUE(net_test::run_until([&] { return peer.accept_now() && client_connections.begin()->second->connected; }));
    // On a stream the end of a SIP message is found from Content-Length, so the explicit 0 makes
    // the message complete at the empty line.
    peer.write("OPTIONS sip:pbx SIP/2.0\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(net_test::run_until([] { return bus_queue_size(pbxsrv_queue) > 0; }));
    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 1u);
    const std::string name = "ctcp:127.0.0.1:" + std::to_string(peer.port);
    EXPECT_EQ(q[0].get(66), name);
    EXPECT_EQ(q[0].get(145), "tcp");
    EXPECT_TRUE(tlv_address_group(s(q[0].get(134))) == peer.address());

    // The answer by that name leaves on the same connection.
    empty_queues();
    wire_bus();
    register_packet_handlers();
    pbx::tlv_builder answer;
    answer.add(66, s(name));
    answer.add(73, s("SIP/2.0 200 OK\r\n\r\n"));
    // The answer is posted as a bus message and not passed to send_sip_packet() directly, so the
    // handler registered above is part of what is tested.
    out_post(answer.message(to_control::packet_send));
    telmond_soap();
    std::string got;
    ASSERT_TRUE(net_test::run_until([&] {
        // A stream may deliver the answer in pieces, so they are gathered over several rounds of
        // the loop.
        got += peer.read_some();
        return got.size() >= 17;
    }));
    EXPECT_EQ(got, "SIP/2.0 200 OK\r\n\r\n");
    // Still one connection: the name was matched to the open one and no second connection was made
    // to the same address.
    EXPECT_EQ(client_connections.size(), 1u);
    net_test::reset_clients();
}

// ---- push wake-ups ----

struct push_relay {
    // Starts the Python relay for a given number of requests. With a directory it also passes the
    // certificate and key found there, otherwise it passes neither. The exec makes the shell turn
    // into the Python process instead of staying on as its parent.
    explicit push_relay(int requests, const std::string& tls_dir = "")
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/sip/push_peer.py " + std::to_string(requests) +
               (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        // The relay reports its port as a first line such as "port 40123". With any other first
        // line port stays 0, which the tests check before they build a URL from it.
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

// Every stored log line with its extra text.
std::string every_line_and_extra()
{
    std::string out;
    // Held over the whole walk, because the message list is shared with whatever writes to the
    // log.
    log_lock.lock("every_line_and_extra", 1);
    for (const log_message& m : global_log.messages)
        out += t(m.text) + "\n" + t(m.extra) + "\n";
    log_lock.unlock("every_line_and_extra", 2);
    return out;
}

class sip_send_push : public sip_send {
protected:
    void SetUp() override
    {
        sip_send::SetUp();
        // The host names in the relay URLs resolve to loopback through this table, so no real name
        // lookup is needed.
        net_test::dns_table["push.test"] = {"127.0.0.1", ""};
        net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    }
    // Runs the main loop until the relay has printed count lines.
    static std::vector<std::string> lines_of(push_relay& relay, int count)
    {
        std::vector<std::string> out;
        // The relay prints a line per request; the client's answer arrives
        // after it, so the loop runs until every answer is in.
        net_test::run_until(
            [] {
                for (const auto& [key, c] : webclient_connections)
                    if (!c->queue.empty())
                        return false;
                return true;
            },
            10000);
        for (int i = 0; i < count; ++i)
            out.push_back(relay.peer.line());
        return out;
    }
};

TEST_F(sip_send_push, an_app_is_woken_for_an_invite_and_told_of_its_cancel_real_python_relay)
{
    // Two requests, one for the INVITE and one for the CANCEL. Both are handed in before the main
    // loop runs, and the relay must still see them in that order.
    push_relay relay(2);
    ASSERT_GT(relay.port, 0);
    net_test::settings[397] = "http://push.test:" + std::to_string(relay.port) + "/wake";
    test_support::log_capture log(log_category_sip, 9);
    log.also(log_category_general, 9);
    log.also(log_category_webclient, 9);
    // The first 8 characters are "tok1234S", the part the log line checked below may show.
    const std::string token = "tok1234SECRETREST";

    // Fields 85, 17 and 19 come out at the relay as name, number and callid, and field 64 as the
    // id inside message. The quotes in the name check that it survives being written into a JSON
    // body.
    tlv_builder invite;
    invite.add_int(64, 7);
    invite.add_int(43, 2);
    invite.add(66, s("fcm:" + token));
    invite.add(73, tlv_encode(54, s("INVITE sip:100@pbx SIP/2.0")));
    invite.add(85, s("Ann \"A\""));
    invite.add(17, s("100"));
    invite.add(19, s("cid-1@pbx"));
    send_sip_packet(invite.body());
    ASSERT_EQ(fcm_calls.count(7), 1u);
    EXPECT_TRUE(fcm_calls[7].expiry.armed());
    // The pending call is given 60 seconds, counted from the INVITE just sent.
    EXPECT_EQ(fcm_calls[7].expiry.seconds_until(ticks_now()), 60);

    tlv_builder cancel;
    cancel.add_int(64, 7);
    cancel.add_int(43, 2);
    cancel.add(66, s("fcm:" + token));
    cancel.add(73, tlv_encode(54, s("CANCEL sip:100@pbx SIP/2.0")));
    cancel.add(19, s("cid-1@pbx"));
    send_sip_packet(cancel.body());
    // The CANCEL carries the same field 64 as the INVITE, the key under which the call was kept,
    // and so removes it.
    EXPECT_EQ(fcm_calls.count(7), 0u);

    const std::vector<std::string> got = lines_of(relay, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "POST|/wake|application/json|callid=cid-1@pbx|code=|name=Ann \"A\"|number=100|to=" + token +
                          "|priority=high|forceStart=1|message={\"id\":\"7\"}");
    // The cancel was sent without fields 85 and 17, so name and number are present but empty.
    EXPECT_EQ(got[1], "POST|/wake|application/json|callid=cid-1@pbx|code=|name=|number=|to=" + token +
                          "|priority=high|forceStart=1|message={\"id\":\"7\",\"action\":\"cancel\"}");

    EXPECT_TRUE(log.has("5 Wakeup for ID 7 from 100 (cid-1@pbx)")) << log.all();
    EXPECT_TRUE(log.has("5 Cancel FCM call 7")) << log.all();
    const std::string all = log.all();
    // A cancelled call is taken out without being reported as expired.
    EXPECT_EQ(all.find("Expiring FCM call"), std::string::npos);
    EXPECT_NE(all.find("and token tok1234S"), std::string::npos) << all;
    // Nothing of the token beyond its first 8 characters, in no line of any
    // category, extra texts included (the request bodies hold the token).
    EXPECT_EQ(every_line_and_extra().find("SECRETREST"), std::string::npos);
}

TEST_F(sip_send_push, pending_app_calls_expire_and_other_requests_are_dropped)
{
    test_support::log_capture log(log_category_sip, 9);
    net_test::settings[397] = ""; // no relay: nothing is sent at all
    // The CANCEL belongs here as well: with no call pending there is nothing to end, and it must
    // not create an entry.
    for (const char* start : {"ACK sip:100@pbx SIP/2.0", "BYE sip:100@pbx SIP/2.0", "CANCEL sip:1@pbx SIP/2.0"}) {
        send("fcm:abc", "", address_port(), false, start);
        EXPECT_TRUE(fcm_calls.empty()) << start;
    }
    // Without field 64 the call is kept under 65536.
    tlv_builder invite;
    invite.add(66, s("fcm:abc"));
    invite.add(73, tlv_encode(54, s("INVITE sip:100@pbx SIP/2.0")));
    send_sip_packet(invite.body());
    // The call is kept even though the relay address is empty; sending the wake-up and remembering
    // the call do not depend on each other.
    ASSERT_EQ(fcm_calls.count(65536), 1u);
    // The missing number and call id are logged as empty text, which is why there are two spaces
    // after "from".
    EXPECT_TRUE(log.has("5 Wakeup for ID 65536 from  ()")) << log.all();
    // Called directly, so that the test need not wait for the timer.
    fcm_call_expiry(65536);
    EXPECT_TRUE(fcm_calls.empty());
    EXPECT_TRUE(log.has("5 Expiring FCM call 65536 ")) << log.all();
    EXPECT_TRUE(webclient_connections.empty());
}

TEST_F(sip_send_push, relay_addresses_that_are_no_http_url_send_nothing)
{
    test_support::log_capture log(log_category_webclient, 9);
    for (const char* url : {"ftp://push.test/wake", "push.test/wake", ""}) {
        SCOPED_TRACE(url);
        log.clear();
        net_test::settings[397] = url;
        send_app_wakeup(0, s("token"), s("{}"), shared_string(), shared_string(), shared_string());
        EXPECT_TRUE(webclient_connections.empty());
        // A non-empty address that is not an HTTP URL must be reported, while an empty one,
        // meaning no relay is set, must pass in silence. The last alternative accepts the text
        // anywhere in the captured log, whatever its level.
        EXPECT_EQ(log.has("3 HTTP address is empty") || log.has("4 HTTP address is empty") ||
                      log.all().find("HTTP address is empty") != std::string::npos,
                  *url != 0)
            << log.all();
    }
    // No token: nothing at all.
    net_test::settings[397] = "http://push.test/";
    send_app_wakeup(0, shared_string(), s("{}"), shared_string(), shared_string(), shared_string());
    EXPECT_TRUE(webclient_connections.empty());
}

TEST_F(sip_send_push, the_relay_is_reached_over_https_with_its_certificate_checked_real_python_relay)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    // Must stay alive until the request has been answered, since the certificate is checked while
    // the connection is being made; as a local it lasts to the end of the test.
    net_test::trusted_test_ca trust(dir);
    push_relay relay(1, dir);
    ASSERT_GT(relay.port, 0);
    net_test::settings[397] = "https://secure.test:" + std::to_string(relay.port) + "/push";
    send_app_wakeup(0, s("tokenABC"), s("{\"id\":\"3\"}"), shared_string(), shared_string(), shared_string());
    const std::vector<std::string> got = lines_of(relay, 1);
    ASSERT_EQ(got.size(), 1u);
    // With the last three arguments empty the body has no callid, name or number at all, unlike
    // the cancel above, which has a call id and so carries the other two as empty values.
    EXPECT_EQ(got[0], "POST|/push|application/json|code=|to=tokenABC|priority=high|forceStart=1|message={\"id\":\"3\"}");
}

} // namespace

} // namespace sip_send_test_cpp
