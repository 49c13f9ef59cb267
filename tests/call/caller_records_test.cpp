/*
 * Checks how a caller is entered in a domain's address book and how client matter codes are made,
 * by counting or by random draws. Each test writes rows, calls the function, then reads back the
 * result and the rows it touched. The random source is a replaceable function pointer: one test
 * swaps in a counter to make the draws predictable, and the fixture puts the saved pointer back
 * afterwards.
 */
#include "call/caller_records.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "call_rows.h"
#include "core/time_ms.h"
#include "plat/clock.h"

namespace caller_records_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

class caller_records : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        // The pointer is global, so without this copy a fake source would stay in place for later
        // tests in the same process.
        saved_random_ = client_matter_code_random;
        // Country code 49 and area code 30 turn the local number 5550100 into +49305550100.
        domain_ = add_domain("49", "30");
    }
    void TearDown() override
    {
        client_matter_code_random = saved_random_;
        call_rows::TearDown();
    }

    int32_t call_from(const std::string& from) { return row(tables::cobjs, {{"from", from}, {"domain", num(domain_)}}); }

    int (*saved_random_)() = nullptr;
    int32_t domain_ = 0;
};

std::string utc_date_in_days(int days)
{
    plat::broken_time t{};
    // The cast makes the product 64 bits wide. In 32 bits it would wrap from 50 days on, as 50
    // days are 4320000000 ms.
    plat::utc_time(time_ms::now().value + uint64_t(days) * 86400000u, t);
    char out[16];
    std::snprintf(out, sizeof out, "%04d%02d%02d", t.year, t.month, t.day);
    return out;
}

// Draws counted by the fake source, which hands out 0, 1, 2 ... 9, 0 ...
// shifted by 2^16 (only the low 16 bits count).
int draws = 0;
// The remainder is taken before the addition, so the first values are 65536, 65537 and 65538.
// Their low 16 bits are 0, 1 and 2, while 65536 taken whole would leave 6 modulo 10.
int counting_random() { return 0x10000 + draws++ % 10; }

} // namespace

// The last word of the display name becomes the name and the words before it the first name, with
// the double space dropped; a single word is the name alone. A local number is stored in global
// form, while display_number keeps it as received.
TEST_F(caller_records, a_new_caller_gets_a_domain_wide_entry)
{
    struct case_ {
        const char* from;
        int days;
        const char* number;
        const char* display_number;
        const char* first;
        const char* name;
    } cases[] = {
        {"\"Anna Maria  Berg\" <sip:+4940555@trunk.example>", 3, "+4940555", "+4940555", "Anna Maria", "Berg"},
        {"\"Berg\" <sip:5550100@trunk.example>", 0, "+49305550100", "5550100", "", "Berg"},
        {"<tel:+4940556>", -1, "+4940556", "+4940556", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.from);
        const int32_t entry = add_caller_to_address_book(call_from(c.from), domain_, c.days);
        ASSERT_NE(entry, 0);
        EXPECT_EQ(get(tables::adrbook, entry, "domain"), num(domain_));
        EXPECT_EQ(get(tables::adrbook, entry, "user"), "");
        EXPECT_EQ(get(tables::adrbook, entry, "number"), c.number);
        EXPECT_EQ(get(tables::adrbook, entry, "display_number"), c.display_number);
        EXPECT_EQ(get(tables::adrbook, entry, "first"), c.first);
        EXPECT_EQ(get(tables::adrbook, entry, "name"), c.name);
        const std::string expires = get(tables::adrbook, entry, "expires");
        // With 3 days, a date three or four days ahead is accepted. Zero or negative days leave
        // the entry without an expiry date.
        if (c.days > 0)
            EXPECT_TRUE(expires == utc_date_in_days(c.days) || expires == utc_date_in_days(c.days + 1)) << expires;
        else
            EXPECT_EQ(expires, "");
    }
    // A From header with no number before the @ makes no entry, and 0 is returned.
    EXPECT_EQ(add_caller_to_address_book(call_from("\"Nobody\" <sip:@trunk.example>"), domain_, 3), 0);
}

