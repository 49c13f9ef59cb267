// Provisioning files over HTTP and HTTPS and the "app/" requests of
// devices: the answers, the authentication, the variables the templates
// see, and curl fetching a file as a phone does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/files.h"
#include "crypto/certificate_store.h"
#include "db/schema.h"
#include "dispatch_fixture.h"
#include "net/access_list.h"
#include "support/made_once.h"
#include "support/run_peer.h"
#include "web/http_auth.h"

namespace provisioning_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// ---- provisioning stand-ins ----

// MAC -> accounts of the phone.
std::map<std::string, std::vector<int32_t>> phones;
// The calls of the stand-ins, one line each.
std::vector<std::string> pnp_calls;
// What rendering gives, and whether it asks for a challenge when empty.
std::string rendered;
bool render_challenge = false;
// The variables and accounts of the last rendering.
std::map<shared_string, shared_string> render_vars;
// Both keep their content until the next call of fake_deliver. A request that ends before
// rendering leaves the old values, so tests clear render_vars first where they want to prove that
// nothing was rendered.
std::vector<int32_t> render_accounts;

// "cfg<MAC>.xml" and "auth<MAC>.xml" are provisioning files of the phone
// with that MAC; the second needs authentication (and a Digest challenge).
bool fake_extract(int32_t, const shared_string& file, const shared_string& scheme, const shared_string&,
                  shared_string& template_name, bool& auth_required, shared_string& mac, shared_string& match,
                  bool& challenge, std::map<shared_string, shared_string>&)
{
    // The MAC is what remains between the prefix and ".xml". "cfg00AABBCCDDEE.xml" has 19
    // characters: from position 3, 19 - 3 - 4 = 12 are taken. For "auth001122334455.xml" it is
    // position 4 and 20 - 4 - 4 = 12. The letters keep their case, so the file name has to match
    // the upper case of the table.
    const std::string name = str(file);
    const bool auth = name.starts_with("auth");
    // False means that the file is not for provisioning, which the tests see as a 404 answer.
    if (!(name.starts_with("cfg") || auth) || !name.ends_with(".xml"))
        return false;
    const size_t start = auth ? 4 : 3;
    mac = text(name.substr(start, name.size() - start - 4));
    template_name = "phone.xml";
    auth_required = auth;
    challenge = auth;
    // The scheme is put into the match text so that a test can read back which one dispatch
    // passed, "match-http" or "match-https".
    match = text("match-" + str(scheme));
    return true;
}

std::vector<int32_t> fake_note(int32_t domain, const shared_string& mac, const address_port&, bool known,
                               const shared_string&)
{
    // " known" is written only when the flag is set, so an expected line without it also checks
    // that the flag was false.
    pnp_calls.push_back("note " + std::to_string(domain) + " " + str(mac) + (known ? " known" : ""));
    // The accounts come from the phones map and not from the macs table. A MAC that is not in the
    // map gives an empty list, which is how an unknown phone is rendered without accounts.
    auto it = phones.find(str(mac));
    return it == phones.end() ? std::vector<int32_t>() : it->second;
}

void fake_detect(const shared_string& mac, const shared_string& user_agent, const address_port& remote)
{
    pnp_calls.push_back("detect " + str(mac) + " " + str(user_agent) + " " + str(ip_to_string(remote.address, false)));
}

shared_string fake_deliver(int32_t, const std::vector<int32_t>& accounts, const shared_string&,
                           std::map<shared_string, shared_string>& vars)
{
    // The copy is taken before this function adds its own keys. A test therefore sees the content
    // type that dispatch offered, "text/plain", while the answer carries the "application/xml" set
    // below.
    render_vars = vars;
    render_accounts = accounts;
    // Asking for a challenge matters only without content: dispatch then answers 401, where an
    // empty rendering alone gives 404.
    if (rendered.empty() && render_challenge)
        vars[shared_string("challenge")] = "true";
    if (!rendered.empty())
        vars[shared_string("content-type")] = "application/xml";
    return text(rendered);
}

std::string render_var(const char* name)
{
    // "(unset)" keeps a variable that was never passed apart from one passed as empty text:
    // "model" is empty for the known phone, while "vendor" is unset for an unknown one.
    auto it = render_vars.find(shared_string(name));
    return it == render_vars.end() ? "(unset)" : str(it->second);
}

