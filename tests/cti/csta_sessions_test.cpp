/*
 * Exercises the life of a CSTA application session: login, timer reset, stop, expiry and
 * replacement by another login. Requests go through a connection whose session_id names its
 * current session, and the tests then look into session_map, the expiry timer and csta_monitors to
 * see what really changed. That matters because some answers are deliberately uninformative:
 * failed logins share one error, and a stop is positive even for an unknown id. Monitors must end
 * with their session, so several tests start some before ending it.
 */
#include "cti/csta/csta_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/queues.h"
#include "core/time_ms.h"
#include "cti_fixture.h"
#include "web/connection_table.h"
#include "web/web_logins.h"

namespace csta_sessions_test_cpp {

using namespace pbx;
using namespace cti_test;

// Stop and reset take the session id apart from the connection, which lets a test aim one
// connection at another's session. Each uses its own four-character invoke id, so log lines and
// answers can be matched to the request.
class csta_sessions : public cti_fixture {
protected:
    std::vector<received> stop(http_request& c, const std::string& id)
    {
        return ask(c, request_xml("StopApplicationSession", "<sessionID>" + id + "</sessionID>"), "0s0p");
    }
    std::vector<received> reset(http_request& c, const std::string& id, const std::string& duration = "")
    {
        std::string content = "<sessionID>" + id + "</sessionID>";
        // An empty duration leaves the element out altogether instead of sending an empty one.
        if (!duration.empty())
            content += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
        return ask(c, request_xml("ResetApplicationSessionTimer", content), "0r0s");
    }
};

TEST_F(csta_sessions, account_login_from_user_name_with_domain)
{
    http_request& c = connect();
    const std::string id = login(c);
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(str(c.session_id), id);
    const web_session& s = session_map.at(text(id));
    EXPECT_EQ(s.type, session_user);
    EXPECT_EQ(str(s.get("domain")), std::to_string(domain));
    EXPECT_EQ(str(s.get("login_domain")), std::to_string(domain));
    // The session records the id of the connection that logged in.
    EXPECT_EQ(str(s.get("tcp_socket")), std::to_string(c.id));
    EXPECT_EQ(str(s.get("appid")), "tester");
    EXPECT_EQ(str(s.get("login_name")), str(account_address(ext41)));
    // For an account login all three fields hold the same account id; a domain login leaves "user"
    // empty.
    for (const char* name : {"user", "id", "login_id"})
        EXPECT_EQ(str(s.get(name)), std::to_string(ext41)) << name;
    EXPECT_TRUE(s.expiry_timer.armed());
    // The expected line stops at "timeout=", so the check does not depend on the configured
    // lifetime.
    EXPECT_TRUE(env->log->has("8 StartApplicationSession Request from 41@dom.example, App id=tester, invoke id=0001, "
                              "timeout=",
                              log_category_csta))
        << env->log->all();
}

TEST_F(csta_sessions, positive_answer_matches_golden_file)
{
    http_request& c = connect();
    const std::vector<received> answer = ask(c, login_xml("41", "secret41", "dom.example"), "0abc");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].invoke, "0abc");
    std::string xml = answer[0].xml;
    const std::string id = element(xml, "sessionID");
    // Guards the replacement below: an empty id would be found at position 0, and SESSIONID would
    // be inserted in front of the XML instead of replacing anything.
    ASSERT_EQ(id.size(), 20u);
    // The id differs from login to login, so a fixed word takes its place before the comparison
    // with the file.
    xml.replace(xml.find(id), id.size(), "SESSIONID");
    EXPECT_EQ(xml, golden("start_application_session_pos_response.xml"));
}

