/*
 * Checks that a night-mode lookup pairs a list of flag names with a list of destinations by
 * position and returns the first usable one, normalised. The fixture swaps two function tables for
 * lambdas, so a flag's state comes from the set flags_on and number normalisation from a small
 * rule. A test puts account ids into that set, makes the call, then compares the text returned
 * and, in the later tests, the log entries left behind.
 */
#include "call/routing/night.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "db/neighbours.h"
#include "accounts/account_accessors.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace night_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Service flags whose state is "true".
std::set<int32_t> flags_on;

class night_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        flags_on.clear();
        // This lambda captures nothing and reads the namespace-level flags_on when it is called,
        // so a test can change the set between two calls.
        accounts_neighbours.service_flag_state = [](int32_t account) {
            return shared_string(flags_on.count(account) ? "true" : "false");
        };
        // A typed number of ten digits gets its "+1" form; other text comes
        // back in lower case.
        db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            std::string s = str(number);
            // The length is tested before the prefix is added: "2125550100" has ten digits and
            // becomes "+12125550100", while "100" has three and stays "100".
            bool digits = s.size() == 10;
            for (char& c : s) {
                digits = digits && std::isdigit(static_cast<unsigned char>(c));
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
            return ss(digits ? "+1" + s : s);
        };
        d_ = domain("night.example.com");
        day_ = add_account(d_, "srvflags", "day"); // names are stored in lower case
        lunch_ = add_account(d_, "srvflags", "lunch");
        // An account that exists but is no service flag, for the test of the warnings.
        extension(d_, "201");
    }
    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    int32_t d_ = 0, day_ = 0, lunch_ = 0;
    // Both members are initialised from the tables when the fixture is constructed, which gtest
    // does before SetUp assigns the lambdas.
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
};

TEST_F(night_test, the_first_active_pair_gives_the_normalised_destination)
{
    struct case_ {
        const char* flag;
        const char* night;
        std::vector<int32_t*> on;
        const char* expected;
    };
    // "#t" and "#T" count as active with no flag set. With two spaces, "Day  lunch" splits into
    // Day, an empty name and lunch, so lunch keeps position three and gives 300. In "lunch #t"
    // against " 500", lunch is on but its destination is empty, so #t gives 500.
    const case_ cases[] = {
        {"#t", "100", {}, "100"},
        {"#T", "Mailbox", {}, "mailbox"},
        {"Day lunch", "2125550100 300", {}, ""},
        {"Day lunch", "2125550100 300", {&lunch_}, "300"},
        {"Day lunch", "2125550100 300", {&day_, &lunch_}, "+12125550100"},
        // Empty entries keep the positions paired; a pair with an empty side
        // is skipped.
        {"Day  lunch", "100 200 300", {&lunch_}, "300"},
        {" lunch", "100 200", {&lunch_}, "200"},
        {"lunch #t", " 500", {&lunch_}, "500"},
        // The longer list's extra entries are ignored.
        {"Day lunch #t", "100 200", {}, ""},
        {"Day", "100 200", {&day_}, "100"},
        {"", "100", {}, ""},
        {"#t", "", {}, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " / " + c.night);
        flags_on.clear();
        for (int32_t* account : c.on)
            flags_on.insert(*account);
        EXPECT_EQ(str(night_mode_destination(d_, ss(c.flag), ss(c.night))), c.expected);
    }
}

TEST_F(night_test, redirects_log_at_seven_and_a_non_flag_warns_at_three)
{
    test_support::log_capture log(log_category_app, 9);
    log_set_domain_level(d_, log_category_app, "9");
    log_domain_store(d_).max_count = 100;

    // An extension and an unknown name are no service flags: each warns and
    // is skipped, on every call.
    flags_on = {lunch_};
    // 201 and Nobody each warn, the latter in lower case, then lunch is on and gives the third
    // destination.
    EXPECT_EQ(str(night_mode_destination(d_, ss("201 Nobody lunch"), ss("100 200 300"))), "300");
    EXPECT_EQ(str(night_mode_destination(d_, ss("#t"), ss("2125550100"))), "+12125550100");
    flags_on.clear();
    EXPECT_EQ(str(night_mode_destination(d_, ss("201"), ss("100"))), "");

    const std::vector<std::string> warnings = {
        "Night mode: Account 201 is not a Service Flag",
        "Night mode: Account nobody is not a Service Flag",
        "Night mode: Account 201 is not a Service Flag",
    };
    const std::vector<std::string> redirects = {
        "Night mode: Goto night service 300",
        "Night mode: Redirect all calls to +12125550100",
    };
    std::vector<std::string> warned, redirected;
    // Whatever is not level 3 lands in redirected, so an entry at an unexpected level makes that
    // comparison fail.
    for (const auto& l : log.stored(log_category_app))
        (l.level == 3 ? warned : redirected).push_back(l.text);
    EXPECT_EQ(warned, warnings) << log.all();
    EXPECT_EQ(redirected, redirects) << log.all();
    EXPECT_EQ(domain_log(d_, log_category_app, 3), warnings);
    EXPECT_EQ(domain_log(d_, log_category_app, 7), redirects);
    log_delete_domain(d_);
}

TEST_F(night_test, empty_columns_give_nothing_and_log_nothing)
{
    test_support::log_capture log(log_category_app, 9);
    // Day is on, so the second call below comes back empty for want of a destination and not
    // because the flag is off.
    flags_on = {day_};
    EXPECT_EQ(str(night_mode_destination(d_, shared_string(), ss("100"))), "");
    EXPECT_EQ(str(night_mode_destination(d_, ss("Day"), shared_string())), "");
    EXPECT_EQ(str(night_mode_destination(d_, shared_string(), shared_string())), "");
    EXPECT_TRUE(log.stored(log_category_app).empty()) << log.all();
}

} // namespace

} // namespace night_test_cpp
