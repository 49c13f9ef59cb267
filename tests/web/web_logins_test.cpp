/*
 * Drives the web logins with raw HTTP requests: posted login forms, administrator logins in the
 * query, Basic credentials, and requests such as /post.htm that carry a user and password. The
 * small builders assemble the request text, the fixture plants a session that is not logged in,
 * and exchange() or on_input() feeds the text to a connection. The checks then read shared state:
 * session_map for the session and its id, web_calls for the order of hooks and served pages, and
 * the log. Because these outlive a request, loops over several cases reset state between them. The
 * last two tests repeat logins with curl and a browser over a socket.
 */
#include "web/web_logins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "crypto/hash.h"
#include "dispatch_fixture.h"
#include "support/run_peer.h"
#include "web/page_serving.h"

namespace web_logins_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

const std::string host_line = "Host: pbx.test\r\n";

// Content-Length is taken from the body, so several of these requests can be joined into one input
// and each still ends where the next begins. Every line in headers must bring its own CRLF,
// because the blank line that ends the header block follows directly.
std::string form_post(const std::string& target, const std::string& body, const std::string& headers = "")
{
    return "POST " + target + " HTTP/1.1\r\n" + host_line +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + headers + "\r\n" + body;
}

std::string get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\n" + host_line + headers + "\r\n";
}

// Has 20 characters, the same length as the ids a login creates. A length check alone therefore
// cannot tell a renewed id from this one, and the tests compare the ids as well.
const char* const planted = "plantedid00000000001";

// Ends in CRLF so that the result can be passed as the headers argument of form_post() or get().
std::string cookie(const char* id) { return std::string("Cookie: session=") + id + "\r\n"; }

// The pw_pass setting holds the hex MD5 of the built-in administrator's password, while the
// requests carry the password itself. Tests store this value and post the plain text.
std::string md5_of(const char* text) { return str(md5_hex(shared_string(text))); }

// The set-cookie session id of an answer, empty when none.
std::string cookie_id(const std::string& answer)
{
    const size_t at = answer.find("Set-Cookie: session=");
    if (at == std::string::npos)
        return std::string();
    // The searched text "Set-Cookie: session=" is 20 characters long, so the id starts there. It
    // runs to the first semicolon or carriage return, whichever comes first, so a cookie with or
    // without attributes is read alike.
    const size_t start = at + 20;
    return answer.substr(start, answer.find_first_of(";\r", start) - start);
}

// Gives the tests a built-in administrator named admin and writes each statistics update into the
// same call list as the served pages, so one comparison covers both and their order.
class web_logins : public dispatch_fixture {
protected:
    void SetUp() override
    {
        // Runs before the changes below so that nothing the base sets up can replace them.
        dispatch_fixture::SetUp();
        settings[setting_pw_user] = "admin";
        web_dispatch.login_statistics_update = [](http_request&, web_session& s, bool success) {
            call(std::string("stats ") + (success ? "ok " : "failed ") + str(s.get("login_name")));
        };
    }

    // The login form posted with the planted not-logged-in session.
    std::string login(http_request& c, const std::string& body)
    {
        // The session has to exist before the request arrives, because the cookie refers to it by
        // id. Setting the type again also returns a session that is already there to the
        // not-logged-in state.
        find_or_create_session(shared_string(planted)).type = session_none;
        return exchange(c, form_post("/usr_index.htm", body, cookie(planted)));
    }

    // The only session of the map (after a login moved it).
    web_session* only_session(std::string& id)
    {
        // Returns null, with id untouched, unless the map holds exactly one session. A login that
        // created a new session but left the planted one behind is therefore caught too. The
        // returned pointer refers into session_map and is invalid once the map is cleared.
        if (session_map.size() != 1)
            return nullptr;
        id = str(session_map.begin()->first);
        return &session_map.begin()->second;
    }