// Every failed login answers the same and leaves the connection as it was;
// only the log tells the causes apart.
TEST_F(csta_sessions, failed_logins_answer_server_resources_busy)
{
    // With the stored web password empty, the empty password sent for 42 equals it, and the login
    // must still fail.
    tables::extensions.set(tables::users.get(ext42, "id").to_int(), "web_pass", "", false, false);
    // One row holds the login sent, the domain settings it meets and the peer address it comes
    // from. An empty line means that the log is not checked for that row.
    struct case_ {
        const char* name;
        std::string user, password, domain_text;
        const char* stored_password;
        const char* address_list;
        const char* peer;
        bool success;
        std::string line;
    };
    const std::string failed = "5 StartApplicationSession Request failed for ";
    const case_ cases[] = {
        {"account, wrong password", "41", "wrong", "dom.example", "cstapass", "", "192.0.2.10", false,
         failed + "user 41@dom.example"},
        {"account, empty web password", "42", "", "dom.example", "cstapass", "", "192.0.2.10", false,
         failed + "user 42@dom.example"},
        {"unknown domain", "41", "secret41", "nowhere.example", "cstapass", "", "192.0.2.10", false, ""},
        {"domain, unknown user", "someone", "cstapass", "dom.example", "cstapass", "", "192.0.2.10", false,
         failed + "someone@dom.example (not found)"},
        {"domain, wrong password", "cstauser", "nope", "dom.example", "cstapass", "", "192.0.2.10", false,
         failed + "cstauser@dom.example (incorrect password)"},
        {"domain, address mismatch", "cstauser", "cstapass", "dom.example", "cstapass", "198.51.100.0/24",
         "192.0.2.10", false, failed + "cstauser@dom.example (address mismatch)"},
        {"domain, wrong password and address", "cstauser", "nope", "dom.example", "cstapass", "198.51.100.0/24",
         "192.0.2.10", false, failed + "cstauser@dom.example (incorrect password)"},
        {"domain, no password stored", "", "", "dom.example", "", "", "192.0.2.10", false,
         failed + "@dom.example (not configured)"},
        {"domain, no password stored, loopback", "cstauser", "", "dom.example", "", "", "127.0.0.1", false,
         failed + "cstauser@dom.example (not configured)"},
        {"domain, address matches", "cstauser", "cstapass", "dom.example", "cstapass", "192.0.2.0/24",
         "192.0.2.10", true, ""},
        {"domain, loopback passes any list", "cstauser", "cstapass", "dom.example", "cstapass", "198.51.100.0/24",
         "127.0.0.1", true, ""},
        {"domain, no list", "cstauser", "cstapass", "dom.example", "cstapass", "", "192.0.2.10", true, ""},
    };
    for (const case_& k : cases) {
        // Cleared for each row, so a line logged by an earlier row cannot satisfy this one.
        env->log->clear();
        // Both settings are written for every row, even when empty, so nothing carries over from
        // the row before.
        tables::domains.set(domain, "csta_password", k.stored_password, false, false);
        tables::domains.set(domain, "csta_address", k.address_list, false, false);
        http_request& c = connect(k.peer);
        // Planted to show whether the login touched the connection: a failure must leave this id,
        // a success must replace it.
        c.session_id = "earlierid00000000000";
        std::vector<received> answer = ask(c, login_xml(k.user, k.password, k.domain_text));
        if (!k.success) {
            // A failed login is answered after its hold, whatever failed.
            EXPECT_TRUE(answer.empty()) << k.name;
            // The error is held back first, so ask() returns no frame; the test then releases the
            // hold by hand instead of waiting for the timer.
            EXPECT_EQ(c.slowdown_timer.remaining_seconds(), login_failure_hold) << k.name;
            answer = frames_of(release_hold(c));
        }
        ASSERT_EQ(answer.size(), 1u) << k.name;
        if (k.success) {
            EXPECT_NE(answer[0].xml.find("<StartApplicationSessionPosResponse"), std::string::npos) << k.name;
            EXPECT_NE(str(c.session_id), "earlierid00000000000") << k.name;
            // A domain login carries no account.
            EXPECT_EQ(str(session_map.at(c.session_id).get("user")), "") << k.name;
            continue;
        }
        EXPECT_EQ(answer[0].xml, error_xml("serverResourcesBusy")) << k.name;
        EXPECT_EQ(str(c.session_id), "earlierid00000000000") << k.name;
        if (!k.line.empty()) {
            EXPECT_TRUE(env->log->has(k.line, log_category_csta)) << k.name << "\n" << env->log->all();
        }
    }
}

// A login replaces the connection's session: an earlier login's session
// stays until its expiry, a trusted peer's session (which has none) goes.
TEST_F(csta_sessions, login_replaces_connection_session)
{
    http_request& c = connect();
    const std::string first = login(c);
    const std::string second = login(c);
    ASSERT_EQ(second.size(), 20u);
    EXPECT_NE(first, second);
    EXPECT_EQ(session_map.count(text(first)), 1u);
    // Closing the connection ends only the session it carries now. The first session is no longer
    // attached to it and is left to its own expiry.
    delete_connection(c.id);
    EXPECT_EQ(session_map.count(text(first)), 1u);
    EXPECT_EQ(session_map.count(text(second)), 0u);

    cti_neighbours.csta_trusted_peer = trusted_peer;
    http_request& trusted = connect("127.0.0.1");
    // The first request of a trusted peer creates its session without any login.
    ask(trusted, request_xml("SnapshotDevice"));
    // Kept as a copy, because the login below overwrites the connection's session_id.
    const shared_string trusted_id = trusted.session_id;
    ASSERT_EQ(session_map.count(trusted_id), 1u);
    // Gives the trusted session a monitor, so the last check can show that it goes together with
    // its session.
    ask(trusted, monitor_xml("42"));
    const std::string logged_in = login(trusted);
    ASSERT_EQ(logged_in.size(), 20u);
    EXPECT_EQ(session_map.count(trusted_id), 0u);
    EXPECT_EQ(csta_monitors.count(shared_string("i"), trusted_id), 0);
}

