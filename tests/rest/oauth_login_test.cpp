// The end of a Google sign-in: which answers of the token service log in
// whom, and what a closed connection gets.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "db/schema.h"
#include "net/access_list.h"
#include "net/web_client.h"
#include "rest/neighbours.h"
#include "rest/resources.h"
#include "rest/router.h"
#include "rest/session/oauth_login.h"
#include "rest/session/session_resource.h"
#include "rest_fixture.h"
#include "support/run_peer.h"
#include "../net/client_loop.h"
#include "../net/test_certificates.h"

namespace oauth_login_test_cpp {

using namespace pbx;
using namespace rest_test;

class oauth_login : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        admin_row = add_admin("gadm", domain, "g-pw");
        tables::admins.set(admin_row, "email", "boss@pbx.test", true, false);
        tables::domains.set(domain, "google_signin_id", "app-1", true, false);
        mail_owner = alice;
        rest_hooks.email_address_account = [](const shared_string& address) {
            return address.equals("boss@pbx.test") || address.equals("alice@pbx.test") ? mail_owner : 0;
        };
    }

    // The service's answer for the request waiting on a new connection.
    answer callback(const std::string& body, const char* remote = "192.0.2.10")
    {
        http_request& c = no_session(remote);
        oauth_login_callback(shared_string(c.id), "", "", 200, text(body), header_list());
        return you.only();
    }
    static std::string token(const std::string& email, const std::string& aud = "app-1",
                             const std::string& verified = "\"true\"")
    {
        return "{\"email\":\"" + email + "\",\"aud\":\"" + aud + "\",\"email_verified\":" + verified + "}";
    }

    static inline int32_t mail_owner = 0;
    int32_t admin_row = 0;
};

TEST_F(oauth_login, the_token_logs_in_its_domain_administrator_or_account)
{
    struct case_ {
        std::string body;
        const char* remote;
        int type; // -1: false
    } cases[] = {
        // The administrator wins over the account of the same address.
        {token("boss@pbx.test"), "192.0.2.10", session_domain_admin},
        {token("boss@pbx.test", "app-1", "true"), "192.0.2.10", session_domain_admin},
        {token("alice@pbx.test"), "192.0.2.10", session_user},
        {token("alice@pbx.test", "other-app"), "192.0.2.10", -1},
        {token("alice@pbx.test", "app-1", "\"false\""), "192.0.2.10", -1},
        {"{\"email\":\"alice@pbx.test\",\"aud\":\"app-1\"}", "192.0.2.10", -1},
        {token("nobody@pbx.test"), "192.0.2.10", -1},
        {"{\"aud\":\"app-1\",\"email_verified\":\"true\"}", "192.0.2.10", -1},
        {"<html>error</html>", "192.0.2.10", -1},
        {"", "192.0.2.10", -1},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body);
        session_map.clear();
        access_list_clear();
        tables::weblogin.remove_rows(tables::weblogin.row_ids);
        const answer a = callback(k.body, k.remote);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        if (k.type < 0) {
            EXPECT_EQ(a.body, "false");
            EXPECT_TRUE(session_map.empty());
            EXPECT_EQ(a.header("Set-Cookie"), "");
            continue;
        }
        ASSERT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
        const std::string id = a.body.substr(1, 20);
        EXPECT_EQ(a.header("Set-Cookie"), "session=" + id + "; Path=/; SameSite=Lax; HttpOnly");
        EXPECT_EQ(env->log->all().find(id), std::string::npos);
        const web_session& s = session_map.at(text(id));
        EXPECT_EQ(s.type, k.type);
        EXPECT_EQ(str(s.get("login_domain")), std::to_string(domain));
        if (k.type == session_domain_admin) {
            EXPECT_EQ(str(s.get("login_name")), "[gadm@pbx.test]");
            EXPECT_EQ(str(s.get("login_admin")), "gadm");
            EXPECT_NE(str(access_list_json()).find("\"comment\":\"REST gadm\""), std::string::npos);
            EXPECT_EQ(tables::weblogin.row_ids.size(), 1);
        } else {
            EXPECT_EQ(str(s.get("login_name")), "40@pbx.test");
            EXPECT_EQ(str(s.get("id")), std::to_string(alice));
            // This way makes no access-list entry and no statistics.
            EXPECT_EQ(str(access_list_json()), "[]");
            EXPECT_EQ(tables::weblogin.row_ids.size(), 0);
        }
    }
}

TEST_F(oauth_login, an_administrator_elsewhere_or_without_domain_is_tried_as_the_account)
{
    tables::admins.set(admin_row, "adr", "203.0.113.0/24", true, false);
    const answer a = callback(token("boss@pbx.test"));
    ASSERT_EQ(a.body.size(), 22u) << a.body;
    EXPECT_EQ(session_map.at(text(a.body.substr(1, 20))).type, session_user);

    // A system administrator's row never signs in this way.
    session_map.clear();
    tables::admins.set(admin_row, "adr", "", false, false);
    tables::admins.set(admin_row, "domain", "", true, false);
    mail_owner = 0;
    EXPECT_EQ(callback(token("boss@pbx.test")).body, "false");
    EXPECT_TRUE(session_map.empty());

    // Without the domain's sign-in id nobody signs in.
    mail_owner = alice;
    tables::domains.set(domain, "google_signin_id", "", true, false);
    EXPECT_EQ(callback(token("alice@pbx.test", "")).body, "false");
}