    // The domain argument decides the kind of administrator: empty text makes a system
    // administrator, the row id of a domain as text makes an administrator of that domain. An
    // empty adr leaves the address unrestricted, otherwise the login must come from there.
    int32_t add_admin(const char* name, const char* password, const char* domain_text, const char* adr)
    {
        const int32_t row = tables::admins.create(false);
        tables::admins.set(row, "name", name, false, false);
        tables::admins.set(row, "password", password, false, false);
        tables::admins.set(row, "domain", domain_text, false, false);
        tables::admins.set(row, "adr", adr, false, false);
        return row;
    }
};

} // namespace

TEST_F(web_logins, builtin_administrator_needs_a_stored_password)
{
    struct case_ {
        const char* what;
        std::string pw_pass;
        const char* pw_adr;
        const char* password;
        bool logged_in;
    } cases[] = {
        {"empty pw_pass, empty password", "", "", "", false},
        {"empty pw_pass, any password", "", "", "guess", false},
        {"the stored password", md5_of("s3cret"), "", "s3cret", true},
        {"an empty password against a stored one", md5_of("s3cret"), "", "", false},
        {"a wrong password", md5_of("s3cret"), "", "s3cre", false},
        {"an address outside pw_adr", md5_of("s3cret"), "10.0.0.0/8", "s3cret", false},
        {"an address inside pw_adr", md5_of("s3cret"), "192.0.2.0/24", "s3cret", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // The cases share one fixture. A session left by the previous case would make
        // only_session() fail, and an old log line could satisfy the check for the new one.
        session_map.clear();
        web_calls.clear();
        env->log->clear();
        settings[setting_pw_pass] = k.pw_pass;
        settings[setting_pw_adr] = k.pw_adr;
        http_request& c = connection();
        const std::string answer =
            login(c, std::string("login=1&login_account=admin&login_password=") + k.password);
        std::string id;
        web_session* s = only_session(id);
        ASSERT_NE(s, nullptr);
        if (k.logged_in) {
            EXPECT_EQ(s->type, session_builtin_admin);
            EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 302 ") << answer;
            EXPECT_EQ(cookie_id(answer), id);
            // The log line names the session by the id the request came with, in the form
            // session_id_for_log() gives it, although the cookie in the answer already carries the
            // new id.
            EXPECT_TRUE(env->log->has("0 Administrator logged in from IP address 192.0.2.10, session " +
                                      str(session_id_for_log(shared_string(planted)))))
                << env->log->all();
        } else {
            // A refused login changes neither the type nor the id of the session. It only leaves
            // the wrong_password mark, and the welcome page is served in place of a redirect.
            EXPECT_EQ(s->type, session_none);
            EXPECT_EQ(id, planted);
            EXPECT_EQ(str(s->get("wrong_password")), "true");
            EXPECT_EQ(served_page(answer), "serve welcome.htm for every domain") << answer;
        }
        delete_connection(c.id);
    }
}

// The id known before the login must not name the logged-in session afterwards: the planted key
// disappears from the map and the user's data is found under a new one. The loop runs once without
// and once with login_cookie.
TEST_F(web_logins, user_login_moves_the_session_to_a_new_id)
{
    settings[setting_cookie_duration] = "86400";
    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember);
        session_map.clear();
        web_calls.clear();
        http_request& c = connection();
        // The posted usr_link=x does not become the target of the redirect, which goes to
        // usr_index.htm.
        const std::string answer = login(c, std::string("login=1&login_account=40@pbx.test") +
                                                "&login_password=alice-pw&usr_link=x" +
                                                (remember ? "&login_cookie=true" : ""));
        std::string id;
        web_session* s = only_session(id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(id.size(), 20u);
        EXPECT_NE(id, planted);
        EXPECT_EQ(session_map.count(shared_string(planted)), 0u);
        EXPECT_EQ(s->type, session_user);
        EXPECT_EQ(str(s->get("id")), std::to_string(alice));
        EXPECT_EQ(str(s->get("login_name")), "40@pbx.test");
        EXPECT_NE(answer.find("Location: usr_index.htm\r\n"), std::string::npos) << answer;
        EXPECT_EQ(cookie_id(answer), id);
        // Both halves of the remember option have to agree. With it the cookie gets Max-Age=86400
        // and the session may idle for 86400 seconds; without it the attribute is absent and the
        // minimum is 0, although the duration setting is the same.
        EXPECT_EQ(answer.find("Max-Age=86400") != std::string::npos, remember) << answer;
        EXPECT_EQ(s->min_idle_seconds, remember ? 86400 : 0);
        // One statistics update and no served page, because a successful form login is answered by
        // the redirect alone.
        EXPECT_EQ(web_calls, std::vector<std::string>{"stats ok 40@pbx.test"});
        // The connection is unbound after the answer.
        EXPECT_TRUE(str(c.session_id).empty());
        delete_connection(c.id);
    }
}

