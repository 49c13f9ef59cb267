// Shared locations of accounts and domains: store_location and the script
// function setLocation.
#include "script/bindings/locations.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "script_fixture.h"

namespace locations_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// The tests watch which row number an account or a domain points at, because sharing, moving and
// removal of addresses show in the numbers, not in the address texts. The three readers fetch
// columns straight from the tables, so what store_location or the script function did is checked
// without going back through either.
class locations : public script_fixture {
protected:
    // Equal arguments give equal addresses, so in these tests the street alone decides whether a
    // store meets an existing row or needs a new one. The fields not set here keep their default.
    static location_address place(const char* street, const char* city = "Berlin")
    {
        location_address a;
        a.name = "Office";
        a.street = street;
        a.city = city;
        a.latitude = "52.5";
        a.longitude = "13.4";
        return a;
    }
    static int32_t link_of(int32_t account) { return tables::users.get(account, "location").to_int(); }
    static int32_t default_of(int32_t domain) { return tables::domains.get(domain, "default_location").to_int(); }
    static std::string stamp(int32_t row) { return str(tables::locations.get(row, "timestamp")); }
};

TEST_F(locations, equal_addresses_share_a_row_and_a_change_moves_to_a_new_one)
{
    const int32_t d = add_domain("a.test");
    const int32_t e1 = add_account(d, "extensions", "41");
    const int32_t e2 = add_account(d, "extensions", "42");
    store_location(d, e1, place("Main St 1"));
    store_location(d, e2, place("Main St 1"));
    const int32_t shared = link_of(e1);
    // Rules out that the next comparison passes merely because neither account got a link.
    ASSERT_GT(shared, 0);
    EXPECT_EQ(link_of(e2), shared);
    EXPECT_EQ(tables::locations.size(), 1);
    EXPECT_EQ(str(tables::locations.get(shared, "domain")), std::to_string(d));
    EXPECT_EQ(str(tables::locations.get(shared, "street")), "Main St 1");
    // Two accounts link to the row and the domain has no default here, so the count is exactly the
    // two links.
    EXPECT_EQ(location_reference_count(d, shared), 2);

    // e1 moves: a new row; the shared row stays for e2.
    store_location(d, e1, place("Side St 2"));
    EXPECT_NE(link_of(e1), shared);
    // Being different from the old row is not enough: a cleared link would pass that check too.
    EXPECT_GT(link_of(e1), 0);
    EXPECT_EQ(link_of(e2), shared);
    EXPECT_TRUE(tables::locations.exists(shared));

    // e2 moves to e1's address: the row it leaves has no link and goes.
    store_location(d, e2, place("Side St 2"));
    EXPECT_EQ(link_of(e2), link_of(e1));
    EXPECT_FALSE(tables::locations.exists(shared));
    // Two addresses were stored over time, but after both moves only the row for "Side St 2" is
    // left.
    EXPECT_EQ(tables::locations.size(), 1);

    // The links are in the row files.
    tables::users.load(tables::users.directory);
    EXPECT_EQ(link_of(e2), link_of(e1));
}

TEST_F(locations, the_same_address_again_refreshes_only_the_timestamp)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    store_location(d, e, place("Main St 1"));
    const int32_t row = link_of(e);
    // Plants a value that a refresh must replace. Without it, two stores within the same second
    // could leave equal timestamps and prove nothing.
    tables::locations.set(row, "timestamp", "1", true, false);
    store_location(d, e, place("Main St 1"));
    EXPECT_EQ(link_of(e), row);
    EXPECT_NE(stamp(row), "1");
    // The lower bound rejects a small counter, for example 1 raised to 2, which the check above
    // would accept.
    EXPECT_GT(std::stoll(stamp(row)), 1600000000LL);
    EXPECT_EQ(tables::locations.size(), 1);
}

TEST_F(locations, an_empty_record_clears_the_link_and_the_unused_row)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    store_location(d, e, place("Main St 1"));
    const int32_t row = link_of(e);
    store_location(d, e, location_address());
    // Read as text, because the link has to be an empty column and an integer would not show the
    // difference from a stored "0".
    EXPECT_EQ(str(tables::users.get(e, "location")), "");
    EXPECT_FALSE(tables::locations.exists(row));
    EXPECT_EQ(tables::locations.size(), 0);
    // Nothing stored for nothing.
    store_location(d, e, location_address());
    EXPECT_EQ(tables::locations.size(), 0);
}

