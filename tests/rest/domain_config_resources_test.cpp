// A domain's configuration as the hosting operator reads and replaces it
// (names, administrators, the 33 settings), and the domain
// administrators' own records: who may use them, what a change stores and
// what it leaves, and the passwords that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/password_rules.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/resources/domain_config_resources.h"
#include "rest/wire.h"

namespace domain_config_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Sends requests to a domain's config and admin paths under different kinds of login and compares
// the answers with the rows of tables::domains, tables::domain_alias and tables::admins. The
// fixture adds a second administrator to the domain and one to another domain, so that a change
// reaching too far shows up. Many case tables run against the same rows without a reset, so a
// later case builds on what the earlier ones stored and the order of the cases matters. This
// vector collects the calls to the replaced number normaliser, one "domain number" line each.
std::vector<std::string> normalised;

class domain_config_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        normalised.clear();
        // The pointer must be kept before the next statement overwrites it; TearDown puts it back,
        // so the fake does not outlive the test.
        saved_normalize_ = db_neighbours.normalize_phone_number;
        db_neighbours.normalize_phone_number = [](int32_t d, const shared_string& number) {
            normalised.push_back(std::to_string(d) + " " + str(number));
            return number;
        };
        // These values are what the test of the caller's own record expects to read back, and what
        // the replacing tests must see cleared.
        tables::admins.set(domain_admin_row, "email", "dom@pbx.test", false, false);
        tables::admins.set(domain_admin_row, "phone", "100", false, false);
        tables::admins.set(domain_admin_row, "adr", "", true, false);
        second_admin = add_admin("second", domain, "second-pw");
        foreign_admin = add_admin("foreign", other_domain, "foreign-pw");
        // With this setting filled, an unset "voice2text" is shown as "true"; the first test
        // counts on that.
        web_test::settings[367] = "key";
    }
    void TearDown() override
    {
        db_neighbours.normalize_phone_number = saved_normalize_;
        domain_admin_fixture::TearDown();
    }

    // Differs from system_admin() in one respect tested below: it still reaches a domain whose
    // "visible" is "false".
    http_request& main_admin() { return session_of_type(session_builtin_admin); }
    // A domain administrator's web session as the login makes it.
    http_request& admin_session(const char* name, int32_t of_domain, const char* domain_name)
    {
        return session_of_type(session_domain_admin, {{"domain", std::to_string(of_domain)},
                                                       {"login_name", std::string("[") + name + "@" + domain_name + "]"}});
    }
    // Gives one "name:password " entry for each administrator of the domain in table order, for
    // example "domadm:dom-pw second:second-pw ". One comparison thus covers who exists, in which
    // order and with which password; the trailing blank belongs to the expected text.
    static std::string admin_names(int32_t of_domain)
    {
        std::string out;
        for (int32_t r = tables::admins.first(); r > 0; r = tables::admins.next(r))
            if (tables::admins.get(r, "domain").to_int() == of_domain)
                out += str(tables::admins.get(r, "name")) + ":" + str(tables::admins.get(r, "password")) + " ";
        return out;
    }
    static std::string column(int32_t row, const char* name) { return str(tables::admins.get(row, name)); }
    std::string config_path = "/rest/domain/pbx.test/config";
    std::string admin_path = "/rest/domain/pbx.test/admin";

    int32_t second_admin = 0;
    int32_t foreign_admin = 0;

private:
    shared_string (*saved_normalize_)(int32_t, const shared_string&) = nullptr;
};

// ---- the configuration ----

