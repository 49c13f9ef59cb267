/*
 * Tests how send_packet turns a SIP message into posted messages: it completes CSeq and Via,
 * chooses between an open connection, the WebSocket path and route steps, and files some packets
 * in pending_packets. Most tests build a message, send it, take what was posted and compare the
 * numbered fields of the messages of type 57. Pending packets and DNS waits outlive a send, so
 * loops over cases clear them where a send can leave some. The last test carries the posted
 * packets to a real sipp process over UDP and checks the call from both ends.
 */
#include "sip/packet_sending.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "core/logging.h"
#include "crypto/hash.h"
#include "net/client_loop.h"
#include "net/udp_socket.h"
#include "sip/finished_answers.h"
#include "sip/packet_assembly.h"
#include "sip/transactions.h"
#include "send_fixture.h"
#include "support/log_capture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace packet_sending_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

using packet_sending = sip_test::send_fixture;

// The 32 hex digits of a Via of ours: "SIP/2.0/<T> {x-pre-adr}:{x-pre-port}
// ;branch=z9hG4bK-<32 lower-case hex>", then ";rport" or nothing. Empty for
// any other text.
std::string branch_of(const std::string& via)
{
    // The braces are literal text: a posted packet still has placeholders for the local address
    // and port, which are filled in when the packet is assembled for the wire.
    const std::string head = "{x-pre-adr}:{x-pre-port};branch=z9hG4bK-";
    // The length test comes first because compare and substr throw when their start lies beyond
    // the end of the string.
    if (via.size() < 12 || via.compare(0, 8, "SIP/2.0/") != 0)
        return "";
    const std::string t = via.substr(8, 4);
    if (t != "UDP " && t != "TCP " && t != "TLS ")
        return "";
    if (via.compare(12, head.size(), head) != 0)
        return "";
    // The fixed part is 40 characters long, so the digits start at 12 + 40 = 52. A Via of ours has
    // 84 characters, or 90 with ";rport".
    const size_t at = 12 + head.size();
    if (via.size() < at + 32)
        return "";
    const std::string hex = via.substr(at, 32);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return "";
    const std::string tail = via.substr(at + 32);
    return tail.empty() || tail == ";rport" ? hex : "";
}

// Takes a copy, so the message's own tag order is left as it is; the tests compare which fields
// are present, not their order.
std::vector<int> sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The messages 57 among what was posted.
std::vector<posted_message> packets(const std::vector<posted_message>& all)
{
    // The order of posting is kept, so the first element is the packet that was sent first.
    std::vector<posted_message> out;
    for (const posted_message& m : all)
        if (m.type == 57)
            out.push_back(m);
    return out;
}

std::string destination(const posted_message& m)
{
    return str(ip_to_string(ss(m.get(4)), true)) + " " + m.get(101);
}

} // namespace

TEST_F(packet_sending, a_request_gets_its_cseq_and_own_via_and_the_caller_keeps_its_message)
{
    // The dialog entry hands out the CSeq numbers. Starting it at 41 makes the INVITE 41 and the
    // BYE 42, which also fixes the text that each branch is hashed from.
    register_dialog_id("call-1@pbx", "from-1", 1);
    find_dialog_entry("call-1@pbx", "from-1")->next_cseq = 41;
    const sip_message invite = request("INVITE", "sip:300@192.0.2.7");
    send_packet(invite);
    // send_packet works on its own copy: the number and the Via it adds must not appear in the
    // message of the caller, who may send it again.
    EXPECT_TRUE(invite.via().empty());
    EXPECT_EQ(invite.cseq(), 0u);

    // The setting is read for each packet sent: the INVITE above still gets ";rport", the BYE
    // below does not.
    server_setting("no_rport", "true");
    sip_message bye = request("BYE", "sip:300@192.0.2.7");
    send_packet(bye);
    // A NOTIFY that carries its number keeps it.
    sip_message notify = request("NOTIFY", "sip:300@192.0.2.7");
    notify.cseq() = 7777;
    send_packet(notify);

    const std::vector<posted_message> sent = packets(take_posted());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("CSeq"), "41 INVITE");
    EXPECT_EQ(sent[1].header("CSeq"), "42 BYE");
    EXPECT_EQ(sent[2].header("CSeq"), "7777 NOTIFY");
    // The branch is the MD5 of Call-ID, blank, CSeq number and method.
    const std::string via = sent[0].via();
    // Only the Call-ID is followed by a blank; number and method are joined, giving "call-1@pbx
    // 41INVITE". The same request thus gets the same branch each time it is sent.
    EXPECT_EQ(branch_of(via), str(md5_hex("call-1@pbx 41INVITE"))) << via;
    EXPECT_EQ(via.substr(0, 12), "SIP/2.0/UDP ");
    EXPECT_EQ(via.substr(via.size() - 6), ";rport");
    EXPECT_EQ(branch_of(sent[1].via()), str(md5_hex("call-1@pbx 42BYE"))) << sent[1].via();
    EXPECT_EQ(sent[1].via().find(";rport"), std::string::npos) << "no_rport is true";

    // A message that already has a Via adds that branch to the hash, and an
    // INVITE-transaction ACK hashes as "INVITE".
    sip_message ack = request("ACK", "sip:300@192.0.2.7");
    ack.cseq() = 41;
    ack.via().push_back("SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-abc;rport");
    // The flag marks an ACK that belongs to the INVITE's own transaction. Such an ACK needs the
    // branch of that INVITE, so its own method must not enter the hash.
    ack.invite_transaction = true;
    EXPECT_EQ(via_branch(ack), md5_hex("call-1@pbx z9hG4bK-abc 41INVITE"));
}

