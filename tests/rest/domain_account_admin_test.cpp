// Creating and deleting accounts, the dashboard counts, actions on selected
// rows and the password settings of a domain's administration.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/logging.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"

namespace domain_account_admin_test_cpp {

using namespace pbx;
using namespace rest_test;

// The actions under test end in hooks that write one line each to hook_calls, and the tests
// compare those lines. Creating an account is such a hook: the request is recorded and no account
// appears in the tables. Deleting through addacc does change the tables.
class domain_account_admin : public domain_admin_fixture {
protected:
    // The argument is appended as it stands and has to bring its own slash, as in "/hunts". An
    // empty one asks for the status without naming a kind.
    answer status(const std::string& what) { return call(domain_admin(), "GET", "/rest/domain/pbx.test/status" + what); }
};

// ---- addacc ----

TEST_F(domain_account_admin, addacc_hands_the_form_over_with_two_fresh_passwords)
{
    const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/addacc",
                          "{\"type\":\"extensions\",\"account_ext\":\"50\",\"first_name\":\"Ann\",\"mb_size\":3}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
    // Stops the test here when no hook ran, since the next check reads the first element.
    ASSERT_EQ(hook_calls.size(), 1u);
    std::smatch m;
    const std::string d = std::to_string(domain);
    // The pattern has to fit the whole record, so an extra or missing field fails. The form's
    // "account_ext" arrives as ext and the absent "account" as an empty value. Neither password
    // was sent, so each must be 16 characters without blanks.
    ASSERT_TRUE(std::regex_match(hook_calls[0], m,
                                 std::regex("save_account " + d + " cached " + d +
                                            " type=extensions ext=50 account= password=(\\S{16}) web_pass=(\\S{16}) "
                                            "first=Ann csv=0")))
        << hook_calls[0];
    // Two equal values would mean that one generated password was used for both SIP and web.
    EXPECT_NE(m[1], m[2]);

    hook_calls.clear();
    call(domain_admin(), "PUT", "/rest/domain/pbx.test/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"51\",\"password\":\"given-sip\",\"web_pass\":\"given-web\"}");
    ASSERT_EQ(hook_calls.size(), 1u);
    // Passwords sent with the form are handed over unchanged; fresh ones are made when they are
    // missing. PUT takes the same path as POST.
    EXPECT_NE(hook_calls[0].find(" password=given-sip web_pass=given-web "), std::string::npos) << hook_calls[0];

    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/addacc").body, "{}");
    EXPECT_EQ(call(domain_admin(), "PATCH", "/rest/domain/pbx.test/addacc").status, 404);
    // Still the one record of the PUT above: reading answers "{}" without calling the hook, and
    // PATCH is refused before it.
    EXPECT_EQ(hook_calls.size(), 1u);
}

TEST_F(domain_account_admin, addacc_permission_follows_ac_dom_admin)
{
    // The setting decides for the domain's own administrator alone: "false" turns 200 into 403.
    // The system administrator passes even with "false", and a user or another domain's
    // administrator is refused even with "true".
    struct case_ {
        const char* who;
        const char* ac_dom_admin;
        int status;
    } cases[] = {
        {"domain admin", "true", 200}, {"domain admin", "false", 403}, {"system admin", "false", 200},
        {"user", "true", 403},         {"other admin", "true", 403},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " " + k.ac_dom_admin);
        web_test::settings[207] = k.ac_dom_admin;
        const std::string who = k.who;
        // Any text other than the first three selects the other domain's administrator, so a
        // misspelt name in the table would quietly test that caller.
        http_request& c = who == "domain admin"   ? domain_admin()
                          : who == "system admin" ? system_admin()
                          : who == "user"         ? user_of(alice)
                                                  : other_admin();
        // Deleting a name that does not exist shows the permission without changing anything: an
        // admitted call still answers 200, and the cases do not affect each other.
        EXPECT_EQ(call(c, "DELETE", "/rest/domain/pbx.test/addacc/nobody").status, k.status);
    }
}

