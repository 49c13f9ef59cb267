// The settings resources of a domain's administration: the domain's own
// settings (/rest/domain/<d>/settings) and the settings of one account
// (/rest/domain/<d>/user_settings/<account>), who sees which columns and
// what a change does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "links/pms/pms.h"
#include "support/free_ports.h"

namespace domain_settings_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// This is a plain substring match, so an expected part must carry the answer's exact JSON
// escaping. A leading comma or a closing brace in the part also pins where it stands.
bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// The helpers read the tables directly and not through REST, so a test compares what was stored
// with what the request answered.
class domain_settings_resources : public domain_admin_fixture {
protected:
    // The audit texts of the account, oldest first.
    static std::vector<std::string> audit(int32_t account)
    {
        std::vector<std::string> out;
        // The "u" column holds the account's number as text, hence the shared_string key. An
        // account without entries gives an empty vector.
        const resultset rows = tables::extlog.list("u", shared_string(account));
        // The row ids end with one that is not positive, which is the loop's only stop condition.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(tables::extlog.get(*it, "m")));
        return out;
    }
    // Each name comes back as "name/type" in list order, so one comparison of vectors checks the
    // names, their types and their order.
    static std::vector<std::string> names_of(int32_t account)
    {
        std::vector<std::string> out;
        const resultset rows = tables::user_alias.list("user", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(tables::user_alias.get(*it, "name")) + "/" +
                          str(tables::user_alias.get(*it, "type")));
        return out;
    }
    std::string primary_of(int32_t account)
    {
        // The primary name takes two steps: the account's "alias" column holds the row number of a
        // user_alias row, and that row holds the name itself.
        return str(tables::user_alias.get(tables::users.get(account, "alias").to_int(), "name"));
    }
};

// ---- the domain's settings ----

TEST_F(domain_settings_resources, domain_get_hides_secrets_and_billing_by_who_asks)
{
    tables::domains.set(domain, "email_pass", "mail-secret", false, false);
    tables::domains.set(domain, "bill_plan", "gold", false, false);
    tables::domains.set(domain, "display", "Main \"office\"", true, false);
    tables::admins.set(domain_admin_row, "email", "dom@pbx.test", true, false);
    // Three separate conditions are at work. Secrets need a system administrator and setting 122
    // at "true", billing needs only the system administrator, and the administrator's own row
    // needs a domain administrator with a session, which Basic credentials do not give.
    struct case_ {
        const char* who;
        const char* show_passwords;
        bool secrets, billing, own_row;
    } cases[] = {
        {"domain admin", "true", false, false, true},
        {"system admin", "false", false, true, false},
        {"system admin", "true", true, true, false},
        {"domain admin by Basic", "true", false, false, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " " + k.show_passwords);
        // This must be set before the call, since the answer depends on it: the two system
        // administrator rows differ in nothing else, and only the "true" one shows the mail
        // password.
        web_test::settings[122] = k.show_passwords;
        const std::string who = k.who;
        http_request& c = who == "domain admin"   ? domain_admin()
                          : who == "system admin" ? system_admin()
                                                  : basic("domadm:dom-pw");
        const answer a = call(c, "GET", "/rest/domain/pbx.test/settings");
        ASSERT_EQ(a.status, 200);
        // Comparing has() with the flag checks both directions: the secret must be there when the
        // flag is true and must be absent when it is false.
        EXPECT_EQ(has(a.body, "\"email_pass\":\"mail-secret\""), k.secrets) << a.body;
        EXPECT_EQ(has(a.body, "\"bill_plan\":\"gold\""), k.billing);
        // The three members are matched as one run, so they must stand next to each other in this
        // order. Only the email was stored above, so phone and adr come out empty.
        EXPECT_EQ(has(a.body, "\"email\":\"dom@pbx.test\",\"phone\":\"\",\"adr\":\"\""), k.own_row) << a.body;
        // The stored quotes must come back with a backslash before each, or the display name would
        // end the JSON string early.
        EXPECT_TRUE(has(a.body, "\"display\":\"Main \\\"office\\\"\""));
        // The closing brace in the pattern makes these two members the last of the answer, after
        // the domain's columns.
        EXPECT_TRUE(has(a.body, ",\"email_global\":\"false\",\"spam_provider\":\"\"}")) << a.body;
        // Byte-wise column order.
        EXPECT_LT(a.body.find("\"display\""), a.body.find("\"max_extensions\""));
        EXPECT_LT(a.body.find("\"area_code\""), a.body.find("\"country_code\""));
    }
}

