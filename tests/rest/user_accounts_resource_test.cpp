// The account directory of a user's domain through the router: the
// members of an extension's and of another account's entry, the presence
// an extension shows, the visibility rule and who may ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/resources/user_accounts_resource.h"
#include "rest/wire.h"
#include "web/connection_table.h"
#include "web_answers.h"

namespace user_accounts_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// Reads the account directory through the router as different users and checks its entries, their
// order and who is left out. SetUp() adds accounts to those of the fixture, and the tests then
// write presence into the tables and connections that the directory draws on. Bodies are examined
// in two ways: each() has Python parse the JSON and evaluate an expression per entry, and
// names_of() picks out just the names. The expected lists depend on the order in which accounts
// are created, so a new account in SetUp() changes most of them.
class user_accounts_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        // The quotes in the first name check the escaping on the way out, as the display name is
        // later compared after a real parse.
        bob = add_account(domain, "extensions", "41", {{"first_name", "Bob \"B\""}, {"position", "Lead"}});
        hunt = add_account(domain, "hunts", "70");
        // A disabled account: its 43 must be missing from every expected list below.
        gone = add_account(domain, "extensions", "43");
        set_user(gone, "disabled", "true");
        add_alias(bob, "bobby");
        // Ids in the fixture's order: alice 40, carol 42, queue 80, then 41,
        // 70 and the disabled 43.
    }
    answer directory(http_request& c, const std::string& query = "", const char* user = "self")
    {
        // The question mark is added just for a query that is not empty. The user "self" stands
        // for the caller; the access test names the account instead.
        return call(c, "GET", std::string("/rest/user/") + user + "/accounts" + (query.empty() ? "" : "?" + query));
    }
    // python3 reads the directory and prints the expression for each entry.
    static std::string each(const std::string& json, const std::string& expression)
    {
        // Parsing with Python also proves that the body is valid JSON. Its dictionaries keep the
        // order of the members, so list(e) shows the order in which they were written.
        return python_json(json, "print(\"|\".join(str(" + expression + ") for e in d), end=\"\")");
    }
    // The "name" of each entry, joined by "|" (the names here need no
    // escapes).
    static std::string names_of(const std::string& json)
    {
        std::string out;
        // The opening brace is part of the key, so a name counts just where it is the first member
        // of an object. The value then runs to the next quote: {"name":"40" gives 40.
        const std::string key = "{\"name\":\"";
        for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
            const size_t begin = at + key.size();
            out += (out.empty() ? "" : "|") + json.substr(begin, json.find('"', begin) - begin);
        }
        return out;
    }
    static int32_t add_picture(int32_t account, const char* category, const char* resolution)
    {
        const int32_t row = tables::images.create(false);
        tables::images.set(row, "domain", shared_string(account_domain(account)), false, false);
        tables::images.set(row, "user", shared_string(account), false, false);
        tables::images.set(row, "category", category, false, false);
        tables::images.set(row, "resolution", resolution, true, false);
        return row;
    }
    // The kind can be changed to open a connection that belongs to an account but is not a
    // websocket, and so must not make it appear online.
    static void open_websocket(int32_t account, int kind = connection_websocket)
    {
        http_request& ws = create_connection();
        ws.kind = kind;
        ws.account = account;
    }
    int32_t bob = 0, hunt = 0, gone = 0;
};

TEST_F(user_accounts_resource, extensions_show_their_presence_in_thirteen_members)
{
    // Numbers separated by spaces, a label after a colon and empty parts between colons: three
    // numbers must come out, and the label "Office" must not be among them.
    set_user(alice, "ani", "+15550100  5550101:Office ::5550102");
    set_ext(bob, "dnd", "true");
    set_user(bob, "department", "R&D");
    // Bob's row alone should give an icon. Alice's picture has another resolution, and carol's
    // image has the right size but the wrong category.
    add_picture(bob, "picture", "150x150");
    add_picture(alice, "picture", "64x64");
    add_picture(carol, "logo", "150x150");
    // Bob alone may be shown as online: carol's connection is plain HTTP, and the websocket of the
    // other user must not affect anyone listed here.
    open_websocket(bob);
    open_websocket(carol, connection_http);
    open_websocket(other_user);
    // The leg that names bob's extension is what makes him "connected".
    const int32_t leg = tables::legs.create(false);
    tables::legs.set(leg, "ext", shared_string(bob), true, false);
    // Bob's registration has no event and counts as registered. Carol's is for the event
    // "presence", which is a subscription and leaves her unregistered.
    add_registration({{"tuser", std::to_string(bob)}});
    add_registration({{"tuser", std::to_string(carol)}, {"event", "presence"}});

    const answer a = directory(user_of(alice), "type=extensions");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(names_of(a.body), "40|42|41");
    EXPECT_EQ(each(a.body, "list(e)"), "['name', 'alias', 'ani', 'displayname', 'icon', 'dnd', 'chatstatus', "
                                           "'connected', 'login', 'department', 'building', 'position', 'registered']|"
                                           "['name', 'alias', 'ani', 'displayname', 'icon', 'dnd', 'chatstatus', "
                                           "'connected', 'login', 'department', 'building', 'position', 'registered']|"
                                           "['name', 'alias', 'ani', 'displayname', 'icon', 'dnd', 'chatstatus', "
                                           "'connected', 'login', 'department', 'building', 'position', 'registered']")
        << a.body;
    EXPECT_EQ(each(a.body, "(e[\"ani\"], e[\"icon\"], e[\"chatstatus\"], e[\"login\"])"),
              "(['+15550100', '5550101', '5550102'], False, '', True)|([], False, '', False)|"
              "([], True, 'online', False)");
    // An account without a first name shows its own name as the display name, and the alias list
    // starts with the account's name, followed by further aliases such as "bobby".
    EXPECT_EQ(each(a.body, "(e[\"alias\"], e[\"displayname\"], e[\"dnd\"], e[\"connected\"], e[\"registered\"], "
                           "e[\"department\"], e[\"position\"])"),
              "(['40'], '40', False, False, False, '', '')|(['42'], '42', False, False, False, '', '')|"
              "(['41', 'bobby'], 'Bob \"B\"', True, True, True, 'R&D', 'Lead')");

    // A requester whom bob lets through sees no do-not-disturb.
    test_support::seam_override<call_control_services> saved{call_control};
    // Grants the permission "disturb" between any two different accounts. Bob's flag is still set
    // in the table, so the change from True to False comes from this check alone.
    call_control.check_permission = [](int32_t account, int32_t other, const shared_string& word, int32_t) {
        return account != other && word.equals("disturb");
    };
    EXPECT_EQ(each(directory(user_of(alice), "type=extensions").body, "e[\"dnd\"]"), "False|False|False");
}

