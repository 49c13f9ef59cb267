// The browser's call actions against the gateway's state table.
#include <gtest/gtest.h>

#include "wrtc_fixture.h"

namespace wrtc_browser_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

using wrtc_browser = wrtc_fixture;

// One call record lives through the whole test, so the steps depend on their order. Each texts()
// call takes away what was posted so far, and the next one sees only newer messages.
TEST_F(wrtc_browser, a_browser_call_from_candidate_to_bye)
{
    pbx::http_request& c = open(a12_, domain_);
    // Becomes the ";line=" parameter of the BYE's request URI at the end; the first INVITE goes
    // out without it.
    c.wrtc_line = "ln8chars";
    // The candidate makes an idle record; the offer then one INVITE.
    send(c, R"({"action":"ice-candidate","callid":"b1","candidate":{"candidate":"candidate:1"}})");
    EXPECT_TRUE(texts().empty());
    // In the raw string, \r\n is a JSON escape of four characters. The JSON reader turns it into a
    // real line end, which is why the body is searched for with real ones.
    send(c, R"({"action":"sdp-packet","callid":"b1","to":"40","sdp":{"sdp":"v=0\r\nm=audio 9 UDP 0\r\n"}})");
    EXPECT_TRUE(sip_logged("1 New WebRTC sdp-packet b1")) << all_logs();
    std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the first line and not
    // some later occurrence.
    EXPECT_EQ(got[0].rfind("INVITE sip:40@example.com SIP/2.0\r\n", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("CSeq: 1 INVITE\r\n"), std::string::npos);
    EXPECT_NE(got[0].find("\r\n\r\nv=0\r\nm=audio 9 UDP 0\r\n"), std::string::npos);
    // The tag is drawn at random, so the check ends before its value. The To line must end without
    // a tag, as the far end has not answered yet.
    EXPECT_NE(got[0].find("From: <sip:12@example.com>;tag="), std::string::npos);
    EXPECT_NE(got[0].find("To: <sip:40@example.com>\r\n"), std::string::npos);
    EXPECT_EQ(str(c.wrtc_calls.at("b1").state), "seized");

    // A repeated offer is ignored.
    send(c, R"({"action":"sdp-packet","callid":"b1","to":"40","sdp":{"sdp":"v=0\r\n"}})");
    EXPECT_TRUE(texts().empty());

    // Hold: one reset per direction line, new credentials, next CSeq.
    pbx::wrtc_call& call = c.wrtc_calls.at("b1");
    // Stands in for the far end's answer, which would have brought the tag. The reference points
    // into wrtc_calls and must not be used after the sip-bye below erases the record.
    call.remote_party = "<sip:40@example.com>;tag=far";
    const shared_string ufrag = call.ice_ufrag;
    std::vector<posted> others;
    send(c, R"({"action":"wrtc-hold","callid":"b1","holdcmd":"sendonly","sdp":{"sdp":"v=0\r\na=sendrecv\r\n"}})");
    got = texts(&others);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("CSeq: 2 INVITE\r\n"), std::string::npos);
    EXPECT_NE(got[0].find("\r\n\r\nv=0\r\na=sendonly\r\n"), std::string::npos) << got[0];
    // The offer has one direction line, hence one reset; two lines would give two.
    EXPECT_EQ(others.size(), 1u);
    EXPECT_FALSE(call.ice_ufrag.equals(ufrag));

    // An empty digit text sends no INFO at all, whereas "12#" goes out whole in a single Signal
    // line.
    send(c, R"({"action":"sip-info","callid":"b1","dtmf":""})");
    EXPECT_TRUE(texts().empty());
    send(c, R"({"action":"sip-info","callid":"b1","dtmf":"12#"})");
    got = texts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Signal= 12#\r\n"), std::string::npos);

    send(c, R"({"action":"sip-bye","callid":"b1"})");
    got = texts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("BYE sip:40@example.com;line=ln8chars SIP/2.0\r\n", 0), 0u) << got[0];
    EXPECT_TRUE(c.wrtc_calls.empty());
    EXPECT_TRUE(sip_logged("5 Erase WebRTC sip-bye b1")) << all_logs();
}

