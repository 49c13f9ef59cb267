/*
 * Checks that wire_sip and wire_bus put the real functions into the hook tables through which the
 * program's layers call each other, and then uses those hooks to show that the connected parts
 * work together. A test first saves the tables it changes in seam_override objects, then wires,
 * and then replaces single entries by recorders where it needs to observe a call. That order
 * matters: saving later would preserve the wired tables instead of the earlier ones. Paths covered
 * include number masking, blacklisting, sending, capture and logging, and the life of pending
 * packets.
 */
#include "sip/wire.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "bus/sip_packets.h"
#include "bus/wire_bus.h"
#include "presence/neighbours.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "sip/dialog_keys.h"
#include "sip/digest_auth.h"
#include "sip/neighbours.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip_support.h"
#include "support/seam_override.h"
#include "web/neighbours.h"
#include "sip/packet_assembly.h"
#include "sip/packet_msgs.h"
#include "sip/packet_log.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"
#include "sip/transactions.h"
#include "sip/trunk_table.h"

namespace wire_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(view_of(s)); }

TEST(wire, sip_core_serves_the_number_masking)
{
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    wire_sip();
    // Comparing addresses proves which function is installed; the calls further down show that it
    // also serves mask_number.
    EXPECT_EQ(db_neighbours.name_addr_number, &name_addr_number);
    EXPECT_EQ(db_neighbours.name_addr_with_number, &name_addr_with_number);

    // Through the seam: a bare display name stays bare, parameters and the
    // tag stay, a tel number is put back into the host.
    shared_string display, number;
    ASSERT_TRUE(db_neighbours.name_addr_number("Ann <sip:+4930123@h;user=phone>;tag=9", display, number));
    EXPECT_EQ(str(display), "Ann");
    EXPECT_EQ(str(number), "+4930123");
    // The second argument is how many characters at the end of the number are masked: 2 turns
    // +4930123 into +49301XX, and 3 in the next check gives +4930XXX.
    EXPECT_EQ(str(mask_number("Ann <sip:+4930123@h;user=phone>;tag=9", 2)), "Ann <sip:+49301XX@h;user=phone>;tag=9");
    EXPECT_EQ(str(mask_number("<tel:+4930123;phone-context=+49>", 3)), "<tel:+4930XXX;phone-context=+49>");
    // An empty address is refused by the return value, so a caller has to check it before using
    // display and number.
    EXPECT_FALSE(db_neighbours.name_addr_number("", display, number));
}

// Takes the place of the administrator notice, so that a blacklisting in the test raises a counter
// instead of going through the real notification.
struct notice_count {
    static inline int count = 0;
    static void notify(int, int, const shared_string&, const shared_string&, const shared_string&) { ++count; }
};

// The blacklisting comment is made by the wired reader of received SIP.
TEST(wire, sip_core_reads_the_packets_the_access_list_blacklists)
{
    test_support::seam_override<network_neighbours> saved(net_neighbours);
    test_support::seam_override<settings_reader> saved_reader(ctrl_read_registry);
    wire_sip();
    EXPECT_EQ(net_neighbours.read_sip_packet, &read_sip_packet);
    net_neighbours.notify_admin = notice_count::notify;
    net_test::settings = {{setting_blacklist_attempts, "10"}, {setting_blacklist_period, "1000"},
                          {setting_blacklist_expires, "3600"}};
    ctrl_read_registry = net_test::read_setting;

    struct case_ {
        const char* packet;
        const char* comment;
    };
    // The comment is the method or status code followed by user and host of the From header, in
    // its long or short form and any letter case. The host is put in lower case, and display name
    // and parameters are dropped, even when the quoted name contains a comma. A tel number stands
    // on both sides of the @. Bytes that are not SIP, or a request without From, give the plain
    // protocol name.
    const case_ cases[] = {
        {"INVITE sip:x SIP/2.0\r\nf: \"Eve, the caller\" <sip:eve@Attack.example;transport=udp>;tag=1\r\n\r\n",
         "INVITE eve@attack.example"},
        {"SIP/2.0 407 Proxy Authentication Required\r\nFrom: sip:mal@example.net;tag=2\r\n\r\n",
         "407 mal@example.net"},
        {"REGISTER sip:x SIP/2.0\r\nFROM: <tel:+4930123;phone-context=x>\r\n\r\n", "REGISTER +4930123@+4930123"},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "SIP"},
        {"OPTIONS sip:x SIP/2.0\r\nTo: <sip:a@b>\r\n\r\n", "SIP"},
    };
    int host = 1;
    for (const case_& c : cases) {
        access_list_clear();
        const address_port source(ip_text_to_bytes(("192.0.2." + std::to_string(host++)).c_str()), 5060);
        // The packet is passed as a C string, so of the binary row just the four bytes before its
        // zero byte arrive.
        access_list_report_failure(ticks_now(), source, 160, access_udp, shared_string("SIP"), shared_string(c.packet));
        access_list_report_failure(ticks_now(), source, 1, access_udp, shared_string("SIP"), shared_string(c.packet));
        const std::string json = str(access_list_json());
        EXPECT_NE(json.find(std::string("\"comment\":\"") + c.comment + "\""), std::string::npos) << json;
    }
    // The access list and the failure records outlive the test, so both are emptied for whatever
    // runs next.
    access_list_clear();
    failure_records_clear();
}

