#include "call/routing/route.h"

#include <gtest/gtest.h>

#include "accounts/account_accessors.h"
#include "routing_fixture.h"

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

class route_test : public call_test::routing_fixture {};

TEST_F(route_test, emergency_numbers_match_an_entry_exactly)
{
    const int32_t d = domain("a.example.com", {{"e911", "911  933 112"}});
    const int32_t none = domain("b.example.com");
    struct case_ {
        int32_t domain;
        const char* number;
        bool expected;
    };
    const case_ cases[] = {
        {d, "911", true},  {d, "933", true},  {d, "112", true}, {d, "91", false},
        {d, "9111", false}, {d, "", false},   {d, " ", false},  {d, "911 933", false},
        {none, "911", false}, {none, "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(is_emergency_number(c.domain, ss(c.number)), c.expected);
    }
}

TEST_F(route_test, language_comes_from_the_callers_country_prefix)
{
    const int32_t d = domain("a.example.com", {{"lang_patterns", "49:de  33:FR :es 44: x"}, {"lang_audio", "en"}});
    struct case_ {
        const char* number;
        const char* expected;
    };
    const case_ cases[] = {
        {"+4930123456", "de"}, {"+33123456", "fr"},   {"4930123456", "en"},
        {"+12125550100", "en"}, {"+44207", "en"},     {"", "en"},
        {"+", "en"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(str(language_for_number(d, ss(c.number))), c.expected);
    }
    const int32_t bare = domain("b.example.com");
    EXPECT_EQ(str(language_for_number(bare, ss("+4930123456"))), "");
}

} // namespace
