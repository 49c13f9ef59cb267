// The gateway's SDP for browsers (golden texts) and the message-25 builder.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <map>
#include <string>

#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "crypto/tls/tls_connection.h"
#include "core/encoding.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/wrtc_call.h"
#include "web/wrtc_fixture.h"
#include "web/wrtc_gateway.h"

namespace wrtc_gateway_test_cpp {

using namespace pbx;

namespace {

// The length goes along with the pointer, so a value containing a zero byte, such as the two-byte
// SRTP profile further down, is not cut at that byte.
shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Ends with the blank line that closes the SIP headers, so an SDP appended to it becomes the
// message body.
const std::string invite_head = "INVITE sip:41@example.com SIP/2.0\r\nCall-ID: abc\r\nContent-Type: application/sdp\r\n\r\n";

TEST(wrtc_gateway, sdp_for_the_browser)
{
    // The a=rtcp-xr and a=crypto lines are here to be dropped: neither appears in the expected
    // text. RTP/AVP in the m= line has to turn into UDP/TLS/RTP/SAVPF.
    const std::string sdp_head = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                 "m=audio 51234 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                                 "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
                                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abcd\r\n";
    const std::string kept = "v=0\r\no=- 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                             "m=audio 51234 UDP/TLS/RTP/SAVPF 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    // Block expected directly before a=sendrecv; the hold case with a=sendonly expects none of it.
    // The %s is the place of the setup role that the caller passes in.
    const std::string webrtc = "a=group:BUNDLE audio\r\na=setup:%s\r\na=rtcp-mux\r\n"
                               "a=ice-ufrag:UFRAG\r\na=ice-pwd:PASSWORD\r\na=fingerprint:sha-256 AB:CD\r\n";
    // Replaces the two characters %s in a copy, so the template can be used again for the next
    // case.
    auto with_setup = [&](const char* setup) {
        std::string s = webrtc;
        s.replace(s.find("%s"), 2, setup);
        return s;
    };
    // An empty want means the message has no SDP and the rewrite has to return an empty string.
    struct case_ {
        const char* name;
        std::string text;
        const char* setup;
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
        // Both are filled by the call. Declaring them inside the loop keeps an address or port
        // from an earlier case from passing the checks.
        shared_string address, port;
        const shared_string got = wrtc_rewrite_sdp(str(c.text), c.setup, str("UFRAG"), str("PASSWORD"),
                                                   str("AB:CD"), address, port);
        EXPECT_EQ(text_of(got), c.want) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(text_of(address), "192.0.2.5") << c.name;
            EXPECT_EQ(text_of(port), "51234") << c.name;
        }
    }
    // The flag chooses between two texts: true gives a line with the a= prefix, false one without
    // it and with another priority. The JSON tests see the first form after an INVITE and the
    // second after a 183.
    EXPECT_EQ(text_of(wrtc_candidate(true, str("192.0.2.5"), str("51234"))),
              "a=candidate:3410491555 1 udp 2113937161 192.0.2.5 51234 typ host generation 0\r\n");
    EXPECT_EQ(text_of(wrtc_candidate(false, str("192.0.2.5"), str("51234"))),
              "candidate:0 1 UDP 2128609535 192.0.2.5 51234 typ host generation 0\r\n");
}

} // namespace

// ---- the DTLS handshake's driver ----


namespace {

// Message 26 entries of pbxsrv_queue as "command|call-id|data bytes|role".
std::vector<std::string> output_messages()
{
    std::vector<std::string> out;
    for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        // tlv_read takes one message at a time off rest, so an entry holding several messages
        // gives one line for each of type 26.
        while (tlv_read(rest, type, body)) {
            if (type != 26)
                continue;
            // Fresh for each message, so an absent tag shows as empty text or 0 instead of the
            // previous message's value.
            std::string kind, call_id, role;
            int bytes = 0;
            tlv_each(body, [&](int tag, const shared_string& v) {
                if (tag == 74)
                    kind = text_of(v);
                else if (tag == 19)
                    call_id = text_of(v);
                else if (tag == 73)
                    bytes = v.length();
                else if (tag == 33)
                    role = text_of(v);
            });
            // Tag 73 is reduced to its size: 60 bytes of keying material for call-2 in the client
            // role read as "keys|call-2|60|client".
            out.push_back(kind + "|" + call_id + "|" + std::to_string(bytes) + "|" + role);
        }
    }
    return out;
}

