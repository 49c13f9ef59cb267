// The receive filter in the server half: drops, keep-alive answers, the
// facts of arrival, the Via correction, closed connections and the
// placeholder URI. Messages posted to the control half are read back from
// the bus queue; travel_forward and travel_backward are recorded.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "callport/port_table.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "net/access_list.h"
#include "presence/reg_in.h"
#include "sip/neighbours.h"
#include "sip/packet_msgs.h"
#include "sip/receive_filter.h"
#include "sip/sip_message.h"
#include "send_fixture.h"
#include "sip/trunk_table.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace receive_filter_test_cpp {

using namespace pbx;
using sip_test::ap;
using sip_test::posted_message;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

// A copy by value of what the filter hands on, taken during the call. The seams get the message by
// reference, so tests that look at it after the filter has returned read this record instead.
// top_via stays empty when the message has no Via.
struct arrival {
    std::string method;
    std::string connection;
    int transport = 0;
    bool trusted = false;
    bool websocket = false;
    std::string top_via;
    std::string received;
    std::string text;
    std::string source, local;
    int64_t arrived_at = 0;
};
// Kept at namespace scope because the seam lambdas capture nothing. Requests and responses both
// land here, so its size counts packets let through in either direction.
std::vector<arrival> forwarded;
// Gains one entry for each trunk lookup, match or not, so its size shows whether the domain check
// got as far as the trunks.
std::vector<std::string> trunk_asks;
bool trunk_matches = false;
bool answer_requests = false;

// The text comes as its own argument because the two seams get it differently: travel_forward is
// handed it beside the message, travel_backward has to ask the message. The Via list is tested for
// empty first, since front() on an empty list is undefined.
arrival arrival_of(const sip_message& m, const shared_string& text)
{
    return arrival{str(m.method), str(m.connection), m.transport, m.trusted, m.websocket,
                   m.via().empty() ? "" : str(m.via().front()), str(m.received), str(text),
                   str(ip_port_to_string(m.source)), str(ip_port_to_string(m.local)), m.arrived_at};
}

// Deliberately not in alphabetical order: the scanner test expects the logged list sorted by byte
// value, capitals before small letters and "sip-scan" before "siparmyknife".
const char* const default_agents =
    "sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar CSipSimple SIVuS Gulp sipv smap "
    "friendly-request VaxIPUserAgent VaxSIPUserAgent siparmyknife PortSIP pplsip";

std::string request_text(const std::string& method, const std::string& extra = "",
                         const std::string& host = "pbx.example", const std::string& call_id = "cid-1")
{
    return method + " sip:201@" + host + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport\r\n"
           "From: <sip:300@example.net>;tag=peer-1\r\n"
           "To: <sip:201@pbx.example>\r\n"
           "Call-ID: " + call_id + "\r\n"
           "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Runs the filter with its neighbours replaced: the two travel seams and the trunk lookup are
// recorders, while registration and call port questions go to the real functions. The filter, the
// access list and the domain names are global state, so they are emptied both before and after
// each test.
class receive_filter : public sip_test::send_fixture {
protected:
    // The base fixture is set up first and the seams are replaced after it. A test that needs
    // another travel_forward assigns its own later, in its body.
    void SetUp() override
    {
        send_fixture::SetUp();
        forwarded.clear();
        trunk_asks.clear();
        trunk_matches = false;
        answer_requests = false;
        reset_receive_filter();
        access_list_clear();
        server_domain_names.clear();
        // Records the request before answering it, so a test sees the message as the filter passed
        // it. With answer_requests set, a 200 built from the same request goes out through
        // send_packet, which is what the repetition test relies on.
        sip_neighbours.travel_forward = [](sip_message& m, const shared_string& text) {
            forwarded.push_back(arrival_of(m, text));
            if (answer_requests) {
                sip_message answer = sip_message::make_response(200, "Ok", m);
                send_packet(answer);
            }
        };
        sip_neighbours.travel_backward = [](sip_message& m) { forwarded.push_back(arrival_of(m, m.text())); };
        // The registrar's and the call ports' own answers, over the real
        // binding and port maps the tests fill (send_fixture restores them).
        sip_neighbours.has_registration = has_binding;
        sip_neighbours.stream_closed = remove_stream_bindings;
        sip_neighbours.has_call_port = has_call_id_port;
        sip_neighbours.find_call_port = find_port;
        sip_neighbours.call_port_info = call_port_info;
        sip_neighbours.find_trunk = [](const sip_message&) {
            trunk_asks.push_back("trunk");
            return shared_string(trunk_matches ? "t1" : "");
        };
    }
    // Undoes SetUp in reverse: this class's global state goes first, the base fixture last.
    void TearDown() override
    {
        server_domain_names.clear();
        access_list_clear();
        reset_receive_filter();
        send_fixture::TearDown();
    }

    // Calls the filter directly, without the bus. The connection label and the transport are
    // independent arguments: a test that passes only "tcp" still arrives on the label "udp:0",
    // which is why the refusal over TCP is expected to be answered to udp:0.
    void receive(const std::string& text, const char* transport = "udp", const address_port& source = peer,
                 const char* connection = "udp:0")
    {
        sip_receive_filter(connection, ss(text), source, ap("192.0.2.1", 5060), transport);
    }

    // The keep-alive answers posted (message 57), as start lines.
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        // take_posted empties the queue, so messages of other types are discarded here too and a
        // second call sees only what was posted since. Field 66 is the connection the answer
        // leaves by.
        for (const posted_message& m : take_posted())
            if (m.type == 57)
                out.push_back(m.start_line() + " -> " + m.get(66));
        return out;
    }

    // Static because it serves as a default argument of receive, which a non-static member cannot
    // do. The address equals the sent-by of request_text, but the port is 40000 rather than 5060.
    static inline const address_port peer = ap("10.0.0.5", 40000);
};

} // namespace

