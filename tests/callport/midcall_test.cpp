// Mid-call changes of a call port on the real port table: how its SDP goes
// out (INVITE response, UPDATE or re-INVITE), UPDATE answers, INFO requests
// and caller id changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/midcall.h"
#include "core/logging.h"
#include "support/log_capture.h"
#include "travel_fixture.h"

namespace midcall_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;

namespace {

// Puts the name under tag 85 and the value under tag 159 of one TLV body and hands it to
// soap_setting. The setting is global and outlasts the call, so a test that uses this relies on
// the fixture's reset_server_settings to undo it.
void set_setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, name);
    b.add(159, value);
    soap_setting(b.body());
}

// Server settings are shared by the whole process, so they are reset on both sides of a test:
// before it, to drop what an earlier test left, and after it, so that "support_update" does not
// reach the next one.
class midcall : public travel_fixture {
protected:
    void SetUp() override
    {
        travel_fixture::SetUp();
        reset_server_settings();
    }
    void TearDown() override
    {
        reset_server_settings();
        travel_fixture::TearDown();
    }

    // An incoming port whose INVITE is held, with an SDP of its own.
    call_port& ready_port(const std::string& call_id)
    {
        call_port& port = incoming_port(invite_text(call_id));
        port.codec_list = {codec_pcmu};
        port.local_sdp = sdp_session::from_text(ss("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                                   "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"));
        // Opening the port may itself post messages. They are dropped here, so that what a test
        // reads later comes from the call it makes.
        take_posted();
        return port;
    }

    // The start lines of the packets sent, each with " sdp" when it has a body.
    std::vector<std::string> packets()
    {
        std::vector<std::string> out;
        // The mark comes from a Content-Type header, not from reading the body. A 183 that carries
        // SDP reads "SIP/2.0 183 Session Progress sdp", a bare 180 just "SIP/2.0 180 Ringing".
        for (const posted_message& m : sent())
            out.push_back(m.start_line() + (headers(m, "Content-Type").empty() ? "" : " sdp"));
        return out;
    }

    // Messages to the control half other than packets: "type field".
    std::vector<std::string> reports(int tag_of_value)
    {
        std::vector<std::string> out;
        for (const posted_message& m : take_posted())
            if (m.type != 57)
                out.push_back(std::to_string(m.type) + " " + m.get(tag_of_value));
        return out;
    }

private:
};

} // namespace

TEST_F(midcall, info_dtmf_codes)
{
    struct case_ {
        const char* text;
        int32_t code;
    };
    // 16 stands for no valid key: letters past D, numbers outside 0 to 15 and empty text give it.
    // A key may also come as its number, so "D" and "15" are both 15, and blanks around a number
    // are skipped. 4294967301 is 2^32 + 5 and would pass as key 5 if it were cut to 32 bits.
    const case_ cases[] = {{"#", 11}, {"*", 10}, {"A", 12}, {"D", 15}, {"15", 15}, {" 5 ", 5}, {"0", 0},
                           {"E", 16}, {"99", 16}, {"-5", 16}, {"16", 16}, {"", 16}, {"4294967301", 16}};
    for (const case_& c : cases)
        EXPECT_EQ(info_dtmf_code(ss(c.text)), c.code) << c.text;
}

// What call_port::update sends by state, offer/answer state, held INVITE,
// the peer's UPDATE support and setting "support_update".
TEST_F(midcall, update_sends_the_sdp_as_the_state_requires)
{
    struct case_ {
        const char* name;
        int32_t state;
        int32_t oa;
        bool invite_held;
        bool peer_update;
        const char* support_update;
        bool ringing_without_media;
        std::vector<std::string> sent;
        int32_t oa_after;
    };
    // A 183 with SDP takes the offer/answer state from 1 to 4, the 200 takes 4 to 5, and an offer
    // of our own takes 2 to 3. That last step happens even where nothing can be sent, as below 200
    // without UPDATE. The bare 180 and the ended call leave the state at 1.
    const case_ cases[] = {
        {"ringing without media", 183, 1, true, false, "", true, {"SIP/2.0 180 Ringing"}, 1},
        {"early dialog", 183, 1, true, true, "true", false, {"SIP/2.0 183 Session Progress sdp"}, 4},
        {"answer in the 200", 200, 4, true, false, "", false, {"SIP/2.0 200 OK sdp"}, 5},
        {"re-INVITE by default", 200, 5, false, true, "false", false, {"INVITE sip:300@127.0.0.1:5080 SIP/2.0 sdp"}, 5},
        {"UPDATE when allowed", 200, 5, false, true, "true", false, {"UPDATE sip:300@127.0.0.1:5080 SIP/2.0 sdp"}, 5},
        {"no re-INVITE below 200", 183, 2, false, false, "", false, {}, 3},
        {"UPDATE below 200", 183, 2, false, true, "true", false, {"UPDATE sip:300@127.0.0.1:5080 SIP/2.0 sdp"}, 3},
        {"ended", 486, 1, true, true, "true", false, {}, 1},
    };
    // The ports of earlier cases stay open through the loop, so each case gets its own Call-ID:
    // upd-1@x, upd-2@x and so on.
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_setting("support_update", c.support_update);
        call_port& port = ready_port("upd-" + std::to_string(++n) + "@x");
        port.state_code = c.state;
        // The reason appears in the start line of the response, as in "200 OK". The ringing case
        // expects "180 Ringing" although 183 and "Session Progress" are set, so there the start
        // line does not follow the port's state.
        port.state_reason = c.state == 183 ? "Session Progress" : c.state == 200 ? "OK" : "Busy Here";
        port.sdp_state = c.oa;
        port.peer_update = c.peer_update;
        port.ringing_without_media = c.ringing_without_media;
        // Without a held INVITE there is no response left to carry the SDP, so it has to go in a
        // request of its own.
        if (!c.invite_held)
            port.invite.clear();
        test_support::log_capture log(log_category_sip, 8);
        update_port_sdp(port);
        EXPECT_EQ(packets(), c.sent);
        EXPECT_EQ(port.sdp_state, c.oa_after);
        if (c.state >= 300) {
            const std::vector<std::string> lines = log.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "8 Update: Don't update codecs because call is in state 486");
        }
    }
}

