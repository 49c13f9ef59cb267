// The control half of the in-call commands: what message 63 stores on the
// leg before it goes out, and the end of a removed port's call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/bus_fakes.h"
#include "call/call_tables.h"
#include "call/incall_ctrl.h"
#include "core/timeout.h"
#include "support/seam_override.h"

namespace incall_ctrl_test_cpp {

using namespace pbx;
using bus_test::decoded;

namespace {

shared_string body(std::initializer_list<std::pair<int, const char*>> fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, value);
    return b.body();
}

// Empties both queues into handlers that do nothing.
void drain()
{
    bus_test::install_fakes();
    pbxsrv_flush();
    bus_test::run_timers(srv_timer_queue);
    bus_test::run_timers(ctrl_timer_queue);
    pbxsrv_soap();
    telmond_soap();
}

class incall_ctrl : public call_test::call_tables {
protected:
    void SetUp() override
    {
        call_tables::SetUp();
        drain();
        call_ = row(tables::cobjs, {{"domain", "0"}});
    }

    void TearDown() override
    {
        drain();
        call_tables::TearDown();
    }

    int32_t leg(const std::string& inbound, const std::string& state, const std::string& code)
    {
        return row(tables::legs, {{"ref", std::to_string(call_)}, {"id", "7"}, {"inbound", inbound},
                                  {"state", state}, {"code", code}});
    }

    static std::vector<decoded> to_server_messages()
    {
        std::vector<decoded> out = bus_test::queued(pbxsrv_queue);
        drain();
        return out;
    }

    int32_t call_ = 0;

private:
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv_{bus_handlers.to_server};
    test_support::seam_override<std::array<bus_handler, 256>> saved_ctrl_{bus_handlers.to_control};
};

} // namespace

// The leg's code stops at the first 2xx, the answer time is taken once, and
// the state follows the code; 121 goes out with 180 and 183 only.
TEST_F(incall_ctrl, dialog_state_stores_code_answer_time_and_state)
{
    const int32_t in = leg("true", "", "");
    post_dialog_state(in, shared_string("7"), shared_string("ring.wav"), true, false, false, shared_string(),
                      180, shared_string("Ringing"), false);
    EXPECT_EQ(get(tables::legs, in, "code"), "180");
    EXPECT_EQ(get(tables::legs, in, "state"), "ringback");
    std::vector<decoded> sent = to_server_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, to_server::dialog_state_set);
    EXPECT_EQ(sent[0].get(99), "ring.wav");
    EXPECT_EQ(sent[0].get(100), "true");
    EXPECT_EQ(sent[0].get(136), "180");
    EXPECT_EQ(sent[0].get(121), "true");

    post_dialog_state(in, shared_string("7"), shared_string(), false, false, false, shared_string(), 200,
                      shared_string("OK"), false);
    EXPECT_EQ(get(tables::legs, in, "code"), "200");
    EXPECT_EQ(get(tables::legs, in, "state"), "connected");
    const std::string connect = get(tables::legs, in, "connect");
    EXPECT_FALSE(connect.empty());
    sent = to_server_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has(121));

    post_dialog_state(in, shared_string("7"), shared_string(), false, false, false, shared_string(), 486,
                      shared_string("Busy Here"), false);
    EXPECT_EQ(get(tables::legs, in, "code"), "200");
    EXPECT_EQ(get(tables::legs, in, "connect"), connect);
    sent = to_server_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get(136), "486");

    // An outgoing leg alerts.
    const int32_t out = leg("false", "", "");
    post_dialog_state(out, shared_string("8"), shared_string(), false, false, false, shared_string(), 183,
                      shared_string("Session Progress"), false);
    EXPECT_EQ(get(tables::legs, out, "state"), "alerting");
    sent = to_server_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get(121), "false");
}

// Message 16 ends the call of a live leg only.
TEST_F(incall_ctrl, removed_port_ends_a_live_call)
{
    const int32_t live = leg("true", "connected", "200");
    on_terminate_call(body({{19, "7"}}));
    EXPECT_EQ(get(tables::legs, live, "state"), "terminated");
    const std::vector<decoded> sent = to_server_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get(136), "486");
    EXPECT_EQ(sent[0].get(137), "Busy Here");

    on_terminate_call(body({{19, "7"}}));
    on_terminate_call(body({{19, "99"}}));
    EXPECT_TRUE(to_server_messages().empty());
}

} // namespace incall_ctrl_test_cpp
