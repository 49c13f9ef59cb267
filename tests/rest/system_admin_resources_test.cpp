// The system scope's administration over REST: /rest/system/administrators,
// /rest/system/config and /rest/system/failover.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/failover.h"
#include "core/json_value.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "domain_admin_fixture.h"
#include "rest/neighbours.h"

namespace system_admin_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Sends requests to the three system routes as callers of different rank and checks the answers
// against the tables, the settings and the files written. A caller is a session or Basic
// credentials, passed to call(). Which administrator it stands for matters: for the main login,
// config works on the global settings for the built-in administrator, but on the caller's own row
// for one from tables::admins. The tests change process-wide state such as global_settings, so
// some of them note values first to compare or restore them.
class system_admin_resources : public domain_admin_fixture {
protected:
    static std::string admin_field(int32_t row, const char* column) { return str(tables::admins.get(row, column)); }
    static int32_t admin_named(const char* name)
    {
        // System administrators are the rows with an empty domain, so a domain's administrator of
        // the same name is not found. A result of 0 or less means there is no such row.
        return tables::admins.find2(shared_string("name"), shared_string(name), shared_string("domain"),
                                    shared_string());
    }
    // A session of an administrator of "admins": the fixture's "sysadm".
    http_request& system_admin_row_session()
    {
        http_request& c = session_of_type(session_system_admin);
        // The row number makes the session stand for one particular administrator of the table;
        // without it config could not tell whose name and password are meant.
        c.get_session().admin_row = system_admin_row;
        return c;
    }
    // The address in the session is the one that the log line about a changed password is expected
    // to show.
    http_request& main_admin() { return session_of_type(session_builtin_admin, {{"ipadr", "192.0.2.77"}}); }
    static int count_members(const std::string& body)
    {
        const json_value v{text(body)};
        // Anything but an object gives -1, so a list or broken JSON cannot pass for an object with
        // no members.
        return v.type == json_object ? int(v.object.size()) : -1;
    }
};

TEST_F(system_admin_resources, administrators_list_only_system_rows_and_never_a_password)
{
    // The email shows that a filled column is listed, while "phone" and "adr" appear as empty
    // strings. The fixture's domain administrator is missing from the expected list, and so is any
    // password member.
    tables::admins.set(system_admin_row, "email", "s@x", true, false);
    const answer got = call(system_admin(), "GET", "/rest/system/administrators");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "[{\"name\":\"sysadm\",\"email\":\"s@x\",\"phone\":\"\",\"adr\":\"\"}]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/administrators").status, 403);
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/administrators").status, 404);
}

TEST_F(system_admin_resources, administrators_put_replaces_the_set_and_keeps_unnamed_passwords)
{
    // This name is absent from the body below, so the row has to be gone afterwards.
    const int32_t dropped = add_admin("dropme", 0, "x");
    // One body covers the cases of the replacement. "sysadm" exists and may omit the password. A
    // new name needs a password that is a string, so "nopass" and "num" are skipped, while the
    // empty one of "@lead" is enough. An "@" is accepted at the start of a name but not inside it,
    // as in "a@b". The empty name and the 17 are passed over without spoiling the rest.
    const answer got = call(main_admin(), "PUT", "/rest/system/administrators",
                            "[{\"name\":\"sysadm\",\"email\":\"new@x\",\"phone\":7},"
                            "{\"name\":\"fresh\",\"password\":\"pw\",\"adr\":\"10.0.0.1\"},"
                            "{\"name\":\"nopass\"},"
                            "{\"name\":\"num\",\"password\":5},"
                            "{\"name\":\"a@b\",\"password\":\"pw\"},"
                            "{\"name\":\"@lead\",\"password\":\"\"},"
                            "{\"name\":\"\",\"password\":\"pw\"},"
                            "17]");
    EXPECT_EQ(got.status, 200);
    // Skipped entries are not reported; the answer is the same empty object as for a body taken in
    // full.
    EXPECT_EQ(got.body, "{}");
    // The existing administrator keeps his password; absent members empty.
    EXPECT_EQ(admin_field(system_admin_row, "password"), "sys-pw");
    EXPECT_EQ(admin_field(system_admin_row, "email"), "new@x");
    // The posted 7 is not a string and therefore counts as empty.
    EXPECT_EQ(admin_field(system_admin_row, "phone"), "");
    const int32_t fresh = admin_named("fresh");
    // Fatal, because the following lines read columns of this row.
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(admin_field(fresh, "password"), "pw");
    EXPECT_EQ(admin_field(fresh, "adr"), "10.0.0.1");
    EXPECT_GT(admin_named("@lead"), 0);
    for (const char* skipped : {"nopass", "num", "a@b", ""})
        EXPECT_LE(admin_named(skipped), 0) << skipped;
    EXPECT_FALSE(tables::admins.exists(dropped));
    // Replacing the system's set must not reach the administrators of a domain, though they live
    // in the same table.
    EXPECT_TRUE(tables::admins.exists(domain_admin_row));

    // A body that is no array changes nothing; an empty array deletes every
    // system administrator, never a domain's.
    EXPECT_EQ(call(main_admin(), "POST", "/rest/system/administrators", "{\"name\":\"x\"").body, "{}");
    // The body before was cut off and not an array; had it been taken for an empty set, this row
    // would be gone.
    EXPECT_TRUE(tables::admins.exists(fresh));
    EXPECT_EQ(call(main_admin(), "PUT", "/rest/system/administrators", "[]").body, "{}");
    EXPECT_FALSE(tables::admins.exists(fresh));
    EXPECT_FALSE(tables::admins.exists(system_admin_row));
    EXPECT_TRUE(tables::admins.exists(domain_admin_row));
}