// INFO bodies and headers: DTMF reports, the client code, the recording
// command echoed in the answer.
TEST_F(midcall, info_reports_dtmf_client_code_and_recording)
{
    call_port& port = ready_port("info@x");
    const std::string index = std::to_string(port.port_index);
    struct case_ {
        const char* name;
        std::string extra;
        std::string body_type;
        std::string body;
        std::vector<std::string> reports;
        std::vector<std::string> record_header;
    };
    const case_ cases[] = {
        {"dtmf", "", "application/dtmf-relay", "Signal=#\r\nDuration=160\r\n", {"15 #"}, {}},
        {"client code", "X-ClientCode: 4711\r\n", "", "", {"14 4711"}, {}},
        {"record", "Record: on\r\n", "", "", {"20 on"}, {"on"}},
    };
    // Incremented before use, so the requests carry CSeq 11, 12 and 13 and none repeats an earlier
    // one on the shared port.
    int cseq = 10;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = request_text("INFO", "info@x", ++cseq, "ltag", c.extra);
        if (!c.body.empty()) {
            // The generated text is cut at Content-Length and gets a type, the true length and the
            // body instead. For the DTMF case the length is 24.
            const std::string head = text.substr(0, text.find("Content-Length"));
            text = head + "Content-Type: " + c.body_type + "\r\nContent-Length: " + std::to_string(c.body.size()) +
                   "\r\n\r\n" + c.body;
        }
        sip_message info = received_text(text);
        port.request = info;
        handle_info(port, info);
        std::vector<std::string> got;
        std::vector<std::string> packet_lines;
        std::vector<std::string> record;
        // take_posted hands over everything at once, so packets and reports are sorted in a single
        // pass.
        for (const posted_message& m : take_posted()) {
            if (m.type == 57) {
                packet_lines.push_back(m.start_line());
                record = headers(m, "Record");
            } else {
                // The value sits under a different tag in each type: 46 for the key in message 15,
                // 25 for the client code in 14, and 135 for the recording command in 20.
                got.push_back(std::to_string(m.type) + " " + m.get(m.type == 15 ? 46 : m.type == 14 ? 25 : 135));
            }
        }
        EXPECT_EQ(got, c.reports);
        EXPECT_EQ(packet_lines, std::vector<std::string>{"SIP/2.0 200 Ok"});
        EXPECT_EQ(record, c.record_header);
    }
}

