#include "call/leg_usage.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/usage.h"
#include "db/schema.h"
#include "db/schema_root.h"

namespace leg_usage_test_cpp {

using namespace pbx;

namespace {

class leg_usage : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        reset_resource_usage();
    }
    void TearDown() override
    {
        reset_resource_usage();
        schema_root::TearDown();
    }
};

int32_t last(resource_usage& counter)
{
    std::vector<int32_t> history;
    counter.history(usage_clock(), history);
    return history.back();
}

int32_t account_of_type(const char* type)
{
    const int32_t account = tables::users.create(false);
    tables::users.set(account, shared_string("type"), shared_string(type), false, false);
    return account;
}

void add_leg(const char* column, int32_t id)
{
    tables::legs.set(tables::legs.create(false), shared_string(column), shared_string(id), false, false);
}

} // namespace

TEST_F(leg_usage, legs_are_counted_for_the_accounts_extensions)
{
    const int32_t extension = account_of_type("extensions");
    const int32_t hunt = account_of_type("hunts");
    for (int32_t account : {extension, extension, hunt})
        add_leg("ext", account);
    usage_count_extension_legs(extension);
    usage_count_extension_legs(hunt);
    EXPECT_EQ(last(extension_legs_usage(extension)), 2);
    EXPECT_EQ(&extension_legs_usage(hunt), &global_usage_by_name("none")) << "not an extension";
}

TEST_F(leg_usage, legs_of_extensions_and_trunks_are_counted_from_the_legs_table)
{
    const int32_t extension = account_of_type("extensions");
    const int32_t other = extension + 1;  // no account
    const int32_t trunk = tables::trunks.create(false);
    const int32_t missing_trunk = trunk + 1;
    add_leg("ext", extension);
    add_leg("ext", extension);
    add_leg("trunk", trunk);
    add_leg("ext", other);
    add_leg("trunk", missing_trunk);

    usage_count_extension_legs(extension);
    usage_count_extension_legs(other);  // an account that is no extension
    usage_count_trunk_legs(trunk);
    usage_count_trunk_legs(missing_trunk);  // no such trunk
    EXPECT_EQ(last(extension_legs_usage(extension)), 2);
    EXPECT_EQ(&extension_legs_usage(other), &global_usage_by_name("none"));
    EXPECT_EQ(last(trunk_legs_usage(trunk)), 1);
    EXPECT_EQ(&trunk_legs_usage(missing_trunk), &global_usage_by_name("none"));
}

} // namespace leg_usage_test_cpp