TEST_F(domain_settings_resources, domain_post_stores_what_the_caller_may_change)
{
    // A known start value lets the refused change show: "10" must still be there after "1000" was
    // posted.
    tables::domains.set(domain, "max_extensions", "10", true, false);
    // One body mixes members with different fates. The limit, the number 50 and the unknown name
    // are dropped without an error, display goes to the domain, and email and password go to the
    // administrator's own row. The answer is 200 with an empty object all the same.
    const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/settings",
                          "{\"max_extensions\":\"1000\",\"display\":\"New\",\"mb_size\":50,\"nonsense\":\"x\","
                          "\"email\":\"me@pbx.test\",\"password\":\"new-dom-pw\"}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
    EXPECT_EQ(str(tables::domains.get(domain, "max_extensions")), "10");
    EXPECT_EQ(str(tables::domains.get(domain, "display")), "New");
    // mb_size was posted as a JSON number and not as a string, and the column stays empty.
    EXPECT_EQ(str(tables::domains.get(domain, "mb_size")), "");
    EXPECT_EQ(str(tables::admins.get(domain_admin_row, "email")), "me@pbx.test");
    EXPECT_EQ(str(tables::admins.get(domain_admin_row, "password")), "new-dom-pw");
    // The domain's table has no such column, so the posted password can only have landed in the
    // administrator's row.
    EXPECT_FALSE(tables::domains.has_column("password"));

    // A system administrator changes the limit; without a session the
    // administrator fields change nothing.
    call(system_admin(), "PUT", "/rest/domain/pbx.test/settings", "{\"max_extensions\":\"1000\"}");
    // PUT stores just as POST does, and the same value that was dropped for the domain
    // administrator is taken here.
    EXPECT_EQ(str(tables::domains.get(domain, "max_extensions")), "1000");
    // The Basic credentials already use the password changed above. The administrator row must
    // keep that one and not take "x".
    call(basic("domadm:new-dom-pw"), "POST", "/rest/domain/pbx.test/settings", "{\"password\":\"x\"}");
    EXPECT_EQ(str(tables::admins.get(domain_admin_row, "password")), "new-dom-pw");

    // Broken JSON, an array and a bare string are all treated as a body with nothing to store: the
    // answer is still "{}" and display keeps its earlier value.
    for (const char* body : {"not json", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/settings", body).body, "{}");
        EXPECT_EQ(str(tables::domains.get(domain, "display")), "New");
    }
}

TEST_F(domain_settings_resources, domain_post_runs_the_follow_ups_once_with_the_values_stored_then)
{
    // These two are stored before the request so that they differ from the posted ones. The link
    // below then shows which values it was opened with.
    tables::domains.set(domain, "uhll_dmm", "old-dmm", false, false);
    tables::domains.set(domain, "uhll_type", "old-type", true, false);
    // The hotel link opens toward a closed loopback port: the link is kept
    // (it reconnects later) with the values stored when the address came.
    const std::string pms = "127.0.0.1:" + std::to_string(net_test::free_port(SOCK_STREAM));
    // The link is opened before the posted uhll_dmm and uhll_type count, so it carries "old-dmm"
    // and "old-type" although the same body brings new ones. Storing first and opening afterwards
    // would fail the checks on the link.
    call(domain_admin(), "POST", "/rest/domain/pbx.test/settings",
         "{\"uhll_adr\":\"" + pms + "\",\"uhll_dmm\":\"new-dmm\",\"uhll_type\":\"new-type\",\"pickups\":\"40 42\"}");
    const pms_connection* link = pms_find(domain);
    // A failed ASSERT leaves the test here, which keeps the lines below from reading through a
    // null pointer.
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(str(link->address), pms);
    EXPECT_EQ(str(link->dmm), "old-dmm");
    EXPECT_EQ(str(link->protocol), "old-type");
    // An empty address removes the link, after which pms_find gives null for this domain.
    call(domain_admin(), "POST", "/rest/domain/pbx.test/settings", "{\"uhll_adr\":\"\"}");
    EXPECT_EQ(pms_find(domain), nullptr);
    // This member came with the first of the two requests; the second one, which named only the
    // address, left it alone.
    EXPECT_EQ(str(tables::domains.get(domain, "pickups")), "40 42");

    // Both codes at once normalise the numbers once, as one code does.
    static int normalised = 0;
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& n) {
        ++normalised;
        return n;
    };
    // A static counter outlives one run of the test, so it is set back before each measured
    // request.
    normalised = 0;
    call(domain_admin(), "POST", "/rest/domain/pbx.test/settings", "{\"country_code\":\"49\"}");
    const int once = normalised;
    normalised = 0;
    // If each code started its own pass, two codes would count twice as many calls as one, for
    // example 6 against 3.
    call(domain_admin(), "POST", "/rest/domain/pbx.test/settings", "{\"area_code\":\"30\",\"country_code\":\"1\"}");
    // Without this check the comparison below would also hold for zero calls on both sides, that
    // is, with no normalisation at all.
    EXPECT_GT(once, 0);
    EXPECT_EQ(normalised, once);

    call(domain_admin(), "POST", "/rest/domain/pbx.test/settings", "{\"log_level\":\"length=42\"}");
    // The text "length=42" has to be parsed and handed on to the domain's log store at once; a
    // stored column alone would not change max_count.
    EXPECT_EQ(log_domain_store(domain).max_count.load(), 42);
}