// ---- "app/" stand-ins ----

// The first 12 hexadecimal digits, separators skipped, in lower case as
// the stand-in of the provisioning code gives them.
shared_string fake_mac(const shared_string& text_in, const shared_string& separators)
{
    const std::string t = str(text_in), sep = str(separators);
    // Every position is tried as a start. In "Maker Phone 00-AA-BB-CC-DD-EE" the "a" of Maker is a
    // digit, but the "k" after it is neither digit nor separator and ends that attempt. With "-"
    // as a separator, the first 0 then yields "00aabbccddee". A separator is accepted only after a
    // digit, so a result cannot start at one.
    for (size_t i = 0; i < t.size(); ++i) {
        std::string digits;
        for (size_t j = i; j < t.size() && digits.size() < 12; ++j) {
            // The casts are needed because isxdigit and tolower are undefined for negative values,
            // which a char above 127 can have.
            if (std::isxdigit(uint8_t(t[j])))
                digits += char(std::tolower(uint8_t(t[j])));
            else if (digits.empty() || sep.find(t[j]) == std::string::npos)
                break;
        }
        if (digits.size() == 12)
            return text(digits);
    }
    // Empty text tells the caller that no MAC was found.
    return shared_string();
}

int app_status = 0; // 0: the script sets none
void fake_app(int32_t domain, int32_t account, const shared_string& method, const shared_string& base_url,
              const shared_string& path, const shared_string& body, const shared_string&, int& status,
              shared_string& reason, shared_string& type, shared_string& answer)
{
    // One line holds all that dispatch passed on, with the body in brackets so that an empty one
    // shows as "[]".
    pnp_calls.push_back("jsApp " + std::to_string(domain) + " " + std::to_string(account) + " " + str(method) + " " +
                        str(base_url) + " " + str(path) + " [" + str(body) + "]");
    // With app_status 0 the status and reason are left as the caller set them, which lets a test
    // see the default of dispatch.
    if (app_status) {
        status = app_status;
        reason = "Ok";
    }
    type = "application/json";
    answer = "{\"ok\":true}";
}

class provisioning_test : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        settings[setting_app_product] = "Zantro PBX";
        settings[setting_session_timeout] = "3600";
        // Accepts every path and hands it on as the file name, so fake_extract alone decides what
        // is a provisioning file.
        web_dispatch.match_pnp_request = [](const shared_string&, const shared_string& path, const shared_string&,
                                            shared_string& file) {
            file = path;
            return true;
        };
        web_dispatch.pnp_extract_mac = fake_extract;
        web_dispatch.pnp_note_phone_request = fake_note;
        web_dispatch.pnp_detect_http = fake_detect;
        web_dispatch.pnp_deliver_file = fake_deliver;
        web_dispatch.extract_mac_address = fake_mac;
        web_dispatch.jsApp = fake_app;
        // The provisioning category has to be captured as well, since the log check on the 404
        // answer looks there.
        env->log->also(log_category_prov);
        // These variables are global to the file and outlive a test, so each test starts by
        // resetting them.
        phones.clear();
        pnp_calls.clear();
        rendered = "<config/>";
        render_challenge = false;
        render_vars.clear();
        render_accounts.clear();
        app_status = 0;
        phone = tables::macs.create(false);
        // The MAC is stored in upper case. fake_mac gives lower case, so an app request finds this
        // row only if dispatch bridges the difference.
        tables::macs.set(phone, "adr", "00AABBCCDDEE", false, false);
        tables::macs.set(phone, "pass", "phone-pw", false, false);
        tables::macs.set(phone, "user", shared_string(alice), false, false);
        tables::macs.set(phone, "vendor", "Maker", false, false);
        tables::macs.set(phone, "rps", "rps-id", false, false);
        // Needed besides the table row: the row supplies the password, vendor and rps, whereas the
        // accounts for rendering come from this map.
        phones["00AABBCCDDEE"] = {alice};
    }
    void TearDown() override
    {
        // SetUp adds a new row for every test, so this one is taken out again before the base
        // fixture is torn down.
        tables::macs.remove(phone);
        dispatch_fixture::TearDown();
    }

    // A GET of the path from a phone, through dispatch; the answer.
    std::string get(const std::string& path, const std::string& extra_headers = "",
                    const char* agent = "Maker Phone 00aabbccddee")
    {
        // Every call uses a connection of its own, so no state carries over between requests. Each
        // extra header must end with a line break of its own, because the blank line that closes
        // the request is appended directly after them.
        http_request& c = connection();
        const std::string answer = exchange(c, "GET /" + path + " HTTP/1.1\r\nHost: pbx.test\r\nUser-Agent: " +
                                                   agent + "\r\n" + extra_headers + "\r\n");
        delete_connection(c.id);
        return answer;
    }

    std::string answer_with(const std::string& authorization, const std::string& path)
    {
        return get(path, "Authorization: " + authorization + "\r\n");
    }

    // Texts and extra texts of the stored log lines.
    static std::string logged()
    {
        std::string out;
        // The message list is shared with the logger, so it is read under its lock. The extra text
        // is included because it is where the text of a request is logged.
        log_lock.lock("logged", 1);
        for (const log_message& m : global_log.messages)
            out += str(m.text) + " | " + str(m.extra) + "\n";
        log_lock.unlock("logged", 2);
        return out;
    }

    int32_t phone = 0;
};

