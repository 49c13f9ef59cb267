// The phone apps' one-request login: who passes, which session is kept,
// and the counts and texts of the answer.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/format_text.h"
#include "db/indexed_table.h"
#include "net/access_list.h"
#include "db/schema.h"
#include "rest/resources.h"
#include "rest/router.h"
#include "rest/session/app_login.h"
#include "rest/session/session_resource.h"
#include "rest_fixture.h"

namespace app_login_test_cpp {

using namespace pbx;
using namespace rest_test;

// Hex digest of a web password, the form in which these tests send it.
std::string md5(const std::string& s) { return str(md5_hex(text(s))); }

// Calls the login function directly in most tests and looks at what it leaves behind: the session
// map, the cookies on the connection and the weblogin table. Helpers add the call and message rows
// from which the answer takes its counts.
class app_login : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        // With an empty web password the digest of "" would match, so this account shows that an
        // empty password lets nobody in.
        no_pass = add_account(domain, "extensions", "43", {{"web_pass", ""}});
        // These values come back in the answer as country, area and emergency.
        tables::domains.set(domain, "country_code", "1", false, false);
        tables::domains.set(domain, "area_code", "978", false, false);
        tables::domains.set(domain, "e911", "911", true, false);
    }

    // Logs in on a new connection without a session and returns the JSON answer, or "false" when
    // refused. The first argument is the session id the app claims to have. The id it really got
    // is read afterwards from you.connection().
    std::string info(const std::string& session, const std::string& name, const std::string& digest)
    {
        http_request& c = no_session();
        return str(session_info_json(c, text(session), text(name), text(digest)));
    }

    // Adds one call row for an account. To count as missed, it needs empty rd and dl and the ct
    // value "m".
    static void call_record(int32_t account, const char* rd, const char* dl, const char* ct)
    {
        const int32_t row = tables::cdre.create(false);
        tables::cdre.set(row, "u", shared_string(account), false);
        tables::cdre.set(row, "rd", rd, false);
        tables::cdre.set(row, "dl", dl, false);
        tables::cdre.set(row, "ct", ct, false);
        tables::cdre.write_row(row);
    }
    // Adds one message row. It counts only when fresh is "true" and the type is "vmail".
    static void message(int32_t account, const char* fresh, const char* type)
    {
        const int32_t row = tables::messages.create(false);
        tables::messages.set(row, "user", shared_string(account), false, false);
        tables::messages.set(row, "new", fresh, false, false);
        tables::messages.set(row, "type", type, true, false);
    }

    int32_t no_pass = 0;
};

// Each refused login must also leave no trace: no session, no cookie and no weblogin row. The
// names include one without an @, one with two, and one with nothing before it.
TEST_F(app_login, only_an_extension_with_its_web_password_passes)
{
    struct case_ {
        std::string name, digest;
    } cases[] = {
        {"40pbx.test", md5("alice-pw")},     {"40@pbx.test@x", md5("alice-pw")}, {"40@pbx.test", md5("wrong")},
        {"80@pbx.test", md5("")},            {"43@pbx.test", md5("")},           {"99@pbx.test", md5("")},
        {"40@other.test", md5("alice-pw")},  {"@pbx.test", md5("alice-pw")},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(info("", k.name, k.digest), "false");
        EXPECT_TRUE(session_map.empty());
        EXPECT_TRUE(you.connection().set_cookies.empty());
        EXPECT_EQ(tables::weblogin.row_ids.size(), 0);
    }
}

// Each row that must not count differs from a counting one in a single value. Alice has five
// calls, and the "1" in rd, the "x" in dl and the "i" in ct drop three, leaving 2. Of her three
// messages one is not new and one is a page, leaving 1. Carol's rows belong to another account.
TEST_F(app_login, the_answer_counts_missed_calls_and_new_voicemails)
{
    call_record(alice, "", "", "m");
    call_record(alice, "", "", "m");
    call_record(alice, "1", "", "m");
    call_record(alice, "", "x", "m");
    call_record(alice, "", "", "i");
    call_record(carol, "", "", "m");
    message(alice, "true", "vmail");
    message(alice, "false", "vmail");
    message(alice, "true", "page");
    message(carol, "true", "vmail");

    const std::string a = info("", "40@pbx.test", md5("alice-pw"));
    const http_request& c = you.connection();
    const std::string id = str(c.session_id);
    // An assertion that stops the test, since everything below looks things up by this id.
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-z]{20}"))) << a;
    shared_string name;
    // %j writes the quotes as well, so the name goes into the expected text without quotes of its
    // own.
    format_text(name, "%j", 1, format_arg_string(account_name_addr(alice)));
    EXPECT_EQ(a, "{\"missed\":2,\"messages\":1,\"session\":\"" + id + "\",\"name\":" + str(name) +
                     ",\"number\":\"40\",\"duration\":3600,\"country\":\"1\",\"area\":\"978\",\"emergency\":\"911\"}");
    ASSERT_EQ(c.set_cookies.size(), 1u);
    EXPECT_EQ(str(c.set_cookies.front()), "session=" + id + "; Path=/; SameSite=Lax; HttpOnly");
    // at() throws for an unknown id, so this line also proves that the session was stored.
    const web_session& s = session_map.at(text(id));
    EXPECT_EQ(s.type, session_user);
    EXPECT_EQ(str(s.get("login_name")), "40@pbx.test");
    EXPECT_EQ(str(s.get("ip")), "192.0.2.10:40000");
    EXPECT_TRUE(app_session_recorded(text(id), alice));
    EXPECT_EQ(tables::weblogin.row_ids.size(), 1);
    // A successful login also leaves an entry in the access list, with the login name in its
    // comment.
    EXPECT_NE(str(access_list_json()).find("\"comment\":\"REST 40@pbx.test\""), std::string::npos);
}

