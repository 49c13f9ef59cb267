// The e-mail address index: parsing of address lists, shared keys, case,
// and the wiring through which the table load and the account settings
// keep it current.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "app_fixture.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/email_index.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "call/neighbours.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "web/neighbours.h"

namespace email_index_test_cpp {

using pbx::shared_string;

class email_index : public ::testing::Test {
protected:
    void SetUp() override { pbx::email_address_map_clear(); }
    void TearDown() override { pbx::email_address_map_clear(); }
    static int32_t owner(const char* address) { return pbx::email_address_account(shared_string(address)); }
};

TEST_F(email_index, address_lists_map_to_the_smallest_account)
{
    struct lookup {
        const char* address;
        int32_t account;
    };
    struct list_case {
        const char* name;
        std::vector<std::pair<int32_t, const char*>> added;
        std::vector<lookup> expected;
    };
    const list_case cases[] = {
        {"display name and bare address",
         {{7, "Ann <a@x.org>; b@y.org"}},
         {{"a@x.org", 7}, {"b@y.org", 7}, {"Ann <a@x.org>", 0}, {"Ann", 0}}},
        {"blanks, tabs and line ends around fields, empty fields",
         {{7, " \t a@x.org\r\n;;\"Bee\" <b@y.org> "}},
         {{"a@x.org", 7}, {"b@y.org", 7}}},
        {"invalid entries are skipped",
         {{7, "not an address; @x.org; c@z.org; <>"}},
         {{"c@z.org", 7}, {"not an address", 0}, {"@x.org", 0}}},
        {"keys are case-sensitive", {{7, "Ann@X.org"}}, {{"Ann@X.org", 7}, {"ann@x.org", 0}}},
        {"two accounts share a key; the smallest id answers",
         {{9, "s@x.org"}, {4, "s@x.org"}, {6, "s@x.org"}},
         {{"s@x.org", 4}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        pbx::email_address_map_clear();
        for (const auto& [account, list] : c.added)
            pbx::email_address_map_add(account, shared_string(list));
        for (const lookup& l : c.expected)
            EXPECT_EQ(owner(l.address), l.account) << l.address;
    }
}

TEST_F(email_index, removing_accounts_leaves_the_others_and_drops_empty_keys)
{
    pbx::email_address_map_add(3, shared_string("s@x.org; only3@x.org"));
    pbx::email_address_map_add(5, shared_string("Five <s@x.org>"));
    pbx::email_address_map_remove(3, shared_string("s@x.org"));
    EXPECT_EQ(owner("s@x.org"), 5);
    EXPECT_EQ(owner("only3@x.org"), 3);
    pbx::email_address_map_remove(5, shared_string("s@x.org"));
    EXPECT_EQ(owner("s@x.org"), 0);
    // Removing what is not there changes nothing.
    pbx::email_address_map_remove(8, shared_string("only3@x.org; none@x.org"));
    EXPECT_EQ(owner("only3@x.org"), 3);
    pbx::email_address_map_remove(3, shared_string("only3@x.org"));
    EXPECT_EQ(owner("only3@x.org"), 0);
}

// wire_apps gives the table load and the account settings the index: an
// extension loaded at start is found by its address, and a change of the
// field moves it.
class email_index_wiring : public apps_test::app_fixture {
protected:
    void TearDown() override
    {
        pbx::email_address_map_clear();
        app_fixture::TearDown();
    }
};

TEST_F(email_index_wiring, loaded_extensions_are_found_and_changes_follow)
{
    test_support::seam_override<pbx::call_application_services> saved_apps{pbx::call_applications};
    test_support::seam_override<pbx::call_object_services> saved_call{pbx::call_neighbours};
    test_support::seam_override<pbx::call_control_services> saved_control{pbx::call_control};
    test_support::seam_override<pbx::web_dispatch_neighbours> saved_web{pbx::web_dispatch};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog{pbx::dialog_neighbours};
    test_support::seam_override<pbx::database_neighbours> saved_db{pbx::db_neighbours};
    test_support::seam_override<pbx::feature_key_services> saved_feature{pbx::feature_neighbours};
    test_support::seam_override<pbx::mailbox_hooks> saved_mailbox{pbx::mailbox_neighbours};
    pbx::wire_apps();
    EXPECT_EQ(pbx::db_neighbours.email_address_map_add, &pbx::email_address_map_add);
    EXPECT_EQ(pbx::accounts_neighbours.email_address_map_remove, &pbx::email_address_map_remove);

    pbx::email_address_map_clear();
    const int32_t d = domain("a.example.com");
    const int32_t a = account(d, "extensions", "40", {{"email_address", "Ann <ann@x.org>"}});
    pbx::restore_runtime_state();
    EXPECT_EQ(pbx::email_address_account(shared_string("ann@x.org")), a);

    pbx::set_account_setting(a, shared_string("email_address"), shared_string("new@x.org"));
    EXPECT_EQ(pbx::email_address_account(shared_string("ann@x.org")), 0);
    EXPECT_EQ(pbx::email_address_account(shared_string("new@x.org")), a);
}

} // namespace email_index_test_cpp