TEST_F(oauth_login, a_closed_connection_gets_nothing_and_no_session_is_made)
{
    http_request& c = no_session();
    const int32_t id = c.id;
    you.close();
    oauth_login_callback(shared_string(id), "", "", 200, text(token("boss@pbx.test")), header_list());
    EXPECT_TRUE(session_map.empty());
}

TEST_F(oauth_login, a_token_with_control_bytes_is_refused_at_once)
{
    rest_resources.rest_system_session = rest_system_session;
    oauth_token_host = "127.0.0.1:9";
    for (const char* value : {"abc\\r\\nHost: evil", "", "a\\u0000b"}) {
        SCOPED_TRACE(value);
        rest_dispatch(no_session(), "POST", "/rest/system/session",
                      text(std::string("{\"name\":\"google\",\"value\":\"") + value + "\"}"), "application/json",
                      "pbx.test", "");
        EXPECT_EQ(you.only().body, "false");
    }
    // A plain token waits for the service.
    http_request& c = no_session();
    rest_dispatch(c, "POST", "/rest/system/session", text("{\"name\":\"google\",\"value\":\"a.b&c=d\"}"),
                  "application/json", "pbx.test", "");
    EXPECT_EQ(you.count(), 0);
    // A request that the outbound client refuses (here: no address of the
    // service) would never be called back: false at once.
    oauth_token_host = "";
    rest_dispatch(no_session(), "POST", "/rest/system/session",
                  text("{\"name\":\"google\",\"value\":\"a.b\"}"), "application/json", "pbx.test", "");
    EXPECT_EQ(you.only().body, "false");
    oauth_token_host = "oauth2.googleapis.com:443";
}

// A python3 HTTPS server on 127.0.0.1 (certificate of a test authority the
// exchange trusts) stands in for the token-information service: it answers
// a good token, a token of another application and anything else with a
// text that is no JSON. The waiting request gets its answer when the
// service's answer comes in; only the good token makes a session.
TEST_F(oauth_login, python_token_service_answers_the_waiting_requests)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir, "Address-Test-CA");
    net_test::reset_clients();
    // Certificates are checked against the real time.
    wall_now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    const int port = net_test::free_port();
    peer::background service(
        "exec python3 -c '\n"
        "import http.server, json, ssl, sys\n"
        "from urllib.parse import urlparse, parse_qs\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        u = urlparse(self.path)\n"
        "        q = parse_qs(u.query).get(\"id_token\", [\"\"])[0]\n"
        "        answer = {\"email\": \"boss@pbx.test\", \"email_verified\": \"true\"}\n"
        "        if u.path != \"/oauth2/v3/tokeninfo\": b = \"wrong path\"\n"
        "        elif q == \"good &=+\": answer[\"aud\"] = \"app-1\"; b = json.dumps(answer)\n"
        "        elif q == \"foreign\": answer[\"aud\"] = \"other-app\"; b = json.dumps(answer)\n"
        "        else: b = \"<html>bad token</html>\"\n"
        "        b = b.encode()\n"
        "        self.send_response(200)\n"
        "        self.send_header(\"Content-Type\", \"application/json\")\n"
        "        self.send_header(\"Content-Length\", str(len(b)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(b)\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer((\"127.0.0.1\", " + std::to_string(port) + "), H)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain(\"" + dir + "/ip.pem\", \"" + dir + "/ip.key\")\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "print(\"READY\", flush=True)\n"
        "for i in range(3): s.handle_request()\n"
        "' 2>&1");
    ASSERT_EQ(service.line(), "READY");
    rest_resources.rest_system_session = rest_system_session;
    oauth_token_host = text("127.0.0.1:" + std::to_string(port));

    struct case_ {
        const char* token; // as JSON string content
        bool session;
    } cases[] = {{"good &=+", true}, {"foreign", false}, {"bad", false}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.token);
        session_map.clear();
        http_request& c = no_session();
        rest_dispatch(c, "POST", "/rest/system/session",
                      text(std::string("{\"name\":\"google\",\"value\":\"") + k.token + "\"}"), "application/json",
                      "pbx.test", "");
        EXPECT_EQ(you.count(), 0);
        ASSERT_TRUE(net_test::run_until([&] { return you.count() == 1; }, 20000)) << env->log->all();
        const answer a = you.only();
        EXPECT_EQ(a.status, 200);
        if (k.session) {
            ASSERT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
            EXPECT_EQ(session_map.at(text(a.body.substr(1, 20))).type, session_domain_admin);
        } else {
            EXPECT_EQ(a.body, "false");
            EXPECT_TRUE(session_map.empty());
        }
    }
    oauth_token_host = "oauth2.googleapis.com:443";
    net_test::reset_clients();
}

} // namespace oauth_login_test_cpp