TEST_F(domain_config_resources, get_lists_names_admins_and_every_setting)
{
    tables::domains.set(other_domain, "max_extensions", "20", true, false);
    std::string settings;
    // The expected text is built from the same key list, so the answer must show the settings in
    // that order, and the unset ones as empty strings.
    for (const char* key : domain_config_keys) {
        const std::string k = key;
        settings += ",\"" + k + "\":\"" + (k == "max_extensions" ? "20" : k == "voice2text" ? "true" : "") + "\"";
    }
    const answer a = call(system_admin(), "GET", "/rest/domain/other.test/config");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, R"({"primary":"other.test","alias":["other.test","other.example"],)"
                      R"("admins":[{"name":"foreign","email":"","phone":"","adr":""}])" +
                          settings + "}");
    // The password is never shown.
    EXPECT_EQ(call(system_admin(), "GET", config_path).body.find("pw"), std::string::npos);

    // Without a key the answer is "false" whatever is stored. With a key a stored value wins, even
    // "yes"; an empty one falls back to setting 368, and to "true" when that is absent too.
    struct case_ {
        const char* key;      // google_voice2text_key
        const char* fallback; // google_voice2text_default; nullptr: its default
        const char* stored;
        const char* shown;
    } cases[] = {
        {"", nullptr, "true", "false"},
        {"", nullptr, "", "false"},
        {"key", nullptr, "", "true"},
        {"key", "false", "", "false"},
        {"key", "false", "yes", "yes"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.key) + "/" + (k.fallback ? k.fallback : "-") + "/" + k.stored);
        web_test::settings[367] = k.key;
        // The settings outlive a round of the loop, so a case without a fallback has to erase the
        // entry, not just leave it alone.
        if (k.fallback)
            web_test::settings[368] = k.fallback;
        else
            web_test::settings.erase(368);
        tables::domains.set(domain, "voice2text", k.stored, true, false);
        const std::string body = call(system_admin(), "GET", config_path).body;
        EXPECT_NE(body.find(std::string("\"voice2text\":\"") + k.shown + "\""), std::string::npos) << body;
    }
}

TEST_F(domain_config_resources, settings_are_stored_only_as_json_strings)
{
    // Gives the third case something to clear: an empty string is stored as a value, while the
    // null beside it is not.
    tables::domains.set(domain, "max_calls", "5", true, false);
    // The cases build on each other: "20" is stored first, and the number 30 then leaves it at
    // "20". The "area_code" column stays empty although a string is sent, and the array in the
    // last case changes nothing.
    struct case_ {
        const char* body;
        const char* column;
        const char* stored;
    } cases[] = {
        {R"({"max_extensions":"20"})", "max_extensions", "20"},
        {R"({"max_extensions":30})", "max_extensions", "20"},
        {R"({"max_extensions":null,"max_calls":""})", "max_calls", ""},
        {R"({"area_code":"978"})", "area_code", ""},
        {R"({"visible":"false","parm1":"a\"b"})", "parm1", "a\"b"},
        {R"(["max_calls","9"])", "max_calls", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body);
        // The main administrator is needed here, because one of the cases sets "visible" to
        // "false" and a system administrator would get 403 from then on.
        const answer a = call(main_admin(), "POST", config_path, k.body);
        EXPECT_EQ(a.status, 200);
        // The answer is "ok" even when the body held nothing that could be stored.
        EXPECT_EQ(a.body, R"("ok")");
        EXPECT_EQ(str(tables::domains.get(domain, k.column)), k.stored);
    }
    EXPECT_EQ(str(tables::domains.get(domain, "visible")), "false");
    // Stored values come back as they were sent.
    const std::string body = call(main_admin(), "GET", config_path).body;
    EXPECT_NE(body.find(R"("parm1":"a\"b")"), std::string::npos) << body;
    // None of the bodies had an "admins" member, so the administrators are as they were.
    EXPECT_EQ(admin_names(domain), "domadm:dom-pw second:second-pw ");
}

