// A user's desk phones and their buttons: /rest/user/<u>/buttons.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/neighbours.h"
#include "support/seam_override.h"

namespace user_phone_buttons_test_cpp {

using namespace pbx;
using namespace rest_test;

class user_phone_buttons : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        phone_buttons_reset();
        // alice's legacy key list, converted by a fake upgrade script that
        // names the model.
        read_button_file();
        legacy_account_lists[alice] = 7;
        phone_button key;
        key.number = "1";
        key.type = "speed";
        key.parameter = "7";
        legacy_button_lists[7] = {key};
        prov_neighbours.jsUpgradeButtons = [](int32_t, const std::vector<phone_button>& keys, const shared_string& vendor,
                                              const shared_string& model) {
            return text("{\"buttons\":[{\"type\":\"" + str(keys.at(0).type) + "\",\"model\":\"" + str(vendor) + " " +
                        str(model) + "\"}]}");
        };
        first = add_phone(alice, "0004F2000001");
        tables::macs.set(first, "buttons", "{\"buttons\":[{\"type\":\"blf\"}]}", false, false);
        tables::macs.set(first, "templ", "0", false, false);
        tables::macs.set(first, "vendor", "Snom", false, false);
        tables::macs.set(first, "model", "D785", false, false);
        tables::macs.set(first, "version", "10.1", true, false);
        second = add_phone(alice, "0004F2000002");
        tables::macs.set(second, "vendor", "Yealink", false, false);
        tables::macs.set(second, "model", "T46", true, false);
        carols = add_phone(carol, "0004F2000003");
        own_template = add_template(domain);
        foreign_template = add_template(other_domain);
        accounts_test::calls.clear();
    }
    void TearDown() override
    {
        phone_buttons_reset();
        domain_admin_fixture::TearDown();
    }
    static int32_t add_template(int32_t of_domain)
    {
        const int32_t row = tables::btmpl.create(false);
        tables::btmpl.set(row, "domain", shared_string(of_domain), true, false);
        return row;
    }
    std::string col(int32_t phone, const char* column) { return str(tables::macs.get(phone, column)); }
    bool resynced(int32_t account)
    {
        for (const std::string& line : accounts_test::calls)
            if (line == "phones " + std::to_string(account))
                return true;
        return false;
    }

    int32_t first = 0, second = 0, carols = 0, own_template = 0, foreign_template = 0;
    test_support::seam_override<prov_neighbour_services> saved_prov_{prov_neighbours};
};

TEST_F(user_phone_buttons, get_lists_the_accounts_phones_and_builds_buttons_only_when_migrating)
{
    // The account's legacy list that the model buttons come from.
    const std::string model_buttons = "{\"buttons\":[{\"type\":\"speed\",\"model\":\"Yealink T46\"}]}";
    struct case_ {
        const char* migrate;
        std::string second_buttons;
    } const cases[] = {{"true", model_buttons}, {"false", ""}, {"TRUE", ""}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.migrate);
        web_test::settings[354] = k.migrate;
        const answer a = call(user_of(alice), "GET", "/rest/user/40@pbx.test/buttons");
        EXPECT_EQ(a.status, 200);
        std::string quoted;
        for (char ch : k.second_buttons)
            quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        EXPECT_EQ(a.body, "[{\"mac\":\"0004F2000001\",\"buttons\":\"{\\\"buttons\\\":[{\\\"type\\\":\\\"blf\\\"}]}\","
                          "\"template\":\"0\",\"vendor\":\"Snom\",\"model\":\"D785\",\"version\":\"10.1\"},"
                          "{\"mac\":\"0004F2000002\",\"buttons\":\"" + quoted +
                              "\",\"template\":\"\",\"vendor\":\"Yealink\",\"model\":\"T46\",\"version\":\"\"}]");
        EXPECT_EQ(col(second, "buttons"), "");
    }
    EXPECT_EQ(call(user_of(other_user), "GET", "/rest/user/40@other.test/buttons").body, "[]");
}

TEST_F(user_phone_buttons, post_changes_only_the_accounts_phones_with_a_template_of_its_domain)
{
    const std::string own = std::to_string(own_template);
    const std::string foreign = std::to_string(foreign_template);
    struct case_ {
        const char* what;
        std::string body;
        const char* answer;
        bool changed;
        const char* templ;  // stored when changed
    } const cases[] = {
        {"own template", "{\"mac\":\"0004F2000002\",\"buttons\":\"{}\",\"template\":\"" + own + "\"}", "true", true,
         nullptr},
        {"no such template", "{\"mac\":\"0004F2000002\",\"buttons\":\"{}\",\"template\":\"9999\"}", "true", true, "9999"},
        {"number template", "{\"mac\":\"0004F2000002\",\"buttons\":\"{}\",\"template\":3}", "true", true, "0"},
        {"foreign template", "{\"mac\":\"0004F2000002\",\"buttons\":\"{}\",\"template\":\"" + foreign + "\"}", "true",
         false, nullptr},
        {"phone of another account", "{\"mac\":\"0004F2000003\",\"buttons\":\"{}\"}", "true", false, nullptr},
        {"unknown phone", "{\"mac\":\"0004F2000009\",\"buttons\":\"{}\"}", "false", false, nullptr},
        {"mac a number", "{\"mac\":1,\"buttons\":\"{}\"}", "false", false, nullptr},
        {"not json", "mac=0004F2000002", "false", false, nullptr},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        for (int32_t phone : {second, carols}) {
            tables::macs.set(phone, "buttons", "old", false, false);
            tables::macs.set(phone, "templ", "5", true, false);
        }
        accounts_test::calls.clear();
        const answer a = call(user_of(alice), "POST", "/rest/user/40@pbx.test/buttons", k.body);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.answer);
        EXPECT_EQ(col(second, "buttons"), k.changed ? "{}" : "old");
        EXPECT_EQ(col(second, "templ"), k.changed ? (k.templ ? k.templ : own.c_str()) : "5");
        EXPECT_EQ(col(carols, "buttons") + col(carols, "templ"), "old5");
        EXPECT_EQ(resynced(alice), k.changed);
    }
}

TEST_F(user_phone_buttons, post_keeps_the_button_map_in_step_with_the_column)
{
    call(user_of(alice), "POST", "/rest/user/40@pbx.test/buttons",
         "{\"mac\":\"0004F2000002\",\"buttons\":\"{\\\"buttons\\\":[{\\\"type\\\":\\\"speed\\\",\\\"parameter\\\":\\\"7\\\"}]}\"}");
    EXPECT_EQ(phone_buttons.count(second), 1u);
    call(user_of(alice), "POST", "/rest/user/40@pbx.test/buttons", "{\"mac\":\"0004F2000002\",\"buttons\":\"\"}");
    EXPECT_EQ(phone_buttons.count(second), 0u);
    EXPECT_EQ(col(second, "buttons"), "");
}

TEST_F(user_phone_buttons, strangers_get_403_and_other_methods_404)
{
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/40@pbx.test/buttons").status, 403);
    EXPECT_EQ(call(user_of(carol), "POST", "/rest/user/40@pbx.test/buttons", "{\"mac\":\"0004F2000001\"}").status, 403);
    for (const char* method : {"PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        env->log->clear();
        EXPECT_EQ(call(user_of(alice), method, "/rest/user/40@pbx.test/buttons").status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
}

} // namespace user_phone_buttons_test_cpp
