#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "callport/dialog_msgs.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "callport/requests.h"
#include "callport/srv_commands.h"
#include "core/text_of.h"
#include "dialog_fixture.h"
#include "presence/neighbours.h"
#include "sip/neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace wiring_test_cpp {

using namespace pbx;
using callport_test::ss;
using callport_test::str;

namespace {

// The messages waiting for the control half, emptied.
std::vector<std::string> take_posted()
{
    std::vector<std::string> out;
    for (shared_string entry : bus_queue_entries(out_queue)) {
        int type = 0;
        shared_string body;
        while (tlv_read(entry, type, body)) {
            int tag = 0;
            shared_string value;
            std::string fields;
            while (tlv_read(body, tag, value))
                fields += " " + std::to_string(tag) + "=" + text_of(value);
            out.push_back(std::to_string(type) + ":" + fields);
        }
    }
    const auto handlers = bus_handlers.to_control;
    bus_handlers.to_control = {};
    telmond_soap();
    bus_handlers.to_control = handlers;
    return out;
}

// The bus reaches the table through its hooks once they are wired: it
// resolves references and erases ports on command.
TEST(callport_wiring, the_bus_resolves_and_erases_ports_of_the_table)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    create_port_table();
    take_posted();
    ASSERT_EQ(allocate_call_port(shared_string("call-a"), shared_string("ta")), 0);
    ASSERT_EQ(allocate_call_port(shared_string("call-b"), shared_string("tb")), 1);
    port_table[1].call_id = shared_string("call-b");

    wire_callport();

    EXPECT_EQ(lookup_index(shared_string("0")), 0);
    EXPECT_EQ(lookup_index(shared_string("call-b")), 1);
    EXPECT_EQ(lookup_index(shared_string("2")), -1);