void empty_server_queue()
{
    // With an empty handler table in place, draining the queue runs no handler for what earlier
    // steps left in it.
    test_support::seam_override<std::array<bus_handler, 256>> none(bus_handlers.to_server, {});
    pbxsrv_soap();
}

shared_string message_25(const char* command, const std::string& call_id, const shared_string& data)
{
    // Only the body is built, which is the form on_wrtc_dtls takes. Tags 19, 74 and 73 carry the
    // same things as in message 26 above.
    tlv_builder b;
    b.add(19, str(call_id));
    b.add(74, command);
    b.add(73, data);
    return b.body();
}

// One WebSocket connection of extension 12; its browser calls are the ones
// the driver finds by Call-ID.
class wrtc_dtls : public wrtc_test::wrtc_fixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first because open() needs its account and domain. The mutex is
        // then held until TearDown, through each driver call and timer entry the test runs.
        wrtc_fixture::SetUp();
        connection_ = &open(a12_, domain_);
        ctrl_run_mutex.lock("wrtc_dtls test", 1);
        empty_server_queue();
    }
    void TearDown() override
    {
        // Timers are disarmed while the mutex is held and the connection still exists; the queue,
        // the lock and the fixture follow in that order. No retransmission stays armed into the
        // next test.
        for (auto& [id, call] : connection_->wrtc_calls)
            call.dtls.retransmit_timer.clear();
        empty_server_queue();
        ctrl_run_mutex.unlock("wrtc_dtls test", 2);
        wrtc_fixture::TearDown();
    }
    // A new browser call of the Call-ID (replacing any before it) whose
    // browser sent the SDP; its DTLS endpoint.
    tls_connection& add_call(const std::string& call_id, const std::string& sdp = "")
    {
        // Erasing first makes operator[] build a new record, so a case reusing a Call-ID does not
        // inherit handshake state. It also invalidates any reference returned earlier for that
        // Call-ID.
        connection_->wrtc_calls.erase(str(call_id));
        wrtc_call& call = connection_->wrtc_calls[str(call_id)];
        call.sdp = str(sdp);
        return call.dtls;
    }

private:
    http_request* connection_ = nullptr;
};