using sip_test::captured_packet;
// At namespace scope so that the capture handler below, a lambda without captures, can append to
// it. The send test overwrites it with the captures it takes.
std::vector<captured_packet> captured;

// A packet queued on an outbound TCP connection for a domain and a call
// port is assembled for that connection and reaches the domain's log and
// the call port's capture.
TEST(wire, queued_packets_are_assembled_and_logged_for_their_domain_and_call_port)
{
    test_support::seam_override<network_neighbours> saved(net_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    test_support::seam_override<settings_reader> saved_reader(ctrl_read_registry);
    wire_sip();
    EXPECT_EQ(net_neighbours.assemble_sip_packet, &assemble_sip_packet);
    EXPECT_EQ(net_neighbours.log_sip_packet, &log_sip_packet);
    net_test::reset_clients();
    // With both general log settings off, the entry expected in the domain's store must come from
    // the domain's own log_level, set below.
    net_test::settings = {{setting_log_sip_dialog, "false"}, {setting_log_sip_other, "false"}};
    ctrl_read_registry = net_test::read_setting;
    ctrl_reset_sip_ip_representations();
    reset_sip_log_filters();
    // Called to discard captures left by earlier tests; the result is not needed.
    sip_test::taken_captures();
    // The column may already be there, so it is added only when missing.
    if (!tables::domains.has_column("log_level"))
        tables::domains.add_plain_column("log_level");
    const int32_t domain = tables::domains.create(false);
    tables::domains.set(domain, "log_level", "dialog=true", false, false);
    log_store& store = log_domain_store(domain);
    store.max_count = 100;

    reset_server_settings();
    sip_message m = sip_message::make_request("INVITE", name_addr::from_text("<sip:a@h>;tag=1"),
                                              name_addr::from_text("<sip:b@h>"), "wired", "");
    m.request_uri() = sip_uri::from_text("sip:b@h");
    m.cseq() = 1;
    // The names in braces are still in the packet when it is queued. They are filled in during
    // assembly for the connection, because its local address and port are not known here.
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-w");
    m.body().emplace_back(shared_string("c=IN {x-pre-ipv} {x-pre-adrs}\r\na=rtcp:{x-pre-cport}\r\n"),
                          shared_string("application/sdp"));
    const shared_string packet = m.write("tcp");

    net_test::far_end peer;
    client_connection& c = client_connect(peer.address(), false, shared_string(), shared_string());
    // Queued for call port 3 with "10000" as the media port. The rtcp line is expected to carry
    // the next one, 10001.
    c.queue_packet(domain, 3, packet, "10000");
    std::string got;
    // TCP may deliver the packet in pieces, so the reads are gathered until the last line of the
    // body has arrived.
    ASSERT_TRUE(net_test::run_until([&] {
        got += peer.read_some();
        return got.find("a=rtcp:10001\r\n") != std::string::npos;
    }));
    // The local port is assigned when connecting, so it has to be read from the connection to know
    // what the Via header should contain.
    const address_port local = client_connections.begin()->second->tcp.local_address();
    // Filling in the names changes the body's length, so Content-Length must be counted
    // afterwards: the two finished lines have 20 and 14 bytes, 34 together.
    const std::string body = "c=IN IP4 127.0.0.1\r\na=rtcp:10001\r\n";
    EXPECT_NE(got.find("Via: SIP/2.0/tcp 127.0.0.1:" + std::to_string(local.port) + ";branch=z9hG4bK-w\r\n"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body), std::string::npos)
        << got;
    captured = sip_test::taken_captures();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].port, 3);
    // The capture must hold the assembled bytes exactly as the far end received them, not the
    // queued text with its names in braces.
    EXPECT_EQ(captured[0].packet, got);
    log_lock.lock("test", 1);
    ASSERT_EQ(store.messages.size(), 1u);
    // The log entry is split: the heading with direction and peer address is in text, the packet
    // itself in extra.
    EXPECT_EQ(str(store.messages[0].text), "SIP Tx " + str(ip_port_to_string(peer.address())) + ":");
    EXPECT_EQ(str(store.messages[0].extra), got);
    store.messages.clear();
    log_lock.unlock("test", 2);

    net_test::reset_clients();
    tables::domains.remove(domain);
    reset_sip_log_filters();
}