TEST_F(packet_sending, message_57_fields_follow_the_builder_table)
{
    w.ports[3] = sip_port_info{true, false, "call-1@pbx", 9, 0};
    w.ports[7] = sip_port_info{true, false, "in-1@example.net", 9, 0};
    // The tags are the complete field set in ascending order, so a field too many fails like a
    // missing one. Fields 4 and 101 appear when the packet goes to an address, field 66 when it
    // goes over a named connection or socket; the reply over "udp:0" has both. Fields 43, 64 and
    // 126 need a call port. The admit text is field 127, empty where the field is absent.
    struct case_ {
        const char* name;
        std::function<sip_message()> make;
        std::vector<int> tags;
        std::string admit;
    } cases[] = {
        {"request of a call port to an IPv4 literal (post_packet_send_to)",
         [] {
             sip_message m = request("BYE", "sip:300@192.0.2.7");
             m.port = 3;
             return m;
         },
         {4, 43, 64, 73, 88, 101, 126, 127, 145}, "true"},
        {"request of no call port: no 64, 43, 126, 127",
         [] { return request("OPTIONS", "sip:300@192.0.2.7"); }, {4, 73, 88, 101, 145}, ""},
        {"TCP by the transport parameter: 128 target host",
         [] { return request("OPTIONS", "sip:300@192.0.2.7;transport=tcp"); }, {4, 73, 88, 101, 128, 145}, ""},
        {"request over a TLS connection (post_packet_send): push fields",
         [] {
             sip_message m = request("INVITE", "sip:300@192.0.2.7");
             m.port = 3;
             m.connection = "tls:5";
             return m;
         },
         {17, 19, 43, 64, 66, 73, 85, 88, 126, 127}, "true"},
        {"100 over a connection: no admit",
         [] {
             sip_message r = sip_message::make_response(100, "Trying", received("SIP/2.0/TCP 192.0.2.7"));
             r.port = 7;
             r.connection = "tcp:4";
             return r;
         },
         {17, 19, 43, 64, 66, 73, 88, 126}, ""},
        {"200 by the top Via (post_packet_send_to), admitted",
         [] {
             sip_message r = sip_message::make_response(200, "OK", received("SIP/2.0/UDP 192.0.2.7:5062"));
             r.port = 7;
             return r;
         },
         {4, 43, 64, 73, 88, 101, 126, 127, 145}, "true"},
        {"reply over a named UDP socket (post_packet_send_reply)",
         [] {
             sip_message r = sip_message::make_response(486, "Busy Here", received("SIP/2.0/UDP 192.0.2.7"));
             r.connection = "udp:0";
             return r;
         },
         {4, 66, 73, 88, 101}, ""},
    };
    for (const case_& c : cases) {
        send_packet(c.make());
        const std::vector<posted_message> sent = packets(take_posted());
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sorted(sent[0].tags()), c.tags) << c.name;
        EXPECT_EQ(sent[0].get(127), c.admit) << c.name;
        if (sent[0].has(64)) {
            // The call port's domain and its RTP port, allocated on demand.
            const int port = std::stoi(sent[0].get(64));
            EXPECT_EQ(sent[0].get(43), "9") << c.name;
            // For port 3 the RTP port is 40000 + 2 * 3 = 40006, for port 7 it is 40014.
            EXPECT_EQ(sent[0].get(126), std::to_string(40000 + 2 * port)) << c.name;
        }
        // In this table field 85 comes with the INVITE over TLS alone; the caller's name, number
        // and Call-ID are then checked together.
        if (sent[0].has(85)) {
            EXPECT_EQ(sent[0].get(85), "Alice") << c.name;
            EXPECT_EQ(sent[0].get(17), "201") << c.name;
            EXPECT_EQ(sent[0].get(19), "call-1@pbx") << c.name;
        }
        if (sent[0].has(128)) {
            EXPECT_EQ(sent[0].get(128), "192.0.2.7") << c.name;
        }
        clear_pending_packets();
    }
}

// The kind of a connection (its text up to the first ':') decides whether a
// request goes over it, with a Via of its protocol, or takes the route
// steps of its target: only the whole kind counts, not a prefix of one.
TEST_F(packet_sending, the_connection_kind_picks_the_way_and_the_via_protocol)
{
    struct case_ {
        const char* connection;
        const char* via; // the protocol of our Via; "" for the route steps
    } cases[] = {
        {"tcp:4", "SIP/2.0/TCP "},  {"ctcp:127.0.0.1:5070", "SIP/2.0/TCP "}, {"ttc:1:2:x:y", "SIP/2.0/TCP "},
        {"rest:5", "SIP/2.0/TCP "}, {"tls:3", "SIP/2.0/TLS "},               {"ctls:127.0.0.1:5061", "SIP/2.0/TLS "},
        {"ttl:1:2:x", "SIP/2.0/TLS "}, {"fcm:abc", "SIP/2.0/TLS "},          {"tcp", "SIP/2.0/TCP "},
        {"udp:0", ""},              {"", ""},                                {"tc:4", ""},
        {"tcpx:4", ""},             {"TCP:4", ""},                           {"tlsv:3", ""},
        {":tcp", ""},
    };
    for (const case_& c : cases) {
        sip_message m = request("OPTIONS", "sip:300@192.0.2.7");
        m.connection = c.connection;
        send_packet(m);
        const std::vector<posted_message> sent = packets(take_posted());
        ASSERT_EQ(sent.size(), 1u) << c.connection;
        const std::string via = sent[0].via();
        if (*c.via) {
            EXPECT_EQ(via.substr(0, 12), c.via) << c.connection;
            // A recognised connection is passed on unchanged in field 66, including what follows
            // the kind.
            EXPECT_EQ(sent[0].get(66), c.connection);
            EXPECT_FALSE(sent[0].has(4)) << "no destination address for " << c.connection;
        } else {
            EXPECT_EQ(via.substr(0, 12), "SIP/2.0/UDP ") << c.connection;
            EXPECT_EQ(destination(sent[0]), "192.0.2.7 5060") << c.connection;
        }
        clear_pending_packets();
    }
}

