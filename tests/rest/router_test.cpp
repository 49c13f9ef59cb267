#include "rest/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rest/neighbours.h"
#include "rest/resources.h"
#include "rest/wire.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/request_dispatch.h"
#include "web/web_pages.h"
#include "web/web_session.h"

#include "router_cases.h"
#include "router_recorders.h"
#include "router_test_support.h"

namespace router_test_cpp {

using namespace pbx;
using namespace rest_test;

// Every row of the dispatch tables: the named handler gets exactly the
// listed arguments in order, once, and a row whose segment count fails is
// refused like an unknown name.
TEST_F(router, every_table_row_calls_its_handler_with_its_arguments)
{
    handler_recorders recorders;
    test_support::seam_override guest(rest_hooks.jsEmitGuestLogin, [](int32_t connection, const shared_string& body) {
        routed.push_back("jsEmitGuestLogin(" + std::to_string(connection) + "," + arg_text(body) + ")");
        find_connection(connection)->send_rest_response(200, shared_string("Ok"), shared_string(), shared_string());
    });
    for (const dispatch_case& k : dispatch_cases) {
        SCOPED_TRACE(k.path);
        routed.clear();
        http_request& c = as(session_builtin_admin);
        const routed_answer a = request(c, "PUT", k.path, "q=1", "B", "Text/Plain ; x");
        EXPECT_EQ(a.count, 1);
        if (std::string(k.call) == "404") {
            EXPECT_EQ(a.status, 404);
            EXPECT_TRUE(routed.empty()) << routed[0];
        } else {
            EXPECT_EQ(a.status, 200);
            ASSERT_EQ(routed.size(), 1u);
            EXPECT_EQ(routed[0], expand(k.call, c));
        }
    }
}

// How a path becomes segments and a scope, as one table: what reaches a
// handler and what is refused.
TEST_F(router, paths_are_split_decoded_and_resolved)
{
    handler_recorders recorders;
    struct case_ {
        const char* path;
        const char* call; // "404": refused with the empty answer
    };
    const case_ cases[] = {
        {"/rest", "404"},
        {"/rest/system", "404"},
        {"/rest/", "404"},
        {"/", "404"},
        {"/rest/nowhere/x/y", "404"},
        {"/REST/system/log", "404"},
        {"/api/system/log", "404"},
        {"/rest/System/log", "404"},
        {"/rest/system/log", "rest_system_log('GET')"},
        {"/rest//system//log/", "rest_system_log('GET')"},
        {"//rest//system//log//", "rest_system_log('GET')"},
        {"/rest/system/log/x/y", "rest_system_log('GET')"},
        // Segments are form-decoded after the split.
        {"/rest/system/domains/a%2Fb", "rest_system_domains('GET','','a/b')"},
        {"/rest/system/domains/a+b=c%3D", "rest_system_domains('GET','','a b:c=')"},
        {"/rest/system/%6Cog", "rest_system_log('GET')"},
        {"/rest/user/40%40pbx.test/stats", "rest_user_stats({ext},'GET','')"},
        // The domain segment: lower-cased, looked up exactly, no fall-back.
        {"/rest/domain/PBX.Test/settings", "rest_domain_settings({d},'GET','')"},
        {"/rest/domain/other.test/settings", "rest_domain_settings({d2},'GET','')"},
        {"/rest/domain/other.example/settings", "rest_domain_settings({d2},'GET','')"},
        {"/rest/domain/localhost/settings", "rest_domain_settings({lh},'GET','')"},
        {"/rest/domain/unknown.test/settings", "404"},
        {"/rest/domain/Mixed.Test/settings", "404"},
        {"/rest/domain/pbx.test", "404"},
        // An unknown domain still serves the image of a six-segment path.
        {"/rest/domain/unknown.test/account/100/image", "rest_image(0,0,'GET','','')"},
        {"/rest/domain/unknown.test/account/100/other", "404"},
        {"/rest/domain/unknown.test/x/y/image", "rest_image(0,0,'GET','','')"},
        // Recordings of a user that is no extension; nothing else of it.
        {"/rest/user/80@pbx.test/recs", "rest_recs({d},{acd},'GET','','')"},
        {"/rest/user/80@pbx.test/stats", "404"},
        {"/rest/user/unknown@pbx.test/recs", "rest_recs(0,0,'GET','','')"},
        {"/rest/user/unknown@pbx.test/stats", "404"},
        // "self" without a session names nothing.
        {"/rest/domain/self/settings", "404"},
        {"/rest/user/self/stats", "404"},
        {"/rest/user/self/recs", "rest_recs(0,0,'GET','','')"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.path);
        routed.clear();
        http_request& c = no_session();
        const routed_answer a = request(c, "GET", k.path, "", "", "");
        EXPECT_EQ(a.count, 1);
        if (std::string(k.call) == "404") {
            EXPECT_EQ(a.raw.rfind("HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\n"
                                  "Content-Type: application/json\r\n",
                                  0),
                      0u)
                << a.raw;
            EXPECT_NE(a.raw.find("\r\n\r\n{\"error\":\"not_found\",\"reason\":\"No such "), std::string::npos) << a.raw;
            EXPECT_TRUE(routed.empty()) << routed[0];
        } else {
            ASSERT_EQ(routed.size(), 1u);
            EXPECT_EQ(routed[0], expand(k.call, c));
        }
    }
}

// A handler that is not built (or a hook nobody assigned) is answered like
// an unknown name.
TEST_F(router, a_handler_not_there_is_answered_not_found)
{
    handler_recorders recorders;
    test_support::seam_override missing(rest_resources.rest_system_log, nullptr);
    test_support::seam_override hook(rest_hooks.rest_system_trunks, nullptr);
    for (const char* path : {"/rest/system/log", "/rest/system/trunks"}) {
        SCOPED_TRACE(path);
        http_request& c = no_session();
        const routed_answer a = request(c, "GET", path, "", "", "");
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.count, 1);
        EXPECT_TRUE(routed.empty());
    }
}