TEST_F(domain_settings_resources, domain_refuses_strangers_and_unsupported_methods)
{
    // The log is opened before the requests so that the line written for the DELETE is caught in
    // it.
    env->log.emplace(log_category_webserver, 4);
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/settings").status, 403);
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/domain/pbx.test/settings", "{\"display\":\"x\"}").status, 403);
    // The refused POST carried a display name, and the column is still empty: the refusal comes
    // before the write.
    EXPECT_EQ(str(tables::domains.get(domain, "display")), "");
    // An administrator with the right to the domain gets 404 for an unsupported method, unlike the
    // strangers' 403.
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/settings").status, 404);
    // back() takes the newest line, so no other logging request may be put between the DELETE and
    // this check.
    EXPECT_NE(env->log->lines(log_category_webserver).back().find("REST: Unsupported call for domain settings"),
              std::string::npos);
}

// ---- one account's settings ----

TEST_F(domain_settings_resources, account_get_lists_type_columns_then_account_columns_then_names)
{
    // The account's data lies in two tables: set_ext fills the row of its type and set_user the
    // row in users. The order check further down relies on one value from each.
    set_ext(alice, "first_name", "Alice");
    set_ext(alice, "password", "sip-secret");
    // The URL carries a user and a password, so the whole member counts as a secret and is left
    // out for those who may not see passwords.
    set_user(alice, "acturl_call", "https://u:p@crm.example/");
    set_user(alice, "department", "Sales");
    // The account already has the name "40", so this one must come second in the alias array.
    add_alias(alice, "alice");
    // Two phones are needed to show how they are joined: one string with a space between the
    // addresses, not an array.
    add_phone(alice, "0004F2000001");
    add_phone(alice, "0004F2000002");
    struct case_ {
        const char* who;
        const char* show;
        bool secrets;
    } cases[] = {
        {"domain admin", "true", false},
        {"system admin", "false", false},
        {"system admin", "true", true},
    };
    // As with the domain, a system administrator alone is not enough for the secrets: setting 122
    // must be "true" as well.
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " " + k.show);
        web_test::settings[122] = k.show;
        http_request& c = std::string(k.who) == "domain admin" ? domain_admin() : system_admin();
        const answer a = call(c, "GET", "/rest/domain/pbx.test/user_settings/40");
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(has(a.body, "\"password\":\"sip-secret\""), k.secrets);
        EXPECT_EQ(has(a.body, "\"web_pass\":\"alice-pw\""), k.secrets);
        EXPECT_EQ(has(a.body, "\"acturl_call\""), k.secrets) << a.body;
        // The pattern starts with a comma and ends with the closing brace, so the names and the
        // phones must be the very end of the answer.
        EXPECT_TRUE(has(a.body, ",\"alias\":[\"40\",\"alice\"],\"mac\":\"0004F2000001 0004F2000002\"}")) << a.body;
        EXPECT_LT(a.body.find("\"first_name\":\"Alice\""), a.body.find("\"department\":\"Sales\""));
        // dial_plan is a column of both tables and is listed twice.
        EXPECT_NE(a.body.find("\"dial_plan\""), a.body.rfind("\"dial_plan\""));
        // "domain" is a column of "extensions" too; "type" and "id" are not.
        EXPECT_EQ(a.body.find("\"domain\""), a.body.rfind("\"domain\""));
        // Both names are searched for with their quotes, so a longer column name that merely
        // contains "id" or "type" does not count as a hit.
        for (const char* hidden : {"\"type\"", "\"id\""})
            EXPECT_FALSE(has(a.body, hidden)) << hidden;
    }

    // The time is fixed before the request, since the answer for a service flag ends with it and
    // is compared as text.
    accounts_test::local_numeric = "2021 01 01 00:00:00 6";
    const int32_t flag = add_account(domain, "srvflags", "90");
    (void)flag;
    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/user_settings/90");
    // For this type "time" follows the names where an extension has "mac".
    EXPECT_TRUE(has(a.body, "\"alias\":[\"90\"],\"time\":\"2021 01 01 00:00:00 6\"}")) << a.body;
    const std::string group = call(domain_admin(), "GET", "/rest/domain/pbx.test/user_settings/80").body;
    const std::string tail = ",\"alias\":[\"80\"]}";
    // The sizes are unsigned, so a body shorter than the tail would make the subtraction below
    // wrap round to a huge offset. The ASSERT stops the test first.
    ASSERT_GT(group.size(), tail.size());
    // Account 80 has neither "mac" nor "time": its answer ends directly after the names.
    EXPECT_EQ(group.substr(group.size() - tail.size()), tail) << group;
}

