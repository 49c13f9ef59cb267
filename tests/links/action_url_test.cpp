// Action URLs: how a text and the event's variables become one request
// (encodings, members, header order, authentication), the table of
// pending identity logins, the answer log, and the requests as real
// receivers see them: python's http.server, plain and wrapped in TLS with
// a test CA, checks the body with json, Basic with base64 and the request
// signature with hmac, and plays the identity service.
#include "links/actionurl/action_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr_fixture.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/web_client.h"
#include "net/test_certificates.h"
#include "net/webclient_connection.h"
#include "presence/neighbours.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace action_url_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Joins the headers in list order in the form they have on the wire, so one string comparison
// covers names, values and order.
std::string header_lines(const header_list& headers)
{
    std::string out;
    for (const header_element& e : headers.elements)
        out += str(e.name) + ": " + str(e.value) + "\r\n";
    return out;
}

// Every stored message of the global log and of the domain's, text and
// extra, one per line.
std::string every_log_text(int domain = 0)
{
    std::string out;
    // The lock is held while both stores are walked, so their lists do not change underneath the
    // loops. The domain's store is read for a positive id alone.
    log_lock.lock("action_url_test", 1);
    for (const log_message& m : global_log.messages)
        out += str(m.text) + "\n" + str(m.extra) + "\n";
    if (domain > 0)
        for (const log_message& m : log_domain_store(domain).messages)
            out += str(m.text) + "\n" + str(m.extra) + "\n";
    log_lock.unlock("action_url_test", 2);
    return out;
}

// The requests waiting in the web client's queues.
std::vector<web_request> queued()
{
    // Copies the requests, so the result stays usable after the queues have been emptied.
    std::vector<web_request> out;
    for (const auto& [key, c] : webclient_connections)
        for (const web_request& r : c->queue)
            out.push_back(r);
    return out;
}

// Counts the answers and keeps the last body. The members are static because the callback is
// passed as a plain function and has no object; SetUp sets them back.
struct answer_count {
    static inline int calls = 0;
    static inline std::string body;
    static void on_answer(const shared_string&, const shared_string&, const shared_string&, int,
                          const shared_string& b, const header_list&)
    {
        ++calls;
        body = str(b);
    }
};

// Gives a case empty client queues, a fixed date, cleared answer counters and an identity host on
// the local machine, so a login that is started does not go out to the real service. The neighbour
// overrides hold the earlier functions, while the host is put back by hand in TearDown.
class action_urls : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        net_test::reset_clients();
        presence_neighbours.format_rfc1123_date = [] { return shared_string("Fri, 18 Dec 2026 09:05:07 GMT"); };
        answer_count::calls = 0;
        answer_count::body.clear();
        action_url_identity_host = ss("127.0.0.1:9");
    }
    void TearDown() override
    {
        // Drops the requests a case has left queued, so the next one does not find them.
        net_test::reset_clients();
        action_url_identity_host = saved_host_;
        cdr_fixture::TearDown();
    }
    // Builds for domain 0 and returns the result. EXPECT is used because a fatal ASSERT cannot be
    // placed in a function that returns a value.
    static action_url_built build(const std::string& text, const action_url_variables& vars = {},
                                  const action_url_credentials& credentials = {})
    {
        action_url_built out;
        EXPECT_TRUE(action_url_build(0, ss(text), vars, credentials, out)) << text;
        return out;
    }
    // The scheme is lower-cased, so "BaSiC" counts as "basic", while user and password keep their
    // case.
    static action_url_credentials open_credentials(const std::string& text)
    {
        // What action_url_open hands on for a text without "rackspace".
        const json_value doc{ss(text)};
        return {{"auth", doc.get_string("auth").to_lower()},
                {"user", doc.get_string("user")},
                {"pass", doc.get_string("pass")}};
    }
    // Initialised with the object, before SetUp changes the host, so it holds the earlier value.
    shared_string saved_host_ = action_url_identity_host;
    test_support::seam_override<presence_services> saved_presence_{presence_neighbours};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(action_urls, body_values_are_escaped_by_the_encoding_with_its_content_type)
{
    // The value holds spaces, quotes, an ampersand and angle brackets, so the escaping rules can
    // be told apart. The encoding's name matches whatever its case; an unknown or empty one leaves
    // the value as it is and adds no Content-Type.
    const struct {
        const char* encoding;
        const char* body;
        const char* content_type;
    } cases[] = {
        {"json", "v=say \\\"hi\\\" & <x>", "Content-Type: application/json\r\n"},
        {"JSON", "v=say \\\"hi\\\" & <x>", "Content-Type: application/json\r\n"},
        {"xml", "v=say &quot;hi&quot; &amp; &lt;x&gt;", "Content-Type: application/xml\r\n"},
        {"url", "v=say+%22hi%22+%26+%3cx%3e", "Content-Type: application/x-www-form-urlencoded\r\n"},
        {"ascii", "v=say \"hi\" & <x>", "Content-Type: text/ascii\r\n"},
        {"yaml", "v=say \"hi\" & <x>", ""},
        {"", "v=say \"hi\" & <x>", ""},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("{\"url\":\"http://127.0.0.1/x\",\"body\":\"v={v}\",\"encoding\":\"") +
                                 c.encoding + "\"}";
        // Escaping applies to the inserted value and not to the text around it: with url the
        // literal "v=" keeps its equals sign, while a space in the value becomes + and a quote
        // %22.
        const action_url_built r = build(text, {{ss("v"), ss("say \"hi\" & <x>")}});
        EXPECT_EQ(str(r.body), c.body) << c.encoding;
        EXPECT_EQ(header_lines(r.headers), c.content_type) << c.encoding;
    }
}

