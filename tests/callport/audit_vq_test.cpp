// The end of a call port's call: the BYE handler's one-way media check and
// mail, and the voice-quality report (golden texts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "callport/audit_vq.h"
#include "callport/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "travel_fixture.h"

namespace audit_vq_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;

namespace {

// The metric lines of a port that has sent no RTCP yet: an empty VoIP
// metrics block gives zeros.
const std::string empty_local_metrics = "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                                        "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\n"
                                        "Delay:RTD=0 ESD=0 IAJ=0\r\n"
                                        "QualityEst:MOSLQ=0.0 MOSCQ=0.0\r\n"
                                        "Signal:RERL=0\r\n";

// A remote VoIP metrics block: loss rate 26 (10.2 %), MOS and RERL
// unknown.
shared_string remote_block()
{
    std::string block(36, '\0');
    block[0] = 7;
    block[3] = 8;
    block[8] = 26;
    block[22] = block[26] = block[27] = char(127);
    return ss(block);
}

class audit_vq : public travel_fixture {
protected:
    void SetUp() override
    {
        travel_fixture::SetUp();
    }
    void TearDown() override
    {
        travel_fixture::TearDown();
    }

private:
    test_support::seam_override<callport_services> saved_{callport_neighbours};
};

} // namespace

// Reports by scenario: unanswered outgoing calls, ringing, an incoming
// call, termination codes and the session description.
TEST_F(audit_vq, golden_reports)
{
    call_port& out = outgoing_port();
    out.progress_mark = "NR";
    out.disconnect_delay = -1;
    const std::string head = "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nCallID:call-1@pbx\r\n"
                             "FromID:<sip:300@example.net>\r\nToID:\"Alice\" <sip:201@pbx.example>;tag=ltag\r\n";
    const std::string agent = "x-UserAgent:" + str(user_agent()) + "\r\n";
    EXPECT_EQ(str(vq_session_report(out)),
              head + agent + "x-SIPmetrics:SVA=NR\r\nx-SIPterm:SDC=OK\r\n" + empty_local_metrics);

    // Ringing: RG, still no SRD until measured; the termination code and mark.
    out.progress_mark = "RG";
    struct case_ {
        const char* reason;
        const char* code;
    };
    for (const case_& c : {case_{"nomedia", "NM"}, case_{"oneway", "AM"}, case_{"duration", "CO"}, case_{"bye", "OK"}}) {
        out.hangup_reason = c.reason;
        out.release_mark = "AN";
        out.disconnect_delay = 40;
        EXPECT_EQ(str(sip_term_text(out)), std::string("SDC=") + c.code + " SDD=40 SDR=AN");
    }
    EXPECT_EQ(str(sip_metrics_text(out)), "SVA=RG");
    out.request_delay = 120;
    out.service_fail_count = 0;
    EXPECT_EQ(str(sip_metrics_text(out)), "SVA=RG SRD=120 SFC=0");

    // ptime 20: FD=20 PPS=50; remote metrics with the peer's user agent.
    out.send_codec = codec_pcmu;
    out.payloads = default_payload_map;
    out.packet_time = 20;
    out.tx_payload_size = 160;
    out.remote_user_agent = "Peer/1";
    out.remote_voip_metrics = remote_block();
    out.remote_jitter = 3;
    const std::string report = str(vq_session_report(out));
    EXPECT_NE(report.find("SessionDesc:PT=0 PD=PCMU SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("RemoteMetrics:\r\nPacketLoss:NLR=10.2 JDR=0.0\r\n"
                          "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\nDelay:RTD=0 ESD=0 IAJ=3\r\n"
                          "x-UserAgent:Peer/1\r\n"),
              std::string::npos)
        << report;

    // An incoming call has no x-SIPmetrics line; no remote metrics, no block.
    call_port& in = incoming_port(invite_text("in-vq@x"));
    in.remote_user_agent = "Peer/1";
    const std::string incoming = str(vq_session_report(in));
    EXPECT_EQ(incoming.find("x-SIPmetrics"), std::string::npos) << incoming;
    EXPECT_EQ(incoming.find("RemoteMetrics"), std::string::npos) << incoming;
    EXPECT_EQ(incoming.find("Peer/1"), std::string::npos) << incoming;
}

