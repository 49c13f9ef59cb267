// /rest/system/session: what GET tells a client with and without a
// session, the actions of POST, logging out, and login tickets.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/neighbours.h"
#include "db/schema.h"
#include "rest/resources.h"
#include "rest/router.h"
#include "rest/session/session_resource.h"
#include "rest_fixture.h"

namespace session_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives /rest/system/session through the REST dispatcher and checks both the JSON answer and what
// the request left behind in session_map and login_tickets. A test first obtains a request with or
// without a session, changes domain rows or settings, sends one call, then reads the answer with
// the regex helpers below. Several tests go on to look up the session by its id, because the
// answer alone does not show what was stored. Time passes only through advance(), which is how
// idle timeouts and ticket expiry are reached without waiting. The fixture empties the ticket
// store around each test, so tickets cannot carry over.
std::string md5(const std::string& s) { return str(md5_hex(text(s))); }

// The member names of a flat JSON object, in order.
std::vector<std::string> member_names(const std::string& object)
{
    std::vector<std::string> out;
    // A name counts only when it follows { or a comma and is followed by a colon, so ordinary
    // string values are not taken for names. The pattern accepts lower-case letters, digits and
    // underscores; a member with any other character in its name would be left out of the list,
    // and the comparisons of names and counts would not see it.
    static const std::regex member("[{,]\"([a-z_0-9]+)\":");
    for (std::sregex_iterator it(object.begin(), object.end(), member), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The raw value of a member of a flat JSON object.
std::string member(const std::string& object, const std::string& name)
{
    // The value is either a quoted string, taken up to the next quote, or everything up to the
    // next comma or closing brace. The quotes are kept, so "false" as a string and a bare false
    // compare as different. A string with an escaped quote would be cut short there, and name goes
    // into the pattern unescaped, so it must hold no regex characters.
    const std::regex value("[{,]\"" + name + "\":(\"[^\"]*\"|[^,}]*)");
    std::smatch m;
    // The fallback has no quotes and is not valid JSON, so an absent member cannot be mistaken for
    // one that is present but empty, which gives two quote characters.
    return std::regex_search(object, m, value) ? std::string(m[1]) : std::string("(missing)");
}

class session_resource : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        // The tickets live outside the fixture object, so they are emptied before and after each
        // test; the expiry test relies on this when it expects login_tickets to be empty.
        login_tickets.clear();
        // Puts the handler under test into the dispatcher's table; every request in these tests
        // reaches it by way of rest_dispatch and not by a direct call.
        rest_resources.rest_system_session = rest_system_session;
    }
    void TearDown() override
    {
        login_tickets.clear();
        rest_fixture::TearDown();
    }

    answer call(http_request& c, const char* method, const std::string& body, const char* host = "pbx.test")
    {
        // The content type is application/json for each method, also for GET and DELETE with an
        // empty body. The host names the domain: "pbx.test" is what lets a request without a
        // session still find that domain's lang_web.
        rest_dispatch(c, shared_string(method), "/rest/system/session", text(body), "application/json",
                      shared_string(host), "");
        return you.only();
    }
    answer post(http_request& c, const std::string& body) { return call(c, "POST", body); }

    http_request& user_session()
    {
        // id and domain say which account and domain the session works on, and POST can change
        // them; login_id and login_domain say who logged in. They start out equal here, which is
        // why GET shows 40 and pbx.test for both the c and the l members.
        return session_of_type(session_user, {{"id", std::to_string(alice)},
                                              {"domain", std::to_string(domain)},
                                              {"login_id", std::to_string(alice)},
                                              {"login_domain", std::to_string(domain)}});
    }
    // A system administrator of the "admins" row sysadm.
    http_request& system_admin()
    {
        http_request& c = session_of_type(session_system_admin);
        // The row is written straight into the stored session, since the session type alone does
        // not say which administrator it is. Tickets made from this session are later checked to
        // carry the same row. at() throws if the request has no session in the map.
        session_map.at(c.session_id).admin_row = system_admin_row;
        return c;
    }
};