// Message 38 from the control half reaches the filter with every byte of
// the packet, its connection, both ends and its transport.
TEST_F(receive_filter, packets_over_the_bus_arrive_with_their_bytes_and_ends)
{
    // Made before register_packet_handlers, which writes into the global handler table, so that it
    // takes hold of the table as it was.
    test_support::seam_override<decltype(bus_handlers.to_server)> saved(bus_handlers.to_server);
    register_packet_handlers();
    EXPECT_EQ(bus_handlers.to_server[to_server::receive_packet], &soap_receive_packet);
    struct case_ {
        const char* connection;
        const char* sender;
        int sender_port;
        const char* local;
        const char* transport;
        int transport_number;
    };
    // One IPv4 and one IPv6 pair, with different local ends and ports, so that swapped ends or a
    // lost port would show in the comparison.
    const case_ cases[] = {
        {"udp:0", "192.0.2.7", 5062, "198.51.100.1", "udp", 1},
        {"tls:17", "2001:db8::7", 5061, "2001:db8::1", "tls", 3},
    };
    // Every byte value, a NUL and a line end inside: nothing is re-encoded.
    std::string body;
    // The counter is an int because an eight-bit one could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c)
        body.push_back(char(c));
    for (const case_& c : cases) {
        SCOPED_TRACE(c.connection);
        forwarded.clear();
        const address_port sender = ap(c.sender, c.sender_port);
        const address_port local = ap(c.local, 5060);
        // The connection label doubles as Call-ID, so the second packet does not look like a
        // repeat of the first.
        std::string text = request_text("MESSAGE", "Content-Type: application/octet-stream\r\n", "pbx.example",
                                        c.connection);
        // "Content-Length: 0" is 17 characters long, and exactly these are replaced. The blank
        // line after them stays, so the 256 body bytes can simply be appended; a length that
        // disagreed with the body could get the packet refused.
        text.replace(text.find("Content-Length: 0"), 17, "Content-Length: 256");
        text += body;
        // The network base's order: label, packet, local end, remote end.
        post_packet_received(ss(c.connection), ss(text), local, sender, ss(c.transport));
        // Posting only queues the message; the filter runs when the server half works through its
        // queue here.
        pbxsrv_soap();
        // An ASSERT, because the checks below index the first element and would read past an empty
        // vector.
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].text, text);
        EXPECT_EQ(forwarded[0].connection, c.connection);
        EXPECT_EQ(forwarded[0].transport, c.transport_number);
        EXPECT_EQ(forwarded[0].source, str(ip_port_to_string(sender)));
        EXPECT_EQ(forwarded[0].local, str(ip_port_to_string(local)));
    }

    // A datagram's arrival goes with it, as the receiver read it from the
    // kernel: the message tells how long it has waited.
    forwarded.clear();
    // Three times the counter frequency lies well in the past, so an arrival stamped by the
    // filter's own clock could not equal it by chance.
    const int64_t arrived = ticks_now() - 3 * counter_frequency;
    post_packet_received_at(ss("udp:0"), ss(request_text("INVITE")), ap("192.0.2.1", 5060), peer, ss("udp"),
                            arrived);
    pbxsrv_soap();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].arrived_at, arrived);
    EXPECT_EQ(forwarded[0].method, "INVITE");

    // Missing fields reach the filter empty; without an arrival the
    // message counts as arrived when the filter took it.
    forwarded.clear();
    // Read before posting. Together with the later reading it brackets the filter's own stamp,
    // whose exact value the test cannot know.
    const int64_t before = ticks_now();
    // Only field 73, the packet text, is sent. Connection, both ends and transport are left out,
    // and the transport then reads 0, a number that none of the named transports in these tests
    // has.
    pbxsrv_post(tlv_encode(to_server::receive_packet, tlv_encode(73, ss(request_text("MESSAGE")))));
    pbxsrv_soap();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].connection, "");
    EXPECT_EQ(forwarded[0].transport, 0);
    EXPECT_EQ(forwarded[0].source, str(ip_port_to_string(address_port())));
    EXPECT_GE(forwarded[0].arrived_at, before);
    EXPECT_LE(forwarded[0].arrived_at, ticks_now());
}

