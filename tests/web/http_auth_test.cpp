#include "web/http_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "dispatch_fixture.h"
#include "net/access_list.h"
#include "support/run_peer.h"

namespace http_auth_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

const address_port peer_192(shared_string("\xc0\x00\x02\x0a", 4), 40000);

// Whether text equals pattern, where each "#" of the pattern stands for 32
// lower-case hex digits.
bool matches(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (char p : pattern) {
        if (p != '#') {
            if (t >= text.size() || text[t++] != p)
                return false;
            continue;
        }
        for (int i = 0; i < 32; ++i, ++t)
            if (t >= text.size() || !((text[t] >= '0' && text[t] <= '9') || (text[t] >= 'a' && text[t] <= 'f')))
                return false;
    }
    return t == text.size();
}

std::string basic(const std::string& credentials) { return "Basic " + str(base64_encode(text(credentials), 0)); }

class http_auth_test : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        settings[setting_app_product] = "Zantro PBX";
        settings[setting_session_timeout] = "3600";
        phone = tables::macs.create(false);
        tables::macs.set(phone, "adr", "00AABBCCDDEE", false, false);
        tables::macs.set(phone, "pass", "phone-pw", false, false);
        tables::macs.set(phone, "user", shared_string(alice), false, false);
    }

    struct outcome {
        bool ok = false;
        int32_t account = -1, domain = -1;
        bool device = false;
        http_credential credential = http_credential::none;
        bool held = false; // the connection's output is held back
    };

    outcome check(const std::string& authorization, const char* host = "pbx.test",
                  const char* request = "GET /cfg.xml HTTP/1.1")
    {
        http_request& c = connection();
        c.host = host;
        outcome o;
        o.ok = c.check_digest(text(request), text(authorization), o.account, o.domain, o.device, &o.credential);
        o.held = c.output_held;
        if (o.held) {
            EXPECT_EQ(c.slowdown_timer.remaining_seconds(), 5);
        }
        delete_connection(c.id);
        return o;
    }

    // A Digest challenge through a connection: its nonce.
    std::string challenge()
    {
        http_request& c = connection();
        c.version = "HTTP/1.1";
        c.send_unauthorized(shared_string("Zantro PBX"), 16, true);
        const std::string answer = peer.read();
        delete_connection(c.id);
        const size_t at = answer.find("nonce=\"");
        EXPECT_NE(at, std::string::npos) << answer;
        return at == std::string::npos ? std::string() : answer.substr(at + 7, 32);
    }

    // The Digest answer of a client with the password for the nonce.
    std::string digest(const std::string& nonce, const std::string& user, const std::string& password,
                       const std::string& nc, const char* uri = "/cfg.xml")
    {
        const shared_string response =
            digest_response(text(nonce), text(user), shared_string("Zantro PBX"), text(password),
                            shared_string("GET"), shared_string(uri), shared_string("auth"), text(nc),
                            shared_string("c0ffee"));
        return "Digest username=\"" + user + "\", realm=\"Zantro PBX\", nonce=\"" + nonce + "\", uri=\"" + uri +
               "\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" + str(response) + "\"";
    }

    int32_t phone = 0;
};

} // namespace