// The limit counts what one request would create, not only the accounts
// already there: an extension is one account whatever number of
// "/"-separated names it gets, another kind one per blank-separated word.
TEST_F(domain_account_admin, addacc_refuses_a_request_that_would_pass_the_limit)
{
    // With these there are two hunts, next to the two extensions of the fixture. The count holds
    // through all the cases because the hook merely records what it would create.
    add_account(domain, "hunts", "70");
    add_account(domain, "hunts", "71");
    // An empty limit means none. With a limit of 3 hunts, "72" gives 2 + 1 = 3 and passes, "72 73"
    // gives 2 + 2 = 4 and is refused, and "72/sales" is one word and so one hunt. For extensions,
    // "50/51/52" gives 2 + 1 = 3 and fits a limit of 3.
    struct case_ {
        const char* what;
        const char* max_hunts;
        const char* max_extensions; // two are there
        // In the CSV cases each type is counted against its own limit. Two hunt rows make 4, too
        // many for 3, and the whole request is refused although extensions have no limit. With
        // limits of 4 and 3 the second text fits: 2 + 2 hunts and 2 + 1 extensions, as the row
        // without an alias adds nothing. Its separator and column order differ too.
        std::string body;
        bool created;
    } cases[] = {
        {"hunts at the limit", "2", "", "{\"type\":\"hunts\",\"account\":\"72\"}", false},
        {"hunts without a limit", "", "", "{\"type\":\"hunts\",\"account\":\"72\"}", true},
        {"one more hunt fits", "3", "", "{\"type\":\"hunts\",\"account\":\"72\"}", true},
        {"two more hunts do not", "3", "", "{\"type\":\"hunts\",\"account\":\"72 73\"}", false},
        {"a hunt of two names fits", "3", "", "{\"type\":\"hunts\",\"account\":\"72/sales\"}", true},
        {"one extension fits", "", "3", "{\"type\":\"extensions\",\"account_ext\":\"50\"}", true},
        {"so does one of two names", "", "3", "{\"type\":\"extensions\",\"account_ext\":\"50/fifty\"}", true},
        {"and of three", "", "3", "{\"type\":\"extensions\",\"account_ext\":\"50/51/52\"}", true},
        {"extensions at the limit", "", "2", "{\"type\":\"extensions\",\"account_ext\":\"50/fifty\"}", false},
        {"CSV per type", "3", "", "{\"csv\":\"type,alias\\nhunts,72\\nhunts,73\\nextensions,55\"}", false},
        {"CSV within limits", "4", "3",
         "{\"csv\":\"alias;type\\n72;hunts\\n73;hunts\\n;hunts\\n55;extensions\"}", true},
        {"a kind without limit", "", "", "{\"type\":\"orbits\",\"account\":\"a b c d e f\"}", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Both limits are written for each case, the empty ones included, so that no limit is left
        // over from the case before.
        tables::domains.set(domain, "max_extensions", k.max_extensions, false, false);
        tables::domains.set(domain, "max_hunts", k.max_hunts, true, false);
        hook_calls.clear();
        const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/addacc", k.body);
        EXPECT_EQ(a.status, k.created ? 200 : 403);
        // A refused request must not reach the hook at all, not even for the part that would have
        // fitted. An admitted one calls it once, also for several names or a CSV.
        EXPECT_EQ(hook_calls.size(), k.created ? 1u : 0u);
        if (!k.created) {
            // Drops the protocol version, which ends at the first blank, and compares the code
            // with its reason text.
            EXPECT_EQ(a.status_line.substr(a.status_line.find(' ') + 1), "403 Permission Denied");
        }
    }
}

TEST_F(domain_account_admin, addacc_delete_answers_true_once)
{
    add_account(domain, "hunts", "70");
    // A disabled account is treated like a missing one: the deletion answers "false" and the
    // account stays.
    const int32_t off = add_account(domain, "hunts", "71");
    set_user(off, "disabled", "true");
    // The first call removes the hunt, so the same call again finds nothing and answers "false".
    // Both have status 200, and a client has to read the body.
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/addacc/70").body, "true");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/addacc/70").body, "false");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/addacc/71").body, "false");
    EXPECT_TRUE(tables::users.exists(off));
    // Another domain's account of the same name stays.
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/addacc/40").body, "true");
    EXPECT_FALSE(tables::users.exists(alice));
    EXPECT_TRUE(tables::users.exists(other_user));
}

// ---- status ----