// A caller id change is only stored before ringing, and goes out by
// UPDATE or INFO after it.
TEST_F(midcall, caller_id_changes)
{
    call_port& port = ready_port("cid@x");
    port.invite.clear();
    port.state_code = 100;
    test_support::log_capture log(log_category_media, 9);
    send_cid(port, ss("\"New\" <sip:9@x>"), true);
    EXPECT_EQ(str(port.asserted_identity), "\"New\" <sip:9@x>");
    EXPECT_TRUE(packets().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"9 Port " + std::to_string(port.port_index) +
                                                    ": Could not change CID in state 100"});

    // Two of the next four calls send something: the first goes by INFO because peer_update is not
    // set yet, the third by UPDATE. The second repeats the stored identity, and the fourth passes
    // false, which stores the new identity but sends nothing.
    port.state_code = 200;
    send_cid(port, ss("\"Other\" <sip:8@x>"), true);
    port.peer_update = true;
    send_cid(port, ss("\"Other\" <sip:8@x>"), true); // unchanged: nothing
    send_cid(port, ss("\"Third\" <sip:7@x>"), true);
    send_cid(port, ss("\"Fourth\" <sip:6@x>"), false);
    EXPECT_EQ(packets(), (std::vector<std::string>{"INFO sip:300@127.0.0.1:5080 SIP/2.0",
                                                   "UPDATE sip:300@127.0.0.1:5080 SIP/2.0"}));
    EXPECT_EQ(str(port.asserted_identity), "\"Fourth\" <sip:6@x>");
}

// An UPDATE with SDP is answered 200 with our SDP as the answer.
TEST_F(midcall, update_from_the_peer_is_answered_with_our_sdp)
{
    call_port& port = ready_port("peer-upd@x");
    const std::string body = "v=0\r\no=peer 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
                             "m=audio 5000 RTP/AVP 0\r\n";
    std::string text = request_text("UPDATE", "peer-upd@x", 5, "ltag");
    text = text.substr(0, text.find("Content-Length")) + "Content-Type: application/sdp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message update = received_text(text);
    port.request = update;
    answer_update(port, update);
    EXPECT_EQ(packets(), std::vector<std::string>{"SIP/2.0 200 Ok sdp"});
    EXPECT_EQ(port.sdp_state, 5);
    // The request is emptied once it has been answered, so the port no longer holds one that waits
    // for a response.
    EXPECT_TRUE(port.request.method.empty());
}

TEST_F(midcall, same_request_compares_cseq_method_and_from_tag)
{
    const sip_message a = received_text(request_text("INVITE", "s@x", 3));
    const sip_message b = received_text(request_text("INVITE", "s@x", 3));
    std::string other_tag = request_text("INVITE", "s@x", 3);
    // Both tags are 10 characters long, so the rest of the request stays the same. If the
    // generated From tag changes, find returns npos and replace throws std::out_of_range.
    other_tag.replace(other_tag.find("tag=peer-1"), 10, "tag=peer-2");
    EXPECT_TRUE(same_request(a, b));
    EXPECT_FALSE(same_request(a, received_text(other_tag)));
    EXPECT_FALSE(same_request(a, received_text(request_text("INVITE", "s@x", 4))));
}

} // namespace midcall_test_cpp