// Without a line break the whole answer is returned, so an empty answer gives empty text and a
// failed comparison instead of an exception.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string basic(const std::string& credentials) { return "Basic " + str(base64_encode(text(credentials), 0)); }

} // namespace

TEST_F(provisioning_test, files_are_refused_challenged_or_rendered)
{
    // Not a provisioning file.
    std::string answer = get("other.txt");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found");
    EXPECT_NE(answer.find("File other.txt not found"), std::string::npos) << answer;
    EXPECT_TRUE(env->log->has("7 HTTP: Error finding other.txt, Send back 404 Not Found to 192.0.2.10",
                              log_category_prov))
        << env->log->all();

    // An unknown phone on a file that needs authentication is challenged.
    answer = get("auth001122334455.xml");
    // The MAC is in neither the table nor the phones map. The challenge is Digest, as fake_extract
    // asks for it with "auth" files, and the realm is the product name from the settings.
    EXPECT_EQ(status_line(answer), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"Zantro PBX\""), std::string::npos) << answer;
    EXPECT_TRUE(render_vars.empty());

    // A known phone: rendered with its accounts, the type from rendering.
    answer = get("cfg00AABBCCDDEE.xml");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(answer.find("Content-Type: application/xml"), std::string::npos) << answer;
    // "<config/>" has 9 characters, so this compares the whole body at the end of the answer.
    EXPECT_EQ(answer.substr(answer.size() - 9), "<config/>");
    EXPECT_EQ(render_accounts, std::vector<int32_t>{alice});
    const std::vector<std::pair<const char*, std::string>> expected_vars = {
        {"mac", "00AABBCCDDEE"}, {"macauth", "false"}, {"rps", "rps-id"},      {"vendor", "Maker"},
        {"model", ""},           {"match", "match-http"}, {"ip", std::string("\xC0\x00\x02\x0A", 4)}, {"auth", "true"},
        {"https", "false"},      {"http", "true"},        {"filename", "cfg00AABBCCDDEE.xml"},
        {"content-type", "text/plain"}};
    for (const auto& [name, value] : expected_vars)
        EXPECT_EQ(render_var(name), value) << name;
    // The header variable starts with the request line; its first 29 characters run up to and
    // including "HTTP".
    EXPECT_EQ(render_var("header").substr(0, 29), "GET /cfg00AABBCCDDEE.xml HTTP");

    // An empty rendering: 404, or the challenge when rendering asks for it.
    rendered.clear();
    answer = get("cfg00AABBCCDDEE.xml");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found");
    EXPECT_NE(answer.find("File cfg00AABBCCDDEE.xml is empty"), std::string::npos) << answer;
    // The rendering is still empty; only the challenge variable set by fake_deliver turns the 404
    // into a 401.
    render_challenge = true;
    EXPECT_EQ(status_line(get("cfg00AABBCCDDEE.xml")), "HTTP/1.1 401 Unauthorized");
}

