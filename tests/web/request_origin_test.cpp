#include "web/request_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "web/connection_table.h"

namespace request_origin_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// A request as the dispatch leaves it: the header block and the TLS flag.
struct bare_request {
    http_request c;
    bare_request(bool tls, const std::string& headers)
    {
        c.tls = tls;
        c.headers = text("GET /x HTTP/1.1\r\n" + headers);
    }
};

std::string host(const std::string& value) { return value.empty() ? "" : "Host: " + value + "\r\n"; }

} // namespace

// The page's site is the request's own when the browser reached the
// exchange under the same scheme, name or address and port: whatever name
// it was, default ports written or not, in any case of letters; and no
// other site that merely begins or ends like it.
TEST(request_origin, the_own_site_is_the_scheme_host_and_port_the_browser_used)
{
    struct case_ {
        bool tls;
        const char* host; // the Host header, "" for none
        const char* site; // an Origin, or a Referer
        bool own;
    } cases[] = {
        {false, "192.168.1.5", "http://192.168.1.5", true},
        {false, "pbx.lan", "http://PBX.Lan", true},
        {false, "PBX.LAN", "http://pbx.lan", true},
        {false, "pbx.lan:8080", "http://pbx.lan:8080", true},
        {false, "pbx.lan:80", "http://pbx.lan", true},
        {false, "pbx.lan", "http://pbx.lan:80", true},
        {true, "pbx.lan", "https://pbx.lan", true},
        {true, "pbx.lan:443", "HTTPS://pbx.lan", true},
        {true, "10.0.0.2:8443", "https://10.0.0.2:8443", true},
        {false, "[::1]:8080", "http://[::1]:8080", true},
        {false, "[fe80::1]", "http://[FE80::1]:80", true},
        // A Referer: the page's path, query and fragment follow.
        {false, "pbx.lan", "http://pbx.lan/usr_index.htm?x=1", true},
        {false, "pbx.lan:8080", "http://pbx.lan:8080?x", true},
        {true, "pbx.lan", "https://pbx.lan#top", true},
        // Other schemes, ports and names.
        {true, "pbx.lan", "http://pbx.lan", false},
        {false, "pbx.lan", "https://pbx.lan", false},
        {true, "pbx.lan:8443", "https://pbx.lan", false},
        {false, "pbx.lan:8080", "http://pbx.lan", false},
        {false, "pbx.lan", "http://pbx.lan:8080", false},
        {false, "pbx.lan", "http://pbx.lan.evil.test", false},
        {false, "pbx.lan", "http://evil.test/http://pbx.lan", false},
        {false, "pbx.lan", "http://pbx.lan@evil.test", false},
        {false, "pbx.lan", "http://evil.test?pbx.lan", false},
        {false, "192.168.1.5", "http://192.168.1.50", false},
        {false, "[::1]:8080", "http://[::2]:8080", false},
        // What is no site at all, and a request without a Host.
        {false, "pbx.lan", "null", false},
        {false, "pbx.lan", "", false},
        {false, "pbx.lan", "pbx.lan", false},
        {false, "pbx.lan", "ftp://pbx.lan", false},
        {false, "pbx.lan", "http://", false},
        {false, "pbx.lan", "http://pbx.lan:8o", false},
        {false, "pbx.lan", "http://pbx.lan:99999", false},
        {false, "", "http://pbx.lan", false},
        {false, "pbx.lan:", "http://pbx.lan", true},
        {false, "::1", "http://[::1]", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.tls ? "tls " : "") + k.host + " " + k.site);
        bare_request r(k.tls, host(k.host));
        EXPECT_EQ(origin_is_this_host(r.c, k.site), k.own);
    }
}

// The proof a browser gives: the Origin decides when it is there, else
// Sec-Fetch-Site, else the Referer; a site of allowed_origins counts as
// the exchange's own.
TEST(request_origin, a_page_of_this_system_shows_itself_by_origin_fetch_site_or_referer)
{
    environment env;
    settings[setting_allowed_origins] = "https://portal.example";
    struct case_ {
        const char* what;
        const char* headers;
        bool own;
    } cases[] = {
        {"own Origin", "Origin: http://pbx.lan\r\n", true},
        {"allowed Origin", "Origin: https://portal.example\r\n", true},
        {"foreign Origin beats an own Referer", "Origin: http://evil.test\r\nReferer: http://pbx.lan/x\r\n", false},
        {"Origin null", "Origin: null\r\nSec-Fetch-Site: same-origin\r\n", false},
        {"same-origin fetch", "Sec-Fetch-Site: same-origin\r\n", true},
        {"cross-site fetch beats an own Referer", "Sec-Fetch-Site: cross-site\r\nReferer: http://pbx.lan/x\r\n",
         false},
        {"same-site is another origin", "Sec-Fetch-Site: same-site\r\n", false},
        {"typed or bookmarked", "Sec-Fetch-Site: none\r\n", false},
        {"own Referer", "Referer: http://pbx.lan/adm_accounts.htm#pbx.test\r\n", true},
        {"Referer of an allowed site", "Referer: https://portal.example/app/calls?x=1\r\n", true},
        {"foreign Referer", "Referer: http://evil.test/pbx.lan\r\n", false},
        {"Referer like an allowed site", "Referer: https://portal.example.evil.test/\r\n", false},
        {"nothing", "", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        bare_request r(false, "Host: pbx.lan\r\n" + std::string(k.headers));
        EXPECT_EQ(request_from_own_page(r.c), k.own);
    }
}

// Through the dispatch: what a logged-in session's cookie asks to change
// (a form action in a post or a query, a recording command, a CSTA
// command, removing a stored template) runs only when a page of this
// system sent it; refused, the request gets 403 and a log line, and
// reading pages needs no proof.
class request_origin_dispatch : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        session("user1", session_user, alice);
        web_dispatch.ajax_remove = [](const shared_string&, const shared_string&, const shared_string& page, bool,
                                      int, bool remove) {
            call("template " + str(page) + (remove ? " removed" : ""));
            return shared_string("<t/>");
        };
    }
};

