// system.http: the script's options as a web-client request, the callbacks
// kept under their ids, and the answers of a real python http.server.
#include "script/bindings/http_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <duktape.h>

#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "script_fixture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace http_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

struct sent_request {
    std::string context, scheme, address, path, method, body;
    std::vector<header_element> headers;
    int connect_ms = 0, answer_ms = 0, tries = 0, check_name = 0;
};
std::vector<sent_request> sent;
bool accept_requests = true;

bool fake_request(int, const shared_string& context, const shared_string& scheme, const shared_string& address,
                  const shared_string& path, const shared_string& method, const shared_string& body,
                  const header_list& headers, webclient_callback, int connect_ms, int answer_ms, int tries,
                  int check_name, int)
{
    sent.push_back({str(context), str(scheme), str(address), str(path), str(method), str(body), headers.elements,
                    connect_ms, answer_ms, tries, check_name});
    return accept_requests;
}

// Whether stash.webclient holds an entry for id.
bool stashed(int id)
{
    duk_context* ctx = script_context;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "webclient");
    const bool has = duk_has_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_pop_2(ctx);
    return has;
}

class http_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        sent.clear();
        accept_requests = true;
        eval("var httpGot = [];");
    }
    test_support::seam_override<decltype(script_webclient_request)> saved_{script_webclient_request};
};

TEST_F(http_bindings, options_become_the_request)
{
    script_webclient_request = fake_request;
    struct case_ {
        const char* options;
        const char* method;
        const char* address;
        const char* path;
        int tries, answer_ms, connect_ms, check_name;
    } cases[] = {
        {"{url: 'http://h:8080/a?b=1', method: 'post', body: 'x'}", "POST", "h:8080", "/a?b=1", 1, 10000, 10000, 1},
        {"{url: 'http://h/', method: ''}", "GET", "h:80", "/", 1, 10000, 10000, 1},
        {"{url: 'https://h'}", "GET", "h:443", "/", 1, 10000, 10000, 1},
        {"{url: 'HTTPS://h/p', attempts: '3', readTimeout: 2500.7, connectTimeout: 700}", "GET", "h:443", "/p", 1,
         2500, 700, 1},
        {"{url: 'http://h/', attempts: 3, verify: false}", "GET", "h:80", "/", 3, 10000, 10000, 0},
        {"{url: 'http://h/', verify: 'no', method: 7}", "GET", "h:80", "/", 1, 10000, 10000, 1},
    };
    for (const case_& c : cases) {
        sent.clear();
        eval(std::string("system.http(") + c.options + ")");
        ASSERT_EQ(sent.size(), 1u) << c.options;
        EXPECT_EQ(sent[0].method, c.method) << c.options;
        EXPECT_EQ(sent[0].address, c.address) << c.options;
        EXPECT_EQ(sent[0].path, c.path) << c.options;
        EXPECT_EQ(sent[0].tries, c.tries) << c.options;
        EXPECT_EQ(sent[0].answer_ms, c.answer_ms) << c.options;
        EXPECT_EQ(sent[0].connect_ms, c.connect_ms) << c.options;
        EXPECT_EQ(sent[0].check_name, c.check_name) << c.options;
        EXPECT_EQ(sent[0].context, "") << c.options;
    }
    sent.clear();
    eval("system.http('http://h/'); system.http(null)");
    EXPECT_TRUE(sent.empty());
}

TEST_F(http_bindings, headers_skip_empty_names_and_non_objects_and_carry_the_secret_flag)
{
    script_webclient_request = fake_request;
    eval("system.http({url: 'http://h/', header: ['X-Str: 1', {name: '', value: 'v'}, "
         "{name: 'Authorization', value: 'Bearer t', secret: true}, {name: 'A', value: 5, secret: 1}, null]})");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].headers.size(), 2u);
    EXPECT_EQ(str(sent[0].headers[0].name), "Authorization");
    EXPECT_EQ(str(sent[0].headers[0].value), "Bearer t");
    EXPECT_EQ(sent[0].headers[0].secret, 1);
    EXPECT_EQ(str(sent[0].headers[1].name), "A");
    EXPECT_EQ(str(sent[0].headers[1].value), "");
    EXPECT_EQ(sent[0].headers[1].secret, 0);
}

TEST_F(http_bindings, callback_ids_count_only_requests_with_a_callback_and_dropped_ones_leave_no_entry)
{
    script_webclient_request = fake_request;
    const int first = next_webclient_id;
    eval("system.http({url: 'http://h/1', callback: function() {}});"
         "system.http({url: 'http://h/2'});"
         "system.http({url: 'http://h/3', callback: 'not a function'});"
         "system.http({url: 'http://h/4', callback: function() {}});");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].context, std::to_string(first));
    EXPECT_EQ(sent[1].context, "");
    EXPECT_EQ(sent[2].context, "");
    EXPECT_EQ(sent[3].context, std::to_string(first + 1));
    EXPECT_EQ(next_webclient_id, first + 2);
    EXPECT_TRUE(stashed(first));
    EXPECT_TRUE(stashed(first + 1));

    // The web client refuses: the entry goes, the id stays used.
    accept_requests = false;
    eval("system.http({url: 'ftp://h/', callback: function() {}})");
    EXPECT_EQ(next_webclient_id, first + 3);
    EXPECT_FALSE(stashed(first + 2));

    // The answers take their entries with them.
    js_http_answer(shared_string(std::to_string(first).c_str()), shared_string("h:80"), shared_string(), 200,
                   shared_string(), header_list());
    js_http_answer(shared_string(std::to_string(first + 1).c_str()), shared_string("h:80"), shared_string(), 200,
                   shared_string(), header_list());
    EXPECT_FALSE(stashed(first));
    EXPECT_FALSE(stashed(first + 1));
}

