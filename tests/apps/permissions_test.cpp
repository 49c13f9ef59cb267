// Permissions between accounts: the lists of the actor's permission
// settings, the value of an empty list, and the fixed rules of hotel rooms
// and residents.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/flags/permissions.h"

namespace permissions_test_cpp {

using namespace apps_test;
using pbx::shared_string;

class permissions : public app_fixture {};

TEST_F(permissions, the_actors_list_and_fixed_rules_decide)
{
    const int32_t d = domain("a.example.com", {{"room2room", "false"}});
    const int32_t hotel_d = domain("h.example.com", {{"room2room", "true"}});
    const int32_t other_350 = account(d, "extensions", "350");
    const int32_t other_3a = account(d, "extensions", "3a");
    const int32_t other_150 = account(d, "extensions", "150");
    const int32_t other_19 = account(d, "extensions", "19");
    const int32_t other_250 = account(d, "extensions", "250");
    const int32_t other_big = account(d, "extensions", "10000000050");
    const int32_t room_a = account(d, "extensions", "501", {{"euse", "hotel"}});
    const int32_t room_b = account(hotel_d, "extensions", "601", {{"euse", "hotel"}});
    const int32_t room_c = account(hotel_d, "extensions", "602", {{"euse", "hotel"}});

    struct case_ {
        const char* name;
        std::map<std::string, std::string> actor;
        int32_t other;
        const char* word;
        bool empty_value;
        bool allowed;
    } cases[] = {
        // An empty list answers the caller's value: "pcall" and "pcc"
        // are asked with true, every other word with false.
        {"empty pcall", {}, other_350, "pcall", true, true},
        {"empty pcc", {}, other_350, "pcc", true, true},
        {"empty picom", {}, other_350, "picom", false, false},
        {"empty playrec", {}, other_350, "playrec", false, false},
        {"empty barge", {}, other_350, "barge", false, false},
        {"empty predir", {}, other_350, "predir", false, false},
        // Ranges of decimal numbers, tried in order.
        {"350 in second range", {{"barge", "100-199 300-399"}}, other_350, "barge", false, true},
        {"150 in first range", {{"barge", "100-199 300-399"}}, other_150, "barge", false, true},
        {"250 between ranges", {{"barge", "100-199 300-399"}}, other_250, "barge", false, false},
        {"3a is no number, no pattern matches", {{"barge", "100-199 300-399"}}, other_3a, "barge", false, false},
        {"ends read as 64-bit numbers", {{"listen", "10000000000-10000000099"}}, other_big, "listen", false, true},
        // Dial patterns and "*".
        {"1* takes 150", {{"teach", "1*"}}, other_150, "teach", false, true},
        {"1* takes 19", {{"teach", "1*"}}, other_19, "teach", false, true},
        {"1* refuses 350", {{"teach", "1*"}}, other_350, "teach", false, false},
        {"3? takes 3a", {{"mixin", "200-299 3?"}}, other_3a, "mixin", false, true},
        {"star among entries", {{"disturb", "100 *"}}, other_3a, "disturb", false, true},
        {"exact name", {{"picom", "250 350"}}, other_350, "picom", false, true},
        // Residents keep "pcall" only, whatever their lists say.
        {"resident barge with *", {{"euse", "resident"}, {"barge", "*"}}, other_350, "barge", false, false},
        {"resident listen with *", {{"euse", "resident"}, {"listen", "*"}}, other_350, "listen", false, false},
        {"resident playrec with *", {{"euse", "resident"}, {"playrec", "*"}}, other_350, "playrec", false, false},
        {"resident cleanup with *", {{"euse", "resident"}, {"cleanup", "*"}}, other_350, "cleanup", false, false},
        {"resident pcall by list", {{"euse", "resident"}, {"pcall", "1*"}}, other_350, "pcall", true, false},
        // Hotel rooms keep "pcall" and "cleanup".
        {"hotel cleanup by list", {{"euse", "hotel"}, {"cleanup", "3*"}}, other_350, "cleanup", false, true},
        {"hotel barge with *", {{"euse", "hotel"}, {"barge", "*"}}, other_350, "barge", false, false},
        {"hotel calls extension by list", {{"euse", "hotel"}, {"pcall", "1*"}}, other_350, "pcall", true, false},
        {"hotel calls extension, empty list", {{"euse", "hotel"}}, other_350, "pcall", true, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t actor = account(d, "extensions", "9", c.actor);
        EXPECT_EQ(pbx::check_permission(actor, c.other, text(c.word), c.empty_value), c.allowed);
    }

    // Room to room obeys only the actor's domain's room2room.
    struct room_case {
        const char* name;
        int32_t actor;
        int32_t other;
        const char* list;
        bool allowed;
    } rooms[] = {
        {"room2room false, list *", room_a, room_b, "*", false},
        {"room2room true, list refuses", room_b, room_c, "999", true},
        {"room2room true, empty list", room_c, room_b, "", true},
    };
    for (const room_case& c : rooms) {
        SCOPED_TRACE(c.name);
        pbx::set_account_setting(c.actor, shared_string("pcall"), text(c.list));
        EXPECT_EQ(pbx::check_permission(c.actor, c.other, shared_string("pcall"), true), c.allowed);
    }
}

TEST_F(permissions, list_entries_are_tried_as_ranges_then_patterns)
{
    struct case_ {
        const char* name;
        const char* list;
        bool allowed;
    } cases[] = {
        {"range holds it", "300-399", true},
        {"range does not, pattern after it does", "100-199 3*", true},
        {"range with letters is a pattern", "a-b", false},
        {"a dash pattern matches itself", "3-4", false},
        {"range beyond 64 bits is a pattern", "1-99999999999999999999", false},
        {"escaped star", "\\*", false},
        {"blanks around entries", "  200  350 ", true},
        {"only blanks", "   ", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pbx::name_matches_list(shared_string("350"), text(c.list), true), c.allowed);
    }
    EXPECT_TRUE(pbx::name_matches_list(shared_string("3-4"), shared_string("3-4"), false));
    EXPECT_TRUE(pbx::name_matches_list(shared_string("*"), shared_string("\\*"), false));
}

} // namespace permissions_test_cpp
