#include "call/dialplan/rates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "core/logging.h"
#include "db/schema.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace rates_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

std::vector<std::string> refills;

class rates_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        clear_all_rate_tables();
        refills.clear();
        call_control.jsBillAccount = [](int32_t id, int32_t domain, const shared_string& action,
                                        const shared_string& json) {
            refills.push_back(std::to_string(id) + " " + std::to_string(domain) + " " + str(action) + " [" +
                              str(json) + "]");
            return true;
        };
    }
    void TearDown() override
    {
        clear_all_rate_tables();
        routing_fixture::TearDown();
    }

    // A domain on a billing plan with the rate text.
    int32_t billed_domain(const std::string& rates, const std::map<std::string, std::string>& values = {})
    {
        const int32_t plan = add_row(tables::billcfg, {{"name", "plan"}, {"rates", rates}});
        load_rates(plan, ss(rates));
        const int32_t d = domain(("d" + std::to_string(plan) + ".example.com").c_str(), values);
        set_row(tables::domains, d, {{"bill_plan", std::to_string(plan)}});
        return d;
    }

    // "name price interval connect" of the rate found, or "none".
    static std::string rate(int32_t domain, bool outbound, const char* destination)
    {
        decimal_amount connect, price;
        int32_t interval = -1;
        shared_string name;
        if (!find_rate(domain, outbound, ss(destination), connect, interval, price, name))
            return "none";
        return str(name) + " " + str(price.to_string()) + " " + std::to_string(interval) + " " +
               str(connect.to_string());
    }

    test_support::seam_override<call_control_services> saved_control_calls_{call_control};
};

} // namespace

TEST_F(rates_test, longest_prefix_then_wildcard_by_direction)
{
    const int32_t d = billed_domain("# name,prefix,price,interval,connect,direction\n"
                                    "Germany,+49,0.05,60,0.10\n"
                                    "Berlin,+4930,0.020,30,,o\n"
                                    "Berlin in,+4930,0.01,,0,I\n"
                                    "World,*,0.5,6,1\n"
                                    "Local,4930,0.9\n");
    test_support::log_capture log(log_category_bill, 7);
    struct case_ {
        bool outbound;
        const char* destination;
        const char* expected;
        const char* logged;
    };
    const case_ cases[] = {
        {true, "+4930123", "Berlin 0.02 30 0", "Found rate for destination +4930123"},
        {true, "+4940123", "Germany 0.05 60 0.1", "Found rate for destination +4940123"},
        {true, "+33123", "World 0.5 6 1", "Found wildcard rate for destination +33123"},
        {false, "+4930123", "Berlin in 0.01 60 0", "Found rate for destination +4930123"},
        {false, "+4940123", "none", "Found no rate for destination +4940123"},
        // A prefix written without "+" never matches a global number.
        {true, "4930123", "Local 0.9 60 0", "Found rate for destination 4930123"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.destination);
        log.clear();
        EXPECT_EQ(rate(d, c.outbound, c.destination), c.expected);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("7 ") + c.logged});
        EXPECT_TRUE(domain_log(d, log_category_bill, 7).empty());
    }
}