// The router does not catch what a handler throws: the dispatcher above it
// answers that.
TEST_F(router, a_handlers_exception_passes_through)
{
    test_support::seam_override thrower(rest_resources.rest_system_log,
                                        [](http_request&, const shared_string&) { throw std::runtime_error("x"); });
    http_request& c = no_session();
    EXPECT_THROW(rest_dispatch(c, shared_string("GET"), shared_string("/rest/system/log"), shared_string(),
                               shared_string(), shared_string(), shared_string()),
                 std::runtime_error);
}

} // namespace router_test_cpp

namespace router_test_cpp {

using namespace pbx;
using namespace rest_test;

// Preflights: 200 with the exact CORS block only for a session of the map
// whose pinned origin is still allowed; 403 otherwise. Never logged, never
// routed.
TEST_F(router, preflight_answers_only_a_pinned_allowed_origin)
{
    handler_recorders recorders;
    web_test::settings[setting_session_timeout] = "900";
    web_test::settings[setting_allowed_origins] = "https://app.example";
    struct case_ {
        const char* what;
        bool in_map;
        const char* pinned;
        const char* answer; // %s: the origin
    };
    const char* const allowed = "HTTP/1.1 200 Ok\r\nAccess-Control-Allow-Origin: %s\r\n"
                                "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                                "Access-Control-Allow-Headers: Content-Type\r\n"
                                "Access-Control-Allow-Credentials: true\r\nAccess-Control-Max-Age: 900\r\n"
                                "Content-Length: 0\r\n\r\n";
    const char* const refused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    const case_ cases[] = {
        {"own origin", true, "http://h.test", allowed},
        {"configured origin", true, "https://app.example", allowed},
        {"foreign origin", true, "http://evil.test", refused},
        {"nothing pinned", true, "", refused},
        {"unknown session id", false, "http://h.test", refused},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        routed.clear();
        log().clear();
        http_request& c = no_session();
        c.headers.append(shared_string("Host: h.test\r\n"));
        c.session_id = shared_string("abcdefghij0123456789");
        if (k.in_map)
            find_or_create_session(c.session_id).origin = shared_string(k.pinned);
        const routed_answer a = request(c, "OPTIONS", "/rest/system/log", "", "{}", "");
        std::string expected = k.answer;
        if (expected.find("%s") != std::string::npos)
            expected.replace(expected.find("%s"), 2, k.pinned);
        EXPECT_EQ(a.raw, expected);
        EXPECT_EQ(a.count, 1);
        EXPECT_TRUE(routed.empty());
        EXPECT_TRUE(request_lines().empty()) << log().all();
        session_map.clear();
    }
    // Without any session cookie.
    http_request& c = no_session();
    EXPECT_EQ(request(c, "OPTIONS", "/rest/system/log", "", "", "").raw, refused);
}

// The request line: "REST: method path?query" at level 8, category 5, the
// body (redacted) as extra text, cut at 4096 bytes with "..." on the line.
TEST_F(router, requests_are_logged_with_the_body_cut_and_secrets_masked)
{
    handler_recorders recorders;
    struct case_ {
        const char* query;
        size_t body_bytes;
        const char* text;
        size_t extra_bytes;
    };
    const case_ cases[] = {
        {"", 0, "REST: PUT /rest/system/log", 0},
        {"a=1", 10, "REST: PUT /rest/system/log?a=1", 10},
        {"", 4095, "REST: PUT /rest/system/log", 4095},
        {"", 4096, "REST: PUT /rest/system/log...", 4096},
        {"a=1", 5000, "REST: PUT /rest/system/log?a=1...", 4096},
        {"user=a&password=topsecret", 0, "REST: PUT /rest/system/log?user=a&password=***", 0},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.text);
        log().clear();
        http_request& c = no_session();
        request(c, "PUT", "/rest/system/log", k.query, std::string(k.body_bytes, 'b'), "");
        const std::vector<logged_message> lines = request_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 8);
        EXPECT_EQ(lines[0].text, k.text);
        EXPECT_EQ(lines[0].extra, std::string(k.extra_bytes, 'b'));
    }
    // A JSON body is logged with its secret members masked.
    log().clear();
    http_request& c = no_session();
    request(c, "PUT", "/rest/system/log", "", "{\"name\":\"alice\",\"web_pass\":\"s3cret\"}", "");
    const std::vector<logged_message> lines = request_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].extra.find("s3cret"), std::string::npos) << lines[0].extra;
    EXPECT_NE(lines[0].extra.find("alice"), std::string::npos) << lines[0].extra;
}