TEST_F(domain_settings_resources, account_post_alias_keeps_owned_names_and_replaces_the_primary)
{
    // Carol takes this number first, so that the request below asks for a name that already
    // belongs to another account.
    const int32_t plus_other = add_alias(carol, "+4930999");
    (void)plus_other;
    const std::string path = "/rest/domain/pbx.test/user_settings/40";
    // " Front " is trimmed and put in lower case. "42", carol's "+4930999", the empty text and the
    // number 7 are dropped one by one without refusing the rest, so four of the eight entries
    // remain.
    EXPECT_EQ(call(domain_admin(), "POST", path,
                   "{\"alias\":[\" Front \",\"42\",\"+4930999\",\"abcdef\",\"abcde\",\"\",7,\"+4930555\"]}")
                  .body,
              "{}");
    // The old name "40" is gone, as the list replaces the names and does not add to them. In these
    // examples the five-character names become "acc", and those of six or more characters become
    // "did".
    EXPECT_EQ(names_of(alice),
              (std::vector<std::string>{"front/acc", "abcdef/did", "abcde/acc", "+4930555/did"}));
    // The former primary was not in the posted list, so the first usable name takes its place.
    EXPECT_EQ(primary_of(alice), "front");
    // The whole change makes one line, with the names as they were stored and in posted order, not
    // one line for each name.
    EXPECT_EQ(audit(alice), (std::vector<std::string>{"Change alias: front abcdef abcde +4930555"}));

    // Nothing usable: no change, no audit.
    for (const char* body : {"{\"alias\":[]}", "{\"alias\":[\"42\",\" \"]}", "{\"alias\":\"front\"}"}) {
        SCOPED_TRACE(body);
        call(domain_admin(), "PUT", path, body);
        // An empty list, a list of unusable names and a text instead of an array must not strip
        // the account of its names: the four from the first request stay, with its single audit
        // line.
        EXPECT_EQ(names_of(alice).size(), 4u);
        EXPECT_EQ(audit(alice).size(), 1u);
    }
    // The same names again change nothing; dropping the primary hands it on.
    call(domain_admin(), "PUT", path, "{\"alias\":[\"front\",\"abcdef\",\"abcde\",\"+4930555\"]}");
    EXPECT_EQ(audit(alice).size(), 1u);
    // The path addresses the account by one of its names, and the body then drops that very name.
    // The account must therefore be found before its names are replaced.
    call(domain_admin(), "PUT", "/rest/domain/pbx.test/user_settings/front", "{\"alias\":[\"abcde\",\"front2\"]}");
    EXPECT_EQ(names_of(alice), (std::vector<std::string>{"abcde/acc", "front2/did"}));
    // "front" was the primary and is no longer posted, so the first name of the new list follows
    // it.
    EXPECT_EQ(primary_of(alice), "abcde");
}