TEST_F(packet_sending, invite_answers_on_a_connection_keep_it_open_for_the_call)
{
    // The message 65 is expected for answers to INVITE above 100 and below 300; the table tries
    // both edges with 100, 180, 299 and 300. Its field 48 is max_call_duration in seconds, or 7200
    // when the setting is absent.
    struct case_ {
        int status;
        const char* method;
        const char* setting; // max_call_duration in the copy; null: empty copy
        const char* seconds; // message 65's field 48; empty: no message 65
    } cases[] = {
        {180, "INVITE", nullptr, "7200"}, {200, "INVITE", "3600", "3600"}, {299, "INVITE", "60", "60"},
        {100, "INVITE", "60", ""},        {300, "INVITE", "60", ""},       {200, "BYE", "60", ""},
    };
    for (const case_& c : cases) {
        // Needed before each case: the first one relies on an empty copy of the settings, and a
        // duration left from the case before would hide the default.
        reset_server_settings();
        if (c.setting)
            server_setting("max_call_duration", c.setting);
        sip_message r = sip_message::make_response(c.status, "X", received("SIP/2.0/TCP 192.0.2.7", c.method));
        r.connection = "tcp:4";
        send_packet(r);
        std::vector<posted_message> all = take_posted();
        std::vector<posted_message> timeouts;
        for (const posted_message& m : all)
            if (m.type == 65)
                timeouts.push_back(m);
        // The expectation is a C string, so a first character of 0 means the empty text, that is,
        // no message 65.
        if (*c.seconds == 0) {
            EXPECT_TRUE(timeouts.empty()) << c.status << " " << c.method;
        } else {
            ASSERT_EQ(timeouts.size(), 1u) << c.status;
            EXPECT_EQ(timeouts[0].get(66), "tcp:4");
            EXPECT_EQ(timeouts[0].get(48), c.seconds);
            // Order matters here: the connection's time is set before the packet is handed over.
            EXPECT_EQ(all.back().type, 57) << "the packet follows";
        }
        clear_pending_packets();
    }
}