TEST_F(csta_sessions, lifetime_is_capped_by_web_timeout)
{
    struct case_ {
        const char* web_timeout;
        std::string requested;
        const char* lifetime;
    };
    // The lifetime is the smaller of the requested and the configured time: 3600 against 60 gives
    // 60, and 30 against 60 gives 30. With no request the configured time is used. A configured 0
    // or -5 counts as 60, so a request for 120 is cut to 60 as well.
    const case_ cases[] = {{"60", "3600", "60"}, {"60", "30", "30"}, {"60", "", "60"}, {"0", "", "60"},
                           {"-5", "120", "60"}, {"100", "100", "100"}};
    for (const case_& k : cases) {
        web_test::settings[setting_web_timeout] = k.web_timeout;
        http_request& c = connect();
        // The domain is part of the user name here and the separate domain field stays empty,
        // which is the other accepted way to log in.
        const std::vector<received> answer = ask(c, login_xml("41@dom.example", "secret41", "", k.requested));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(element(answer[0].xml, "actualSessionDuration"), k.lifetime)
            << k.web_timeout << " " << k.requested;
        // One second of tolerance covers the time that passes between arming the timer and reading
        // it.
        EXPECT_NEAR(session_map.at(c.session_id).expiry_timer.remaining_seconds(), std::stoi(k.lifetime), 1)
            << k.web_timeout << " " << k.requested;
    }
}

TEST_F(csta_sessions, reset_rearms_known_session)
{
    http_request& c = connect();
    const std::string id = login(c, "30");
    // This id has the usual 20 characters, so it is refused for being unknown and not for its
    // length. The log shows only its first four characters.
    std::vector<received> answer = reset(c, "unknownid00000000000");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, error_xml("invalidSessionID"));
    EXPECT_TRUE(env->log->has("8 ResetApplicationSessionTimer Request from invoke id=0r0s, session id=unkn... not found",
                              log_category_csta))
        << env->log->all();

    // 50 is more than the 30 seconds given at login: a reset sets a new lifetime and is not bound
    // by the first one.
    answer = reset(c, id, "50");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].invoke, "0r0s");
    EXPECT_EQ(answer[0].xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<ResetApplicationSessionTimerPosResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
              "  <actualSessionDuration>50</actualSessionDuration>\r\n"
              "</ResetApplicationSessionTimerPosResponse>");
    EXPECT_NEAR(session_map.at(text(id)).expiry_timer.remaining_seconds(), 50, 1);

    // A trusted peer's session, which lives as long as its connection,
    // gets no expiry from a reset: its monitor still hears events after
    // web_timeout.
    cti_neighbours.csta_trusted_peer = trusted_peer;
    http_request& trusted = connect("127.0.0.1");
    ask(trusted, monitor_xml("42"));
    const std::string trusted_id = str(trusted.session_id);
    ASSERT_EQ(trusted_id.size(), 20u);
    answer = reset(trusted, trusted_id, "50");
    ASSERT_EQ(answer.size(), 1u);
    // The answer reports a duration as for any session, yet the timer stays unarmed, so the answer
    // alone does not show whether an expiry exists.
    EXPECT_EQ(element(answer[0].xml, "actualSessionDuration"), "50");
    EXPECT_FALSE(session_map.at(text(trusted_id)).expiry_timer.armed());
    // Every timer due within the next two minutes runs.
    const int64_t later = ticks_now() + ticks_from_seconds(120);
    // The body is empty because next_if_due does the work, and the loop ends when nothing more is
    // due. The limit lies 120 seconds ahead, well past the 50 requested, so a wrongly armed expiry
    // would fire here without any waiting.
    while (ctrl_timer_queue.next_if_due(later)) {
    }
    EXPECT_EQ(session_map.count(text(trusted_id)), 1u);
    EXPECT_EQ(csta_monitors.count(shared_string("i"), text(trusted_id)), 1);
}

