// The login statistics: runs of logins and failures in "weblogin", their
// expiry, and the two lists that read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "rest/resources.h"
#include "rest/router.h"
#include "rest/session/login_statistics.h"
#include "rest/wire.h"
#include "rest_fixture.h"
#include "web/neighbours.h"

namespace login_statistics_test_cpp {

using namespace pbx;
using namespace rest_test;

class login_statistics : public rest_fixture {
protected:
    // One attempt of the login name from the user agent, for the login
    // domain (0: none), on a fresh connection from 192.0.2.10 to host
    // "pbx.test" asking for page.
    void attempt(bool success, const char* ua, const char* login_name = "40@pbx.test", int32_t login_domain = 0,
                 const char* page = "index.htm")
    {
        http_request& c = no_session();
        c.host = "pbx.test";
        c.headers.append(text(std::string("User-Agent:  ") + ua + " \r\n"));
        web_session s;
        s.set("login_name", shared_string(login_name));
        s.set("login_domain", login_domain ? shared_string(login_domain) : shared_string());
        s.set("ip", shared_string("192.0.2.10:40000"));
        s.set("filename", shared_string(page));
        login_statistics_update(c, s, success);
    }

    // The rows, oldest first, as "failures success ua".
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (resultset::iterator it = tables::weblogin.row_ids.begin(); *it > 0; it.next())
            out.push_back(str(tables::weblogin.get(*it, "failures")) + " " +
                          str(tables::weblogin.get(*it, "success")) + " " + str(tables::weblogin.get(*it, "ua")));
        return out;
    }

    // A row written directly, stamped seconds_ago before now.
    static int32_t stored_row(const char* account, const std::string& domain_value, int64_t seconds_ago)
    {
        const int32_t row = tables::weblogin.create(false);
        tables::weblogin.set(row, "account", account, false);
        tables::weblogin.set(row, "domain", text(domain_value), false);
        tables::weblogin.set(row, "stamp", time_ms(wall_now_ms - uint64_t(seconds_ago) * 1000u).to_text(), false);
        tables::weblogin.set(row, "failures", "1", false);
        tables::weblogin.set(row, "success", "true", false);
        tables::weblogin.write_row(row);
        return row;
    }

    answer get(http_request& c, const char* path, const char* query)
    {
        rest_dispatch(c, "GET", shared_string(path), "", "", "h.test", shared_string(query));
        return you.only();
    }
};

TEST_F(login_statistics, runs_of_logins_and_failures_make_rows)
{
    // Steps: '+' success, '-' failure, 'b' the other browser, '>' a minute
    // passes, 'D' a day and a second pass.
    struct case_ {
        const char* steps;
        std::vector<std::string> rows;
    } cases[] = {
        {"+>+", {"2 true A"}},
        {"+>+b", {"1 true A", "1 true B"}},
        {"-->-", {"3  A"}},
        {"---+", {"3  A", "1 true A"}},
        {"---+-", {"3  A", "1 true A", "1  A"}},
        {"+D+", {"1 true A", "1 true A"}},
        // A failure does not look at the browser.
        {"--b", {"2  A"}},
        // A success looks past the other browser's row to its own.
        {"++b+", {"1 true B", "2 true A"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.steps);
        tables::weblogin.remove_rows(tables::weblogin.row_ids);
        for (const char* s = k.steps; *s; ++s) {
            const bool other = s[1] == 'b';
            if (*s == '>')
                advance(60);
            else if (*s == 'D')
                advance(86401);
            else if (*s == '+' || *s == '-')
                attempt(*s == '+', other ? "B" : "A");
        }
        EXPECT_EQ(rows(), k.rows);
    }
}

// What a request chooses freely (the page and host of the url, the user
// agent) never grows the table without bound: a name keeps a few failure
// rows, whose failures still add up, and each row keeps the first bytes of
// those texts.
TEST_F(login_statistics, failures_from_ever_new_pages_keep_a_few_short_rows)
{
    const std::string agent(5000, 'u');
    for (int i = 0; i < 500; ++i)
        attempt(false, agent.c_str(), "40@pbx.test", 0, ("p" + std::to_string(i) + std::string(3000, 'x')).c_str());
    EXPECT_EQ(tables::weblogin.row_ids.size(), 8);
    int64_t failures = 0;
    for (resultset::iterator it = tables::weblogin.row_ids.begin(); *it > 0; it.next()) {
        failures += tables::weblogin.get(*it, "failures").to_int();
        EXPECT_EQ(tables::weblogin.get(*it, "url").length(), 256);
        EXPECT_EQ(tables::weblogin.get(*it, "ua").length(), 256);
        EXPECT_EQ(str(tables::weblogin.get(*it, "success")), "");
    }
    EXPECT_EQ(failures, 500);
    // A success is a row of its own still; another name has rows of its own.
    attempt(true, "A", "40@pbx.test");
    attempt(false, "A", "42@pbx.test");
    EXPECT_EQ(tables::weblogin.row_ids.size(), 10);
}

TEST_F(login_statistics, a_row_holds_the_attempt)
{
    attempt(true, "Browser/1.0", "40@pbx.test", domain, "dom_index.htm");
    const int32_t row = tables::weblogin.find("account", "40@pbx.test");
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::weblogin.get(row, "domain")), std::to_string(domain));
    EXPECT_EQ(str(tables::weblogin.get(row, "url")), "http://pbx.test/dom_index.htm");
    EXPECT_EQ(str(tables::weblogin.get(row, "address")), "192.0.2.10:40000");
    EXPECT_EQ(str(tables::weblogin.get(row, "stamp")), "1609459200.0");
    EXPECT_EQ(str(tables::weblogin.get(row, "ua")), "Browser/1.0");
    // Another login name and another domain are runs of their own.
    attempt(true, "Browser/1.0", "42@pbx.test", domain, "dom_index.htm");
    attempt(true, "Browser/1.0", "40@pbx.test", 0, "dom_index.htm");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1 true Browser/1.0", "1 true Browser/1.0", "1 true Browser/1.0"}));
}

