// The idle time-out that a call's SIP asks of its connection (message 65).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/tlv.h"
#include "net/neighbours.h"
#include "support/seam_override.h"
#include "web/connection_table.h"

namespace incall_ctrl_web_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string>* timeouts = nullptr;

shared_string body(std::initializer_list<std::pair<int, const char*>> fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, value);
    return b.body();
}

class incall_ctrl : public ::testing::Test {
protected:
    std::vector<std::string> timeouts_;

    void SetUp() override
    {
        timeouts = &timeouts_;
        net_neighbours.http_set_timeout = [](int id, int seconds) {
            timeouts->push_back(std::to_string(id) + " " + std::to_string(seconds));
        };
    }

    void TearDown() override
    {
        timeouts = nullptr;
    }

private:
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

} // namespace

// Message 65 raises the idle time-out of stream connections only.
TEST_F(incall_ctrl, connection_timeout_for_stream_connections)
{
    for (const char* name : {"udp:3", "tls:12", "tcp:5", "ws:4", "tls:x"})
        on_connection_timeout(body({{66, name}, {48, "7200"}}));
    EXPECT_EQ(timeouts_, (std::vector<std::string>{"12 7200", "5 7200"}));
}

} // namespace incall_ctrl_web_test_cpp
