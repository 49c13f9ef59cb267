/*
 * Checks how do-not-call entries in the address book are looked up and lifted. A row with a user
 * belongs to that account and a row without one to the domain, and the two lookups never answer
 * for each other. Each lookup compares one named column with the number as plain text. Lifting an
 * entry clears the mark of the row and keeps the row itself.
 */
#include "call/dialplan/dnc.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "routing_fixture.h"

namespace dnc_test_cpp {

using namespace pbx;
using call_test::ss;

namespace {

class dnc_test : public call_test::routing_fixture {};

} // namespace

TEST_F(dnc_test, only_true_lists_and_the_text_must_match_exactly)
{
    const int32_t d = domain("a.example.com");
    const int32_t me = extension(d, "201");
    const int32_t other = extension(d, "202");
    const std::string mine = std::to_string(me);
    address_book(d, {{"user", mine}, {"number", "+4930111"}, {"dnc", "true"}});
    address_book(d, {{"user", mine}, {"number", "+4930222"}, {"dnc", "True"}});
    address_book(d, {{"user", mine}, {"number", "+4930333"}, {"dnc", "yes"}});
    address_book(d, {{"user", mine}, {"mobile", "+4917444"}, {"dnc", "true"}});
    address_book(d, {{"number", "+4930555"}, {"dnc", "true"}});
    // A zero account selects the domain lookup in the loop below; another value selects the lookup
    // for that account.
    struct case_ {
        int32_t account; // 0: the domain's book
        const char* column;
        const char* number;
        bool expected;
    };
    // The mark counts only when it is exactly "true", so "True" and "yes" do not list a number.
    // Numbers are not normalised: 030111 does not match +4930111. The column must fit as well, so
    // +4917444 is listed under mobile but not under number.
    const case_ cases[] = {
        {me, "number", "+4930111", true},     {other, "number", "+4930111", false},
        {0, "number", "+4930111", false},     {me, "number", "+4930222", false},
        {me, "number", "+4930333", false},    {me, "number", "030111", false},
        {me, "number", "+4917444", false},    {me, "mobile", "+4917444", true},
        {me, "fax", "+4917444", false},       {0, "number", "+4930555", true},
        {me, "number", "+4930555", false},    {me, "street", "+4930111", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.number);
        const bool listed = c.account ? user_on_dnc_list(d, c.account, ss(c.column), ss(c.number))
                                      : domain_on_dnc_list(d, ss(c.column), ss(c.number));
        EXPECT_EQ(listed, c.expected);
    }
}

TEST_F(dnc_test, removal_clears_the_mark_of_the_accounts_own_entry)
{
    const int32_t d = domain("a.example.com");
    const int32_t me = extension(d, "201");
    const int32_t entry = address_book(
        d, {{"user", std::to_string(me)}, {"number", "+4930111"}, {"mobile", "+4917444"}, {"dnc", "true"}});
    const int32_t shared = address_book(d, {{"number", "+4930999"}, {"dnc", "true"}});

    EXPECT_FALSE(remove_from_dnc_list(d, me, ss("number"), ss("+4917444")));
    // The mobile number finds the row, but the mark belongs to the whole row. The number +4930111
    // in the same row is therefore free too, which the loop below checks.
    EXPECT_TRUE(remove_from_dnc_list(d, me, ss("mobile"), ss("+4917444")));
    EXPECT_EQ(column(tables::adrbook, entry, "dnc"), "");
    for (const char* c : {"number", "mobile", "fax"}) {
        EXPECT_FALSE(user_on_dnc_list(d, me, ss(c), ss("+4930111")));
        EXPECT_FALSE(user_on_dnc_list(d, me, ss(c), ss("+4917444")));
    }
    // Already off the list: still found, still empty.
    EXPECT_TRUE(remove_from_dnc_list(d, me, ss("number"), ss("+4930111")));
    EXPECT_EQ(column(tables::adrbook, entry, "dnc"), "");
    // The domain's own entries are not the account's to lift.
    EXPECT_FALSE(remove_from_dnc_list(d, me, ss("number"), ss("+4930999")));
    EXPECT_EQ(column(tables::adrbook, shared, "dnc"), "true");
}

} // namespace dnc_test_cpp
