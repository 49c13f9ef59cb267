#include "links/billing/usage_billing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr_fixture.h"
#include "core/clock_source.h"
#include "db/schema.h"
#include "links/billing/bill_cdr.h"
#include "links/billing/neighbours.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace usage_billing_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

std::vector<std::string> invoices;
void record_invoice(const shared_string& invoice) { invoices.push_back(str(invoice)); }

// A domain with a billing plan; the billing script records its invoices.
class usage_billing : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        invoices.clear();
        billing_neighbours.run_billing_script = record_invoice;
        domain = add_domain("pbx.test");
        plan = tables::billcfg.create(false);
        tables::billcfg.set(plan, "data", "{\"plan\":1}", false, false);
        tables::domains.set(domain, "bill_plan", shared_string(plan), false, false);
        tables::domains.set(domain, "display", "Test Inc.", false, false);
        tables::domains.set(domain, "parm1", "30", false, false);
    }

    static void readout(int32_t d, int y, int m, int day, int ext = 10, int acd = 2, int conf = 1)
    {
        store_usage_readout(d, y, m, day, ext, 1, 2, 3, 0, 0, 1, acd, conf);
    }

    static std::vector<std::string> billcdr_months()
    {
        std::vector<std::string> out;
        for (int32_t id = tables::billcdr.first(); id > 0; id = tables::billcdr.next(id))
            out.push_back(str(tables::billcdr.get(id, "y")));
        return out;
    }

    static void bill_row(int32_t d, const char* month, const char* rate, const char* units, const char* cost,
                         const char* price)
    {
        indexed_table& t = tables::billcdr;
        const int32_t id = t.create(false);
        t.set(id, "d", shared_string(d), false);
        t.set(id, "y", month, false);
        t.set(id, "m", units, false);
        t.set(id, "c", cost, false);
        t.set(id, "r", price, false);
        t.set(id, "t", rate, true);
    }

    test_support::seam_override<billing_script_neighbours> saved_billing_{billing_neighbours};
    int32_t domain = 0;
    int32_t plan = 0;
};

TEST_F(usage_billing, readouts_sum_per_month_and_ignore_a_second_of_the_same_day)
{
    readout(domain, 2024, 4, 21);
    EXPECT_EQ(str(tables::domains.get(domain, "billing_start")), "2024-04-21");
    const std::string once = str(usage_readouts_json(domain, 2024, 4));
    readout(domain, 2024, 4, 21, 99, 99, 99);
    EXPECT_EQ(str(usage_readouts_json(domain, 2024, 4)), once);
    readout(domain, 2024, 4, 22);
    EXPECT_EQ(str(tables::domains.get(domain, "billing_start")), "2024-04-21");
    // ext 20 - (2 + 4 + 6 + 0 + 0 + 2) = 6.
    EXPECT_EQ(str(usage_readouts_json(domain, 2024, 4)),
              "{\"readouts\":2,\"prorate\":true,\"days\":{\"total\":30,\"count\":10},\"sum\":{\"extf\":6,"
              "\"extm\":2,\"extt\":4,\"exth\":6,\"extr\":0,\"exta\":0,\"extc\":2,\"acd\":4,\"conf\":2}}");
    EXPECT_EQ(str(usage_readouts_json(domain, 2024, 5)), "false");
    EXPECT_TRUE(invoices.empty());
}

TEST_F(usage_billing, the_month_length_counts_leap_years)
{
    struct case_ {
        int year, month, days;
    };
    const case_ cases[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2024, 4, 30}, {2024, 12, 31}};
    for (const case_& c : cases)
        EXPECT_EQ(month_length(c.year, c.month), c.days) << c.year << "-" << c.month;
    tables::domains.set(domain, "billing_start", "2023-01-05", false, false);
    readout(domain, 2024, 2, 3);
    const std::string json = str(usage_readouts_json(domain, 2024, 2));
    EXPECT_NE(json.find("\"prorate\":false,\"days\":{\"total\":29,\"count\":29}"), std::string::npos) << json;
}

