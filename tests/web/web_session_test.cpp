/*
 * Checks how a web session is found, bound to a connection, timed out, put into a cookie and
 * restored from a stored record. The tests work on shared globals such as session_map, settings,
 * web_dispatch and fcm_calls: they set these first, call the session functions on a connection,
 * then read the map, the connection, the file or the log. Several tests loop over a table of
 * cases, so state left by one row can reach the next unless the loop resets it. SCOPED_TRACE names
 * the failing row.
 */
#include "web/web_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "core/files.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "core/encoding.h"
#include "dispatch_fixture.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "sip/sip_send.h"
#include "web/wire.h"

namespace web_session_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Seconds until the session's expiry fires.
int32_t expiry_of(const char* id) { return find_or_create_session(shared_string(id)).expiry_timer.remaining_seconds(); }

// Adds nothing to dispatch_fixture; the separate type gives these tests a suite name of their own.
class web_session_test : public dispatch_fixture {};

} // namespace

// An id with no stored session yields one shared default object, which get_session resets at each
// such lookup. Values written into it last only until then.
TEST_F(web_session_test, get_session_falls_back_to_a_clean_default)
{
    http_request& c = connection();
    c.session_id = "unknown";
    web_session& first = c.get_session();
    EXPECT_EQ(first.type, session_none);
    // A caller writes into the default session...
    first.type = session_user;
    first.admin_row = 7;
    first.min_idle_seconds = 99;
    first.page = "x.htm";
    first.set("id", shared_string("5"));
    first.last_parameters[shared_string("a")] = "1";
    first.origin = "http://evil.test";
    // ...and the next lookup without a session sees none of it.
    web_session& second = c.get_session();
    // The same address means the reset happens in place: a reference kept from an earlier lookup
    // sees its values vanish as well.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.type, session_none);
    EXPECT_EQ(second.admin_row, 0);
    EXPECT_EQ(second.min_idle_seconds, 0);
    EXPECT_TRUE(second.page.empty());
    EXPECT_TRUE(second.vars.empty());
    EXPECT_TRUE(second.last_parameters.empty());
    EXPECT_TRUE(second.origin.empty());
    // The default object lives outside session_map, so neither the lookup nor the writes made a
    // session of "unknown".
    EXPECT_TRUE(session_map.empty());

    session("known", session_user, alice).set("lang", shared_string("de"));
    c.session_id = "known";
    EXPECT_EQ(str(c.get_session().get("lang")), "de");
    // A variable that was never set reads as an empty string, so get() cannot tell absent from
    // empty; vars.count() can.
    EXPECT_EQ(str(c.get_session().get("missing")), "");
}

// set_session takes over the id even when nothing is stored under it, but account and domain then
// become 0.
TEST_F(web_session_test, set_session_binds_account_and_domain_of_a_stored_session_only)
{
    session("abc", session_user, alice);
    http_request& c = connection();
    c.set_session(shared_string("abc"));
    EXPECT_EQ(str(c.session_id), "abc");
    EXPECT_EQ(c.account, alice);
    EXPECT_EQ(c.domain, domain);
    // This follows the successful binding on the same connection, so the zeros below prove that
    // the old account and domain were dropped and not just never set.
    c.set_session(shared_string("nothing"));
    EXPECT_EQ(str(c.session_id), "nothing");
    EXPECT_EQ(c.account, 0);
    EXPECT_EQ(c.domain, 0);
    c.set_session(shared_string());
    EXPECT_TRUE(c.session_id.empty());
}

TEST_F(web_session_test, access_types_decide_the_permission_tests)
{
    struct case_ {
        int type; // -1: no session
        bool system_admin, admin, logged_in;
    };
    // The rights nest: whoever passes one test passes the weaker ones too. Types 0 and 1 pass all
    // three, 2 fails the system admin test, 3 is merely logged in, and 4 is a stored session that
    // gets the same three answers as no session at all.
    const case_ cases[] = {
        {-1, false, false, false}, {0, true, true, true},    {1, true, true, true},
        {2, false, true, true},    {3, false, false, true}, {4, false, false, false},
    };
    http_request& c = connection();
    for (const case_& k : cases) {
        SCOPED_TRACE(k.type);
        // With the map emptied first, the row of type -1 finds nothing under "s" wherever it
        // stands in the table.
        session_map.clear();
        c.session_id = "s";
        if (k.type >= 0)
            session("s", k.type);
        EXPECT_EQ(c.session_is_system_admin(), k.system_admin);
        EXPECT_EQ(c.session_is_admin(), k.admin);
        EXPECT_EQ(c.session_logged_in(), k.logged_in);
    }
}