TEST_F(system_admin_resources, config_answers_every_setting_to_administrators_and_five_to_anybody_else)
{
    // A name unlike "sysadm" lets the checks below tell the global setting from the name in an
    // administrator's row.
    global_settings.values[setting_pw_user] = "boss";
    const answer all = call(main_admin(), "GET", "/rest/system/config");
    EXPECT_EQ(all.status, 200);
    // Every setting that has a name, once; the places without a name are
    // no settings and not listed.
    int named = 0;
    for (int index = 0; index < setting_count; ++index)
        named += global_settings.names[index].empty() ? 0 : 1;
    // Makes sure that places without a name do exist; otherwise the count below would say nothing
    // about leaving them out.
    EXPECT_LT(named, setting_count);
    EXPECT_EQ(count_members(all.body), named);
    // A place without a name would show up as a member with an empty key.
    EXPECT_EQ(all.body.find("\"\":"), std::string::npos);
    // false stands in for a value that is withheld, so a client can see the setting exists without
    // learning its content.
    EXPECT_NE(all.body.find("\"pw_pass\":false"), std::string::npos);
    EXPECT_NE(all.body.find("\"pw_user\":\"boss\""), std::string::npos);
    // These names are spelled out on purpose beside the loop that follows. That loop asks
    // ctrl_is_encrypted_setting, so a setting that lost its mark would drop out of it unnoticed,
    // but not out of this list.
    for (const char* secret : {"location_password", "soap_cdr_password", "acme_private", "dns_private",
                               "dns_password", "email_pass", "billing_secret", "provpass", "provpass2", "provpass3",
                               "provpass4", "provpass5", "provpass6", "provpass7", "provpass9", "sms_password",
                               "truecnam_password"})
        EXPECT_NE(all.body.find("\"" + std::string(secret) + "\":false"), std::string::npos) << secret;
    for (int index = 0; index < setting_count; ++index)
        if (ctrl_is_encrypted_setting(index) && !global_settings.names[index].empty())
            EXPECT_NE(all.body.find("\"" + str(global_settings.names[index]) + "\":false"), std::string::npos) << index;
    const json_value parsed{text(all.body)};
    EXPECT_EQ(parsed.type, json_object);
    // Index order: the first member is setting 0, the last setting 400.
    EXPECT_EQ(all.body.rfind("{\"" + str(global_settings.names[0]) + "\":", 0), 0u);

    // An administrator of "admins" sees his own name, by session and by
    // Basic credentials alike.
    for (const bool by_basic : {false, true}) {
        http_request& who = by_basic ? basic("sysadm:sys-pw") : system_admin_row_session();
        const answer own = call(who, "GET", "/rest/system/config");
        // The setting itself still holds "boss"; the answer puts the caller's own name in its
        // place.
        EXPECT_NE(own.body.find("\"pw_user\":\"sysadm\""), std::string::npos) << by_basic;
    }

    // A domain administrator gets no more here than a caller without any session.
    for (const bool logged_in : {false, true}) {
        const answer pub = call(logged_in ? domain_admin() : no_session(), "GET", "/rest/system/config");
        EXPECT_EQ(pub.status, 200);
        const json_value v{text(pub.body)};
        ASSERT_EQ(v.type, json_object) << pub.body;
        EXPECT_EQ(pub.body.rfind("{\"app_link\":", 0), 0u);
        // Exactly five members, together with the five names looked up below, rules out any
        // further setting in the public answer.
        EXPECT_EQ(count_members(pub.body), 5);
        for (const char* name : {"app_link", "app_login_text", "app_copyright", "app_doc", "app_product"})
            EXPECT_EQ(v.object.count(shared_string(name)), 1u) << name;
    }
    // Reading is open to everybody, writing is not.
    EXPECT_EQ(call(no_session(), "PUT", "/rest/system/config", "{}").status, 403);
    EXPECT_EQ(call(main_admin(), "DELETE", "/rest/system/config").status, 404);
}