TEST_F(domain_account_admin, status_counts_accounts_by_department_next_to_their_limit)
{
    // Makes three enabled extensions: alice as a resident without a department, carol and 43 in
    // Sales. The disabled 44 must not be counted, and the hunt and the agent group have to show up
    // under their own kinds.
    set_ext(alice, "euse", "resident");
    set_user(carol, "department", "Sales");
    const int32_t ext3 = add_account(domain, "extensions", "43");
    set_user(ext3, "department", "Sales");
    const int32_t ext4 = add_account(domain, "extensions", "44");
    set_user(ext4, "disabled", "true");
    add_account(domain, "hunts", "70");
    tables::domains.set(domain, "max_extensions", "25", false, false);
    tables::domains.set(domain, "max_hunts", "10", true, false);
    // "/total" is 3, the number of enabled extensions; the hunt and the agent group do not raise
    // it. max_extensions appears with "/extensions-full", not with "/extensions". The main count
    // and the departments are separate figures: "/extensions" answers 1 beside 2 for Sales, so one
    // cannot be derived from the other.
    struct case_ {
        const char* what;
        const char* answer;
    } cases[] = {
        {"/total", "{\"total\":3,\"limit\":false,\"department\":{\"Sales\":2}}"},
        {"/extensions", "{\"extensions\":1,\"limit\":false,\"department\":{\"Sales\":2}}"},
        {"/extensions-full", "{\"extensions-full\":0,\"limit\":25,\"department\":{\"Sales\":2}}"},
        {"/extensions-resident", "{\"extensions-resident\":1,\"limit\":false,\"department\":{}}"},
        {"/hunts", "{\"hunts\":1,\"limit\":10,\"department\":{}}"},
        {"/acds", "{\"acds\":1,\"limit\":false,\"department\":{}}"},
        {"", "{\"\":0,\"limit\":false,\"department\":{}}"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const answer a = status(k.what);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.answer);
    }
}

TEST_F(domain_account_admin, status_writes_the_limit_bare_only_when_it_is_an_integer)
{
    add_account(domain, "hunts", "70");
    // The stored text goes into the JSON without quotes, so it has to be a whole integer. A
    // negative number passes; a sign without digits does not. Written as it stands, "10,\"x\":1"
    // would add a member to the answer, so it becomes false like an empty limit.
    struct case_ {
        const char* stored;
        const char* limit;
    } cases[] = {{"10", "10"}, {"-3", "-3"}, {"", "false"}, {"10,\"x\":1", "false"}, {"ten", "false"}, {"+", "false"}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.stored);
        tables::domains.set(domain, "max_hunts", k.stored, true, false);
        EXPECT_EQ(status("/hunts").body, std::string("{\"hunts\":1,\"limit\":") + k.limit + ",\"department\":{}}");
    }
    // Registrations are answered in a shorter form, without the "department" member.
    EXPECT_EQ(status("/registrations").body, "{\"registrations\":0,\"limit\":false}");
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/status/total", "{}").body, "{}");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/status/total").status, 404);
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/status/total").status, 403);
}

// ---- domain_action ----