// The level test decides: below 8 nothing is built or stored; a domain's
// own level puts the line into that domain's log only.
TEST_F(router, the_request_line_follows_the_global_and_the_domain_level)
{
    handler_recorders recorders;
    log().also(log_category_webserver, 7);
    http_request& c = as(session_user);
    request(c, "GET", "/rest/system/log", "", "", "");
    EXPECT_TRUE(request_lines().empty());
    EXPECT_TRUE(domain_lines().empty());

    log_domain(8);
    request(c, "GET", "/rest/system/log", "", "", "");
    EXPECT_TRUE(request_lines().empty());
    EXPECT_EQ(domain_lines(), (std::vector<std::string>{"5 8 REST: GET /rest/system/log"}));
}

// The three resources the router answers itself.
TEST_F(router, pagedefault_ringtones_and_the_agent_group_mail)
{
    handler_recorders recorders;
    std::vector<std::string> mails;
    static std::vector<std::string>* sent;
    sent = &mails;
    test_support::seam_override report(
        rest_hooks.send_queue_report,
        [](int32_t group, const shared_string& to, int32_t periods, const shared_string& attachment) {
            sent->push_back(std::to_string(group) + " " + str(to) + " " + std::to_string(periods) + " " +
                            str(attachment));
        });
    test_support::seam_override tones(rest_hooks.get_ringtone_list_json, [](const shared_string& name) {
        return text("[{\"value\":\"1\",\"text\":\"" + str(name) + "\",\"intercom\":false}]");
    });
    tables::domains.set(domain, "cdr_as_att", "true", true, false);
    // A built-in page with what JSON must escape.
    const std::string page = "<p class=\"x\">\\ Grüße\ttab\n</p>\r\n\x01";
    builtin_pages[shared_string("router_test.htm")] = text(page);

    struct case_ {
        const char* what;
        int session; // access type, -1 none
        const char* method;
        const char* path;
        int status;
        const char* body; // "page": the built-in page as one JSON string
        const char* mail; // "" none
        const char* line; // an unsupported-call line, "" none
    };
    const case_ cases[] = {
        {"page as system admin", session_builtin_admin, "GET", "/rest/system/pagedefault/router_test.htm", 200, "page", "",
         ""},
        {"page as domain admin", session_domain_admin, "GET", "/rest/system/pagedefault/router_test.htm", 403, "", "", ""},
        {"page without login", -1, "GET", "/rest/system/pagedefault/router_test.htm", 403, "", "", ""},
        {"page written", session_builtin_admin, "PUT", "/rest/system/pagedefault/router_test.htm", 404, "", "",
         "4 REST: Unsupported call for domain admins"},
        {"ringtones without login", -1, "GET", "/rest/system/ringtones/de", 200,
         "[{\"value\":\"1\",\"text\":\"de\",\"intercom\":false}]", "", ""},
        {"ringtones deleted", session_builtin_admin, "DELETE", "/rest/system/ringtones", 404, "", "",
         "4 REST: Unsupported call for system admins"},
        {"mail as domain admin", session_domain_admin, "GET", "/rest/acd/80@pbx.test/email/boss@pbx.test/3", 200,
         "true", "{acd} boss@pbx.test 3 true", ""},
        {"mail for one period", session_domain_admin, "GET", "/rest/acd/80@pbx.test/email/boss@pbx.test/0", 200,
         "true", "{acd} boss@pbx.test 1 true", ""},
        {"mail without count", session_domain_admin, "GET", "/rest/acd/80@pbx.test/email/boss@pbx.test", 200,
         "true", "{acd} boss@pbx.test 1 true", ""},
        {"mail without address", session_domain_admin, "GET", "/rest/acd/80@pbx.test/email", 200, "true", "", ""},
        {"mail as user", session_user, "GET", "/rest/acd/80@pbx.test/email/boss@pbx.test/3", 200, "true", "", ""},
        {"mail without login", -1, "GET", "/rest/acd/80@pbx.test/email/boss@pbx.test/3", 200, "true", "", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        mails.clear();
        log().clear();
        http_request& c = as(k.session);
        const routed_answer a = request(c, k.method, k.path, "", "", "");
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.count, 1);
        if (std::string(k.body) == "page") {
            EXPECT_EQ(a.type, "application/json");
            EXPECT_EQ(python_json_string(a.body), page);
        } else {
            if (k.status < 400) {
                EXPECT_EQ(a.body, k.body);
            } else {
                // The refusal says which: nobody logged in, no right, or a
                // method the resource does not serve.
                const std::string word =
                    k.status == 404 ? "not_found" : k.session < 0 ? "not_logged_in" : "no_right";
                EXPECT_EQ(a.type, "application/json");
                EXPECT_EQ(a.body.rfind("{\"error\":\"" + word + "\",\"reason\":", 0), 0u) << a.body;
            }
            if (a.status == 200) {
                EXPECT_TRUE(python_json_ok(a.body)) << a.body;
            }
        }
        if (*k.mail)
            EXPECT_EQ(mails, std::vector<std::string>{expand(k.mail, c)});
        else
            EXPECT_TRUE(mails.empty());
        const std::vector<test_support::logged_line> lines = log().stored(log_category_webserver);
        bool found = !*k.line;
        for (const test_support::logged_line& l : lines)
            found = found || std::to_string(l.level) + " " + l.text == k.line;
        EXPECT_TRUE(found) << log().all();
        EXPECT_TRUE(routed.empty());
    }
    builtin_pages.erase(shared_string("router_test.htm"));
}