TEST_F(system_admin_resources, config_post_sets_by_name_and_the_main_password_as_a_digest)
{
    // The line about the password is logged under the app category, so that one has to be captured
    // too.
    env->log->also(log_category_app, 0);
    // "APP_DOC" is found in spite of its case, the number 7 is stored as an empty text, and the
    // unknown name is ignored without failing the other settings.
    const answer got = call(main_admin(), "POST", "/rest/system/config",
                            "{\"APP_DOC\":\"doc \\\"q\\\"\",\"app_product\":7,\"no_such_thing\":\"x\","
                            "\"pw_pass\":\"secret\"}");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{}");
    EXPECT_EQ(str(settings_store_read(ctrl_find_setting("app_doc"))), "doc \"q\"");
    EXPECT_EQ(str(settings_store_read(ctrl_find_setting("app_product"))), "");
    // The main password is kept as the hex MD5 digest of the text, not as the text itself.
    EXPECT_EQ(str(settings_store_read(setting_pw_pass)), str(md5_hex(shared_string("secret"))));
    EXPECT_TRUE(env->log->has("0 Admininistrator password changed from 192.0.2.77", log_category_app))
        << env->log->all();
    // The settings file holds the change.
    std::ifstream file("pbx.xml");
    std::stringstream saved;
    saved << file.rdbuf();
    EXPECT_NE(saved.str().find("doc"), std::string::npos);

    // An empty password is stored empty, not as the digest of an empty text.
    call(main_admin(), "POST", "/rest/system/config", "{\"pw_pass\":\"\"}");
    EXPECT_EQ(str(settings_store_read(setting_pw_pass)), "");
}

// An administrator of "admins" changes his own row, whether he comes with
// a session or with Basic credentials; the main administrator's name and
// password stay.
TEST_F(system_admin_resources, config_post_of_the_main_login_by_an_admins_row_changes_only_that_row)
{
    global_settings.values[setting_pw_user] = "boss";
    // Noted beforehand, so the comparison holds whatever the password setting contains at this
    // point.
    const std::string digest_before = str(settings_store_read(setting_pw_pass));
    struct case_ {
        const char* label;
        bool basic;
    };
    for (const case_ c : {case_{"session", false}, case_{"basic", true}}) {
        // The first round renames the row to "mine" and changes its password, so both are put
        // back; otherwise the Basic login of the second round would not match.
        tables::admins.set(system_admin_row, "name", "sysadm", false, false);
        tables::admins.set(system_admin_row, "password", "sys-pw", true, false);
        http_request& who = c.basic ? basic("sysadm:sys-pw") : system_admin_row_session();
        call(who, "POST", "/rest/system/config", "{\"pw_user\":\"mine\",\"pw_pass\":\"new-pw\"}");
        EXPECT_EQ(admin_field(system_admin_row, "name"), "mine") << c.label;
        // In the table the password is stored as posted, unlike the main administrator's digest.
        EXPECT_EQ(admin_field(system_admin_row, "password"), "new-pw") << c.label;
        EXPECT_EQ(str(global_settings.values[setting_pw_user]), "boss") << c.label;
        EXPECT_EQ(str(settings_store_read(setting_pw_pass)), digest_before) << c.label;
    }
}