TEST_F(provisioning_test, phones_are_recorded_only_with_a_real_mac)
{
    struct case_ {
        const char* file;
        std::vector<std::string> calls;
        const char* mac; // the "mac" variable
    };
    const std::string d = std::to_string(domain);
    // The MAC of the file name counts, not the one in the User-Agent, which is the same in all
    // three cases. A MAC of zeros is noted but neither detected nor passed to the templates. An
    // unknown MAC is detected first and then noted. One that is in the table is only noted.
    const case_ cases[] = {
        {"cfg000000000000.xml", {"note " + d + " 000000000000"}, "(unset)"},
        {"cfg001122334455.xml",
         {"detect 001122334455 Maker Phone 00aabbccddee 192.0.2.10", "note " + d + " 001122334455"},
         "001122334455"},
        {"cfg00AABBCCDDEE.xml", {"note " + d + " 00AABBCCDDEE"}, "00AABBCCDDEE"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.file);
        // Both are cleared per case, or the calls would add up and "mac" could come from the case
        // before.
        pnp_calls.clear();
        render_vars.clear();
        get(k.file);
        EXPECT_EQ(pnp_calls, k.calls);
        EXPECT_EQ(render_var("mac"), k.mac);
    }
}

TEST_F(provisioning_test, authentication_decides_the_accounts_and_query_values_claim_nothing)
{
    // Another phone's credentials: rendered, but without accounts.
    answer_with(basic("00AABBCCDDEE:phone-pw"), "auth001122334455.xml");
    EXPECT_TRUE(render_accounts.empty());
    // An empty account list would also be seen if nothing had been rendered. This value proves
    // that the template was reached with the credentials accepted as a device's. The auth variable
    // is still "false", because they are not those of the phone the file belongs to.
    EXPECT_EQ(render_var("macauth"), "true");
    EXPECT_EQ(render_var("auth"), "false");

    // Only the phone's own device password counts as the phone's
    // authentication: an account's web password does not.
    answer_with(basic("40@pbx.test:alice-pw"), "auth001122334455.xml");
    // "false" and not "(unset)": the account's password is enough to have the file rendered, but
    // not to claim a device login.
    EXPECT_EQ(render_var("macauth"), "false");
    render_vars.clear();
    answer_with(basic("00AABBCCDDEE:phone-pw"), "auth001122334455.xml");
    EXPECT_EQ(render_var("macauth"), "true");

    // Credentials of a phone without an account and without a domain.
    const int32_t loose = tables::macs.create(false);
    tables::macs.set(loose, "adr", "00AABBCC0000", false, false);
    tables::macs.set(loose, "pass", "loose-pw", false, false);
    const std::string answer = answer_with(basic("00AABBCC0000:loose-pw"), "auth001122334455.xml");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Check Authorization");
    EXPECT_NE(answer.find("Check the password settings on your device"), std::string::npos) << answer;
    // TearDown removes only the fixture's own phone, so this row has to go here.
    tables::macs.remove(loose);

    // The query cannot choose the account nor claim an authentication.
    render_vars.clear();
    get("auth001122334455.xml?curr_user=" + std::to_string(alice) + "&macauth=true&challenge=true&rps=x");
    // The file needs authentication, and macauth=true in the query does not replace it: the
    // request ends before rendering.
    EXPECT_TRUE(render_vars.empty());
    get("cfg001122334455.xml?curr_user=" + std::to_string(alice) + "&macauth=true&vendor=x");
    // This file is rendered without authentication, so the query had its chance to reach the
    // templates. It neither adds alice as an account nor sets a variable: vendor stays unset and
    // macauth keeps the value from dispatch.
    EXPECT_TRUE(render_accounts.empty());
    EXPECT_EQ(render_var("macauth"), "false");
    EXPECT_EQ(render_var("vendor"), "(unset)");
    EXPECT_EQ(render_var("curr_user"), "(unset)");

    // The request text is logged with its credentials masked.
    env->log->clear();
    answer_with(basic("00AABBCCDDEE:phone-pw"), "cfg00AABBCCDDEE.xml");
    const std::string lines = logged();
    EXPECT_NE(lines.find("HTTP: Received request for file cfg00AABBCCDDEE.xml from 192.0.2.10 | GET /cfg"),
              std::string::npos)
        << lines;
    // Searches all stored lines for the encoded credentials, not just the request line, so a copy
    // in any other message fails the test too.
    EXPECT_EQ(lines.find(str(base64_encode(text("00AABBCCDDEE:phone-pw"), 0))), std::string::npos) << lines;
}

