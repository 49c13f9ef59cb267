// The event reports of agent-group calls and the HTTP key action, sent by
// the web client to python3's http.server on 127.0.0.1 (and to a python
// ssl server for the secure schemes).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"
#include "support/run_peer.h"

namespace acd_report_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;

// The event peer: "port N" first, then one line per request.
struct event_server {
    explicit event_server(int requests, const std::string& tls_dir = "")
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/acd_event_peer.py " + std::to_string(requests) +
               (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

class acd_report : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        net_test::reset_clients();
        d_ = domain("r.example.com", {{"country_code", "1"}, {"area_code", "212"}});
    }
    void TearDown() override
    {
        net_test::reset_clients();
        app_fixture::TearDown();
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    // A call of the group that entered 12.9 s ago, connected to the agent
    // (0: none) with `i3` as given.
    int32_t call_of(int32_t group, int32_t connected, const std::string& i3 = "")
    {
        const time_ms entered(time_ms::now().value - 12900);
        return call_object(d_, {{"type", "acd"},
                                {"iu", num(group)},
                                {"id", "call-7@r.example.com"},
                                {"is", "connected"},
                                {"i7", str(entered.to_text())},
                                {"ia", connected == 0 ? "" : num(connected)},
                                {"i3", i3},
                                {"from", "\"Ann\" <sip:2125550100@r.example.com>"},
                                {"to", "<sip:700@r.example.com>"}});
    }
    static void run_web_client() { net_test::run_until_web_clients_idle(20000); }
    static bool nothing_queued()
    {
        for (const auto& [key, c] : pbx::webclient_connections)
            if (!c->queue.empty())
                return false;
        return true;
    }

    test_support::seam_override<pbx::call_object_services> saved_call_{pbx::call_neighbours};
    test_support::seam_override<pbx::call_application_services> saved_apps_calls_{pbx::call_applications};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog_{pbx::dialog_neighbours};
    int32_t d_ = 0;
};

// The record: callid, from, to, the given state (else `is`), the names of
// the connected agent and of the stored `i3`, whole seconds since entry.
TEST_F(acd_report, event_fields_come_from_the_stored_row)
{
    const int32_t agent = account(d_, "extensions", "501");
    const int32_t before = account(d_, "extensions", "502");
    const int32_t g = group("sales");
    pbx::acd_event_record r;
    pbx::acd_event_fields(r, call_of(g, agent), shared_string("connected"));
    EXPECT_EQ(str(r.callid), "call-7@r.example.com");
    EXPECT_EQ(str(r.from), "\"Ann\" <sip:2125550100@r.example.com>");
    EXPECT_EQ(str(r.to), "<sip:700@r.example.com>");
    EXPECT_EQ(str(r.state), "connected");
    EXPECT_EQ(str(r.extension), "501");
    EXPECT_EQ(str(r.agent), "");
    EXPECT_EQ(r.duration, 12);
    EXPECT_EQ(str(r.reason), "");

    pbx::acd_event_record other;
    const int32_t call = call_of(g, 0, num(before));
    pbx::tables::cobjs.set(call, "is", "waiting", false, false);
    pbx::acd_event_fields(other, call, shared_string());
    EXPECT_EQ(str(other.state), "waiting");
    EXPECT_EQ(str(other.extension), "");
    EXPECT_EQ(str(other.agent), "502");
}

// Each scheme of the event URL: the transport, the body and its headers as
// the server read them. The group's name holds "&" and "<", which the SOAP
// body escapes like every other text.
TEST_F(acd_report, python_http_server_receives_json_and_soap_reports)
{
    const int32_t agent = account(d_, "extensions", "501");
    const int32_t g = group("Sales & <Co>");
    struct case_ {
        const char* url; // "%" stands for host and port
        const char* reason;
        bool json;
    };
    const case_ cases[] = {
        {"json:%/acd/events", "", true},
        {"json:///%/acd/events", "normal", true},
        {"soap:%/acd/events", "", false},
        {"soap://%/acd/events", "rr", false},
        {"http://%/acd/events", "normal", false},
        {"HTTP://%/acd/events", "", false},
    };
    event_server server(int(std::size(cases)));
    ASSERT_GT(server.port, 0);
    const std::string host = "127.0.0.1:" + num(server.port);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.url);
        std::string url = c.url;
        url.replace(url.find('%'), 1, host);
        pbx::tables::acds.set(pbx::acd_settings_row(g), "soap_welcome", text(url), false, false);
        pbx::acd_report_event(g, call_of(g, agent), shared_string("connected"), text(c.reason));
        run_web_client();
        const std::string got = server.peer.line();
        if (c.json) {
            EXPECT_EQ(got, std::string("POST|/acd/events||application/json|json ") +
                               "{\"acd\":\"Sales & <Co>\",\"callid\":\"call-7@r.example.com\","
                               "\"from\":\"\\\"Ann\\\" <sip:2125550100@r.example.com>\","
                               "\"to\":\"<sip:700@r.example.com>\",\"duration\":12,\"state\":\"connected\","
                               "\"extension\":\"501\",\"agent\":\"\",\"reason\":\"" +
                               c.reason + "\"}");
        } else {
            const std::string reason = *c.reason ? std::string(";Reason=") + c.reason : "";
            EXPECT_EQ(got, "POST|/acd/events|IvrInput|text/xml|soap Queue=Sales & <Co>;CallID=call-7@r.example.com;"
                           "From=\"Ann\" <sip:2125550100@r.example.com>;To=<sip:700@r.example.com>;Duration=12;"
                           "State=connected;Extension=501" +
                               reason);
        }
    }
}

