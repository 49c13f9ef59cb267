#include "sip_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/client_loop.h"
#include "sip_support.h"
#include "support/run_peer.h"

namespace sip_harness_test_cpp {

using namespace pbx;
using sip_test::str;

namespace {

// The value of a column of the last line of sipp's statistics file
// (semicolon-separated, with a header line).
std::string stat_column(const std::string& csv, const std::string& name)
{
    std::istringstream lines(csv);
    std::string header, line, last;
    std::getline(lines, header);
    while (std::getline(lines, line))
        if (!line.empty())
            last = line;
    auto cells = [](const std::string& text) {
        std::vector<std::string> out;
        std::string cell;
        std::istringstream in(text);
        while (std::getline(in, cell, ';'))
            out.push_back(cell);
        return out;
    };
    const std::vector<std::string> names = cells(header), values = cells(last);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == name)
            return values[i];
    return "missing";
}

// sipp's built-in caller against the harness: one call with 100, 180, 200,
// ACK and BYE, answered with the writer and the assembly.
TEST(sip_harness, sipp_uac_completes_one_call)
{
    sip_test::server_settings_scope settings;
    sip_test::udp_harness harness;
    ASSERT_TRUE(harness.open());
    char dir_template[] = "/tmp/pbx_sipp_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string stat_file = dir + "/stat.csv";
    peer::process sipp("cd " + dir + " && exec sipp -sn uac -m 1 -i 127.0.0.1 -p " +
                       std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 20s -nostdin -trace_stat -stf " +
                       stat_file + " 127.0.0.1:" + std::to_string(harness.port()));
    auto method_seen = [&](const char* method) {
        for (const sip_message& m : harness.received)
            if (m.method.equals(method))
                return true;
        return false;
    };
    ASSERT_TRUE(harness.serve_until([&] { return method_seen("BYE"); }, 20000)) << sipp.output();
    // sipp's own end of the call: the 200 to its BYE.
    ASSERT_TRUE(sipp.wait(20000)) << sipp.output();
    EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();

    std::ifstream in(stat_file);
    std::stringstream csv;
    csv << in.rdbuf();
    EXPECT_EQ(stat_column(csv.str(), "SuccessfulCall(C)"), "1") << csv.str();
    EXPECT_EQ(stat_column(csv.str(), "FailedCall(C)"), "0") << csv.str();
    EXPECT_EQ(stat_column(csv.str(), "FailedUnexpectedMessage(C)"), "0") << csv.str();
    std::filesystem::remove_all(dir);

    // What went out: the Contact and the SDP carry the socket's values.
    ASSERT_EQ(harness.sent.size(), 4u);
    const std::string& ok = harness.sent[2];
    EXPECT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;
    EXPECT_NE(ok.find("Contact: <sip:harness@127.0.0.1:" + std::to_string(harness.port()) + ">\r\n"),
              std::string::npos)
        << ok;
    EXPECT_NE(ok.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("a=rtcp:20001\r\n"), std::string::npos) << ok;
    EXPECT_EQ(harness.sent[3].rfind("SIP/2.0 200 OK\r\n", 0), 0u) << harness.sent[3];
    EXPECT_NE(harness.sent[3].find(" BYE\r\n"), std::string::npos) << harness.sent[3];
}

} // namespace

} // namespace sip_harness_test_cpp
