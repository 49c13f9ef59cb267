// system.restApi and system.restApiCallback: REST requests run inside the
// process as the system administrator, and answers to waiting connections.
#include "script/bindings/rest_bindings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/logging.h"
#include "rest/router.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "web/web_test_support.h"

namespace rest_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// What one dispatch received, copied into plain strings so that a test can compare it after the
// request is over. session_type keeps its -1 when the request's session id is not found in
// session_map.
struct seen_request {
    std::string method, path, body, content_type, host, query;
    int session_type = -1;
};
// One entry per dispatch, in call order. SetUp empties it; a test that makes several requests
// either clears it in between or counts on.
std::vector<seen_request> seen;

// The router's stand-in: answers by path, remembers what it was given and
// the rights of the request's session.
void fake_dispatch(http_request& request, const shared_string& method, const shared_string& path,
                   const shared_string& body, const shared_string& content_type, const shared_string& host,
                   const shared_string& query)
{
    seen_request s{str(method), str(path), str(body), str(content_type), str(host), str(query)};
    // The session can only be looked at from inside the dispatch: the tests find session_map empty
    // once restApi has returned.
    auto it = session_map.find(request.session_id);
    if (it != session_map.end())
        s.session_type = it->second.type;
    // Recorded before any answer goes out, so /rest/throws leaves an entry too, although the
    // function never returns normally.
    seen.push_back(s);
    const std::string p = str(path);
    const shared_string json("application/json");
    if (p == "/rest/system/status")
        request.send_rest_response(200, shared_string("Ok"), json, shared_string("{\"up\":true}"));
    else if (p == "/rest/none")
        request.send_rest_response(204, shared_string("No Content"), json, shared_string());
    else if (p == "/rest/several") {
        // Three answers to one request. The script gets "second": the 201 replaces the 200, and
        // the 403 after it neither replaces nor clears the body.
        request.send_rest_response(200, shared_string("Ok"), json, shared_string("first"));
        request.send_rest_response(201, shared_string("Created"), json, shared_string("second"));
        request.send_rest_response(403, shared_string("Forbidden"), json, shared_string("third"));
    } else if (p == "/rest/throws") {
        // The answer precedes the exception, so a test can see that a body already given survives
        // the throw.
        request.send_rest_response(200, shared_string("Ok"), json, shared_string("before"));
        throw std::runtime_error("handler failed");
    } else
        request.send_rest_response(404, shared_string("Not Found"), json, shared_string("missing"));
}

class rest_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        env_.emplace();
        web_dispatch.rest_dispatch = fake_dispatch;
        seen.clear();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the web environment goes before the base fixture it was
        // built on.
        env_.reset();
        script_fixture::TearDown();
    }
    // Optional, so that it is built after the base SetUp and destroyed before the base TearDown
    // instead of living as long as the test object.
    std::optional<web_test::environment> env_;
};

TEST_F(rest_bindings, answers_are_the_last_2xx_body_of_an_administrator_request)
{
    // An empty answer has two causes here: /rest/none is a 2xx answer without a body,
    // /rest/unknown a 404 whose body "missing" must not reach the script.
    struct case_ {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/rest/system/status", "{\"up\":true}"},
        {"/rest/none", ""},
        {"/rest/unknown", ""},
        {"/rest/several", "second"},
    };
    for (const case_& c : cases) {
        seen.clear();
        EXPECT_EQ(eval(std::string("system.restApi({path: '") + c.path + "'})"), c.answer) << c.path;
        // ASSERT, because seen[0] is read next.
        ASSERT_EQ(seen.size(), 1u);
        // The options name no method, so this is the default.
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].session_type, session_builtin_admin) << c.path;
    }
    EXPECT_TRUE(session_map.empty());
    // A bare string in place of the options object gives undefined, not an empty answer.
    EXPECT_EQ(eval("typeof system.restApi('/rest/system/status')"), "undefined");
}