TEST_F(domain_settings_resources, account_post_members_store_audit_and_call_their_hooks)
{
    static int sms_rebuilds = 0;
    sms_rebuilds = 0;
    // The hook is replaced by a counter, and the count is compared after the large request below.
    db_neighbours.sms_number_map_rebuild = [] { ++sms_rebuilds; };
    // The helper makes a dial plan in the given domain and returns its number as text, the form in
    // which the request body needs it.
    auto plan_of = [](int32_t in_domain) {
        const int32_t plan = tables::dial_plan.create(false);
        tables::dial_plan.set(plan, "domain", shared_string(in_domain), true, false);
        return std::to_string(plan);
    };
    const std::string plan = plan_of(domain), foreign_plan = plan_of(other_domain);
    const std::string path = "/rest/domain/pbx.test/user_settings/40";
    // A plan of another domain refuses the request: nothing is written.
    EXPECT_EQ(call(domain_admin(), "POST", path, "{\"first_name\":\"Bo\",\"dial_plan\":\"" + foreign_plan + "\"}")
                  .status,
              403);
    // first_name stands before the refused plan in the body and is still not written, so the plan
    // must be checked before the first column is stored.
    EXPECT_EQ(ext(alice, "first_name"), "");
    EXPECT_EQ(str(tables::users.get(alice, "dial_plan")), "");
    // The body mixes members that are stored with some that must have no effect: "disabled" and
    // "type" leave the account's row as it was, and no error is reported for them.
    call(domain_admin(), "POST", path,
         "{\"first_name\":\"Ann\",\"password\":\"Xk9#mQ2$vL7!pR4&\",\"acturl_call\":\"https://u:p@x/\","
         "\"dial_plan\":\"" + plan + "\",\"disabled\":\"true\",\"type\":\"hunts\",\"user\":\"9\",\"counterpath\":\"on\","
         "\"ani\":\"4930\",\"sani\":\"4931\",\"mb_size\":12,\"nonsense\":\"x\"}");
    EXPECT_EQ(ext(alice, "first_name"), "Ann");
    EXPECT_EQ(ext(alice, "password"), "Xk9#mQ2$vL7!pR4&");
    EXPECT_EQ(str(tables::users.get(alice, "dial_plan")), plan);
    // dial_plan is a column of both tables, but the posted value goes to the users row only; the
    // one in the extension's row stays empty.
    EXPECT_EQ(ext(alice, "dial_plan"), "");
    EXPECT_EQ(str(tables::users.get(alice, "disabled")), "");
    // The type decides which table holds the account's other row. Taking "hunts" here would cut
    // the account off from its extensions row.
    EXPECT_EQ(str(tables::users.get(alice, "type")), "extensions");
    EXPECT_EQ(str(tables::users.get(alice, "sani")), "4931");
    // The lines are looked up by content and not by position, so the order in which the members
    // are handled is left open.
    const std::vector<std::string> entries = audit(alice);
    for (const std::string& line : {std::string("Change first_name: Ann"), std::string("Change password: ********"),
                                    std::string("Change acturl_call: ********"), "Change dial_plan: " + plan,
                                    std::string("Change ani: 4930"), std::string("Change counterpath: on")})
        EXPECT_NE(std::find(entries.begin(), entries.end(), line), entries.end()) << line;
    // The masked line alone would not rule out a second entry with the clear text, so every entry
    // is searched for a piece of the password.
    for (const std::string& e : entries)
        EXPECT_EQ(e.find("Xk9#"), std::string::npos) << e;
    // ani and sani are both in the body, and the rebuild still runs just once for the whole
    // request.
    EXPECT_EQ(sms_rebuilds, 1);
    EXPECT_NE(std::find(hook_calls.begin(), hook_calls.end(),
                        "emit counterpath " + std::to_string(alice) + " " + std::to_string(domain) + " on"),
              hook_calls.end());
    // The recorded text holds the domain, the account, the posted number and the column it came
    // from, in that order.
    EXPECT_NE(std::find(accounts_test::calls.begin(), accounts_test::calls.end(),
                        "eani_hook " + std::to_string(domain) + " " + std::to_string(alice) + " 4930 ani"),
              accounts_test::calls.end());

    // Unchanged: stored again, no audit line. A password the history holds
    // is refused and not reported.
    const size_t before = audit(alice).size();
    // Both values equal the stored ones. The password already in use is not treated as a change
    // either, so the number of lines stays the same.
    call(domain_admin(), "POST", path, "{\"first_name\":\"Ann\",\"password\":\"Xk9#mQ2$vL7!pR4&\"}");
    EXPECT_EQ(audit(alice).size(), before);
    call(domain_admin(), "POST", path, "{\"password\":\"Qz8!nW3#bT6$yU1%\"}");
    EXPECT_EQ(audit(alice).size(), before + 1);
    call(domain_admin(), "POST", path, "{\"password\":\"Mv5@cX2^dF9&gH4*\"}");
    // This goes back to the password set two requests earlier. The one set in between must stay,
    // and of the three password changes only the first two are audited, hence before + 2.
    call(domain_admin(), "POST", path, "{\"password\":\"Qz8!nW3#bT6$yU1%\"}");
    EXPECT_EQ(ext(alice, "password"), "Mv5@cX2^dF9&gH4*");
    EXPECT_EQ(audit(alice).size(), before + 2);

    // Phones: exactly the ones posted.
    call(domain_admin(), "POST", path, "{\"mac\":\"0004f2000001  0004F2000002\"}");
    // The two spaces between the addresses must not make a third, empty phone, and the small "f"
    // is accepted.
    EXPECT_EQ(tables::macs.count("user", shared_string(alice)), 2);
    // The posted texts as a sorted set.
    EXPECT_EQ(audit(alice).back(), "Change MAC: 0004F2000002 0004f2000001");
}

