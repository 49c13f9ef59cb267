// The outbound links as the rest of the system reaches them once
// wire_links has run: a connected call's action URL arrives at a python
// http.server receiver, and the web client's "add-to-crm" command logs in
// at a fake Salesforce login played by the same receiver.
#include "links/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "call/routing/call_variables.h"
#include "cdr_fixture.h"
#include "links/actionurl/action_url.h"
#include "links/crm/crm.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web/wrtc_fixture.h"

namespace outbound_wire_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// The receiver's request lines (one JSON text each), in arrival order.
struct outbound_receiver {
    outbound_receiver()
        : dir(net_test::ip_tls_material()), http(net_test::free_port()), https(net_test::free_port()),
          process("exec python3 " PBX_SOURCE_DIR "/tests/links/outbound_peer.py " + std::to_string(http) + " " +
                  std::to_string(https) + " " + dir + "/ip.pem " + dir + "/ip.key x 60")
    {
        // Polls for up to 5 s (500 tries of 10 ms). Running out of time is not reported here, so a
        // test has to assert ready() before it uses the ports.
        for (int i = 0; i < 500 && process.output().find("ready\n") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ready() { return process.output().find("ready\n") != std::string::npos; }
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        const std::string text = process.output();
        // Takes complete lines only: "ready\n{a}\n{b" gives just "{a}", and the unfinished "{b" is
        // picked up by a later call, since each call splits the whole output afresh.
        for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
            if (text.compare(at, eol - at, "ready") != 0)
                out.push_back(text.substr(at, eol - at));
        return out;
    }
    // Members are initialised in this order, and the command line of process is built from dir,
    // http and https, so process must stay declared after them.
    std::string dir;
    int http, https;
    peer::process process;
};

class outbound_wire : public links_test::cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        net_test::reset_clients();
        wire_links();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        cdr_fixture::TearDown();
    }
    // As members, these are constructed before SetUp() calls wire_links and destroyed after
    // TearDown(), so they bracket the changes that wiring makes to the tables.
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(outbound_wire, a_connected_calls_action_url_reaches_the_receiver)
{
    // Checking the pointers first tells a hook that was not wired from a request that failed on
    // its way.
    EXPECT_EQ(call_neighbours.action_url_send, &action_url_send);
    EXPECT_EQ(call_control.crm_map_get, &crm_map_valid);
    EXPECT_EQ(call_control.crm_login, &crm_login_hook);

    outbound_receiver receiver;
    ASSERT_TRUE(receiver.ready()) << receiver.process.output();
    const int32_t domain = add_domain("pbx.test");
    const std::string url = "http://127.0.0.1:" + std::to_string(receiver.http) + "/connect?d={domain}";
    // The text is escaped for C++ and again for JSON. Once both are undone, the body is
    // {"from":"{from}","to":"{to}"}, where the outer braces are JSON and the inner ones are
    // placeholders.
    tables::domains.set(domain, "acturl_connect",
                        ss("{\"url\":\"" + url + "\",\"encoding\":\"json\",\"auth\":\"basic\",\"user\":\"hook\","
                                       "\"pass\":\"hook-pw\",\"body\":\"{\\\"from\\\":\\\"{from}\\\",\\\"to\\\":\\\"{to}\\\"}\"}"),
                        false, false);
    const int32_t call = tables::cobjs.create(false);
    // The value holds quotes and backslashes on purpose: pasted unescaped into the body template,
    // it would end the JSON string early.
    tables::cobjs.set(call, "from", "\"Ann \\\"A\\\"\" <sip:40@pbx.test>", false, false);
    tables::cobjs.set(call, "to", "<sip:41@pbx.test>", false, false);
    // The domain's settings and the call's from and to must be stored by now, as this call sets
    // off the request.
    call_variables(call, domain, 0, 0);
    // An assertion, not an expectation, because front() below needs at least one line.
    ASSERT_TRUE(net_test::run_until([&] { return !receiver.lines().empty(); }, 20000)) << receiver.process.output();
    const std::string got = receiver.lines().front();
    EXPECT_NE(got.find("\"basic\": \"hook:hook-pw\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"json\": {\"from\": \"\\\"Ann \\\\\\\"A\\\\\\\"\\\" <sip:40@pbx.test>\", \"to\": \"<sip:41@pbx.test>\"}"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("\"path\": \"/connect\""), std::string::npos) << got;
    // The receiver can print its line before the client has finished with the reply, so the loop
    // runs on before TearDown() resets the clients.
    net_test::run_until_web_clients_idle(5000);
}

class outbound_wire_web : public wrtc_test::wrtc_fixture {
protected:
    void SetUp() override
    {
        wrtc_fixture::SetUp();
        net_test::reset_clients();
        crm_registry_clear();
        wire_links();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        crm_registry_clear();
        wrtc_fixture::TearDown();
    }
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(outbound_wire_web, add_to_crm_logs_in_at_the_accounts_crm)
{
    outbound_receiver receiver;
    ASSERT_TRUE(receiver.ready()) << receiver.process.output();
    // The CRM settings belong to the extensions row, whose number is in the user's "id" field;
    // a12_ itself is the index into users.
    const int32_t row = tables::users.get(a12_, "id").to_int();
    const std::pair<const char*, std::string> settings[] = {
        {"crm_username", "ann@crm"},
        {"crm_password", "crm-pw"},
        {"crm_address", "http://127.0.0.1:" + std::to_string(receiver.http)}};
    for (const auto& [column, value] : settings)
        tables::extensions.set(row, column, ss(value), false, false);
    const int32_t call = add_call(domain_, {a12_}, "<sip:99@example.com>");
    http_request& c = open(a12_, domain_);
    // The call's number travels as a JSON string: call 7 gives "id":"7".
    send(c, R"({"action":"add-to-crm","id":")" + std::to_string(call) + R"(","sub":"4155551234","des":"D"})");
    ASSERT_TRUE(net_test::run_until([&] { return !receiver.lines().empty(); }, 20000)) << receiver.process.output();
    EXPECT_NE(receiver.lines().front().find("\"soap\": [\"ann@crm\", \"crm-pw\"]"), std::string::npos)
        << receiver.lines().front();
    // The key is domain, colon, account, so domain 3 and account 12 give "3:12". The loop is not
    // run between the login's arrival and this read, so the link must already be filled in when
    // the request goes out.
    const crm link = get_crm_object(ss(std::to_string(domain_) + ":" + std::to_string(a12_)));
    EXPECT_EQ(link.valid, crm_valid_marker);
    EXPECT_EQ(str(link.number), "4155551234");
    // The command carries no direction, unlike the number, which is its "sub" field.
    EXPECT_EQ(str(link.direction), "Inbound");
    net_test::run_until_web_clients_idle(5000);
}

} // namespace

} // namespace outbound_wire_test_cpp