TEST_F(csta_sessions, stop_always_answers_positively)
{
    const std::string positive = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                 "<StopApplicationSessionPosResponse "
                                 "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />";
    // A session of the whole domain with two monitors.
    http_request& c = connect();
    // A domain login is used because one session has to monitor both 41 and 42. The .at(0) throws
    // if no answer came, where plain indexing would be undefined.
    const std::string id =
        element(ask(c, login_xml("cstauser", "cstapass", "dom.example")).at(0).xml, "sessionID");
    ask(c, monitor_xml("41"));
    ask(c, monitor_xml("42"));
    // Makes sure that both monitors exist, since the later check for zero would otherwise prove
    // nothing.
    ASSERT_EQ(csta_monitors.size(), 2);

    std::vector<received> answer = stop(c, "unknownid00000000000");
    ASSERT_EQ(answer.size(), 1u);
    // An unknown id gets exactly the same text as a real stop; the difference shows only in the
    // log.
    EXPECT_EQ(answer[0].xml, positive);
    EXPECT_TRUE(env->log->has("8 Invalid session id=unkn...", log_category_csta));
    EXPECT_TRUE(env->log->has("8 StopApplicaitonSession Request from invoke id=0s0p, session id unkn...",
                              log_category_csta));

    answer = stop(c, id);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, positive);
    EXPECT_EQ(session_map.count(text(id)), 0u);
    EXPECT_EQ(csta_monitors.size(), 0);
    // The connection keeps its stopped id: the next request is refused.
    EXPECT_EQ(str(c.session_id), id);
    // The connection does not fall back to having no session: its old id is looked up, not found,
    // and refused until a new login replaces it.
    answer = ask(c, request_xml("SnapshotDevice"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, error_xml("invalidSessionID"));
}

TEST_F(csta_sessions, expiry_removes_session_and_monitors)
{
    http_request& c = connect();
    // A requested "0" is not the same as no request: it is taken as a lifetime of zero, while an
    // empty value would give the configured time.
    const std::string id =
        element(ask(c, login_xml("cstauser", "cstapass", "dom.example", "0")).at(0).xml, "sessionID");
    ASSERT_EQ(id.size(), 20u);
    // A lifetime of 0 ends the session with the next timer pass; the
    // monitor is started before that.
    ask(c, monitor_xml("41"));
    ask(c, monitor_xml("42"));
    ASSERT_EQ(csta_monitors.size(), 2);
    // Runs the expiry that is already due; session and monitors must go in the same pass.
    web_test::run_due_timers();
    EXPECT_EQ(session_map.count(text(id)), 0u);
    EXPECT_EQ(csta_monitors.size(), 0);
}

// Stop and Reset reach the connection's own session and CSTA sessions of
// the same domain, never another domain's nor a web login.
TEST_F(csta_sessions, stop_and_reset_stay_in_their_domain)
{
    // This connection sends every reset and stop below; the others only provide sessions to aim
    // at.
    http_request& mine = connect();
    login(mine, "30");
    http_request& neighbour = connect();
    const std::string same_domain = login(neighbour, "30");
    http_request& foreign = connect();
    const std::vector<received> other =
        ask(foreign, login_xml("61@other.example", "secret61", "", "30"));
    const std::string other_domain_id = element(other[0].xml, "sessionID");
    ASSERT_EQ(other_domain_id.size(), 20u);
    // Made by hand as a web login in the same domain as the caller, so its type alone keeps it out
    // of reach.
    web_session& web_login = find_or_create_session(shared_string("weblogin000000000000"));
    web_login.type = session_domain_admin;
    web_login.set("domain", shared_string(domain));

    // The two targets fail on opposite grounds: the first is a CSTA session in the wrong domain,
    // the second has the right domain but the wrong type.
    for (const std::string& id : {other_domain_id, std::string("weblogin000000000000")}) {
        std::vector<received> answer = reset(mine, id, "10");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].xml, error_xml("invalidSessionID")) << id;
        answer = stop(mine, id);
        ASSERT_EQ(answer.size(), 1u);
        // The stop is answered positively even here, so only the session still being in the map
        // proves that it did nothing.
        EXPECT_NE(answer[0].xml.find("<StopApplicationSessionPosResponse"), std::string::npos);
        EXPECT_EQ(session_map.count(text(id)), 1u) << id;
    }
    // About 30 seconds remain, not 10, so the refused reset left the foreign timer alone.
    EXPECT_NEAR(session_map.at(text(other_domain_id)).expiry_timer.remaining_seconds(), 30, 1);

    // A CSTA session of the same domain is within reach.
    std::vector<received> answer = reset(mine, same_domain, "10");
    EXPECT_EQ(element(answer[0].xml, "actualSessionDuration"), "10");
    // The session belongs to another connection, but sharing the domain is enough for the stop to
    // remove it.
    stop(mine, same_domain);
    EXPECT_EQ(session_map.count(text(same_domain)), 0u);
}

} // namespace csta_sessions_test_cpp