// An agent name and a state that need escaping still give a well-formed
// SOAP report.
TEST_F(acd_report, python_parses_the_soap_report_of_names_that_need_escaping)
{
    const int32_t agent = account(d_, "extensions", "R&D <1>");
    const int32_t g = group("g");
    event_server server(1);
    ASSERT_GT(server.port, 0);
    pbx::tables::acds.set(pbx::acd_settings_row(g), "soap_welcome", text("soap:127.0.0.1:" + num(server.port) + "/e"),
                          false, false);
    pbx::acd_report_event(g, call_of(g, agent, num(agent)), shared_string("a<b"), shared_string("x&y"));
    run_web_client();
    EXPECT_EQ(server.peer.line(), "POST|/e|IvrInput|text/xml|soap Queue=g;CallID=call-7@r.example.com;"
                                  "From=\"Ann\" <sip:2125550100@r.example.com>;To=<sip:700@r.example.com>;"
                                  "Duration=12;State=a<b;Extension=R&D <1>;Agent=R&D <1>;Reason=x&y");
}

// "jsons" and "soaps" post over HTTPS to the same host and path.
TEST_F(acd_report, python_ssl_server_receives_the_secure_schemes)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    const int32_t g = group("g");
    const int32_t call = call_of(g, 0);
    event_server server(2, dir);
    ASSERT_GT(server.port, 0);
    for (const char* scheme : {"jsons", "soaps"}) {
        SCOPED_TRACE(scheme);
        pbx::tables::acds.set(pbx::acd_settings_row(g), "soap_welcome",
                              text(std::string(scheme) + "://secure.test:" + num(server.port) + "/s"), false, false);
        pbx::acd_report_event(g, call, shared_string("waiting"), shared_string());
        run_web_client();
        const std::string got = server.peer.line();
        EXPECT_EQ(got.rfind(std::string(scheme) == "jsons" ? "POST|/s||application/json|json {\"acd\":\"g\""
                                                            : "POST|/s|IvrInput|text/xml|soap Queue=g;",
                            0),
                  0u)
            << got;
    }
}

// No URL: nothing is sent and nothing logged. A scheme word in capitals is
// no scheme: the URL is taken as it stands and has no host.
TEST_F(acd_report, empty_or_unknown_urls_send_nothing)
{
    test_support::log_capture web(pbx::log_category_webclient, 9);
    test_support::log_capture app(pbx::log_category_app, 9);
    const int32_t g = group("g");
    const int32_t call = call_of(g, 0);
    pbx::acd_report_event(g, call, shared_string("waiting"), shared_string());
    EXPECT_TRUE(pbx::webclient_connections.empty());
    EXPECT_EQ(web.all(), "");

    pbx::tables::acds.set(pbx::acd_settings_row(g), "soap_welcome", "JSON:127.0.0.1:9/e", false, false);
    pbx::acd_report_event(g, call, shared_string("waiting"), shared_string());
    EXPECT_TRUE(nothing_queued());
    EXPECT_TRUE(web.has("2 HTTP address is empty")) << web.all();
}

// The "http" key action: a GET of the key's URL; the answer is only logged.
TEST_F(acd_report, python_http_server_receives_the_http_key_action)
{
    test_support::log_capture web(pbx::log_category_webclient, 9);
    event_server server(1);
    ASSERT_GT(server.port, 0);
    const int32_t g = group("g", {{"act7", "http"},
                                  {"key7", "http://127.0.0.1:" + num(server.port) + "/press?key=7&x=1"}});
    const int32_t call = call_object(d_, {{"type", "acd"}, {"iu", num(g)}, {"is", "waiting"}});
    const int32_t caller = leg(call, "caller-1");
    pbx::acd_dtmf_of_call(call, shared_string("7"), caller);
    run_web_client();
    EXPECT_EQ(server.peer.line(), "GET|/press?key=7&x=1|||empty");
    EXPECT_TRUE(web.has("8 ACD: Received http code 200")) << web.all();
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "is")), "waiting");
}

// A call handed from the group to another owner is reported "terminated"
// with reason "redirected", read from the row as the group left it.
TEST_F(acd_report, python_http_server_hears_a_call_handed_to_another_owner)
{
    pbx::dialog_neighbours.acd_report_event = pbx::acd_report_event;
    const int32_t agent = account(d_, "extensions", "501");
    const int32_t g = group("g");
    const int32_t hunt = account(d_, "hunts", "800");
    event_server server(1);
    ASSERT_GT(server.port, 0);
    pbx::tables::acds.set(pbx::acd_settings_row(g), "soap_welcome", text("json:127.0.0.1:" + num(server.port) + "/o"),
                          false, false);
    const int32_t call = call_of(g, agent);
    pbx::set_call_owner(call, hunt, shared_string("hunt"), 0);
    run_web_client();
    const std::string got = server.peer.line();
    EXPECT_EQ(got.rfind("POST|/o||application/json|json {\"acd\":\"g\",\"callid\":\"call-7@r.example.com\"", 0),
              0u)
        << got;
    EXPECT_NE(got.find("\"state\":\"terminated\",\"extension\":\"501\",\"agent\":\"\",\"reason\":\"redirected\"}"),
              std::string::npos)
        << got;
}

} // namespace acd_report_test_cpp
