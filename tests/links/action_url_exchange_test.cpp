// A new call's action URL from the running exchange: the fixture's domain
// sends "acturl_newcall" with Basic credentials to a python http.server
// receiver; sipp 40 calls 41, which answers. The receiver
// decodes the Basic token with base64 and reads the body with json.loads;
// the exchange's log, with the web client at its most verbose, holds
// neither the password nor the token.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../apps/apps_sipp.h"
#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "db/schema.h"
#include "net/test_certificates.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace action_url_exchange_test_cpp {

using exchange::read_file;

// Adds nothing to the base but a name; data_, dir_, sipp(), users() and register_phone() below are
// inherited.
class action_url_exchange : public apps_sipp::sipp_test {
protected:
    action_url_exchange() : sipp_test("action_url_exchange") {}
};

// The order of the steps matters: the receiver must listen before a call can post to it, the hook
// and the log level are stored before the exchange starts, and 41 is registered and its answering
// process started before 40 calls.
TEST_F(action_url_exchange, a_new_call_posts_its_values_with_basic_credentials_that_the_log_never_shows)
{
    const std::string tls = net_test::ip_tls_material();
    const int http = net_test::free_port(), https = net_test::free_port();
    // exec puts python in the place of the shell, so stopping this process stops the receiver
    // itself. It is given both ports and the certificate, though this case posts over plain HTTP.
    peer::process receiver("exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/links/outbound_peer.py " +
                           std::to_string(http) + " " + std::to_string(https) + " " + tls + "/ip.pem " + tls +
                           "/ip.key x 90");
    // Waits up to five seconds, 500 steps of 10 ms, for the receiver to say it is ready.
    for (int i = 0; i < 500 && receiver.output().find("ready\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(receiver.output().find("ready\n"), std::string::npos) << receiver.output();

    const std::string password = "Hook-" + exchange::random_password();
    const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/newcall";
    // The body is JSON kept as a string inside JSON, hence the doubled escapes. It carries {pass}
    // too, so the password travels in the body as well as in the Basic header, and the log has to
    // hide both.
    const std::string hook = "{\"url\":\"" + url + "\",\"encoding\":\"json\",\"auth\":\"basic\",\"user\":\"hook\","
                             "\"pass\":\"" + password + "\",\"body\":\"{\\\"callid\\\":\\\"{callid}\\\","
                             "\\\"domain\\\":\\\"{domain}\\\",\\\"to\\\":\\\"{to}\\\",\\\"pw\\\":\\\"{pass}\\\"}\"}";
    // Zero stands for success; 1 tells that the domain was not found and 2 that the setting was
    // not.
    ASSERT_TRUE(exchange::change_data(data_.root, [&hook] {
        using namespace pbx;
        const int32_t domain = find_domain(shared_string("localhost"));
        if (domain <= 0)
            return 1;
        tables::domains.set(domain, shared_string("acturl_newcall"), shared_string(hook.c_str()), true, false);
        // The web client logs each request it sends.
        const int level = ctrl_find_setting(shared_string("log_event_webclient"));
        // Zero counts as found here, unlike the domain id above, where it means there is none.
        if (level < 0)
            return 2;
        ctrl_write_setting(level, shared_string("9"));
        ctrl_save_settings();
        return 0;
    }));
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 1));
    // This variable shares its name with the namespace. pbx:: further down still means the
    // namespace, since a name before :: is looked up among namespaces and types, not variables.
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The phone registers with this port and the answering sipp then uses it, so the call reaches
    // that process.
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");

    const std::string answered = dir_ + "/41.txt", calling = dir_ + "/40.txt";
    peer::process forty_one(sipp("-sf " + apps_sipp::app_peers() + "ivr-answer.xml -mp " +
                                     std::to_string(net_test::free_udp_range(4)),
                                 port_41, answered, "30s"));
    peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                  " -s 41 -d 1000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                              net_test::free_port(SOCK_DGRAM), calling, "20s"));
    ASSERT_TRUE(caller.wait(30000));
    EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n" << read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(forty_one.wait(10000));

    std::string line;
    // The post may show up after the call has ended, so the output is polled for up to ten
    // seconds.
    for (int i = 0; i < 100 && line.empty(); ++i) {
        const std::string out = receiver.output();
        const size_t at = out.find("\"path\": \"/newcall\"");
        if (at != std::string::npos) {
            // Cuts out the whole line around the match. On the first line rfind gives npos, and
            // adding 1 wraps to 0, the start of the text; without a line feed after the match,
            // substr runs to the end.
            const size_t begin = out.rfind('\n', at) + 1;
            line = out.substr(begin, out.find('\n', at) - begin);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const std::string log = read_file(data_.root + "/telmond.log");
    ASSERT_FALSE(line.empty()) << receiver.output() << "\n---\n" << log;
    EXPECT_NE(line.find("\"basic\": \"hook:" + password + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"domain\": \"localhost\""), std::string::npos) << line;
    EXPECT_NE(line.find("sip:41@localhost"), std::string::npos) << line;
    EXPECT_NE(line.find("\"pw\": \"" + password + "\""), std::string::npos) << line;
    // The call's id is not known in advance, so the check is that the value is not empty.
    EXPECT_EQ(line.find("\"callid\": \"\""), std::string::npos) << line;

    // The request was logged, and sent as the web client logs it at its
    // most verbose, with its credentials masked.
    EXPECT_NE(log.find("Action URL request"), std::string::npos) << log;
    EXPECT_NE(log.find("Send request"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: "), std::string::npos) << log;
    // The header holds user and password in base64, where a search for the plain password finds
    // nothing, so the encoded form is looked for separately.
    const pbx::shared_string token = pbx::base64_encode(pbx::shared_string(("hook:" + password).c_str()), 0);
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(token.data(), size_t(token.length()))), std::string::npos) << log;
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

} // namespace action_url_exchange_test_cpp