TEST_F(request_origin_dispatch, a_session_changes_something_only_from_its_own_pages)
{
    const char* form_type = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct case_ {
        const char* what;
        const char* method;
        const char* path;
        const char* query;
        std::string headers; // of the body
        std::string body;
        std::string call; // the start of what the handler records when it runs
        bool acts;
    } cases[] = {
        {"form action in a query", "GET", "/usr_index.htm", "?templates=1&x=2", "", "", "form templates", true},
        {"form post", "POST", "/usr_index.htm", "", form_type, "templates=1&x=2", "form templates", true},
        {"post without an action", "POST", "/usr_index.htm", "", form_type, "x=2", "", true},
        {"recording command", "GET", "/usr_index.htm", "?rec=start", "", "", "connected leg", true},
        {"CSTA command", "POST", "/ajax.htm", "?action=csta&cmd=MakeCall", "Content-Type: text/plain\r\n",
         "<MakeCall/>", "soap", true},
        {"template removal", "GET", "/ajax.htm", "?action=load_template&page=a.htm&remove=true", "", "",
         "template a.htm removed", true},
        {"template read", "GET", "/ajax.htm", "?action=load_template&page=a.htm", "", "", "template a.htm", false},
        {"page with a query", "GET", "/usr_index.htm", "?domain=pbx.test", "", "", "", false},
    };
    struct proof {
        const char* what;
        std::string headers;
        bool shown;
        const char* logged; // the sites the refusal's log line names
    } proofs[] = {
        {"none", "", false, "(Origin \"\", Referer \"\")"},
        {"foreign Referer", "Referer: http://evil.test/pbx.test?pass=1\r\n", false,
         "(Origin \"\", Referer \"http://evil.test\")"},
        {"typed", "Sec-Fetch-Site: none\r\n", false, "(Origin \"\", Referer \"\")"},
        {"own Origin", "Origin: http://pbx.test\r\n", true, ""},
        {"own fetch", "Sec-Fetch-Site: same-origin\r\n", true, ""},
        {"own Referer", "Referer: http://pbx.test/usr_index.htm\r\n", true, ""},
    };
    for (const case_& k : cases) {
        for (const proof& p : proofs) {
            SCOPED_TRACE(std::string(k.what) + ", " + p.what);
            session_map.find(shared_string("user1"))->second.origin = shared_string();
            env->log.emplace(log_category_webserver, 9);
            web_calls.clear();
            http_request& c = connection();
            const std::string answer =
                exchange(c, std::string(k.method) + " " + k.path + k.query + " HTTP/1.1\r\nHost: pbx.test\r\n" +
                                "Cookie: session=user1\r\n" + k.headers + p.headers +
                                "Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body);
            const bool refused = k.acts && !p.shown;
            EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0) == 0, refused) << answer;
            bool called = false;
            for (const std::string& line : web_calls)
                called = called || (!k.call.empty() && line.rfind(k.call, 0) == 0);
            EXPECT_EQ(called, !refused && !k.call.empty()) << ::testing::PrintToString(web_calls);
            EXPECT_EQ(env->log->count("2 Request " + std::string(k.method) + " " + k.path +
                                      " refused: no Origin or Referer of this host " + p.logged),
                      refused ? 1 : 0)
                << env->log->all();
            delete_connection(c.id);
        }
    }
}

// Credentials of the request and the absence of a session cookie leave a
// change alone: the check is about what the browser sends by itself.
TEST_F(request_origin_dispatch, only_the_cookie_of_a_logged_in_session_needs_the_proof)
{
    session("anon", session_none);
    struct case_ {
        const char* what;
        const char* bound; // the session the request is bound to
        std::string headers;
        bool rest;
        bool needs_proof;
    } cases[] = {
        {"the cookie of a logged-in session", "user1", "Cookie: session=user1\r\n", false, true},
        {"the cookie, cut at its hyphen", "user1", "Cookie: a=1; session=user1-x\r\n", false, true},
        {"the cookie of a session not logged in", "anon", "Cookie: session=anon\r\n", false, false},
        {"an unknown cookie", "nosuch", "Cookie: session=nosuch\r\n", false, false},
        // A login, a script, the one-request logins: bound without a cookie.
        {"a session without its cookie", "user1", "", false, false},
        {"another session's cookie", "user1", "Cookie: session=anon\r\n", false, false},
        {"REST credentials beside the cookie", "user1", "Cookie: session=user1\r\nAuthorization: Basic eDp5\r\n",
         true, false},
        {"page credentials beside the cookie", "user1", "Cookie: session=user1\r\nAuthorization: Basic eDp5\r\n",
         false, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        http_request& c = connection();
        c.headers = text("POST /x HTTP/1.1\r\nHost: pbx.test\r\n" + k.headers);
        c.set_session(shared_string(k.bound));
        EXPECT_EQ(authenticated_by_session_cookie(c, k.rest), k.needs_proof);
        EXPECT_EQ(session_request_may_act(c, k.rest), !k.needs_proof);
        delete_connection(c.id);
    }
}

} // namespace request_origin_test_cpp