TEST(wire, settings_copy_reloads_the_server_side_ip_table)
{
    test_support::seam_override<message_bus_neighbours> saved(bus_neighbours);
    wire_sip();
    // Only the installed function is checked; the reload itself is not run here.
    EXPECT_EQ(bus_neighbours.reload_sip_ip_representations, &srv_reload_sip_ip_representations);
}

// With the bus wired as at start-up: a sent packet of call port 3 reaches
// that port's capture on the server half (message 0), and a domain's log
// filter posted by the settings (message 75) decides which received
// messages enter that domain's log.
TEST(wire, captures_and_domain_filters_cross_the_bus)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<decltype(bus_handlers.to_server)> saved_srv(bus_handlers.to_server);
    test_support::seam_override<decltype(bus_handlers.to_control)> saved_ctrl(bus_handlers.to_control);
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    test_support::seam_override<database_neighbours> saved_db(db_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    test_support::seam_override<settings_reader> saved_reader(ctrl_read_registry);
    wire_bus();
    wire_sip();
    EXPECT_EQ(bus_handlers.to_server[to_server::sip_filter], &soap_sip_filter);
    captured.clear();
    // The call ports' capture handler, which reads the port and the packet.
    bus_handlers.to_server[to_server::capture_packet] = [](const shared_string& body) {
        // Starts at -1 so that a message without a port field would show up as a wrong port
        // instead of passing for port 0.
        int32_t port = -1;
        shared_string packet;
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag == tag_packet_port)
                port = tlv_int(v);
            else if (tag == tag_packet_text)
                packet = v;
        });
        captured.push_back({port, str(packet)});
    };
    net_test::settings = {{setting_log_sip_dialog, "false"}, {setting_log_sip_other, "false"}};
    ctrl_read_registry = net_test::read_setting;
    reset_sip_log_filters();
    // Runs the server half by hand and under its mutex. Posted messages therefore take effect at
    // the steps that call this, not in between.
    auto serve = [] {
        srv_run_mutex.lock("test", 1);
        pbxsrv_soap();
        srv_run_mutex.unlock("test", 2);
    };

    const address_port local(ip_text_to_bytes("127.0.0.1"), 5060), remote(ip_text_to_bytes("192.0.2.7"), 5062);
    const std::string bye = "BYE sip:b@h SIP/2.0\r\nCSeq: 2 BYE\r\n\r\n";
    // Domain 0 and call port 3: this step concerns the capture, which reaches the handler only
    // after the queue is served.
    log_sip_packet(0, 3, shared_string(bye.c_str()), "BYE", "Tx", local, remote);
    serve();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].port, 3);
    EXPECT_EQ(captured[0].packet, bye);

    const int32_t domain = 9;
    log_store& store = log_domain_store(domain);
    store.max_count = 100;
    auto received = [] {
        sip_message m = sip_message::from_text("INVITE sip:h SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n");
        m.source = address_port(ip_text_to_bytes("198.51.100.1"), 5060);
        m.trace_received(domain, 4);
    };
    auto logged = [&store] {
        log_lock.lock("test", 1);
        const size_t n = store.messages.size();
        log_lock.unlock("test", 2);
        return n;
    };
    received();
    // The general log settings are off and the domain has no filter yet, so the received INVITE
    // leaves no entry.
    EXPECT_EQ(logged(), 0u);
    // This only posts the filter. The server half knows it after serve, which is why the next
    // message is received after that call.
    db_neighbours.post_sip_filter(domain, "dialog=true");
    serve();
    received();
    EXPECT_EQ(logged(), 1u);
    db_neighbours.post_sip_filter(domain, "");
    serve();
    received();
    // The empty text removed the filter, so the count stays at the 1 from the previous step
    // instead of rising to 2.
    EXPECT_EQ(logged(), 1u);

    log_lock.lock("test", 1);
    store.messages.clear();
    log_lock.unlock("test", 2);
    reset_sip_log_filters();
}

} // namespace

