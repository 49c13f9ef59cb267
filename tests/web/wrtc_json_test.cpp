// The gateway's JSON frames to browsers (golden strings) and the browser
// calls it finds for a Call-ID on the WebSocket connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "web/wrtc_gateway.h"
#include "web/wrtc_fixture.h"

namespace wrtc_json_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

const std::string offer = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                          "m=audio 51234 RTP/AVP 0 8 101\r\na=rtcp-xr:rcvr-rtt=all\r\na=sendrecv\r\n";

std::string invite(const std::string& call_id, const std::string& sdp)
{
    // The display name contains escaped quotes to exercise unquoting and JSON escaping together.
    // Content-Length follows the SDP, so an empty one gives a well-formed INVITE with length 0.
    return "INVITE sip:12@192.0.2.10:40000;transport=tls SIP/2.0\r\n"
           "Via: SIP/2.0/TLS 192.0.2.1:5061;branch=z9hG4bK-1\r\n"
           "From: \"Al \\\"B\\\"\" <sip:40@example.com>;tag=f1\r\nTo: <sip:12@example.com>\r\n"
           "Call-ID: " + call_id + "\r\nCSeq: 7 INVITE\r\nP-Asserted-Identity: <sip:40@example.com>\r\n"
           "X-SPAM-Score: 3\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

std::string sip_request(const std::string& method, const std::string& call_id, int cseq)
{
    // The method is written twice, in the start line and in CSeq, and has to agree in both. There
    // is no body, hence the fixed Content-Length of 0.
    return method + " sip:12@192.0.2.10:40000 SIP/2.0\r\nFrom: <sip:40@example.com>;tag=f1\r\n"
           "To: <sip:12@example.com>;tag=t1\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " +
           method + "\r\nP-Asserted-Identity: <sip:40@example.com>\r\nContent-Length: 0\r\n\r\n";
}

std::string response(const std::string& status, const std::string& method, const std::string& call_id,
                     const std::string& sdp = "")
{
    // A SIP response names the request it answers only in CSeq, so the method given here is what
    // separates a 200 to INVITE from a 200 to BYE or CANCEL. The tel: URI checks that a number
    // without a host still yields a to-user.
    return "SIP/2.0 " + status + "\r\nFrom: <sip:12@example.com>;tag=l1\r\n"
           "To: \"Far\" <tel:+4930123>;tag=r9\r\nCall-ID: " + call_id + "\r\nCSeq: 3 " + method +
           "\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// A JSON string value as the frames write it.
std::string json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // The comma joins both appends into one statement, so the backslash and the character
        // itself stay under this if without braces. Only quotes, backslashes, CR and LF are
        // escaped, which covers the texts used here.
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

class wrtc_json : public wrtc_fixture {};

TEST_F(wrtc_json, an_invite_reaches_the_browser_as_invitesdp_and_candidate_frames)
{
    pbx::http_request& c = open(a12_, domain_);
    pbx::wrtc_send_request(c, ss(invite("in-1", offer)));
    // Nothing made this record beforehand: the INVITE itself has to create it under its Call-ID.
    ASSERT_EQ(c.wrtc_calls.count(ss("in-1")), 1u);
    const pbx::wrtc_call& call = c.wrtc_calls.at(ss("in-1"));
    EXPECT_EQ(str(call.state), "seized");
    EXPECT_EQ(str(call.call_id), "in-1");
    // In an incoming INVITE the caller is the From header, so From becomes the remote party, tag
    // included, and To the local one.
    EXPECT_EQ(str(call.remote_party), "\"Al \\\"B\\\"\" <sip:40@example.com>;tag=f1");
    EXPECT_EQ(str(call.local_party), "<sip:12@example.com>");
    // The credentials differ from call to call, so their lengths are checked here and the expected
    // SDP below takes their values from the record.
    EXPECT_EQ(call.ice_ufrag.length(), 16);
    EXPECT_EQ(call.ice_pwd.length(), 24);
    EXPECT_EQ(call.dtls.domain_id, domain_);
    EXPECT_EQ(str(call.dtls.domain), "example.com");
    EXPECT_TRUE(sip_logged("5 New WecRTC call in-1")) << all_logs();

    const std::string sdp = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                            "m=audio 51234 UDP/TLS/RTP/SAVPF 0 8 101\r\na=group:BUNDLE audio\r\n"
                            "a=setup:actpass\r\na=rtcp-mux\r\na=ice-ufrag:" + str(call.ice_ufrag) +
                            "\r\na=ice-pwd:" + str(call.ice_pwd) + "\r\na=fingerprint:sha-256 " +
                            str(call.dtls.fingerprint) + "\r\na=sendrecv\r\n";
    // The order counts: the SDP first, then the candidate. from-display is the unquoted name, Al
    // "B", which json() escapes once more, while "from" keeps the header's own backslashes and is
    // escaped on top of them.
    EXPECT_EQ(frames(c),
              (std::vector<std::string>{
                  "{\"invitesdp\":" + json(sdp) + ",\"from\":" +
                      json("\"Al \\\"B\\\"\" <sip:40@example.com>;tag=f1") +
                      ",\"from-user\":\"40\",\"from-display\":" + json("Al \"B\"") +
                      ",\"to\":\"<sip:12@example.com>\",\"to-user\":\"12\",\"to-display\":\"\",\"callid\":\"in-1\","
                      "\"cseq\":\"7\",\"assertedid\":\"<sip:40@example.com>\",\"spamscore\":\"3\"}",
                  "{\"candidate\":" + json("a=candidate:3410491555 1 udp 2113937161 192.0.2.5 51234 typ host "
                                           "generation 0\r\n") + "}"}));

    // A re-INVITE keeps the parties and draws new credentials.
    const std::string ufrag = str(call.ice_ufrag);
    // The reference call is still used afterwards, so the second INVITE has to update the existing
    // record in place rather than replace it.
    pbx::wrtc_send_request(c, ss(invite("in-1", offer)));
    // frames() hands over only what was sent since the last read, so 2 counts the second INVITE's
    // frames alone.
    EXPECT_EQ(frames(c).size(), 2u);
    EXPECT_NE(str(call.ice_ufrag), ufrag);
    EXPECT_EQ(str(call.local_party), "<sip:12@example.com>");

    // An INVITE without SDP makes the record but sends nothing.
    pbx::wrtc_send_request(c, ss(invite("in-2", "")));
    EXPECT_TRUE(frames(c).empty());
    // The state becomes "seized" for an INVITE with SDP; without one the new record stays "idle".
    EXPECT_EQ(str(c.wrtc_calls.at(ss("in-2")).state), "idle");
}

TEST_F(wrtc_json, requests_and_responses_give_their_frames)
{
    pbx::http_request& c = open(a12_, domain_);
    // Only "k" has a record. The rows that use "other" check that a message for an unknown call is
    // dropped.
    c.wrtc_calls[ss("k")].call_id = ss("k");
    const std::string answer = "v=0\r\nc=IN IP4 192.0.2.6\r\nm=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n";
    // Responses are told apart by status and CSeq method. A 183 or 200 to INVITE gives
    // "connected", a 200 to CANCEL or a 486 gives "idle", and 100 or a 200 to REGISTER or BYE
    // leaves the state alone and sends no frame, even when SDP is attached.
    struct case_ {
        const char* name;
        std::string text;
        bool is_request;
        std::vector<std::string> frames;
        // Compared for responses only; in the request rows the value just repeats the state set
        // before sending.
        const char* state; // of call "k" afterwards
    } cases[] = {
        {"BYE", sip_request("BYE", "k", 4), true, {"{\"bye\":\"true\",\"callid\":\"k\",\"cseq\":\"4\"}"}, "seized"},
        {"CANCEL", sip_request("CANCEL", "k", 1), true, {"{\"cancel\":\"true\",\"callid\":\"k\",\"cseq\":\"1\"}"}, "seized"},
        {"INFO", sip_request("INFO", "k", 6), true,
         {"{\"info\":\"true\",\"callid\":\"k\",\"cseq\":\"6\",\"assertedid\":\"<sip:40@example.com>\"}"}, "seized"},
        {"BYE of an unknown call", sip_request("BYE", "other", 4), true, {}, "seized"},
        {"OPTIONS", sip_request("OPTIONS", "k", 2), true, {}, "seized"},
        {"100", response("100 Trying", "INVITE", "k", answer), false, {}, "seized"},
        {"200 to REGISTER", response("200 OK", "REGISTER", "k", answer), false, {}, "seized"},
        {"200 to BYE", response("200 OK", "BYE", "k"), false, {}, "seized"},
        {"183 with SDP", response("183 Session Progress", "INVITE", "k", answer), false,
         {"{\"sdp\":" +
              json("v=0\r\nc=IN IP4 192.0.2.6\r\nm=audio 40000 UDP/TLS/RTP/SAVPF 0\r\na=group:BUNDLE audio\r\n"
                   "a=setup:active\r\na=rtcp-mux\r\na=ice-ufrag:UF\r\na=ice-pwd:PW\r\na=fingerprint:sha-256 "
                   "AB:CD\r\na=sendrecv\r\n") +
              ",\"code\":183,\"from\":\"<sip:12@example.com>;tag=l1\",\"from-user\":\"12\",\"from-display\":\"\","
              "\"to\":\"\\\"Far\\\" <tel:+4930123>;tag=r9\",\"to-user\":\"+4930123\",\"to-display\":\"Far\","
              "\"callid\":\"k\",\"cseq\":\"3\"}",
          "{\"candidate\":" + json("candidate:0 1 UDP 2128609535 192.0.2.6 40000 typ host generation 0\r\n") + "}"},
         "connected"},
        {"200 on hold: no candidate", response("200 OK", "INVITE", "k", "v=0\r\nm=audio 40000 RTP/AVP 0\r\na=sendonly\r\n"),
         false,
         {"{\"sdp\":" + json("v=0\r\nm=audio 40000 UDP/TLS/RTP/SAVPF 0\r\na=sendonly\r\n") +
          ",\"code\":200,\"from\":\"<sip:12@example.com>;tag=l1\",\"from-user\":\"12\",\"from-display\":\"\","
          "\"to\":\"\\\"Far\\\" <tel:+4930123>;tag=r9\",\"to-user\":\"+4930123\",\"to-display\":\"Far\","
          "\"callid\":\"k\",\"cseq\":\"3\"}"},
         "connected"},
        {"183 of an unknown call", response("183 Session Progress", "INVITE", "other", answer), false, {}, "seized"},
        {"200 to CANCEL", response("200 OK", "CANCEL", "k"), false,
         {"{\"cancelresponse\":\"true\",\"callid\":\"k\"}"}, "idle"},
        {"486", response("486 Busy Here", "INVITE", "k"), false, {"{\"bye\":\"true\",\"callid\":\"k\"}"}, "idle"},
        {"486 of an unknown call", response("486 Busy Here", "INVITE", "other"), false, {}, "seized"},
    };
    for (const case_& t : cases) {
        pbx::wrtc_call& call = c.wrtc_calls[ss("k")];
        // Earlier rows leave the call "connected" or "idle", so each row starts again from
        // "seized". Fixed credentials and a fixed fingerprint allow the expected SDP to be written
        // out as a constant.
        call.state = ss("seized");
        call.ice_ufrag = ss("UF");
        call.ice_pwd = ss("PW");
        call.dtls.fingerprint = ss("AB:CD");
        if (t.is_request)
            pbx::wrtc_send_request(c, ss(t.text));
        else
            pbx::wrtc_send_response(c, ss(t.text));
        EXPECT_EQ(frames(c), t.frames) << t.name;
        if (!t.is_request) {
            EXPECT_EQ(str(c.wrtc_calls.at(ss("k")).state), t.state) << t.name;
        }
        // count() looks without inserting; operator[] would create the very record whose absence
        // is being checked.
        EXPECT_EQ(c.wrtc_calls.count(ss("other")), 0u) << t.name;
    }
    // The answer's From and To become the dialog's parties.
    EXPECT_EQ(str(c.wrtc_calls.at(ss("k")).remote_party), "\"Far\" <tel:+4930123>;tag=r9");
    // The roles are the reverse of an incoming INVITE: the response answers a request from the
    // browser's side, so From with tag l1 is local and To with tag r9 is remote.
    EXPECT_EQ(str(c.wrtc_calls.at(ss("k")).local_party), "<sip:12@example.com>;tag=l1");
}

TEST_F(wrtc_json, the_dtls_driver_finds_the_browser_calls_of_the_call_id)
{
    pbx::http_request& first = open(a12_, domain_);
    pbx::http_request& second = open(a40_, domain_, "192.0.2.11", 40001);
    // This connection is not opened as a WebSocket, though it holds a record for "x" like the
    // others. The search has to pass over it, which is why two calls are expected below and not
    // three.
    pbx::http_request& plain = pbx::create_connection();
    plain.wrtc_calls[ss("x")].sdp = ss("not a WebSocket");
    first.wrtc_calls[ss("x")].sdp = ss("v=0 first");
    first.wrtc_calls[ss("y")].sdp = ss("v=0 other call");
    second.wrtc_calls[ss("x")].sdp = ss("v=0 second");

    std::vector<pbx::wrtc_dtls_call> found;
    pbx::wrtc_dtls_calls_of_connections(ss("x"), found);
    ASSERT_EQ(found.size(), 2u);
    // The addresses are compared, not the contents: the driver has to get the endpoint inside the
    // connection's record, because changes to a copy would be lost. The order is that in which the
    // connections were opened.
    EXPECT_EQ(found[0].dtls, &first.wrtc_calls.at(ss("x")).dtls);
    EXPECT_EQ(found[1].dtls, &second.wrtc_calls.at(ss("x")).dtls);
    // These records were made with nothing but an SDP, so the domain number and name have to come
    // from the connection.
    EXPECT_EQ(found[0].domain, domain_);
    EXPECT_EQ(str(found[0].domain_name), "example.com");
    EXPECT_EQ(str(found[0].browser_sdp), "v=0 first");
    EXPECT_EQ(str(found[1].browser_sdp), "v=0 second");
    // Emptied first, so that the last check proves the unknown Call-ID added nothing.
    found.clear();
    pbx::wrtc_dtls_calls_of_connections(ss("none"), found);
    EXPECT_TRUE(found.empty());
}

} // namespace

} // namespace wrtc_json_test_cpp