TEST_F(rates_test, the_rate_text_format)
{
    struct case_ {
        const char* text;
        int32_t entries;
        const char* destination;
        const char* expected;
    };
    const case_ cases[] = {
        // Comments and the lines after them.
        {"#A,+1,1\nB,+1,2\n", 1, "+1555", "B 2 60 0"},
        // Quoted fields with doubled quotes and a line feed, and text after
        // the closing quote.
        {"\"Say \"\"hi\"\"\nthere\"junk,+1,3\r\n", 1, "+1555", "Say \"hi\"\nthere 3 60 0"},
        {"A,\"+1\"x,4,\"90\"\n", 1, "+1555", "A 4 90 0"},
        // CR LF line ends, a later duplicate wins.
        {"A,+1,1\r\nB,+1,2\r\n", 2, "+1555", "B 2 60 0"},
        // Interval 0, empty or no number gives 60.
        {"A,+1,1,0\n", 1, "+1555", "A 1 60 0"},
        {"A,+1,1,x\n", 1, "+1555", "A 1 60 0"},
        // Prefix and price checks: letters, no digits, a second point.
        {"A,+1a,1\nB,+1,\nC,+1,x\nD,+1,1.2.3\nE,,1\nF,+1,.5\n", 0, "+1555", "none"},
        {"A, 1 ,1\n", 1, " 1 5", "A 1 60 0"},
        {"A,+1, 2 . 5 \n", 1, "+1555", "A 2 60 0"},
        // The connection charge is read without a check.
        {"A,+1,1,60,abc\n", 1, "+1555", "A 1 60 0"},
        // Amounts of 30 digits are refused, not wrapped.
        {"A,+1,123456789012345678901234567890\nB,+2,1,60,999999999999999999999999999999\n", 0, "+1555",
         "none"},
        // A quote left open runs to the end of the text.
        {"A,+1,1\nB,\"+2,1\nC,+3,1\n", 1, "+3", "none"},
        {"", 0, "+1555", "none"},
        {"\n\n,,,\n", 0, "+1555", "none"},
    };
    const int32_t plan = add_row(tables::billcfg, {{"name", "plan"}});
    const int32_t d = domain("a.example.com", {{"bill_plan", std::to_string(plan)}});
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(load_rates(plan, ss(c.text)), c.entries);
        EXPECT_EQ(rate(d, true, c.destination), c.expected);
    }
}

TEST_F(rates_test, a_plan_without_a_row_or_table_has_no_rate_and_says_nothing)
{
    const int32_t d = billed_domain("A,*,1\n");
    test_support::log_capture log(log_category_bill, 9);
    const int32_t plan = tables::domains.get(d, "bill_plan").to_int();
    const int32_t other = domain("b.example.com", {{"bill_plan", "x"}});
    EXPECT_EQ(rate(other, true, "+1"), "none");
    tables::billcfg.remove(plan);
    EXPECT_EQ(rate(d, true, "+1"), "none");
    const int32_t unloaded = add_row(tables::billcfg, {{"rates", "A,*,1\n"}});
    set_row(tables::domains, d, {{"bill_plan", std::to_string(unloaded)}});
    EXPECT_EQ(rate(d, true, "+1"), "none");
    EXPECT_TRUE(log.lines().empty()) << log.all();

    load_rates(unloaded, ss("A,*,1\n"));
    EXPECT_EQ(rate(d, true, "+1"), "A 1 60 0");
    rate_table_erase(unloaded);
    EXPECT_EQ(rate(d, true, "+1"), "none");
}

// Bad input never crashes: a megabyte of malformed lines among good ones.
TEST_F(rates_test, a_megabyte_of_malformed_lines_keeps_the_good_ones)
{
    std::string text;
    int good = 0;
    for (int i = 0; text.size() < 1000000; i++) {
        switch (i % 6) {
        case 0: text += "R" + std::to_string(i) + ",+" + std::to_string(i) + ",0." + std::to_string(i % 100) + "\n"; good++; break;
        case 1: text += "\"quoted\nname\",+1a,1\n"; break;
        case 2: text += ",,,,,,,,,,,,,\n"; break;
        case 3: text += "X,+1,99999999999999999999999999999\n"; break;
        case 4: text += std::string(200, '"') + "\n"; break;
        default: text += "\r\r\n#,,\n\x01\xff,+,1\n"; break;
        }
    }
    const int32_t plan = add_row(tables::billcfg, {{"name", "big"}});
    const int32_t entries = load_rates(plan, ss(text));
    EXPECT_GT(entries, 0);
    EXPECT_LE(entries, good);
    const int32_t d = domain("big.example.com", {{"bill_plan", std::to_string(plan)}});
    EXPECT_EQ(rate(d, true, "+6"), "R6 0.6 60 0");
}