TEST_F(http_auth_test, challenges_are_exact_and_each_counts_one_failure)
{
    struct case_ {
        bool digest;
        int score;
        const char* realm;
        std::string pattern;
    };
    const case_ cases[] = {
        {true, 16, "Zantro PBX",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Zantro PBX\",qop=\"auth\","
         "nonce=\"#\",opaque=\"#\"\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
         "Unauthorized request\r\n"},
        {false, 4, "pbx.test",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pbx.test\"\r\nContent-Type: text/plain\r\n"
         "Content-Length: 22\r\n\r\nUnauthorized request\r\n"},
        // A realm from a request cannot end the quoted value or the line.
        {false, 4, "a\"b\r\nX-Injected: 1",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"abX-Injected: 1\"\r\nContent-Type: "
         "text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.realm);
        failure_records_clear();
        digest_nonces.clear();
        http_request& c = connection();
        c.version = "HTTP/1.1";
        c.send_unauthorized(text(k.realm), k.score, k.digest);
        const std::string answer = peer.read();
        EXPECT_TRUE(matches(answer, k.pattern)) << answer;
        EXPECT_EQ(failure_weight(peer_192, access_http), k.score);
        EXPECT_EQ(digest_nonces.size(), k.digest ? 1u : 0u);
        if (k.digest) {
            // The nonce lives 8 seconds; its timer erases it.
            digest_nonce& n = digest_nonces.begin()->second;
            EXPECT_EQ(n.count, 0u);
            EXPECT_NE(answer.find(str(n.opaque)), std::string::npos);
            EXPECT_EQ(n.expiry.remaining_seconds(), 8);
            callback_argument fire = n.expiry.argument;
            fire.call();
            EXPECT_TRUE(digest_nonces.empty());
        }
        delete_connection(c.id);
    }
}

TEST_F(http_auth_test, a_digest_answer_passes_once_and_its_replay_is_read_as_basic)
{
    const std::string nonce = challenge();
    const std::string answer = digest(nonce, "00aabbccddee", "phone-pw", "00000001");
    const outcome first = check(answer);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.account, alice);
    EXPECT_EQ(first.domain, domain);
    EXPECT_TRUE(first.device);
    EXPECT_EQ(first.credential, http_credential::phone);
    EXPECT_FALSE(first.held);
    EXPECT_TRUE(digest_nonces.empty());
    // The peer with its port is trusted for session_timeout.
    EXPECT_GT(access_list_check(peer_192, access_http), 0);
    EXPECT_EQ(access_list_check(address_port(peer_192.address, 40001), access_http), 0);

    // The nonce is gone: the same header is examined as Basic credentials,
    // finds nothing and is held back.
    const outcome replay = check(answer);
    EXPECT_FALSE(replay.ok);
    EXPECT_TRUE(replay.held);
}

