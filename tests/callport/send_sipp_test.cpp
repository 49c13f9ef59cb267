// A call port against sipp (package sip-tester) as UAS on loopback. The
// test stands in for the control half (it assembles each posted message 57
// and sends it from a UDP socket of its own) and for the answer handling
// (it hands the answers to learn_route_set and sends PRACK and ACK).
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time_ms.h"
#include "dialog_fixture.h"
#include "callport/sipp_wire.h"
#include "net/udp_socket.h"
#include "sip/dialog_keys.h"
#include "sip/packet_assembly.h"
#include "support/run_peer.h"

namespace send_sipp_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::sipp_uas;
using callport_test::sipp_wire;

namespace {

using send_sipp = dialog_fixture;

// sipp takes our INVITE, our PRACK of its reliable 183 and our ACK, and
// the BYE goes through the route set learned from its answers.
TEST_F(send_sipp, sipp_uas_takes_invite_prack_ack_and_the_routed_bye)
{
    sipp_uas sipp("sipp_uas_prack.xml");
    ASSERT_TRUE(net_test::udp_port_bound(sipp.port)) << "sipp did not start";
    sipp_wire net;
    call_port& port = outgoing_port(sipp.target().c_str());
    register_dialog_id(port.call_id, port.local_party.tag(), 1);

    port.set_state(100, "Trying");
    net.relay(sent());
    bool answered = false;
    bool prack_answered = false;
    sip_message reliable;
    while (!(answered && prack_answered)) {
        sip_message r;
        ASSERT_TRUE(net.receive(r)) << "no answer from sipp";
        if (r.cseq_method().equals("PRACK")) {
            prack_answered = r.status == 200;
            port.last_request.clear();
            continue;
        }
        port.learn_route_set(r);
        if (r.status == 183) {
            reliable = r;
        } else if (r.status == 200) {
            // sipp sends its 200 right behind the 183: the PRACK goes out
            // once both are in, then the ACK.
            ASSERT_FALSE(reliable.method.empty()) << "no reliable 183 before the 200";
            name_addr to = port.remote_party;
            to.set_tag(reliable.to().tag());
            sip_message prack = sip_message::make_request("PRACK", port.local_party, to, port.call_id, "");
            shared_string rack = reliable.get_header("RSeq", "");
            rack.append(' ');
            rack.append(shared_string(reliable.cseq()));
            rack.append(" INVITE");
            prack.add_header("RAck", rack);
            port.send_request(prack);
            net.relay(sent());

            answered = true;
            port.remote_party.set_tag(r.to().tag());
            port.connected_at = ticks_now();
            port.invite_pending = false;
            port.last_invite.clear();
            sip_message ack = sip_message::make_request("ACK", port.local_party, port.remote_party, port.call_id, "");
            port.send_request(ack);
            net.relay(sent());
        }
    }
    port.hangup("bye");
    const std::vector<posted_message> bye = sent();
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].start_line(), "BYE sip:uas@127.0.0.1:" + std::to_string(sipp.port) + " SIP/2.0");
    EXPECT_EQ(bye[0].header("Route"), "<sip:127.0.0.1:" + std::to_string(sipp.port) + ";lr;rr=one>");
    net.relay(bye);
    sip_message ok;
    ASSERT_TRUE(net.receive(ok));
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.cseq_method().equals("BYE"));
    EXPECT_EQ(sipp.run.line(), "rc=0");
}

// A call completed elsewhere: the CANCEL carries its reason and the
// INVITE's branch and CSeq number, and sipp ends the INVITE with 487.
TEST_F(send_sipp, sipp_uas_matches_the_cancel_of_a_call_completed_elsewhere)
{
    sipp_uas sipp("sipp_uas_cancel.xml");
    ASSERT_TRUE(net_test::udp_port_bound(sipp.port)) << "sipp did not start";
    sipp_wire net;
    call_port& port = outgoing_port(sipp.target().c_str());
    register_dialog_id(port.call_id, port.local_party.tag(), 1);

    port.set_state(100, "Trying");
    const std::vector<posted_message> invite = sent();
    ASSERT_EQ(invite.size(), 1u);
    net.relay(invite);
    sip_message ringing;
    ASSERT_TRUE(net.receive(ringing));
    ASSERT_EQ(ringing.status, 180);
    port.learn_route_set(ringing);

    port.set_state(1487, "Request Terminated");
    EXPECT_EQ(port.state_code, 487);
    const std::vector<posted_message> cancel = sent();
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].start_line().rfind("CANCEL ", 0), 0u);
    EXPECT_EQ(cancel[0].header("Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
    EXPECT_EQ(cancel[0].via(), invite[0].via());
    const std::string invite_cseq = invite[0].header("CSeq");
    EXPECT_EQ(cancel[0].header("CSeq"), invite_cseq.substr(0, invite_cseq.find(' ')) + " CANCEL");
    net.relay(cancel);

    bool cancelled = false;
    while (!cancelled) {
        sip_message r;
        ASSERT_TRUE(net.receive(r)) << "no answer from sipp";
        if (r.status == 487) {
            cancelled = true;
            name_addr to = port.remote_party;
            to.set_tag(r.to().tag());
            sip_message ack = sip_message::make_request("ACK", port.local_party, to, port.call_id, "");
            ack.invite_transaction = true;
            port.send_request(ack);
            net.relay(sent());
        }
    }
    EXPECT_EQ(sipp.run.line(), "rc=0");
}

} // namespace

} // namespace send_sipp_test_cpp
