// The registrations in the running exchange: telmond of this build on a
// data directory of the exchange fixture (domain "localhost" with the
// extensions 40, 41 and 42); sipp registers and unregisters 40 with a known
// User-Agent while curl reads the lists with the main administrator's Basic
// credentials and python3's json reads every answer.
#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <string>
#include <thread>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace live_resources_program_test_cpp {

namespace {

// python3 runs the program on the JSON text (as d); its output, or
// "invalid" when json.loads refuses the text.
std::string with_python(const std::string& json, const std::string& program)
{
    return peer::run("python3 -c 'import json,sys\n"
                     "try:\n d=json.loads(sys.stdin.read())\n"
                     "except ValueError:\n print(\"invalid\", end=\"\"); sys.exit(0)\n" +
                         program + "'",
                     json)
        .out;
}

} // namespace

class live_resources_program : public exchange::data_test {
protected:
    live_resources_program() : data_test("rest_live_resources") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::body_of(rest_test::curl_web(data_.http, "-u '" + admin_ + "' " + arguments, path));
    }
    std::string post(const std::string& path, const std::string& json)
    {
        return curl("-X POST -H 'Content-Type: application/json' --data-binary '" + json + "'", path);
    }

    // sipp registers 40 for the seconds (0 unregisters) from one local port;
    // true when the digest REGISTER was answered 200.
    bool register_40(int expires)
    {
        const std::string users = dir_ + "/users-" + std::to_string(++runs_) + ".csv";
        std::ofstream(users) << "SEQUENTIAL\n40;[authentication username=40 password=" << data_.passwords["40"]
                             << "];" << expires << "\n";
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/rest/peers/register-ua.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(port_) + " -timeout 8s -timeout_error -nostdin");
        return sipp.wait(20000) && sipp.exited_cleanly();
    }

    std::string admin_;
    int port_ = net_test::free_port(SOCK_DGRAM);
    int runs_ = 0;
};

TEST_F(live_resources_program, sipp_registration_shows_in_both_lists_until_it_unregisters)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string out = pbx.output();
    const size_t at = out.find("initial admin password: ");
    ASSERT_NE(at, std::string::npos) << out;
    admin_ = "admin:" + out.substr(at + 24, out.find('\n', at) - at - 24);

    ASSERT_TRUE(register_40(3600));
    // A second on, the binding has an elapsed time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::string domain_list = curl("", "/rest/domain/localhost/registrations");
    EXPECT_EQ(with_python(domain_list, "print(len(d), d[0][\"user\"], d[0][\"ua\"], 0 < d[0][\"duration\"] <= 3600,"
                                       " d[0][\"total\"] > 0, end=\"\")"),
              "1 40 deskphone-h4/1.0 True True")
        << domain_list;
    const std::string own = curl("", "/rest/user/40@localhost/registration");
    EXPECT_EQ(with_python(own, "print(len(d), d[0][\"event\"], d[0][\"user-agent\"], 0 < int(d[0][\"duration\"]) <= 3600,"
                               " end=\"\")"),
              "1 REGISTER deskphone-h4/1.0 True")
        << own;

    ASSERT_TRUE(register_40(0));
    EXPECT_EQ(curl("", "/rest/domain/localhost/registrations"), "[]");
    EXPECT_EQ(curl("", "/rest/user/40@localhost/registration"), "[]");

    // A web hook is a contact to record; a contact that would add a header
    // line to the NOTIFY is not.
    const int hook_port = net_test::free_port(SOCK_STREAM);
    EXPECT_EQ(post("/rest/user/40@localhost/registration",
                   "{\"adr\":\"http://127.0.0.1:" + std::to_string(hook_port) + "/hook\",\"event\":\"message-summary\"}"),
              "true");
    EXPECT_EQ(post("/rest/user/40@localhost/registration", "{\"adr\":\"sip:x\\r\\nVia: y\",\"event\":\"x\"}"), "false");
    const std::string records = curl("", "/rest/user/40@localhost/registration");
    EXPECT_EQ(with_python(records, "print(len(d), d[0][\"event\"], d[0][\"contact\"].startswith(\"http://127.0.0.1:\"),"
                                   " repr(d[0][\"duration\"]), end=\"\")"),
              "1 message-summary True ''")
        << records;
    // The domain list shows bindings only.
    EXPECT_EQ(curl("", "/rest/domain/localhost/registrations"), "[]");

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace live_resources_program_test_cpp
