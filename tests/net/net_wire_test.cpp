#include "net/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "core/neighbours.h"
#include "loopback_udp.h"
#include "net/syslog.h"
#include "plat/net_info.h"
#include "support/seam_override.h"

namespace net_wire_test_cpp {

using namespace pbx;

namespace {

class net_wire : public testing::Test {
protected:
    void TearDown() override { syslog_set_destination(shared_string()); }
    test_support::seam_override<core_neighbours> saved_{neighbours};
};

// The logging of core reaches the syslog sender through the wired seams: a
// message handed to the seam arrives at the configured destination.
TEST_F(net_wire, the_logging_seams_reach_the_syslog_sender)
{
    wire_net();
    net_test::loopback_udp receiver;
    ASSERT_GE(receiver.fd, 0);
    EXPECT_FALSE(neighbours.syslog_is_on());
    syslog_set_destination(shared_string(("127.0.0.1:" + std::to_string(receiver.port)).c_str()));
    EXPECT_TRUE(neighbours.syslog_is_on());

    neighbours.syslog_send(3, shared_string("text"), shared_string("extra"), plat::broken_time{2026, 3, 4, 9, 5, 7});
    std::string line;
    ASSERT_TRUE(receiver.receive(line));
    std::string host;
    plat::host_name(host);
    EXPECT_EQ(line, "<131>Mar 04 09:05:07 " + host + " text extra");
}

} // namespace

} // namespace net_wire_test_cpp
