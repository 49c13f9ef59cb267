// Keep-alives of registered trunks and the registration metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "core/time_ms.h"
#include "presence/trunk_keepalive.h"
#include "sip/stun_message.h"
#include "sip/trunk_metrics.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "trunk_fixture.h"

namespace trunk_keepalive_test_cpp {

using namespace pbx;
using namespace trunk_test;

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

class trunk_keepalive : public trunk_fixture {
protected:
    test_support::seam_override<int64_t (*)()> saved_clock_{trunk_metrics_clock};

    void SetUp() override
    {
        trunk_fixture::SetUp();
        trunk_metrics_clock = fake_clock;
        fake_now = 1000 * counter_frequency;
    }

    // Registers trunk 7 with the fields; the 200 arrives over the transport
    // with the extra header lines.
    trunk& registered(field_list fields, int transport, const std::string& extra = "")
    {
        const posted_message reg = registered_request("7", fields);
        sip_message ok = answer(reg, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n" + extra);
        ok.transport = transport;
        ok.connection = transport == 1 ? "udp:1" : "tls:5";
        trunk_on_register_response("7", ok);
        take_posted();
        return record("7");
    }

    // The payload of the one raw packet posted, with its connection.
    std::string keep_alive_payload(std::string& connection)
    {
        const std::vector<posted_message> sent = of_type(take_posted(), 57);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty())
            return "";
        connection = sent[0].get(66);
        for (const auto& [tag, value] : sip_test::elements_of(ss(sent[0].get(73))))
            if (tag == 59)
                return value;
        return "";
    }
};

TEST_F(trunk_keepalive, the_mode_and_interval_follow_proxy_transport_and_registrar)
{
    const struct case_ {
        const char* name;
        const char* proxy;
        int transport;
        std::string extra;
        int mode;
        int interval;
    } cases[] = {
        {"stun over UDP", "sip:127.0.0.1:5070;lr;keepalive=stun", 1, "", keep_mode_stun, 20},
        {"crlf with interval", "sip:127.0.0.1:5070;keepalive=CRLF;interval=25", 1, "", keep_mode_crlf, 25},
        {"stun over TLS", "sip:127.0.0.1:5070;keepalive=stun", 3, "", keep_mode_stun, 60},
        {"TLS registrar", "", 3, "", keep_mode_crlf, 30},
        {"UDP registrar", "", 1, "", keep_mode_none, 0},
        {"firewall option", "", 1, "Supported: com.nortelnetworks.firewall\r\n", keep_mode_crlf, 10},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        trunk_clear_all();
        trunk& t = registered({{f_proxy, c.proxy}}, c.transport, c.extra);
        ASSERT_TRUE(t.registered);
        EXPECT_EQ(t.keepalive_state, c.mode);
        EXPECT_EQ(t.keepalive_interval, c.interval);
        EXPECT_EQ(t.keepalive_timer.armed(), c.interval > 0);
        if (c.interval > 0) {
            EXPECT_NEAR(t.keepalive_timer.remaining_seconds(), c.interval, 1);
        }
    }
}

TEST_F(trunk_keepalive, sends_stun_or_crlf_to_the_pinned_registrar_and_waits_for_a_pin)
{
    trunk& t = registered({{f_proxy, "sip:127.0.0.1:5070;lr;keepalive=stun"}}, 1);
    std::string connection;
    send_keep_alive("7");
    const std::string stun = keep_alive_payload(connection);
    EXPECT_EQ(connection, "udp:1");
    stun_message binding = stun_message::from_bytes(ss(stun), true);
    EXPECT_EQ(binding.type, stun_binding_request);
    EXPECT_TRUE(binding.check_fingerprint());
    EXPECT_NEAR(t.keepalive_timer.remaining_seconds(), 20, 1);

    trunk_clear_all();
    registered({}, 3);
    send_keep_alive("7");
    EXPECT_EQ(keep_alive_payload(connection), "\r\n");
    EXPECT_EQ(connection, "tls:5");

    // Without a pin nothing is sent, but the timer keeps running.
    test_support::log_capture log(log_category_sip, 9);
    trunk& u = record("7");
    u.pinned_socket = shared_string();
    u.keepalive_timer.clear();
    send_keep_alive("7");
    EXPECT_TRUE(of_type(take_posted(), 57).empty());
    EXPECT_TRUE(log.has("7 Cannot send keep alive on trunk Provider 7 because socket is not clear")) << log.all();
    EXPECT_TRUE(u.keepalive_timer.armed());

    // A failed registration stops it.
    trunk_refresh_procedure("7");
    const std::vector<posted_message> again = requests(take_posted(), "REGISTER");
    ASSERT_EQ(again.size(), 1u);
    sip_message failed = answer(again[0], 500, "Server Error");
    trunk_on_register_response("7", failed);
    EXPECT_FALSE(u.keepalive_timer.armed());
    // A deleted trunk's timer finds nothing.
    trunk_clear_all();
    take_posted();
    send_keep_alive("7");
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(trunk_keepalive, tshark_decodes_our_stun_keep_alive_real_peer)
{
    registered({{f_proxy, "sip:127.0.0.1:5070;keepalive=stun"}}, 1);
    send_keep_alive("7");
    std::string connection;
    const std::string stun = keep_alive_payload(connection);
    ASSERT_FALSE(stun.empty());
    std::string hex = "0000";
    for (unsigned char ch : stun) {
        char b[4];
        snprintf(b, sizeof b, " %02x", ch);
        hex += b;
    }
    hex += "\n";
    char dir[] = "/tmp/pbx_stun_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/k.pcap";
    ASSERT_TRUE(peer::run("text2pcap -q -u 5060,3478 - " + pcap, hex).ok);
    const peer::result r = peer::run("tshark -r " + pcap +
                                         " -T fields -e stun.type -e stun.att.type -e stun.att.crc32.status"
                                         " -e _ws.malformed -e _ws.expert 2>/dev/null",
                                     "");
    unlink(pcap.c_str());
    rmdir(dir);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "0x0001\t0x8028\t1\t\t\n") << r.out;
}

TEST_F(trunk_keepalive, metrics_report_each_long_registration_and_summarise_short_ones)
{
    const int64_t f = counter_frequency;
    // Long registrations: every answer is reported with its delay.
    registration_metrics m;
    EXPECT_EQ(str(m.record_response(200, 3600)), "") << "nothing was sent";
    m.start("Sip.Provider.Example");
    fake_now += f / 40; // 25 ms
    EXPECT_EQ(str(m.record_response(200, 3600)),
              "x-RegData: RPN=sip.provider.example\r\nx-RegMetrics: RRD=25 RRS=200\r\n");

    // A 60 s trunk: the first answer starts the period (and counts in it);
    // the answer five minutes later brings the summary: two 401s and one 200.
    registration_metrics s;
    const struct step {
        int status;
        int64_t delay; // ticks between REGISTER and answer
        int64_t gap;   // ticks until the next REGISTER
        const char* text;
    } steps[] = {
        {401, f / 100, 150 * f, ""},
        {401, f / 50, 150 * f, ""},
        {200, f / 100, 300 * f,
         "x-RegData: RPN=registrar.example\r\nx-RegIntMetrics: RMD=10 RSC=1 RFC=2 RFU=2 RDU=0\r\n"},
        // The new period began empty.
        {408, f / 100, 0, "x-RegData: RPN=registrar.example\r\nx-RegIntMetrics: RMD=0 RSC=0 RFC=1 RFT=1 RDU=0\r\n"},
    };
    for (const step& st : steps) {
        s.start("registrar.example");
        fake_now += st.delay;
        EXPECT_EQ(str(s.record_response(st.status, 60)), st.text);
        fake_now += st.gap;
    }
}

TEST_F(trunk_keepalive, the_status_report_carries_the_metrics_text)
{
    const posted_message reg = registered_request("7", {});
    fake_now += counter_frequency / 10;
    sip_message ok = answer(reg, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n");
    trunk_on_register_response("7", ok);
    const std::vector<posted_message> reports = of_type(take_posted(), 78);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].get(117), "x-RegData: RPN=127.0.0.1\r\nx-RegMetrics: RRD=100 RRS=200\r\n");
}

} // namespace

} // namespace trunk_keepalive_test_cpp