    // The SIP core answers a port's stored challenge in place; a free slot
    // has none.
    ASSERT_NE(sip_neighbours.call_port_challenge, nullptr);
    EXPECT_EQ(sip_neighbours.call_port_challenge(0), &port_table[0].digest);
    EXPECT_EQ(sip_neighbours.call_port_challenge(2), nullptr);
    // The SIP core's send path and transaction layer read the table and
    // end the ports of unacknowledged answers.
    sip_port_info info;
    ASSERT_TRUE(sip_neighbours.call_port_info(1, info));
    EXPECT_TRUE(info.in_use);
    EXPECT_EQ(text_of(info.call_id), "call-b");
    EXPECT_FALSE(sip_neighbours.call_port_info(1024, info));
    port_table[1].connected_at = 777;
    EXPECT_EQ(sip_neighbours.call_port_connected_at(1), 777);
    port_table[1].connected_at = 0;
    EXPECT_EQ(sip_neighbours.hangup_call_port, &hangup_call_port);
    EXPECT_EQ(sip_neighbours.erase_call_port, &call_port::erase_call_port);
    // The receive filter finds a packet's port and a Call-ID's ports here.
    EXPECT_EQ(sip_neighbours.find_call_port, &find_port);
    EXPECT_EQ(sip_neighbours.has_call_port, &has_call_id_port);
    // The port rebuilds its own URI from its connection.
    port_table[0].contact_uri.clear();
    port_table[0].expand_route();
    EXPECT_EQ(text_of(port_table[0].contact_uri.host()), "{x-pre-adr}");
    // ... with the SIP core's placeholders: no transport for UDP.
    for (const auto& [connection, uri] : {std::pair<const char*, const char*>{"udp:1", "sip:{x-pre-adr}:{x-pre-port}"},
                                          {"tls:7", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}"}}) {
        port_table[0].connection = connection;
        port_table[0].contact_uri.clear();
        port_table[0].expand_route();
        EXPECT_EQ(text_of(port_table[0].contact_uri.to_string()), uri) << connection;
    }
    port_table[0].connection.clear();

    tlv_builder erase;
    erase.add(66, "1");
    pbxsrv_dispatch(erase.message(to_server::delete_callport));
    EXPECT_EQ(port_table[1].port_index, -1);
    EXPECT_EQ(lookup_index(shared_string("call-b")), -1);
    // Clearing the port drops its DTLS state; then the control half ends
    // its call leg.
    EXPECT_EQ(take_posted(), (std::vector<std::string>{"25: 19=call-b 74=dtlsclean 73=", "16: 19=1"}));

    port_table.clear();
    port_callid_map.clear();
}

// A TLS-carried SDP reaches the port's offer/answer, and once wired the
// port keys its contexts from its own fields through the SIP side's
// keying.
TEST(callport_wiring, offer_answer_and_key_hooks_reach_the_port)
{
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    create_port_table();
    wire_callport();
    call_port& port = port_table[3];
    port.port_index = 3;
    port.srtp_local_key = shared_string("abcdefghijklmnopqrstuvwxyz0123");
    port.ssrc = shared_string("\x01\x02\x03\x04", 4);
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/SAVP 0\r\n"
                             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MDEyMzQ1Njc4OUFCQ0RFRkdISUpLTE1OT1BRUlNU\r\n";
    const std::string text = "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\nSupported: 100rel\r\n"
                             "Content-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message answer = sip_message::from_text(shared_string(text.data(), int(text.size())));
    EXPECT_TRUE(parse_message_sdp(port, answer, true));
    port.learn_peer_capabilities(answer);
    EXPECT_EQ(text_of(port.srtp_remote_key), "0123456789ABCDEFGHIJKLMNOPQRST");
    EXPECT_TRUE(port.peer_100rel);
    port.set_srtp_rx_keys();
    port.set_srtp_tx_keys();
    // One receive and one send keying, each with the port's own key.
    EXPECT_TRUE(port.srtp_rx.keyed);
    EXPECT_EQ(text_of(port.srtp_rx.master_key), "0123456789ABCDEF");
    EXPECT_TRUE(port.srtp_tx.keyed);
    EXPECT_EQ(text_of(port.srtp_tx.master_key), "abcdefghijklmnop");
    port.srtp_local_key = shared_string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    port.set_srtp_tx_keys();
    EXPECT_EQ(text_of(port.srtp_tx.master_key), "ABCDEFGHIJKLMNOP") << "a new send key after a DTLS result";
    EXPECT_EQ(text_of(port.srtp_rx.master_key), "0123456789ABCDEF");
    port_table.clear();
    take_posted();
}

// An application/sdp body that is no session description (no origin line:
// binary, or cut before it) is refused by the port and leaves the
// port's remote SDP alone; a body of another type is no offer at all.
TEST(callport_wiring, a_body_that_is_no_session_description_is_refused)
{
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    create_port_table();
    wire_callport();
    call_port& port = port_table[3];
    port.port_index = 3;
    const auto invite = [](const std::string& type, const std::string& body) {
        const std::string text = "INVITE sip:41@localhost SIP/2.0\r\nCSeq: 1 INVITE\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return sip_message::from_text(shared_string(text.data(), int(text.size())));
    };
    const std::string binary("\x00\xff\x13\x37\x80\x01\xfe\n\r\x00garbage\xc3\x28", 19);
    for (const std::string& body : {binary, std::string("v=0\r\nm=audio 4000 RTP/AVP 0\r\n")}) {
        sip_message bad = invite("application/sdp", body);
        EXPECT_FALSE(parse_message_sdp(port, bad, false)) << body;
        EXPECT_TRUE(port.remote_sdp.media.empty());
    }
    sip_message other = invite("application/octet-stream", binary);
    EXPECT_TRUE(parse_message_sdp(port, other, false));
    port_table.clear();
    take_posted();
}

// The bus's dialog commands reach the port once wired: message 53's handler
// sends a NOTIFY with the event in the port's dialog, carrying the
// credentials and the connection that the credential and socket commands
// set.
class wired_dialog : public callport_test::dialog_fixture {
protected:
    void SetUp() override
    {
        dialog_fixture::SetUp();
        wire_callport();
    }
    void TearDown() override
    {
        dialog_fixture::TearDown();
    }
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<presence_services> saved_presence_{presence_neighbours};
};

TEST_F(wired_dialog, talk_notify_goes_out_in_the_dialog_with_the_ports_credentials_and_connection)
{
    call_port& port = outgoing_port();
    port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    port.remote_party.set_tag("t1");
    take_posted();

    set_port_credentials(port.port_index, {{ss("alice"), ss("secret")}});
    set_port_connection(port.port_index, ss("udp:7"));
    EXPECT_EQ(port.credentials.size(), 1u);
    EXPECT_EQ(str(port.connection), "udp:7");

    tlv_builder talk;
    talk.add(19, "call-1@pbx");
    talk.add(49, "talk");
    soap_send_notify_talk(talk.body());
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].packet_lines().empty());
    EXPECT_EQ(out[0].packet_lines()[0], "NOTIFY sip:300@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(headers(out[0], "Event"), std::vector<std::string>{"talk"});
    EXPECT_EQ(str(port.last_request.method), "NOTIFY");
    ASSERT_EQ(port.last_request.credentials.size(), 1u);
    EXPECT_EQ(str(port.last_request.credentials[0].first), "alice");
    EXPECT_EQ(str(port.last_request.connection), "udp:7");

    // A slot not in use takes its connection for later, but no credentials
    // and no NOTIFY.
    const int32_t free_slot = port.port_index + 1;
    set_port_connection(free_slot, ss("tls:3"));
    set_port_credentials(free_slot, {{ss("bob"), ss("pw")}});
    send_port_notify_talk(free_slot, ss("hold"));
    EXPECT_EQ(str(port_table[size_t(free_slot)].connection), "tls:3");
    EXPECT_TRUE(port_table[size_t(free_slot)].credentials.empty());
    EXPECT_TRUE(sent().empty());
    // Numbers outside the table are ignored.
    set_port_connection(-1, ss("udp:1"));
    send_port_notify_talk(1 << 20, ss("talk"));
}

