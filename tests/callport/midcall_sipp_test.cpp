// Mid-call changes of an answered call port against sipp (package
// sip-tester) as UAS on loopback. The test stands in for the control half:
// it sends each posted message 57 from a UDP socket of its own and hands
// what comes back to the port. sipp holds the call by re-INVITE
// (a=sendonly), takes it back (a=sendrecv), sends # by INFO dtmf-relay,
// asks for recording by INFO, offers a new SDP by UPDATE and transfers the
// call by REFER, which the control half accepts by message 39; the
// scenario checks each of our answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/incall_msgs.h"
#include "callport/sipp_wire.h"
#include "dialog_fixture.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"
#include "sip/dialog_keys.h"
#include "support/seam_override.h"

namespace midcall_sipp_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::sipp_uas;
using callport_test::sipp_wire;
using callport_test::ss;

namespace {

struct midcall_sipp : dialog_fixture {
    void SetUp() override
    {
        dialog_fixture::SetUp();
        callport_test::use_well_known_codecs();
        // Message 39 names the port by its number.
        bus_neighbours.port_in_use = [](int32_t index) {
            const call_port* port = port_at(index);
            return port && port->port_index == index;
        };
    }
    void TearDown() override
    {
        dialog_fixture::TearDown();
    }

private:
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
};

} // namespace

TEST_F(midcall_sipp, sipp_uas_hold_resume_info_dtmf_record_and_update)
{
    sipp_uas sipp("sipp_uas_midcall.xml");
    ASSERT_TRUE(net_test::udp_port_bound(sipp.port)) << "sipp did not start";
    sipp_wire net;
    call_port& port = outgoing_port(sipp.target().c_str());
    register_dialog_id(port.call_id, port.local_party.tag(), 1);
    port.codec_prefs = {codec_pcmu, codec_telephone_event};
    port.local_sdp = sdp_session::from_text(
        ss("v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n"));
    port.srtp_local_key.clear();
    port.set_state(100, "Trying");
    net.relay(take_posted());

    // The control half's view: directions (19), keys (15), recording (20).
    std::vector<std::string> reports;
    bool referred = false;
    while (!referred) {
        sip_message m;
        ASSERT_TRUE(net.receive(m)) << "nothing from sipp";
        if (m.is_request) {
            m.port = port.port_index;
            referred = m.method.equals("REFER");
            port.handle_request(m, false);
        } else {
            port.handle_response(m);
            if (m.status == 200 && m.cseq_method().equals("INVITE")) {
                // The control half takes the answered call.
                port.state_code = 200;
                port.state_reason = "OK";
                port.dialog_taken = true;
                port.authenticated = true;
            }
        }
        for (const posted_message& p : net.relay(take_posted())) {
            if (p.type == to_control::hold) {
                reports.push_back("19 " + p.get(135));
            } else if (p.type == to_control::dtmf) {
                reports.push_back("15 " + p.get(46));
            } else if (p.type == to_control::turn_recording) {
                reports.push_back("20 " + p.get(135));
            } else if (p.type == to_control::refer) {
                reports.push_back("21 " + p.get(113));
                // The control half accepts the transfer (message 39).
                tlv_builder accept;
                accept.add_int(19, port.port_index);
                accept.add(36, ss(p.get(36)));
                accept.add_int(26, 202);
                accept.add(51, "Accepted");
                soap_refer_response(accept.body());
                net.relay(take_posted());
            }
        }
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"19 sendonly", "19 sendrecv", "15 #", "20 on",
                                                  "21 <sip:400@127.0.0.1>"}));
    port.hangup("bye");
    net.relay(take_posted());
    sip_message ok;
    ASSERT_TRUE(net.receive(ok));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(sipp.run.line(), "rc=0");
}

} // namespace midcall_sipp_test_cpp
