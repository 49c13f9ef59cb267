/*
 * Puts the REST API's access questions to requests that carry a session, Basic credentials, both
 * or neither, and compares the answers. Most tests are tables that pair a function making the
 * request with a function asking the question; check() runs the two one after the other for each
 * row. The accounts, administrators and domains come from rest_fixture, and tests change settings
 * or rows before they ask. The last test shows that wire_rest() hands the same functions to the
 * web server through web_dispatch.
 */
#include "rest/access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/access_list.h"
#include "rest/wire.h"
#include "rest_fixture.h"
#include "web/neighbours.h"

namespace access_test_cpp {

using namespace pbx;
using namespace rest_test;

// The setting "trunk_dom_admin".
constexpr int trunk_dom_admin = 205;

// Adds the two halves of a table row to the fixture: who asks and what is asked. Both are
// functions instead of results, so a table can be written down first and each request made only
// when its turn comes.
class access : public rest_fixture {
protected:
    using question = std::function<bool(http_request&)>;

    static question system_admin() { return [](http_request& c) { return is_system_admin(c); }; }
    // The flag matters once the main password is empty: with true even a session of the main
    // administrator is refused, with false it still passes.
    static question main_admin(bool require_password)
    {
        return [require_password](http_request& c) { return is_main_admin(c, require_password); };
    }
    static question domain_admin(int32_t d)
    {
        return [d](http_request& c) { return is_domain_admin(c, d); };
    }
    // The account number is copied into the returned function, so the question stays valid after
    // this call has ended.
    static question user(int32_t account)
    {
        return [account](http_request& c) { return is_user(c, account); };
    }

    struct case_ {
        std::string what;
        std::function<http_request&()> who;
        question ask;
        bool expected;
    };

    // Each case on a fresh connection; a test never answers the request.
    void check(const std::vector<case_>& cases)
    {
        for (const case_& k : cases) {
            SCOPED_TRACE(k.what);
            // The request is made right before the question, so a row never sees a request that an
            // earlier row has already used.
            http_request& c = k.who();
            EXPECT_EQ(k.ask(c), k.expected);
            // The questions give only a yes or no. An answer sent from inside one would collide
            // with the reply its caller still has to send.
            EXPECT_EQ(you.count(), 0);
        }
    }

    // The variables are captured by copy because the returned function runs after the arguments
    // are gone. The address is kept as a pointer only, so it has to outlive the table, as string
    // literals do.
    std::function<http_request&()> session(int32_t type, std::map<std::string, std::string> vars = {},
                                           const char* remote = "192.0.2.10")
    {
        return [this, type, vars, remote]() -> http_request& { return session_of_type(type, vars, remote); };
    }
    std::function<http_request&()> with(const std::string& credentials, const char* remote = "192.0.2.10")
    {
        return [this, credentials, remote]() -> http_request& { return basic(credentials, remote); };
    }
    // Credentials on top of a session of the type.
    std::function<http_request&()> both(const std::string& credentials, int32_t type,
                                        std::map<std::string, std::string> vars = {})
    {
        // The header goes onto the same request that has the session, so a row can show which of
        // the two decides when they disagree.
        return [this, credentials, type, vars]() -> http_request& {
            http_request& c = session_of_type(type, vars);
            with_basic(c, credentials);
            return c;
        };
    }
    // There is no session at all here, unlike session(session_none), where one exists but its type
    // grants nothing. The table of session cases tries both.
    std::function<http_request&()> nobody()
    {
        return [this]() -> http_request& { return no_session(); };
    }