TEST_F(web_logins, user_with_a_wrong_password_sees_the_login_page_again)
{
    http_request& c = connection();
    const std::string answer = login(c, "login=1&login_account=40@pbx.test&login_password=wrong");
    // at() throws when the planted id is missing, so this line also proves that the failed login
    // kept the session under its old id.
    const web_session& s = session_map.at(shared_string(planted));
    EXPECT_EQ(s.type, session_none);
    EXPECT_EQ(str(s.get("wrong_password")), "true");
    EXPECT_EQ(calls_and_page(answer),
              (std::vector<std::string>{"stats failed 40@pbx.test", "serve welcome.htm for every domain"}));
    // Counted, and answered after the hold of every failed login.
    EXPECT_TRUE(env->log->has("4 Failed login from 192.0.2.10, answer held for 5 seconds")) << env->log->all();
}

TEST_F(web_logins, domain_administrator_from_another_address_is_refused_and_held)
{
    add_admin("boss", "boss-pw", std::to_string(domain).c_str(), "10.1.1.1");
    http_request& c = connection();
    find_or_create_session(shared_string(planted)).type = session_none;
    // The input goes straight to the connection here, not through login(), so that the held output
    // can be seen before it is released.
    c.on_input(text(form_post("/usr_index.htm", "login=1&login_account=boss@pbx.test&login_password=boss-pw",
                              cookie(planted))),
               ticks_now());
    EXPECT_TRUE(c.output_held);
    const web_session& s = session_map.at(shared_string(planted));
    EXPECT_EQ(s.type, session_none);
    EXPECT_EQ(str(s.get("wrong_password")), "true");
    // A wrong address is logged with the same words as a wrong password, and the session gets the
    // same mark, so the client cannot tell which of the two was refused.
    EXPECT_TRUE(env->log->has("3 Login attempt with wrong password from IP address 192.0.2.10")) << env->log->all();

    // From the allowed address the same login is a domain administrator.
    session_map.clear();
    tables::admins.set(tables::admins.find("name", "boss"), "adr", "192.0.2.10", false, false);
    http_request& d = connection();
    login(d, "login=1&login_account=boss@pbx.test&login_password=boss-pw&dom_link=dom_users.htm");
    std::string id;
    web_session* admin = only_session(id);
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->type, session_domain_admin);
    EXPECT_EQ(str(admin->get("login_name")), "[boss@pbx.test]");
}

