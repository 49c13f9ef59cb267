// The billing configurations: listing, storing the string members, the
// rate table reloaded only when it changes, deletion, and regenerating a
// domain's invoice by the domain's name.
#include <gtest/gtest.h>

#include <string>

#include "call/dialplan/rates.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "links/billing/usage_billing.h"
#include "rest/wire.h"

namespace billing_config_test_cpp {

using namespace pbx;
using namespace rest_test;

class billing_config : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        clear_all_rate_tables();
    }
    void TearDown() override
    {
        clear_all_rate_tables();
        domain_admin_fixture::TearDown();
    }
    static std::string column(int32_t row, const char* name) { return str(tables::billcfg.get(row, name)); }
    static size_t rates_of(int32_t row)
    {
        const auto it = rate_tables.find(row);
        return it == rate_tables.end() ? 0 : it->second.entries.size();
    }
    inline static const std::string path = "/rest/system/billing";
};

TEST_F(billing_config, configurations_are_stored_listed_and_deleted)
{
    EXPECT_EQ(call(system_admin(), "GET", path).body, "[]");
    const answer made = call(system_admin(), "POST", path, R"({"name":"Basic","data":"d1","rates":"1,0.05,60,60,0\n"})");
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(made.header("Content-Type"), "application/json");
    const int32_t first = std::stoi(made.body);
    EXPECT_EQ(made.body, std::to_string(first));
    const int32_t second = std::stoi(call(system_admin(), "POST", path, R"({"name":"Gold \"plus\""})").body);
    EXPECT_EQ(call(system_admin(), "GET", path).body, "[{\"id\":" + std::to_string(first) +
                                                          R"(,"name":"Basic"},{"id":)" + std::to_string(second) +
                                                          R"(,"name":"Gold \"plus\""}])");
    const std::string one = "?id=" + std::to_string(first);
    EXPECT_EQ(call(system_admin(), "GET", path + one).body,
              R"({"name":"Basic","data":"d1","rates":"1,0.05,60,60,0\n"})");

    // Only the members given as strings are stored.
    EXPECT_EQ(call(system_admin(), "POST", path + one, R"({"data":"d2","name":7,"rates":["x"]})").body,
              std::to_string(first));
    EXPECT_EQ(column(first, "name"), "Basic");
    EXPECT_EQ(column(first, "data"), "d2");
    EXPECT_EQ(column(first, "rates"), "1,0.05,60,60,0\n");

    // A body that is no object still makes a row without id.
    const int32_t third = std::stoi(call(system_admin(), "POST", path, "[]").body);
    EXPECT_TRUE(tables::billcfg.exists(third));
    EXPECT_EQ(column(third, "name"), "");

    EXPECT_EQ(call(system_admin(), "DELETE", path + one).body, "true");
    EXPECT_FALSE(tables::billcfg.exists(first));
    EXPECT_EQ(call(system_admin(), "GET", path + one).body, R"({"name":"","data":"","rates":""})");
    EXPECT_EQ(call(system_admin(), "DELETE", path + "?id=999").body, "true");
    // An id that names no row that could exist changes nothing.
    const int32_t rows = tables::billcfg.size();
    EXPECT_EQ(call(system_admin(), "POST", path + "?id=abc", R"({"name":"x"})").status, 404);
    EXPECT_EQ(tables::billcfg.size(), rows);

    env->log->clear();
    EXPECT_EQ(call(system_admin(), "PUT", path, R"({"name":"x"})").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain billing")) << env->log->all();
    EXPECT_EQ(call(domain_admin(), "GET", path).status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", path, R"({"name":"x"})").status, 403);
}

TEST_F(billing_config, the_rate_table_is_reloaded_when_its_text_changes)
{
    const int32_t row = std::stoi(call(system_admin(), "POST", path, R"({"name":"Plan"})").body);
    EXPECT_EQ(rates_of(row), 0u);
    const std::string one = "?id=" + std::to_string(row);
    const std::string two_rates = "US,+1,0.05,60,0\nUK,+44,0.10,60,0\nnot a rate\n";
    call(system_admin(), "POST", path + one, R"({"rates":"US,+1,0.05,60,0\nUK,+44,0.10,60,0\nnot a rate\n"})");
    EXPECT_EQ(column(row, "rates"), two_rates);
    EXPECT_EQ(rates_of(row), 2u);
    // A change of name only, or rates as an array, does not touch the table.
    rate_tables[row] = rate_table();
    call(system_admin(), "POST", path + one, R"({"name":"Renamed","rates":["US,+1,9,60,0"]})");
    EXPECT_EQ(rates_of(row), 0u);
    EXPECT_EQ(column(row, "rates"), two_rates);
    call(system_admin(), "POST", path + one, R"({"rates":"US,+1,0.05,60,0\n"})");
    EXPECT_EQ(rates_of(row), 1u);
    call(system_admin(), "DELETE", path + one);
    EXPECT_EQ(rate_tables.count(row), 0u);
}

TEST_F(billing_config, an_invoice_is_regenerated_only_for_a_named_domain)
{
    const int32_t row = std::stoi(call(system_admin(), "POST", path, R"({"name":"Plan","data":"d"})").body);
    const auto months_of = [](int32_t d) { return tables::billdata.count("domain", shared_string(d)); };
    const answer a = call(system_admin(), "POST", path + "?test=PBX.example", R"({"name":"ignored"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    // The current month's row of the domain was made for the invoice.
    EXPECT_EQ(months_of(domain), 1);
    EXPECT_EQ(months_of(other_domain), 0);
    EXPECT_EQ(column(row, "name"), "Plan");
    EXPECT_EQ(tables::billcfg.size(), 1);

    // A name that is no alias regenerates nothing, even with a "localhost" alias.
    add_domain_alias(other_domain, "localhost");
    env->log->clear();
    EXPECT_EQ(call(system_admin(), "POST", path + "?test=no.such.domain").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain billing")) << env->log->all();
    EXPECT_EQ(months_of(other_domain), 0);
}

} // namespace billing_config_test_cpp