TEST_F(wrtc_dtls, the_flight_is_sent_seven_times_then_left_to_the_browser)
{
    tls_connection& dtls = add_call("call-1");
    on_wrtc_dtls(message_25("dtlsstart", "call-1", shared_string()));
    ASSERT_TRUE(dtls.dtls_started);
    // A second start while the handshake runs changes nothing.
    on_wrtc_dtls(message_25("dtlsstart", "call-1", shared_string()));
    std::vector<int64_t> delays;
    // The guard bounds the loop at 50 rounds, so a timer that kept re-arming itself would fail the
    // delay check instead of hanging the test.
    for (int guard = 0; guard < 50 && dtls.retransmit_timer.armed(); ++guard) {
        // The timer's own queue runs it; entries before it (drains of
        // earlier posts) run first.
        if (ctrl_timer_queue.wait_id() != dtls.retransmit_timer.position->second.sequence) {
            ctrl_timer_queue.next();
            continue;
        }
        // Remaining time rounded to the nearest second. A little of the delay has already passed
        // here: 0.9999 s left plus half a second is 1.4999, which divides down to 1, where plain
        // division would give 0.
        delays.push_back((dtls.retransmit_timer.position->first - ticks_now() + counter_frequency / 2) /
                         counter_frequency);
        ctrl_timer_queue.next();
    }
    // Sent at 0, 1, 3, 7, 15, 31 and 63 seconds.
    EXPECT_EQ(delays, (std::vector<int64_t>{1, 2, 4, 8, 16, 32}));
    const std::vector<std::string> sent = output_messages();
    // One flight from the start itself plus one for each of the six delays; a flight from the
    // repeated start would make eight.
    ASSERT_EQ(sent.size(), 7u);
    for (const std::string& m : sent)
        EXPECT_EQ(m.substr(0, 12), "send|call-1|") << m;
    EXPECT_FALSE(dtls.retransmit_timer.armed());

    // "dtlsclean" resets the endpoint; the next start begins afresh.
    on_wrtc_dtls(message_25("dtlsclean", "call-1", shared_string()));
    EXPECT_FALSE(dtls.dtls_started);
    on_wrtc_dtls(message_25("dtlsstart", "unknown-call", shared_string()));
    // Reading the queue does not remove its entries, so a count still at 7 shows that neither the
    // clean nor the start for an unknown Call-ID sent anything.
    EXPECT_EQ(output_messages().size(), 7u);
}

TEST_F(wrtc_dtls, keys_go_only_to_the_browser_its_sdp_vouches_for)
{
    test_support::log_capture log(log_category_sip, 1);
    const shared_string der = str("a certificate of the browser");
    const std::string fingerprint = text_of(dtls_fingerprint(der));
    std::string lower = fingerprint;
    for (char& c : lower)
        c = char(tolower(uint8_t(c)));
    // The keys flag follows the SDP's fingerprint line: letter case matters neither in the hash
    // name nor in the hex digits, but the hash has to be sha-256 and the digits have to be those
    // of der.
    struct case_ {
        const char* name;
        std::string sdp;
        bool keys;
    } cases[] = {
        {"same fingerprint", "v=0\r\na=fingerprint:sha-256 " + fingerprint + "\r\n", true},
        {"other letter case", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:SHA-256 " + lower + "\r\n", true},
        {"another certificate", "v=0\r\na=fingerprint:sha-256 " + text_of(dtls_fingerprint(str("other"))) + "\r\n",
         false},
        {"another hash", "v=0\r\na=fingerprint:sha-1 " + fingerprint + "\r\n", false},
        {"no fingerprint", "v=0\r\n", false},
    };
    for (const case_& c : cases) {
        empty_server_queue();
        log.clear();
        tls_connection& dtls = add_call("call-2", c.sdp);
        // The endpoint is put by hand into the state after a finished handshake, with der as the
        // browser's certificate, so post_wrtc_dtls comes straight to the decision about the keys.
        dtls.security.role = tls_role_client;
        dtls.certificate.chain.push_back(der);
        dtls.handshake_complete = 1;
        dtls.srtp_keys_ready = 1;
        dtls.srtp_keying_material = str(std::string(60, 'k'));
        // The explicit length 2 is needed because the text starts with a zero byte; built from the
        // literal alone it would be empty.
        dtls.srtp_profile = str(std::string("\0\1", 2));
        post_wrtc_dtls(str("call-2"));
        EXPECT_EQ(output_messages(), c.keys ? std::vector<std::string>{"keys|call-2|60|client"}
                                            : std::vector<std::string>{})
            << c.name;
        // A refusal has to be logged in all three cases without keys, including the one whose SDP
        // has no fingerprint line at all.
        EXPECT_EQ(log.has("1 DTLS fingerprint mismatch for call-2"), !c.keys) << c.name << log.all();
        // Handed over once: a later retransmission round sends no keys.
        empty_server_queue();
        post_wrtc_dtls(str("call-2"));
        EXPECT_TRUE(output_messages().empty()) << c.name;
    }
}

} // namespace

} // namespace wrtc_gateway_test_cpp
