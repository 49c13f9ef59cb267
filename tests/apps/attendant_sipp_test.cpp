// The auto attendant in the running exchange: 41 registers and answers at
// its port; 40 calls the attendant 800 and keys in "41", once as SIP INFO
// (application/dtmf-relay) and once as telephone events in the media
// (RFC 4733). The attendant connects 41; both sides see the call answered,
// and 40's BYE reaches 41.
#include <gtest/gtest.h>

#include <string>

#include "apps_sipp.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace attendant_sipp_test_cpp {

using exchange::read_file;

struct attendant_keys_case {
    const char* name;
    const char* scenario;
};

class attendant_sipp : public apps_sipp::sipp_test, public testing::WithParamInterface<attendant_keys_case> {
protected:
    attendant_sipp() : sipp_test("attendant_sipp") {}
};

TEST_P(attendant_sipp, the_keys_41_connect_the_caller_to_extension_41)
{
    const attendant_keys_case& c = GetParam();
    ASSERT_TRUE(rtp_pcap::write_dtmf_pcap(dir_ + "/keys.pcap", "41"));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");

    const std::string answered = dir_ + "/" + c.name + "-41.txt";
    const std::string calling = dir_ + "/" + c.name + "-40.txt";
    peer::process forty_one(sipp("-sf " + apps_sipp::app_peers() + "ivr-answer.xml -mp " +
                                     std::to_string(net_test::free_udp_range(4)),
                                 port_41, answered, "30s"));
    peer::process caller(sipp("-sf " + apps_sipp::apps_peers() + c.scenario + " -inf " + users("caller.csv", "40") +
                                  " -s " + data_.attendant + " -d 8000 -aa -mp " +
                                  std::to_string(net_test::free_udp_range(4)),
                              net_test::free_port(SOCK_DGRAM), calling, "30s"));
    ASSERT_TRUE(caller.wait(40000)) << pbx.output();
    EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n" << read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(forty_one.wait(10000)) << read_file(answered) << "\n---\n" << read_file(data_.root + "/telmond.log");
    EXPECT_TRUE(forty_one.exited_cleanly()) << "41 was not connected, or missed the BYE:\n" << read_file(answered);
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();

    const std::string trace = read_file(answered);
    EXPECT_NE(trace.find("INVITE sip:41@"), std::string::npos) << trace;
    EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(keys, attendant_sipp,
                         testing::Values(attendant_keys_case{"info", "attendant-keys-info.xml"},
                                         attendant_keys_case{"rfc4733", "attendant-keys-rtp.xml"}),
                         [](const testing::TestParamInfo<attendant_keys_case>& info) { return info.param.name; });

} // namespace attendant_sipp_test_cpp