TEST_F(rest_bindings, the_real_router_answers_a_system_resource)
{
    web_dispatch.rest_dispatch = rest_dispatch;
    // The setting is stored as text and comes back as a JSON number.
    web_test::settings[setting_max_tcp_length] = "5000000";
    EXPECT_EQ(eval("system.restApi({path: '/rest/system/moh'})"), "{\"maxsize\":5000000}");
    EXPECT_EQ(eval("system.restApi({path: '/rest/system/no-such-resource'})"), "");
    EXPECT_TRUE(session_map.empty());
}

TEST_F(rest_bindings, options_reach_the_router_and_domain_only_picks_the_log)
{
    test_support::log_capture log(log_category_script, 9);
    const int32_t d = add_domain("rest.example");
    eval("system.restApi({domain: 'rest.example', method: 'POST', path: '/rest/system/status', body: '{\"x\":1}',"
         " 'content-type': 'application/json', hostname: 'pbx.example', args: 'a=1'})");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"x\":1}");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].host, "pbx.example");
    EXPECT_EQ(seen[0].query, "a=1");
    EXPECT_TRUE(log.has("8 REST API: POST /rest/system/status")) << log.all();
    // The line carries the domain; the router was not told of it.
    int32_t line_domain = -1;
    // The message list is shared with whatever else logs, so it is walked under log_lock. The
    // expectation waits until after the unlock.
    log_lock.lock("rest_bindings test", 1);
    for (const auto& m : global_log.messages)
        if (std::string(view_of(m.text)) == "REST API: POST /rest/system/status")
            line_domain = m.domain;
    log_lock.unlock("rest_bindings test", 2);
    EXPECT_EQ(line_domain, d);

    // A method present but not a string is empty, not the default.
    eval("system.restApi({method: 5, path: '/rest/system/status'})");
    // seen was not cleared, so this second request is at index 1.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "");
}

TEST_F(rest_bindings, a_throwing_handler_is_logged_and_its_session_still_removed)
{
    test_support::log_capture log(log_category_script, 9);
    EXPECT_EQ(eval("system.restApi({path: '/rest/throws'})"), "before");
    EXPECT_TRUE(log.has("1 REST API threw exception")) << log.all();
    EXPECT_TRUE(session_map.empty());
    // A getter that throws reaches the script; nothing was dispatched.
    EXPECT_EQ(eval("try { system.restApi({get path() { throw new Error('no path'); }}); 'none' }"
                   " catch (e) { e.message }"),
              "no path");
    // The one entry is from /rest/throws; the throwing getter added none.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(session_map.empty());
}

TEST_F(rest_bindings, callback_answers_a_waiting_connection_while_it_exists)
{
    http_request& c = create_connection();
    c.version = "HTTP/1.1";
    web_test::peer_end far;
    far.attach(c);
    // The id is copied because c refers to the connection and must not be used after
    // delete_connection below.
    const int32_t id = c.id;
    const std::string n = std::to_string(id);
    // Both callbacks run in one eval, so a single read at the far end collects both answers.
    eval("system.restApiCallback(" + n + ", '{\"a\":1}'); system.guestLoginCallback(" + n + ", '{\"b\":2}')");
    const std::string out = far.read();
    EXPECT_EQ(out.find("HTTP/1.1 200 Ok"), 0u) << out;
    EXPECT_NE(out.find("{\"a\":1}"), std::string::npos);
    EXPECT_NE(out.find("{\"b\":2}"), std::string::npos);
    // Searching from offset 1 skips the status line found at 0, so a hit proves a second complete
    // answer.
    EXPECT_NE(out.find("HTTP/1.1 200 Ok", 1), std::string::npos);

    // A numeric string, a non-string body, a missing body: nothing.
    eval("system.guestLoginCallback('" + n + "', '{}'); system.restApiCallback(" + n + ", {});"
         "system.restApiCallback(" + n + ")");
    // The first read took the two answers, so anything found here would come from the three calls
    // above.
    EXPECT_EQ(far.read(), "");

    delete_connection(id);
    // An id without a connection is ignored: had the call thrown, eval would return the error text
    // instead.
    EXPECT_EQ(eval("system.restApiCallback(" + n + ", '{}')"), "undefined");
}

} // namespace

} // namespace rest_bindings_test_cpp
