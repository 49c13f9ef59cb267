// The dial plans' services reach the database load, the call objects and
// the accounts through wire_call.
#include <gtest/gtest.h>

#include "call/charging.h"

#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/rates.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "support/number_rows.h"
#include "support/seam_override.h"

namespace dialplan_wiring_test_cpp {

using namespace pbx;
using call_test::text;

namespace {

// The rate tables outlive a single test, so they are emptied both before and after it. Otherwise a
// rate left by one test could answer a lookup in the next.
class dialplan_wiring : public call_test::number_rows {
protected:
    void SetUp() override
    {
        number_rows::SetUp();
        clear_all_rate_tables();
    }
    void TearDown() override
    {
        clear_all_rate_tables();
        number_rows::TearDown();
    }

    // Only whether a rate was found matters here. The connect fee, interval, price and name that
    // find_rate fills in are dropped.
    static bool rate_for(int32_t domain, const char* destination)
    {
        decimal_amount connect, price;
        int32_t interval = 0;
        shared_string name;
        return find_rate(domain, true, text(destination), connect, interval, price, name);
    }

    // wire_call and the tests write into these global service structs, so each is tied to an
    // override object that lives as long as the fixture.
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
};

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace

TEST_F(dialplan_wiring, the_database_load_builds_the_rate_tables)
{
    wire_call();
    EXPECT_EQ(db_neighbours.clear_all_rate_tables, &clear_all_rate_tables);
    ASSERT_NE(db_neighbours.load_rates, nullptr);
    // Logging stays as the test set it.
    db_neighbours.set_log_file = [](const shared_string&) {};
    db_neighbours.log_set_length = [](int) {};
    db_neighbours.log_set_level = [](int, const shared_string&) {};
    db_neighbours.set_console_echo = [](bool) {};
    db_neighbours.syslog_set_destination = [](const shared_string&) {};

    ctrl_save_settings();
    define_tables();
    const int32_t plan = tables::billcfg.create(true);
    // One rate line holds name, prefix and price. The number +4930123 begins with +49, so this
    // line is the one that must answer for it.
    tables::billcfg.set(plan, "rates", text("Germany,+49,0.05\n"), true, false);
    const int32_t domain = tables::domains.create(true);
    // A domain reaches its rates through bill_plan, which holds the row number of the plan as
    // text.
    tables::domains.set(domain, "bill_plan", shared_string(plan), true, false);
    // A table of a plan that is gone goes with the next load.
    load_rates(plan + 7, text("All,*,1\n"));

    // One load has two effects to show: the plan's table is built from its stored text, and the
    // table under plan + 7, which has no row, disappears.
    load_database();
    EXPECT_TRUE(rate_for(domain, "+4930123"));
    EXPECT_EQ(rate_tables.count(plan + 7), 0u);

    // A second load must replace the plan's table, not add to it: +49 stops matching once the text
    // names only +33.
    tables::billcfg.set(plan, "rates", text("France,+33,0.05\n"), true, false);
    load_database();
    EXPECT_FALSE(rate_for(domain, "+4930123"));
    EXPECT_TRUE(rate_for(domain, "+33123"));
}

TEST_F(dialplan_wiring, call_objects_take_credit_and_amounts_from_the_dial_plans)
{
    wire_call();
    const int32_t domain = add_domain("49", "30");
    tables::domains.set(domain, "credit", text("1.00"), false, false);
    const int32_t account = tables::users.create(false);
    tables::users.set(account, "domain", shared_string(domain), false, false);

    // The credit is 1.00, so 0.999 is covered and 1.01 is not. A 30-digit amount is too large for
    // 64 bits and must count as not covered, not wrap to something small.
    EXPECT_TRUE(credit_covers(account, text("0.999")));
    EXPECT_FALSE(credit_covers(account, text("1.01")));
    EXPECT_FALSE(credit_covers(account, text("123456789012345678901234567890")));
    // 1.00 less 0.25 leaves 0.75. The oversized amount that follows must leave the stored credit
    // as it is.
    take_credit(account, text("0.25"));
    EXPECT_EQ(str(tables::domains.get(domain, "credit")), "0.75");
    take_credit(account, text("123456789012345678901234567890"));
    EXPECT_EQ(str(tables::domains.get(domain, "credit")), "0.75");

    // Sums come back without trailing zeros, so 0.05 + 0.95 gives 1. An empty amount counts as
    // zero, and a sum past the largest signed 64-bit value stays at 9223372036854775807 and does
    // not turn negative.
    EXPECT_EQ(str(add_amounts(text("0.05"), text("0.95"))), "1");
    EXPECT_EQ(str(add_amounts(text(""), text("0.10"))), "0.1");
    EXPECT_EQ(str(add_amounts(text("9223372036854775807"), text("1"))), "9223372036854775807");
    EXPECT_EQ(amount_sign(text("-0.01")), -1);
    EXPECT_EQ(amount_sign(text("")), 0);
    EXPECT_EQ(amount_sign(text("0.5")), 1);

    EXPECT_EQ(accounts_neighbours.get_domain_web_language, &get_domain_web_language);
    tables::domains.set(domain, "lang_web", text("de"), false, false);
    EXPECT_EQ(str(accounts_neighbours.get_domain_web_language(domain)), "de");
}

} // namespace dialplan_wiring_test_cpp
