// The system's page templates over REST (/rest/system/pagetemplate/<name>)
// and the reload that applies a changed file to the running system.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "call/dialplan/phone_dialplans.h"
#include "call/neighbours.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/domain/domain_json.h"
#include "prov/rules/pnp_rules.h"
#include "prov/timezone/date_formats.h"
#include "rest/neighbours.h"
#include "rest/system/page_templates.h"
#include "rest/wire.h"
#include "sip/neighbours.h"
#include "web/forms/neighbours.h"
#include "web/web_pages.h"

namespace system_page_templates_test_cpp {

using namespace pbx;
using namespace rest_test;

std::vector<std::string> reloaded;

std::string pnp_doc(const std::string& body) { return "<plug-and-play>" + body + "</plug-and-play>"; }
std::string pnp_file(const char* name) { return "<file name=\"" + std::string(name) + "\"><pattern>" + name + ".cfg</pattern></file>"; }

class system_page_templates : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        reloaded.clear();
        pnp_rules_clear();
        clear_phone_dialplans();
        rest_hooks.reload_script = [](const shared_string& name) { reloaded.push_back("script " + str(name)); };
        rest_hooks.load_ringtones_xml = [](const shared_string& text) { reloaded.push_back("tones " + str(text)); };
    }
    void TearDown() override
    {
        pnp_rules_clear();
        clear_phone_dialplans();
        domain_admin_fixture::TearDown();
    }
    // The posted text as the body's JSON string.
    // By a system administrator, or by the main administrator (main).
    answer post(const std::string& name, const std::string& content, bool main = false)
    {
        std::string body;
        put_json_string(body, std::string_view(content));
        return call(main ? main_admin() : system_admin(), "POST", "/rest/system/pagetemplate/" + name, body);
    }
    static int32_t system_row(const char* name)
    {
        return tables::webpages.find3("name", name, "domain", shared_string(), "user", shared_string());
    }
    static void domain_copy(int32_t of_domain, const char* name, const std::string& content)
    {
        const int32_t row = tables::webpages.create(false);
        tables::webpages.set(row, "name", name, false, false);
        tables::webpages.set(row, "domain", shared_string(of_domain), false, false);
        tables::webpages.set(row, "content", text(content), true, false);
    }
    static bool has_rule(int32_t in_domain, const char* name)
    {
        auto set = pnp_rule_sets.find(in_domain);
        return set != pnp_rule_sets.end() && set->second.count(shared_string(name));
    }
    static std::vector<std::string> plan_ids()
    {
        string_vector list;
        list_pnp_dialplans(list, shared_string());
        std::vector<std::string> out;
        for (const shared_string& item : list)
            out.push_back(str(item));
        return out;
    }
};

