#include "accounts/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"

using namespace pbx;

namespace {

class wire : public db_test::schema_root {};

TEST_F(wire, accounts_serve_the_database_load_and_repair)
{
    const database_neighbours saved = db_neighbours;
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
    tables::users.set(account, "alias", shared_string(alias), false, false);
    EXPECT_EQ(db_neighbours.account_domain(account), d);
    EXPECT_EQ(std::string(view_of(db_neighbours.account_address(account))), "42@pbx.example");
    db_neighbours = saved;
}

} // namespace