TEST_F(packet_sending, responses_go_where_their_top_via_says)
{
    test_support::log_capture log(log_category_sip, 9);
    struct case_ {
        const char* via;
        const char* connection;
        const char* sent_to;  // "udp 192.0.2.7 5070"; empty: nothing posted
        const char* steps;    // the steps left, then the DNS query awaited
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.2;received=192.0.2.7;rport=5070", "", "udp 192.0.2.7 5070", ""},
        {"SIP/2.0/UDP 10.0.0.2:5066;received=192.0.2.7", "", "udp 192.0.2.7 5066", ""},
        {"SIP/2.0/UDP 10.0.0.2:5080", "", "udp 10.0.0.2 5080", ""},
        {"SIP/2.0/UDP 10.0.0.2;rport=5090", "", "udp 10.0.0.2 5090", ""},
        {"sip/2.0/udp 10.0.0.2:5080;maddr=192.0.2.9", "", "udp 192.0.2.9 5080", ""},
        {"SIP/2.0/TLS phone.example.net;branch=z9hG4bK-1", "",  "",
         "aaaa tls phone.example.net 5061|a tls phone.example.net 5061|AAAA phone.example.net"},
        {"SIP/2.0/TCP [2001:db8::5]:5070", "", "tcp [2001:db8::5] 5070", ""},
        // White space around the "/" and before the sent-by, folded lines
        // among it, is the same Via.
        {"SIP / 2.0 / UDP\t10.0.0.2:5080", "", "udp 10.0.0.2 5080", ""},
        {"SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;rport=5070;branch=390skdjuw", "", "udp 192.0.2.2 5070", ""},
        {"sip/2.0/tcp   10.0.0.2:5081 ;received=192.0.2.8", "", "tcp 192.0.2.8 5081", ""},
        // A connection of another kind names the host and port: "udp:0"
        // gives neither, and the step is dropped.
        {"SIP/2.0/TCP 10.0.0.2;received=192.0.2.8", "udp:0", "", ""},
    };
    for (const case_& c : cases) {
        sip_message r = sip_message::make_response(200, "OK", received(c.via));
        r.connection = c.connection;
        send_packet(r);
        const std::vector<posted_message> sent = packets(take_posted());
        if (*c.sent_to) {
            ASSERT_EQ(sent.size(), 1u) << c.via << log.all();
            // Without field 145 the packet is taken as UDP, so that one text can describe both
            // ways of posting.
            const std::string transport = sent[0].has(145) ? sent[0].get(145) : "udp";
            EXPECT_EQ(transport + " " + destination(sent[0]), c.sent_to) << c.via;
            EXPECT_TRUE(dns_waits().empty()) << "no DNS query for " << c.via;
        } else {
            EXPECT_TRUE(sent.empty()) << c.via;
            // What could not be sent is still filed, and its remaining route steps show how far
            // the routing came. They are joined with "|" and followed by the query being awaited.
            ASSERT_EQ(pending_packets.size(), 1u);
            std::string steps;
            for (const shared_string& s : pending_packets.begin()->second.packet->route_steps)
                steps += str(s) + "|";
            for (const std::string& q : dns_waits())
                steps += q;
            EXPECT_EQ(steps, c.steps) << c.via;
        }
        // Queries still awaited are ended and filed packets dropped, so that neither is counted in
        // the next case.
        finish_dns_waits();
        clear_pending_packets();
        log.clear();
    }

    // Not sent: no Via, an answer to an ACK, a transport of no use.
    sip_message no_via = sip_message::make_response(200, "OK", received("SIP/2.0/UDP 10.0.0.2"));
    no_via.via().clear();
    no_via.source = address_port(ip_text_to_bytes("192.0.2.7"), 5060);
    no_via.transport = 1;
    send_packet(no_via);
    EXPECT_TRUE(log.has("3 Via is empty for SIP/2.0, cannot send reply to udp:192.0.2.7:5060")) << log.all();
    no_via.source = address_port();
    send_packet(no_via);
    EXPECT_TRUE(log.has("3 Via and source address are empty for SIP/2.0, cannot send reply")) << log.all();
    EXPECT_TRUE(pending_packets.empty()) << "nothing filed";

    // ACK is the one SIP request that gets no answer, so the response is dropped without being
    // filed.
    send_packet(sip_message::make_response(200, "OK", received("SIP/2.0/UDP 192.0.2.7", "ACK")));
    EXPECT_TRUE(pending_packets.empty());

    // SCTP is a well-formed transport in a Via but none that can be sent over. The Via is quoted
    // in two lines, one of level 0 and one of level 5.
    send_packet(sip_message::make_response(200, "OK", received("SIP/2.0/SCTP 192.0.2.7;branch=b")));
    EXPECT_TRUE(log.has("0 Unsupported transport layer in SIP/2.0/SCTP 192.0.2.7;branch=b")) << log.all();
    EXPECT_TRUE(log.has("5 Unsupported transport layer SIP/2.0/SCTP 192.0.2.7;branch=b")) << log.all();
    EXPECT_TRUE(packets(take_posted()).empty());
    EXPECT_TRUE(w.backward.empty()) << "a response has nobody to answer it";
}

TEST_F(packet_sending, a_final_udp_answer_to_a_literal_address_leaves_as_its_route_step_would_send_it)
{
    // Without route tracing a final answer to a request other than INVITE
    // that goes over UDP to a literal address is sent at once; traced, it
    // takes the route steps. Both send the same bytes to the same place and
    // keep the same finished record (a repeat is answered alike).
    const char* vias[] = {
        "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-a;received=192.0.2.7;rport=5070",
        "SIP/2.0/UDP 10.0.0.2:5066;branch=z9hG4bK-b;received=192.0.2.7",
        "sip/2.0/udp 10.0.0.2:5080;branch=z9hG4bK-c",
        "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-d;rport=5090",
        "SIP/2.0/UDP 10.0.0.2:5080;branch=z9hG4bK-e;maddr=192.0.2.9",
        // The plain Vias that the untraced answer reads in one walk, and
        // the nearly plain ones it leaves to the general reading.
        "SIP/2.0/UDP 10.0.0.2:5066;Received=192.0.2.7;RPORT=5071;branch=z9hG4bK-f",
        "SIP/2.0/UDP 10.0.0.2:5066;rport;branch=z9hG4bK-g;received=192.0.2.7",
        "SIP/2.0/UDP 10.0.0.2:5067;rport=;rport=5072;branch=z9hG4bK-h",
        "SIP/2.0/UDP 10.0.0.2:5068;branch=z9hG4bK-i=j;received=192.0.2.7;received=192.0.2.8",
        "SIP/2.0/UDP 10.0.0.2;received=;rport=5073;branch=z9hG4bK-k",
        "SIP/2.0/UDP 10.0.0.2:50x9;received=192.0.2.7;branch=z9hG4bK-l",
        "SIP/2.0/UDP 10.0.0.2:5069;maddr=;received=192.0.2.7;branch=z9hG4bK-m",
        "SIP/2.0/UDP 10.0.0.2:5070 ;branch=z9hG4bK-n;rport=5074",
        "SIP/2.0/UDP 10.0.0.2:5070;branch=\"z9hG4bK-p;rport=1\";received=192.0.2.7",
        "SIP/2.0/UDP 10.0.0.2:5070;;branch=z9hG4bK-q;=5;rport=5075;",
        "SIP/2.0/UDP [2001:db8::5]:5070;branch=z9hG4bK-r;received=192.0.2.7",
        "SIP/2.0/UDP 10.0.0.2:5070;branch=z9hG4bK-s;\trport=5076",
        "SIP/2.0/UDP 10.0.0.2:5070;branch=z9hG4bK-[t];rport=5077",
    };
    for (const char* via : vias) {
        std::vector<std::vector<std::pair<int, std::string>>> sent, resent;
        // The traced pass runs first, so index 0 of both vectors is the way over the route steps
        // and index 1 the direct way. No address is expected by itself; what counts is that both
        // ways agree.
        for (const bool traced : {true, false}) {
            // The capture at level 9 is what turns route tracing on. It ends with the loop body,
            // so the second pass runs without it.
            std::unique_ptr<test_support::log_capture> log;
            if (traced)
                log = std::make_unique<test_support::log_capture>(log_category_sip, 9);
            sip_message r = sip_message::make_response(401, "Unauthorized", received(via, "REGISTER"));
            r.add_header("WWW-Authenticate", "Digest realm=\"example.net\",nonce=\"n1\"");
            send_packet(std::move(r));
            const std::vector<posted_message> out = packets(take_posted());
            ASSERT_EQ(out.size(), 1u) << via << " traced " << traced;
            // The whole field list is kept, with order and values, so that any difference between
            // the two ways shows.
            sent.push_back(out[0].fields);
            EXPECT_TRUE(pending_packets.empty()) << via << " traced " << traced;
            EXPECT_EQ(finished_answer_count(), 1u) << via << " traced " << traced;
            // The same request once more, as a peer repeats it when the answer was lost. It has to
            // be recognised and answered from the finished record, without a new answer being
            // built.
            sip_message again = received(via, "REGISTER");
            EXPECT_TRUE(message_repetition(again)) << via << " traced " << traced;
            const std::vector<posted_message> replay = packets(take_posted());
            ASSERT_EQ(replay.size(), 1u) << via << " traced " << traced;
            resent.push_back(replay[0].fields);
            clear_pending_packets();
        }
        EXPECT_EQ(sent[0], sent[1]) << via;
        EXPECT_EQ(resent[0], resent[1]) << via;
        // The repeated answer must equal the first one, not merely be the same in both passes.
        EXPECT_EQ(resent[1], sent[1]) << via;
    }
}