// The key of the stored secrets never leaves the exchange: read, it
// answers false like a secret; a body that names it, in any case, is
// refused whole and changes nothing, the main administrator's included.
TEST_F(system_admin_resources, config_never_hands_out_or_takes_the_table_key)
{
    // The setting belongs to the whole process, so the old value is kept and written back at the
    // end.
    const std::string key = str(settings_store_read(setting_random));
    // A value that is easy to search for: the check on the answer looks for a piece of it, so a
    // partial leak would be noticed too.
    global_settings.values[setting_random] = "c2VjcmV0a2V5c2VjcmV0a2V5";
    for (const bool main : {true, false}) {
        SCOPED_TRACE(main);
        http_request& who = main ? main_admin() : system_admin_row_session();
        const answer all = call(who, "GET", "/rest/system/config");
        EXPECT_NE(all.body.find("\"random\":false"), std::string::npos);
        EXPECT_EQ(all.body.find("c2VjcmV0a2V5"), std::string::npos);
        env->log->clear();
        // "app_doc" comes before the key in this body. Its value must not change either, so the
        // refusal has to be decided before the first setting is written.
        const answer set = call(main ? main_admin() : system_admin_row_session(), "POST", "/rest/system/config",
                                "{\"app_doc\":\"changed\",\"RANDOM\":\"a25vd24ga2V5\"}");
        EXPECT_EQ(set.status, 403);
        EXPECT_TRUE(env->log->has("4 REST: The table key \"random\" is not set through the configuration"))
            << env->log->all();
        EXPECT_EQ(str(settings_store_read(setting_random)), "c2VjcmV0a2V5c2VjcmV0a2V5");
        EXPECT_NE(str(settings_store_read(ctrl_find_setting("app_doc"))), "changed");
    }
    global_settings.values[setting_random] = text(key);
}

TEST_F(system_admin_resources, config_bodies_that_do_not_parse_change_nothing)
{
    // Nothing, cut-off JSON, and whole JSON of the wrong type: each is answered like a success,
    // with 200 and an empty object.
    for (const char* body : {"", "[", "\"text\"", "{\"app_doc\":", "[1,2]"}) {
        const answer got = call(main_admin(), "POST", "/rest/system/config", body);
        EXPECT_EQ(got.status, 200) << body;
        EXPECT_EQ(got.body, "{}") << body;
    }
}

TEST_F(system_admin_resources, failover_takes_string_numbers_only_and_writes_a_file_python_parses)
{
    // The route reaches failover through these hooks, so the real functions are put in and the
    // test runs down to the file.
    rest_hooks.failover_json = failover_json;
    rest_hooks.failover_update = failover_update;
    const answer before = call(main_admin(), "GET", "/rest/system/failover");
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body.rfind("{\"interval\":", 0), 0u) << before.body;

    // The numbers are posted as text and come back as JSON numbers: "30" is read as 30.
    const answer took = call(main_admin(), "POST", "/rest/system/failover",
                             "{\"interval\":\"30\",\"failures\":\"4\",\"primary\":\"http://p/\","
                             "\"actionurl\":{\"a\":\"b\"}}");
    EXPECT_EQ(took.body, "true");
    // Here the numbers are JSON numbers and are passed over, although the answer is still "true".
    // The 9 would show in the next GET, which has to report 4 failures.
    const answer ignored = call(main_admin(), "PUT", "/rest/system/failover", "{\"interval\":30,\"failures\":9}");
    EXPECT_EQ(ignored.body, "true");
    EXPECT_EQ(call(main_admin(), "POST", "/rest/system/failover", "not json").body, "true");
    const std::string now = call(main_admin(), "GET", "/rest/system/failover").body;
    EXPECT_NE(now.find("\"interval\":30,\"failures\":4,\"primary\":\"http://p/\""), std::string::npos) << now;
    EXPECT_NE(now.find("\"actionurl\":{\"a\":\"b\"}"), std::string::npos) << now;

    // A second XML parser reads the file, so the check does not depend on the program's own
    // reader. A parse error or a wrong root tag ends python with a status other than 0.
    const std::string command =
        "python3 -c \"import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
        "assert r.tag=='Failover'; print(r.find('Interval').text, r.find('Failures').text, "
        "r.find('Primary').text, r.find('ActionUrl') is not None, r.find('Validate') is not None)\" ";
    FILE* p = popen((command + failover_file_name).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    // The result is kept and asserted after pclose, so the pipe is closed even when nothing could
    // be read.
    const bool read = fgets(line, sizeof line, p) != nullptr;
    EXPECT_EQ(pclose(p), 0);
    ASSERT_TRUE(read);
    // "Validate" was never posted, yet its element is expected in the file just like "ActionUrl".
    EXPECT_EQ(std::string(line), "30 4 http://p/ True True\n");

    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/failover").status, 403);
    EXPECT_EQ(call(main_admin(), "DELETE", "/rest/system/failover").status, 404);
}

} // namespace system_admin_resources_test_cpp
