#include "callport/call_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/call_setup.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/call_request.h"
#include "callport/travel_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace call_setup_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;
using callport_test::tlog;
using callport_test::travel_now;

namespace {

class call_setup : public travel_fixture {
protected:
    // The messages the control half posted (pbxsrv_queue), each taken off.
    std::vector<posted_message> take_server_messages()
    {
        std::vector<posted_message> out;
        for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
            shared_string rest = entry;
            int type = 0;
            shared_string body;
            while (tlv_read(rest, type, body)) {
                posted_message m;
                m.type = type;
                tlv_each(body, [&](int tag, const shared_string& v) { m.fields.emplace_back(tag, str(v)); });
                out.push_back(std::move(m));
            }
        }
        test_support::seam_override<std::array<bus_handler, 256>> none(bus_handlers.to_server, {});
        pbxsrv_soap();
        return out;
    }

    static shared_string body_of(const posted_message& m)
    {
        tlv_builder b;
        for (const auto& [tag, value] : m.fields)
            b.add(tag, ss(value));
        return b.body();
    }

    static start_dialog dialog_to(const char* target)
    {
        start_dialog d;
        d.call_id = "out-1@pbx";
        d.domain = 2;
        d.target = target;
        d.from = "\"Alice\" <sip:201@pbx.example>;tag=ignored";
        d.to = "<sip:300@example.net>";
        return d;
    }

    // Message 76 through its writer into the server command.
    std::vector<posted_message> start(const start_dialog& d)
    {
        post_start_dialog(d);
        const std::vector<posted_message> messages = take_server_messages();
        EXPECT_EQ(messages.size(), 1u);
        take_posted();
        soap_start_dialog_set(body_of(messages.at(0)));
        return take_posted();
    }

    static const posted_message* find(const std::vector<posted_message>& posted, int type)
    {
        for (const posted_message& m : posted)
            if (m.type == type)
                return &m;
        return nullptr;
    }
};

TEST_F(call_setup, messages_31_and_32_keep_their_field_order)
{
    new_call_report r;
    r.port = 7;
    r.call_id = "c@x";
    r.from = "<sip:300@x>";
    r.to = "<sip:201@y>";
    r.called = "sip:201@y";
    r.trunk = "5";
    r.preferred_identity = "<sip:ppi@x>";
    r.registration = "reg@x";
    r.source_text = "udp:192.0.2.7:5060";
    r.asserted_identity = "<sip:pai@x>";
    r.remote_party_id = "<sip:rpi@x>";
    r.received = "INVITE ...";
    r.source = sip_test::ap("192.0.2.7", 5060);
    r.connection = "udp:1";
    r.contact = "<sip:300@192.0.2.7>";
    r.codec = -1;
    r.replaces = "a;to-tag=b;from-tag=c";
    r.privacy = true;
    r.auto_answer = "true";
    r.diversion = "<sip:9@x>";
    r.history = {"<sip:1@h>;index=1", "<sip:2@h>;index=1.1"};
    take_posted();
    post_authenticate(r);
    post_incoming_call(r);
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, 31);
    EXPECT_EQ(posted[0].tags(), (std::vector<int>{19, 57, 144, 150, 145, 132, 146, 65, 64, 93, 122, 15, 4, 101}));
    EXPECT_EQ(posted[1].type, 32);
    EXPECT_EQ(posted[1].tags(), (std::vector<int>{19, 131, 57, 144, 34, 150, 145, 132, 27, 146, 116, 65, 64, 103, 5,
                                                  93, 122, 42, 62, 62}));

    // Optional fields stay out when empty.
    new_call_report bare;
    bare.port = 1;
    post_authenticate(bare);
    post_incoming_call(bare);
    const std::vector<posted_message> small = take_posted();
    EXPECT_EQ(small[0].tags(), (std::vector<int>{19, 57, 144, 150, 145, 132, 15, 4, 101}));
    EXPECT_EQ(small[1].tags(), (std::vector<int>{19, 131, 57, 144, 34, 150, 145, 132, 27}));

    // The control half reads message 32 into a call request, the history in
    // order.
    call_request request;
    parse_call_event(request, body_of(posted[1]));
    EXPECT_EQ(str(request.port), "7");
    EXPECT_EQ(str(request.call_id), "c@x");
    EXPECT_EQ(str(request.called_uri.to_string()), "sip:201@y");
    EXPECT_EQ(str(request.from.uri().user()), "300");
    EXPECT_EQ(str(request.trunk), "5");
    EXPECT_TRUE(request.privacy_id);
    EXPECT_EQ(str(request.auto_answer), "true");
    ASSERT_EQ(request.history.size(), 2u);
    EXPECT_EQ(str(request.history[1]), "<sip:2@h>;index=1.1");
    call_request authenticate;
    parse_call_event(authenticate, body_of(posted[0]));
    EXPECT_EQ(authenticate.address_port, 5060);
    EXPECT_EQ(str(authenticate.packet), "INVITE ...");
}

