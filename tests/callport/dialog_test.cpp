#include "callport/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "dialog_fixture.h"
#include "media/codec_registry.h"
#include "sdp_skeleton.h"
#include "support/log_capture.h"

namespace dialog_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;

namespace {

using dialog = dialog_fixture;

const std::string invite_text = "INVITE sip:201@127.0.0.1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-in1\r\n"
                                "From: <sip:300@example.net>;tag=peer-1\r\n"
                                "To: <sip:201@pbx.example>\r\n"
                                "Call-ID: in-1@example.net\r\n"
                                "CSeq: 7 INVITE\r\n"
                                "Contact: <sip:300@127.0.0.1:5080>\r\n"
                                "Content-Length: 0\r\n\r\n";

// The set_state moves of a dialog: the codes given before (their packets
// are dropped), then the code under test, and what the port sends for it.
TEST_F(dialog, set_state_follows_the_transition_table)
{
    struct case_ {
        const char* name;
        bool incoming;
        int codecs;              // codecs the port prefers
        bool remote_media;       // the remote SDP has an audio line with a format
        std::vector<int> before; // codes set first
        int code;
        const char* reason;
        const char* sends;       // start of the start line of the one packet; "" for none
        int state;
        bool hung_up;
        const char* header;      // "Name: value" the packet carries; "" for no check
    };
    const case_ cases[] = {
        {"first progress sends the INVITE", false, 1, false, {}, 100, "Trying", "INVITE ", 100, false, ""},
        {"another progress sends a new INVITE", false, 1, false, {100}, 183, "", "INVITE ", 183, false, ""},
        {"completed elsewhere cancels with its reason", false, 1, false, {100}, 1487, "Request Terminated",
         "CANCEL ", 487, true, "Reason: SIP;cause=200;text=\"Call completed elsewhere\""},
        {"exactly 1000 stays 1000 and ends the call", false, 1, false, {100}, 1000, "", "CANCEL ", 1000, true, ""},
        {"an ended call refuses an answer", false, 1, false, {100, 486}, 200, "", "", 486, true, ""},
        {"an answer on an outgoing call sends nothing", false, 1, false, {100}, 200, "OK", "", 200, false, ""},
        {"an answered call does not go back", false, 1, false, {100, 200}, 180, "", "", 200, false, ""},
        {"incoming without codecs and without media rings on", true, 0, false, {}, 180, "", "", 180, false, ""},
        {"incoming without codecs but with media ends with 415", true, 0, true, {}, 180, "",
         "SIP/2.0 415 Unsupported Media Type", 415, true, ""},
        {"incoming answer without codecs ends with 415", true, 0, false, {180}, 200, "OK",
         "SIP/2.0 415 Unsupported Media Type", 415, true, ""},
        {"incoming end before the answer sends the final response", true, 1, false, {180}, 486, "Busy Here",
         "SIP/2.0 486 Busy Here", 486, true, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_port& port = c.incoming ? incoming_port(invite_text) : outgoing_port();
        port.codec_prefs.assign(size_t(c.codecs), codec_pcmu);
        if (c.remote_media)
            port.remote_sdp = sdp_session::from_text("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                                     "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n");
        for (int code : c.before)
            port.set_state(code, "");
        sent();
        port.set_state(c.code, c.reason);
        const std::vector<posted_message> packets = sent();
        if (*c.sends) {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].start_line().rfind(c.sends, 0), 0u) << packets[0].start_line();
            if (*c.header) {
                const std::string h = c.header;
                const std::string name = h.substr(0, h.find(':'));
                EXPECT_EQ(packets[0].header(name), h.substr(name.size() + 2));
            }
        } else {
            EXPECT_TRUE(packets.empty()) << packets[0].start_line();
        }
        EXPECT_EQ(port.state_code, c.state);
        EXPECT_EQ(port.hung_up, c.hung_up);
    }
}

// Queued requests are replayed even when the code does not change, and a
// repeated code sends nothing of its own: only what the replayed requests
// cause leaves (the INFO's client code, the BYE's answer).
TEST_F(dialog, a_repeated_code_replays_the_queue_and_sends_nothing)
{
    call_port& port = outgoing_port();
    port.set_state(100, "Trying");
    port.set_state(200, "OK");
    sent();
    // The control half has taken the dialog over; what waited passed its
    // checks when it arrived.
    port.dialog_taken = true;
    int cseq = 5;
    for (const std::string method : {"INFO", "BYE"}) {
        sip_message request = sip_message::from_text(
            ss(method + " sip:201@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" + method + "\r\n"
               "From: <sip:300@example.net>;tag=far\r\n"
               "To: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
               "Call-ID: call-1@pbx\r\n"
               "CSeq: " + std::to_string(cseq++) + " " + method + "\r\n" +
               (method == "INFO" ? "X-ClientCode: 4711\r\n" : "") + "\r\n"));
        request.source = sip_test::ap("127.0.0.1", 5070);
        request.transport = 1;
        request.trusted = true;
        port.queued_requests.push_back(request);
    }
    port.set_state(200, "OK");
    EXPECT_TRUE(port.queued_requests.empty());
    std::vector<std::string> out;
    for (const posted_message& m : take_posted()) {
        if (m.type == 57)
            out.push_back(m.start_line() + " | " + m.header("CSeq"));
        else if (m.type == 14)
            out.push_back("client code " + m.get(25));
    }
    EXPECT_EQ(out, (std::vector<std::string>{"client code 4711", "SIP/2.0 200 Ok | 6 BYE"}));
}

// An incoming port with codecs builds its SDP from them, runs the
// offer/answer step for a provisional code and answers through it for a
// 200-class code. The INVITE had no SDP, so the port's offer goes out with
// the 180 and again, unchanged, with the 200.
TEST_F(dialog, incoming_codes_go_through_the_offer_answer_step)
{
    call_port& port = incoming_port(invite_text);
    callport_test::give_sdp_skeleton(port);
    port.codec_prefs = {codec_pcmu, codec_telephone_event};
    sent();
    port.set_state(180, "Ringing");
    EXPECT_EQ(port.codec_list, (std::vector<int32_t>{codec_pcmu, codec_telephone_event}));
    const std::vector<posted_message> ringing = sent();
    ASSERT_EQ(ringing.size(), 1u);
    EXPECT_EQ(ringing[0].start_line(), "SIP/2.0 180 Ringing");
    const std::string offer = body(ringing[0]);
    ASSERT_NE(offer.find("m="), std::string::npos) << offer;
    EXPECT_EQ(offer.substr(offer.find("m=")),
              "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
              "a=fmtp:101 0-15\r\na=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all "
              "stat-summary=loss,dup,jitt voip-metrics\r\na=sendrecv\r\n");
    port.set_state(200, "OK");
    const std::vector<posted_message> answered = sent();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].start_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(body(answered[0]), offer);
    EXPECT_NE(port.connected_at, 0);
    EXPECT_FALSE(port.hung_up);
}

TEST_F(dialog, the_state_change_is_logged)
{
    test_support::log_capture log(log_category_media, 8);
    call_port& port = outgoing_port();
    port.set_state(100, "Trying");
    EXPECT_TRUE(log.has("8 Port " + std::to_string(port.port_index) + ": state code from 0 to 100")) << log.all();
}

} // namespace

} // namespace dialog_test_cpp