// The send path as start-up wires it: the core's release of a pending
// packet's last reference frees the whole record, a server reset (message
// 48) empties the pending packet table with its timers, the call ports and
// the trunk table reach the dialog keys, and the send path reads the port table.
TEST(wire, pending_packets_are_freed_whole_and_a_server_reset_empties_them)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<decltype(bus_handlers.to_server)> saved_srv(bus_handlers.to_server);
    test_support::seam_override<decltype(bus_handlers.to_control)> saved_ctrl(bus_handlers.to_control);
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    test_support::seam_override<database_neighbours> saved_db(db_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    test_support::seam_override<core_neighbours> saved_core(neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    wire_bus();
    wire_sip();
    EXPECT_EQ(neighbours.destroy_pending_packet, &destroy_sip_pending_packet);
    EXPECT_EQ(bus_neighbours.clear_pending_transactions, &clear_pending_packets);

    // Held until the end of the test, because the steps below call server functions directly
    // instead of going through the server's own loop.
    srv_run_mutex.lock("test", 1);
    // The counters run for the whole process and the timer queue may hold entries of others, so
    // the checks compare differences with these starting values.
    const int64_t made = sip_pending_packets_made, destroyed = sip_pending_packets_destroyed;
    const size_t timers = srv_timer_queue.size();
    // Two full records filed: messages, steps, both timers armed.
    for (const char* call_id : {"reset-1", "reset-2"}) {
        // The message, the route steps and the packet text are filled so that the record has
        // contents to free along with itself.
        sip_pending_packet* p = sip_pending_packet::make();
        p->message = sip_message::from_text(shared_string(
            (std::string("OPTIONS sip:a@192.0.2.7 SIP/2.0\r\nCall-ID: ") + call_id + "\r\nCSeq: 1 OPTIONS\r\n\r\n").c_str()));
        p->route_steps = {"udp 192.0.2.7 5060", "url sip:a@example.net"};
        p->packet_text = "packet";
        arm_transaction_timer(p);
        p->retransmit_factor = 1;
        arm_retransmit_timer(p);
        link_pending_packet(p, call_id);
    }
    // Two records with a transaction timer and a retransmit timer each make four more entries.
    EXPECT_EQ(srv_timer_queue.size(), timers + 4);
    soap_reset(shared_string());
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_EQ(srv_timer_queue.size(), timers);
    EXPECT_EQ(sip_pending_packets_made - made, 2);
    // Equal numbers made and destroyed show that the reset freed the records and did not merely
    // unlink them from the table.
    EXPECT_EQ(sip_pending_packets_destroyed - destroyed, 2);

    // The core's release of the last reference goes through the wired hook.
    pending_packet* head = sip_pending_packet::make();
    // The core holds the record as a plain pending_packet, so of is needed to get back to the SIP
    // part and give it a message.
    sip_pending_packet::of(head)->message = sip_message::from_text("BYE sip:a@h SIP/2.0\r\n\r\n");
    pending_packet::release(head);
    // The third destruction counts on from the two of the reset. It shows that release reached the
    // SIP core's destroy function, which knows the full record.
    EXPECT_EQ(sip_pending_packets_destroyed - destroyed, 3);

    // Dialog keys from the call ports and the trunk table: message 13,
    // served by the handler wire_sip registered, takes the removed trunk's
    // registration key with it.
    register_dialog_id("wired-call", "", 1);
    ASSERT_NE(find_dialog_entry("wired-call", ""), nullptr);
    EXPECT_EQ(find_dialog_entry("wired-call", "")->kind, 1);
    // The trunk gets the same call id as the dialog key registered above. That match is what lets
    // the deletion find and remove the key.
    trunk_map_find_or_add("wired-trunk").registration_call_id = "wired-call";
    tlv_builder removal;
    removal.add(85, "wired-trunk");
    pbxsrv_dispatch(removal.message(to_server::delete_trunk));
    EXPECT_EQ(find_dialog_entry("wired-call", ""), nullptr);
    EXPECT_EQ(trunk_map.count("wired-trunk"), 0u);

    srv_run_mutex.unlock("test", 2);

}

TEST(wire, the_transaction_layer_takes_the_pending_packets_timers)
{
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    test_support::seam_override<core_neighbours> saved_core(neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    wire_sip();
    // Static so that the hook below can reach it without a capture, and therefore cleared by hand
    // for a repeated run.
    static std::vector<int> statuses;
    statuses.clear();
    // Set after wire_sip, so that the recorder and not a wired function receives the response.
    sip_neighbours.travel_backward = [](sip_message& response) { statuses.push_back(response.status); };

    // An unanswered request's time-out reaches its owner as a local 408.
    srv_run_mutex.lock("test", 1);
    sip_pending_packet* p = sip_pending_packet::make();
    p->message = sip_message::from_text(
        "OPTIONS sip:a@192.0.2.7 SIP/2.0\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: wired-timeout\r\n"
        "CSeq: 1 OPTIONS\r\n\r\n");
    // Shortens the time-out before the timer is armed, so that the value is in place when the
    // timer is set.
    p->message.transaction_timeout = 1;
    arm_transaction_timer(p);
    link_pending_packet(p, "wired-timeout");
    // Runs the timer by hand on this thread. With no answer received, the owner gets a 408 made
    // locally.
    srv_timer_queue.next();
    EXPECT_EQ(statuses, std::vector<int>{408});
    // A finished transaction must also leave the table, otherwise a late answer could still find
    // its record.
    EXPECT_EQ(pending_packets.count("wired-timeout"), 0u);

    srv_run_mutex.unlock("test", 2);
}

} // namespace wire_test_cpp
