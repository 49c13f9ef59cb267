// The SOAP operations against a python3 SOAP client on loopback: the web
// server's request handling on a real listener hands the posted envelopes
// to the SOAP request dispatcher that wire_cti assigned, which runs the
// operations from the operation table; every answer the client received
// parses with xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/xml_element.h"
#include "cti/soap/soap_request.h"
#include "soap_support.h"
#include "support/run_peer.h"
#include "web/http_auth.h"
#include "web/neighbours.h"

namespace soap_peer_test_cpp {

using namespace pbx;
using namespace soap_test;

class soap_peer : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        use_web_sessions();
        web_test::settings[setting_soap_trusted_ip] = "127.0.0.1 localhost";
        cti_neighbours.click_to_dial2 = [](const shared_string&, int32_t, const shared_string&, const shared_string&,
                                           const shared_string&) { return true; };
    }
};

TEST_F(soap_peer, python_client_reads_every_answer_and_xmllint_parses_it)
{
    add_registration({{"fuser", std::to_string(ext41)}, {"contact", "<sip:41@127.0.0.1;a=\"b&c\">"},
                      {"user_agent", "peer"}, {"domain", std::to_string(domain)}});
    web_test::test_server server;
    ASSERT_GT(server.port, 0);
    char dir_template[] = "/tmp/pbx_soap_peer_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    const std::string client = std::string(PBX_SOURCE_DIR) + "/tests/cti/soap_peer.py";
    peer::process python("exec timeout 60 python3 '" + client + "' " + std::to_string(server.port) + " " + dir);
    // Serve until the client is done (hang guard 60 s).
    EXPECT_TRUE(server.run_until([&] { return python.wait(0); }, 60000)) << python.output();
    const std::string out = python.output();
    EXPECT_TRUE(python.exited_cleanly()) << out;
    for (const char* line : {"ok DBSet 200", "ok DBGet 200", "ok DBSearch 200", "ok CreateExtension 200",
                             "ok CreateDialplan 200", "ok GetRegistrations 200", "ok makecall 200",
                             "ok setforwarding 200", "ok setforwarding 500", "ok CreateDomain 200",
                             "ok DeleteDomain 200", "ok CreateTrunk 200", "ok DeleteTrunk 200", "ok DeleteDialplan 200",
                             "ok CreateAccount 200", "ok ModifyAccount 200", "ok AddCredit 200",
                             "ok CountRegistrations 200", "ok ScheduleConference 200", "ok ModifyConference 200",
                             "ok DeleteConference 200", "ok ReferCallRequest 200", "ok DeleteAccount 200"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    // Every answer is well-formed for libxml2 as well.
    for (int n = 1; n <= 23; ++n) {
        const std::string file = std::string(dir) + "/" + std::to_string(n) + ".xml";
        EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0) << file;
        std::remove(file.c_str());
    }
    rmdir(dir);
}

} // namespace soap_peer_test_cpp