TEST_F(packet_sending, a_final_answer_takes_the_place_of_the_reliable_18x_with_its_timers)
{
    sip_message ringing = sip_message::make_response(180, "Ringing", received("SIP/2.0/UDP 192.0.2.7"));
    // The RSeq header makes this a reliable provisional answer, which is repeated until the peer
    // acknowledges it. That is why both timers run, unlike for a plain 180.
    ringing.add_header("RSeq", "1");
    send_packet(ringing);
    ASSERT_EQ(pending_packets.size(), 1u);
    sip_pending_packet* old = pending_packets.begin()->second.packet;
    EXPECT_TRUE(old->needs_retransmission);
    EXPECT_TRUE(old->retransmit_timer.armed());
    EXPECT_TRUE(old->transaction_timer.armed());
    // Keeps the old packet alive after it leaves pending_packets, so its timers can be looked at.
    // It also keeps its address from being used again, on which the pointer comparison below
    // depends.
    pending_packet* held = pending_packet::add_reference(old);

    // Another transaction (other From tag) is left alone.
    sip_message other = received("SIP/2.0/UDP 192.0.2.7");
    // The From tag is part of what tells transactions apart; with the same tag this 180 would
    // belong to the first call.
    other.from().set_tag("peer-2");
    send_packet(sip_message::make_response(180, "Ringing", other));
    ASSERT_EQ(pending_packets.size(), 2u);

    send_packet(sip_message::make_response(200, "OK", received("SIP/2.0/UDP 192.0.2.7")));
    // Still two: the 200 has replaced the reliable 180, and the 180 of "peer-2" has stayed.
    EXPECT_EQ(pending_packets.size(), 2u);
    for (const auto& [key, entry] : pending_packets)
        EXPECT_NE(entry.packet, old);
    // Its timers went with it: no retransmission, no time-out of a stale
    // answer.
    EXPECT_FALSE(old->retransmit_timer.armed());
    EXPECT_FALSE(old->transaction_timer.armed());
    // Only the reference taken above is left, so the old packet must not be read after the release
    // that follows.
    EXPECT_EQ(old->references, 1);
    pending_packet::release(held);

    // An unreliable 18x is not retransmitted; a 2xx to INVITE is.
    for (const auto& [key, entry] : pending_packets)
        EXPECT_EQ(entry.packet->needs_retransmission, entry.packet->message.status == 200);
}

