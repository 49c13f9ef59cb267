// The outbound HTTP request resource against real peers on loopback: a
// python3 http.server that records what arrives, openssl s_server with a
// certificate for another name, a silent server and a name without an
// address; the answer comes back on the asking connection, found by its id.
#include <gtest/gtest.h>

#include <string>

#include "core/text_escape.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "rest/wire.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace outbound_http_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

class outbound_http_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        domain_admin_fixture::TearDown();
    }
    // Sends the POST on a new administrator's connection; the answer comes
    // later.
    void post(const std::string& body)
    {
        rest_dispatch(system_admin(), "POST", "/rest/system/http", text(body), "application/json", "pbx.test",
                      shared_string());
    }
    // The one answer once it arrived (hang guard of 15 s of passes).
    answer wait_answer()
    {
        net_test::run_until([this] { return you.count() > 0; }, 15000);
        return you.only();
    }
    static std::string json_field(const std::string& json, const char* expression)
    {
        const peer::result r =
            peer::run(std::string("python3 -c 'import json,sys; a=json.load(sys.stdin); print(") + expression + ")'",
                      json);
        return r.ok ? r.out : "(not json) " + json;
    }

    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(outbound_http_resource, requests_reach_the_server_and_its_answer_comes_back)
{
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/rest/peers/http_recorder.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string base = "http://127.0.0.1:" + first.substr(5);

    post(R"({"url":")" + base + R"(/plain?x=1"})");
    const answer plain = wait_answer();
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    EXPECT_EQ(json_field(plain.body, "a[\"code\"], a[\"data\"], [h[\"value\"] for h in a[\"headers\"] if h[\"name\"]==\"X-Peer\"]"),
              "200 got  ['1']\n");
    std::string seen = server.line();
    EXPECT_EQ(json_field(seen, "a[\"method\"], a[\"path\"], a[\"body\"]==\"\""), "GET /plain?x=1 True\n");

    post(R"({"url":")" + base + R"(/put","method":"PUT","body":"{\"a\":1}","header":"X-One: 1\r\nX-Two: two words"})");
    EXPECT_EQ(json_field(wait_answer().body, "a[\"code\"], a[\"data\"]"), "200 got {\"a\":1}\n");
    seen = server.line();
    EXPECT_EQ(json_field(seen, "a[\"method\"], a[\"body\"], dict(a[\"headers\"])[\"X-One\"], dict(a[\"headers\"])[\"X-Two\"]"),
              "PUT {\"a\":1} 1 two words\n");

    // A remote 404 is the answer's code, not the REST status.
    post(R"({"url":")" + base + R"(/missing"})");
    const answer missing = wait_answer();
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(json_field(missing.body, "a[\"code\"], a[\"data\"]"), "404 no such thing\n");
    server.line();

    // A client that went away receives nothing; the late answer is dropped.
    post(R"({"url":")" + base + R"(/gone"})");
    const int32_t gone_id = you.connection().id;
    you.close();
    EXPECT_EQ(find_connection(gone_id), nullptr);
    EXPECT_TRUE(net_test::run_until_web_clients_idle(5000));
    EXPECT_NE(server.line().find("/gone"), std::string::npos);

    // A server that accepts and stays silent: 408 once the answer time-out
    // has passed.
    post(R"({"url":")" + base + R"(/silent"})");
    net_test::run_until([] { return false; }, 500);
    EXPECT_NE(server.line().find("/silent"), std::string::npos);
    EXPECT_EQ(you.count(), 0);
    advance(6);
    const answer silent = wait_answer();
    EXPECT_EQ(json_field(silent.body, "a[\"code\"], repr(a[\"data\"]), a[\"headers\"]"), "408 '' []\n");

    post(R"({"url":")" + base + R"(/quit"})");
    wait_answer();
}

TEST_F(outbound_http_resource, names_certificates_and_refusals)
{
    // A name without an address.
    post(R"({"url":"http://nxdomain.test/x"})");
    EXPECT_EQ(json_field(wait_answer().body, "a[\"code\"], repr(a[\"data\"])"), "404 ''\n");

    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    const int port = net_test::free_port();
    peer::background server("exec openssl s_server -www -naccept 4 -accept 127.0.0.1:" + std::to_string(port) +
                            " -cert " + dir + "/server.pem -key " + dir + "/server.key 2>&1");
    std::string line;
    for (int i = 0; i < 20 && line != "ACCEPT"; ++i)
        line = server.line();
    ASSERT_EQ(line, "ACCEPT");
    net_test::dns_table["other.test"] = {"127.0.0.1", ""};
    const std::string url = "https://other.test:" + std::to_string(port) + "/";
    struct case_ {
        std::string validate;
        const char* code;
    } cases[] = {{"", "503 False"}, {R"(,"validate":true)", "503 False"}, {R"(,"validate":"false")", "503 False"},
                 {R"(,"validate":false)", "200 True"}};
    for (const case_& k : cases) {
        post(R"({"url":")" + url + "\"" + k.validate + "}");
        EXPECT_EQ(json_field(wait_answer().body, "a[\"code\"], \"s_server\" in a[\"data\"]"), std::string(k.code) + "\n")
            << k.validate;
    }

    // Answered at once: an unusable URL, a method that is no HTTP token,
    // and every other method.
    post(R"({"url":"ftp://example.test/"})");
    EXPECT_EQ(you.only().body, R"({"code":400,"data":"","headers":[]})");
    for (const char* method : {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "GE T", "G\"T"}) {
        env->log->clear();
        post(R"({"url":"http://127.0.0.1:1/","method":")" + str(json_escape(shared_string(method))) + "\"}");
        EXPECT_EQ(you.only().status, 404) << method;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported request.")) << env->log->all();
    }
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/http").status, 404);
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/system/http", R"({"url":"http://127.0.0.1:1/"})").status, 403);
}

} // namespace outbound_http_resource_test_cpp
