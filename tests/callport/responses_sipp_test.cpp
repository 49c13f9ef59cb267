// Answers and offers of a call port against sipp (package sip-tester) as UAS
// on loopback. The test stands in for the control half: it assembles each
// posted message 57 and sends it from a UDP socket of its own, and hands
// what comes back to the port's answer and request handling. The port's
// offer/answer sending is a fake that answers the re-INVITE
// with the port's SDP.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time_ms.h"
#include "dialog_fixture.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"
#include "net/udp_socket.h"
#include "sip/dialog_keys.h"
#include "sip/packet_assembly.h"
#include "sip/transactions.h"
#include "support/run_peer.h"
#include "callport/sipp_wire.h"

namespace responses_sipp_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::sipp_uas;
using callport_test::sipp_wire;

namespace {

struct responses_sipp : dialog_fixture {
    void SetUp() override
    {
        dialog_fixture::SetUp();
        callport_test::use_well_known_codecs();
    }
};

// sipp's reliable 183 gets our PRACK (with its RAck), its 200 our ACK; the
// BYE then follows the route set learned from the answers.
TEST_F(responses_sipp, sipp_uas_reliable_183_gets_our_prack)
{
    sipp_uas sipp("sipp_uas_reliable.xml");
    ASSERT_TRUE(net_test::udp_port_bound(sipp.port)) << "sipp did not start";
    sipp_wire net;
    call_port& port = outgoing_port(sipp.target().c_str());
    register_dialog_id(port.call_id, port.local_party.tag(), 1);
    port.set_state(100, "Trying");
    net.relay(take_posted());
    bool answered = false;
    bool prack_answered = false;
    std::vector<std::string> reports;
    while (!(answered && prack_answered)) {
        sip_message r;
        ASSERT_TRUE(net.receive(r)) << "no answer from sipp";
        if (r.cseq_method().equals("PRACK"))
            prack_answered = r.status == 200;
        if (r.cseq_method().equals("INVITE") && r.status == 200)
            answered = true;
        // The SIP core keeps 100 Trying to itself.
        if (r.status == 100)
            continue;
        port.handle_response(r);
        for (const posted_message& m : net.relay(take_posted()))
            if (m.type == 22)
                reports.push_back(m.get(26));
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"183", "200"}));
    EXPECT_NE(port.connected_at, 0);
    port.hangup("bye");
    net.relay(take_posted());
    sip_message ok;
    ASSERT_TRUE(net.receive(ok));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(sipp.run.line(), "rc=0");
}

// sipp's answer with packet time 30 and an RTCP address is taken in; its
// two holds (0.0.0.0, then a=sendonly) are answered with a=recvonly.
TEST_F(responses_sipp, sipp_uas_ptime_rtcp_and_holds_by_reinvite)
{
    sipp_uas sipp("sipp_uas_hold.xml");
    ASSERT_TRUE(net_test::udp_port_bound(sipp.port)) << "sipp did not start";
    sipp_wire net;
    call_port& port = outgoing_port(sipp.target().c_str());
    register_dialog_id(port.call_id, port.local_party.tag(), 1);
    port.codec_prefs = {codec_pcmu, codec_pcma, codec_telephone_event};
    port.local_sdp = sdp_session::from_text(
        ss("v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n"));
    port.srtp_local_key.clear();
    port.set_state(100, "Trying");
    net.relay(take_posted());

    std::vector<std::string> directions;
    int holds = 0;
    while (holds < 2) {
        sip_message m;
        ASSERT_TRUE(net.receive(m)) << "nothing from sipp";
        if (m.is_request) {
            m.port = port.port_index;
            if (m.method.equals("INVITE"))
                ++holds;
            port.handle_request(m, false);
        } else {
            port.handle_response(m);
            if (m.status == 200 && m.cseq_method().equals("INVITE")) {
                // The control half takes the answered call.
                EXPECT_EQ(port.packet_time, 30);
                EXPECT_EQ(str(ip_to_string(port.rtcp_destination.address, false)), "127.0.0.1");
                EXPECT_EQ(port.rtcp_destination.port, 6021);
                EXPECT_EQ(port.send_codec, codec_pcmu);
                EXPECT_EQ(port.sdp_state, 2);
                port.state_code = 200;
                port.dialog_taken = true;
                port.authenticated = true;
            }
        }
        for (const posted_message& p : net.relay(take_posted()))
            if (p.type == 19)
                directions.push_back(p.get(135));
    }
    EXPECT_EQ(directions, (std::vector<std::string>{"sendonly", "sendonly"}));
    EXPECT_TRUE(port.send_held);
    // sipp's ACK of the second hold, then our BYE.
    sip_message ack;
    ASSERT_TRUE(net.receive(ack));
    EXPECT_TRUE(ack.method.equals("ACK"));
    ack.port = port.port_index;
    port.handle_request(ack, false);
    port.hangup("bye");
    net.relay(take_posted());
    sip_message ok;
    ASSERT_TRUE(net.receive(ok));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(sipp.run.line(), "rc=0");
}

// A 302 with one Contact is followed with a new INVITE. The dialog's
// credentials answer a challenge of the same host (another port), and of
// no other host (127.0.0.2): there the 401 ends the call as a leg response.
TEST_F(responses_sipp, sipp_uas_redirect_takes_credentials_only_to_the_same_host)
{
    struct case_ {
        const char* name;
        const char* host;
        const char* scenario;
        const char* final_code;
        const char* call_id;
    };
    const case_ cases[] = {
        {"same host", "127.0.0.1", "sipp_uas_challenge_answered.xml", "486", "call-1@pbx"},
        {"other host", "127.0.0.2", "sipp_uas_challenge.xml", "401", "call-2@pbx"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        sipp_uas second(c.scenario, c.host);
        ASSERT_TRUE(net_test::udp_port_bound(second.port)) << "sipp did not start";
        sipp_uas first("sipp_uas_redirect.xml", "127.0.0.1", "-key target " + second.uri());
        ASSERT_TRUE(net_test::udp_port_bound(first.port)) << "sipp did not start";
        sipp_wire net;
        call_port& port = outgoing_port(first.target().c_str(), c.call_id);
        register_dialog_id(port.call_id, port.local_party.tag(), 1);
        port.follow_redirect = true;
        port.credentials = {{"201", "secret"}};
        port.set_state(100, "Trying");
        net.relay(take_posted());

        std::vector<std::string> reports;
        int challenged_invites = 0;
        while (reports.empty()) {
            sip_message r;
            ASSERT_TRUE(net.receive(r)) << "nothing from sipp";
            if (r.status == 100)
                continue;
            // The SIP core's receive side: retransmissions and challenges.
            if (message_repetition(r)) {
                net.relay(take_posted());
                ++challenged_invites;
                continue;
            }
            port.handle_response(r);
            for (const posted_message& m : net.relay(take_posted()))
                if (m.type == 22)
                    reports.push_back(m.get(26));
        }
        EXPECT_EQ(reports, (std::vector<std::string>{c.final_code}));
        EXPECT_EQ(challenged_invites, std::string(c.final_code) == "486" ? 1 : 0);
        EXPECT_EQ(second.run.line(), "rc=0");
        EXPECT_EQ(first.run.line(), "rc=0");
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

} // namespace

} // namespace responses_sipp_test_cpp
