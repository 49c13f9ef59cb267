/*
 * Runs store_bill_cdr and bill_cdr_line and checks what ends up in the billcdr table. Records go
 * in through store_bill_cdr, while rows of past months are written directly with old_row, so that
 * the trimming done during a store shows in what is left. The tests read the result back by
 * walking the table by id, and the batch test also reads the captured log. The domain created in
 * SetUp is shared by the tests and fixes the zone in which a record's month is worked out.
 */
#include "links/billing/bill_cdr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr_fixture.h"
#include "db/schema.h"
#include "support/log_capture.h"

namespace bill_cdr_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

class bill_cdr : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        domain = add_domain("pbx.test");
        east_domains.insert(domain);
    }

    // Ids in table order, ending at the first id that is not positive. The comparisons of months()
    // and rows().back() depend on this order.
    static std::vector<int32_t> rows()
    {
        std::vector<int32_t> out;
        for (int32_t id = tables::billcdr.first(); id > 0; id = tables::billcdr.next(id))
            out.push_back(id);
        return out;
    }

    static std::vector<std::string> months()
    {
        std::vector<std::string> out;
        for (const int32_t id : rows())
            out.push_back(str(tables::billcdr.get(id, "y")));
        return out;
    }

    // An older record, written straight into the table.
    static void old_row(int month)
    {
        const int32_t id = tables::billcdr.create(false);
        // Only the month column is filled, as year times 100 plus month: 202403 is March 2024.
        tables::billcdr.set(id, "y", shared_string(month), true);
    }

    int32_t domain = 0;
};

TEST_F(bill_cdr, a_record_names_month_rate_units_and_its_invoice_line)
{
    // 2024-01-31 23:30:00 UTC is 2024-02-01 01:30 in the domain's zone.
    store_bill_cdr(domain, "1706743800.250", "\"Bob\" <sip:bob@x.test>", "<tel:+4930123>", "0.10", "0.05 per min",
                   "Germany/100", 3);
    const std::vector<int32_t> r = rows();
    // Stops here on a wrong count, because r[0] is read below.
    ASSERT_EQ(r.size(), 1u);
    // The line column keeps just the user part of each address, bob and +4930123, and ends in a
    // newline.
    const std::pair<const char*, std::string> expected[] = {
        {"d", std::to_string(domain)}, {"s", "1706743800.250"}, {"y", "202402"}, {"m", "3"},
        {"r", "0.05 per min"}, {"c", "0.10"}, {"t", "Germany/100"},
        {"l", "2024-02-01;01:30:00;bob;+4930123;0.05 per min;0.10\n"}};
    for (const auto& [column, value] : expected)
        EXPECT_EQ(str(tables::billcdr.get(r[0], column)), value) << column;
}

TEST_F(bill_cdr, an_empty_rate_name_stores_and_trims_nothing)
{
    // Far older than any kept month, so it would vanish if the call trimmed without storing.
    old_row(200001);
    store_bill_cdr(domain, "1706743800.250", "<sip:a@x>", "<sip:b@x>", "0.10", "", "", 3);
    EXPECT_EQ(months(), (std::vector<std::string>{"200001"}));
}

TEST_F(bill_cdr, separators_inside_a_field_become_blanks)
{
    // Carriage return and newline are replaced one by one, which leaves two blanks between b and
    // c.
    EXPECT_EQ(str(bill_cdr_line("2024-02-01", "01:30:00", "a;b\r\nc", "d", "0.05;x", "1")),
              "2024-02-01;01:30:00;a b  c;d;0.05 x;1\n");
    store_bill_cdr(domain, "1706743800", "<sip:evil%3B;x@x.test>", "<sip:b@x>", "0.10", "0.1", "R", 1);
    const std::string line = str(tables::billcdr.get(rows().back(), "l"));
    // Six fields need exactly five separators, so neither the escaped nor the plain semicolon in
    // the user part may add one.
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 5) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

TEST_F(bill_cdr, the_table_keeps_the_last_three_months)
{
    test_support::log_capture log(log_category_bill, 7);
    struct case_ {
        std::vector<int> old;
        const char* start; // stored record, local month
        std::vector<std::string> left;
    };
    const case_ cases[] = {
        // June 2024 drops March, keeps April and May.
        {{202403, 202403, 202404, 202405}, "1717500000", {"202404", "202405", "202406"}},
        // January 2025 drops October and earlier, keeps November and December.
        {{202409, 202410, 202411, 202412}, "1736500000", {"202411", "202412", "202501"}},
    };
    // The start times fall on 4 June 2024 and 10 January 2025; the second shows that counting back
    // two months crosses the year.
    for (const case_& c : cases) {
        // Both cases use the same table, so each begins with it emptied.
        tables::billcdr.remove_rows(tables::billcdr.row_ids);
        for (const int m : c.old)
            old_row(m);
        store_bill_cdr(domain, c.start, "<sip:a@x>", "<sip:b@x>", "1", "1", "R", 1);
        EXPECT_EQ(months(), c.left) << c.start;
    }
}

TEST_F(bill_cdr, a_backlog_goes_in_batches_of_100)
{
    test_support::log_capture log(log_category_bill, 7);
    for (int i = 0; i < 250; ++i)
        old_row(202001);
    // One store drops at most 100 old rows, so 250 need three stores, the last taking the
    // remaining 50.
    const int expected[] = {100, 100, 50};
    for (const int n : expected) {
        // Cleared before each store, so that a match can only come from that store.
        log.clear();
        store_bill_cdr(domain, "1717500000", "<sip:a@x>", "<sip:b@x>", "1", "1", "R", 1);
        EXPECT_TRUE(log.has("7 Dropping " + std::to_string(n) + " records")) << log.all();
    }
    // Just the three rows stored by the loop remain; the next store finds nothing old and must not
    // log a drop.
    EXPECT_EQ(months(), (std::vector<std::string>{"202406", "202406", "202406"}));
    log.clear();
    store_bill_cdr(domain, "1717500000", "<sip:a@x>", "<sip:b@x>", "1", "1", "R", 1);
    EXPECT_FALSE(log.has("Dropping")) << log.all();
}

} // namespace

} // namespace bill_cdr_test_cpp