TEST_F(caller_records, a_known_caller_keeps_the_entry_it_has)
{
    const std::string d = num(domain_);
    // A personal entry does not count; the domain's by mobile does.
    row(tables::adrbook, {{"domain", d}, {"user", "5"}, {"number", "+4940555"}});
    const int32_t by_mobile = row(tables::adrbook, {{"domain", d}, {"mobile", "+4940555"}});
    const int32_t by_fax = row(tables::adrbook, {{"domain", d}, {"fax", "+4940777"}});
    // Taken after the rows are made, so an equal size at the end shows that both lookups reused an
    // entry.
    const int32_t rows = tables::adrbook.size();
    EXPECT_EQ(add_caller_to_address_book(call_from("<sip:+4940555@t>"), domain_, 3), by_mobile);
    EXPECT_EQ(add_caller_to_address_book(call_from("<sip:+4940777@t>"), domain_, 3), by_fax);
    EXPECT_EQ(tables::adrbook.size(), rows);
}

TEST_F(caller_records, counted_client_matter_codes)
{
    // Rule A adds one to last_cmc and pads with zeros to the given width: 41 with A3 gives 042.
    // The width is a minimum, so 999 with A3 grows to 1000, and A0 pads nothing. An empty last_cmc
    // counts as 0. The unknown letter X yields no code and leaves the counter at 7.
    struct case_ {
        const char* last;
        const char* rule;
        const char* code;
        const char* stored;
    } cases[] = {
        {"41", "A3", "042", "042"}, {"999", "A3", "1000", "1000"}, {"", "A1", "1", "1"},
        {"042", "A5", "00043", "00043"}, {"7", "A0", "8", "8"}, {"7", "X3", "", "7"},
    };
    const int32_t call = call_from("<sip:40@pbx>");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.rule);
        seen.clear();
        tables::domains.set(domain_, "last_cmc", c.last, false, false);
        // An old value shows that the code is really written: under X3 the call's code must end up
        // empty, not "earlier".
        tables::cobjs.set(call, "cmc", "earlier", false, false);
        EXPECT_EQ(str(make_client_matter_code(call, domain_, shared_string(c.rule))), c.code);
        EXPECT_EQ(get(tables::domains, domain_, "last_cmc"), c.stored);
        // The call takes the code.
        EXPECT_EQ(get(tables::cobjs, call, "cmc"), c.code);
    }
    // A domain that does not exist counts from nothing and is not made.
    EXPECT_EQ(str(make_client_matter_code(call, domain_ + 50, shared_string("A2"))), "01");
    EXPECT_FALSE(tables::domains.exists(domain_ + 50));
    // No rule: no code, and the call is left alone.
    seen.clear();
    // Unlike X3, an empty rule must not touch the call. The test reads that from seen, which is
    // cleared just before so that earlier changes do not count.
    EXPECT_EQ(str(make_client_matter_code(call, domain_, shared_string())), "");
    EXPECT_TRUE(seen.empty());
}

TEST_F(caller_records, random_client_matter_codes_avoid_codes_in_use_for_at_most_20_draws)
{
    client_matter_code_random = counting_random;
    const int32_t call = call_from("<sip:40@pbx>");
    const std::string d = num(domain_);
    // Codes in use in the domain; "01" in another domain does not count.
    for (const char* used : {"01", "23"})
        row(tables::adrbook, {{"domain", d}, {"cmc", used}});
    row(tables::adrbook, {{"domain", num(domain_ + 1)}, {"cmc", "45"}});

    draws = 0;
    // The digits come out as 01, 23, 45. The first two are in use in this domain, and 45 is used
    // in the other domain alone, so the third code is taken after six draws.
    EXPECT_EQ(str(make_client_matter_code(call, domain_, shared_string("R2"))), "45");
    EXPECT_EQ(draws, 6);

    // Every one-digit code taken: twenty draws, and the last one is used.
    for (int digit = 0; digit < 10; ++digit)
        row(tables::adrbook, {{"domain", d}, {"cmc", num(digit)}});
    // The counter is global and stands at 6 here. Starting again from 0 makes the twentieth draw a
    // 9, which is the code expected once the attempts run out.
    draws = 0;
    EXPECT_EQ(str(make_client_matter_code(call, domain_, shared_string("R1"))), "9");
    EXPECT_EQ(draws, 20);
}

} // namespace caller_records_test_cpp