// Values in the URL are form-encoded even though the text names no encoding: the space turns into
// +, & into %26 and ' into %27, so a value cannot start a parameter of its own. A placeholder
// without a variable is left as written.
TEST_F(action_urls, url_placeholders_are_form_encoded_and_unknown_ones_stay)
{
    const action_url_built r = build("{\"url\":\"http://127.0.0.1:8080/ev?from={from}&x={nope}\"}",
                                     {{ss("from"), ss("Ann B&o'")}});
    EXPECT_EQ(str(r.url), "http://127.0.0.1:8080/ev?from=Ann+B%26o%27&x={nope}");
    // The URL is split for the web client: the address keeps the port, and the path keeps the
    // query.
    EXPECT_EQ(str(r.address), "127.0.0.1:8080");
    EXPECT_EQ(str(r.path), "/ev?from=Ann+B%26o%27&x={nope}");
    EXPECT_EQ(str(r.scheme), "http");
}

TEST_F(action_urls, members_method_and_time_outs)
{
    // Time-outs are taken from strings: "5000" counts, while the number 5000 is passed over and
    // the default of 15000 stays. Text that is no number gives 0, a leading blank is skipped, and
    // a negative value goes through unchanged. A method that is empty or not a string falls back
    // to POST, and "get" is upper-cased.
    const struct {
        const char* members;
        const char* method;
        int connect_ms;
        int answer_ms;
    } cases[] = {
        {"", "POST", 15000, 15000},
        {",\"method\":\"get\"", "GET", 15000, 15000},
        {",\"method\":\"\"", "POST", 15000, 15000},
        // Not an HTTP token: it would break the request line.
        {",\"method\":\"GET /x HTTP/1.1\\r\\nX: y\"", "POST", 15000, 15000},
        {",\"contimeout\":\"5000\"", "POST", 5000, 15000},
        {",\"contimeout\":5000", "POST", 15000, 15000},
        {",\"contimeout\":\"soon\",\"readtimeout\":\" 20\"", "POST", 0, 20},
        {",\"method\":7,\"readtimeout\":\"-3\"", "POST", 15000, -3},
    };
    for (const auto& c : cases) {
        const action_url_built r = build(std::string("{\"url\":\"http://127.0.0.1/\"") + c.members + "}");
        EXPECT_EQ(str(r.method), c.method) << c.members;
        EXPECT_EQ(r.connect_ms, c.connect_ms) << c.members;
        EXPECT_EQ(r.answer_ms, c.answer_ms) << c.members;
    }
}

TEST_F(action_urls, header_lines_then_authentication_then_content_type)
{
    // The headers member mixes both line endings and blank lines. It is split at the line feeds,
    // carriage returns are dropped and empty lines skipped, which leaves A and B.
    const std::string text = "{\"url\":\"http://127.0.0.1/\",\"encoding\":\"json\",\"user\":\"bob\",\"pass\":\"pw\","
                             "\"headers\":\"A: 1\\n\\r\\n\\nB: 2\\r\\n\"}";
    const action_url_built r = build(text, {}, open_credentials(text));
    EXPECT_EQ(header_lines(r.headers),
              "A: 1\r\nB: 2\r\nAuthorization: Basic Ym9iOnB3\r\nContent-Type: application/json\r\n");
    // Index 2 is the Authorization line, after the two headers from the text.
    EXPECT_EQ(r.headers.elements[2].secret, 1);
}