TEST_F(wired_dialog, dialog_credentials_reach_the_port_in_use_only)
{
    call_port& port = outgoing_port();
    const int32_t free_slot = port.port_index + 1;
    post_dialog_credentials(shared_string(port.port_index), {{ss("a"), ss("1")}, {ss("b"), ss("2")}});
    post_dialog_credentials(shared_string(free_slot), {{ss("a"), ss("1")}});
    const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
    srv_run_mutex.unlock("dialog_credentials", 1);
    const auto queued = test_support::drain_server_queue<test_support::bus_message>();
    srv_run_mutex.lock("dialog_credentials", 2);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].tags(), (std::vector<int>{19, 153, 95, 153, 95}));
    // Through the handler the wire registered.
    for (const shared_string& entry : entries)
        pbxsrv_dispatch(entry);
    ASSERT_EQ(port.credentials.size(), 2u);
    EXPECT_EQ(str(port.credentials[0].first) + "/" + str(port.credentials[0].second), "a/1");
    EXPECT_EQ(str(port.credentials[1].first) + "/" + str(port.credentials[1].second), "b/2");
    EXPECT_TRUE(port_table[size_t(free_slot)].credentials.empty());
}

TEST_F(wired_dialog, talk_notify_over_the_bus_reaches_the_port_in_use_only)
{
    test_support::log_capture log(log_category_general, 9);
    call_port& port = outgoing_port();
    port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    port.remote_party.set_tag("t1");
    take_posted();
    const int32_t free_slot = port.port_index + 1;
    post_send_notify_talk(shared_string(port.port_index), ss("talk"));
    post_send_notify_talk(shared_string(free_slot), ss("hold"));
    const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
    srv_run_mutex.unlock("talk_notify", 1);
    const auto queued = test_support::drain_server_queue<test_support::bus_message>();
    srv_run_mutex.lock("talk_notify", 2);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].tags(), (std::vector<int>{19, 49}));
    for (const shared_string& entry : entries)
        pbxsrv_dispatch(entry);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(headers(out[0], "Event"), std::vector<std::string>{"talk"});
    EXPECT_TRUE(log.has("8 Notify talk: Did not find call-id " + std::to_string(free_slot))) << log.all();
}

} // namespace

} // namespace wiring_test_cpp