// An answered call's report starts with the UTC times of its answer and
// of now, the answer 65 s back.
TEST_F(audit_vq, answered_call_has_timestamps)
{
    call_port& in = incoming_port(invite_text("ts@x"));
    in.connected_at = ticks_now() - 65 * counter_frequency;
    const std::string report = str(vq_session_report(in));
    const std::string head = "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nTimestamps:START=";
    ASSERT_EQ(report.rfind(head, 0), 0u) << report;
    const std::string start = report.substr(head.size(), 20);
    ASSERT_EQ(report.substr(head.size() + 20, 6), " STOP=") << report;
    const std::string stop = report.substr(head.size() + 26, 20);
    EXPECT_EQ(report.substr(head.size() + 46, 15), "\r\nCallID:ts@x\r\n") << report;
    // Each time is "YYYY-MM-DDThh:mm:ssZ" in UTC.
    const auto seconds = [](const std::string& t) {
        std::tm tm{};
        const char* end = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
        EXPECT_TRUE(end && *end == '\0' && t.size() == 20 && t[4] == '-' && t[7] == '-') << t;
        return int64_t(timegm(&tm));
    };
    EXPECT_EQ(seconds(stop) - seconds(start), 65);
    EXPECT_LE(std::abs(seconds(stop) - int64_t(std::time(nullptr))), 2);
}

// A BYE is answered 200, the other leg's media gap decides the mail, and
// the hangup goes out with "bye" and the report.
TEST_F(audit_vq, bye_with_one_way_media_check)
{
    struct case_ {
        int64_t gap_ms;
        bool mail;
    };
    const case_ cases[] = {{12340, true}, {4900, false}, {301000, false}};
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.gap_ms);
        call_port& port = incoming_port(invite_text("bye-" + std::to_string(++n) + "@x"));
        call_port& other = outgoing_port();
        port.media_targets = {other.port_index};
        port.rx_packets = 10;
        other.last_rx_time = ticks_now() - c.gap_ms * counter_frequency / 1000;
        take_posted();
        test_support::log_capture log(log_category_app, 6);
        sip_message bye = received_text(request_text("BYE", "bye-" + std::to_string(n) + "@x", 2, "ltag"));
        media_audit(port, bye);
        std::vector<std::string> types;
        std::string subject, body, reason;
        for (const posted_message& m : take_posted()) {
            if (m.type == 57) {
                types.push_back(m.start_line());
                EXPECT_FALSE(headers(m, "Contact").empty());
            } else if (m.type == to_control::admin_email) {
                subject = m.get(140);
                body = m.get(15);
            } else if (m.type == to_control::hangup) {
                reason = m.get(107);
                EXPECT_EQ(m.get(117).rfind("VQSessionReport: CallTerm\r\n", 0), 0u);
            }
        }
        EXPECT_EQ(types, std::vector<std::string>{"SIP/2.0 200 Ok"});
        EXPECT_EQ(reason, "bye");
        EXPECT_EQ(str(port.release_mark), "AN");
        if (c.mail) {
            EXPECT_EQ(subject, "User disconnects call ");
            EXPECT_EQ(body.rfind("One side of the call between sip:201@pbx.example and sip:300@example.net did "
                                 "not receive media for 12.3 s. It seems", 0),
                      0u)
                << body;
            EXPECT_NE(body.find("The call leg that disconectecd the call:\r\n\r\nPackets (Tx/Rx): 0 10\r\n"),
                      std::string::npos);
            EXPECT_NE(body.find("The other call leg:\r\n\r\n"), std::string::npos);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].rfind("6 The call port ", 0), 0u);
        } else {
            EXPECT_TRUE(subject.empty());
        }
        port.media_targets.clear();
        port_callid_map.clear();
    }
}

} // namespace audit_vq_test_cpp