TEST_F(domain_account_admin, domain_action_passes_only_the_domains_rows_on)
{
    // Creates a row and returns its id as text, ready for a "selected" list. Domain 0 stores an
    // empty domain, which makes the row a global one belonging to no domain.
    auto row_in = [](table& t, int32_t of_domain) {
        const int32_t row = t.create(false);
        t.set(row, "domain", of_domain ? shared_string(of_domain) : shared_string(), true, false);
        return std::to_string(row);
    };
    // One row of each table belongs to this domain and one to the other, so that each selection
    // below can mix rows to pass on with rows to drop.
    const std::string t1 = row_in(tables::trunks, domain), t2 = row_in(tables::trunks, other_domain);
    const std::string a1 = row_in(tables::adrbook, domain), a2 = row_in(tables::adrbook, other_domain);
    const std::string p1 = row_in(tables::dial_plan, domain), p2 = row_in(tables::dial_plan, other_domain),
                      p3 = row_in(tables::dial_plan, 0);
    const std::string d = std::to_string(domain);
    // "recorded" is the expected hook line, empty when no hook may run. Foreign rows, unknown
    // names and words that are not ids drop out of the selection, and the rest keeps the order
    // sent, as "42 40" shows. Dial plans are passed as one field per row, named after its id. The
    // global plan p3 is dropped for a domain administrator but kept for a system administrator,
    // who still does not get the other domain's p2.
    struct case_ {
        const char* what;
        bool system;
        std::string body;
        std::string recorded;
    } cases[] = {
        {"accounts", false, "{\"type\":\"accounts\",\"action\":\"delete_selected\",\"selected\":\"40 80 nobody\"}",
         "list_action " + d + " accounts delete_selected accounts=40 80"},
        {"trunks", false, "{\"type\":\"trunks\",\"action\":\"disable_selected\",\"selected\":\"" + t1 + " " + t2 + " x\"}",
         "list_action " + d + " trunks disable_selected trunk=" + t1},
        {"adrbooks", false, "{\"type\":\"adrbooks\",\"action\":\"enable_selected\",\"selected\":\"" + a2 + " " + a1 + "\"}",
         "list_action " + d + " adrbooks enable_selected adrbook=" + a1},
        {"dialplans", false,
         "{\"type\":\"dialplans\",\"action\":\"delete_selected\",\"selected\":\"" + p1 + " " + p2 + " " + p3 + "\"}",
         "list_action " + d + " dialplans delete_selected dialplan_" + p1 + "=" + p1},
        {"global plans for system admins", true,
         "{\"type\":\"dialplans\",\"action\":\"delete_selected\",\"selected\":\"" + p3 + " " + p2 + "\"}",
         "list_action " + d + " dialplans delete_selected dialplan_" + p3 + "=" + p3},
        {"bulk", false, "{\"type\":\"accounts\",\"action\":\"reboot_selected\",\"selected\":\"42 40\"}",
         "bulk " + d + " reboot_selected accounts=42 40"},
        {"other type", false, "{\"type\":\"foo\",\"action\":\"delete_selected\",\"selected\":\"1\"}",
         "list_action " + d + " foo delete_selected"},
        {"bulk of another type", false, "{\"type\":\"trunks\",\"action\":\"reboot_selected\",\"selected\":\"1\"}", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        hook_calls.clear();
        // The answer is "{}" whether rows were passed on, dropped or ignored, so the recorded call
        // is the real result. An unknown type still reaches the hook, without rows, while a bulk
        // action on trunks reaches none.
        const answer a = call(k.system ? system_admin() : domain_admin(), "POST", "/rest/domain/pbx.test/domain_action",
                              k.body);
        EXPECT_EQ(a.body, "{}");
        EXPECT_EQ(hook_calls, k.recorded.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.recorded});
    }
}

TEST_F(domain_account_admin, domain_action_without_action_logs_and_does_nothing)
{
    // Replaces the log capture with a fresh one for the web server's category, from which the last
    // line is read below.
    env->log.emplace(log_category_webserver, 4);
    // A body that is not JSON ends like one without an action: the message is logged and the
    // answer is still "{}".
    for (const char* body : {"{\"type\":\"accounts\",\"selected\":\"40\"}", "not json"}) {
        SCOPED_TRACE(body);
        hook_calls.clear();
        EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/domain_action", body).body, "{}");
        EXPECT_TRUE(hook_calls.empty());
        EXPECT_EQ(env->log->lines(log_category_webserver).back(), "4 REST: domain action. No action found.");
    }
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/domain_action").body, "{}");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/domain_action").status, 404);
    // The body is a valid action, so the 403 is about the caller. The empty record afterwards
    // shows that it was turned away before the hook.
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/domain/pbx.test/domain_action",
                   "{\"type\":\"accounts\",\"action\":\"delete_selected\",\"selected\":\"40\"}")
                  .status,
              403);
    EXPECT_TRUE(hook_calls.empty());
}

// ---- system_setting ----

TEST_F(domain_account_admin, system_setting_answers_the_two_password_settings)
{
    // Any name but the two password settings, such as "lang", gets an empty object and not an
    // error, so a caller cannot read other settings here. POST also answers with an empty object,
    // even for a known name.
    struct case_ {
        const char* method;
        const char* name;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "password_policy", 200, "{\"password_policy\":\"medium\"}"},
        {"GET", "allow_empty_passwords", 200, "{\"allow_empty_passwords\":\"false\"}"},
        {"GET", "lang", 200, "{}"},
        {"POST", "password_policy", 200, "{}"},
        {"DELETE", "password_policy", 404, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.name);
        const answer a = call(domain_admin(), k.method, std::string("/rest/domain/pbx.test/system_setting/") + k.name);
        EXPECT_EQ(a.status, k.status);
        // An admitted call is compared with the body in the table. A refusal is compared with the
        // standard text for its status, so the empty body of the DELETE row is not used.
        EXPECT_EQ(k.status < 400 ? a.body : refusal(a), k.status < 400 ? std::string(k.body) : refusal_for(k.status));
    }
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/system_setting/password_policy").status, 403);
}

} // namespace domain_account_admin_test_cpp