// The expiry is the larger of the session timeout and the session's min_idle_seconds, where a
// timeout that is empty, zero or negative counts as 3600.
TEST_F(web_session_test, expiry_takes_session_timeout_or_the_longer_remembered_idle_time)
{
    struct case_ {
        const char* session_timeout;
        int min_idle;
        int32_t expected;
    };
    // For example "600" with 2592000 idle seconds gives 2592000, while "7200" with 60 stays at
    // 7200: min_idle_seconds can lengthen the timeout but not shorten it.
    const case_ cases[] = {
        {"0", 0, 3600},     {"-5", 0, 3600},         {"", 0, 3600},
        {"600", 0, 600},    {"600", 2592000, 2592000}, {"7200", 60, 7200},
    };
    http_request& c = connection();
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.session_timeout) + " " + std::to_string(k.min_idle));
        settings[setting_session_timeout] = k.session_timeout;
        // The id stays the same and the map is not emptied between rows, so the last row also
        // shows that arming again can bring an expiry forward, from 2592000 down to 7200.
        session("s", session_user, alice).min_idle_seconds = k.min_idle;
        c.session_id = "s";
        c.arm_session_timeout();
        EXPECT_EQ(expiry_of("s"), k.expected);
    }
    // Nothing to arm without a session.
    c.session_id = "gone";
    c.arm_session_timeout();
    // count() looks without inserting, so the check itself cannot add the entry it tests for.
    EXPECT_EQ(session_map.count(shared_string("gone")), 0u);
}

TEST_F(web_session_test, expiry_removes_the_session_and_logs_it_without_the_whole_id)
{
    log_domain(9);
    session("abcdefghij0123456789", session_user, alice);
    http_request& c = connection();
    c.session_id = "abcdefghij0123456789";
    settings[setting_session_timeout] = "600";
    c.arm_session_timeout();
    // The timer's callback, run as the control timer thread would.
    callback_argument fire = find_or_create_session(shared_string("abcdefghij0123456789")).expiry_timer.argument;
    // fire is a copy taken before the call. The call erases the session together with its timer,
    // and the timer's own argument goes with them.
    fire.call();
    EXPECT_EQ(session_map.count(shared_string("abcdefghij0123456789")), 0u);
    // The log shows the first four characters of the id and then dots. A whole id in the log would
    // let its reader use the session, hence the search for it below.
    EXPECT_EQ(env->log->count("8 Remove http session abcd..."), 1) << env->log->all();
    EXPECT_EQ(env->log->all().find("abcdefghij0123456789"), std::string::npos);
    EXPECT_EQ(domain_lines(), std::vector<std::string>{"5 8 Remove http session abcd..."});
    // An id already gone: created, erased, logged; nothing else.
    remove_session(shared_string("zzzz-none"));
    EXPECT_TRUE(session_map.empty());
}

TEST_F(web_session_test, create_session_stores_arms_and_binds)
{
    // Stands in for the language choice: a language in the allowed list is kept, any other becomes
    // the first word of the list. With "en de", "de" stays and "xx" turns into "en".
    web_dispatch.choose_web_language = [](const shared_string& allowed, const shared_string& language) {
        return word_in_list(allowed, language) ? language : allowed.field(0, ' ');
    };
    settings[setting_languages_web] = "en de";
    settings[setting_session_timeout] = "600";
    http_request& c = connection("198.51.100.7");
    struct case_ {
        const char* lang;
        int min_idle;
        const char* stored_lang;
        int32_t expiry;
    };
    // The stored language goes from "de" to "en" and back under one id, so each create_session
    // must replace what the previous row stored.
    const case_ cases[] = {{"de", 0, "de", 600}, {"xx", 0, "en", 600}, {"de", 2592000, "de", 2592000}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.lang);
        web_session prepared;
        prepared.type = session_user;
        prepared.min_idle_seconds = k.min_idle;
        prepared.set("id", shared_string(alice));
        prepared.set("domain", shared_string(domain));
        prepared.set("lang", shared_string(k.lang));
        c.create_session(prepared, shared_string("newid"));
        EXPECT_EQ(str(c.session_id), "newid");
        EXPECT_EQ(c.account, alice);
        EXPECT_EQ(c.domain, domain);
        web_session& stored = find_or_create_session(shared_string("newid"));
        EXPECT_EQ(str(stored.get("lang")), k.stored_lang);
        // prepared never had "ipadr"; create_session fills it from the connection's peer address,
        // without the port.
        EXPECT_EQ(str(stored.get("ipadr")), "198.51.100.7");
        EXPECT_EQ(stored.expiry_timer.remaining_seconds(), k.expiry);
        // The stored copy carries the timer: it fires for the new id.
        EXPECT_EQ(str(stored.expiry_timer.argument.string1), "newid");
    }
}