TEST_F(provisioning_test, app_requests_authenticate_the_device_by_its_mac)
{
    const auto app = [&](const char* agent, const std::string& authorization) {
        return get("app/status?x=1", authorization.empty() ? "" : "Authorization: " + authorization + "\r\n",
                   agent);
    };
    // Compared in full, so that a device without a MAC and one with an unknown MAC get exactly the
    // same answer.
    const std::string not_found = "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(app("Maker Phone", ""), not_found);
    EXPECT_EQ(app("Maker Phone 00:11:22:33:44:55", ""), not_found);
    // The dashes are skipped and the known phone is found, so it is asked for credentials. The
    // challenge is Basic with the domain's name as realm, unlike the Digest challenge for files.
    EXPECT_EQ(app("Maker Phone 00-AA-BB-CC-DD-EE", ""),
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pbx.test\"\r\nCache-Control: "
              "no-cache\r\nContent-Length: 0\r\n\r\n");
    // None of these requests may reach the script, since no device has logged in yet.
    EXPECT_TRUE(pnp_calls.empty());

    // Refusals count against the peer and are held back.
    struct case_ {
        const char* credentials;
        bool allowed;
    };
    // The refused cases come first and the good one last, so the last also shows that earlier
    // refusals by the same peer do not hold back a correct login.
    const case_ cases[] = {
        {"00AABBCCDDEE:wrong", false},
        {"00aabbccddee:phone-pw", false}, // the table's MAC is upper case
        {"00AABBCCDDEE", false},
        {"00AABBCCDDEE:phone-pw", true},
    };
    const address_port peer_address(shared_string("\xc0\x00\x02\x0a", 4), 40000);
    // pbx.test is the default domain: a refusal there weighs 16.
    const int32_t localhost = pbx::tables::domain_alias.create(false);
    pbx::tables::domain_alias.set(localhost, "domain", shared_string(domain), false, false);
    pbx::tables::domain_alias.set(localhost, "name", "localhost", true, false);
    // Counts the refusals so far, as the weight of the peer adds up over connections: 16, 32 and
    // 48 after the three refused cases.
    int failures = 0;
    for (const case_& k : cases) {
        SCOPED_TRACE(k.credentials);
        // The request is fed in directly instead of through get, because the held output and the
        // timer must be looked at before the connection is deleted.
        http_request& c = connection();
        c.on_input(text("GET /app/status HTTP/1.1\r\nHost: pbx.test\r\nUser-Agent: Maker 00:aa:bb:cc:dd:ee\r\n"
                        "Authorization: " +
                        basic(k.credentials) + "\r\n\r\n"),
                   0);
        if (k.allowed) {
            EXPECT_FALSE(c.output_held);
            const std::string answer = peer.read();
            EXPECT_EQ(status_line(answer), "HTTP/1.1 500 Internal Server Error");
            EXPECT_NE(answer.find("Content-Type: application/json\r\nContent-Length: 11\r\n"), std::string::npos)
                << answer;
            EXPECT_EQ(answer.substr(answer.size() - 11), "{\"ok\":true}");
        } else {
            ++failures;
            // The refusal exists but is kept back for 5 seconds, so the peer reads nothing yet.
            // Deleting the connection below drops it without waiting.
            EXPECT_TRUE(c.output_held);
            EXPECT_EQ(c.slowdown_timer.remaining_seconds(), 5);
            EXPECT_TRUE(peer.read().empty());
            EXPECT_EQ(failure_weight(peer_address, access_http), 16 * failures);
        }
        delete_connection(c.id);
    }
    // Only the accepted request arrived at the script. Its account is alice, taken from the user
    // column of the phone's row, and its base address is built from the Host header.
    ASSERT_EQ(pnp_calls.size(), 1u);
    EXPECT_EQ(pnp_calls[0], "jsApp " + std::to_string(domain) + " " + std::to_string(alice) +
                                " GET http://pbx.test /app/status []");

    // A status that the script sets is answered.
    app_status = 201;
    const std::string answer = app("Maker 00AABBCCDDEE", basic("00AABBCCDDEE:phone-pw"));
    EXPECT_EQ(status_line(answer), "HTTP/1.1 201 Ok");
}

