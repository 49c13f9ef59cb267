// The gateway's SDP for browsers (golden texts) and the message-25 builder.
#include <gtest/gtest.h>

#include <string>

#include "bus/queues.h"
#include "bus/tlv.h"
#include "bus/wrtc_gateway.h"
#include "core/text_of.h"

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

const std::string invite_head = "INVITE sip:41@example.com SIP/2.0\r\nCall-ID: abc\r\nContent-Type: application/sdp\r\n\r\n";

TEST(wrtc_gateway, sdp_for_the_browser)
{
    // Carries two lines that the browser's text must lose, rtcp-xr and crypto. The direction
    // attribute is left off because each case appends its own.
    const std::string sdp_head = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                 "m=audio 51234 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                                 "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
                                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abcd\r\n";
    // The profile changes from RTP/AVP to UDP/TLS/RTP/SAVPF, while port 51234 and the payload list
    // 0 8 101 stay. The SIP header ahead of v=0 is gone.
    const std::string kept = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                             "m=audio 51234 UDP/TLS/RTP/SAVPF 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    const std::string webrtc = "a=group:BUNDLE audio\r\na=setup:%s\r\na=rtcp-mux\r\n"
                               "a=ice-ufrag:UFRAG\r\na=ice-pwd:PASSWORD\r\na=fingerprint:sha-256 AB:CD\r\n";
    // Works on a copy of the template, so each case can put its own setup word in place of the two
    // characters %s.
    auto with_setup = [&](const char* setup) {
        std::string s = webrtc;
        s.replace(s.find("%s"), 2, setup);
        return s;
    };
    struct case_ {
        const char* name;
        std::string text;
        const char* setup;
        // Empty means that no SDP is expected, and address and port are then not checked. The hold
        // case expects text, so both are checked there even without the WebRTC lines.
        std::string want;
    } cases[] = {
        {"INVITE, sendrecv", invite_head + sdp_head + "a=sendrecv\r\n", "actpass",
         kept + with_setup("actpass") + "a=sendrecv\r\n"},
        {"183, sendrecv", "SIP/2.0 183 Session Progress\r\nCall-ID: abc\r\n\r\n" + sdp_head + "a=sendrecv\r\n",
         "active", kept + with_setup("active") + "a=sendrecv\r\n"},
        {"hold: no WebRTC lines", invite_head + sdp_head + "a=sendonly\r\n", "actpass", kept + "a=sendonly\r\n"},
        {"no SDP", "BYE sip:41@example.com SIP/2.0\r\nCall-ID: abc\r\n", "actpass", ""},
    };
    for (const case_& c : cases) {
        // Fresh for each case, so that values left by an earlier one cannot satisfy the checks
        // below.
        shared_string address, port;
        const shared_string got = wrtc_rewrite_sdp(str(c.text), c.setup, str("UFRAG"), str("PASSWORD"),
                                                   str("AB:CD"), address, port);
        EXPECT_EQ(text_of(got), c.want) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(text_of(address), "192.0.2.5") << c.name;
            EXPECT_EQ(text_of(port), "51234") << c.name;
        }
    }
    // The flag picks between two forms: true gives an SDP attribute line starting with a=, false
    // the bare candidate with a different foundation and priority. Both end in CRLF.
    EXPECT_EQ(text_of(wrtc_candidate(true, str("192.0.2.5"), str("51234"))),
              "a=candidate:3410491555 1 udp 2113937161 192.0.2.5 51234 typ host generation 0\r\n");
    EXPECT_EQ(text_of(wrtc_candidate(false, str("192.0.2.5"), str("51234"))),
              "candidate:0 1 UDP 2128609535 192.0.2.5 51234 typ host generation 0\r\n");
}

} // namespace