TEST_F(packet_sending, requests_are_routed_by_their_target)
{
    test_support::log_capture log(log_category_sip, 9);
    struct case_ {
        const char* name;
        std::function<void(sip_message&)> set;
        const char* sent_to; // "udp 127.0.0.1 5060"; empty: not yet
        const char* waits;   // DNS queries awaited
    } cases[] = {
        {"loopback next hop", [](sip_message& m) { m.next_hop = "sip:loopback"; }, "udp 127.0.0.1 5060", ""},
        {"next hop without a scheme", [](sip_message& m) { m.next_hop = "192.0.2.70:5090"; },
         "udp 192.0.2.70 5090", ""},
        {"Route before the request URI",
         [](sip_message& m) { m.route().push_back(name_addr::from_text("<sip:192.0.2.50:5070;lr>")); },
         "udp 192.0.2.50 5070", ""},
        {"strict route: the next hop",
         [](sip_message& m) {
             m.route().push_back(name_addr::from_text("<sip:192.0.2.50:5070>"));
             m.strict_route = true;
             m.next_hop = "sip:192.0.2.51";
         },
         "udp 192.0.2.51 5060", ""},
        {"maddr of the target",
         [](sip_message& m) { m.request_uri() = sip_uri::from_text("sip:300@example.net;maddr=192.0.2.40;transport=tcp"); },
         "tcp 192.0.2.40 5060", ""},
        {"maddr with TLS takes 5061",
         [](sip_message& m) { m.request_uri() = sip_uri::from_text("sip:300@example.net;maddr=192.0.2.40;transport=TLS"); },
         "tls 192.0.2.40 5061", ""},
        {"enum=TRUE", [](sip_message& m) { m.request_uri() = sip_uri::from_text("sip:1234@E164.example;enum=TRUE"); },
         "", "NAPTR 4.3.2.1.e164.example"},
        {"enum of no number: the URI", [](sip_message& m) { m.request_uri() = sip_uri::from_text("sip:abc@example.com;enum=true"); },
         "", "NAPTR example.com"},
        {"host name", [](sip_message& m) { m.request_uri() = sip_uri::from_text("sip:300@example.net"); },
         "", "NAPTR example.net"},
    };
    for (const case_& c : cases) {
        sip_message m = request("OPTIONS", "sip:300@192.0.2.99");
        c.set(m);
        send_packet(m);
        const std::vector<posted_message> sent = packets(take_posted());
        std::string waits;
        // Only the query under way is expected: further steps wait until the first has been
        // answered.
        for (const std::string& q : dns_waits())
            waits += q;
        EXPECT_EQ(waits, c.waits) << c.name;
        if (*c.sent_to) {
            ASSERT_EQ(sent.size(), 1u) << c.name << log.all();
            EXPECT_EQ(sent[0].get(145) + " " + destination(sent[0]), c.sent_to) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        finish_dns_waits();
        clear_pending_packets();
    }
    EXPECT_TRUE(log.has("8 Converting phone 1234 into 4.3.2.1.e164.example")) << log.all();
}

TEST_F(packet_sending, a_cancel_follows_its_invite_and_requests_without_parties_are_not_sent)
{
    // Both requests belong to this dialog. The CANCEL has to repeat the CSeq number of the INVITE
    // instead of taking the next one.
    register_dialog_id("call-1@pbx", "from-1", 1);
    send_packet(request("INVITE", "sip:300@203.0.113.5"));
    send_packet(request("CANCEL", "sip:300@example.net"));
    const std::vector<posted_message> sent = packets(take_posted());
    ASSERT_EQ(sent.size(), 2u);
    // The CANCEL names another host, example.net, but must reach the server that got the INVITE.
    // It therefore goes to the INVITE's address without waiting for a DNS answer.
    EXPECT_EQ(destination(sent[1]), "203.0.113.5 5060");
    // The peer finds the transaction to cancel by its branch, so the two have to be equal although
    // the methods differ.
    EXPECT_EQ(branch_of(sent[1].via()), branch_of(sent[0].via()));
    // Cuts the header at the first blank, which leaves the number without the method.
    EXPECT_EQ(sent[1].header("CSeq").substr(0, sent[1].header("CSeq").find(' ')),
              sent[0].header("CSeq").substr(0, sent[0].header("CSeq").find(' ')));
    // The URI's steps stay as the alternatives behind it.
    sip_pending_packet* cancel = nullptr;
    for (const auto& [key, entry] : pending_packets)
        if (entry.packet->message.method.equals("CANCEL"))
            cancel = entry.packet;
    // The search ends with null if no CANCEL was filed, and the lines below read through the
    // pointer.
    ASSERT_NE(cancel, nullptr);
    ASSERT_EQ(cancel->route_steps.size(), 1u);
    EXPECT_EQ(str(cancel->route_steps.front()), "url sip:300@example.net");

    // Opened after the first two sends, so the comparison below covers only the lines of the three
    // incomplete requests.
    test_support::log_capture log(log_category_sip, 0);
    sip_message no_from = request("INVITE", "sip:300@192.0.2.7", "c-2");
    no_from.from() = name_addr();
    sip_message no_to = request("INVITE", "sip:300@192.0.2.7", "c-3");
    no_to.to() = name_addr();
    sip_message no_call_id = request("INVITE", "sip:300@192.0.2.7", "");
    // The INVITE and the CANCEL are still filed, so the later check compares with this count and
    // not with zero.
    const size_t filed = pending_packets.size();
    for (const sip_message& m : {no_from, no_to, no_call_id})
        send_packet(m);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"0 send_packet INVITE: From missing c-2",
                                                     "0 send_packet INVITE: To missing c-3",
                                                     "0 send_packet INVITE: Call-ID missing "}));
    EXPECT_EQ(pending_packets.size(), filed);
    EXPECT_TRUE(packets(take_posted()).empty());
}

TEST_F(packet_sending, preset_destinations_raise_the_route_limit_up_to_100)
{
    struct case_ {
        int lines;
        // The numbers fit a start of 50 with 4 added per line while the limit is still below 100:
        // 12 lines give 50 + 48 = 98, the 13th raises it to 102, and more lines change nothing.
        int limit;
    } cases[] = {{1, 54}, {2, 58}, {12, 98}, {13, 102}, {30, 102}};
    for (const case_& c : cases) {
        sip_message m = request("OPTIONS", "sip:300@192.0.2.99");
        std::string lines;
        // Each line is one complete destination: transport, address and port. The last number of
        // the address counts up from 100, so the first line is 192.0.2.100.
        for (int i = 0; i < c.lines; ++i)
            lines += "udp 192.0.2." + std::to_string(100 + i) + " 5060\r\n";
        m.destination = ss(lines);
        send_packet(m);
        ASSERT_EQ(pending_packets.size(), 1u);
        const sip_pending_packet* p = pending_packets.begin()->second.packet;
        EXPECT_EQ(p->route_limit, c.limit) << c.lines;
        EXPECT_EQ(int(p->route_steps.size()), c.lines - 1) << "the first was sent";
        const std::vector<posted_message> sent = packets(take_posted());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(destination(sent[0]), "192.0.2.100 5060");
        clear_pending_packets();
    }
}