TEST_F(domain_settings_resources, account_post_of_other_types_and_service_flags)
{
    // A conference is used because its own table has a "type" column too, which must not be
    // confused with the account's type.
    const int32_t room = add_account(domain, "conferences", "77");
    call(domain_admin(), "POST", "/rest/domain/pbx.test/user_settings/77", "{\"type\":\"meet\",\"name\":\"Room\"}");
    EXPECT_EQ(str(tables::conferences.get(type_row(room), "type")), "meet");
    // "meet" went to the conference's row; the account stays of type "conferences", so it can
    // still be matched with its table.
    EXPECT_EQ(str(tables::users.get(room, "type")), "conferences");
    // Two columns were posted, yet nothing is audited for this type, unlike for an extension.
    EXPECT_TRUE(audit(room).empty());

    const int32_t flag = add_account(domain, "srvflags", "90");
    call(domain_admin(), "POST", "/rest/domain/pbx.test/user_settings/90", "{\"param1\":\"x\"}");
    // The hook gets the account's number and not the row of its type. back() requires it to be the
    // last one recorded.
    EXPECT_EQ(hook_calls.back(), "srvflag_update " + std::to_string(flag));
}

TEST_F(domain_settings_resources, account_permission_admits_administrators_and_their_groups_managers)
{
    // The right is checked before the account is looked for: without an account carol gets 403
    // while the administrator gets 404. Managing a group opens just that group, as carol's 403 on
    // account 40 shows.
    struct case_ {
        const char* who;
        const char* path;
        const char* method;
        int status;
    } cases[] = {
        {"carol manages the group", "/rest/domain/pbx.test/user_settings/80", "GET", 200},
        {"carol on an extension", "/rest/domain/pbx.test/user_settings/40", "GET", 403},
        {"alice on the group", "/rest/domain/pbx.test/user_settings/80", "GET", 403},
        {"other admin", "/rest/domain/pbx.test/user_settings/40", "GET", 403},
        {"admin, unknown account", "/rest/domain/pbx.test/user_settings/4711", "GET", 404},
        {"admin, no account", "/rest/domain/pbx.test/user_settings", "GET", 404},
        {"carol, no account", "/rest/domain/pbx.test/user_settings", "GET", 403},
        {"admin, DELETE", "/rest/domain/pbx.test/user_settings/40", "DELETE", 404},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.who);
        const std::string who = k.who;
        // The description itself picks the caller: rfind with position 0 tests for a prefix, and
        // what matches none of the names goes to the domain administrator. Rewording a case can
        // therefore change who asks.
        http_request& c = who.rfind("carol", 0) == 0   ? user_of(carol)
                          : who.rfind("alice", 0) == 0 ? user_of(alice)
                          : who == "other admin"       ? other_admin()
                                                       : domain_admin();
        EXPECT_EQ(call(c, k.method, k.path).status, k.status);
    }
    // The manager's right covers writing as well as reading, and the value lands in the row of the
    // group's type.
    call(user_of(carol), "POST", "/rest/domain/pbx.test/user_settings/80", "{\"gap_time\":\"5\"}");
    EXPECT_EQ(str(tables::acds.get(type_row(queue), "gap_time")), "5");
}