TEST_F(http_bindings, answer_gives_code_body_and_headers_as_an_array_and_reports_a_throwing_callback)
{
    script_webclient_request = fake_request;
    test_support::log_capture log(log_category_script, 9);
    eval("system.http({url: 'http://h/', callback: function(code, body, headers) {"
         "  httpGot.push(typeof code, code, body, JSON.stringify(headers)); }});");
    ASSERT_EQ(sent.size(), 1u);
    header_list headers;
    headers.add(shared_string("Set-Cookie"), shared_string("a=1"), 0);
    headers.add(shared_string("Set-Cookie"), shared_string("b=2"), 0);
    js_http_answer(shared_string(sent[0].context.c_str()), shared_string("h:80"), shared_string(), 200,
                   shared_string("hello"), headers);
    EXPECT_EQ(eval("httpGot.join('|')"),
              "number|200|hello|[{\"name\":\"Set-Cookie\",\"value\":\"a=1\"},{\"name\":\"Set-Cookie\",\"value\":\"b=2\"}]");

    eval("system.http({url: 'http://h/', callback: function() { throw new Error('boom'); }});");
    ASSERT_EQ(sent.size(), 2u);
    js_http_answer(shared_string(sent[1].context.c_str()), shared_string("h:80"), shared_string(), 500,
                   shared_string(), header_list());
    const std::string expected = "2 Script error HTTP callback for h:80  (" + sent[1].context + ")";
    bool found = false;
    for (const std::string& line : log.lines())
        found = found || line.rfind(expected, 0) == 0;
    EXPECT_TRUE(found) << log.all();
    EXPECT_FALSE(stashed(std::stoi(sent[1].context)));
}

// The script's request over loopback to python's http.server, and the
// answer back in the callback.
class http_python_peer : public http_bindings {
protected:
    void SetUp() override
    {
        http_bindings::SetUp();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        http_bindings::TearDown();
    }
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(http_python_peer, request_reaches_the_server_and_the_answer_the_callback)
{
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/script/http_script_peer.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string base = "http://127.0.0.1:" + first.substr(5);
    eval("system.http({url: '" + base + "/api?x=1', method: 'put', body: '{\"a\":1}', "
         "header: [{name: 'Content-Type', value: 'application/json'}, {name: 'X-Token', value: 's3', secret: true}],"
         "callback: function(code, body, headers) {"
         "  var cookies = headers.filter(function(h) { return h.name.toLowerCase() == 'set-cookie'; });"
         "  httpGot.push(code, body, cookies.map(function(h) { return h.value; }).join(',')); }});");
    ASSERT_TRUE(net_test::run_until([] { return eval("httpGot.length") == "3"; }, 10000));
    EXPECT_EQ(eval("httpGot.join('|')"), "201|got {\"a\":1}|a=1,b=2");
    const std::string line = server.line();
    EXPECT_NE(line.find("\"method\": \"PUT\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"path\": \"/api?x=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("[\"Content-Type\", \"application/json\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("[\"X-Token\", \"s3\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"body\": \"{\\\"a\\\":1}\""), std::string::npos) << line;

    // A server that never answers: 408 once, after both attempts.
    eval("httpGot = []; system.http({url: '" + base + "/silent', attempts: 2, readTimeout: 300, connectTimeout: 300, "
         "callback: function(code, body) { httpGot.push(code); }});");
    ASSERT_TRUE(net_test::run_until([] { return eval("httpGot.length") != "0"; }, 10000));
    net_test::run_until([] { return false; }, 400);
    EXPECT_EQ(eval("httpGot.join(',')"), "408");
    EXPECT_NE(server.line().find("/silent"), std::string::npos);
    EXPECT_NE(server.line().find("/silent"), std::string::npos);

    eval("system.http({url: '" + base + "/quit'})");
    net_test::run_until_web_clients_idle(5000);
}

TEST_F(http_python_peer, https_to_openssl_s_server_checks_the_name_unless_verify_is_off)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    const int port = net_test::free_port();
    peer::background server("exec openssl s_server -www -naccept 3 -accept 127.0.0.1:" + std::to_string(port) +
                            " -cert " + dir + "/server.pem -key " + dir + "/server.key 2>&1");
    std::string line;
    for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
        line = server.line();
    ASSERT_EQ(line, "ACCEPT");
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    net_test::dns_table["other.test"] = {"127.0.0.1", ""};
    const std::string p = std::to_string(port);
    eval("function httpsKeep(tag) { return function(code, body) {"
         "  httpGot.push(tag + ':' + code + ':' + (body.indexOf('s_server') >= 0)); }; }"
         "system.http({url: 'https://secure.test:" + p + "/', callback: httpsKeep('named')});"
         "system.http({url: 'https://other.test:" + p + "/', verify: true, callback: httpsKeep('other')});"
         "system.http({url: 'https://other.test:" + p + "/', verify: false, callback: httpsKeep('unchecked')});");
    ASSERT_TRUE(net_test::run_until([] { return eval("httpGot.length") == "3"; }, 10000)) << eval("httpGot.join()");
    EXPECT_EQ(eval("httpGot.sort().join(' ')"), "named:200:true other:503:false unchecked:200:true");
}

} // namespace

} // namespace http_bindings_test_cpp