TEST_F(domain_config_resources, names_replace_the_aliases_or_nothing_is_applied)
{
    // Had this part been applied, "max_calls" would be "7" and the administrators gone; the checks
    // in the loop look for exactly these two traces.
    const std::string rest_of_body = R"(,"max_calls":"7","admins":[])";
    // Refused are an empty label, a leading hyphen, letters outside ASCII, and a name the other
    // domain holds, compared without regard to case. Entries that are not strings are skipped, so
    // a list of a number and an object counts as empty.
    struct case_ {
        std::string aliases;
        const char* result;
    } cases[] = {
        {R"(["a..b.test"])", "invalid"},
        {R"(["-x.test"])", "invalid"},
        {R"(["mine.test","OTHER.example"])", "invalid"},
        {"[\"\xc3\xa9t\xc3\xa9.test\"]", "invalid"},
        {R"([])", "empty"},
        {R"([1,{"a":"b"}])", "empty"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.aliases);
        const answer a = call(system_admin(), "PUT", config_path, "{\"alias\":" + k.aliases + rest_of_body + "}");
        EXPECT_EQ(a.body, std::string("\"") + k.result + "\"");
        EXPECT_EQ(str(tables::domains.get(domain, "max_calls")), "");
        EXPECT_EQ(admin_names(domain), "domadm:dom-pw second:second-pw ");
    }
    // 10,000 names are checked as one list.
    std::string many = "[";
    for (int i = 0; i < 10000; ++i)
        many += std::string(i ? "," : "") + "\"n" + std::to_string(i) + ".test\"";
    // The bad name comes last, after 10,000 good ones, so storing names while still checking would
    // leave rows behind.
    many += ",\"bad..name\"]";
    EXPECT_EQ(call(system_admin(), "POST", config_path, "{\"alias\":" + many + "}").body, R"("invalid")");
    // The four aliases from before are still the whole table.
    EXPECT_EQ(tables::domain_alias.size(), 4);

    // The 7 is skipped, the names are stored in lower case, and the first of them becomes the
    // primary name.
    const answer ok = call(system_admin(), "POST", config_path, R"({"alias":["Main.Test",7,"SECOND.test"]})" "");
    EXPECT_EQ(ok.body, R"("ok")");
    const std::string body = call(system_admin(), "GET", "/rest/domain/main.test/config").body;
    // A search with rfind from position 0 can match just at the start, so this compares the
    // beginning of the body.
    EXPECT_EQ(body.rfind(R"({"primary":"main.test","alias":["main.test","second.test"],)", 0), 0u) << body;
    // The old name no longer leads to the domain, since the new list took the place of all its
    // aliases.
    EXPECT_EQ(call(system_admin(), "GET", config_path).status, 404);
}

TEST_F(domain_config_resources, admins_are_replaced_as_a_whole_and_weak_passwords_refused)
{
    web_test::settings[setting_password_policy] = "high";
    const char* strong = "Zq8#wT3!mK9$vB2@";
    const std::string body =
        std::string(R"({"admins":[)") +
        R"({"name":"domadm","phone":"200"},)"                          // kept, contact replaced
        R"({"name":"second","password":"","email":"s@x"},)"              // empty password refused
        R"({"name":"new1","password":")" + strong + R"(","adr":"10.0.0.1"},)" // created
        R"({"name":"weak","password":"abc"},)"                            // not created
        R"({"name":"nopass","email":"n@x"},)"                             // not created
        R"({"name":"","password":"x"})"                                   // skipped
        "]}";
    const answer a = call(system_admin(), "POST", config_path, body);
    EXPECT_EQ(a.body, R"("ok")");
    // The refused empty password leaves "second" with the old one but does not drop the entry: its
    // new email is stored, as checked below.
    EXPECT_EQ(admin_names(domain), std::string("domadm:dom-pw second:second-pw new1:") + strong + " ");
    EXPECT_EQ(column(domain_admin_row, "phone"), "200");
    EXPECT_EQ(column(domain_admin_row, "email"), "");
    EXPECT_EQ(column(second_admin, "email"), "s@x");
    // A weak password for an existing administrator is refused too; a
    // strong one is stored.
    call(system_admin(), "POST", config_path,
         R"({"admins":[{"name":"domadm","password":"abc"},{"name":"second","password":")" + std::string(strong) +
             R"("}]})");
    // "new1" is gone because the second list does not name it, while "domadm" stays with its old
    // password although the one sent was refused.
    EXPECT_EQ(admin_names(domain), std::string("domadm:dom-pw second:") + strong + " ");
    // No "admins": nobody changes; an empty list removes them all.
    call(system_admin(), "POST", config_path, R"({"max_calls":"3"})");
    EXPECT_EQ(admin_names(domain), std::string("domadm:dom-pw second:") + strong + " ");
    call(system_admin(), "POST", config_path, R"({"admins":[]})");
    EXPECT_EQ(admin_names(domain), "");
    EXPECT_EQ(admin_names(other_domain), "foreign:foreign-pw ");
}