TEST_F(system_page_templates, get_answers_the_current_text_and_post_keeps_the_first_original)
{
    // Without a copy the answer is the store's own text of the file.
    shared_string modified;
    std::string expected;
    put_json_string(expected, web_pages::get_file(shared_string("welcome.htm"), modified));
    const answer first = call(system_admin(), "GET", "/rest/system/pagetemplate/welcome.htm");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.body, expected);

    const std::string built_in = str(web_pages::get_default_file(shared_string("welcome.htm"), 0));
    EXPECT_EQ(post("welcome.htm", "mine \"1\"").body, "{}");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/pagetemplate/welcome.htm").body, "\"mine \\\"1\\\"\"");
    const int32_t row = system_row("welcome.htm");
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::webpages.get(row, "original")), built_in);
    EXPECT_EQ(str(tables::webpages.get(row, "timestamp")), str(format_gmt_month_date(1'609'459'200)));

    // A second POST keeps the row and its original, and takes the new time;
    // a body that is no JSON string stores the empty text.
    tables::webpages.set(row, "original", "first original", true, false);
    advance(61);
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/pagetemplate/welcome.htm", "42").body, "{}");
    EXPECT_EQ(system_row("welcome.htm"), row);
    EXPECT_EQ(str(tables::webpages.get(row, "content")), "");
    EXPECT_EQ(str(tables::webpages.get(row, "original")), "first original");
    EXPECT_EQ(str(tables::webpages.get(row, "timestamp")), str(format_gmt_month_date(1'609'459'261)));

    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/pagetemplate/welcome.htm").status, 403);
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/system/pagetemplate/welcome.htm", "\"x\"").status, 403);
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/pagetemplate/welcome.htm").status, 404);
}

TEST_F(system_page_templates, posted_description_files_take_effect_at_once)
{
    post("areacodes.xml", "<codes><area name=\"zz\" description=\"Zed\">77 78</area></codes>");
    ASSERT_NE(find_area_prefixes(shared_string("zz")), nullptr);
    EXPECT_TRUE(area_has_prefix(shared_string("zz"), shared_string("78")));

    post("dialplans.xml", "<dialplans><plan name=\"xx\"><vendor pattern=\"snom\">1</vendor></plan></dialplans>");
    EXPECT_EQ(plan_ids(), std::vector<std::string>{"{\"id\":\"xx\",\"name\":\"xx\"}"});

    post("ringtones.xml", "<tones/>");
    post("custom.js", "var a;", true);
    post("a.js", "var b;", true);
    post(".js", "var c;");
    post("js", "var d;");
    post("other.xml", "<x/>");
    EXPECT_EQ(reloaded, (std::vector<std::string>{"tones <tones/>", "script custom.js", "script a.js"}));
}

// A stored script runs with every right of the system, whoever stored it:
// the system's scripts (names ending in ".js", the script list and what
// it lists) are the main administrator's to store. A system
// administrator's POST stores and reloads nothing.
TEST_F(system_page_templates, scripts_are_stored_by_the_main_administrator_alone)
{
    post("manifest.json", "{\"tools.txt\":{}}", true);
    reloaded.clear();
    for (const char* name : {"x.js", "manifest.json", "tools.txt"}) {
        SCOPED_TRACE(name);
        env->log->clear();
        const int32_t before = system_row(name);
        const answer refused = post(name, "system.restApi({path:'/rest/system/config'});");
        EXPECT_EQ(refused.status, 403);
        EXPECT_TRUE(env->log->has("4 REST: Only the main administrator stores the script " + std::string(name)))
            << env->log->all();
        EXPECT_EQ(system_row(name), before);
        EXPECT_TRUE(reloaded.empty());
    }
    EXPECT_EQ(post("x.js", "var x;", true).body, "{}");
    EXPECT_EQ(reloaded, std::vector<std::string>{"script x.js"});
    EXPECT_EQ(post("page.htm", "mine").body, "{}") << "other files stay the system administrators'";
}

TEST_F(system_page_templates, a_domain_change_reloads_only_that_domains_rules)
{
    // A domain's copy of the dial plans or a script applies to nothing.
    domain_copy(domain, "dialplans.xml",
                "<dialplans><plan name=\"yy\"><vendor pattern=\"snom\">1</vendor></plan></dialplans>");
    reload_web_file(domain, shared_string("dialplans.xml"));
    reload_web_file(domain, shared_string("custom.js"));
    reload_web_file(domain, shared_string("areacodes.xml"));
    EXPECT_TRUE(plan_ids().empty());
    EXPECT_TRUE(reloaded.empty());
}

TEST_F(system_page_templates, the_rules_file_and_its_includes_reload_the_system_and_every_domain_copy)
{
    domain_copy(domain, "pnp.xml", pnp_doc(pnp_file("own")));
    post("pnp.xml", pnp_doc("<include>inc.xml</include>" + pnp_file("top")));
    EXPECT_TRUE(has_rule(0, "top"));
    EXPECT_TRUE(has_rule(domain, "own"));
    EXPECT_FALSE(has_rule(domain, "top"));
    EXPECT_EQ(pnp_rule_sets.count(other_domain), 0u);

    // The included file counts as the rules file itself.
    post("inc.xml", pnp_doc(pnp_file("included")));
    EXPECT_TRUE(has_rule(0, "included"));
    EXPECT_TRUE(has_rule(0, "top"));
    EXPECT_TRUE(reloaded.empty());
}

TEST_F(system_page_templates, the_rest_wiring_gives_the_database_load_this_reload)
{
    test_support::seam_override<database_neighbours> saved_db{db_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip{sip_neighbours};
    test_support::seam_override<call_object_services> saved_call{call_neighbours};
    test_support::seam_override<web_forms_neighbours> saved_forms{web_forms};
    wire_rest();
    EXPECT_EQ(db_neighbours.reload_web_file, &reload_web_file);
    // The template form of the web pages reloads a system file the same way.
    EXPECT_EQ(web_forms.reload_web_file_system, &reload_web_file_system);
    // Through the seam as the load calls it.
    post("pnp.xml", pnp_doc(pnp_file("first")));
    tables::webpages.set(system_row("pnp.xml"), "content", text(pnp_doc(pnp_file("second"))), true, false);
    db_neighbours.reload_web_file(0, shared_string("pnp.xml"));
    EXPECT_TRUE(has_rule(0, "second"));
    EXPECT_FALSE(has_rule(0, "first"));
}

} // namespace system_page_templates_test_cpp
