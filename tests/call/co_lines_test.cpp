#include "call/co_lines.h"

#include <gtest/gtest.h>

#include "call_rows.h"

namespace co_lines_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using co_lines = call_rows;

} // namespace

TEST_F(co_lines, releasing_frees_only_the_lines_of_that_leg)
{
    struct line_ {
        const char* leg;
        const char* user;
        const char* ts;
    } lines[] = {
        {"5", "3", "100.5"}, // held by leg 5
        {"5", "", ""},       // also held by leg 5
        {"6", "4", "101.0"}, // another leg's
        {"", "7", "102.0"},  // free, seized beforehand by a star code
    };
    int32_t ids[4];
    for (int i = 0; i < 4; ++i) {
        ids[i] = row(tables::colines, {{"leg", lines[i].leg}, {"user", lines[i].user}, {"ts", lines[i].ts}});
        tables::colines.write_row(ids[i], false);
        // The line's busy-lamp account.
        row(tables::users, {{"type", "colines"}, {"id", num(ids[i])}});
    }

    release_co_line(8);
    EXPECT_TRUE(seen.empty());

    release_co_line(5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const bool freed = i < 2;
        EXPECT_EQ(get(tables::colines, ids[i], "leg"), freed ? "" : lines[i].leg);
        EXPECT_EQ(get(tables::colines, ids[i], "user"), freed ? "" : lines[i].user);
        EXPECT_EQ(get(tables::colines, ids[i], "ts"), freed ? "" : lines[i].ts);
    }
    // The accounts of the two freed lines show it.
    EXPECT_EQ(seen, (std::vector<std::string>{"dialog_state 1", "dialog_state 2"}));

    // The leg's lines are written out.
    tables::colines.load("colines");
    EXPECT_EQ(get(tables::colines, ids[0], "leg"), "");
    EXPECT_EQ(get(tables::colines, ids[2], "leg"), "6");
}

TEST_F(co_lines, seizing_gives_the_line_to_the_leg)
{
    const int32_t line = row(tables::colines, {{"user", "3"}, {"ts", "100.5"}});
    const int32_t account = row(tables::users, {{"type", "colines"}, {"id", num(line)}});
    seize_co_line(line, 12);
    EXPECT_EQ(get(tables::colines, line, "leg"), "12");
    EXPECT_EQ(get(tables::colines, line, "user"), "");
    EXPECT_EQ(get(tables::colines, line, "ts"), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"dialog_state " + num(account)}));

    // A line that does not exist is not made.
    seize_co_line(line + 1, 12);
    EXPECT_FALSE(tables::colines.exists(line + 1));
}

} // namespace co_lines_test_cpp
