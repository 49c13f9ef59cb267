// The test helper that sets a seam for one scope gives back the value the seam
// had, for one member and for a whole record.
#include <gtest/gtest.h>

#include "support/seam_override.h"

namespace seam_override_test_cpp {

namespace {

struct hooks {
    int (*answer)(int) = [](int v) { return v; };
    int (*other)(int) = [](int v) { return -v; };
};
hooks record;

} // namespace

TEST(seam_override, a_member_comes_back_when_the_scope_ends)
{
    auto* const before = record.answer;
    {
        test_support::seam_override set(record.answer, [](int v) { return v * 2; });
        EXPECT_EQ(record.answer(21), 42);
        EXPECT_EQ(set.saved(), before);
    }
    EXPECT_EQ(record.answer, before);
    EXPECT_EQ(record.answer(21), 21);
}

TEST(seam_override, a_saved_record_comes_back_with_every_member)
{
    const hooks before = record;
    {
        test_support::seam_override saved(record);
        record.answer = [](int) { return 0; };
        record.other = [](int) { return 1; };
    }
    EXPECT_EQ(record.answer, before.answer);
    EXPECT_EQ(record.other, before.other);
}

} // namespace seam_override_test_cpp