// ---- real peers ----

namespace {

// A self-signed server certificate for the TLS listener, made once per
// build tree.
std::string tls_material()
{
    // The folder lies in the build tree and is reused by later runs. The script creates "done"
    // only if openssl succeeded, so a failed attempt does not leave a marker behind. The key has
    // no passphrase, which lets the test load it directly.
    const std::string dir = std::string(PBX_BINARY_DIR) + "/web_tls";
    const bool made = made_once::folder(
        dir, "done",
        {{"make.sh", "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                     "-subj /CN=pbx.test 2>/dev/null && touch done\n"}});
    // Empty text reports the failure, and the caller must check for it before it builds file paths
    // from the result.
    return made ? dir : std::string();
}

std::string fetch(test_server& server, const std::string& arguments)
{
    // exec replaces the shell, so the process that is waited for is curl itself. Its time limit
    // ends a transfer that hangs, and -S still prints an error message in spite of -s.
    peer::process p("exec curl -s -S --max-time 15 -A 'Maker Phone 00aabbccddee' " + arguments);
    // The server has to keep running while curl waits for it. p.wait(0) merely polls, so the loop
    // can go on serving until curl has ended.
    EXPECT_TRUE(server.run_until([&] { return p.wait(0); }, 20000)) << arguments;
    return p.output();
}

} // namespace

TEST_F(provisioning_test, curl_fetches_files_over_http_and_https_with_digest_when_asked)
{
    rendered = "<config phone=\"00AABBCCDDEE\"/>\n";
    {
        // The inner block ends the plain HTTP server before the TLS one is started.
        test_server server;
        server.on_accept = [](http_request& c) { c.set_timeout(60); };
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port);
        // curl prints the body alone, so the output must equal the rendered text, including its
        // quotes and the final line break.
        EXPECT_EQ(fetch(server, url + "/cfg00AABBCCDDEE.xml"), rendered);
        // Authentication is needed for an unknown phone: Digest with the
        // credentials of a phone.
        EXPECT_EQ(fetch(server, "-w '%{http_code}' -o /dev/null " + url + "/auth001122334455.xml"), "401");
        // With --digest, curl first sends the request without credentials, takes the challenge
        // from the 401 answer and repeats the request. This passes only if the server accepts a
        // response computed from its own challenge.
        EXPECT_EQ(fetch(server, "--digest -u 00AABBCCDDEE:phone-pw " + url + "/auth001122334455.xml"), rendered);
        EXPECT_EQ(render_var("macauth"), "true");
        // A wrong password gives 401 again. The body is discarded with -o, so the printed status
        // code is all that is compared.
        EXPECT_EQ(fetch(server, "-w '%{http_code}' -o /dev/null --digest -u 00AABBCCDDEE:wrong " + url +
                                    "/auth001122334455.xml"),
                  "401");
    }
    const std::string material = tls_material();
    ASSERT_FALSE(material.empty()) << "openssl could not make a certificate";
    certificate_record own;
    // The certificate is stored under the name "default" before the TLS listener is created, and
    // own stays in scope until the test ends.
    certificate_store_add(own, shared_string("default"), shared_string(), load_file(text(material + "/cert.pem")),
                          load_file(text(material + "/key.pem")));
    test_server server(true);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port);
    // The certificate is self-signed, so curl needs -k to accept it. The variables checked next
    // show that dispatch saw the scheme of the connection and passed it on both as https and to
    // fake_extract.
    EXPECT_EQ(fetch(server, "-k " + url + "/cfg00AABBCCDDEE.xml"), rendered);
    EXPECT_EQ(render_var("https"), "true");
    EXPECT_EQ(render_var("match"), "match-https");
}

} // namespace provisioning_test_cpp
