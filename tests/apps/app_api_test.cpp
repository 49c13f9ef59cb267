#include "apps/common/app_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_utils.h"

namespace app_api_test_cpp {

using namespace pbx;

std::string str(const shared_string& s) { return std::string(view_of(s)); }

TEST(app_api, play_lists_join_and_take_by_single_blanks)
{
    struct case_ {
        const char* list;
        const char* entries;
        const char* joined;
    };
    const case_ adds[] = {
        {"", "", ""},
        {"", "$a/bi_1.wav", "$a/bi_1.wav"},
        {"$a/bi_1.wav", "", "$a/bi_1.wav"},
        {"$a/bi_1.wav", "  ", "$a/bi_1.wav"},
        {"$a/bi_1.wav", " space10 $m/noise.wav ", "$a/bi_1.wav space10 $m/noise.wav"},
    };
    for (const case_& c : adds) {
        SCOPED_TRACE(std::string(c.list) + "|" + c.entries);
        shared_string list(c.list);
        play_list_add(list, shared_string(c.entries));
        EXPECT_EQ(str(list), c.joined);
    }

    // A run of blanks separates like one.
    shared_string list("  a.wav   b.wav c.wav ");
    std::vector<std::string> taken;
    for (shared_string first = play_list_take_first(list); !first.empty(); first = play_list_take_first(list))
        taken.push_back(str(first));
    EXPECT_EQ(taken, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(str(list), "");
}

TEST(app_api, pauses_are_tenths_of_a_second)
{
    struct case_ {
        int32_t tenths;
        const char* entry;
    };
    const case_ cases[] = {{1, "space1"}, {5, "space5"}, {50, "space50"}, {0, ""}, {-3, ""}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.tenths);
        EXPECT_EQ(str(pause_entry(c.tenths)), c.entry);
    }
}

} // namespace app_api_test_cpp