TEST_F(receive_filter, arrival_facts_and_websocket_marks)
{
    // The ws row has a tcp label and the same transport number as tls, 3, so the number alone does
    // not tell the two apart; the websocket mark does. It is also the only row expected to be
    // trusted.
    struct case_ {
        const char* transport;
        const char* connection;
        int number;
        bool ws;
    } const cases[] = {
        {"udp", "udp:0", 1, false},
        {"tcp", "tcp:7", 2, false},
        {"tls", "tls:8", 3, false},
        {"ws", "tcp:9", 3, true},
    };
    for (const case_& c : cases) {
        forwarded.clear();
        receive(request_text("OPTIONS"), c.transport, peer, c.connection);
        ASSERT_EQ(forwarded.size(), 1u) << c.transport;
        EXPECT_EQ(forwarded[0].connection, c.connection);
        EXPECT_EQ(forwarded[0].transport, c.number);
        EXPECT_EQ(forwarded[0].trusted, c.ws);
        EXPECT_EQ(forwarded[0].websocket, c.ws);
        EXPECT_EQ(forwarded[0].text, request_text("OPTIONS"));
    }
    // One for each of the four rows above; the later counts build on this number.
    EXPECT_EQ(sip_packets_received.load(), 4u);

    // WebSocket arrivals are looked up in the access list as TCP.
    test_support::log_capture log(log_category_sip, 9);
    // Blocks this single address, and for TCP only. The false makes it a blocking entry; the
    // domain test passes true to let the same source through.
    access_list_add_temporary(peer, 32, false, access_tcp, 60, shared_string("test"));
    forwarded.clear();
    receive(request_text("OPTIONS"), "ws");
    receive(request_text("OPTIONS"), "tls");
    EXPECT_TRUE(forwarded.empty());
    // Two packets were dropped, over ws and over tls, yet the line appears once: the second drop
    // from the same source adds no further line.
    EXPECT_EQ(log.count("9 Traffic from 10.0.0.5 ignored"), 1) << log.all();
    // The entry covers TCP only, so the same address still gets through over UDP. That is the
    // fifth counted packet: four from the loop, none from the two blocked ones, one here.
    receive(request_text("OPTIONS"), "udp");
    EXPECT_EQ(forwarded.size(), 1u);

    // Packets of 1 to 4 bytes and the blocked ones are not counted.
    EXPECT_EQ(sip_packets_received.load(), 5u);
    // Four bytes, the upper end of the range that is left out of the count.
    receive("\r\n\r\n");
    EXPECT_EQ(sip_packets_received.load(), 5u);
}

// A reader that keeps the request takes over the entry the filter parsed it
// in: the message stays where it is, whole. Any other message is moved in.
TEST_F(receive_filter, a_kept_request_keeps_its_place)
{
    // Static so that the lambda, which captures nothing, can reach it. A std::list keeps its
    // elements in place when others are added, so the address compared at the end is still that of
    // the first message.
    static std::list<sip_message> kept;
    static const sip_message* handed = nullptr;
    kept.clear();
    sip_neighbours.travel_forward = [](sip_message& m, const shared_string&) {
        handed = &m;
        // The request is taken over in place, so m still refers to a whole message afterwards and
        // m.text() on the next line is valid. After an ordinary move it would not be.
        keep_request(kept, std::move(m));
        sip_message other = sip_message::from_text(m.text());
        keep_request(kept, std::move(other));
        // The second message did not come from the filter, so its content was moved into a new
        // element and the source is left without its text.
        EXPECT_TRUE(other.text().empty());
    };
    receive(request_text("REGISTER"));
    ASSERT_EQ(kept.size(), 2u);
    // Equal addresses prove that the filter's own entry went into the list, not a copy or a moved
    // message.
    EXPECT_EQ(&kept.front(), handed);
    for (const sip_message& m : kept) {
        EXPECT_EQ(str(m.text()), request_text("REGISTER"));
        EXPECT_EQ(str(m.call_id()), "cid-1");
        EXPECT_EQ(str(m.from().tag()), "peer-1");
    }
    EXPECT_EQ(str(kept.front().connection), "udp:0");
    // Outside the filter every message is moved in.
    sip_message alone = sip_message::from_text(ss(request_text("OPTIONS")));
    keep_request(kept, std::move(alone));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_NE(&kept.back(), &alone);
    EXPECT_EQ(str(kept.back().method), "OPTIONS");
    // The list is static and would otherwise hold its messages beyond the test.
    kept.clear();
}