TEST_F(domain_settings_resources, a_text_longer_than_an_account_takes_is_refused_with_nothing_written)
{
    // Both columns get a value first, so that a refused text can be told from one that was stored
    // or that emptied the column.
    set_ext(alice, "first_name", "Ann");
    set_ext(alice, "email_address", "ann@pbx.test");
    const std::string path = "/rest/domain/pbx.test/user_settings/40";
    // The limit for first_name is tested from both sides: 101 characters are refused and 100 are
    // stored whole. The accepted case must stay last, since it overwrites the "Ann" that the first
    // case expects to find.
    const struct case_ {
        const char* column;
        size_t length;
        int status;
        std::string stored;
    } cases[] = {
        {"first_name", 101, 400, "Ann"},
        {"email_address", 255, 400, "ann@pbx.test"},
        {"first_name", 100, 200, std::string(100, 'n')},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " of " + std::to_string(c.length));
        const answer a =
            call(domain_admin(), "POST", path, "{\"" + std::string(c.column) + "\":\"" + std::string(c.length, 'n') + "\"}");
        EXPECT_EQ(a.status, c.status) << a.body;
        // The refusal names its cause in the body, so a caller can tell it from other answers with
        // status 400.
        if (c.status == 400)
            EXPECT_NE(a.body.find("\"error\":\"too_long\""), std::string::npos) << a.body;
        EXPECT_EQ(str(tables::extensions.get(type_row(alice), c.column)), c.stored);
    }
}

} // namespace domain_settings_resources_test_cpp