// Guesses pipelined on one kept-alive connection with the right password
// behind them: every way of logging in counts each wrong one in the access
// list and answers it after the hold, one request per hold, until the peer
// is blacklisted; nothing behind is handled, the right password included.
TEST_F(web_logins, every_way_of_logging_in_counts_and_holds_each_guess)
{
    settings[setting_pw_pass] = md5_of("s3cret");
    // A limit of 16: four guesses at the score 4 of a domain's host.
    settings[setting_blacklist_attempts] = "1";
    settings[setting_session_timeout] = "3600";
    add_admin("root", "root-pw", "", "");
    add_admin("boss", "boss-pw", std::to_string(domain).c_str(), "");
    // Each form in the pipeline carries the planted cookie. That works for repeated guesses
    // because a failed login leaves the session under its id.
    const auto form = [](const std::string& name, const std::string& password) {
        return form_post("/usr_index.htm", "login=1&login_account=" + name + "&login_password=" + password,
                         cookie(planted));
    };
    const auto basic = [](const std::string& target, const std::string& credentials) {
        return get(target, "Authorization: Basic " + str(base64_encode(text(credentials), 0)) + "\r\n");
    };
    // guess is the wrong request that is sent repeatedly, right the one that would succeed if it
    // were reached. For unknown names and domains right uses a real account, since no password
    // fits the guessed one.
    struct case_ {
        const char* what;
        std::string guess;
        std::string right;
    } cases[] = {
        {"login form, user", form("40@pbx.test", "w"), form("40@pbx.test", "alice-pw")},
        {"login form, domain administrator", form("boss@pbx.test", "w"), form("boss@pbx.test", "boss-pw")},
        {"login form, system administrator", form("root", "w"), form("root", "root-pw")},
        {"login form, built-in administrator", form("admin", "w"), form("admin", "s3cret")},
        {"login form, unknown name", form("nobody@pbx.test", "w"), form("40@pbx.test", "alice-pw")},
        {"administrator form login", get("/?page=x&username=root&password=w"),
         get("/?page=x&username=root&password=root-pw")},
        {"Basic login", basic("/usr_index.htm?auth=basic", "40@pbx.test:w"),
         basic("/usr_index.htm?auth=basic", "40@pbx.test:alice-pw")},
        {"Basic login, unknown name", basic("/usr_index.htm?auth=basic", "nobody@pbx.test:w"),
         basic("/usr_index.htm?auth=basic", "40@pbx.test:alice-pw")},
        {"Basic login, unknown domain", basic("/usr_index.htm?auth=basic", "40@nowhere.test:w"),
         basic("/usr_index.htm?auth=basic", "40@pbx.test:alice-pw")},
        {"file request with credentials", get("/post.htm?user=admin&pass=w&file=x.htm"),
         get("/post.htm?user=admin&pass=s3cret&file=x.htm")},
        {"call state", get("/call_state.htm?domain=pbx.test&user=40&password=w"),
         get("/call_state.htm?domain=pbx.test&user=40&password=alice-pw")},
        {"remote call", basic("/remote_call.htm?user=40@pbx.test&dest=123", "40@pbx.test:w"),
         basic("/remote_call.htm?user=40@pbx.test&dest=123", "40@pbx.test:alice-pw")},
    };
    // The four raw bytes are 192.0.2.10. The length must be given because the second byte is zero
    // and would otherwise end the string after one byte.
    const address_port peer_address(text(std::string("\xc0\x00\x02\x0a", 4)), 40000);
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case ends with the peer blacklisted. Without clearing the access list and the
        // failure records, the next case would start blocked and never reach its first hold.
        access_list_clear();
        failure_records_clear();
        session_map.clear();
        web_calls.clear();
        find_or_create_session(shared_string(planted)).type = session_none;
        http_request& c = connection();
        // Kept apart from c because the connection may disappear while a request is handled. The
        // loop looks it up by this id before it touches c again.
        const int32_t id = c.id;
        std::string pipeline;
        // Six guesses are two more than the limit takes, so wrong requests as well as the right
        // one are still waiting when the peer is blacklisted.
        for (int i = 0; i < 6; ++i)
            pipeline += k.guess;
        c.on_input(text(pipeline + k.right), ticks_now());
        int holds = 0, answers = 0;
        // The bound of 10 ends the loop even if the connection went on holding answers; the
        // expected count is 4.
        while (find_connection(id) == &c && c.output_held && holds < 10) {
            ++holds;
            EXPECT_EQ(c.slowdown_timer.remaining_seconds(), login_failure_hold);
            EXPECT_EQ(peer.read(), "") << "an answer left during the hold";
            // The weight grows by 4 per guess: 4, 8, 12. The fourth brings it to the limit of 16,
            // which moves the peer to the blacklist and leaves a failure weight of 0.
            EXPECT_EQ(failure_weight(peer_address, access_http), holds < 4 ? 4 * holds : 0);
            // The release is called by hand in place of waiting five seconds. Its argument is
            // copied first and the timer cleared before the call, because the call handles the
            // next request, which can start a new hold on the same timer.
            callback_argument release = c.slowdown_timer.argument;
            c.slowdown_timer.clear();
            release.call();
            const std::string out = peer.read();
            // Counts status lines, so two answers sent within one release would be noticed.
            for (size_t at = out.find("HTTP/1.1 "); at != std::string::npos; at = out.find("HTTP/1.1 ", at + 1))
                ++answers;
        }
        // Seven requests went in and four were answered, one per hold. The remaining two guesses
        // and the right login got neither an answer nor a hold.
        EXPECT_EQ(holds, 4);
        EXPECT_EQ(answers, 4);
        // A negative result means that the peer is blocked for HTTP.
        EXPECT_LT(access_list_check(peer_address, access_http), 0);
        // The unhandled requests are dropped, not kept in the buffer for later.
        EXPECT_TRUE(c.input.empty());
        EXPECT_TRUE(env->log->has("4 Failed login from 192.0.2.10, answer held for 5 seconds")) << env->log->all();
        EXPECT_TRUE(env->log->has("5 Connection " + std::to_string(id) +
                                  ": requests of blacklisted 192.0.2.10 dropped"))
            << env->log->all();
        delete_connection(id);
    }
}

