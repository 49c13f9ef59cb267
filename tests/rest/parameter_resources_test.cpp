// The plug-and-play parameter overrides at the system, domain and account
// levels: what each level lists as its value, override and inherited
// default, how a POST stores or removes an override, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json_value.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "prov/rules/pnp_rules.h"
#include "rest/wire.h"

namespace parameter_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

class parameter_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        saved_definitions = pnp_parameter_definitions;
        pnp_parameter_definitions.clear();
    }
    void TearDown() override
    {
        pnp_parameter_definitions = saved_definitions;
        domain_admin_fixture::TearDown();
    }

    static void define(const char* name, const char* value, bool textarea = false)
    {
        pnp_parameter_definition d;
        d.value = value;
        d.textarea = textarea;
        d.display = text(std::string("Show ") + name);
        d.vendor = "acme";
        pnp_parameter_definitions[shared_string(name)] = d;
    }
    static void store(const std::string& in_domain, const std::string& user, const char* name, const char* value)
    {
        const int32_t row = tables::pnp_parms.create(false);
        tables::pnp_parms.set(row, "domain", text(in_domain), false, false);
        tables::pnp_parms.set(row, "user", text(user), false, false);
        tables::pnp_parms.set(row, "name", name, false, false);
        tables::pnp_parms.set(row, "value", value, true, false);
    }
    // "domain|user|name=value" of every row, in row order.
    static std::string rows()
    {
        std::string out;
        for (int32_t r = tables::pnp_parms.first(); r > 0; r = tables::pnp_parms.next(r))
            out += str(tables::pnp_parms.get(r, "domain")) + "|" + str(tables::pnp_parms.get(r, "user")) + "|" +
                   str(tables::pnp_parms.get(r, "name")) + "=" + str(tables::pnp_parms.get(r, "value")) + " ";
        return out;
    }
    static std::string entry(const char* name, bool override, const char* value, const char* inherited)
    {
        return std::string("{\"name\":\"") + name + "\",\"override\":" + (override ? "true" : "false") +
               ",\"value\":\"" + value + "\",\"textarea\":false,\"display\":\"Show " + name +
               "\",\"vendor\":\"acme\",\"default\":\"" + inherited + "\"}";
    }
    std::string user_path() const { return "/rest/user/40@pbx.test/parameters"; }

    std::map<shared_string, pnp_parameter_definition> saved_definitions;
};

TEST_F(parameter_resources, no_definitions_lists_nothing_at_any_level)
{
    store("", "", "a", "1");
    store(std::to_string(domain), "", "a", "2");
    for (const char* path : {"/rest/system/parameters", "/rest/domain/pbx.test/parameters",
                             "/rest/user/40@pbx.test/parameters"}) {
        SCOPED_TRACE(path);
        const answer a = call(system_admin(), "GET", path);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, "[]");
    }
}