// The "moh" guards answer 403 before the handler for anyone but an
// administrator of the scope.
TEST_F(router, music_on_hold_is_guarded_before_its_handler)
{
    handler_recorders recorders;
    struct case_ {
        int session;
        const char* path;
        bool reaches;
    };
    const case_ cases[] = {
        {session_builtin_admin, "/rest/system/moh", true},   {session_domain_admin, "/rest/system/moh", false},
        {-1, "/rest/system/moh", false},                     {session_domain_admin, "/rest/domain/pbx.test/moh", true},
        {session_user, "/rest/domain/pbx.test/moh", false}, {-1, "/rest/domain/pbx.test/moh", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + std::to_string(k.session));
        routed.clear();
        http_request& c = as(k.session);
        const routed_answer a = request(c, "GET", k.path, "", "", "");
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(routed.size(), k.reaches ? 1u : 0u);
        if (!k.reaches) {
            EXPECT_EQ(a.raw.rfind("HTTP/1.1 403 Permission Denied\r\nCache-Control: no-cache\r\n"
                                  "Content-Type: application/json\r\n",
                                  0),
                      0u)
                << a.raw;
            // Without a session the refusal says that nobody is logged in.
            const std::string word = k.session < 0 ? "not_logged_in" : "no_right";
            EXPECT_NE(a.raw.find("\r\n\r\n{\"error\":\"" + word + "\""), std::string::npos) << a.raw;
        }
    }
}