TEST_F(domain_config_resources, country_code_normalises_the_numbers_again_even_unchanged)
{
    const int32_t entry = tables::adrbook.create(false);
    tables::adrbook.set(entry, "domain", shared_string(domain), false, false);
    tables::adrbook.set(entry, "display_number", "555 1234", true, false);
    // The code is set beforehand to the value posted later, so the call to the normaliser cannot
    // come from a changed value.
    tables::domains.set(domain, "country_code", "1", true, false);
    call(system_admin(), "POST", config_path, R"({"max_calls":"3"})");
    EXPECT_TRUE(normalised.empty());
    call(system_admin(), "POST", config_path, R"({"country_code":"1"})");
    // Searches for the entry's line instead of comparing the whole vector, so further numbers may
    // be handed over as well.
    EXPECT_NE(std::find(normalised.begin(), normalised.end(), std::to_string(domain) + " 555 1234"), normalised.end());
}

TEST_F(domain_config_resources, only_system_administrators_and_hidden_domains_for_the_main_one)
{
    // Logging in as a system administrator, by session or by basic credentials, is not enough for
    // a hidden domain. An empty "visible" counts as visible.
    struct case_ {
        const char* who;
        const char* visible;
        int status;
    } cases[] = {
        {"main", "false", 200},  {"system", "false", 403}, {"system", "", 200},
        {"system", "true", 200}, {"basic system", "false", 403}, {"domain", "", 403},
        {"basic domain", "", 403}, {"user", "", 403},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " visible=" + k.visible);
        tables::domains.set(domain, "visible", k.visible, true, false);
        const std::string who = k.who;
        // Called anew for each request, so that each one gets its own connection. The return type
        // is spelled out because a lambda would otherwise return a copy instead of the reference.
        auto caller = [&]() -> http_request& {
            return who == "main"           ? main_admin()
                   : who == "system"       ? system_admin()
                   : who == "basic system" ? basic("sysadm:sys-pw")
                   : who == "domain"       ? domain_admin()
                   : who == "basic domain" ? basic("domadm:dom-pw")
                                           : user_of(alice);
        };
        EXPECT_EQ(call(caller(), "GET", config_path).status, k.status);
        EXPECT_EQ(call(caller(), "POST", config_path, R"({"max_calls":"9"})").status, k.status);
        EXPECT_EQ(str(tables::domains.get(domain, "max_calls")), k.status == 200 ? "9" : "");
        // Clears the value a permitted caller stored; without this a refused caller in the next
        // round would find "9" and fail the check above.
        tables::domains.set(domain, "max_calls", "", true, false);
    }
    env->log->clear();
    EXPECT_EQ(call(main_admin(), "DELETE", config_path).status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

// ---- the administrators' own records ----

TEST_F(domain_config_resources, get_shows_the_callers_own_record_only)
{
    // The record is found through the login name of the session. Basic credentials and a system
    // administrator get an empty object, and so does a session for this domain whose name belongs
    // to an administrator of another one.
    struct case_ {
        std::string who;
        std::string body;
    } cases[] = {
        {"domadm", R"({"admin":{"name":"domadm","email":"dom@pbx.test","phone":"100","adr":""}})"},
        {"second", R"({"admin":{"name":"second","email":"","phone":"","adr":""}})"},
        {"foreign", R"({"admin":{}})"},
        {"basic", R"({"admin":{}})"},
        {"system", R"({"admin":{}})"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.who);
        http_request& c = k.who == "basic"    ? basic("domadm:dom-pw")
                          : k.who == "system" ? system_admin()
                          : k.who == "foreign" ? admin_session("foreign", domain, "pbx.test")
                                               : admin_session(k.who.c_str(), domain, "pbx.test");
        const answer a = call(c, "GET", admin_path);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.body);
    }
    // With its own domain in the session the same administrator is refused outright instead of
    // getting the empty object.
    EXPECT_EQ(call(admin_session("foreign", other_domain, "other.test"), "GET", admin_path).status, 403);
    EXPECT_EQ(call(user_of(alice), "GET", admin_path).status, 403);
}

