/*
 * Checks that wire_accounts connects the account functions to the table of calls the database
 * uses. Each test first puts a seam_override around that table and then calls wire_accounts,
 * because wiring overwrites global entries. It compares some entries with the expected functions
 * and then calls through the table on real rows, so that a link is tested by its effect too. The
 * last test also replaces neighbour functions with fakes that record their calls in one shared
 * list.
 */
#include "accounts/wire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/domain_maintenance.h"
#include "accounts/trunks.h"
#include "core/logging.h"
#include "accounts/neighbours.h"
#include "accounts/trunks.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "support/seam_override.h"

namespace wire_test_cpp {

using namespace pbx;

namespace {

class wire : public db_test::schema_root {};

TEST_F(wire, accounts_serve_the_database_load_and_repair)
{
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    wire_accounts();
    EXPECT_EQ(db_neighbours.account_domain, &account_domain);
    EXPECT_EQ(db_neighbours.account_address, &account_address);

    const int32_t d = tables::domains.create(false);
    tables::domains.set(d, "name", "pbx.example", false, false);
    const int32_t account = tables::users.create(false);
    const int32_t alias = tables::user_alias.create(false);
    tables::user_alias.set(alias, "user", shared_string(account), false, false);
    tables::user_alias.set(alias, "domain", shared_string(d), false, false);
    tables::user_alias.set(alias, "name", "42", false, false);
    // Account and alias refer to each other: the alias row names its user, and the account names
    // its primary alias. The address needs both the alias name 42 and the name of the alias's
    // domain.
    tables::users.set(account, "alias", shared_string(alias), false, false);
    EXPECT_EQ(db_neighbours.account_domain(account), d);
    EXPECT_EQ(std::string(view_of(db_neighbours.account_address(account))), "42@pbx.example");
    const int32_t alias_row = tables::domain_alias.create(false);
    tables::domain_alias.set(alias_row, "domain", shared_string(d), false, false);
    tables::domain_alias.set(alias_row, "name", "pbx.example", false, false);
    // The stored name is in lower case, so this lookup has to ignore case.
    EXPECT_EQ(find_domain("PBX.example"), d);
}

TEST_F(wire, accounts_serve_settings_and_registrations_to_the_database)
{
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    wire_accounts();
    EXPECT_EQ(db_neighbours.get_account_setting, &get_account_setting);
    EXPECT_EQ(db_neighbours.delete_registration, &delete_registration);

    const int32_t row = tables::extensions.create(false);
    const int32_t account = tables::users.create(false);
    // The type names the table and the id the row in it that hold the details of the account. That
    // is why the password history is later read from extensions and not from users.
    tables::users.set(account, "type", "extensions", false, false);
    tables::users.set(account, "id", shared_string(row), false, false);
    // The setter's adapter: values land in the account's rows, with the
    // password history kept.
    db_neighbours.set_account_setting(account, "password", "first");
    db_neighbours.set_account_setting(account, "password", "second");
    db_neighbours.set_account_setting(account, "password", "first");
    db_neighbours.set_account_setting(account, "ani", "4930");
    // The third write, "first" again, does not take effect: that password is still in the history,
    // so "second" remains. The history is 129 characters long, which is two entries of 64 and one
    // character between them.
    EXPECT_EQ(std::string(view_of(db_neighbours.get_account_setting(account, "password"))), "second");
    EXPECT_EQ(std::string(view_of(tables::extensions.get(row, "sip_hist"))).size(), 2 * 64 + 1u);
    EXPECT_EQ(std::string(view_of(tables::users.get(account, "ani"))), "");

    const int32_t reg = tables::registrations.create(false);
    tables::registrations.set(reg, "event", "dialog", false, false);
    const int32_t index_row = tables::regidx.create(false);
    tables::regidx.set(index_row, "reg", shared_string(reg), false, false);
    // Deleting the registration must also take the regidx row whose reg column points to it, or
    // the index would name a missing row.
    db_neighbours.delete_registration(reg);
    EXPECT_FALSE(tables::registrations.exists(reg));
    EXPECT_FALSE(tables::regidx.exists(index_row));
}

// The repair pass deletes accounts and names through the accounts.
TEST_F(wire, accounts_delete_for_the_repair_pass)
{
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    wire_accounts();
    EXPECT_EQ(db_neighbours.delete_user, &delete_user);
    EXPECT_EQ(db_neighbours.delete_alias, &delete_alias);

    // Builds an account with two names, of which the first becomes the primary one. The variable
    // first uses 0 for "none yet", so it keeps the id of the first row created.
    auto account = [](const char* name, const char* second) {
        const int32_t a = tables::users.create(false);
        tables::users.set(a, "type", "hunts", false, false);
        int32_t first = 0;
        for (const char* n : {name, second}) {
            const int32_t row = tables::user_alias.create(false);
            tables::user_alias.set(row, "user", shared_string(a), false, false);
            tables::user_alias.set(row, "name", n, true, false);
            first = first ? first : row;
        }
        tables::users.set(a, "alias", shared_string(first), true, false);
        return a;
    };
    const int32_t a = account("10", "11");
    const int32_t b = account("20", "21");
    db_neighbours.delete_user(a);
    EXPECT_FALSE(tables::users.exists(a));
    EXPECT_EQ(tables::user_alias.count("user", shared_string(a)), 0);
    // The primary name of b goes: its other name takes over.
    db_neighbours.delete_alias(tables::users.get(b, "alias").to_int());
    EXPECT_EQ(std::string(view_of(account_name(b))), "21");
}

// The database upgrade purges the wipers and brings every domain's numbers
// and log levels up to date through the accounts.
TEST_F(wire, accounts_serve_the_upgrade_with_domain_maintenance)
{
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    test_support::seam_override<account_neighbours> saved_accounts(accounts_neighbours);
    wire_accounts();
    EXPECT_EQ(db_neighbours.purge_wipers, &purge_wipers);
    EXPECT_EQ(db_neighbours.set_domain_log_levels, &set_domain_log_levels);

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the purge. The purge has to remove both the file and the row that names it.
    std::ofstream("gone.wav") << "x";
    const int32_t w = tables::wipers.create(false);
    tables::wipers.set(w, "name", "gone.wav", true, false);
    db_neighbours.purge_wipers();
    EXPECT_FALSE(std::filesystem::exists("gone.wav"));
    EXPECT_EQ(tables::wipers.size(), 0);

    // Being static, the list can be used by lambdas without a capture. It also outlives the test
    // body, hence the clear before use.
    static std::vector<std::string> seen;
    seen.clear();
    // The fakes are installed after wire_accounts, which writes to the same table.
    db_neighbours.post_sip_filter = [](int domain, const shared_string& text) {
        seen.push_back("filter " + std::to_string(domain) + " " + std::string(view_of(text)));
    };
    // One text feeds two places: sip=4 ends up in levels[1] and length=3 in max_count, while the
    // text as a whole is handed on to the filter function.
    db_neighbours.set_domain_log_levels(7, "sip=4 length=3");
    EXPECT_EQ(log_domain_store(7).levels[1].load(), 4);
    EXPECT_EQ(log_domain_store(7).max_count.load(), 3);
    // Drops the log levels set for domain 7, so that they do not stay behind for later tests.
    log_delete_domain(7);

    // The number flag of the repair pass: 0 leaves the trunks, 1 posts them.
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& text) {
        return shared_string::concat("+49", text);
    };
    accounts_neighbours.post_setup_trunk = [](const trunk_setup& v) {
        seen.push_back("trunk " + std::to_string(v.id));
    };
    const int32_t d = tables::domains.create(false);
    tables::domains.set(d, "name", "pbx.example", true, false);
    const int32_t alias = tables::user_alias.create(false);
    tables::user_alias.set(alias, "domain", shared_string(d), false, false);
    // Only the display text is set. The pass derives the name from it through the fake above,
    // which turns 301 into +49301.
    tables::user_alias.set(alias, "display", "301", true, false);
    const int32_t t = tables::trunks.create(false);
    tables::trunks.set(t, "domain", shared_string(d), true, false);
    db_neighbours.normalize_domain_numbers(d, 0);
    EXPECT_EQ(std::string(view_of(tables::user_alias.get(alias, "name"))), "+49301");
    db_neighbours.normalize_domain_numbers(d, 1);
    // The list is compared after both calls. It holds a single trunk entry, so the call with flag
    // 0 changed the name without posting the trunk.
    EXPECT_EQ(seen, (std::vector<std::string>{"filter 7 sip=4 length=3", "trunk " + std::to_string(t)}));
}

} // namespace

} // namespace wire_test_cpp