// wire_rest gives the web server this router: a request read from a
// connection reaches the handler of its path.
TEST_F(router, the_web_servers_dispatcher_hands_rest_requests_to_the_router)
{
    test_support::seam_override dispatch(web_dispatch.rest_dispatch);
    wire_rest();
    EXPECT_EQ(web_dispatch.rest_dispatch, &rest_dispatch);
    // After the wiring, which gives the resources their real handlers.
    handler_recorders recorders;
    http_request& c = no_session();
    const routed_answer a =
        exchange(c, "PUT /rest/domain/PBX.test/config?a=1 HTTP/1.1\r\nHost: pbx.test\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(routed, std::vector<std::string>{expand("rest_domain_config({d},'PUT','{}')", c)});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.count, 1);
}

// What a session cookie asks the API to change, by any method but GET and
// HEAD or by a GET resource that acts, comes from the system's own pages
// only; without such a page the router answers 403 and no handler runs.
// Credentials on the request, and requests without the cookie, are the
// handlers' to judge.
TEST_F(router, a_session_cookie_changes_something_only_from_the_systems_own_pages)
{
    test_support::seam_override dispatch(web_dispatch.rest_dispatch);
    wire_rest();
    handler_recorders recorders;
    struct case_ {
        const char* method;
        const char* target;
        bool acts;
    } cases[] = {
        {"GET", "/rest/domain/pbx.test/log", false},
        {"HEAD", "/rest/domain/pbx.test/log", false},
        {"POST", "/rest/domain/pbx.test/log", true},
        {"PUT", "/rest/domain/pbx.test/log", true},
        {"DELETE", "/rest/domain/pbx.test/log", true},
        {"GET", "/rest/hunt/hunt@pbx.test/dial/5550100", true},
        {"GET", "/rest/ivrnode/ivr@pbx.test/dial/5550100", true},
        {"GET", "/rest/domain/pbx.test/check-sync?reboot=true", true},
        {"GET", "/rest/user/40@pbx.test/check-sync", true},
        {"GET", "/rest/domain/pbx.test/domain_trunks?do=register&trunk=1", true},
        {"GET", "/rest/domain/pbx.test/domain_trunks", false},
        {"GET", "/rest/system/location?sync=1", true},
        {"GET", "/rest/acd/80@pbx.test/email/a@pbx.test", true},
        {"GET", "/rest/acd/80@pbx.test/stat", false},
    };
    struct proof {
        const char* what;
        const char* headers;
        bool refused;         // when the request acts
        bool reading_refused; // when it reads: another site's script never reads a session's answers
    } proofs[] = {
        {"the cookie alone", "Cookie: session=cookie1\r\n", true, false},
        {"another site's page", "Cookie: session=cookie1\r\nReferer: http://evil.test/pbx.test\r\n", true, false},
        {"another site's script", "Cookie: session=cookie1\r\nOrigin: http://evil.test\r\n", true, true},
        {"the own page's script", "Cookie: session=cookie1\r\nOrigin: http://pbx.test\r\n", false, false},
        {"the own page's link", "Cookie: session=cookie1\r\nReferer: http://pbx.test/adm_accounts.htm\r\n", false,
         false},
        {"credentials besides", "Cookie: session=cookie1\r\nAuthorization: Basic eDp5\r\n", false, false},
        {"no cookie", "", false, false},
    };
    for (const case_& k : cases) {
        for (const proof& p : proofs) {
            SCOPED_TRACE(std::string(k.method) + " " + k.target + ", " + p.what);
            session_map.clear();
            web_session& s = find_or_create_session(shared_string("cookie1"));
            s.type = session_builtin_admin;
            s.set("domain", shared_string(domain));
            routed.clear();
            http_request& c = no_session();
            const routed_answer a = exchange(c, std::string(k.method) + " " + k.target + " HTTP/1.1\r\nHost: pbx.test\r\n" +
                                                    p.headers + "Content-Length: 0\r\n\r\n");
            const bool refused = k.acts ? p.refused : p.reading_refused;
            EXPECT_EQ(a.status == 403, refused) << a.raw;
            EXPECT_EQ(a.count, 1);
            if (refused)
                EXPECT_TRUE(routed.empty()) << routed[0];
        }
    }
}

// A resource that creates from a JSON body gets no body that is no JSON:
// the router answers 400 with where reading stopped, whatever type a
// client such as curl gives the body, unless the type names another
// format. Other resources, and empty bodies, reach their handlers.
TEST_F(router, a_body_that_is_no_json_is_refused_where_a_resource_creates_from_it)
{
    handler_recorders recorders;
    struct case_ {
        const char* method;
        const char* path;
        const char* body;
        const char* type;
        const char* reason; // nullptr: the handler is called
    };
    const case_ cases[] = {
        {"POST", "/rest/domain/pbx.test/addacc", "hello", "application/x-www-form-urlencoded",
         "Malformed JSON: unexpected 'h' at byte 1"},
        {"PUT", "/rest/domain/pbx.test/addacc", "{\"type\":", "Application/JSON; charset=utf-8",
         "Malformed JSON: the text ends inside a value"},
        {"POST", "/rest/domain/pbx.test/addacc", "{\"a\":1} x", "", "Malformed JSON: more text after the value at byte 9"},
        {"POST", "/rest/system/domains", "[\"a.test\",]", "application/json", "Malformed JSON: unexpected ']' at byte 11"},
        {"POST", "/rest/domain/pbx.test/addacc", "{\"type\":\"extensions\"}", "application/json", nullptr},
        {"POST", "/rest/domain/pbx.test/addacc", "", "application/json", nullptr},
        {"POST", "/rest/domain/pbx.test/addacc", "type,alias", "text/csv", nullptr},
        // The archive of a restore, and the resources that read a body that
        // is no JSON as empty.
        {"PUT", "/rest/system/domains/pbx.test", "archive", "", nullptr},
        {"POST", "/rest/domain/pbx.test/settings", "not json", "application/json", nullptr},
        {"DELETE", "/rest/domain/pbx.test/addacc/40", "x", "", nullptr},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.body);
        routed.clear();
        http_request& c = as(session_builtin_admin);
        const routed_answer a = request(c, k.method, k.path, "", k.body, k.type);
        EXPECT_EQ(a.count, 1);
        if (k.reason) {
            EXPECT_TRUE(routed.empty()) << routed[0];
            EXPECT_EQ(a.status, 400);
            EXPECT_EQ(a.type, "application/json");
            EXPECT_EQ(a.body, std::string(R"({"error":"malformed_json","reason":")") + k.reason + "\"}");
        } else {
            EXPECT_EQ(routed.size(), 1u);
        }
    }
}

} // namespace router_test_cpp
