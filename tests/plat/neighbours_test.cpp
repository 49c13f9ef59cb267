/*
 * Captures stderr around two calls of the default plat::neighbours.log and checks the prefix, the
 * line ends and the cutting of long text.
 */
#include "plat/neighbours.h"

#include <string>

#include <gtest/gtest.h>

namespace neighbours_test_cpp {

using namespace pbx;

TEST(plat_neighbours, default_log_writes_whole_lines_to_stderr)
{
    testing::internal::CaptureStderr();
    plat::neighbours.log(0, "Could not set thread priority for SIP thread");
    std::string long_text(2000, 'x');
    plat::neighbours.log(3, long_text.c_str());
    std::string out = testing::internal::GetCapturedStderr();

    std::string first = "plat: Could not set thread priority for SIP thread\n";
    // Has to be fatal: substr below throws when its start lies beyond the end of the output.
    ASSERT_GE(out.size(), first.size());
    EXPECT_EQ(out.substr(0, first.size()), first);
    // A long text is cut, but its line still ends.
    std::string second = out.substr(first.size());
    EXPECT_EQ(second.substr(0, 7), "plat: x");
    EXPECT_EQ(second.back(), '\n');
    EXPECT_LT(second.size(), long_text.size());
}

} // namespace neighbours_test_cpp