TEST_F(action_urls, credential_variables_replace_the_callers_and_are_masked_in_the_log_texts)
{
    // The caller brings a variable named user, which must give way to the credential of that name
    // even where there is none: without credentials {user} becomes empty and not "caller".
    const action_url_variables caller = {{ss("user"), ss("caller")}, {ss("to"), ss("41")}};
    const std::string body = "\"body\":\"u={user} p={pass} t={token} to={to}\"";
    const action_url_built none = build("{\"url\":\"http://127.0.0.1/?u={user}\"," + body + "}", caller);
    EXPECT_EQ(str(none.body), "u= p= t= to=41");
    EXPECT_EQ(str(none.url), "http://127.0.0.1/?u=");

    const std::string text = "{\"url\":\"http://127.0.0.1/?u={user}&p={pass}\",\"user\":\"bob\",\"pass\":\"s3cret\"," +
                             body + "}";
    const action_url_built r = build(text, caller, open_credentials(text));
    EXPECT_EQ(str(r.body), "u=bob p=s3cret t= to=41");
    EXPECT_EQ(str(r.url), "http://127.0.0.1/?u=bob&p=s3cret");
    // The log texts show four asterisks where a credential was inserted, whatever its length. The
    // empty {token} leaves nothing to mask, and {to} stays readable.
    EXPECT_EQ(str(r.log_body), "u=**** p=**** t= to=41");
    EXPECT_EQ(str(r.log_url), "http://127.0.0.1/?u=****&p=****");

    // What the web client logs of the request it sends: a query that holds
    // a credential is masked, one without any stays.
    for (const auto& [url, shown] : {std::pair<std::string, std::string>{"/k?p={pass}", "POST /k?**** HTTP/1.1"},
                                     {"/k?to={to}", "POST /k?to=41 HTTP/1.1"}}) {
        // Starts the round with empty queues, so that sent[0] is the request made in this round.
        net_test::reset_clients();
        action_url_send(0, ss("{\"url\":\"http://127.0.0.1:9" + url + "\",\"pass\":\"s3cret\",\"user\":\"bob\"}"),
                        caller);
        const std::vector<web_request> sent = queued();
        ASSERT_EQ(sent.size(), 1u) << url;
        shared_string wire, log;
        // One call fills both texts: the one that is sent, with the password in it, and the one
        // for the log.
        webclient_request_text(sent[0], wire, log);
        // The request line runs up to the first carriage return. The query is masked as a whole,
        // so even the parameter name p is gone from it.
        EXPECT_EQ(str(log).substr(0, str(log).find('\r')), shown) << str(log);
        EXPECT_EQ(str(log).find("s3cret"), std::string::npos) << str(log);
        EXPECT_NE(str(wire).find(url == "/k?p={pass}" ? "/k?p=s3cret" : "/k?to=41"), std::string::npos) << str(wire);
    }
    net_test::reset_clients();
}