    std::map<std::string, std::string> domain_vars(int32_t d) { return {{"domain", std::to_string(d)}}; }
    // Both variables come from the account itself, so the session's domain always agrees with its
    // account; a mismatch needs a map written by hand.
    std::map<std::string, std::string> user_vars(int32_t account)
    {
        return {{"id", std::to_string(account)}, {"domain", std::to_string(account_domain(account))}};
    }
};

// Without credentials the session's access type and variables decide.
TEST_F(access, sessions_decide_by_type_and_variables)
{
    // The main and system sessions pass for any domain without a "domain" variable. A domain
    // session must name the domain, and a missing variable or "0" does not match even domain 0; in
    // the same way a user session without "id" is not account 0. For the group, carol passes as
    // its manager, while alice, a plain agent, does not.
    check({
        {"nobody: system", nobody(), system_admin(), false},
        {"nobody: domain", nobody(), domain_admin(domain), false},
        {"nobody: user", nobody(), user(alice), false},
        {"type 4: user", session(session_none), user(alice), false},
        {"main: system", session(session_builtin_admin), system_admin(), true},
        {"main: main with password", session(session_builtin_admin), main_admin(true), true},
        {"main: any domain", session(session_builtin_admin), domain_admin(other_domain), true},
        {"main: any account", session(session_builtin_admin), user(other_user), true},
        {"system: system", session(session_system_admin), system_admin(), true},
        {"system: not main", session(session_system_admin), main_admin(false), false},
        {"system: any domain", session(session_system_admin), domain_admin(domain), true},
        {"domain: own domain", session(session_domain_admin, domain_vars(domain)), domain_admin(domain), true},
        {"domain: other domain", session(session_domain_admin, domain_vars(domain)), domain_admin(other_domain),
         false},
        {"domain: not system", session(session_domain_admin, domain_vars(domain)), system_admin(), false},
        {"domain: own account", session(session_domain_admin, domain_vars(domain)), user(alice), true},
        {"domain: own agent group", session(session_domain_admin, domain_vars(domain)), user(queue), true},
        {"domain: other's account", session(session_domain_admin, domain_vars(domain)), user(other_user), false},
        {"domain without \"domain\": domain 0", session(session_domain_admin), domain_admin(0), false},
        {"domain without \"domain\": a domain", session(session_domain_admin), domain_admin(domain), false},
        {"domain \"0\": domain 0", session(session_domain_admin, {{"domain", "0"}}), domain_admin(0), false},
        {"domain: unknown account", session(session_domain_admin, domain_vars(domain)), user(9999), false},
        {"user: own account", session(session_user, user_vars(alice)), user(alice), true},
        {"user: another account", session(session_user, user_vars(alice)), user(carol), false},
        {"user: not domain admin", session(session_user, user_vars(alice)), domain_admin(domain), false},
        {"user: account 0", session(session_user), user(0), false},
        {"manager: the group", session(session_user, user_vars(carol)), user(queue), true},
        {"plain agent: not the group", session(session_user, user_vars(alice)), user(queue), false},
    });
}

// An agent-group manager of another domain does not pass for the group.
TEST_F(access, managers_pass_only_within_the_groups_domain)
{
    // Makes the account of the other domain a manager too, so the domain is what separates the two
    // rows. The second row also shows that carol keeps her place.
    make_manager(other_user);
    check({
        {"other domain's manager", session(session_user, user_vars(other_user)), user(queue), false},
        {"same domain's manager", session(session_user, user_vars(carol)), user(queue), true},
    });
}

// Credentials decide alone: the session beside them is not looked at.
TEST_F(access, basic_credentials_decide_alone)
{
    // Names are matched by case ("Admin" fails). Colons in front are skipped, and the next one
    // ends the name: "40:alice-pw:" is the name 40 with the password "alice-pw:", which does not
    // match. An extension logs in with its number and is only itself, so "40:alice-pw" next to a
    // main session is still no system administrator. A manager's credentials open the group just
    // as the manager's session does.
    check({
        {"main administrator: system", with("admin:admin-pw"), system_admin(), true},
        {"main administrator: main", with("admin:admin-pw"), main_admin(true), true},
        {"main administrator: domain", with("admin:admin-pw"), domain_admin(other_domain), true},
        {"main administrator: user", with("admin:admin-pw"), user(alice), true},
        {"main administrator, wrong password", with("admin:admin-pw2"), system_admin(), false},
        {"main administrator, other name", with("Admin:admin-pw"), system_admin(), false},
        {"wrong password beside a main session", both("admin:nope", session_builtin_admin), system_admin(), false},
        {"wrong password beside a main session: domain", both("admin:nope", session_builtin_admin),
         domain_admin(domain), false},
        {"wrong password beside a main session: user", both("admin:nope", session_builtin_admin), user(alice),
         false},
        {"system administrator beside a user session", both("sysadm:sys-pw", session_user, user_vars(alice)),
         system_admin(), true},
        {"system administrator: domain", with("sysadm:sys-pw"), domain_admin(other_domain), true},
        {"system administrator: not main", with("sysadm:sys-pw"), main_admin(false), false},
        {"system administrator, wrong password", with("sysadm:dom-pw"), system_admin(), false},
        {"domain administrator: own domain", with("domadm:dom-pw"), domain_admin(domain), true},
        {"domain administrator: other domain", with("domadm:dom-pw"), domain_admin(other_domain), false},
        {"domain administrator: not system", with("domadm:dom-pw"), system_admin(), false},
        {"domain administrator: own account", with("domadm:dom-pw"), user(alice), true},
        {"domain administrator: other's account", with("domadm:dom-pw"), user(other_user), false},
        {"extension: itself", with("40:alice-pw"), user(alice), true},
        {"extension: itself, colon in the password", with("40:alice-pw:"), user(alice), false},
        {"extension: another", with("40:alice-pw"), user(carol), false},
        {"extension, wrong password", with("40:carol-pw"), user(alice), false},
        {"extension: not domain admin", with("40:alice-pw"), domain_admin(domain), false},
        {"extension beside a main session", both("40:alice-pw", session_builtin_admin), system_admin(), false},
        {"manager: the group", with("42:carol-pw"), user(queue), true},
        {"manager, wrong password: the group", with("42:alice-pw"), user(queue), false},
        {"plain agent: not the group", with("40:alice-pw"), user(queue), false},
        {"leading colons skipped", with("::sysadm:sys-pw"), system_admin(), true},
    });
}

// Credentials that prove nobody are one failed login of the request, however
// many tests it asks: counted once toward the peer's blacklisting (under the
// name tried) and the answer held, a wrong password and an unknown name
// alike. Credentials that prove somebody without the right are no failure.
TEST_F(access, credentials_that_prove_nobody_are_one_failed_login_of_the_request)
{
    struct case_ {
        const char* what;
        std::string credentials;
        bool failed;
    } const cases[] = {
        {"wrong password of an extension", "40:wrong", true},
        {"unknown name", "nobody:wrong", true},
        {"wrong password of the main administrator", "admin:wrong", true},
        {"wrong password of a domain administrator", "domadm:wrong", true},
        {"an extension without the right", "40:alice-pw", false},
        {"a domain administrator of another domain", "domadm:dom-pw", false},
        {"the extension of the other domain", "40:other-pw", false},
    };
    const address_port peer(text(std::string("\xc0\x00\x02\x0a", 4)), 40000);
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // The records outlast a request and all rows share one address, so without clearing them
        // the weights of earlier rows would add up.
        failure_records_clear();
        http_request& c = basic(k.credentials);
        // Three questions go to the same request on purpose. The weight checked below must be that
        // of a single failure, 16, however many of them looked at the credentials.
        EXPECT_FALSE(is_main_admin(c, false));
        EXPECT_FALSE(is_domain_admin(c, other_domain));
        EXPECT_FALSE(is_system_admin(c));
        EXPECT_EQ(failure_weight(peer, access_http), k.failed ? 16 : 0);
        // The hold goes with the failure: a request whose credentials prove somebody is refused
        // without it.
        EXPECT_EQ(c.requests_held, k.failed);
        // A login of the name forgives it.
        access_list_report_success(peer, access_http, text(k.credentials.substr(0, k.credentials.find(':'))));
        // The success is reported under the name before the first colon, for "40:wrong" the name
        // "40", and takes the weight back to 0. Rows without a failure are at 0 already.
        EXPECT_EQ(failure_weight(peer, access_http), 0);
    }
}

