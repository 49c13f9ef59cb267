/*
 * Posts one trunk status and reads it back from the out queue: the four non-empty values give four
 * tags, in a fixed order, and the empty strings give none.
 */
#include "bus/trunk_msgs.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus_fakes.h"

namespace trunk_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

class trunk_msgs : public fixture {};

TEST_F(trunk_msgs, the_status_message_carries_only_what_is_there)
{
    post_trunk_status(s("5"), shared_string(), s("No refresh interval"), shared_string(), {s("a"), s("b")});
    const std::vector<decoded> q = queued(out_queue);
    // Stops the test here, since q[0] below needs an element.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].type, to_control::trunk_status);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{146, 77, 4, 4}));
    telmond_soap();
}

} // namespace

} // namespace trunk_msgs_test_cpp