TEST_F(locations, rows_named_by_the_domain_default_or_any_account_survive)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    const int32_t hunt = add_account(d, "hunts", "50");
    // Account 0 stands for the domain itself: the row number goes into default_location, not into
    // an account's link.
    store_location(d, 0, place("Main St 1"));
    store_location(d, e, place("Main St 1"));
    const int32_t row = default_of(d);
    ASSERT_GT(row, 0);
    EXPECT_EQ(link_of(e), row);
    store_location(d, e, place("Side St 2"));
    EXPECT_TRUE(tables::locations.exists(row));
    EXPECT_EQ(default_of(d), row);

    // A hunt group's link keeps its row as well.
    store_location(d, hunt, place("Hunt St 3"));
    // The extension joins the hunt group's row and then leaves it again, so the count of 1 below
    // is the hunt group's link alone.
    store_location(d, e, place("Hunt St 3"));
    const int32_t hunt_row = link_of(hunt);
    store_location(d, e, place("Elsewhere 4"));
    EXPECT_TRUE(tables::locations.exists(hunt_row));
    EXPECT_EQ(location_reference_count(d, hunt_row), 1);
}

TEST_F(locations, equal_addresses_of_different_domains_get_their_own_rows)
{
    const int32_t a = add_domain("a.test");
    const int32_t b = add_domain("b.test");
    store_location(a, add_account(a, "extensions", "41"), place("Main St 1"));
    store_location(b, add_account(b, "extensions", "41"), place("Main St 1"));
    EXPECT_EQ(tables::locations.size(), 2);
    // The lookup takes the domain as well as the address, so the same address leads to a different
    // row in each domain.
    EXPECT_NE(place("Main St 1").find(a), place("Main St 1").find(b));
}

TEST_F(locations, set_location_from_scripts)
{
    const int32_t d = add_domain("a.test");
    const int32_t e = add_account(d, "extensions", "41");
    // Ten texts in fixed positions. The checks below read the fourth, seventh and tenth, so
    // arguments shifted by one place would show up.
    const std::string texts = "'Office', 'c', 'Main St 1', 'Apt 2', 'Berlin', 'BE', '10115', 'DE', '52.5', '13.4'";
    eval("system.setLocation('a.test', '41', " + texts + ")");
    const int32_t row = link_of(e);
    ASSERT_GT(row, 0);
    const location_address stored(row);
    EXPECT_EQ(str(stored.apartment), "Apt 2");
    EXPECT_EQ(str(stored.zip), "10115");
    EXPECT_EQ(str(stored.longitude), "13.4");

    // An empty, unknown or non-string account sets the domain default.
    struct case_ {
        std::string account;
        std::string street;
    } cases[] = {{"''", "Dflt 1"}, {"'99'", "Dflt 2"}, {"41", "Dflt 3"}, {"undefined", "Dflt 4"}};
    // The account is pasted in as script source: "''" brings its own quotes, while 41 arrives as a
    // number and sets the default although extension 41 exists. Each case has its own street, so
    // the default left by the case before cannot satisfy the check. The domain is passed by its
    // row number here and by name above.
    for (const case_& c : cases) {
        eval("system.setLocation(" + std::to_string(d) + ", " + c.account + ", 'HQ', '', '" + c.street +
             "', '', '', '', '', '', '', '')");
        EXPECT_EQ(str(tables::locations.get(default_of(d), "street")), c.street) << c.account;
        EXPECT_EQ(link_of(e), row) << c.account;
    }
    // A domain that does not resolve changes nothing; non-strings are empty.
    const int32_t before = tables::locations.size();
    eval("system.setLocation('nowhere.test', '41', " + texts + ")");
    eval("system.setLocation(" + std::to_string(d + 9) + ", '', " + texts + ")");
    EXPECT_EQ(tables::locations.size(), before);
    EXPECT_FALSE(tables::domains.exists(d + 9));
    // Only the third text is a string. The numbers are not converted to "5" or "13": they are
    // stored as empty, while the street is kept and the account still gets its link.
    eval("system.setLocation('a.test', '41', 5, 6, 'Num St', 7, 8, 9, 10, 11, 12, 13)");
    const location_address numbers(link_of(e));
    EXPECT_EQ(str(numbers.street), "Num St");
    EXPECT_EQ(str(numbers.name), "");
    EXPECT_EQ(str(numbers.longitude), "");
}

} // namespace

} // namespace locations_test_cpp