TEST_F(rates_test, credit_covers_the_amount_when_empty_or_large_enough)
{
    const int32_t open = domain("open.example.com");
    const int32_t pooled = domain("pool.example.com", {{"credit", "0.10"}});
    struct case_ {
        int32_t domain;
        const char* own;
        const char* amount;
        bool expected;
    };
    const case_ cases[] = {
        {open, "", "1000000", true},     {pooled, "", "0.1", true},   {pooled, "", "0.11", false},
        {open, "0.10", "0.1", true},     {open, "0.10", "0.11", false}, {open, "-0.15", "0", false},
        {open, "abc", "0", true},        // text without digits reads as 0
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " " + c.amount);
        const int32_t a = extension(c.domain, "20" + std::to_string(n++), {});
        set_row(tables::users, a, {{"credit", c.own}});
        EXPECT_EQ(has_enough_credit(a, decimal_amount::parse(ss(c.amount))), c.expected);
    }
}

TEST_F(rates_test, debits_store_the_rest_and_a_low_pool_asks_for_a_refill)
{
    const int32_t d = domain("pool.example.com", {{"credit", "1.00"}, {"recharge", "1"}});
    const int32_t a = extension(d, "201");
    debit_credit(a, decimal_amount::parse(ss("0.25")));
    EXPECT_EQ(column(tables::domains, d, "credit"), "0.75");
    EXPECT_EQ(refills, std::vector<std::string>{"0 " + std::to_string(d) + " refill []"});

    // An account's own credit pays first and never asks for a refill.
    refills.clear();
    set_row(tables::users, a, {{"credit", "0.10"}});
    debit_credit(a, decimal_amount::parse(ss("0.25")));
    EXPECT_EQ(column(tables::users, a, "credit"), "-0.15");
    EXPECT_EQ(str(decimal_amount::parse(tables::users.get(a, "credit")).to_string()), "-0.15");
    deduct_credit(a, decimal_amount::parse(ss("0.85")));
    EXPECT_EQ(column(tables::users, a, "credit"), "-1");
    EXPECT_EQ(column(tables::domains, d, "credit"), "0.75");
    EXPECT_TRUE(refills.empty());

    // Above the threshold, or without one, no refill.
    set_row(tables::users, a, {{"credit", ""}});
    set_row(tables::domains, d, {{"credit", "5"}});
    debit_credit(a, decimal_amount::parse(ss("1")));
    set_row(tables::domains, d, {{"recharge", ""}});
    debit_credit(a, decimal_amount::parse(ss("4")));
    EXPECT_EQ(column(tables::domains, d, "credit"), "0");
    EXPECT_TRUE(refills.empty());

    // An empty pool has no limit and is not written.
    set_row(tables::domains, d, {{"credit", ""}});
    debit_credit(a, decimal_amount::parse(ss("4")));
    EXPECT_EQ(column(tables::domains, d, "credit"), "");
}

// A credit of 30 digits, or a debit that would run past the amount's end,
// is never rewritten into some other amount.
TEST_F(rates_test, credits_that_do_not_fit_are_kept_and_logged)
{
    const int32_t d = domain("a.example.com");
    const int32_t a = extension(d, "201", {});
    test_support::log_capture log(log_category_bill, 1);
    const char* huge = "123456789012345678901234567890";
    set_row(tables::users, a, {{"credit", huge}});
    EXPECT_FALSE(has_enough_credit(a, decimal_amount::parse(ss("0"))));
    debit_credit(a, decimal_amount::parse(ss("1")));
    EXPECT_EQ(column(tables::users, a, "credit"), huge);
    EXPECT_TRUE(log.has("1 Credit of account " + std::to_string(a) + " does not fit an amount: " + huge))
        << log.all();

    log.clear();
    set_row(tables::users, a, {{"credit", "-9223372036854775808"}});
    debit_credit(a, decimal_amount::parse(ss("1")));
    EXPECT_EQ(column(tables::users, a, "credit"), "-9223372036854775808");
    set_row(tables::users, a, {{"credit", "9223372036854775807"}});
    EXPECT_FALSE(has_enough_credit(a, decimal_amount::parse(ss("0.5"))));
    EXPECT_EQ(log.lines().size(), 2u) << log.all();
}

} // namespace rates_test_cpp