TEST_F(web_logins, a_session_that_vanished_meanwhile_gets_no_answer)
{
    // The hook removes the session while the login is still working on it, so the reference it was
    // given is dead on return. The login notices this, logs it and sends nothing.
    web_dispatch.login_statistics_update = [](http_request&, web_session&, bool) { session_map.clear(); };
    http_request& c = connection();
    const std::string answer = login(c, "login=1&login_account=40@pbx.test&login_password=alice-pw");
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(env->log->has("5 Session expired during waiting")) << env->log->all();
}

// The number supplies only the domain. It is an alias of bob, yet extension 40 with alice's
// password logs in alice. The typed 555-1234 also matches the stored +15551234, so dashes and the
// missing prefix do not matter.
TEST_F(web_logins, login_extension_finds_the_domain_by_the_numbers_alias)
{
    const int32_t row = tables::user_alias.create(false);
    tables::user_alias.set(row, "name", "+15551234", false, false);
    tables::user_alias.set(row, "user", shared_string(bob), false, false);
    tables::user_alias.set(row, "domain", shared_string(domain), false, false);
    http_request& c = connection();
    login(c, "login=1&login_account=555-1234&login_extension=40&login_password=alice-pw");
    std::string id;
    web_session* s = only_session(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, session_user);
    EXPECT_EQ(str(s->get("login_account")), "40@pbx.test");
}