TEST_F(login_statistics, old_rows_of_the_login_domain_go_up_to_the_first_young_one)
{
    web_test::settings[setting_login_storage_duration] = "1000";
    const int32_t old1 = stored_row("a", "", 5000);
    const int32_t young = stored_row("b", "", 10);
    const int32_t old2 = stored_row("c", "", 5000);
    const int32_t other_domain_old = stored_row("d", std::to_string(domain), 5000);
    attempt(false, "A");
    EXPECT_FALSE(tables::weblogin.exists(old1));
    EXPECT_TRUE(tables::weblogin.exists(young));
    EXPECT_TRUE(tables::weblogin.exists(old2));
    EXPECT_TRUE(tables::weblogin.exists(other_domain_old));

    // Switched off: nothing written, nothing removed.
    web_test::settings[setting_login_storage_duration] = "0";
    advance(2000);
    const int32_t before = tables::weblogin.row_ids.size();
    attempt(true, "A");
    attempt(false, "A");
    EXPECT_EQ(tables::weblogin.row_ids.size(), before);
    EXPECT_TRUE(tables::weblogin.exists(young));
}

TEST_F(login_statistics, the_lists_answer_counts_and_pages_newest_first)
{
    for (int i = 1; i <= 30; ++i)
        stored_row(("sys" + std::to_string(i)).c_str(), "", 30 - i);
    for (int i = 1; i <= 3; ++i)
        stored_row(("dom" + std::to_string(i)).c_str(), std::to_string(domain), 0);

    struct case_ {
        const char* path;
        const char* query;
        std::string body_start; // the whole body when it is not a list
        int entries;
    } cases[] = {
        {"/rest/system/weblogin", "", "30", -1},
        {"/rest/system/weblogin", "page=2&size=10", "[{\"account\":\"sys20\",\"domain\":\"\",", 10},
        {"/rest/system/weblogin", "size=0", "[{\"account\":\"sys30\",", 25},
        {"/rest/system/weblogin", "page=0&size=-3", "[{\"account\":\"sys30\",", 25},
        {"/rest/system/weblogin", "page=4&size=10", "[]", 0},
        {"/rest/domain/pbx.test/weblogin", "", "3", -1},
        {"/rest/domain/pbx.test/weblogin", "page=1", "[{\"account\":\"dom3\",\"url\":", 3},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.path) + "?" + k.query);
        const answer a = get(session_of_type(session_builtin_admin), k.path, k.query);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        if (k.entries < 0) {
            EXPECT_EQ(a.body, k.body_start);
            continue;
        }
        EXPECT_EQ(a.body.substr(0, k.body_start.size()), k.body_start);
        size_t count = 0;
        for (size_t at = a.body.find("\"account\""); at != std::string::npos; at = a.body.find("\"account\"", at + 1))
            ++count;
        EXPECT_EQ(count, size_t(k.entries));
    }

    // The 11th to 20th newest, whole entries in member order.
    const answer page = get(session_of_type(session_builtin_admin), "/rest/system/weblogin", "page=2&size=10");
    EXPECT_NE(page.body.find("{\"account\":\"sys11\",\"domain\":\"\",\"url\":\"\",\"address\":\"\",\"ua\":\"\","
                             "\"stamp\":1609459181,\"failures\":1,\"success\":\"true\"}]"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("sys10\""), std::string::npos);
    EXPECT_EQ(page.body.find("sys21\""), std::string::npos);
}

TEST_F(login_statistics, callers_without_the_right_are_refused)
{
    struct case_ {
        int type;
        const char* path;
        const char* method;
    } cases[] = {
        {session_domain_admin, "/rest/system/weblogin", "GET"},
        {session_user, "/rest/system/weblogin", "GET"},
        {session_none, "/rest/system/weblogin", "GET"},
        {session_user, "/rest/domain/pbx.test/weblogin", "GET"},
        {session_domain_admin, "/rest/domain/other.test/weblogin", "GET"},
        {session_none, "/rest/domain/pbx.test/weblogin", "DELETE"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + std::to_string(k.type));
        http_request& c = session_of_type(k.type, {{"domain", std::to_string(domain)},
                                                   {"login_domain", std::to_string(domain)}});
        rest_dispatch(c, shared_string(k.method), shared_string(k.path), "", "", "h.test", "");
        const answer a = you.only();
        EXPECT_EQ(a.status_line, "HTTP/1.1 403 Permission Denied");
        EXPECT_EQ(refusal(a), k.type == session_none ? "not_logged_in" : "no_right");
    }
    // The domain's own administrator reads it; other methods are 404.
    http_request& c = session_of_type(session_domain_admin, {{"domain", std::to_string(domain)},
                                                            {"login_domain", std::to_string(domain)}});
    EXPECT_EQ(get(c, "/rest/domain/pbx.test/weblogin", "").body, "0");
    http_request& d = session_of_type(session_builtin_admin);
    rest_dispatch(d, "POST", "/rest/system/weblogin", "", "", "h.test", "");
    EXPECT_EQ(you.only().status, 404);
}

TEST_F(login_statistics, the_web_servers_logins_are_recorded_here)
{
    wire_rest();
    EXPECT_EQ(web_dispatch.login_statistics_update, &login_statistics_update);
    EXPECT_EQ(rest_resources.rest_system_weblogin, &rest_system_weblogin);
    EXPECT_EQ(rest_resources.rest_domain_weblogin, &rest_domain_weblogin);
}

} // namespace login_statistics_test_cpp