TEST_F(domain_config_resources, post_changes_contact_data_and_sound_passwords_of_the_domain)
{
    web_test::settings[setting_password_policy] = "high";
    const std::string strong = "Zq8#wT3!mK9$vB2@";
    // A row of 0 means that there is no record to look at afterwards. The result is "ok" when the
    // record changed and empty when it did not: phone "300" sent again with a refused password
    // changes nothing, while "301" with an empty password still changes the phone.
    struct case_ {
        std::string admin;
        const char* result;
        int32_t row;
        std::string password, email, phone, adr;
    } cases[] = {
        // Only the phone: the other contact data is cleared, the password kept.
        {R"({"name":"domadm","phone":"300"})", "ok", domain_admin_row, "dom-pw", "", "300", ""},
        {R"({"name":"domadm","phone":"300","password":"abc"})", "", domain_admin_row, "dom-pw", "", "300", ""},
        {R"({"name":"domadm","phone":"300","password":""})", "", domain_admin_row, "dom-pw", "", "300", ""},
        {R"({"name":"domadm","phone":"301","password":""})", "ok", domain_admin_row, "dom-pw", "", "301", ""},
        {R"({"name":"second","email":"e","adr":"a","password":")" + strong + "\"}", "ok", second_admin, strong, "e", "",
         "a"},
        {R"({"name":"foreign","phone":"9","password":")" + strong + "\"}", "", foreign_admin, "foreign-pw", "", "", ""},
        {R"({"name":"nobody","password":")" + strong + "\"}", "", 0, "", "", "", ""},
        {R"({"phone":"9"})", "", 0, "", "", "", ""},
    };
    const int32_t rows = tables::admins.size();
    for (const case_& k : cases) {
        SCOPED_TRACE(k.admin);
        const answer a = call(domain_admin(), "POST", admin_path, "{\"admin\":" + k.admin + "}");
        // A refused change is told by the empty string in the body, not by the status.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, std::string("\"") + k.result + "\"");
        if (k.row) {
            EXPECT_EQ(column(k.row, "password"), k.password);
            EXPECT_EQ(column(k.row, "email"), k.email);
            EXPECT_EQ(column(k.row, "phone"), k.phone);
            EXPECT_EQ(column(k.row, "adr"), k.adr);
        }
    }
    // Unlike the configuration, this path creates no administrator for an unknown name such as
    // "nobody".
    EXPECT_EQ(tables::admins.size(), rows);
    // None of these has an object under "admin". The third would set the phone to "1" if the
    // fields were read from the top level, which the check for "301" after the loop rules out.
    for (const char* body : {"[]", R"({"admin":"domadm"})", R"({"name":"domadm","phone":"1"})", "x"}) {
        SCOPED_TRACE(body);
        // PUT is accepted like POST here: the body is the empty result, not a refusal of the
        // method.
        EXPECT_EQ(call(domain_admin(), "PUT", admin_path, body).body, "\"\"");
    }
    EXPECT_EQ(column(domain_admin_row, "phone"), "301");
    // Emptied first, so the message found below must come from the DELETE.
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "DELETE", admin_path).status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

} // namespace domain_config_resources_test_cpp