// A plain name or a path with one leading slash is kept. Refused are forms that a browser could
// take to another host or run as script (two slashes, a scheme, a backslash, a leading space),
// control characters, which could break the Location header, and the empty target. Each refusal
// yields the fallback passed as second argument.
TEST_F(web_logins, login_targets_stay_on_this_server)
{
    struct case_ {
        const char* target;
        const char* result;
    } cases[] = {
        {"dom_users.htm", "dom_users.htm"}, {"/reg_index.htm?x=1", "/reg_index.htm?x=1"},
        {"//evil.example/x", "welcome.htm"}, {"http://x", "welcome.htm"},
        {"javascript:alert(1)", "welcome.htm"}, {"/\\evil.example", "welcome.htm"},
        {"a\rb", "welcome.htm"}, {"a\x7f", "welcome.htm"}, {"", "welcome.htm"},
        {" //evil.example", "welcome.htm"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(safe_login_target(shared_string(k.target), "welcome.htm")), k.result) << k.target;

    // A refused target stored by the form is never redirected to.
    add_admin("boss", "boss-pw", std::to_string(domain).c_str(), "");
    http_request& c = connection();
    const std::string answer =
        login(c, "login=1&login_account=boss@pbx.test&login_password=boss-pw&dom_link=//evil.example/x");
    EXPECT_NE(answer.find("Location: welcome.htm\r\n"), std::string::npos) << answer;
}

TEST_F(web_logins, administrator_form_login_sends_a_new_session_cookie)
{
    add_admin("root", "root-pw", "", "");
    http_request& c = connection();
    // The request has no cookie, so the session is created by the login itself. The answer is the
    // page named by the page parameter, not /x.htm and not a redirect, with the new cookie
    // attached.
    const std::string answer = exchange(c, get("/x.htm?page=reg_status.htm&username=root&password=root-pw"));
    std::string id;
    web_session* s = only_session(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(s->type, session_system_admin);
    EXPECT_EQ(str(s->get("login_name")), "[root@pbx.test]");
    EXPECT_EQ(cookie_id(answer), id);
    EXPECT_EQ(calls_and_page(answer),
              (std::vector<std::string>{"stats ok [root@pbx.test]", "serve reg_status.htm for the domain"}));

    // A wrong password leaves the request to the ordinary pages.
    session_map.clear();
    web_calls.clear();
    http_request& d = connection();
    exchange(d, get("/x.htm?page=reg_status.htm&username=root&password=root-p"));
    // Unlike the login form, which keeps its planted session after a failure, this way creates no
    // session until the password is right.
    EXPECT_TRUE(session_map.empty());
}

TEST_F(web_logins, basic_login_applies_allowed_settings_and_leaves_no_session)
{
    // Allows cfn and nothing else, so barge is refused by this rule. The provisioning password is
    // refused even for cfn, which shows that the kind of password is decided apart from the rule.
    web_dispatch.user_setting_allowed = [](int32_t, int32_t, const shared_string& name, const shared_string&) {
        return name.equals("cfn");
    };
    struct case_ {
        const char* what;
        const char* credentials;
        const char* query;
        const char* cfn;
        std::vector<std::string> calls;
        const char* log;
    } cases[] = {
        {"a user writes an allowed setting", "40@pbx.test:alice-pw", "name=cfn&value=123", "123",
         {"serve usr_index.htm for alice"}, ""},
        {"a user is refused a right", "40@pbx.test:alice-pw", "name=barge&value=true", "",
         {"serve usr_index.htm for alice"}, "3 Basic login: setting barge refused for 40@pbx.test"},
        {"the provisioning password writes nothing", "40@pbx.test:prov-secret", "name=cfn&value=9", "",
         {"serve usr_index.htm for alice"}, "3 Basic login: setting cfn refused for 40@pbx.test"},
        {"a recording command", "40@pbx.test:alice-pw", "rec=on", "",
         {"connected leg " + std::to_string(alice), "serve usr_index.htm for alice"}, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the 123 that the first case writes. Otherwise the later cases, which expect an
        // empty value, would read it.
        set_account_setting(alice, shared_string("cfn"), shared_string());
        web_calls.clear();
        env->log->clear();
        http_request& c = connection();
        const std::string answer =
            exchange(c, get(std::string("/usr_index.htm?auth=basic&") + k.query,
                            "Authorization: Basic " + str(base64_encode(shared_string(k.credentials), 0)) + "\r\n"));
        EXPECT_EQ(calls_and_page(answer), k.calls);
        EXPECT_EQ(str(get_account_setting(alice, shared_string("cfn"))), k.cfn);
        // An empty log text means that the log is not examined, not that it has to be empty.
        if (*k.log) {
            EXPECT_TRUE(env->log->has(k.log)) << env->log->all();
        }
        // A Basic login lasts for its request only: no session stays in the map and the connection
        // is bound to none.
        EXPECT_TRUE(session_map.empty());
        EXPECT_TRUE(str(c.session_id).empty());
        delete_connection(c.id);
    }

    // Wrong credentials get the Basic challenge.
    http_request& c = connection();
    // Written in capitals to show that the auth value is compared without regard to case.
    const std::string answer = exchange(c, get("/usr_index.htm?auth=BASIC",
                                               "Authorization: Basic " +
                                                   str(base64_encode(shared_string("40@pbx.test:nope"), 0)) + "\r\n"));
    EXPECT_NE(answer.find("401 Unauthorized"), std::string::npos) << answer;
    EXPECT_NE(answer.find("WWW-Authenticate: Basic realm="), std::string::npos) << answer;
}

TEST_F(web_logins, post_htm_needs_the_builtin_administrators_credentials)
{
    // The same 404 text answers every refusal, whether the user, the password, the stored hash or
    // the file name is at fault.
    const std::string refusal = "Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to "
                                "specify which file to fetch";
    struct case_ {
        const char* what;
        std::string pw_pass;
        const char* query;
        bool runs;
    } cases[] = {
        {"empty pw_pass", "", "user=admin&pass=&file=a&templates=1", false},
        {"empty pw_pass, any password", "", "user=admin&pass=x&file=a&templates=1", false},
        {"a wrong password", md5_of("s3cret"), "user=admin&pass=s3cre&file=a&templates=1", false},
        {"another user", md5_of("s3cret"), "user=root&pass=s3cret&file=a&templates=1", false},
        {"no file", md5_of("s3cret"), "user=admin&pass=s3cret&templates=1", false},
        {"right", md5_of("s3cret"), "user=admin&pass=s3cret&file=a&domain=pbx.test&templates=1", true},
    };
    // The page's form handling sees the session the login prepared.
    web_forms.templates = [](http_request& c) {
        // Reads the session during the request, because it no longer exists when exchange()
        // returns. It holds the row id that domain=pbx.test was resolved to.
        const web_session& s = c.get_session();
        call("form type=" + std::to_string(s.type) + " domain=" + str(s.get("domain")));
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        settings[setting_pw_pass] = k.pw_pass;
        web_calls.clear();
        http_request& c = connection();
        const std::string answer = exchange(c, get(std::string("/post.htm?") + k.query));
        if (k.runs) {
            EXPECT_EQ(calls_and_page(answer), (std::vector<std::string>{"form type=0 domain=" + std::to_string(domain),
                                                                        "serve a for the domain"}));
        } else {
            // Neither the form handling nor the page store is reached on a refusal, so templates=1
            // has no effect without the right credentials.
            EXPECT_TRUE(web_calls.empty());
            EXPECT_NE(answer.find("404 Not Found"), std::string::npos) << answer;
            EXPECT_NE(answer.find(refusal), std::string::npos) << answer;
        }
        EXPECT_TRUE(session_map.empty());
        delete_connection(c.id);
    }
}

TEST_F(web_logins, real_peer_curl_logs_in_through_each_way)
{
    settings[setting_pw_pass] = md5_of("s3cret");
    add_admin("root", "root-pw", "", "");
    test_server server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    struct case_ {
        std::string options;
        std::string target;
        std::vector<std::string> has;
    } cases[] = {
        {"-b session=" + std::string(planted) + " -d login=1 -d login_account=40@pbx.test -d login_password=alice-pw",
         "/usr_index.htm", {"HTTP/1.1 302 ", "Location: usr_index.htm\r\n", "Set-Cookie: session="}},
        {"-H 'Host: pbx.test'", "/x.htm?page=reg_status.htm&username=root&password=root-pw", {"HTTP/1.1 200 ", "Set-Cookie: session="}},
        {"-u 40@pbx.test:alice-pw", "/usr_index.htm?auth=basic", {"HTTP/1.1 200 ", "serve usr_index.htm"}},
        {"", "/post.htm?user=admin&pass=s3cret&file=a", {"HTTP/1.1 200 ", "serve a for every domain"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.target);
        session_map.clear();
        find_or_create_session(shared_string(planted)).type = session_none;
        // exec replaces the shell by curl, so the process waited for is curl itself. The option -D
        // - puts the headers in front of the body on standard output, and the quotes keep the
        // ampersands of the query from the shell.
        peer::process client("exec curl -s -D - " + k.options + " '" + base + k.target + "'");
        // The server runs only inside run_until(), so the client is polled with a wait of 0; a
        // blocking wait would leave curl without an answer.
        ASSERT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
        const std::string out = client.output();
        for (const std::string& part : k.has)
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        const std::string id = cookie_id(out);
        // The id is empty for answers that set no cookie, which passes too. Where a cookie is
        // required, the case lists Set-Cookie among its parts.
        EXPECT_NE(id, planted);
    }
}

// The browser submits the login form of a page with a session id planted
// before the login: it follows the redirect to usr_index.htm, and the
// session cookie it sends there is a new id, out of the page's reach.
TEST_F(web_logins, real_peer_chromium_logs_in_and_gets_a_renewed_session)
{
    // The welcome page plants a session id and posts the login form; the
    // page a logged-in alice gets shows the cookie the browser holds.
    store_page("welcome.htm",
               std::string("<!doctype html><html><head><link rel=\"icon\" href=\"data:,\"></head><body>"
                           "<form id=\"f\" method=\"post\" action=\"/usr_index.htm\">"
                           "<input name=\"login\" value=\"1\"><input name=\"login_account\" value=\"40@pbx.test\">"
                           "<input name=\"login_password\" value=\"alice-pw\"></form>"
                           "<script>document.cookie = 'session=") +
                   planted + "; path=/'; document.getElementById('f').submit();</script></body></html>");
    // Stored for alice in her domain, so the browser sees this page only if its request arrives
    // with her logged-in session.
    store_page("usr_index.htm",
               "<!doctype html><html><head><link rel=\"icon\" href=\"data:,\"></head><body>"
               "<p id=\"page\">usr_index.htm for alice</p><p id=\"cookie\"></p>"
               "<script>document.getElementById('cookie').textContent = document.cookie;</script></body></html>",
               domain, alice);
    find_or_create_session(shared_string(planted)).type = session_none;
    test_server server;
    // mkdtemp() writes the generated name over the X characters, so this must be a writable array.
    // The browser's home and profile both live there.
    char dir[] = "/tmp/pbx_chromium_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    peer::process browser(std::string("HOME=") + dir +
                          " exec chromium --headless --no-sandbox --disable-gpu --virtual-time-budget=5000 --timeout=20000"
                          " --user-data-dir=" + dir + "/profile --dump-dom http://127.0.0.1:" +
                          std::to_string(server.port) + "/welcome.htm");
    // A timeout is recorded without leaving the test, so the temporary directory is still removed
    // below.
    EXPECT_TRUE(server.run_until([&] { return browser.wait(0); }, 60000)) << browser.output();
    peer::remove_dir(dir);
    const std::string out = browser.output();
    EXPECT_NE(out.find("<p id=\"page\">usr_index.htm for alice</p>"), std::string::npos) << out;
    // The renewed cookie replaced the planted one, and no script of the
    // page sees it (HttpOnly).
    EXPECT_NE(out.find("<p id=\"cookie\"></p>"), std::string::npos) << out;
    EXPECT_EQ(session_map.count(shared_string(planted)), 0u);
    std::vector<std::string> users;
    // Only sessions logged in as a user are counted, so other sessions made by the browser's
    // requests do not disturb the check.
    for (const auto& [id, s] : session_map)
        if (s.type == session_user)
            users.push_back(str(id));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].size(), 20u);
    EXPECT_NE(users[0], planted);
}

} // namespace web_logins_test_cpp