TEST_F(usage_billing, the_first_readout_of_march_bills_february)
{
    tables::domains.set(domain, "billing_start", "2024-02-21", false, false);
    readout(domain, 2024, 2, 21, 10, 2, 1);
    readout(domain, 2024, 2, 22, 20, 4, 3);
    bill_row(domain, "202402", "Germany/100", "120", "6.00", "0.05 per minute");
    bill_row(domain, "202402", "Germany/100", "10", "0.50", "0.05 per minute");
    bill_row(domain, "202402", "Austria", "5", "0.0000000001", "0.10");
    bill_row(domain, "202402", "Austria", "5", "1", "0.20");
    bill_row(domain, "202402", "apple", "1", "1", "1");
    bill_row(domain, "202401", "Germany/100", "50", "9", "0.05");
    bill_row(domain + 1, "202402", "Germany/100", "50", "9", "0.05");
    ASSERT_TRUE(invoices.empty());

    readout(domain, 2024, 3, 1);
    ASSERT_EQ(invoices.size(), 1u);
    // February's records of the domain are gone; the rest stay.
    EXPECT_EQ(billcdr_months(), (std::vector<std::string>{"202401", "202402"}));

    // The averages are prorated by 9/29 (the 21st of a 29-day month).
    const peer::result r = peer::run(
        "python3 -c \"import json,sys; d=json.loads(sys.stdin.read(), object_pairs_hook=list);"
        "print([k for k,v in d]); dd=dict(d); print(dd['customer']); print(dd['settings']);"
        "print(round(dd['ext']*29/9,9), round(dd['acd']*29/9,9), round(dd['conf']*29/9,9),"
        " round(dd['parameter1']*29/9,9), float(dd['parameter2']));"
        "[print(dict(m)) for m in dd['minutes']]; print(dd['domain'], dd['action'])\"",
        invoices[0]);
    ASSERT_TRUE(r.ok) << r.out << invoices[0];
    EXPECT_EQ(r.out,
              "['customer', 'settings', 'ext', 'extm', 'extt', 'extr', 'exta', 'extc', 'acd', 'conf', "
              "'parameter1', 'parameter2', 'parameter3', 'minutes', 'domain', 'action']\n"
              "[('name', 'pbx.test'), ('config', '{\"plan\":1}'), ('description', 'Test Inc.'), "
              "('parameter1', '30'), ('parameter2', ''), ('parameter3', '')]\n"
              "[('year', 2024), ('month', 2)]\n"
              "15.0 3.0 2.0 30.0 0.0\n"
              "{'name': 'Austria', 'minutes': 10, 'cost': 1.0000000001, 'rate': ''}\n"
              "{'name': 'Germany/100', 'minutes': 30, 'cost': 1.5, 'rate': '0.05 per minute'}\n"
              "{'name': 'apple', 'minutes': 1, 'cost': 1, 'rate': '1'}\n"
              "pbx.test month\n")
        << invoices[0];

    // March's row starts afresh.
    const std::string march = str(usage_readouts_json(domain, 2024, 3));
    EXPECT_EQ(march.rfind("{\"readouts\":1,\"prorate\":false", 0), 0u) << march;
}

TEST_F(usage_billing, an_allowance_with_its_own_amount)
{
    readout(domain, 2024, 5, 3);
    bill_row(domain, "202405", "Fixed/100/2.5", "120", "7", "0.05");
    bill_row(domain, "202405", "Plenty/100", "20", "1", "0.05");
    wall_clock = [] { return uint64_t(1715000000000ull); }; // 2024-05-06
    billing_regenerate(domain);
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_NE(invoices[0].find("{\"name\":\"Fixed/100/2.5\",\"minutes\":20,\"cost\":4.5,"), std::string::npos)
        << invoices[0];
    EXPECT_NE(invoices[0].find("{\"name\":\"Plenty/100\",\"minutes\":-80,\"cost\":-4,"), std::string::npos)
        << invoices[0];
    // A regenerated invoice keeps the records.
    EXPECT_EQ(billcdr_months(), (std::vector<std::string>{"202405", "202405"}));
}

TEST_F(usage_billing, a_regenerated_month_without_a_row_gets_one_with_read_0)
{
    wall_clock = [] { return uint64_t(1715000000000ull); }; // 2024-05-06 UTC
    billing_regenerate(domain);
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(str(usage_readouts_json(domain, 2024, 5)).rfind("{\"readouts\":0,", 0), 0u);
    EXPECT_NE(invoices[0].find("\"ext\":0,\"extm\":0,\"extt\":0,\"extr\":0,\"exta\":0,\"extc\":0,\"acd\":0,"
                               "\"conf\":0,\"parameter1\":30,"),
              std::string::npos)
        << invoices[0];
}

TEST_F(usage_billing, without_a_plan_there_is_no_invoice_and_no_log_line)
{
    test_support::log_capture log(log_category_bill, 9);
    for (int c = 0; c < log_category_count; ++c)
        log.also(c, 9);
    struct case_ {
        const char* plan;
    };
    const case_ cases[] = {{""}, {"999"}};
    for (const case_& c : cases) {
        log.clear();
        tables::domains.set(domain, "bill_plan", c.plan, false, false);
        generate_invoice(domain, 0, 2024, 2, false);
        EXPECT_TRUE(invoices.empty()) << c.plan;
        EXPECT_TRUE(log.lines(test_support::log_capture::every_category).empty()) << c.plan;
    }
}

TEST_F(usage_billing, without_a_script_engine_the_first_invoice_is_logged_once)
{
    billing_neighbours = saved_billing_.saved();
    test_support::log_capture log(log_category_bill, 4);
    generate_invoice(domain, 0, 2024, 2, true);
    generate_invoice(domain, 0, 2024, 2, true);
    const std::string all = log.all();
    // Logged at most once for the whole process (an earlier test may have
    // logged it already).
    const size_t first = all.find("Billing: no script engine for invoices");
    EXPECT_TRUE(first == std::string::npos ||
                all.find("Billing: no script engine for invoices", first + 1) == std::string::npos)
        << all;
}

TEST_F(usage_billing, the_daily_trigger_counts_the_domains_accounts)
{
    for (const char* n : {"40", "41", "42"})
        add_account(domain, "extensions", n);
    add_account(domain, "acds", "500");
    add_account(domain, "conferences", "800");
    add_account(domain, "conferences", "801");
    add_account(domain + 7, "extensions", "40");
    store_domain_usage_readout(domain, 2024, 6, 1);
    EXPECT_EQ(str(usage_readouts_json(domain, 2024, 6)),
              "{\"readouts\":1,\"prorate\":true,\"days\":{\"total\":30,\"count\":30},\"sum\":{\"extf\":3,"
              "\"extm\":0,\"extt\":0,\"exth\":0,\"extr\":0,\"exta\":0,\"extc\":0,\"acd\":1,\"conf\":2}}");
}

} // namespace

} // namespace usage_billing_test_cpp