TEST_F(session_resource, without_a_session_get_answers_four_members)
{
    tables::domains.set(domain, "lang_web", "de", true, false);
    // There is no session to take a language from, so "de" can only come from the domain row set
    // above. The exact list of names also proves that nothing else about the system is told to a
    // client that has not logged in.
    const answer a = call(no_session(), "GET", "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(member_names(a.body), (std::vector<std::string>{"lang", "secure", "app_store_link", "app_store_link2"}));
    EXPECT_EQ(member(a.body, "lang"), "\"de\"");
    EXPECT_EQ(member(a.body, "secure"), "\"\"");
    EXPECT_EQ(member(a.body, "app_store_link"), "\"" + str(ctrl_read_registry(237)) + "\"");
}

TEST_F(session_resource, with_a_session_get_answers_25_members_in_order)
{
    tables::domains.set(domain, "country_code", "1", false, false);
    tables::domains.set(domain, "area_code", "978", false, false);
    tables::domains.set(domain, "google_client_id", "gid", false, false);
    tables::domains.set(domain, "lang_web", "fr", true, false);
    http_request& c = user_session();
    const answer a = call(c, "GET", "");
    EXPECT_EQ(member_names(a.body),
              (std::vector<std::string>{"lang", "secure", "type", "version", "superadmin", "password_policy",
                                        "pinlength", "allow_empty_passwords", "code_rec", "edit", "cuser", "cdomain",
                                        "luser", "ldomain", "country", "area", "os", "recording", "standby",
                                        "cdav_scope", "cdav_clientid", "cdav_redirect", "crm_public",
                                        "google_client_id", "duration"}))
        << a.body;
    // Values are compared in raw JSON form, so the quotes matter: version is a string, while
    // superadmin, edit, standby and duration are bare. duration is 0 because the session timeout
    // is not armed in this test. Members not listed here are checked by name and position only.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lang", "\"fr\""},          {"type", "\"user\""},      {"version", "\"66.0\""},
        {"superadmin", "false"},     {"edit", "false"},         {"cuser", "\"40\""},
        {"cdomain", "\"pbx.test\""}, {"luser", "\"40\""},       {"ldomain", "\"pbx.test\""},
        {"country", "\"1\""},        {"area", "\"978\""},       {"os", "\"Linux\""},
        {"standby", "false"},        {"google_client_id", "\"gid\""}, {"duration", "0"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(member(a.body, name), value) << name << " in " << a.body;
    // The language is kept in the session.
    EXPECT_EQ(str(session_map.at(c.session_id).get("lang")), "fr");
}

// Both kinds of administrator report the type "admin"; superadmin is what tells them apart and is
// true for the built-in one alone. edit is true for the editmode text "true" and false for "false"
// or an empty text. The session_none row still has an entry in the session map, so it gets the
// long answer with an empty type, not the four members.
TEST_F(session_resource, type_superadmin_and_edit_follow_the_session)
{
    struct case_ {
        int type;
        const char* editmode;
        const char* type_text;
        const char* superadmin;
        const char* edit;
    } cases[] = {
        {session_builtin_admin, "true", "\"admin\"", "true", "true"},
        {session_system_admin, "", "\"admin\"", "false", "false"},
        {session_domain_admin, "false", "\"domain\"", "false", "false"},
        {session_user, "", "\"user\"", "false", "false"},
        {session_none, "", "\"\"", "false", "false"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.type);
        const answer a = call(session_of_type(k.type, {{"editmode", k.editmode}}), "GET", "");
        EXPECT_EQ(member(a.body, "type"), k.type_text);
        EXPECT_EQ(member(a.body, "superadmin"), k.superadmin);
        EXPECT_EQ(member(a.body, "edit"), k.edit);
    }
}

TEST_F(session_resource, pinlength_recording_and_contact_sync_fall_back_as_set)
{
    // Each row sets a domain value and the system setting behind it. An empty or "0" domain pin
    // size falls back to the 5 of setting 398, while "6" and "7" win over it. An empty rec_enabled
    // takes the default, but an explicit value beats it: in the third row "true" wins over a
    // default of "false".
    struct case_ {
        const char* domain_pinsize;
        const char* rec_enabled;
        const char* rec_default;
        const char* cdav_scope;
        const char* pinlength;
        const char* recording;
        const char* cdav_clientid;
    } cases[] = {
        {"6", "", "true", "", "6", "true", "builtin"},
        {"", "", "false", "", "5", "false", "builtin"},
        {"0", "true", "false", "scope", "5", "true", "\"cid\""},
        {"7", "false", "true", "scope", "7", "false", "\"cid\""},
    };
    web_test::settings[398] = "5"; // mb_pinsize
    web_test::settings[303] = "cid";
    web_test::settings[305] = "urn:redirect";
    for (const case_& k : cases) {
        SCOPED_TRACE(k.domain_pinsize);
        tables::domains.set(domain, "mb_pinsize", k.domain_pinsize, false, false);
        tables::domains.set(domain, "rec_enabled", k.rec_enabled, false, false);
        web_test::settings[365] = k.rec_default;
        // The scope decides for all three contact members together. When it is empty, the built-in
        // client id, scope and redirect are answered even though settings 303 and 305 still hold
        // "cid" and the test redirect; when it is set, all three come from the settings.
        web_test::settings[302] = k.cdav_scope;
        const answer a = call(user_session(), "GET", "");
        EXPECT_EQ(member(a.body, "pinlength"), k.pinlength);
        EXPECT_EQ(member(a.body, "recording"), k.recording);
        if (std::string(k.cdav_clientid) == "builtin") {
            EXPECT_NE(member(a.body, "cdav_clientid"), "\"cid\"");
            EXPECT_NE(member(a.body, "cdav_scope").find("/auth/carddav\""), std::string::npos);
            EXPECT_EQ(member(a.body, "cdav_redirect"), "\"urn:ietf:wg:oauth:2.0:oob\"");
        } else {
            EXPECT_EQ(member(a.body, "cdav_clientid"), k.cdav_clientid);
            EXPECT_EQ(member(a.body, "cdav_scope"), "\"scope\"");
            EXPECT_EQ(member(a.body, "cdav_redirect"), "\"urn:redirect\"");
        }
    }
    // Without a current domain recording counts as on.
    EXPECT_EQ(member(call(session_of_type(session_builtin_admin), "GET", "").body, "recording"), "true");
}

TEST_F(session_resource, standby_and_duration_describe_the_node_and_the_session)
{
    http_request& c = user_session();
    // Starts the idle period, without which duration would stay 0. The period is 3600 seconds, so
    // after advance(100) the remaining time is 3500.
    c.arm_session_timeout();
    advance(100);
    failover_interval = 10;
    const answer a = call(c, "GET", "");
    // The interval is non-zero for this one GET only and goes back to 0 at once, so that the
    // standby state does not outlast the call it is meant for.
    failover_interval = 0;
    EXPECT_EQ(member(a.body, "standby"), "true");
    EXPECT_EQ(member(a.body, "duration"), "3500");
}

TEST_F(session_resource, auth_logs_in_and_answers_the_session_id)
{
    http_request& c = no_session();
    const answer a = post(c, "{\"name\":\"auth\",\"value\":\"40@pbx.test " + md5("alice-pw") + "\"}");
    // This has to be an ASSERT: the lines below cut 20 characters out from between the quotes and
    // look that id up with at(), which would throw on a malformed answer.
    ASSERT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
    const std::string id = a.body.substr(1, 20);
    EXPECT_EQ(a.header("Set-Cookie"), "session=" + id + "; Path=/; SameSite=Lax; HttpOnly");
    EXPECT_EQ(session_map.at(text(id)).type, session_user);
    // The session id is as good as a password while the session lives, so it must not show up in
    // the log.
    EXPECT_EQ(env->log->all().find(id), std::string::npos) << env->log->all();

    // Two kinds of failure are told apart. A value without a space, a value that is not a string,
    // a missing or unknown name and a body that is not JSON answer false. A value that does have
    // the space but does not log in, such as an empty user, a wrong hash or "admin " with nothing
    // after it, answers an empty string. The status is 200 in both cases.
    struct case_ {
        std::string body;
        std::string answer;
    } cases[] = {
        {"{\"name\":\"auth\",\"value\":\"40@pbx.test\"}", "false"},
        {"{\"name\":\"auth\",\"value\":\"\"}", "false"},
        {"{\"name\":\"auth\",\"value\":5}", "false"},
        {"{\"name\":\"auth\",\"value\":\" " + md5("alice-pw") + "\"}", "\"\""},
        {"{\"name\":\"auth\",\"value\":\"40@pbx.test " + md5("wrong") + "\"}", "\"\""},
        {"{\"name\":\"auth\",\"value\":\"admin \"}", "\"\""},
        {"{\"value\":\"40@pbx.test " + md5("alice-pw") + "\"}", "false"},
        {"{\"name\":[\"auth\"],\"value\":\"x y\"}", "false"},
        {"not json", "false"},
        {"{\"name\":\"unknown\",\"value\":\"x\"}", "false"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body);
        // The successful login above and its session would otherwise still be in the map, and the
        // check that a refused login creates no session could not hold.
        session_map.clear();
        const answer b = post(no_session(), k.body);
        EXPECT_EQ(b.status, 200);
        EXPECT_EQ(b.body, k.answer);
        EXPECT_EQ(b.header("Set-Cookie"), "");
        EXPECT_TRUE(session_map.empty());
    }
}

TEST_F(session_resource, id_and_domain_choose_what_the_session_works_on)
{
    // The value of "id" is an extension number, looked up in the session's domain: 42 becomes
    // carol's account, and the unknown 99 is refused and leaves alice in place. An empty value
    // clears the choice. Changing the domain also clears the id, since the account belonged to the
    // old domain. A plain user may not change the id, and a domain administrator may change the id
    // but not the domain.
    struct case_ {
        int type;
        std::string session_domain; // the session's "domain"
        std::string name, value;
        std::string answer;
        std::string id_after, domain_after;
    } cases[] = {
        {session_system_admin, std::to_string(domain), "id", "42", "true", std::to_string(carol), std::to_string(domain)},
        {session_domain_admin, std::to_string(domain), "id", "42", "true", std::to_string(carol), std::to_string(domain)},
        {session_user, std::to_string(domain), "id", "42", "false", std::to_string(alice), std::to_string(domain)},
        {session_system_admin, std::to_string(domain), "id", "99", "false", std::to_string(alice), std::to_string(domain)},
        {session_system_admin, std::to_string(domain), "id", "", "true", "", std::to_string(domain)},
        {session_builtin_admin, std::to_string(domain), "domain", "other.test", "true", "", std::to_string(other_domain)},
        {session_builtin_admin, std::to_string(domain), "domain", "pbx.example", "false", std::to_string(alice), std::to_string(domain)},
        {session_builtin_admin, std::to_string(domain), "domain", "nowhere.test", "false", std::to_string(alice), std::to_string(domain)},
        {session_system_admin, std::to_string(domain), "domain", "", "true", "", ""},
        {session_domain_admin, std::to_string(domain), "domain", "other.test", "false", std::to_string(alice), std::to_string(domain)},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name + " " + k.value + " type " + std::to_string(k.type));
        http_request& c = session_of_type(k.type, {{"id", std::to_string(alice)}, {"domain", k.session_domain}});
        const answer a = post(c, "{\"name\":\"" + k.name + "\",\"value\":\"" + k.value + "\"}");
        EXPECT_EQ(a.body, k.answer);
        const web_session& s = session_map.at(c.session_id);
        EXPECT_EQ(str(s.get("id")), k.id_after);
        EXPECT_EQ(str(s.get("domain")), k.domain_after);
        // The request keeps its own copy of the domain number, which must follow the session
        // within the same call. An empty session domain corresponds to 0 there; after a refused
        // change both still name the old domain.
        if (k.name == "domain") {
            EXPECT_EQ(c.domain, k.domain_after.empty() ? 0 : std::stoi(k.domain_after));
        }
    }
    // A domain that is not visible: only for the main administrator.
    tables::domains.set(other_domain, "visible", "false", true, false);
    http_request& sys = system_admin();
    EXPECT_EQ(post(sys, "{\"name\":\"domain\",\"value\":\"other.test\"}").body, "false");
    http_request& main = session_of_type(session_builtin_admin);
    EXPECT_EQ(post(main, "{\"name\":\"domain\",\"value\":\"other.test\"}").body, "true");
    // No session: nothing to choose for.
    EXPECT_EQ(post(no_session(), "{\"name\":\"id\",\"value\":\"40\"}").body, "false");
}

TEST_F(session_resource, lang_delete_and_other_methods)
{
    http_request& c = user_session();
    EXPECT_EQ(post(c, "{\"name\":\"lang\",\"value\":\"es\"}").body, "true");
    EXPECT_EQ(str(session_map.at(c.session_id).get("lang")), "es");
    EXPECT_EQ(post(no_session(), "{\"name\":\"lang\",\"value\":\"es\"}").body, "false");

    http_request& d = user_session();
    // The id is copied first because logging out empties the request's session_id; looked up
    // afterwards, the map would be searched for an empty id and the check would pass without
    // proving anything.
    const shared_string id = d.session_id;
    EXPECT_EQ(post(d, "{\"name\":\"delete\"}").body, "{}");
    EXPECT_EQ(session_map.count(id), 0u);
    EXPECT_EQ(str(d.session_id), "");

    http_request& e = user_session();
    const shared_string id2 = e.session_id;
    EXPECT_EQ(call(e, "DELETE", "").body, "{}");
    EXPECT_EQ(session_map.count(id2), 0u);
    EXPECT_EQ(e.account, 0);
    EXPECT_EQ(call(no_session(), "DELETE", "").body, "{}");
    // Logged out, GET answers the four members again.
    rest_dispatch(e, "GET", "/rest/system/session", "", "", "pbx.test", "");
    // This request has already been answered once, for the DELETE, so the newest answer is picked
    // explicitly here instead of going through call().
    EXPECT_EQ(member_names(you.answers().back().body).size(), 4u);

    const answer patch = call(user_session(), "PATCH", "");
    EXPECT_EQ(patch.status, 404);
    EXPECT_EQ(refusal(patch), refusal_for(patch.status));
}

TEST_F(session_resource, reset_answers_whether_the_mail_went_out)
{
    EXPECT_EQ(post(no_session(), "{\"name\":\"reset\",\"value\":\"40@pbx.test\"}").body, "false");
    // The hook stands in for sending the mail, and its result becomes the answer: the same request
    // that gave false before now gives true. Without a value the answer stays false although the
    // hook would report success.
    rest_hooks.email_password_reset = [](int32_t, const shared_string&) { return true; };
    EXPECT_EQ(post(no_session(), "{\"name\":\"reset\",\"value\":\"40@pbx.test\"}").body, "true");
    EXPECT_EQ(post(no_session(), "{\"name\":\"reset\"}").body, "false");
}

TEST_F(session_resource, tickets_are_made_by_system_administrators_and_redeemed_once)
{
    // Makers that are not system-wide administrators get a plain false, while an allowed maker who
    // names an unknown user or domain gets a 404. Leaving out the username is valid and makes a
    // ticket for the domain. admin must be the JSON value true: the string "true" does not count,
    // and as that request names no domain either, it ends in 404.
    struct case_ {
        int maker; // -1: the system administrator of row sysadm
        std::string body;
        std::string outcome; // "key", "false" or "404"
    } cases[] = {
        {session_domain_admin, "{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"40\"}", "false"},
        {session_user, "{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"40\"}", "false"},
        {-1, "{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"40\"}", "key"},
        {-1, "{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"99\"}", "404"},
        {-1, "{\"name\":\"3rd\",\"domain\":\"nowhere.test\"}", "404"},
        {-1, "{\"name\":\"3rd\",\"domain\":\"pbx.test\"}", "key"},
        {session_builtin_admin, "{\"name\":\"3rd\",\"admin\":true}", "key"},
        {session_builtin_admin, "{\"name\":\"3rd\",\"admin\":\"true\"}", "404"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body + " by " + std::to_string(k.maker));
        http_request& c = k.maker < 0 ? system_admin() : session_of_type(k.maker);
        const answer a = post(c, k.body);
        if (k.outcome == "404") {
            EXPECT_EQ(a.status, 404);
            EXPECT_EQ(refusal(a), refusal_for(a.status));
        } else if (k.outcome == "false") {
            EXPECT_EQ(a.body, "false");
        } else {
            EXPECT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
            EXPECT_EQ(env->log->all().find(a.body.substr(1, 20)), std::string::npos);
        }
    }

    // A user ticket redeems once, into a session of the account with a cookie.
    const std::string key =
        post(system_admin(), "{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"40\"}").body.substr(1, 20);
    http_request& r = no_session();
    const answer redeemed = post(r, "{\"name\":\"session\",\"value\":\"" + key + "\"}");
    EXPECT_EQ(redeemed.body, "true");
    ASSERT_TRUE(std::regex_match(redeemed.header("Set-Cookie"),
                                 std::regex("session=[0-9a-z]{20}; Path=/; SameSite=Lax; HttpOnly")));
    // "session=" is 8 characters long, so the 20 characters of the id start at position 8. The
    // ASSERT on the whole cookie above makes this cut valid.
    const std::string id = redeemed.header("Set-Cookie").substr(8, 20);
    EXPECT_EQ(str(r.session_id), id);
    const web_session& s = session_map.at(text(id));
    EXPECT_EQ(s.type, session_user);
    EXPECT_EQ(str(s.get("id")), std::to_string(alice));
    EXPECT_EQ(str(s.get("login_id")), std::to_string(alice));
    EXPECT_EQ(str(s.get("login_domain")), std::to_string(domain));
    EXPECT_EQ(str(s.get("login_name")), "");
    EXPECT_EQ(r.account, alice);
    // The first redemption used the ticket up, so the same key is refused from now on, and an
    // empty key matches no ticket.
    EXPECT_EQ(post(no_session(), "{\"name\":\"session\",\"value\":\"" + key + "\"}").body, "false");
    EXPECT_EQ(post(no_session(), "{\"name\":\"session\",\"value\":\"\"}").body, "false");
    // Its session ends when idle like any other.
    advance(3600);
    // The idle period runs out at 3600 seconds and the entry is removed from the map. The
    // reference s taken above pointed into that entry, so it must not be read after the clock has
    // moved.
    EXPECT_EQ(session_map.count(text(id)), 0u);
}

TEST_F(session_resource, a_ticket_is_gone_after_30_seconds)
{
    const std::string early =
        post(system_admin(), "{\"name\":\"3rd\",\"domain\":\"pbx.test\"}").body.substr(1, 20);
    // Two tickets are made at the same moment because redeeming one consumes it: the first proves
    // that a ticket is still good at 29 seconds, the second is left to reach 30.
    const std::string late = post(system_admin(), "{\"name\":\"3rd\",\"domain\":\"pbx.test\"}").body.substr(1, 20);
    advance(29);
    EXPECT_EQ(post(no_session(), "{\"name\":\"session\",\"value\":\"" + early + "\"}").body, "true");
    // A ticket for a domain without a username gives a domain administrator's session. The request
    // was not kept in a variable, so its new session id is read from the connection.
    EXPECT_EQ(session_map.at(you.connection().session_id).type, session_domain_admin);
    advance(1);
    EXPECT_TRUE(login_tickets.empty());
    EXPECT_EQ(post(no_session(), "{\"name\":\"session\",\"value\":\"" + late + "\"}").body, "false");
}

TEST_F(session_resource, an_admin_ticket_gives_no_more_than_its_maker_had)
{
    // A row of -1 means that the session must carry system_admin_row; the built-in administrator's
    // session carries row 0. The ticket thus hands on the type and the row of its maker, and
    // "admin" in the request cannot raise a system administrator to the built-in one.
    struct case_ {
        bool main_admin;
        int type;
        int32_t row;
    } cases[] = {{true, session_builtin_admin, 0}, {false, session_system_admin, -1}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.main_admin);
        http_request& maker = k.main_admin ? session_of_type(session_builtin_admin) : system_admin();
        const std::string key = post(maker, "{\"name\":\"3rd\",\"admin\":true,\"domain\":\"pbx.test\"}").body;
        // The key keeps its JSON quotes, 20 characters plus 2, and is therefore put into the next
        // request body without adding quotes around it.
        ASSERT_EQ(key.size(), 22u) << key;
        http_request& r = no_session();
        EXPECT_EQ(post(r, "{\"name\":\"session\",\"value\":" + key + "}").body, "true");
        const web_session& s = session_map.at(r.session_id);
        EXPECT_EQ(s.type, k.type);
        EXPECT_EQ(s.admin_row, k.row < 0 ? system_admin_row : k.row);
        EXPECT_EQ(str(s.get("domain")), std::to_string(domain));
    }
    // By Basic credentials of the row as well.
    http_request& b = basic("sysadm:sys-pw");
    // The maker is known here by the credentials of the request instead of a stored session, so
    // the row must reach the ticket from there; the redeemed session has to show the same type and
    // row as in the loop above.
    const std::string key = post(b, "{\"name\":\"3rd\",\"admin\":true}").body;
    http_request& r = no_session();
    EXPECT_EQ(post(r, "{\"name\":\"session\",\"value\":" + key + "}").body, "true");
    EXPECT_EQ(session_map.at(r.session_id).type, session_system_admin);
    EXPECT_EQ(session_map.at(r.session_id).admin_row, system_admin_row);
}

} // namespace session_resource_test_cpp