// The session cookie: never for scripts (HttpOnly), not sent with other
// sites' requests (Lax) unless a page of a site of allowed_origins logged
// in, and Secure only where a browser keeps it, over TLS or for a session
// that began on TLS.
TEST_F(web_session_test, the_session_cookie_is_secure_only_for_a_session_of_tls)
{
    settings[setting_allowed_origins] = "https://portal.example";
    // An empty origin sends no Origin header, and a max_age of 0 leaves Max-Age out, so the
    // browser drops the cookie when its own session ends. Browsers refuse SameSite=None without
    // Secure, which is why an allowed site over plain HTTP still gets Lax.
    struct case_ {
        const char* what;
        bool stored;      // the id names a stored session
        bool began_on_tls; // ... that began on TLS
        bool tls;          // the request came over TLS
        const char* origin;
        int32_t max_age;
        std::string cookie;
        bool tls_after; // what the stored session records afterwards
    } cases[] = {
        {"plain HTTP", true, false, false, "", 0, "session=s; Path=/; SameSite=Lax; HttpOnly", false},
        {"TLS", true, false, true, "https://pbx.test", 0, "session=s; Path=/; SameSite=Lax; HttpOnly; Secure", true},
        {"a TLS session over plain HTTP", true, true, false, "", 0,
         "session=s; Path=/; SameSite=Lax; HttpOnly; Secure", true},
        {"remembered", true, false, false, "", 2592000,
         "session=s; Path=/; SameSite=Lax; HttpOnly; Max-Age=2592000", false},
        {"no stored session, TLS", false, false, true, "", 0, "session=s; Path=/; SameSite=Lax; HttpOnly; Secure",
         false},
        {"an allowed site over TLS", true, false, true, "https://portal.example", 0,
         "session=s; Path=/; SameSite=None; HttpOnly; Secure", true},
        {"an allowed site over plain HTTP", true, false, false, "https://portal.example", 0,
         "session=s; Path=/; SameSite=Lax; HttpOnly", false},
        {"another site over TLS", true, false, true, "https://evil.test", 0,
         "session=s; Path=/; SameSite=Lax; HttpOnly; Secure", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        session_map.clear();
        // began_on_tls is what makes the cookie Secure when a later request of the session comes
        // over plain HTTP. A request over TLS also sets it on the stored session, as tls_after
        // checks.
        if (k.stored)
            session("s", session_user, alice).began_on_tls = k.began_on_tls;
        http_request& c = connection();
        c.tls = k.tls;
        c.headers = text("POST /rest/system/session HTTP/1.1\r\nHost: pbx.test\r\n" +
                         (*k.origin ? "Origin: " + std::string(k.origin) + "\r\n" : std::string()));
        // The cookie depends on tls, on the Origin in headers and on the stored session, so all
        // three must be in place before this call.
        queue_session_cookie(c, shared_string("s"), k.max_age);
        // ASSERT stops here on an empty list, where front() would be undefined.
        ASSERT_EQ(c.set_cookies.size(), 1u);
        EXPECT_EQ(str(c.set_cookies.front()), k.cookie);
        if (k.stored)
            EXPECT_EQ(session_map.at(shared_string("s")).began_on_tls, k.tls_after);
        delete_connection(c.id);
    }
}

// The file holds the SHA-256 of an id instead of the id, so reading it does not give away a usable
// session cookie. A lookup must match both the hash and the account.
TEST_F(web_session_test, app_session_records_hold_hashes_only_and_forget_old_entries)
{
    settings[setting_cookie_duration] = "2592000";
    remember_app_session(shared_string("app0000000000000001"), alice);
    remember_app_session(shared_string("app0000000000000002"), bob);
    const std::string file = str(load_file(shared_string(app_sessions_file)));
    EXPECT_EQ(file.find("app0000000000000001"), std::string::npos) << file;
    EXPECT_NE(file.find(str(hex_encode(sha256(shared_string("app0000000000000001")), false))), std::string::npos);
    // The word struct is needed because the function stat() hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(app_sessions_file, &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(app_session_recorded(shared_string("app0000000000000001"), alice));
    EXPECT_FALSE(app_session_recorded(shared_string("app0000000000000001"), bob));
    EXPECT_FALSE(app_session_recorded(shared_string("app0000000000000003"), alice));

    // A record older than cookie_duration neither counts nor survives the
    // next write.
    const uint32_t now = time_ms::now().seconds();
    // The time lies 2592001 seconds back, one second more than cookie_duration allows, so the
    // record is just too old and can only get older while the test runs.
    std::string old = "[{\"hash\":\"" + str(hex_encode(sha256(shared_string("old")), false)) +
                      "\",\"account\":" + std::to_string(alice) + ",\"time\":" + std::to_string(now - 2592001) + "}]";
    ASSERT_TRUE(save_file(text(old), shared_string(app_sessions_file), 0600));
    // The old record is still in the file here, so this tests the age check of the lookup on its
    // own, before the next write drops the record.
    EXPECT_FALSE(app_session_recorded(shared_string("old"), alice));
    remember_app_session(shared_string("fresh"), alice);
    const std::string after = str(load_file(shared_string(app_sessions_file)));
    EXPECT_EQ(after.find(str(hex_encode(sha256(shared_string("old")), false))), std::string::npos) << after;
    EXPECT_TRUE(app_session_recorded(shared_string("fresh"), alice));
}

namespace {

bool push_token = true;

} // namespace

// After a restart session_map is empty, and an app that reconnects with its old cookie may get its
// session back. That takes a recent start, the expected user agent, a waiting call, a push token
// and a record of this id for the account named in the URL.
TEST_F(web_session_test, the_app_upgrade_restores_only_a_recorded_session_of_the_named_account)
{
    accounts_neighbours.get_account_contacts = [](int32_t, account_contacts& out) {
        if (push_token)
            out.push_tokens.insert(77);
    };
    // Notes the login name as the session holds it at that moment, so the test also shows that
    // login_name is filled in before the statistics are updated.
    web_dispatch.login_statistics_update = [](http_request&, web_session& s, bool ok) {
        call("login_statistics " + str(s.get("login_name")) + " " + (ok ? "ok" : "failed"));
    };
    // Also the time after the program start in which a restore is allowed: 600 seconds of uptime
    // pass, 7200 do not.
    settings[setting_session_timeout] = "3600";
    settings[setting_cookie_duration] = "2592000";
    remember_app_session(shared_string("appsession01"), alice);
    remember_app_session(shared_string("bobsession01"), bob);

    struct case_ {
        const char* what;
        const char* id;
        const char* user_agent;
        int uptime;
        bool waiting, token;
        bool restored;
    };
    const case_ cases[] = {
        {"ten minutes after the start", "appsession01", "ZantroPhone/13 (Android)", 600, true, true, true},
        {"two hours after the start", "appsession01", "ZantroPhone/13 (Android)", 7200, true, true, false},
        {"another product", "appsession01", "ZantroPhone/12 (Android)", 600, true, true, false},
        {"no call waits for the app", "appsession01", "ZantroPhone/13", 600, false, true, false},
        {"no push token", "appsession01", "ZantroPhone/13", 600, true, false, false},
        {"an id recorded for another account", "bobsession01", "ZantroPhone/13", 600, true, true, false},
        {"an id never recorded", "guessed00001", "ZantroPhone/13", 600, true, true, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // A restored row leaves a session, a recorded call and an access list entry behind;
        // without these resets the later rows could pass or fail because of them.
        session_map.clear();
        web_calls.clear();
        access_list_clear();
        fcm_calls.clear();
        if (k.waiting)
            fcm_calls[7].port = 7;
        push_token = k.token;
        // Moves the program start into the past, which gives the wanted uptime without waiting.
        program_start_ticks = ticks_now() - ticks_from_seconds(k.uptime);
        http_request& c = connection("203.0.113.9");
        const std::string answer =
            exchange(c, "GET /websocket?user=40&domain=pbx.test HTTP/1.1\r\nHost: pbx.test\r\nConnection: "
                        "Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                        "dGhlIHNhbXBsZSBub25jZQ==\r\nUser-Agent: " +
                            std::string(k.user_agent) + "\r\nCookie: session=" + k.id + "\r\n\r\n");
        // A refusal must answer 403 and also leave no session behind, not even an empty one.
        if (!k.restored) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
            EXPECT_NE(answer.find("Session not found"), std::string::npos);
            EXPECT_TRUE(session_map.empty());
            delete_connection(c.id);
            continue;
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
        // ASSERT, because the next line dereferences the result of find().
        ASSERT_EQ(session_map.count(shared_string(k.id)), 1u);
        const web_session& s = session_map.find(shared_string(k.id))->second;
        EXPECT_EQ(s.type, session_user);
        EXPECT_EQ(s.get("id").to_int(), alice);
        EXPECT_EQ(s.get("login_id").to_int(), alice);
        EXPECT_EQ(s.get("domain").to_int(), domain);
        EXPECT_EQ(str(s.get("login_name")), "40@pbx.test");
        EXPECT_EQ(str(s.get("ip")), "203.0.113.9:40000");
        EXPECT_EQ(c.account, alice);
        EXPECT_EQ(c.domain, domain);
        EXPECT_EQ(web_calls, std::vector<std::string>{"login_statistics 40@pbx.test ok"});
        // Searches for the entry instead of comparing the whole list, as other calls may be
        // recorded there too.
        EXPECT_NE(std::find(accounts_test::calls.begin(), accounts_test::calls.end(),
                            "lastcall " + std::to_string(alice)),
                  accounts_test::calls.end());
        // The four bytes are the peer address of this connection in network order; the length is
        // given because one of them is zero. Port 1 differs from the connection's port, so the
        // entry must hold for the address as a whole.
        EXPECT_GT(access_list_check(address_port(shared_string("\xcb\x00\x71\x09", 4), 1), access_http), 0);
        EXPECT_EQ(env->log->count("3 Restored session apps... (600 < 3600)"), 1) << env->log->all();
        delete_connection(c.id);
    }
    // The last row leaves a waiting call and a start time 600 seconds back; both are globals that
    // later tests would see.
    fcm_calls.clear();
    program_start_ticks = ticks_now();
}

// Both functions start the session afresh and copy the address as the table holds it, with
// transport and port.
TEST_F(web_session_test, sessions_carry_the_phone_or_leg_address)
{
    const int32_t phone = tables::registrations.create(false);
    tables::registrations.set(phone, "adr", "tls:[2001:db8::1]:5061", false, false);
    const int32_t leg = tables::legs.create(false);
    tables::legs.set(leg, "source", "udp:198.51.100.4:5060", false, false);
    web_session session;
    session.set("login_name", shared_string("admin"));
    session_for_registration(session, phone);
    EXPECT_EQ(str(session.get("ipadr")), "tls:[2001:db8::1]:5061");
    // login_name was set before the call, so its absence shows that old variables are discarded
    // and not merged.
    EXPECT_EQ(str(session.get("login_name")), "") << "a fresh session";
    session_for_leg(session, leg);
    EXPECT_EQ(str(session.get("ipadr")), "udp:198.51.100.4:5060");
}

// The accounts read the session that made a change through the web wiring:
// its address and login name go into the account's audit log, and account
// creation leaves its answers in the session's variables.
TEST_F(web_session_test, accounts_see_the_real_session_once_wired)
{
    // Connects the hooks in accounts_neighbours to the real session functions, so it must run
    // before the first use of them below.
    wire_web();
    web_session& s = session("audited", session_domain_admin, alice);
    s.set("ipadr", shared_string("192.0.2.7"));
    s.set("login_name", shared_string("admin@pbx.example"));
    EXPECT_EQ(accounts_neighbours.session_type(s), session_domain_admin);

    // The address and the login name are not passed here; they must come out of the session
    // through the hooks.
    add_audit_log(alice, s, shared_string("Change MAC: 000413AABBCC"));
    indexed_table& log = tables::extlog;
    const int32_t row = log.find("u", shared_string(alice));
    // ASSERT, since the columns below can only be read from a row that was found.
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(log.get(row, "a")), "192.0.2.7");
    EXPECT_EQ(str(log.get(row, "w")), "admin@pbx.example");

    accounts_neighbours.set_session_variable(s, shared_string("dom_exists"), shared_string("true"));
    // Read once from the session itself and once through the hook: both must see the same object,
    // not a copy.
    EXPECT_EQ(str(s.get("dom_exists")), "true");
    EXPECT_EQ(str(accounts_neighbours.session_variable(s, shared_string("dom_exists"))), "true");
    accounts_neighbours.remove_session_variable(s, shared_string("dom_exists"));
    // Asks vars directly, because get() would return an empty string for a variable that was
    // merely blanked.
    EXPECT_EQ(s.vars.count(shared_string("dom_exists")), 0u);
}

} // namespace web_session_test_cpp
