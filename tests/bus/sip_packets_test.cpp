/*
 * Posts SIP packets, socket updates and capture requests through the bus, then decodes what lands
 * in the server and control queues and compares type, tag order and values. The first fixture runs
 * on the bus fakes alone. The second adds a database, because capture paths and the filters posted
 * at start come from stored rows and settings. Both wire the bus in set-up and undo it in
 * tear-down. The queues outlive a single post, so tests that count messages need them empty
 * beforehand.
 */
#include "bus/sip_packets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "core/encoding.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "db/settings_store.h"
#include "net/client_connection.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "plat/clock.h"

namespace pbx {
// The store's start-up transfer (db/setting_changes.h, whose setting names
// clash with the network base's in one file).
void ctrl_send_settings();
} // namespace pbx

namespace sip_packets_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

shared_string bytes(const char* text) { return ip_text_to_bytes(shared_string(text)); }
std::string hex(const std::string& b) { return t(hex_encode(s(b), true)); }

class sip_packets : public fixture {
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the wiring exists only while the fakes
        // beneath it do.
        fixture::SetUp();
        scope_.emplace();
        wire_bus();
    }
    void TearDown() override
    {
        scope_.reset();
        fixture::TearDown();
    }
    // Hands what the control half posted to the server half.
    static void serve() { pbxsrv_soap(); }

private:
    // Optional so that its lifetime follows SetUp and TearDown; a plain member would be built
    // before the base set-up and destroyed after the base tear-down.
    std::optional<wired_scope> scope_;
};

TEST_F(sip_packets, received_packets_travel_with_their_bytes_and_ends)
{
    struct case_ {
        const char* connection;
        const char* sender;
        int sender_port;
        const char* local;
        const char* transport;
        const char* source_group_hex; // 134 as it travels
    };
    // Tag 134 holds two nested elements, each a tag byte and a three-byte length before the value.
    // For the first case, 04 000004 C0000207 is the address and 65 000004 35303632 is tag 101 with
    // the port as the text "5062". The IPv6 address differs only in its length, 000010 for 16
    // bytes.
    const case_ cases[] = {
        {"udp:0", "192.0.2.7", 5062, "198.51.100.1", "udp", "04000004C000020765000004" "35303632"},
        {"tls:17", "2001:db8::7", 5061, "2001:db8::1", "tls",
         "0400001020010DB8000000000000000000000007650000043530363"
         "1"},
    };
    // Every byte value, a NUL and a line end inside: nothing is re-encoded.
    std::string packet = "INVITE sip:100@pbx SIP/2.0\r\nX: ";
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c)
        packet.push_back(char(c));
    packet += "\r\n\r\n";
    for (const case_& c : cases) {
        SCOPED_TRACE(c.connection);
        const address_port sender(bytes(c.sender), c.sender_port);
        const address_port local(bytes(c.local), 5060);
        // The network base's order: label, packet, local end, remote end.
        net_neighbours.post_incoming_packet(s(c.connection), s(packet), local, sender, s(c.transport));

        const std::vector<decoded> q = queued(pbxsrv_queue);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].type, to_server::receive_packet);
        // 134 is the sender and 45 the local end, the reverse of the argument order in the call
        // above.
        EXPECT_EQ(q[0].tags(), (std::vector<int>{66, 73, 134, 45, 145}));
        EXPECT_EQ(hex(q[0].get(134)), c.source_group_hex);

        EXPECT_EQ(q[0].get(66), c.connection);
        EXPECT_EQ(q[0].get(73), packet);
        EXPECT_TRUE(tlv_address_group(s(q[0].get(134))) == sender);
        EXPECT_TRUE(tlv_address_group(s(q[0].get(45))) == local);
        EXPECT_EQ(q[0].get(145), c.transport);
        // Each round expects exactly one message, so this one must not stay for the next.
        empty_queues();
    }
}