// On this path the connection is already known, so there are no route steps and nothing is filed
// for a repetition. Which fields are posted depends on the call port and on the method.
TEST_F(packet_sending, the_websocket_path_posts_once_without_a_pending_packet)
{
    // Port 4 is a WebRTC port, port 5 is not; for port 5 it is the wrtc=true in the URI that marks
    // the client as a browser.
    w.ports[4] = sip_port_info{true, true, "call-1@pbx", 9, 0};
    w.ports[5] = sip_port_info{true, false, "call-1@pbx", 9, 0};
    struct case_ {
        const char* name;
        std::function<sip_message()> make;
        std::vector<int> tags;
        const char* allocated;
    } cases[] = {
        {"response on a WebRTC port",
         [] {
             sip_message r = sip_message::make_response(200, "OK", received("SIP/2.0/WSS x.invalid"));
             r.port = 4;
             return r;
         },
         {19, 64, 66, 73, 88, 126, 127}, "allocate_ports 4"},
        {"request of the WebRTC port's dialog: once, for every method",
         [] {
             sip_message m = request("BYE", "sip:300@x.invalid");
             m.port = 4;
             return m;
         },
         {64, 66, 73, 88, 127}, ""},
        {"INVITE to a browser client (wrtc=true)",
         [] {
             sip_message m = request("INVITE", "sip:300@x.invalid;wrtc=true");
             m.port = 5;
             return m;
         },
         {17, 19, 64, 66, 73, 85, 88, 126, 127}, "allocate_ports 5"},
        {"anything else", [] { return request("MESSAGE", "sip:300@x.invalid"); }, {66, 73, 88}, ""},
    };
    for (const case_& c : cases) {
        w.calls.clear();
        // Sets the RTP port back to 0, so that a case on port 4 has reason to allocate one. The
        // BYE does not do so even then, and field 126 is absent from it.
        w.ports[4].rtp_port = 0;
        sip_message m = c.make();
        m.websocket = true;
        m.connection = "tls:8";
        send_packet(m);
        const std::vector<posted_message> sent = packets(take_posted());
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sorted(sent[0].tags()), c.tags) << c.name;
        EXPECT_EQ(sent[0].get(66), "tls:8") << c.name;
        // Compares the whole list of calls, so an allocation that is not expected, or a second
        // one, fails as well.
        EXPECT_EQ(w.calls, *c.allocated ? std::vector<std::string>{c.allocated} : std::vector<std::string>{})
            << c.name;
        EXPECT_TRUE(pending_packets.empty()) << c.name;
    }
}

TEST_F(packet_sending, send_a_packet_checks_the_call_port_and_picks_the_trunk_socket)
{
    test_support::log_capture log(log_category_sip, 9);
    w.trunk_ports["gw"] = 5062;
    // The first value is false: this port no longer holds a dialog, and the INVITE sent from it
    // below has to be refused.
    w.ports[6] = sip_port_info{false, false, "", 0, 0};
    // An INVITE of a port that no longer holds its dialog is not sent.
    sip_message invite = request("INVITE", "sip:300@192.0.2.7");
    invite.port = 6;
    send_packet(invite);
    EXPECT_TRUE(log.has("6 Port 6: Don't send INVITE on expired port")) << log.all();
    // A request of a trunk with its own SIP port leaves from that socket.
    sip_message options = request("OPTIONS", "sip:300@192.0.2.7");
    options.trunk_name = "gw";
    send_packet(options);
    // A TCP destination without a port is not sent, with a line.
    sip_message tcp = request("OPTIONS", "sip:300@192.0.2.7");
    // A preset destination is used instead of the URI. Its port of 0 is not replaced by a default,
    // so the packet is refused.
    tcp.destination = "tcp 192.0.2.80 0";
    send_packet(tcp);
    EXPECT_TRUE(log.has("3 send_a_packet: No port for tcp destination 192.0.2.80")) << log.all();

    const std::vector<posted_message> sent = packets(take_posted());
    // Of the three requests only the one of the trunk is posted.
    ASSERT_EQ(sent.size(), 1u) << log.all();
    // The socket is named by the trunk's own port, 5062, while the destination stays that of the
    // request URI.
    EXPECT_EQ(sent[0].get(66), "trunk:5062");
    EXPECT_EQ(destination(sent[0]), "192.0.2.7 5060");
    EXPECT_FALSE(sent[0].has(145)) << "post_packet_send_reply";
}

// ---- against a real peer ----

namespace {

// Reads the named column of the last row that is not empty. sipp adds a row each time it reports,
// so the last one has the final totals. Cells are separated by ";". A column that is not found
// gives "missing", which equals no expected number.
std::string stat_column(const std::string& csv, const std::string& name)
{
    std::istringstream lines(csv);
    std::string header, line, last;
    std::getline(lines, header);
    while (std::getline(lines, line))
        if (!line.empty())
            last = line;
    auto cells = [](const std::string& text) {
        std::vector<std::string> out;
        std::string cell;
        std::istringstream in(text);
        while (std::getline(in, cell, ';'))
            out.push_back(cell);
        return out;
    };
    const std::vector<std::string> names = cells(header), values = cells(last);
    // Bounded by both lists, since the last row may have fewer cells than the header.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == name)
            return values[i];
    return "missing";
}

} // namespace