TEST_F(parameter_resources, each_level_shows_its_own_row_and_what_it_inherits)
{
    define("a", "dflt");
    define("b", "");
    define("c", "dflt");
    define("d", "dflt");
    const std::string d = std::to_string(domain);
    const std::string u = std::to_string(alice);
    // a: system row equal to the default; the domain and the account store
    // what they would inherit anyway.
    store("", "", "a", "dflt");
    store(d, "", "a", "dflt");
    store(d, u, "a", "dflt");
    // b: an empty default differs from any value.
    store("", "", "b", "sys");
    // c: system and domain rows; the account inherits the domain's.
    store("", "", "c", "sys");
    store(d, "", "c", "dom");
    // d: only another domain and another account override it.
    store(std::to_string(other_domain), "", "d", "other");
    store(std::to_string(other_domain), std::to_string(other_user), "d", "other");

    struct case_ {
        std::string path;
        std::string body;
    } cases[] = {
        {"/rest/system/parameters", "[" + entry("a", false, "dflt", "dflt") + "," + entry("b", true, "sys", "") + "," +
                                        entry("c", true, "sys", "dflt") + "," + entry("d", false, "", "dflt") + "]"},
        {"/rest/domain/pbx.test/parameters", "[" + entry("a", true, "dflt", "dflt") + "," +
                                                 entry("b", false, "", "sys") + "," + entry("c", true, "dom", "sys") +
                                                 "," + entry("d", false, "", "dflt") + "]"},
        {user_path(), "[" + entry("a", true, "dflt", "dflt") + "," + entry("b", false, "", "sys") + "," +
                          entry("c", false, "", "dom") + "," + entry("d", false, "", "dflt") + "]"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(call(system_admin(), "GET", k.path).body, k.body);
    }
    // The account's own view and its domain administrator's agree.
    EXPECT_EQ(call(user_of(alice), "GET", user_path()).body, cases[2].body);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/parameters").body, cases[1].body);
}

TEST_F(parameter_resources, post_trims_plain_parameters_and_an_empty_value_removes_the_override)
{
    define("plain", "p");
    define("area", "t", true);
    const std::string d = std::to_string(domain);
    const std::string u = std::to_string(alice);
    struct case_ {
        const char* body;
        const char* stored; // the level's row afterwards; "-" none
    } cases[] = {
        {R"({"name":"plain","value":"  v 1\t\r\n"})", "v 1"},
        {R"({"name":"area","value":"  line1\nline2\n"})", "  line1\nline2\n"},
        {R"({"name":"unknown","value":"  as sent "})", "  as sent "},
        {R"({"name":"plain","value":"x"})", "x"},
        {R"({"name":"plain","value":" \t "})", "-"},
        {R"({"name":"area","value":"y"})", "y"},
        {R"({"name":"area","value":7})", "-"},
        {R"({"name":"unknown"})", "-"},
    };
    struct level {
        std::string path, domain_column, user_column;
    } levels[] = {
        {"/rest/system/parameters", "", ""},
        {"/rest/domain/pbx.test/parameters", d, ""},
        {user_path(), d, u},
    };
    for (const level& l : levels) {
        for (const case_& k : cases) {
            SCOPED_TRACE(l.path + " " + k.body);
            const answer a = call(system_admin(), "POST", l.path, k.body);
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.body, "true");
            const json_value sent{text(k.body)};
            const int32_t row = tables::pnp_parms.find3("domain", text(l.domain_column), "user",
                                                        text(l.user_column), "name", sent.get_string("name"));
            EXPECT_EQ(row > 0 ? str(tables::pnp_parms.get(row, "value")) : "-", k.stored) << rows();
        }
    }
    // The last case of each name removed the override at every level.
    EXPECT_EQ(tables::pnp_parms.size(), 0) << rows();
}

TEST_F(parameter_resources, delete_removes_an_existing_override_and_refuses_a_missing_one)
{
    define("a", "dflt");
    const std::string d = std::to_string(domain);
    store(d, "", "a", "dom");
    store(d, std::to_string(alice), "a", "usr");
    for (const std::string path : {std::string("/rest/domain/pbx.test/parameters"), user_path()}) {
        SCOPED_TRACE(path);
        const answer done = call(system_admin(), "DELETE", path + "?name=a");
        EXPECT_EQ(done.status, 200);
        EXPECT_EQ(done.body, "true");
        env->log->clear();
        const answer again = call(system_admin(), "DELETE", path + "?name=a");
        EXPECT_EQ(again.status, 404);
        EXPECT_EQ(refusal(again), refusal_for(again.status));
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for admins")) << env->log->all();
    }
    EXPECT_EQ(tables::pnp_parms.size(), 0) << rows();
}

TEST_F(parameter_resources, unsupported_methods_and_refused_callers)
{
    define("a", "dflt");
    for (const std::string path : {std::string("/rest/system/parameters"), std::string("/rest/domain/pbx.test/parameters"),
                                   user_path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(call(system_admin(), "PUT", path, R"({"name":"a","value":"v"})").status, 404);
    }
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/parameters?name=a").status, 404);
    EXPECT_EQ(tables::pnp_parms.size(), 0);

    // The system and domain levels refuse as REST answers; the account
    // level with a plain answer without the cache header.
    const answer system = call(domain_admin(), "GET", "/rest/system/parameters");
    EXPECT_EQ(system.status, 403);
    EXPECT_EQ(system.header("Cache-Control"), "no-cache");
    const answer domain_level = call(other_admin(), "POST", "/rest/domain/pbx.test/parameters",
                                     R"({"name":"a","value":"v"})");
    EXPECT_EQ(domain_level.status, 403);
    const answer user_level = call(user_of(carol), "GET", user_path());
    EXPECT_EQ(user_level.status, 403);
    EXPECT_EQ(user_level.header("Cache-Control"), "");
    EXPECT_EQ(refusal(user_level), refusal_for(user_level.status));
    EXPECT_EQ(tables::pnp_parms.size(), 0);
}

} // namespace parameter_resources_test_cpp