// Compares only the end of the answer, because the session id before it changes with each login.
// The first case empties the emergency number and sets 600 seconds. In the second a timeout of "0"
// falls back to 3600, and the icon adds a branding member.
TEST_F(app_login, emergency_branding_and_duration_follow_the_settings)
{
    struct case_ {
        const char* native911;
        const char* icon;
        const char* timeout;
        std::string tail;
    } cases[] = {
        {"false", "", "600", "\"duration\":600,\"country\":\"1\",\"area\":\"978\",\"emergency\":\"\"}"},
        {"", "logo.png", "0",
         "\"duration\":3600,\"country\":\"1\",\"area\":\"978\",\"emergency\":\"911\",\"branding\":\"logo.png\"}"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.icon);
        web_test::settings[241] = k.native911;
        web_test::settings[239] = k.icon;
        web_test::settings[setting_session_timeout] = k.timeout;
        const std::string a = info("", "40@pbx.test", md5("alice-pw"));
        // A refused login answers just "false". Without this check the subtraction below would
        // wrap around and substr would throw.
        ASSERT_GE(a.size(), k.tail.size());
        EXPECT_EQ(a.substr(a.size() - k.tail.size()), k.tail) << a;
    }
}

// A claimed session is kept only if it is a user session of the same account. In the other cases
// the login still succeeds, but with a new session and a new cookie.
TEST_F(app_login, only_the_accounts_own_app_session_is_kept)
{
    info("", "40@pbx.test", md5("alice-pw"));
    const std::string first = str(you.connection().session_id);
    // The comma operator runs carol's login first and then reads the id it left on the connection.
    const std::string carols = (info("", "42@pbx.test", md5("carol-pw")), str(you.connection().session_id));
    // This session names alice as its login but has the administrator type, so matching the
    // account alone is not enough.
    http_request& admin = session_of_type(session_domain_admin, {{"login_id", std::to_string(alice)}});
    const std::string admins = str(admin.session_id);

    struct case_ {
        std::string given;
        bool kept;
    } cases[] = {{first, true}, {carols, false}, {admins, false}, {"unknown0000000000000", false}, {"", false}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.given);
        const std::string a = info(k.given, "40@pbx.test", md5("alice-pw"));
        const http_request& c = you.connection();
        EXPECT_EQ(str(c.session_id) == k.given, k.kept);
        // A kept session sends no cookie again.
        EXPECT_EQ(c.set_cookies.empty(), k.kept);
        EXPECT_NE(a.find("\"session\":\"" + str(c.session_id) + "\""), std::string::npos);
        EXPECT_EQ(session_map.at(c.session_id).type, session_user);
    }
    // The foreign sessions are untouched.
    EXPECT_EQ(str(session_map.at(text(carols)).get("login_id")), std::to_string(carol));
    EXPECT_EQ(session_map.at(text(admins)).type, session_domain_admin);
    // A kept session is armed again.
    advance(3000);
    info(first, "40@pbx.test", md5("alice-pw"));
    advance(3000);
    // Sessions last 3600 seconds. Alice's was used again at 3000 and is still there at 6000, while
    // carol's, last used at 0, has run out.
    EXPECT_EQ(session_map.count(text(first)), 1u);
    EXPECT_EQ(session_map.count(text(carols)), 0u);
}

TEST_F(app_login, auth_with_a_session_member_answers_the_summary)
{
    // The router reaches the handler through this table, so it is entered before the first
    // request.
    rest_resources.rest_system_session = rest_system_session;
    http_request& c = no_session();
    rest_dispatch(c, "POST", "/rest/system/session",
                  text("{\"name\":\"auth\",\"value\":\"40@pbx.test " + md5("alice-pw") + "\",\"session\":\"\"}"),
                  "application/json", "pbx.test", "");
    const answer a = you.only();
    // rfind with position 0 is a test for the prefix.
    EXPECT_EQ(a.body.rfind("{\"missed\":0,\"messages\":0,\"session\":\"" + str(c.session_id) + "\",", 0), 0u) << a.body;
    // The session id admits its holder, so it must not appear in the log.
    EXPECT_EQ(env->log->all().find(str(c.session_id)), std::string::npos);
    // A session member that is no string: a plain login.
    rest_dispatch(no_session(), "POST", "/rest/system/session",
                  text("{\"name\":\"auth\",\"value\":\"40@pbx.test " + md5("alice-pw") + "\",\"session\":5}"),
                  "application/json", "pbx.test", "");
    // The plain login answers only the session id, as a JSON string.
    EXPECT_TRUE(std::regex_match(you.only().body, std::regex("\"[0-9a-z]{20}\"")));
}

} // namespace app_login_test_cpp
