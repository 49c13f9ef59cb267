#include "call/routing/screening.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accounts/account_accessors.h"
#include "core/settings_reader.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace screening_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

std::map<int, std::string> system_settings;

class screening_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        system_settings.clear();
        ctrl_read_registry = [](int index) {
            const auto it = system_settings.find(index);
            return it == system_settings.end() ? shared_string() : ss(it->second);
        };
    }
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
};

TEST_F(screening_test, score_and_threshold_follow_user_domain_system_default)
{
    struct case_ {
        const char* score;
        std::map<std::string, std::string> user, dom;
        std::map<int, std::string> system;
        bool expected;
    };
    const case_ cases[] = {
        {"black", {}, {{"spam_threshold", "1000"}}, {}, true},
        {"white", {}, {{"spam_threshold", "0"}}, {}, false},
        {"adrbook", {}, {{"spam_threshold", "-5"}}, {}, false},
        // Anonymous: 50 against 75 by default; the domain's 50 makes it
        // equal, and equal counts.
        {"anonymous", {}, {}, {}, false},
        {"anonymous", {}, {{"spam_threshold", "50"}}, {}, true},
        {"anonymous", {}, {}, {{setting_anonymous_spam_score, "80"}}, true},
        {"anonymous", {}, {{"anonymous_spam_score", "10"}}, {{setting_anonymous_spam_score, "80"}}, false},
        {"anonymous", {{"anonymous_spam_score", "90"}}, {{"anonymous_spam_score", "10"}}, {}, true},
        {"anonymous", {{"spam_threshold", "95"}}, {}, {{setting_anonymous_spam_score, "90"}}, false},
        {"anonymous", {}, {}, {{setting_spam_threshold, "40"}}, true},
        // Plain scores; an empty one counts as 0, text as its leading number.
        {"74", {}, {}, {}, false},
        {"75", {}, {}, {}, true},
        {"", {}, {}, {}, false},
        {"", {}, {{"spam_threshold", "0"}}, {}, true},
        {"0", {}, {{"spam_threshold", "-1"}}, {}, true},
        {"80x", {}, {}, {}, true},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.score) + " #" + std::to_string(n));
        const std::string name = "d" + std::to_string(++n) + ".example.com";
        const int32_t d = domain(name.c_str(), c.dom);
        const int32_t group = add_account(d, "hunts", "700");
        set_row(tables::users, group, c.user);
        system_settings = c.system;
        const int32_t call = call_object(d, {{"score", c.score}});
        EXPECT_EQ(is_spam_call(call, group, d), c.expected);
    }
}

TEST_F(screening_test, the_spam_line_names_where_score_and_threshold_came_from)
{
    test_support::log_capture log(log_category_trunk, 9);
    const int32_t d = domain("a.example.com", {{"spam_threshold", "50"}});
    const int32_t call = call_object(d, {{"score", "anonymous"}});
    EXPECT_TRUE(is_spam_call(call, 0, d));
    system_settings = {{setting_spam_threshold, "60"}, {setting_anonymous_spam_score, "70"}};
    const int32_t other = domain("b.example.com");
    const int32_t call2 = call_object(other, {{"score", "anonymous"}});
    EXPECT_TRUE(is_spam_call(call2, 0, other));
    const std::vector<std::string> expected = {
        "Call " + std::to_string(call) +
            ": Considered SPAM because score 50 (from default setting for anonymous) is higher than domain threshold 50",
        "Call " + std::to_string(call2) +
            ": Considered SPAM because score 70 (from system setting for anonymous) is higher than system threshold 60",
    };
    EXPECT_EQ(log.texts(5), expected) << log.all();
}

TEST_F(screening_test, extensions_see_callers_in_local_form_with_their_address_book_name)
{
    const int32_t d = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
    const int32_t e201 = extension(d, "201");
    const int32_t e202 = extension(d, "202");
    const int32_t group = add_account(d, "hunts", "700");
    address_book(d, {{"number", "+14155550100"}, {"first", "Ada"}, {"name", "Lovelace"}});
    address_book(d, {{"mobile", "+12125550101"}, {"name", "Babbage"}, {"first", " "}});
    address_book(d, {{"fax", "+12125550102"}, {"first", "Grace"}});
    // 201's own entry for a number comes before the domain's.
    address_book(d, {{"number", "+12125550103"}, {"first", "Own"}, {"user", std::to_string(e201)}});
    address_book(d, {{"number", "+12125550103"}, {"first", "Shared"}});
    address_book(d, {{"number", "bob"}, {"first", "Robert"}});
    struct case_ {
        int32_t account;
        const char* caller;
        const char* expected;
    } cases[] = {
        {e201, "\"Caller\" <sip:+14155550100@carrier.example>", "\"Ada Lovelace\" <sip:4155550100@carrier.example>"},
        {e201, "<sip:+12125550101@carrier.example>", "Babbage <sip:2125550101@carrier.example>"},
        {e201, "<tel:+12125550102>", "Grace <tel:2125550102>"},
        {e201, "<sip:+12125550103@carrier.example>", "Own <sip:2125550103@carrier.example>"},
        {e202, "<sip:+12125550103@carrier.example>", "Shared <sip:2125550103@carrier.example>"},
        {e201, "\"Bob\" <sip:bob@carrier.example>", "\"Robert\" <sip:bob@carrier.example>"},
        {e201, "\"Al\" <sip:al@carrier.example>", "\"Al\" <sip:al@carrier.example>"},
        {e201, "\"Host\" <sip:carrier.example>", "\"Host\" <sip:carrier.example>"},
        // Not an extension: unchanged although the address book knows it.
        {group, "<sip:+14155550100@carrier.example>", "<sip:+14155550100@carrier.example>"},
        {0, "<sip:+14155550100@carrier.example>", "<sip:+14155550100@carrier.example>"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.caller);
        const name_addr caller = name_addr::from_text(ss(c.caller));
        const name_addr shown = apply_adrbook_name(d, c.account, caller);
        EXPECT_EQ(str(shown.to_string()), c.expected);
        EXPECT_EQ(str(caller.to_string()), str(name_addr::from_text(ss(c.caller)).to_string()));
    }
}

} // namespace

} // namespace screening_test_cpp