TEST_F(receive_filter, user_agent_list_parsing)
{
    // Runs of blanks separate names without making empty ones, and inside quotes they shrink to a
    // single blank, so "Two  Words" becomes "Two Words". A quote that is not closed drops its own
    // text but keeps the names before it.
    struct case_ {
        const char* setting;
        std::vector<std::string> names;
    } const cases[] = {
        {"a  b", {"a", "b"}},
        {"\"Foo Bar\" baz", {"Foo Bar", "baz"}},
        {"\"One\" \"Two  Words\" x", {"One", "Two Words", "x"}},
        {"a \"never closed", {"a"}},
        {"", {}},
    };
    for (const case_& c : cases) {
        std::vector<std::string> names;
        for (const shared_string& n : parse_user_agent_list(c.setting))
            names.push_back(str(n));
        EXPECT_EQ(names, c.names) << c.setting;
    }
}

TEST_F(receive_filter, scanners_are_dropped_by_the_first_word_of_their_user_agent)
{
    test_support::log_capture log(log_category_sip, 9);
    server_setting("blacklist_user_agent", default_agents);
    // The first word is cut at the slash and compared whole, with case. "friendly-scanner/1.0"
    // gives "friendly-scanner" and is dropped; "friendly-scanner2/1.0" gives "friendly-scanner2",
    // which is not listed, and passes. In "Phone friendly-scanner" the word compared is "Phone".
    struct case_ {
        const char* user_agent;
        bool passes;
    } const cases[] = {
        {"friendly-scanner/1.0", false},
        {"friendly-scanner", false},
        {"sipvicious 0.2", false},
        {"Friendly-Scanner/1.0", true},
        {"friendly-scanner2/1.0", true},
        {"Phone friendly-scanner", true},
    };
    for (const case_& c : cases) {
        forwarded.clear();
        receive(request_text("INVITE", std::string("User-Agent: ") + c.user_agent + "\r\n"));
        EXPECT_EQ(forwarded.size(), c.passes ? 1u : 0u) << c.user_agent;
    }
    EXPECT_TRUE(log.has("9 Traffic from 10.0.0.5 ignored because of user-agent friendly-scanner")) << log.all();
    // Six requests, but one line: the list is announced when the setting is taken up, not for each
    // packet. The setting changed further down is announced anew.
    EXPECT_EQ(log.count("5 Ignore traffic from user-agents \"CSipSimple\" \"Gulp\" \"PortSIP\" \"SIVuS\" "
                        "\"VaxIPUserAgent\" \"VaxSIPUserAgent\" \"friendly-request\" \"friendly-scanner\" \"iWar\" "
                        "\"pplsip\" \"sip-scan\" \"siparmyknife\" \"sipcli\" \"sipsak\" \"sipv\" \"sipvicious\" "
                        "\"smap\" \"sundayddr\""),
              1)
        << log.all();

    // A quoted two-word name matches only a product named so; the header's
    // first word alone never does. Responses are never checked.
    server_setting("blacklist_user_agent", "\"Evil Phone\"");
    forwarded.clear();
    receive(request_text("INVITE", "User-Agent: Evil Phone/2\r\n"));
    receive("SIP/2.0 200 Ok\r\nVia: SIP/2.0/UDP 10.0.0.5\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n"
            "User-Agent: friendly-scanner\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(forwarded.size(), 2u);
    EXPECT_TRUE(log.has("5 Ignore traffic from user-agents \"Evil Phone\"")) << log.all();
}

TEST_F(receive_filter, unknown_domains_are_checked_in_order)
{
    test_support::log_capture log(log_category_sip, 9);
    server_setting("ignore_wrong_domain", "true");
    // The key is in small letters while the first row asks for "PBX.example", so that row also
    // shows that the host is matched without regard to case.
    server_domain_names[ss("pbx.example")] = 1;
    // Only the key matters here: the check asks whether a registration with this Call-ID exists,
    // so an entry with default contents is enough.
    registration_map.try_emplace(ss("reg-cid"));
    port_callid_map.insert(ss("port-cid"), 5);

    // trunk_asks shows the order of the checks. A known host or a localhost domain settles the
    // matter before the trunk lookup, hence 0. The registration and call port rows pass by their
    // Call-ID but still count 1, so the trunks were asked before them.
    struct case_ {
        const char* name;
        std::string host;
        std::string call_id;
        bool trunk;
        bool localhost;
        bool passes;
        int trunk_asks;
    } const cases[] = {
        {"known host", "PBX.example", "x", false, false, true, 0},
        {"localhost domain", "other.example", "x", false, true, true, 0},
        {"trunk", "other.example", "x", true, false, true, 1},
        {"registration", "other.example", "reg-cid", false, false, true, 1},
        {"call port", "other.example", "port-cid", false, false, true, 1},
        {"unknown", "other.example", "x", false, false, false, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        forwarded.clear();
        trunk_asks.clear();
        // Cleared for each row, so the line looked for below must come from this packet.
        log.clear();
        trunk_matches = c.trunk;
        if (c.localhost)
            server_domain_names[ss("localhost")] = 1;
        receive(request_text("INVITE", "", c.host, c.call_id));
        // A localhost entry lets other.example through, so it must be gone before the next row or
        // the unknown domain would pass as well. Where it was not added, erasing does nothing.
        server_domain_names.erase(ss("localhost"));
        EXPECT_EQ(forwarded.size(), c.passes ? 1u : 0u);
        EXPECT_EQ(int(trunk_asks.size()), c.trunk_asks);
        if (!c.passes) {
            EXPECT_TRUE(log.has("9 Traffic from 10.0.0.5 ignored because domain other.example was not found"))
                << log.all();
        }
    }

    // A listed source skips the check, and so does every source with the
    // setting off.
    access_list_add_temporary(peer, 32, true, access_udp, 60, shared_string("test"));
    forwarded.clear();
    receive(request_text("INVITE", "", "other.example"));
    // The listed source is removed before the second packet, so that one can pass only because the
    // setting is off.
    access_list_clear();
    server_setting("ignore_wrong_domain", "false");
    receive(request_text("INVITE", "", "other.example"));
    EXPECT_EQ(forwarded.size(), 2u);

    registration_map.clear();
    port_callid_map.clear();
}

TEST_F(receive_filter, keep_alives_are_answered_here)
{
    const std::string notify = request_text("NOTIFY", "Event: Keep-Alive\r\n");
    const std::string ping = request_text("PING");
    // NOTIFY is answered here over UDP only and needs exactly the Keep-Alive event; over TCP, or
    // with "keep-alive2", it travels on. PING is answered over TLS too, but not without a Via.
    struct case_ {
        const char* name;
        std::string text;
        const char* transport;
        bool answered;
    } const cases[] = {
        {"notify over udp", notify, "udp", true},
        {"notify over tcp", notify, "tcp", false},
        {"notify with another event", request_text("NOTIFY", "Event: keep-alive2\r\n"), "udp", false},
        {"ping over tls", ping, "tls", true},
        {"ping without via", "PING sip:x SIP/2.0\r\nCall-ID: p\r\nCSeq: 1 PING\r\n\r\n", "udp", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        forwarded.clear();
        // Throws away what earlier rows left in the queue, so answers() reports on this row alone.
        take_posted();
        // A label other than the default, so the expected "-> udp:2" shows that the answer leaves
        // by the connection the request came in on.
        receive(c.text, c.transport, peer, "udp:2");
        const std::vector<std::string> posted = answers();
        if (c.answered) {
            EXPECT_EQ(posted, std::vector<std::string>{"SIP/2.0 200 Keep Alive -> udp:2"});
            EXPECT_TRUE(forwarded.empty());
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(forwarded.size(), 1u);
        }
    }
}

// A message the framing reads one way and the parser another, or with a
// number that does not fit, is refused as a whole: a request gets 400
// (over UDP as over TCP) and goes no further, a response is dropped.
TEST_F(receive_filter, malformed_messages_are_refused_whole)
{
    test_support::log_capture log(log_category_sip, 5);
    // Holds no CSeq and no Content-Length: each row adds its own, and a second copy from here
    // would change which fault is found.
    const std::string head = "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-m\r\n"
                             "From: <sip:300@example.net>;tag=peer-1\r\n"
                             "To: <sip:201@pbx.example>\r\n"
                             "Call-ID: bad-1\r\n";
    // The large numbers are chosen to look harmless once cut short. 4294967296 is 2^32 and becomes
    // 0 in 32 bits, 4294967301 becomes 5, and 36893488147419103232 is 2^65, which is 0 even in 64
    // bits. 2147483648 is just one above the largest CSeq accepted. The header "l" is the short
    // form of Content-Length, so it counts as a second length.
    struct case_ {
        const char* name;
        std::string text;
        const char* transport;
        const char* answer; // "" when dropped without a word
        const char* fault;
    } const cases[] = {
        {"two lengths over udp",
         "MESSAGE sip:201@pbx.example SIP/2.0\r\n" + head +
             "CSeq: 1 MESSAGE\r\nContent-Length: 5\r\nl: 9\r\n\r\nhellohello",
         "udp", "SIP/2.0 400 Bad Request -> udp:0", "Conflicting Content-Length"},
        {"two lengths over tcp",
         "INVITE sip:201@pbx.example SIP/2.0\r\n" + head +
             "CSeq: 1 INVITE\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc",
         "tcp", "SIP/2.0 400 Bad Request -> udp:0", "Conflicting Content-Length"},
        {"length past 32 bits",
         "OPTIONS sip:201@pbx.example SIP/2.0\r\n" + head +
             "CSeq: 1 OPTIONS\r\nContent-Length: 4294967296\r\n\r\n",
         "udp", "SIP/2.0 400 Bad Request -> udp:0", "Bad Content-Length"},
        {"oversized CSeq",
         "OPTIONS sip:201@pbx.example SIP/2.0\r\n" + head + "CSeq: 36893488147419103232 OPTIONS\r\n\r\n", "udp",
         "SIP/2.0 400 Bad Request -> udp:0", "Bad CSeq"},
        {"CSeq of 2^31",
         "OPTIONS sip:201@pbx.example SIP/2.0\r\n" + head + "CSeq: 2147483648 OPTIONS\r\n\r\n", "udp",
         "SIP/2.0 400 Bad Request -> udp:0", "Bad CSeq"},
        {"Request-URI in angle brackets",
         "INVITE <sip:201@pbx.example> SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
         "udp", "SIP/2.0 400 Bad Request -> udp:0", "Bad Request-URI"},
        {"status past 32 bits",
         "SIP/2.0 4294967301 Ok\r\n" + head + "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", "udp", "",
         "Bad status code"},
        {"other version", "OPTIONS sip:201@pbx.example SIP/3.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", "udp",
         "SIP/2.0 505 Version Not Supported -> udp:0", "Unsupported SIP version"},
        {"other scheme", "OPTIONS im:201@pbx.example SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", "udp",
         "SIP/2.0 416 Unsupported URI Scheme -> udp:0", "Unsupported URI scheme"},
        {"unknown requirement",
         "INVITE sip:201@pbx.example SIP/2.0\r\n" + head + "Require: nothingyet\r\nCSeq: 1 INVITE\r\n\r\n", "udp",
         "SIP/2.0 420 Bad Extension -> udp:0", "Unsupported requirement"},
        {"length past the datagram",
         "MESSAGE sip:201@pbx.example SIP/2.0\r\n" + head + "CSeq: 1 MESSAGE\r\nContent-Length: 9999\r\n\r\nhi",
         "udp", "SIP/2.0 400 Bad Request -> udp:0", "Content-Length larger than message"},
        {"ACK with two lengths",
         "ACK sip:201@pbx.example SIP/2.0\r\n" + head + "CSeq: 1 ACK\r\nl: 0\r\nl: 1\r\n\r\n", "udp", "",
         "Conflicting Content-Length"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        forwarded.clear();
        take_posted();
        log.clear();
        receive(c.text, c.transport);
        const std::vector<std::string> posted = answers();
        // The two rows without an answer are the response and the ACK; SIP answers neither, so the
        // log line is the only trace of them.
        if (*c.answer)
            EXPECT_EQ(posted, std::vector<std::string>{c.answer});
        else
            EXPECT_TRUE(posted.empty());
        EXPECT_TRUE(forwarded.empty());
        EXPECT_TRUE(log.has("5 Malformed message from 10.0.0.5:40000 refused: " + std::string(c.fault)))
            << log.all();
    }

    // The same messages with one length, a fitting CSeq and a plain
    // Request-URI go on.
    forwarded.clear();
    // Two lengths are accepted when they agree, here 5 and 5 for "hello", and 2147483647 is the
    // highest CSeq that fits.
    receive("MESSAGE sip:201@pbx.example SIP/2.0\r\n" + head +
            "CSeq: 2147483647 MESSAGE\r\nContent-Length: 5\r\nl: 5\r\n\r\nhello");
    receive("SIP/2.0 200 Ok\r\n" + head + "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    // One request by travel_forward and one response by travel_backward; both are recorded in the
    // same list.
    EXPECT_EQ(forwarded.size(), 2u);
}

// travel_forward answers each request through send_packet; the same
// request again is a repetition and goes no further.
TEST_F(receive_filter, repetitions_are_dropped)
{
    test_support::log_capture log(log_category_sip, 9);
    // Must be set before the first packet: the request has to be answered for the second copy to
    // meet a transaction that already has its response.
    answer_requests = true;
    const std::string options = request_text("OPTIONS");
    receive(options);
    ASSERT_EQ(forwarded.size(), 1u);
    // Byte for byte the same request, with the same branch, Call-ID and CSeq. The size staying at
    // 1 shows that the second copy did not reach travel_forward.
    receive(options);
    EXPECT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(log.count("9 Message repetition, packet dropped"), 1) << log.all();
}

TEST_F(receive_filter, via_received_and_rport)
{
    // received is added when the source address differs from the sent-by, where a host name counts
    // as different and IPv6 addresses compare without regard to case. A differing port alone
    // changes nothing unless rport is present. When the addresses differ, an IPv4 source also gets
    // an rport that was not asked for, while an IPv6 source gets received only.
    struct case_ {
        const char* via;
        const char* source;
        int port;
        // An existing rport item is filled in where it stands, and a value it already had is
        // replaced: "RPORT=1" from port 5061 becomes "rport=5061". Otherwise rport goes to the
        // end, with received after it.
        const char* expected;
        const char* received;
    } const cases[] = {
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport", "192.0.2.1", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=40000;received=192.0.2.1", "192.0.2.1"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport", "10.0.0.5", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=40000", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1", "10.0.0.5", 40000, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1",
         ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1", "192.0.2.1", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=40000;received=192.0.2.1", "192.0.2.1"},
        {"SIP/2.0/UDP [2001:DB8::5]:5060;branch=z9hG4bK-1", "2001:db8::5", 40000,
         "SIP/2.0/UDP [2001:DB8::5]:5060;branch=z9hG4bK-1", ""},
        {"SIP/2.0/UDP [2001:db8::5]:5060;branch=z9hG4bK-1", "2001:db8::6", 40000,
         "SIP/2.0/UDP [2001:db8::5]:5060;branch=z9hG4bK-1;received=2001:db8::6", "2001:db8::6"},
        {"SIP/2.0/TCP phone.example;RPORT=1;x=\"a;b\"", "10.0.0.5", 5061,
         "SIP/2.0/TCP phone.example;rport=5061;x=\"a;b\";received=10.0.0.5", "10.0.0.5"},
        {"SIP/2.0/UDP 10.0.0.5", "10.0.0.5", 1, "SIP/2.0/UDP 10.0.0.5", ""},
        // White space around the protocol's slashes, folded lines among it:
        // written back without it.
        {"SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;rport;branch=390skdjuw", "192.0.2.2", 40000,
         "SIP/2.0/UDP 192.0.2.2;rport=40000;branch=390skdjuw", ""},
        {"SIP / 2.0 / UDP 10.0.0.5 ;rport", "192.0.2.1", 40000,
         "SIP/2.0/UDP 10.0.0.5;rport=40000;received=192.0.2.1", "192.0.2.1"},
        // A protocol of four words does not split: read behind the second
        // '/', items trimmed, the rport item found by its trimmed name.
        {"SIP/2.0/UDP/X 10.0.0.5 ;\t rport ; x=1", "192.0.2.1", 40000,
         "SIP/2.0/UDP/X 10.0.0.5;rport=40000;x=1;received=192.0.2.1", "192.0.2.1"},
        // "rport" inside other items, quoted or not, makes no rport item.
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-rport;x=\"a;rport\";rportx", "10.0.0.5", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-rport;x=\"a;rport\";rportx", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-rport;x=\"a;rport\"", "192.0.2.1", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-rport;x=\"a;rport\";rport=40000;received=192.0.2.1",
         "192.0.2.1"},
        // An rport item of its own beside one in a quoted text: the items
        // are written back trimmed.
        {"SIP/2.0/UDP 10.0.0.5:5060 ; x=\"rport\" ;  rPort ", "10.0.0.5", 40000,
         "SIP/2.0/UDP 10.0.0.5:5060;x=\"rport\";rport=40000", ""},
        // A protocol with white space, no rport: a sent-by that differs
        // keeps the text as it came.
        {"SIP / 2.0 / UDP 10.0.0.5;branch=1", "192.0.2.1", 40000,
         "SIP / 2.0 / UDP 10.0.0.5;branch=1;rport=40000;received=192.0.2.1", "192.0.2.1"},
        {"SIP/2.0/UDP [2001:db8::5]:5060;branch=1", "192.0.2.1", 40000,
         "SIP/2.0/UDP [2001:db8::5]:5060;branch=1;rport=40000;received=192.0.2.1", "192.0.2.1"},
    };
    for (const case_& c : cases) {
        // The second Via belongs to an earlier hop. It is there to show that only the topmost one
        // is rewritten.
        sip_message m = sip_message::from_text(ss(std::string("INVITE sip:x SIP/2.0\r\nVia: ") + c.via +
                                                  "\r\nVia: SIP/2.0/UDP second\r\nCall-ID: v\r\n\r\n"));
        apply_via_received(m, ap(c.source, c.port));
        ASSERT_EQ(m.via().size(), 2u);
        EXPECT_EQ(str(m.via()[0]), c.expected) << c.via;
        EXPECT_EQ(str(m.via()[1]), "SIP/2.0/UDP second");
        EXPECT_EQ(str(m.received), c.received) << c.via;
    }
    // Without a Via there is nothing to correct, and the call must neither touch a first element
    // nor add one.
    sip_message none = sip_message::from_text("INVITE sip:x SIP/2.0\r\nCall-ID: v\r\n\r\n");
    apply_via_received(none, ap("10.0.0.1", 1));
    EXPECT_TRUE(none.via().empty());

    // A request passing the filter goes on with its Via corrected.
    receive(request_text("OPTIONS"), "udp", ap("192.0.2.1", 40000));
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].top_via, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1;rport=40000;received=192.0.2.1");
}

TEST_F(receive_filter, closed_connection_removes_its_registrations)
{
    test_support::log_capture log(log_category_register, 5);
    log.also(log_category_sip, 7);
    for (const char* id : {"r1", "r2"}) {
        const auto entry = registration_map.try_emplace(ss(id)).first;
        reg_in& b = entry->second;
        // The registration is given the address of its own key in the map, so the map entry has to
        // exist before this call.
        b.set_call_id(&entry->first);
        // Transport 2 is TCP, as in the arrival test. r3 below gets the same address and port with
        // transport 1, UDP, so only the transport sets it apart.
        b.set_source(2, ap("10.0.0.7", 5060));
    }
    const auto other_entry = registration_map.try_emplace(ss("r3")).first;
    reg_in& other = other_entry->second;
    other.set_call_id(&other_entry->first);
    other.set_source(1, ap("10.0.0.7", 5060));

    receive("", "udp", ap("10.0.0.7", 5060), "udp:0");  // not a stream: ignored
    EXPECT_EQ(registration_map.size(), 3u);
    // An empty packet on a stream is the mark that the connection has closed. It removes both
    // registrations from that TCP source, leaving r3 of the three.
    receive("", "tcp", ap("10.0.0.7", 5060), "tcp:12");
    EXPECT_EQ(registration_map.size(), 1u);
    EXPECT_EQ(registration_map.count(ss("r3")), 1u);
    EXPECT_TRUE(log.has("5 Registration r1 closed connection, removing it")) << log.all();
    EXPECT_TRUE(log.has("5 Registration r2 closed connection, removing it")) << log.all();
    EXPECT_TRUE(log.has("7 Connection from 10.0.0.7:5060 closed", log_category_sip)) << log.all();
    // r3 is still in the global map and is removed before the next test.
    registration_map.clear();
    take_posted();
}

TEST_F(receive_filter, placeholder_uri)
{
    // Only the kind of connection shows in the result, not its number. UDP gets no transport
    // parameter, while tls and tcp give the same text because the transport is itself a
    // placeholder.
    EXPECT_EQ(str(make_placeholder_uri("udp:0").to_string()), "sip:{x-pre-adr}:{x-pre-port}");
    EXPECT_EQ(str(make_placeholder_uri("tls:12").to_string()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    EXPECT_EQ(str(make_placeholder_uri("tcp:3").to_string()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

} // namespace receive_filter_test_cpp
