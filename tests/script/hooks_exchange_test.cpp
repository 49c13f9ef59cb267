// The running program: telmond with test versions of acme.js, sms.js and
// pbxinit.js as system-wide pages answers an ACME challenge from acme.js,
// hands a provider's SMS request to sms.js, and runs pbxinit.js once at
// start-up. curl is the outside client.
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

TEST_F(hooks_exchange, acme_sms_and_start_up_scripts_run_in_the_program)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"sms_provider", "test"},
                                          {"sms_recv_prefix", "smsin"}}) {
            const int index = ctrl_find_setting(shared_string(name));
            if (index < 0)
                return 10;
            ctrl_write_setting(index, shared_string(value));
        }
        ctrl_save_settings();
        return 0;
    }));
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root,
        {{"acme.js", "system.acme = function (o) { return o.operation === 'challenge' ? 'auth:' + o.token : ''; };"},
         {"sms.js", "system.sms = {recv: function (m, t, b, answer) {"
                    "  console.log(2, 'sms recv ' + m + ' ' + t + ' ' + b);"
                    "  answer({from: '+1', to: '+2', text: b}); }};"},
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
// own context with the trunk's settings.
TEST_F(hooks_exchange, the_trunk_script_gets_the_inbound_numbers)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        const int32_t trunk = tables::trunks.first();
        if (trunk == 0)
            return 11;
        tables::trunks.set(trunk, "code", "sipp", true, false);
        return 0;
    }));
    ASSERT_TRUE(exchange::add_system_pages(
        data_.root, {{"trunks.js", ""},
                     {"trunk-sipp.js", "function number(a) { console.log(2, 'trunk number ' + [a.uri, a.to, a.from,"
                                       " a.settings.name, 'reg_pass' in a.settings].join('|'));"
                                       " return {did: '41', ani: '+4930999'}; }"}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string messages = dir_ + "/inbound.txt";
    peer::process provider("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sn uac -s 555 -m 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(data_.trunk_port) + " -mp " + std::to_string(net_test::free_udp_range(4)) +
                           " -timeout 10s -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(provider.wait(20000)) << "sipp did not end";
    const std::string log = log_with("trunk number");
    // The trunk's password column is stored encrypted: not handed over.
    EXPECT_NE(log.find("trunk number 555|555|sipp|provider|false"), std::string::npos) << log;
    EXPECT_NE(exchange::read_file(messages).find("INVITE sip:555@"), std::string::npos);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace hooks_exchange_test_cpp