// The header is found whatever the case of its name; its scheme word is not
// looked at; what does not decode to user and password matches nobody.
TEST_F(access, authorization_header_spellings_and_malformed_values)
{
    // The request also has a main administrator's session, which would pass by itself. A refusal
    // therefore shows that the header was found and that it decided.
    auto header = [this](const std::string& line) -> std::function<http_request&()> {
        return [this, line]() -> http_request& {
            http_request& c = session_of_type(session_builtin_admin);
            c.headers.append(text(line + "\r\n"));
            return c;
        };
    };
    const std::string admin = str(base64_encode(text("admin:admin-pw"), 0));
    // This is valid Base64: 100,000 characters decode to 75,000 zero bytes with no colon among
    // them. A second row uses the same text as an encoded password, so the size is tried both
    // before and after decoding.
    const std::string huge(100'000, 'A');
    // Two rows look alike but differ: "Basic" with nothing after it counts as credentials and is
    // refused, while a value of blanks counts as no header, so the session is asked and passes.
    check({
        {"Authorization", header("Authorization: Basic " + admin), system_admin(), true},
        {"authorization", header("authorization: Basic " + admin), system_admin(), true},
        {"AUTHORIZATION, other scheme word", header("AUTHORIZATION: Digest " + admin), system_admin(), true},
        {"lower case, wrong password", header("authorization: Basic " + str(base64_encode(text("admin:x"), 0))),
         system_admin(), false},
        {"no second field", header("Authorization: Basic"), system_admin(), false},
        {"invalid Base64", header("Authorization: Basic !!!***"), system_admin(), false},
        {"no colon", header("Authorization: Basic " + str(base64_encode(text("admin"), 0))), system_admin(),
         false},
        {"100 KB value", header("Authorization: Basic " + huge), domain_admin(domain), false},
        {"100 KB password", header("Authorization: Basic " + str(base64_encode(text("admin:" + huge), 0))),
         user(alice), false},
        {"blank value: the session decides", header("Authorization:   "), system_admin(), true},
    });
}

// Stored secrets that are empty never let anybody in.
TEST_F(access, empty_stored_passwords_never_match)
{
    // A row with domain 0 belongs to a system administrator, one with a domain to an administrator
    // of that domain; both kinds are tried.
    add_admin("nopass", 0, "");
    add_admin("nopass-dom", domain, "");
    const int32_t bob = add_account(domain, "extensions", "41", {});
    // In the rows with nothing after the colon the password given equals the stored one, as both
    // are empty, and still must not pass. For bob a non-empty password is tried as well.
    check({
        {"admins row without password", with("nopass:"), system_admin(), false},
        {"domain admins row without password", with("nopass-dom:"), domain_admin(domain), false},
        {"extension without web password", with("41:"), user(bob), false},
        {"extension without web password, any password", with("41:x"), user(bob), false},
    });
}

// With pw_pass empty the main administrator's name and an empty password
// pass nothing, from any address, loopback included.
TEST_F(access, empty_main_password_never_authenticates)
{
    web_test::settings[setting_pw_pass] = "";
    // The loopback addresses are included because an address list can let them through; that must
    // not stand in for a password.
    for (const char* remote : {"192.0.2.10", "127.0.0.1", "::1"}) {
        check({
            {std::string("system from ") + remote, with("admin:", remote), system_admin(), false},
            {std::string("domain from ") + remote, with("admin:", remote), domain_admin(domain), false},
            {std::string("user from ") + remote, with("admin:", remote), user(alice), false},
            {std::string("main from ") + remote, with("admin:", remote), main_admin(false), false},
        });
    }
    // The session was opened without credentials in this request, so the empty password matters
    // only to a caller that asks for one. The same session gets both answers, depending on the
    // flag.
    check({
        {"main session, password required", session(session_builtin_admin), main_admin(true), false},
        {"main session, no password required", session(session_builtin_admin), main_admin(false), true},
    });
}

TEST_F(access, address_lists)
{
    struct address_case {
        const char* remote;
        const char* list;
        bool expected;
    };
    const address_case cases[] = {
        {"192.0.2.10", "", true},
        {"192.0.2.10", "  \t ", true},
        {"192.0.2.10", "192.0.2.10", true},
        {"192.0.2.10", "198.51.100.1  192.0.2.0/24", true},
        {"192.0.2.10", "198.51.100.0/24", false},
        {"192.0.2.10", "localhost", false},
        {"127.0.0.1", "198.51.100.1", true},
        {"127.0.0.1", "localhost", true},
        {"::1", "198.51.100.1", false},
        {"::1", "127.0.0.1", false},
        {"::1", "localhost", true},
        {"::1", "198.51.100.1 LocalHost", true},
        {"::1", "::1", true},
        {"2001:db8::5", "2001:db8::/32", true},
        {"2001:db8::5", "2001:db9::/32 localhost", false},
    };
    for (const address_case& k : cases) {
        // Without a session or credentials the outcome can depend only on the remote address and
        // the list.
        http_request& c = no_session(k.remote);
        EXPECT_EQ(client_address_in(c, shared_string(k.list)), k.expected) << k.remote << " in " << k.list;
    }
}

// The address lists of pw_adr and of the "admins" rows apply to Basic
// credentials.
TEST_F(access, credentials_only_from_their_addresses)
{
    web_test::settings[setting_pw_adr] = "198.51.100.0/24";
    tables::admins.set(system_admin_row, "adr", "198.51.100.7", false, false);
    tables::admins.set(domain_admin_row, "adr", "localhost", false, false);
    check({
        {"main, outside pw_adr", with("admin:admin-pw"), system_admin(), false},
        {"main, inside pw_adr", with("admin:admin-pw", "198.51.100.9"), system_admin(), true},
        {"main, loopback", with("admin:admin-pw", "127.0.0.1"), main_admin(true), true},
        {"system row, outside adr", with("sysadm:sys-pw", "198.51.100.9"), system_admin(), false},
        {"system row, its adr", with("sysadm:sys-pw", "198.51.100.7"), system_admin(), true},
        {"domain row, outside adr", with("domadm:dom-pw"), domain_admin(domain), false},
        {"domain row, IPv6 loopback", with("domadm:dom-pw", "::1"), domain_admin(domain), true},
    });
}

TEST_F(access, acd_membership)
{
    // Dave can log in but has no part in the group, so his refusal comes from the membership and
    // not from the login.
    const int32_t dave = add_account(domain, "extensions", "43", {{"web_pass", "dave-pw"}});
    struct member_case {
        std::string what;
        std::function<http_request&()> who;
        int32_t account;
        bool expected;
    };
    // Two things must hold: the caller may act for the account, and the account belongs to the
    // group. Dave asking for alice fails the first, although alice is an agent. The main
    // administrator asking for the other domain's account fails the second, although that session
    // may act for any account.
    const std::vector<member_case> cases = {
        {"agent as itself", session(session_user, user_vars(alice)), alice, true},
        {"manager as itself", session(session_user, user_vars(carol)), carol, true},
        {"neither agent nor manager", session(session_user, user_vars(dave)), dave, false},
        {"another account than the caller", session(session_user, user_vars(dave)), alice, false},
        {"agent by credentials", with("40:alice-pw"), alice, true},
        {"domain administrator for an agent", session(session_domain_admin, domain_vars(domain)), alice, true},
        {"account of another domain", session(session_builtin_admin), other_user, false},
    };
    for (const member_case& k : cases) {
        SCOPED_TRACE(k.what);
        http_request& c = k.who();
        EXPECT_EQ(is_acd_member(c, k.account, queue), k.expected);
    }
    // "*" names every extension of the domain.
    tables::acds.set(type_row(queue), "all_agents", "*", false, false);
    // Repeats the question that was refused for dave above; only "all_agents" has changed since,
    // and now it passes.
    http_request& c = session_of_type(session_user, user_vars(dave));
    EXPECT_TRUE(is_acd_member(c, dave, queue));
}

// Only exactly "false" keeps trunks to the system administrators; a refusal
// is one 403 "Permission Denied" that says whether anybody is logged in.
TEST_F(access, trunk_editing)
{
    struct trunk_case {
        const char* setting; // nullptr: the default
        int32_t type;
        bool expected;
    };
    // "FALSE", "false " with a blank and the empty text all leave a domain administrator the
    // right, since only the exact word takes it away. The value "true" gives nothing to a plain
    // user or to a session of type session_none.
    const trunk_case cases[] = {
        {nullptr, session_domain_admin, true},
        {"true", session_domain_admin, true},
        {"FALSE", session_domain_admin, true},
        {"false ", session_domain_admin, true},
        {"", session_domain_admin, true},
        {"false", session_domain_admin, false},
        {"false", session_system_admin, true},
        {"true", session_user, false},
        {"true", session_none, false},
    };
    for (const trunk_case& k : cases) {
        SCOPED_TRACE(std::string(k.setting ? k.setting : "(default)") + " type " + std::to_string(k.type));
        // A null setting removes the entry so that the default applies, which is a different case
        // from storing the empty text. Either branch also replaces what the previous row left
        // behind.
        if (k.setting)
            web_test::settings[trunk_dom_admin] = k.setting;
        else
            web_test::settings.erase(trunk_dom_admin);
        // Every type gets the variable of the domain asked about, so a refusal cannot come from a
        // missing or different domain.
        http_request& c = session_of_type(k.type, domain_vars(domain));
        EXPECT_EQ(may_edit_trunks(c, domain), k.expected);
        if (k.expected) {
            EXPECT_EQ(you.count(), 0);
            continue;
        }
        // Unlike the questions in check(), may_edit_trunks() sends the refusal itself, so a caller
        // that gets false has nothing left to answer. Exactly one answer is expected here, while
        // an allowed request must have none.
        const answer a = you.only();
        EXPECT_EQ(a.status_line, "HTTP/1.1 403 Permission Denied");
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(refusal(a), k.type == session_none ? "not_logged_in" : "no_right");
    }
}

// The web server's own access tests (the WebSocket upgrade, the logins'
// address lists) are these once the REST API is wired.
TEST_F(access, the_web_servers_access_hooks_are_these)
{
    // Has to run before the comparisons, as it is what fills the web server's record with these
    // functions.
    wire_rest();
    EXPECT_EQ(web_dispatch.is_domain_admin, &is_domain_admin);
    EXPECT_EQ(web_dispatch.is_user, &is_user);
    EXPECT_EQ(web_dispatch.client_address_in, &client_address_in);

    // What the hooks' defaults would refuse.
    EXPECT_TRUE(web_dispatch.is_domain_admin(session_of_type(session_domain_admin, domain_vars(domain)), domain));
    // Carol passes here as a manager of the group and not as the account itself, so the call
    // through the record follows the same rule as a direct one.
    EXPECT_TRUE(web_dispatch.is_user(session_of_type(session_user, user_vars(carol)), queue));
    EXPECT_TRUE(web_dispatch.client_address_in(no_session("127.0.0.1"), shared_string("198.51.100.1")));
}

} // namespace access_test_cpp