TEST_F(sip_packets, packets_to_send_carry_their_fields_in_each_builders_order)
{
    // The packet is itself an element, tag 54, before it is sent. Tag 73 must carry it with that
    // inner header intact: 22 bytes of text plus 4 of header.
    const shared_string packet = tlv_encode(54, s("INVITE sip:a@b SIP/2.0"));
    const address_port to(bytes("192.0.2.9"), 5070);
    // The counter is global and may already have moved, so only its growth over the cases is
    // compared.
    const uint64_t before = sip_packets_sent;
    struct case_ {
        const char* name;
        // A plain function pointer, which the lambdas convert to because they capture nothing; the
        // packet and the destination are therefore passed in.
        void (*build)(const shared_string& packet, const address_port& to);
        std::vector<int> tags;
    };
    const case_ cases[] = {
        {"send, every field", [](const shared_string& p, const address_port&) {
             post_packet_send(3, 7, s("udp:0"), p, s("INVITE"), 50000, true, s("cid@x"), s("100"), s("Ann"));
         },
         {64, 43, 126, 66, 73, 88, 127, 85, 17, 19}},
        {"send, nothing optional", [](const shared_string& p, const address_port&) {
             // Zero, no_call_port, false and an empty string each leave their element out, so the
             // ten tags of the case above shrink to the three that are required.
             post_packet_send(0, no_call_port, s("udp:0"), p, s("OPTIONS"), 0, false, {}, {}, {});
         },
         {66, 73, 88}},
        {"send to", [](const shared_string& p, const address_port& d) {
             // With no connection to name, the destination travels as address, port and transport
             // (4, 101, 145) in place of tag 66.
             post_packet_send_to(3, 7, d, s("tls"), p, s("INVITE"), 50000, true, s("sip.example.com"));
         },
         {64, 43, 126, 4, 101, 145, 73, 88, 128, 127}},
        {"send to without host", [](const shared_string& p, const address_port& d) {
             post_packet_send_to(0, no_call_port, d, s("udp"), p, s("BYE"), 0, false, {});
         },
         {4, 101, 145, 73, 88}},
        {"reply", [](const shared_string& p, const address_port& d) {
             // A reply names both the connection (66) and the address (4, 101), and carries no
             // transport element.
             post_packet_send_reply(3, 7, s("tcp:4"), d, p, s("INVITE"), 50000, true);
         },
         {64, 43, 126, 66, 4, 101, 73, 88, 127}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        empty_queues();
        c.build(packet, to);
        const std::vector<decoded> q = queued(out_queue);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].type, to_control::packet_send);
        EXPECT_EQ(q[0].tags(), c.tags);
        EXPECT_EQ(q[0].get(73), t(packet));
        if (q[0].has(126)) {
            EXPECT_EQ(q[0].get(126), "50000");
        }
        if (q[0].has(4)) {
            // The address is compared as raw bytes, while the port beside it travels as decimal
            // text.
            EXPECT_EQ(q[0].get(4), t(to.address));
            EXPECT_EQ(q[0].get(101), "5070");
        }
    }
    EXPECT_EQ(sip_packets_sent - before, std::size(cases));
}

TEST_F(sip_packets, captures_carry_the_port_the_packet_and_both_ends)
{
    const address_port local(bytes("10.0.0.1"), 5060), remote(bytes("192.0.2.7"), 5062);
    post_packet_capture(7, s("BYE sip:x SIP/2.0"), local, remote);
    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].type, to_server::capture_packet);
    // Here 134 is the local end and 45 the remote one, whereas a received packet has its sender in
    // 134.
    EXPECT_EQ(q[0].tags(), (std::vector<int>{64, 73, 134, 45}));
    EXPECT_EQ(q[0].get(64), "7");
    EXPECT_EQ(q[0].get(73), "BYE sip:x SIP/2.0");
    EXPECT_TRUE(tlv_address_group(s(q[0].get(134))) == local);
    EXPECT_TRUE(tlv_address_group(s(q[0].get(45))) == remote);
}

TEST_F(sip_packets, rebinding_names_the_port_and_the_new_connection)
{
    // The call ports' handler takes the port and the connection.
    bus_handlers.to_server[to_server::update_socket] = [](const shared_string& body) {
        // The values come back in the order the tags are asked for, so v[0] is the reference and
        // v[1] the connection.
        const tlv_three_fields f = tlv_read_fields(body, tag_reference, 132);
        record("set_port_connection " + t(f.v[0]) + " " + t(f.v[1]));
    };
    post_update_socket(s("12"), s("tls:33"));
    serve();
    EXPECT_EQ(calls, (std::vector<std::string>{"set_port_connection 12 tls:33"}));
}

