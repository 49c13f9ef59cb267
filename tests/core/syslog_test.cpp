#include "core/syslog.h"

#include <string>

#include <gtest/gtest.h>

namespace syslog_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// 2026-03-04 09:05:07.
plat::broken_time march_4th() { return plat::broken_time{2026, 3, 4, 9, 5, 7}; }

} // namespace

TEST(syslog, time_stamp_and_priorities)
{
    EXPECT_EQ(str(syslog_time(march_4th())), "Mar 04 09:05:07");
    plat::broken_time odd = march_4th();
    odd.month = 13;
    EXPECT_EQ(str(syslog_time(odd)), "Jan 04 09:05:07");
    struct case_ {
        int level, priority;
    } cases[] = {{0, 128}, {1, 129}, {3, 131}, {4, 132}, {5, 133}, {6, 133},
                 {7, 134}, {8, 135}, {9, 135}, {-2, 126}};
    for (const case_& c : cases)
        EXPECT_EQ(syslog_priority(c.level), c.priority) << c.level;
}

} // namespace syslog_test_cpp