// sipp's built-in answering scenario receives a call that the send path
// makes: INVITE, ACK and BYE leave through send_packet as message 57, are
// assembled as the control half does and sent from a loopback socket.
TEST_F(packet_sending, sipp_uas_answers_a_call_sent_through_send_packet)
{
    udp_socket socket;
    ASSERT_TRUE(socket.open(0, ip_text_to_bytes("127.0.0.1"), true));
    // Opened with port 0, the socket gets a free port from the system; the real one is in bound,
    // and the Via and Contact have to name it for answers to arrive.
    const address_port local = socket.bound;
    const int sipp_port = net_test::free_port(SOCK_DGRAM);
    // mkdtemp writes the name it chose into its argument, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/pbx_sipp_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string stat_file = dir + "/stat.csv";
    // The exec puts sipp in the place of the shell, so the exit status waited for is its own. With
    // -m 1 it ends after one call, and -timeout ends it if the call never completes. It runs in
    // the new directory, which keeps the files it writes there.
    peer::process sipp("cd " + dir + " && exec sipp -sn uas -m 1 -i 127.0.0.1 -p " + std::to_string(sipp_port) +
                       " -timeout 20s -nostdin -trace_stat -stf " + stat_file);
    // sipp is ready when its port is bound.
    ASSERT_TRUE(net_test::wait_udp_bound(sipp_port)) << "sipp did not start";

    std::vector<std::string> wire;
    // The control half's side: every message 57 assembled and sent.
    auto deliver = [&] {
        for (const posted_message& m : packets(take_posted())) {
            shared_string method;
            // Assembly puts the local address and port in place of the placeholders, which turns
            // field 73 into the text for the wire.
            const shared_string text = assemble_sip_packet(ss(m.get(73)), local, "20000", "udp", method);
            socket.destination = address_port(ss(m.get(4)), std::stoi(m.get(101)));
            socket.send(text.data(), text.length());
            wire.push_back(str(text));
        }
    };
    // Waits up to 10 seconds for a response with this status. Requests and other responses, such
    // as the 180 before the 200, are read and dropped. On a time-out it returns an empty message,
    // so the caller's check of the status fails.
    auto receive = [&](int status) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{socket.handle, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            shared_string data;
            address_port sender;
            // One wake-up of poll can stand for several datagrams, so the socket is read until
            // nothing is left.
            while (socket.receive(data, sender)) {
                sip_message m = sip_message::from_text(data);
                if (!m.is_request && m.status == status)
                    return m;
            }
        }
        return sip_message();
    };

    register_dialog_id("call-1@pbx", "from-1", 1);
    const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp_port);
    sip_message invite = request("INVITE", target.c_str());
    invite.contact().push_back(name_addr::from_text("<sip:201@{x-pre-adr}:{x-pre-port}>"));
    send_packet(invite);
    deliver();
    const sip_message ok = receive(200);
    ASSERT_EQ(ok.status, 200) << sipp.output();
    // The To tag is given by the answering side and completes the dialog. Without it in ACK and
    // BYE, copied from this answer below, they would not belong to the call.
    ASSERT_FALSE(ok.to().tag().empty());

    sip_message ack = request("ACK", target.c_str());
    ack.to() = ok.to();
    send_packet(ack);
    sip_message bye = request("BYE", target.c_str());
    bye.to() = ok.to();
    send_packet(bye);
    // ACK and BYE go out in one delivery, in the order they were posted, so sipp gets the ACK
    // first.
    deliver();
    EXPECT_EQ(receive(200).status, 200) << "sipp answers the BYE";
    // Has to come before the statistics are read: the file is complete only when sipp has ended.
    ASSERT_TRUE(sipp.wait(20000)) << sipp.output();
    EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();

    std::ifstream in(stat_file);
    std::stringstream csv;
    csv << in.rdbuf();
    // sipp marks its cumulative columns with (C), so these count the whole run and not the last
    // interval.
    EXPECT_EQ(stat_column(csv.str(), "SuccessfulCall(C)"), "1") << csv.str();
    EXPECT_EQ(stat_column(csv.str(), "FailedCall(C)"), "0") << csv.str();
    std::filesystem::remove_all(dir);

    ASSERT_EQ(wire.size(), 3u);
    // The INVITE's number is read from the wire; the 6 skips the text "CSeq: ". The ACK has to
    // repeat this number, and the BYE, as the next request of the dialog, has the number after it.
    const int n = std::stoi(wire[0].substr(wire[0].find("CSeq: ") + 6));
    EXPECT_EQ(wire[1].rfind("ACK " + target + " SIP/2.0\r\n", 0), 0u) << wire[1];
    EXPECT_NE(wire[1].find("CSeq: " + std::to_string(n) + " ACK\r\n"), std::string::npos) << wire[1];
    EXPECT_NE(wire[2].find("CSeq: " + std::to_string(n + 1) + " BYE\r\n"), std::string::npos) << wire[2];
    // Shows that both placeholders of the Via were replaced by the address the socket is bound to.
    EXPECT_NE(wire[2].find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(local.port) + ";branch=z9hG4bK-"),
              std::string::npos)
        << wire[2];
}

} // namespace packet_sending_test_cpp