TEST_F(call_setup, message_76_keeps_its_field_order)
{
    start_dialog d = dialog_to("<sip:300@127.0.0.1>");
    d.trunk = "5";
    d.registration = "reg@x";
    d.calling_port = "3";
    d.secure = true;
    d.credentials = {{"u", "p"}, {"u2", "p2"}};
    d.connection = "tcp:4";
    d.outbound_proxy = "sip:proxy.example;lr";
    d.preferred_identity = "a";
    d.asserted_identity = "b";
    d.remote_party_id = "c";
    d.privacy = "id";
    d.charging_vector = "d";
    d.referred_by = "e";
    d.geolocation = "f";
    d.spam_score = "g";
    d.ringtone = "h";
    d.web_addresses = "http://a https://a";
    d.diversion = "i";
    d.history = {"j", "k"};
    d.follow_redirect = true;
    d.codecs = "0 8";
    d.codec_lock = true;
    d.codec_limit = 2;
    d.inband_dtmf = "auto";
    d.extra_header = "X-A:1";
    post_start_dialog(d);
    std::vector<posted_message> m = take_server_messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, 76);
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 43, 146, 115, 90, 127, 153, 95, 153, 95, 150, 132, 57, 144, 92, 102, 93,
                                             122, 103, 97, 112, 164, 169, 5, 63, 42, 62, 62, 0, 27, 28, 29, 47, 155}));
    post_start_dialog(dialog_to("<sip:300@127.0.0.1>"));
    m = take_server_messages();
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 43, 150, 57, 144, 92, 28, 29}));
    post_start_dialog_simple(2, "page@pbx", "ip:239.1.1.1:5004:0", "Paging", "pcmu", 60);
    m = take_server_messages();
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 72, 144, 27, 43, 48}));
}

TEST_F(call_setup, message_76_allocates_reports_and_sends_the_invite)
{
    start_dialog d = dialog_to("<sip:300@127.0.0.1:5070>");
    d.codecs = "0 8 9";
    d.codec_limit = 2;
    d.outbound_proxy = "sip:127.0.0.1:5090;lr";
    const std::vector<posted_message> posted = start(d);
    const posted_message* allocated = find(posted, 81);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated->tags(), (std::vector<int>{87, 86}));
    EXPECT_EQ(allocated->get(87), "out-1@pbx");
    call_port* port = port_at(std::stoi(allocated->get(86)));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->dialog_taken);
    EXPECT_EQ(port->domain_id, 2);
    // The local tag is a decimal number of up to 32 bits.
    const std::string tag = str(port->local_party.tag());
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(tag.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LE(std::stoull(tag), 4294967295ull);
    EXPECT_TRUE(port->remote_party.tag().empty());
    EXPECT_EQ(str(port->local_party.uri().to_string()), "sip:201@pbx.example");
    // No maximum duration; at most two of the codecs, with telephone
    // events, not locked, no in-band DTMF mode.
    EXPECT_FALSE(port->max_duration_timer.armed());
    EXPECT_EQ(port->codec_prefs, (std::vector<int32_t>{codec_pcmu, codec_pcma, codec_telephone_event}));
    EXPECT_FALSE(port->codec_prefs_strict);
    EXPECT_EQ(str(port->dtmf_detect_mode), "");
    // The proxy with "lr" joins the route list after the target.
    const auto& routes = port->route_sets[shared_string()].list;
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(str(routes[1].uri().to_string()), "sip:127.0.0.1:5090;lr");
    const posted_message* invite = find(posted, 57);
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->start_line().substr(0, 7), "INVITE ");
    EXPECT_EQ(port->state_code, 100);
}

TEST_F(call_setup, a_trunk_to_trunk_call_names_the_calling_call)
{
    add_trunk("5");
    add_trunk("6");
    call_port& calling = incoming_port("INVITE sip:1@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\n"
                                       "From: <sip:2@x>;tag=a\r\nTo: <sip:1@y>\r\nCall-ID: first@x\r\n"
                                       "CSeq: 1 INVITE\r\n\r\n");
    calling.set_trunk("6");
    start_dialog d = dialog_to("<sip:300@127.0.0.1:5070>");
    d.trunk = "5";
    d.calling_port = ss(std::to_string(calling.port_index));
    const std::vector<posted_message> first = start(d);
    const posted_message* invite = find(first, 57);
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->header("In-Reply-To"), "first@x");

    // Without a trunk on the calling side nothing is added.
    calling.set_trunk(shared_string());
    d.call_id = "out-2@pbx";
    const std::vector<posted_message> second = start(d);
    const posted_message* plain = find(second, 57);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->header("In-Reply-To"), "");
}