// The record is filled in by hand as an incoming INVITE would leave it, so that only the browser's
// answers are under test.
TEST_F(wrtc_browser, a_call_to_the_browser_rings_and_is_answered)
{
    pbx::http_request& c = open(a12_, domain_);
    pbx::wrtc_call& call = c.wrtc_calls["in1"];
    call.call_id = "in1";
    call.remote_party = "<sip:40@example.com>;tag=far";
    call.local_party = "<sip:12@example.com>";
    call.cseq = 1;
    call.state = "seized";
    // The ringing brings sequence number 7, which replaces the 1 of the record. The 200 then comes
    // with 0, which counts as none, so 7 is kept and the answer carries "CSeq: 7 INVITE".
    send(c, R"({"action":"sip-ringing","callid":"in1","cseq":"7"})");
    send(c, R"({"action":"sdp-200ok","callid":"in1","cseq":"0","sdp":{"sdp":"v=0\r\n"}})");
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(sip_logged("5 WebRTC 200 Ok has no sequence number, keeping 7")) << all_logs();
    EXPECT_NE(got[1].find("CSeq: 7 INVITE\r\n"), std::string::npos);
    EXPECT_EQ(str(call.state), "connected");
    EXPECT_EQ(str(call.sdp), "v=0\r\n");

    // An unknown call ID, and after it a connection with neither account nor domain, must each
    // leave a log line and post nothing; the empty texts() at the end covers both.
    send(c, R"({"action":"sdp-200ok","callid":"none","cseq":"2","sdp":{"sdp":"v=0\r\n"}})");
    EXPECT_TRUE(sip_logged("5 WebRTC 200 Ok call-ID none not found")) << all_logs();
    pbx::http_request& unbound = open(0, 0);
    send(unbound, R"({"action":"sdp-200ok","callid":"in1","cseq":"2","sdp":{"sdp":"v=0\r\n"}})");
    EXPECT_TRUE(sip_logged("5 WebRTC 200 Ok has no domain/user")) << all_logs();
    EXPECT_TRUE(texts().empty());
}

// Each final answer of the browser erases its record, with its log line.
TEST_F(wrtc_browser, final_answers_erase_the_record)
{
    struct case_ {
        const char* action;
        const char* first_line;
    };
    const std::vector<case_> cases = {
        {"sip-busy", "SIP/2.0 486 Busy Here"},
        {"cancel-response", "SIP/2.0 200 Ok"},
        {"bye-response", "SIP/2.0 200 Ok"},
    };
    for (const case_& tc : cases) {
        SCOPED_TRACE(tc.action);
        pbx::http_request& c = open(a12_, domain_);
        pbx::wrtc_call& call = c.wrtc_calls["f1"];
        call.call_id = "f1";
        call.remote_party = "<sip:40@example.com>;tag=far";
        call.local_party = "<sip:12@example.com>;tag=near";
        send(c, std::string(R"({"action":")") + tc.action + R"(","callid":"f1","cseq":"3"})");
        const std::vector<std::string> got = texts();
        ASSERT_FALSE(got.empty());
        // Only the first text is compared, because an answer can consist of more than one: a
        // CANCEL, for instance, is answered by a 200 and a 487.
        EXPECT_EQ(got[0].rfind(std::string(tc.first_line) + "\r\n", 0), 0u);
        // The space after the 3 keeps 30 or 31 from matching, and the method is left open because
        // it differs from case to case.
        EXPECT_NE(got[0].find("CSeq: 3 "), std::string::npos);
        EXPECT_TRUE(c.wrtc_calls.empty());
        EXPECT_TRUE(sip_logged(std::string("5 Erase WebRTC ") + tc.action + " f1")) << all_logs();
        // Each case gets a connection of its own. After this line c and call refer to a deleted
        // record and must not be used.
        pbx::delete_connection(c.id);
    }
}

} // namespace

} // namespace wrtc_browser_test_cpp
