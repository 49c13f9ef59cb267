#include "core/wire_core.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "plat/neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace wire_core_test_cpp {

using namespace pbx;

// The platform layer's lines reach the log once logging is on.
TEST(wire_core, platform_lines_go_to_the_log)
{
    test_support::seam_override keep(plat::neighbours.log);
    wire_core();
    EXPECT_EQ(plat::neighbours.log, log_platform_line);
    logging_on = true;
    test_support::log_capture log(log_category_general, 9);
    plat::neighbours.log(2, "platform line");
    EXPECT_TRUE(log.has("2 platform line")) << log.all();
    logging_on = false;
}

} // namespace wire_core_test_cpp