TEST_F(call_setup, an_ip_target_starts_a_stream_without_sip)
{
    take_posted();
    tlv_builder b;
    b.add(19, "page@pbx");
    b.add(72, "ip:239.1.1.1:5004:0");
    b.add(144, "Paging");
    b.add_int(43, 0);
    soap_start_dialog_set(b.body());
    const std::vector<posted_message> posted = take_posted();
    EXPECT_EQ(find(posted, 57), nullptr);
    const posted_message* allocated = find(posted, 81);
    ASSERT_NE(allocated, nullptr);
    call_port& port = *port_at(std::stoi(allocated->get(86)));
    EXPECT_EQ(str(ip_to_string(port.rtp_destination.address, false)), "239.1.1.1");
    EXPECT_EQ(port.rtp_destination.port, 5004);
    // Sent through the multicast sockets only.
    EXPECT_TRUE(port.multicast);
    EXPECT_FALSE(port.send_ipv4);
    EXPECT_FALSE(port.send_ipv6);
    EXPECT_EQ(port.send_codec, codec_pcmu);
    EXPECT_EQ(port.payloads.payload_type_of(codec_pcmu), 0);
    EXPECT_TRUE(port.sending);
    EXPECT_EQ(port.rtcp_cname.length(), 7);
    port.rtcp_timer.clear();
}

TEST_F(call_setup, message_76_without_a_port_or_a_target_leaves_nothing_taken)
{
    test_support::log_capture log(log_category_general, 5);
    for (int i = 0; i < port_table_size; ++i)
        ASSERT_GE(allocate_call_port(ss("busy" + std::to_string(i)), "t"), 0);
    const std::vector<posted_message> none = start(dialog_to("<sip:300@127.0.0.1>"));
    EXPECT_EQ(find(none, 81), nullptr);
    EXPECT_TRUE(log.has("5 Cannot allocate Call-ID out-1@pbx")) << log.all();
    // The leg without a port is hung up by its Call-ID, so that its call
    // does not wait for it.
    const posted_message* refused = find(none, 18);
    ASSERT_NE(refused, nullptr) << "the control half is told that the leg has no port";
    EXPECT_EQ(refused->get(19), "out-1@pbx");

    port_table.clear();
    port_callid_map.clear();
    create_port_table();
    const std::vector<posted_message> empty = start(dialog_to(""));
    const posted_message* allocated = find(empty, 81);
    ASSERT_NE(allocated, nullptr);
    const posted_message* ended = find(empty, 16);
    ASSERT_NE(ended, nullptr) << "the control half is told that the port went";
    EXPECT_EQ(ended->get(19), allocated->get(86));
    EXPECT_EQ(port_callid_map.size(), 0);
    EXPECT_EQ(find(empty, 57), nullptr);
}

TEST_F(call_setup, a_refused_caller_gets_403_and_its_port_goes)
{
    forward(invite_text());
    call_port& port = *port_of("in-1@example.net");
    const int32_t index = port.port_index;
    take_posted();
    tlv_builder b;
    b.add_int(19, index);
    b.add(55, "false");
    soap_call_authenticated(b.body());
    std::vector<std::string> lines;
    std::vector<int> types;
    for (const posted_message& m : take_posted()) {
        types.push_back(m.type);
        if (m.type == 57)
            lines.push_back(m.start_line());
    }
    EXPECT_EQ(lines, std::vector<std::string>{"SIP/2.0 403 Forbidden"});
    EXPECT_EQ(std::count(types.begin(), types.end(), 18), 0) << "nothing else is reported";
    EXPECT_EQ(std::count(types.begin(), types.end(), 16), 1);
    EXPECT_NE(port.port_index, index);
    EXPECT_EQ(port_callid_map.size(), 0);
}

TEST_F(call_setup, the_trunk_flag_of_message_62_keeps_or_clears_the_trunk)
{
    for (const char* flag : {"TRUE", "false", ""}) {
        SCOPED_TRACE(flag);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        tlog->trunk = "5";
        add_trunk("5");
        forward(invite_text());
        call_port& port = *port_of("in-1@example.net");
        ASSERT_EQ(str(port.trunk_name), "5");
        tlv_builder b;
        b.add_int(19, port.port_index);
        b.add(55, "true");
        b.add(148, "127.0.0.1");
        if (*flag)
            b.add(146, flag);
        soap_call_authenticated(b.body());
        EXPECT_EQ(str(port.trunk_name), std::string(flag) == "TRUE" ? "5" : "");
    }
}

} // namespace

} // namespace call_setup_test_cpp