TEST_F(http_auth_test, digest_answers_that_fail_consume_the_nonce)
{
    struct case_ {
        const char* what;
        const char* user;
        const char* password;
        const char* nc;
        bool nonce_consumed;
    };
    const case_ cases[] = {
        {"nonce count 0", "00aabbccddee", "phone-pw", "00000000", false},
        {"wrong password", "00aabbccddee", "wrong", "00000001", true},
        {"unknown phone", "001122334455", "phone-pw", "00000001", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        digest_nonces.clear();
        env->log.emplace(log_category_webserver, 9);
        env->log->also(log_category_prov, 9);
        const std::string nonce = challenge();
        const outcome o = check(digest(nonce, k.user, k.password, k.nc));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(digest_nonces.count(text(nonce)), k.nonce_consumed ? 0u : 1u);
        EXPECT_EQ(env->log->count("4 Digest authentication failed for " + std::string(k.user),
                                  log_category_prov),
                  k.nonce_consumed ? 1 : 0)
            << env->log->all();
    }
}

TEST_F(http_auth_test, basic_credentials_of_phones_users_and_the_domain)
{
    tables::macs.set(phone, "pass", "phone-pw", false, false);
    struct case_ {
        const char* what;
        std::string authorization;
        const char* host;
        bool ok;
        int32_t* account; // null: not checked
        http_credential credential;
        bool held;
    };
    int32_t none = 0;
    const case_ cases[] = {
        {"phone", basic("00aabbccddee:phone-pw"), "other.test", true, &alice, http_credential::phone, false},
        {"phone, wrong password", basic("00aabbccddee:x"), "nowhere", false, nullptr, http_credential::none, true},
        {"name@domain", basic("40@pbx.test:alice-pw"), "", true, &alice, http_credential::web_password, false},
        {"name;domain=", basic("40;domain=pbx.test:alice-pw"), "", true, &alice, http_credential::web_password,
         false},
        {"bare name, host's domain", basic("40:alice-pw"), "pbx.test", true, &alice, http_credential::web_password,
         false},
        {"wrong password", basic("40@pbx.test:nope"), "", false, &alice, http_credential::none, true},
        {"empty web password, empty password", basic("41@pbx.test:"), "", false, &bob, http_credential::none, true},
        {"provisioning password, any extension", basic("41@pbx.test:prov-secret"), "", true, &bob,
         http_credential::provisioning_password, false},
        {"unknown domain", basic("40@nowhere.test:alice-pw"), "", false, nullptr, http_credential::none, true},
        {"unknown account", basic("99@pbx.test:alice-pw"), "", false, &none, http_credential::none, true},
        {"no name at all", basic(":alice-pw"), "pbx.test", false, &none, http_credential::none, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        access_list_clear();
        const outcome o = check(k.authorization, k.host);
        EXPECT_EQ(o.ok, k.ok);
        EXPECT_EQ(o.credential, k.credential);
        EXPECT_EQ(o.held, k.held);
        if (k.account) {
            EXPECT_EQ(o.account, *k.account);
        }
        if (k.ok) {
            EXPECT_EQ(o.domain, domain);
            EXPECT_EQ(o.device, k.credential == http_credential::phone);
            EXPECT_GT(access_list_check(peer_192, access_http), 0);
        }
    }
}

TEST_F(http_auth_test, a_phone_without_a_password_is_never_matched)
{
    tables::macs.set(phone, "pass", "", false, false);
    EXPECT_FALSE(check(basic("00aabbccddee:")).ok);
    const std::string nonce = challenge();
    EXPECT_FALSE(check(digest(nonce, "00aabbccddee", "", "00000001")).ok);
}

TEST_F(http_auth_test, soap_callers_are_trusted_by_address_or_listed_credentials)
{
    const address_port local(shared_string("\x7f\x00\x00\x01", 4), 5000);
    const address_port v6_local(shared_string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 5000);
    struct case_ {
        const char* trusted;
        const address_port* peer;
        std::string authorization;
        bool expected;
    };
    const case_ cases[] = {
        {"localhost", &local, "", true},
        {"localhost", &peer_192, "", false},
        {"localhost", &v6_local, "", false},
        // An address or "localhost" given as a password trusts nobody.
        {"localhost", &peer_192, basic("localhost"), false},
        {"192.0.2.10", &local, basic("192.0.2.10"), false},
        {"  10.0.0.0/8   192.0.2.0/24 ", &peer_192, "", true},
        {"soap:secret localhost", &peer_192, basic("soap:secret"), true},
        {"soap:secret", &peer_192, "bAsIc " + str(base64_encode(text("soap:secret"), 0)), true},
        {"soap:secret", &peer_192, basic("soap:wrong"), false},
        {"soap:secret", &peer_192, "Digest " + str(base64_encode(text("soap:secret"), 0)), false},
        {"", &local, "", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.trusted) + " / " + k.authorization);
        settings[setting_soap_trusted_ip] = k.trusted;
        EXPECT_EQ(check_basic_auth(*k.peer, text(k.authorization)), k.expected);
    }
}

namespace {

// The test resource: checks the request's Authorization with check_digest
// and challenges when it fails ("?digest" asks for Digest).
void checked_resource(http_request& c, const shared_string&, const shared_string&, const shared_string&,
                      const shared_string&, const shared_string&, const shared_string& query)
{
    const shared_string authorization =
        c.headers.get_parameter(shared_string("Authorization"), ':', shared_string(" \t\r\n"));
    int32_t account = 0, domain = 0;
    bool device = false;
    http_credential which = http_credential::none;
    if (!authorization.empty() && c.check_digest(c.headers, authorization, account, domain, device, &which)) {
        c.send_response(200, shared_string("Ok"), shared_string("text/plain"),
                        text("account " + std::to_string(account) + " credential " +
                             std::to_string(int(which))));
        return;
    }
    c.send_unauthorized(shared_string("Zantro PBX"), get_dos_score(c.host),
                        query.find("digest") >= 0);
}

} // namespace

TEST_F(http_auth_test, curl_logs_in_with_digest_and_basic)
{
    web_dispatch.rest_dispatch = checked_resource;
    test_server server;
    struct case_ {
        const char* options;
        const char* query;
        std::string expected;
    };
    const case_ cases[] = {
        {"--digest -u 00aabbccddee:phone-pw", "?digest=1", "account " + std::to_string(alice) + " credential 1"},
        {"--basic -u 40@pbx.test:alice-pw", "", "account " + std::to_string(alice) + " credential 2"},
        {"--basic -u 41@pbx.test:prov-secret", "", "account " + std::to_string(bob) + " credential 3"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.options);
        peer::process client(std::string("exec curl -s ") + k.options + " http://127.0.0.1:" +
                             std::to_string(server.port) + "/rest/check" + k.query);
        ASSERT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
        EXPECT_EQ(client.output(), k.expected);
    }
}

} // namespace http_auth_test_cpp
