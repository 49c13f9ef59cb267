// Call transfer by SOAP, and the SOAP messages the exchange sends on its
// own: their bytes, and their delivery by the web client to python3's
// http.server on loopback, which parses them with xml.etree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/acd/acd.h"
#include "apps/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "cti/soap/soap_transfer.h"
#include "db/schema.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"
#include "soap_support.h"
#include "support/run_peer.h"

namespace soap_messages_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::log_messages;

const std::string envelope_head = "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "xmlns:sns=\"http://telmond.invalid/pbx\"><env:Body>";
const std::string envelope_tail = "</env:Body></env:Envelope>\r\n";

// The event peer: "port N" first, then one line per request.
struct event_server {
    explicit event_server(int requests, const std::string& tls_dir = "")
        : peer("exec timeout 60 python3 " PBX_SOURCE_DIR "/tests/cti/soap_event_peer.py " +
               std::to_string(requests) +
               (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

class soap_messages : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        env->log->also(log_category_app, 9);
        use_web_sessions();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        cti_fixture::TearDown();
    }
    std::string refer(const std::string& content, int32_t type = session_builtin_admin, int32_t user = 0) const
    {
        return body_of(call_operation("ReferCallRequest", content, domain, type, user).answer);
    }
    // A call object with the extension's leg and, when given, a peer leg.
    int32_t call_with(const std::string& id, int32_t ext, bool with_peer)
    {
        const int32_t call = add_call(id);
        add_leg(call, id + "-cid", ext, id + "-ext");
        if (with_peer)
            add_leg(call, id + "-cid", 0, id + "-peer");
        return call;
    }
    // A call of the agent group that entered 12.9 seconds ago.
    int32_t queued_call(int32_t group)
    {
        const int32_t call = add_call("q-1", group);
        tables::cobjs.set(call, "from", "<sip:1@x>", false, false);
        tables::cobjs.set(call, "to", "700", false, false);
        tables::cobjs.set(call, "i7", time_ms(time_ms::now().value - 12900).to_text(), false, false);
        return call;
    }
    static bool app_logged(const std::string& line)
    {
        for (const auto& [t, extra] : log_messages(log_category_app))
            if (t == line)
                return true;
        return false;
    }
};

TEST_F(soap_messages, refer_transfers_the_oldest_call_of_the_extension)
{
    const std::string empty = "<sns:ReferCallResponse></sns:ReferCallResponse>";
    const int32_t first = call_with("first", ext41, true);
    const int32_t second = call_with("second", ext41, true);
    const shared_string first_leg = tables::cobjs.get(first, "leg");
    const shared_string second_leg = tables::cobjs.get(second, "leg");

    // Names are compared case included: nothing happens.
    EXPECT_EQ(refer("<user>41@dom.example</user><destination>sip:999@dom.example</destination>"), empty);
    EXPECT_FALSE(app_logged("Redirecting call to 999"));
    EXPECT_TRUE(str(tables::cobjs.get(first, "leg")) == str(first_leg));
    // An unknown user and a user without a call answer the same.
    EXPECT_EQ(refer("<User>77@dom.example</User><Destination>sip:999@dom.example</Destination>"), empty);
    EXPECT_EQ(refer("<User>42@dom.example</User><Destination>sip:999@dom.example</Destination>"), empty);
    EXPECT_FALSE(app_logged("Redirecting call to 999"));

    // The leg row created first is the one transferred; the other call stays.
    EXPECT_EQ(refer("<User>41@dom.example</User><Destination>sip:999@dom.example</Destination><Other>x</Other>"), empty);
    EXPECT_TRUE(app_logged("Redirecting call to 999"));
    EXPECT_FALSE(str(tables::cobjs.get(first, "leg")) == str(first_leg));
    EXPECT_TRUE(str(tables::cobjs.get(second, "leg")) == str(second_leg));
}

TEST_F(soap_messages, refer_acts_only_for_accounts_within_the_sessions_reach)
{
    const int32_t call = call_with("c", ext41, true);
    const shared_string leg = tables::cobjs.get(call, "leg");
    const std::string ask = "<User>41@dom.example</User><Destination>sip:999@dom.example</Destination>";
    // Another domain's administrator, another user and nobody: refused.
    call_operation("ReferCallRequest", ask, other_domain, session_domain_admin);
    call_operation("ReferCallRequest", ask, domain, session_user, ext42);
    call_operation("ReferCallRequest", ask, domain, session_none);
    EXPECT_TRUE(str(tables::cobjs.get(call, "leg")) == str(leg));
    // The extension's own session transfers.
    EXPECT_EQ(refer(ask, session_user, ext41), "<sns:ReferCallResponse></sns:ReferCallResponse>");
    EXPECT_FALSE(str(tables::cobjs.get(call, "leg")) == str(leg));
}

TEST_F(soap_messages, ivr_input_and_acd_welcome_are_written_byte_exact)
{
    shared_string out;
    soap_ivr_input_event(out, text("c<1>"), text("1&2"), text("\"A\" <sip:a@b>"), text("<sip:50@dom.example>"),
                         text("127.0.0.1"));
    EXPECT_EQ(str(out), envelope_head +
                            "<sns:IVRInput><CallID>c&lt;1&gt;</CallID><Output>1&amp;2</Output>"
                            "<From>&quot;A&quot; &lt;sip:a@b&gt;</From><To>&lt;sip:50@dom.example&gt;</To>"
                            "<IpAdr>127.0.0.1</IpAdr></sns:IVRInput>" +
                            envelope_tail);

    acd_event_record record;
    record.callid = text("id-1");
    record.from = text("<sip:1@x>");
    record.to = text("700");
    record.duration = 12;
    record.state = text("connected");
    soap_acd_welcome_event(out, text("Sales & Co"), record);
    EXPECT_EQ(str(out), envelope_head +
                            "<sns:ACDWelcome><Queue>Sales &amp; Co</Queue><Element><CallID>id-1</CallID>"
                            "<From>&lt;sip:1@x&gt;</From><To>700</To><Duration>12</Duration>"
                            "<State>connected</State></Element></sns:ACDWelcome>" +
                            envelope_tail);
    record.state = text("a<b");
    record.extension = text("R&D");
    record.agent = text("41");
    record.reason = text("x>y");
    soap_acd_welcome_event(out, text("q"), record);
    EXPECT_NE(str(out).find("<State>a&lt;b</State><Extension>R&amp;D</Extension><Agent>41</Agent>"
                            "<Reason>x&gt;y</Reason></Element>"),
              std::string::npos)
        << str(out);
    // wire_cti gave the agent groups and IVR nodes these writers.
    EXPECT_EQ(apps_neighbours.soap_ivr_input_event, &soap_ivr_input_event);
    EXPECT_EQ(apps_neighbours.soap_acd_welcome_event, &soap_acd_welcome_event);
}

TEST_F(soap_messages, python_http_server_receives_both_messages)
{
    event_server server(2);
    ASSERT_GT(server.port, 0);
    const shared_string address = text("127.0.0.1:" + std::to_string(server.port));

    // The IVR node's post of its input.
    shared_string ivr;
    apps_neighbours.soap_ivr_input_event(ivr, text("cid-9"), text("<1&2>"), text("from"), text("to"),
                                         text("192.0.2.1"));
    header_list headers;
    headers.add(shared_string("SOAPAction"), shared_string("IvrInput"), 0);
    headers.add(shared_string("Content-Type"), shared_string("text/xml"), 0);
    ASSERT_TRUE(webclient_request(domain, shared_string(), shared_string("http"), address, text("/ivr"),
                                  shared_string("POST"), ivr, headers, nullptr, 15000, 15000, 1, 1, 1));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    EXPECT_EQ(server.peer.line(),
              "POST|/ivr|IvrInput|text/xml|IVRInput;CallID=cid-9;Output=<1&2>;From=from;To=to;IpAdr=192.0.2.1");

    // The agent group's report, sent by the group itself.
    const int32_t group = add_account(domain, "acds", "70");
    tables::acds.set(acd_settings_row(group), "soap_welcome", text("soap:127.0.0.1:" + std::to_string(server.port) +
                                                                   "/acd"),
                     false, false);
    acd_report_event(group, queued_call(group), text("a<b"), text("x&y"));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    EXPECT_EQ(server.peer.line(), "POST|/acd|IvrInput|text/xml|ACDWelcome;Queue=70;CallID=q-1;From=<sip:1@x>;To=700;Duration=12;"
                                  "State=a<b;Reason=x&y");
}

TEST_F(soap_messages, a_soaps_address_posts_over_https_to_its_host_and_path)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    event_server server(1, dir);
    ASSERT_GT(server.port, 0);
    const int32_t group = add_account(domain, "acds", "71");
    tables::acds.set(acd_settings_row(group), "soap_welcome",
                     text("soaps:secure.test:" + std::to_string(server.port) + "/hook/acd"), false, false);
    acd_report_event(group, queued_call(group), text("waiting"), shared_string());
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    EXPECT_EQ(server.peer.line(), "POST|/hook/acd|IvrInput|text/xml|ACDWelcome;Queue=71;CallID=q-1;From=<sip:1@x>;"
                                  "To=700;Duration=12;State=waiting");
}

} // namespace soap_messages_test_cpp