TEST_F(user_accounts_resource, without_a_type_every_enabled_account_is_listed)
{
    // Bob has a websocket here too, yet the list without a type is expected to leave his chat
    // status empty. The online state appears when extensions are asked for by type, as in the test
    // above.
    open_websocket(bob);
    const answer a = directory(user_of(alice));
    // Extensions have 13 members and other accounts 7. The None comes from get() on a member that
    // is absent, not from a null in the JSON.
    EXPECT_EQ(each(a.body, "(e[\"name\"], len(e), e.get(\"chatstatus\"))"),
              "('40', 13, '')|('42', 13, '')|('80', 7, None)|('41', 13, '')|('70', 7, None)")
        << a.body;
    const std::string hunts = directory(user_of(alice), "type=hunts").body;
    EXPECT_EQ(each(hunts, "list(e)"), "['name', 'alias', 'ani', 'displayname', 'icon', 'department', 'building']");
    // An unknown type is not an error: it matches no account and gives an empty list.
    EXPECT_EQ(directory(user_of(alice), "type=nosuch").body, "[]");
}

TEST_F(user_accounts_resource, the_visibility_rule_of_the_account_the_domain_or_the_system)
{
    // Alice shares her department with carol and her building with bob. The queue 80 and the hunt
    // 70 have neither, so each rule leaves a different list.
    set_user(alice, "department", "Sales");
    set_user(carol, "department", "Sales");
    set_user(carol, "building", "B2");
    set_user(bob, "building", "B1");
    set_user(alice, "building", "B1");
    struct case_ {
        const char* account;
        const char* domain;
        const char* system;
        // The first of the three settings that is not empty decides. In the second row the
        // account's "department" wins over the domain's "building" and gives 40 and 42; in the
        // third the domain's "building" wins over the system's "department" and gives 40 and 41.
        // The value "allext" lifts the restriction that the domain would impose.
        const char* names;
    } cases[] = {
        {"", "", "", "40|42|80|41|70"},
        {"department", "building", "", "40|42"},
        {"", "building", "department", "40|41"},
        {"", "", "department", "40|42"},
        {"allext", "department", "building", "40|42|80|41|70"},
        {"building", "", "", "40|41"},
    };
    for (const case_& k : cases) {
        // Written for each row, even when empty, so that the value of the row before does not stay
        // in force.
        set_ext(alice, "appexts", k.account);
        tables::domains.set(domain, "appexts", k.domain, true, false);
        if (*k.system)
            web_test::settings[setting_appexts] = k.system;
        else
            web_test::settings.erase(setting_appexts);
        EXPECT_EQ(names_of(directory(user_of(alice)).body), k.names)
            << k.account << "/" << k.domain << "/" << k.system;
    }
    // An empty department matches only an empty one; the requester stays.
    set_ext(carol, "appexts", "department");
    // Carol now has no department, so she sees 80, 41 and 70, which have none either, and loses
    // alice, who is in Sales.
    set_user(carol, "department", "");
    EXPECT_EQ(names_of(directory(user_of(carol)).body), "42|80|41|70");
}

TEST_F(user_accounts_resource, only_a_user_with_rights_over_the_account_may_read_it)
{
    EXPECT_EQ(directory(domain_admin(), "", "40@pbx.test").status, 200);
    // Bob is in the same domain and may see alice in his own directory, but he may not read the
    // directory through her account.
    const answer refused = directory(user_of(bob), "", "40@pbx.test");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Cache-Control"), "");
    EXPECT_EQ(refusal(refused), refusal_for(refused.status));
    EXPECT_EQ(directory(other_admin(), "", "40@pbx.test").status, 403);
    for (const char* method : {"PUT", "POST", "DELETE"}) {
        // Emptied on each round, so that every method has to write its own log line.
        env->log->clear();
        EXPECT_EQ(call(user_of(alice), method, "/rest/user/self/accounts").status, 404) << method;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for user")) << env->log->all();
    }
}

} // namespace user_accounts_resource_test_cpp