TEST_F(action_urls, an_empty_or_missing_url_sends_and_logs_nothing)
{
    test_support::log_capture log(log_category_webclient, 9);
    action_url_built r;
    // Covers an empty url, none at all, a number in its place, an array, an empty text and one
    // that is not JSON. For each of them build returns false, and send neither queues nor logs.
    for (const char* text : {"{\"url\":\"\",\"body\":\"x\"}", "{\"body\":\"x\"}", "{\"url\":5}", "[1]", "", "no json"}) {
        EXPECT_FALSE(action_url_build(0, ss(text), {}, {}, r)) << text;
        action_url_send(0, ss(text), {{ss("a"), ss("b")}});
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(log.lines(log_category_webclient).size(), 0u) << log.all();
}

TEST_F(action_urls, authentication_schemes_by_auth_and_user)
{
    // With the colon between them these make 71 bytes to encode.
    const std::string long_user(40, 'u'), long_pass(30, 'p');
    // A user without auth means Basic. With auth basic and no user or password the header is still
    // sent, for the bare colon, while a password alone or an unknown scheme gives no header.
    const struct {
        std::string members;
        std::string lines; // the authentication header lines
    } cases[] = {
        {"\"user\":\"bob\",\"pass\":\"pw\"", "Authorization: Basic Ym9iOnB3\r\n"},
        {"\"auth\":\"BaSiC\",\"user\":\"bob\",\"pass\":\"pw\"", "Authorization: Basic Ym9iOnB3\r\n"},
        {"\"auth\":\"basic\"", "Authorization: Basic Og==\r\n"},
        {"\"pass\":\"pw\"", ""},
        {"\"auth\":\"digest\",\"user\":\"bob\",\"pass\":\"pw\"", ""},
        // Longer than 54 bytes: still one unbroken token.
        {"\"user\":\"" + long_user + "\",\"pass\":\"" + long_pass + "\"",
         "Authorization: Basic " + str(base64_encode(ss(long_user + ":" + long_pass), 0)) + "\r\n"},
        {"\"auth\":\"DNSME\",\"user\":\"api-key\",\"pass\":\"k\"", "(three lines, checked below)"},
    };
    for (const auto& c : cases) {
        const std::string text = "{\"url\":\"http://127.0.0.1/\"," + c.members + "}";
        const action_url_built r = build(text, {}, open_credentials(text));
        if (c.members.find("DNSME") != std::string::npos) {
            // The digest itself is checked against python's hmac below.
            ASSERT_EQ(r.headers.elements.size(), 3u);
            EXPECT_EQ(str(r.headers.elements[0].name), "x-dnsme-apiKey");
            EXPECT_EQ(str(r.headers.elements[1].value), "Fri, 18 Dec 2026 09:05:07 GMT");
            // A SHA-1 digest has 20 bytes, which makes 40 hex digits.
            EXPECT_EQ(str(r.headers.elements[2].value).size(), 40u);
            continue;
        }
        EXPECT_EQ(header_lines(r.headers), c.lines) << c.members;
        // The first line feed must be the last character, which shows that there is a single
        // header line with no break inside the token. Without a header there must be no line feed
        // at all.
        EXPECT_EQ(header_lines(r.headers).find('\n'), header_lines(r.headers).empty() ? std::string::npos
                                                                                     : header_lines(r.headers).size() - 1);
    }
}

TEST_F(action_urls, the_request_signature_is_pythons_hmac_of_the_date_line)
{
    // The password holds a space and an apostrophe, so the digest would differ if the key were
    // escaped or cut before signing.
    const std::string text = "{\"url\":\"http://127.0.0.1/\",\"auth\":\"dnsme\",\"user\":\"k1\",\"pass\":\"se cr'et\"}";
    const action_url_built r = build(text, {}, open_credentials(text));
    ASSERT_EQ(r.headers.elements.size(), 3u);
    // Python computes the HMAC on its own: the key is written in the command, and the value of the
    // date header comes in on standard input, without a line feed, which would change the digest.
    const peer::result py = peer::run(
        "python3 -c \"import hmac,hashlib,sys; print(hmac.new(b\\\"se cr'et\\\", sys.stdin.read().encode(), "
        "hashlib.sha1).hexdigest())\"",
        str(r.headers.elements[1].value));
    ASSERT_TRUE(py.ok) << py.out;
    // print adds the line feed that the header value lacks.
    EXPECT_EQ(py.out, str(r.headers.elements[2].value) + "\n");
    // Both the API key and the digest carry the secret mark.
    EXPECT_EQ(r.headers.elements[0].secret, 1);
    EXPECT_EQ(r.headers.elements[2].secret, 1);
}

TEST_F(action_urls, identity_logins_take_consecutive_ids_and_keep_the_key_out_of_the_log)
{
    test_support::log_capture log(log_category_webclient, 9);
    // Read before the calls, because each login takes the next id and uses it as the context of
    // its request.
    const int32_t first = action_url_next_id;
    const std::string text = "{\"url\":\"http://127.0.0.1/x\",\"auth\":\"RackSpace\",\"user\":\"me\",\"pass\":\"rk-key\"}";
    action_url_open(0, ss(text), {}, answer_count::on_answer, ss("ctx"));
    action_url_open(0, ss(text), {}, answer_count::on_answer, ss("ctx"));
    EXPECT_EQ(action_url_next_id, first + 2);
    const std::vector<web_request> sent = queued();
    // The two logins are all that is queued; the action itself waits for its token.
    ASSERT_EQ(sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(str(sent[i].context), std::to_string(first + i));
        EXPECT_EQ(str(sent[i].path), "/v2.0/tokens");
        EXPECT_EQ(str(sent[i].address), "127.0.0.1:9");
        // The key travels in the login's body, so the login uses TLS although the action's own url
        // is plain http, and the body is marked as not to be logged.
        EXPECT_EQ(sent[i].tls, 1);
        EXPECT_EQ(sent[i].log_body, 0);
        EXPECT_EQ(str(sent[i].body),
                  "{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\":\"me\",\"apiKey\":\"rk-key\"}}}");
    }
    EXPECT_EQ(every_log_text().find("rk-key"), std::string::npos) << every_log_text();
}

TEST_F(action_urls, identity_answers_that_fail_or_match_nothing)
{
    test_support::log_capture log(log_category_webclient, 9);
    const std::string text = "{\"url\":\"http://127.0.0.1/x\",\"auth\":\"rackspace\",\"region\":\"dfw\","
                             "\"user\":\"me\",\"pass\":\"rk-key\"}";
    // Noted before the login starts, because the answers below are handed in directly under this
    // id.
    const int32_t id = action_url_next_id;
    action_url_open(0, ss(text), {}, answer_count::on_answer, ss("ctx"));
    // Empties the queues but leaves the pending login, so the later check for an empty queue
    // concerns the action alone.
    net_test::reset_clients();
    // The checks compare with this number and not with a fixed one, since earlier cases may have
    // left logins pending.
    const int pending = action_url_pending_count();

    // Unknown or empty contexts are ignored.
    action_url_token_answer(ss(std::to_string(id + 1000)), ss(""), ss(""), 200, ss("{}"), header_list());
    action_url_token_answer(ss(""), ss(""), ss(""), 200, ss("{}"), header_list());
    EXPECT_EQ(answer_count::calls, 0);
    EXPECT_EQ(action_url_pending_count(), pending);

    // Token and tenant but only another region's endpoint.
    const std::string answer = "{\"access\":{\"token\":{\"id\":\"tok-77\",\"tenant\":{\"id\":\"t1\"}},"
                               "\"serviceCatalog\":{\"endpoints\":[{\"region\":\"ORD\",\"publicURL\":\"http://o\"}]}}}";
    // The same answer comes in twice. The first removes the pending login and reports to the
    // caller; the second finds no entry, so both counts move by just one.
    action_url_token_answer(ss(std::to_string(id)), ss(""), ss(""), 200, ss(answer), header_list());
    action_url_token_answer(ss(std::to_string(id)), ss(""), ss(""), 200, ss(answer), header_list());
    EXPECT_EQ(answer_count::calls, 1);
    EXPECT_EQ(action_url_pending_count(), pending - 1);
    // The login counts as failed in spite of code 200, because the text asks for region dfw and
    // the answer offers ORD alone.
    EXPECT_NE(every_log_text().find("Rackspace authentication failed with code 200\n"), std::string::npos)
        << every_log_text();
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(every_log_text().find("tok-77"), std::string::npos) << every_log_text();
    // The caller hears of the failure, but the token that did arrive must not be in what it is
    // given.
    EXPECT_EQ(answer_count::body.find("tok-77"), std::string::npos);

    // A successful answer for a text without "url" sends nothing and
    // answers the waiting caller at once with status 0.
    const int32_t empty_id = action_url_next_id;
    action_url_open(0, ss("{\"auth\":\"rackspace\",\"user\":\"me\",\"pass\":\"rk-key\"}"), {}, answer_count::on_answer,
                    ss("ctx"));
    EXPECT_EQ(queued().size(), 1u); // the login alone
    net_test::reset_clients();
    // The text names no region and this endpoint's region is empty, so the two match and the login
    // itself succeeds.
    const std::string good = "{\"access\":{\"token\":{\"id\":\"tok\",\"tenant\":{\"id\":\"t1\"}},"
                             "\"serviceCatalog\":{\"endpoints\":[{\"region\":\"\",\"publicURL\":\"http://127.0.0.1:9/v\"}]}}}";
    action_url_token_answer(ss(std::to_string(empty_id)), ss(""), ss(""), 200, ss(good), header_list());
    EXPECT_TRUE(queued().empty());
    // One answer from the failed login above and one from this.
    EXPECT_EQ(answer_count::calls, 2);
    EXPECT_EQ(answer_count::body, "");
}

TEST_F(action_urls, logins_left_without_an_answer_expire_when_a_new_one_starts)
{
    // Ages run on the monotonic counter; far enough ahead that what earlier
    // tests left has expired.
    test_support::seam_override<tick_counter_source> ticks(tick_counter);
    // Static, because a lambda without captures cannot reach an automatic local variable.
    static int64_t now_ms = 0;
    // Starts ten full lifetimes ahead, so the first open clears out what was left and the count
    // can be exactly 1.
    now_ms = ms_from_ticks(platform_tick_counter()) + 10 * int64_t(action_url_pending_max_ms);
    // Turns the milliseconds back into ticks, the unit in which the counter is read.
    tick_counter = [] { return now_ms * (counter_frequency / 1000); };
    static uint64_t wall_ms = 0;
    wall_ms = wall_clock();
    wall_clock = [] { return wall_ms; };
    const shared_string text = ss("{\"url\":\"http://127.0.0.1/x\",\"auth\":\"rackspace\",\"user\":\"u\",\"pass\":\"p\"}");
    action_url_open(0, text, {}, answer_count::on_answer, ss(""));
    EXPECT_EQ(action_url_pending_count(), 1);
    // The wall clock set back an hour (or on by a day) takes nothing away.
    for (const int64_t step : {-3'600'000LL, 86'400'000LL}) {
        wall_ms = uint64_t(int64_t(wall_ms) + step);
        now_ms += 1000;
        action_url_open(0, text, {}, answer_count::on_answer, ss(""));
    }
    EXPECT_EQ(action_url_pending_count(), 3);
    // The loop has moved the counter by 2000 ms, so this brings the first login to exactly the
    // maximum age. It is still kept, and the count grows to 4.
    now_ms += int64_t(action_url_pending_max_ms) - 2000;
    action_url_open(0, text, {}, answer_count::on_answer, ss(""));
    EXPECT_EQ(action_url_pending_count(), 4);
    // One millisecond past the limit the first login is dropped as the new one comes in: 4 - 1 + 1
    // = 4.
    now_ms += 1;
    action_url_open(0, text, {}, answer_count::on_answer, ss(""));
    EXPECT_EQ(action_url_pending_count(), 4);
}

TEST_F(action_urls, answers_go_to_the_domains_log_only_when_the_domain_exists)
{
    test_support::log_capture log(log_category_webclient, 9);
    const int32_t domain = add_domain("pbx.test");
    // The domain's log gets a level and room for entries, so that a line absent below is due to
    // the domain check and not to filtering or a full store.
    log_set_domain_level(domain, log_category_webclient, ss("9"));
    log_set_length(1000);
    log_domain_store(domain).max_count = 100;
    // The context is the domain's id as text. The three answers carry an existing domain, an id 50
    // higher that does not exist, and no id.
    action_url_response(shared_string(int(domain)), ss(""), ss(""), 200, ss("answer one"), header_list());
    action_url_response(shared_string(int(domain + 50)), ss(""), ss(""), 200, ss("answer two"), header_list());
    action_url_response(ss(""), ss(""), ss(""), 200, ss("answer three"), header_list());
    // Called without a domain the helper reads the global log alone, which holds all three
    // answers.
    EXPECT_EQ(every_log_text(), "Action URL response\nanswer one\nAction URL response\nanswer two\n"
                                "Action URL response\nanswer three\n");
    std::string local;
    log_lock.lock("action_url_test", 1);
    for (const log_message& m : log_domain_store(domain).messages)
        local += str(m.text) + "|" + str(m.extra) + "\n";
    log_lock.unlock("action_url_test", 2);
    EXPECT_EQ(local, "Action URL response|answer one\n");

    // The event entry makes the context from existing domains only.
    action_url_send(domain, ss("{\"url\":\"http://127.0.0.1:9/a\"}"), {});
    action_url_send(domain + 50, ss("{\"url\":\"http://127.0.0.1:9/b\"}"), {});
    const std::vector<web_request> sent = queued();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(str(sent[0].context), std::to_string(domain));
    // An unknown domain leaves the context empty but does not stop the request.
    EXPECT_EQ(str(sent[1].context), "");
    EXPECT_EQ(sent[0].tries, 1);
}

// Callers that take only the status and the body get their own context
// back, once.
TEST_F(action_urls, status_replies_get_the_callers_context_back)
{
    // Static for the lambda below, which captures nothing, and therefore cleared before use.
    static std::vector<std::string> replies;
    replies.clear();
    const action_url_status_reply reply = [](const shared_string& context, int status, const shared_string& body) {
        replies.push_back(str(context) + " " + std::to_string(status) + " " + str(body));
    };
    action_url_open_reply(0, ss("{\"url\":\"http://127.0.0.1:9/ivr\"}"), {}, reply, ss("node-4"));
    // An empty text means that there is no action: it queues nothing and gives no reply, unlike
    // the text without a url further down, which is answered with status 0.
    action_url_open_reply(0, ss(""), {}, reply, ss("never"));
    const std::vector<web_request> sent = queued();
    ASSERT_EQ(sent.size(), 1u);
    sent[0].callback(sent[0].context, ss(""), ss(""), 202, ss("ok"), header_list());
    // The first delivery has used up the caller's context, so this one leads to no second reply.
    sent[0].callback(sent[0].context, ss(""), ss(""), 202, ss("again"), header_list());
    EXPECT_EQ(replies, std::vector<std::string>{"node-4 202 ok"});

    // A request that cannot be made answers at once, so the caller does not
    // wait for it: no url, an address the web client refuses (a NUL in the
    // host), and the same address handed back by an identity login.
    replies.clear();
    webclient_connections.clear();
    action_url_open_reply(0, ss("{\"body\":\"x\"}"), {}, reply, ss("no-url"));
    // The length is passed because the host contains a NUL, at which a plain C string would end.
    // The 28 counts that byte.
    action_url_open_reply(0, shared_string("{\"url\":\"http://127.\0.0.1/x\"}", 28), {}, reply, ss("nul"));
    const int32_t id = action_url_next_id;
    action_url_open_reply(0, ss("{\"url\":\"http://127.0.0.1:9/a\",\"auth\":\"rackspace\",\"region\":\"dfw\"}"), {},
                          reply, ss("login"));
    // Removes the queued login, so the empty queue at the end shows that the action itself was not
    // queued.
    webclient_connections.clear();
    // The endpoint's DFW matches the dfw asked for, so the login succeeds and it is the address
    // with the NUL that stops the request. The length again counts that byte.
    action_url_token_answer(shared_string(int(id)), ss(""), ss(""), 200,
                            shared_string("{\"access\":{\"token\":{\"id\":\"t\",\"tenant\":{\"id\":\"n\"}},"
                                          "\"serviceCatalog\":{\"endpoints\":[{\"region\":\"DFW\","
                                          "\"publicURL\":\"http://127.\0.0.1:9/v\"}]}}}", 136),
                            header_list());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(replies, (std::vector<std::string>{"no-url 0 ", "nul 0 ", "login 0 "}));
}

// The three schemes against python receivers: Basic, the request signature
// and an identity login over TLS followed by the request at the endpoint.
TEST_F(action_urls, real_peers_python_receive_basic_signed_and_token_requests)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    // The login below runs over TLS with a certificate from the test CA, which has to be trusted
    // for as long as this case lasts.
    net_test::trusted_test_ca trust(dir, "Address-Test-CA");
    test_support::log_capture log(log_category_webclient, 9);
    const int http = net_test::free_port(), https = net_test::free_port();
    peer::process receiver("exec python3 " PBX_SOURCE_DIR "/tests/links/outbound_peer.py " + std::to_string(http) +
                           " " + std::to_string(https) + " " + dir + "/ip.pem " + dir + "/ip.key dn-secret 60");
    for (int i = 0; i < 500 && receiver.output().find("ready\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(receiver.output().find("ready\n"), std::string::npos) << receiver.output();
    // Puts back the date function that SetUp replaced, so the signature is made over a real date.
    presence_neighbours.format_rfc1123_date = saved_presence_.saved().format_rfc1123_date;
    // The login goes to the receiver's TLS port, while the three actions name its plain one.
    action_url_identity_host = ss("127.0.0.1:" + std::to_string(https));

    const std::string base = "http://127.0.0.1:" + std::to_string(http);
    const action_url_variables vars = {{ss("from"), ss("\"Ann\" <40>")}, {ss("to"), ss("41")}};
    // With "bob:" in front this makes 63 bytes, enough to show a break in the token if one were
    // put in.
    const std::string long_pass = "a-rather-long-password-that-passes-the-line-limit-of-base64";
    // The value of from contains quotes, which the json encoding has to escape, or the receiver
    // could not parse the body.
    action_url_send(0, ss("{\"url\":\"" + base + "/basic?to={to}\",\"encoding\":\"json\",\"user\":\"bob\",\"pass\":\"" +
                          long_pass + "\",\"body\":\"{\\\"from\\\":\\\"{from}\\\",\\\"to\\\":\\\"{to}\\\"}\"}"),
                    vars);
    action_url_send(0, ss("{\"url\":\"" + base + "/dns\",\"method\":\"put\",\"auth\":\"dnsme\",\"user\":\"key-1\","
                          "\"pass\":\"dn-secret\"}"),
                    vars);
    action_url_send(0, ss("{\"url\":\"" + base + "/svc/items?to={to}\",\"auth\":\"rackspace\",\"region\":\"dfw\","
                          "\"user\":\"me\",\"pass\":\"rk-key\",\"method\":\"get\"}"),
                    vars);

    const auto seen = [&] {
        std::vector<std::string> out;
        // The output is cut into complete lines; one caught half written has no line feed yet and
        // is left for the next look.
        std::string text = receiver.output();
        for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
            if (text.compare(at, eol - at, "ready") != 0)
                out.push_back(text.substr(at, eol - at));
        // The requests can arrive in a different order from run to run, so the lines are sorted to
        // give the checks fixed indexes.
        std::sort(out.begin(), out.end());
        return out;
    };
    // Three actions give four requests, because the third has to log in before it is sent.
    ASSERT_TRUE(net_test::run_until([&] { return seen().size() >= 4; }, 20000)) << receiver.output() << log.all();
    // The receiver may print a request before its answer is back here. Waiting for idle clients
    // lets the answers reach the log that is checked below.
    ASSERT_TRUE(net_test::run_until_web_clients_idle(5000));
    const std::vector<std::string> got = seen();
    ASSERT_EQ(got.size(), 4u) << receiver.output();
    EXPECT_EQ(got[0], "{\"Authorization\": \"Basic " + str(base64_encode(ss("bob:" + long_pass), 0)) +
                          "\", \"basic\": \"bob:" + long_pass +
                          "\", \"ctype\": \"application/json\", \"json\": {\"from\": \"\\\"Ann\\\" <40>\", \"to\": "
                          "\"41\"}, \"method\": \"POST\", \"names\": [\"Authorization\"], \"path\": \"/basic\"}");
    // The receiver signs the date with the key from its own command line, so a true here covers
    // key, date and digest together.
    EXPECT_NE(got[3].find("\"dnsme\": true"), std::string::npos) << got[3];
    EXPECT_NE(got[3].find("\"method\": \"PUT\""), std::string::npos) << got[3];
    EXPECT_NE(got[3].find("\"names\": [\"x-dnsme-apiKey\", \"x-dnsme-requestDate\", \"x-dnsme-hmac\"]"),
              std::string::npos)
        << got[3];
    // The last endpoint of the region wins, whatever its case.
    EXPECT_EQ(got[1], "{\"X-Auth-Token\": \"tok-secret-9\", \"X-Project-Id\": \"tenant-5\", \"ctype\": null, "
                      "\"method\": \"GET\", \"names\": [\"X-Auth-Token\", \"X-Project-Id\"], \"path\": \"/dfw/svc/items\"}");
    // The receiver must see the key in the login's body, whereas the search of the log below must
    // not find it.
    EXPECT_NE(got[2].find("\"path\": \"/v2.0/tokens\""), std::string::npos) << got[2];
    EXPECT_NE(got[2].find("\"apiKey\": \"rk-key\""), std::string::npos) << got[2];

    const std::string logged = every_log_text();
    EXPECT_NE(logged.find("Action URL request " + base + "/basic?to=41"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Action URL response"), std::string::npos) << logged;
    // The password is looked for both in plain form and in base64, since the header carries the
    // latter. The API key counts as a secret too, like the signing password and the token the
    // login brought back.
    for (const std::string& secret : {long_pass, str(base64_encode(ss("bob:" + long_pass), 0)), std::string("dn-secret"),
                                      std::string("rk-key"), std::string("tok-secret-9"), std::string("key-1")})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
}

} // namespace

} // namespace action_url_test_cpp
