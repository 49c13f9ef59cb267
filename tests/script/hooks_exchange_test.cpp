// The running program: telmond with test versions of acme.js, sms.js,
// app.js, billing.js and pbxinit.js as system-wide pages answers an ACME
// challenge from acme.js, hands a provider's SMS request to sms.js, answers
// a provisioned phone's web-application request from app.js and the domain
// billing resource, later, from billing.js, and runs pbxinit.js once at
// start-up. curl is the outside client. sipp, as the trunk's provider,
// shows the trunk script's headers and numbers at work.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "db/schema.h"
#include "db/settings_store.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "rest/web_answers.h"
#include "support/run_peer.h"

namespace hooks_exchange_test_cpp {

using namespace pbx;

namespace {

class hooks_exchange : public exchange::data_test {
protected:
    hooks_exchange() : data_test("pbx_hooks") {}

    // The log file once it holds text, or what it holds after about 10 s.
    std::string log_with(const std::string& text) const
    {
        std::string log;
        for (int i = 0; i < 100; ++i) {
            log = exchange::read_file(data_.root + "/telmond.log");
            if (log.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return log;
    }
    static int occurrences(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST_F(hooks_exchange, acme_sms_app_billing_and_start_up_scripts_run_in_the_program)
{
    // A phone provisioned for extension 40 (its MAC and password in "macs").
    const std::string mac = "0004F2ABCDEF", device_password = "dev-Pw7xQ2";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"sms_provider", "test"},
                                          {"sms_recv_prefix", "smsin"}}) {
            const int index = ctrl_find_setting(shared_string(name));
            if (index < 0)
                return 10;
            ctrl_write_setting(index, shared_string(value));
        }
        ctrl_save_settings();
        const int32_t alias = tables::user_alias.find("name", "40");
        if (alias == 0)
            return 12;
        const int32_t phone = tables::macs.create(false);
        tables::macs.set(phone, "adr", exchange::detail::text(mac), false, false);
        tables::macs.set(phone, "user", tables::user_alias.get(alias, "user"), false, false);
        tables::macs.set(phone, "pass", exchange::detail::text(device_password), true, false);
        return 0;
    }));
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root,
        {{"acme.js", "system.acme = function (o) { return o.operation === 'challenge' ? 'auth:' + o.token : ''; };"},
         {"sms.js", "system.sms = {recv: function (m, t, b, answer) {"
                    "  console.log(2, 'sms recv ' + m + ' ' + t + ' ' + b);"
                    "  answer({from: '+1', to: '+2', text: b}); }};"},
         {"app.js", "system.app = function (r) { return {code: 202, explanation: 'Taken', 'content-type': 'text/x-app',"
                    " body: [r.method, r.path, r.user > 0, r.domain > 0].join(' ')}; };"},
         {"billing.js", "system.bill = function (r) { system.setTimeout(function () {"
                        " r.callback(r.id, 200, JSON.stringify({domain: r.domain, action: r.action})); }, 200); };"},
         {"pbxinit.js", "system.pbxInit = function () { console.log(2, 'pbx init ran'); };"}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(data_.http);

    const peer::result acme =
        peer::run("curl -s -m 10 -D - " + base + "/.well-known/acme-challenge/tok123", "");
    EXPECT_NE(acme.out.find("200"), std::string::npos) << acme.out;
    EXPECT_NE(acme.out.find("application/octet-stream"), std::string::npos) << acme.out;
    EXPECT_NE(acme.out.find("\r\n\r\nauth:/.well-known/acme-challenge/tok123"), std::string::npos) << acme.out;

    const peer::result sms = peer::run("curl -s -m 10 -d hello-sms " + base + "/smsin", "");
    EXPECT_EQ(sms.out, "true");
    const std::string log = log_with("sms recv");
    EXPECT_NE(log.find("sms recv POST smsin hello-sms"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "pbx init ran"), 1) << log;

    // The phone's request under "app/", with its MAC as user name; without
    // credentials it is asked for them.
    const std::string device = "-A 'Phone " + mac + "' ";
    const peer::result app =
        peer::run("curl -s -m 10 -D - " + device + "-u " + mac + ":" + device_password + " " + base + "/app/status", "");
    EXPECT_NE(app.out.find("HTTP/1.1 202 Taken\r\n"), std::string::npos) << app.out;
    EXPECT_NE(app.out.find("\r\nContent-Type: text/x-app\r\n"), std::string::npos) << app.out;
    EXPECT_NE(app.out.find("\r\n\r\nGET /app/status true true"), std::string::npos) << app.out;
    const peer::result asked = peer::run("curl -s -m 10 -D - " + device + base + "/app/status", "");
    EXPECT_NE(asked.out.find(" 401 Unauthorized"), std::string::npos) << asked.out;

    // The domain's billing resource: billing.js answers 200 ms later.
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    const peer::result billing =
        peer::run("curl -s -m 10 -D - -u '" + admin + "' " + base + "/rest/domain/localhost/billing", "");
    EXPECT_NE(billing.out.find(" 200 "), std::string::npos)
        << billing.out << "\n--- log:\n" << exchange::read_file(data_.root + "/telmond.log");
    EXPECT_NE(billing.out.find("application/json"), std::string::npos) << billing.out;
    EXPECT_EQ(rest_test::python_json(billing.out.substr(billing.out.find("\r\n\r\n") + 4),
                                     "print(d[\"domain\"], d[\"action\"], end=\"\")"),
              "localhost retrieve")
        << billing.out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// An outside call through a trunk with a script: the provider (sipp) gets
// the INVITE with the From and P-Asserted-Identity that trunk-<code>.js
// wrote.
TEST_F(hooks_exchange, the_trunk_script_writes_the_outbound_identity_headers)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        const int32_t trunk = tables::trunks.first();
        if (trunk == 0)
            return 11;
        tables::trunks.set(trunk, "code", "sipp", true, false);
        return 0;
    }));
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root, {{"trunks.js", "function identity(a) { return {name: 'Script ' + a.user, uri: 'sip:+4930' + a.ani +"
                                   " '@carrier.example'}; }"},
                     {"trunk-sipp.js", "function header(a) { return {uri: a.uri, to: {name: '', uri: a.uri},"
                                       " from: identity(a), 'p-asserted-identity': identity(a)}; }"}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/1000.wav", 1000, 2));
    const std::string users = dir_ + "/provider.csv";
    {
        std::ofstream out(users);
        out << "SEQUENTIAL\n" << data_.trunk_user << ";" << data_.trunk_password << "\n";
    }
    const std::string messages = dir_ + "/provider.txt";
    peer::process provider("exec sipp -sf " + std::string(PBX_SOURCE_DIR) + "/tests/app/peers/provider-answer.xml -inf " +
                           users + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(data_.trunk_port) + " -mp " +
                           std::to_string(net_test::free_udp_range(4)) +
                           " -rtp_echo -timeout 25s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(exchange::wait_udp_bound(data_.trunk_port)) << provider.output();
    exchange_calls::phone caller(dir_, data_, exchange_calls::options("40", dir_ + "/1000.wav"));
    ASSERT_TRUE(caller.wait_registered()) << "40 did not register\n" << caller.output();
    caller.dial("9123");
    ASSERT_TRUE(caller.wait_call_ended()) << caller.output() << "\n--- the provider got:\n"
                                          << exchange::read_file(messages) << "\n--- log:\n"
                                          << exchange::read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(provider.wait(10000)) << "the provider did not end";
    const std::string got = exchange::read_file(messages);
    const size_t invite = got.find("INVITE sip:");
    ASSERT_NE(invite, std::string::npos) << got;
    const std::string request = got.substr(invite, got.find("\r\n\r\n", invite) - invite);
    EXPECT_NE(request.find("\nFrom: \"Script 40\" <sip:+4930"), std::string::npos) << request;
    EXPECT_NE(request.find("\nP-Asserted-Identity: \"Script 40\" <sip:+4930"), std::string::npos) << request;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// An incoming call from the trunk's provider (sipp): the routing hands the
// numbers of the INVITE to number() of the trunk's script, in the trunk's
// own context with the trunk's settings. The domain screens its calls, so
// the caller lookup (lookup.js) gets the numbers number() gave and routes
// the call with them: the provider dials 555, which names nobody, the
// script makes it 41's number, and 41's phone rings, with the caller number
// of the script.
TEST_F(hooks_exchange, the_trunk_script_gives_the_numbers_of_an_inbound_call)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        const int32_t trunk = tables::trunks.first();
        const int32_t domain = tables::domains.find("name", "localhost");
        const int index = ctrl_find_setting(shared_string("spam_provider"));
        if (trunk == 0 || domain == 0 || index < 0)
            return 11;
        tables::trunks.set(trunk, "code", "sipp", false, false);
        // The trunk's calls go to the number of their To header.
        tables::trunks.set(trunk, "dial_extension", "!^(.*)$!\\1!t", true, false);
        tables::domains.set(domain, "spamreject", "true", true, false);
        // 41's number as the provider dials it.
        const int32_t own = tables::user_alias.find("name", "41");
        if (own == 0)
            return 12;
        const int32_t did = tables::user_alias.create(false);
        tables::user_alias.set(did, "user", tables::user_alias.get(own, "user"), false, false);
        tables::user_alias.set(did, "domain", shared_string(domain), false, false);
        tables::user_alias.set(did, "name", "+4930555041", false, false);
        tables::user_alias.set(did, "type", "did", true, false);
        ctrl_write_setting(index, shared_string("test-lookup"));
        ctrl_save_settings();
        return 0;
    }));
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root,
        {{"trunks.js", ""},
         {"trunk-sipp.js", "function number(a) { console.log(2, 'trunk number ' + [a.uri, a.to, a.from,"
                           " a.settings.name, 'reg_pass' in a.settings].join('|'));"
                           " return {did: '+4930555041', ani: '+4930999'}; }"},
         {"lookup.js", "system.lookup = function (domain, provider, o, state, answer) {"
                       " console.log(2, 'lookup ' + [domain, provider, o['from-number'], o['to-number']].join('|'));"
                       " answer(state, {score: 5, 'from-number': o['from-number'], 'to-number': o['to-number']});"
                       " return true; };"}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const std::string users = dir_ + "/users-41.csv";
    std::ofstream(users) << "SEQUENTIAL\n41;[authentication username=41 password=" << data_.passwords["41"] << "]\n";
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    peer::process registering("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                              "/tests/presence/peers/register-auth.xml -inf " + users +
                              " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port_41) +
                              " -timeout 8s -timeout_error -nostdin");
    ASSERT_TRUE(registering.wait(20000) && registering.exited_cleanly()) << registering.output();

    const std::string rung = dir_ + "/rung-41.txt", messages = dir_ + "/inbound.txt";
    peer::process forty_one("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                            "/tests/app/peers/ivr-answer.xml -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                            std::to_string(port_41) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                            " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + rung);
    // A caller with a number: a user part such as sipp's own "sipp" is an
    // anonymous caller, whose call is routed without a lookup.
    peer::process provider("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/rest/peers/did-caller.xml -s 555 -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(data_.trunk_port) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                           " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(provider.wait(30000)) << "sipp did not end";
    ASSERT_TRUE(forty_one.wait(10000)) << "41's phone did not end\n--- the provider:\n"
                                       << exchange::read_file(messages) << "\n--- log:\n"
                                       << exchange::read_file(data_.root + "/telmond.log");
    const std::string log = log_with("lookup ");
    // The trunk's password column is stored encrypted: not handed over.
    EXPECT_NE(log.find("trunk number 555|555|+12125550123|provider|false"), std::string::npos) << log;
    EXPECT_NE(log.find("lookup localhost|test-lookup|+4930999|+4930555041"), std::string::npos) << log;
    const std::string got = exchange::read_file(rung);
    const size_t invite = got.find("INVITE sip:41@");
    ASSERT_NE(invite, std::string::npos) << got << "\n--- the provider:\n" << exchange::read_file(messages);
    const std::string request = got.substr(invite, got.find("\r\n\r\n", invite) - invite);
    EXPECT_NE(request.find("+4930999"), std::string::npos) << request;
    EXPECT_TRUE(forty_one.exited_cleanly()) << got;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace hooks_exchange_test_cpp