// ---- captures with the database ----

std::string zone_asked;

// Built on the database fixture rather than the bus one, so it installs the fakes and sets the
// ports in use itself.
class sip_packet_capture : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        scope_.emplace();
        install_fakes();
        wire_bus();
        zone_asked.clear();
        // A fixed clock, so that paths can be compared exactly: 9 March 2024, 07:05 gives
        // 20240309/0705. The lambda captures nothing and reports the zone through the
        // namespace-level string.
        bus_neighbours.get_localtime3 = [](uint32_t, const char* zone, plat::broken_time& out) {
            zone_asked = zone;
            out = plat::broken_time{};
            out.year = 2024, out.month = 3, out.day = 9, out.hour = 7, out.minute = 5;
            return true;
        };
        ports_in_use = {7, 8};
    }
    void TearDown() override
    {
        // Handles what the test left queued while the wiring and the database are still there.
        pbxsrv_soap();
        scope_.reset();
        schema_root::TearDown();
    }

private:
    std::optional<wired_scope> scope_;
};

TEST_F(sip_packet_capture, paths_use_the_zone_of_the_setting_and_are_shared_by_a_calls_legs)
{
    ctrl_write_setting(242, s("Europe/Berlin"));
    // Drains the server queue, since the count of four further down must see the capture messages
    // alone.
    pbxsrv_soap();
    calls.clear();
    EXPECT_EQ(t(pcap_path()), "pcap/20240309/0705");
    EXPECT_EQ(zone_asked, "Europe/Berlin");

    table& cobjs = tables::cobjs;
    const int32_t call = cobjs.create(false);
    const int32_t other = cobjs.create(false);
    // This row already has a path, which a later post must reuse instead of replacing it with the
    // current time's.
    cobjs.set(other, shared_string("pcap"), s("pcap/20200101/0000"), false, false);

    post_set_pcap(s("7"), call);
    post_set_pcap(s("8"), call);
    post_set_pcap(s("8"), other);
    // Row 0 means no call: the message still carries 96 as "0" but has no path element, so 111
    // reads as empty below.
    post_set_pcap(s("7"), 0);
    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 96, 111}));
    EXPECT_EQ(q[3].tags(), (std::vector<int>{19, 96}));
    // The first post stored the path in the call's row, where the second leg finds it.
    EXPECT_EQ(t(cobjs.get(call, shared_string("pcap"))), "pcap/20240309/0705");
    // Reference, row and path of each: a call's legs share its capture.
    std::vector<std::string> posted;
    for (const decoded& d : q)
        posted.push_back(d.get(19) + " " + d.get(96) + " " + d.get(111));
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "7 " + std::to_string(call) + " pcap/20240309/0705",
                          "8 " + std::to_string(call) + " pcap/20240309/0705",
                          "8 " + std::to_string(other) + " pcap/20200101/0000",
                          "7 0 ",
                      }));
}

TEST_F(sip_packet_capture, wired_store_posts_one_filter_per_domain_at_start)
{
    table& domains = tables::domains;
    const int32_t a = domains.create(false);
    const int32_t b = domains.create(false);
    domains.set(a, shared_string("log_level"), s("regs=true"), false, false);
    // Clears what creating and changing the rows may have queued, so the filters counted below
    // come from the start-up transfer.
    pbxsrv_soap();
    ctrl_send_settings();
    std::vector<std::string> filters;
    // The transfer may post other types too, so only the filters are picked out. The domain
    // without a log_level still gets one, with 159 reading as empty.
    for (const decoded& d : queued(pbxsrv_queue))
        if (d.type == to_server::sip_filter)
            filters.push_back(d.get(43) + " " + d.get(159));
    EXPECT_EQ(filters, (std::vector<std::string>{std::to_string(a) + " regs=true", std::to_string(b) + " "}));
}

} // namespace

} // namespace sip_packets_test_cpp
