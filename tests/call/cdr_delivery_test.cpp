/*
 * Exercises the delivery of call detail records: the JSON document built from the call tables, the
 * HTTP post that carries it, and the recording uploads that a CDR server's answer may start. The
 * fixture gives each test a domain row and an empty web client. Tests of single functions compare
 * the returned text or the requests left queued, with no main loop running. The last two tests
 * start python3 servers and drive deliver_cdr through the main loop, so that queued requests are
 * really sent. The row id of the CDR links the document, the request context and the recordings
 * that may be uploaded.
 */
#include "call/cdr_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "call/wiring.h"
#include "call_rows.h"
#include "core/encoding.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace cdr_delivery_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

class cdr_delivery : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        // The web client's connections outlive a test, so they are reset before and after it.
        // Otherwise queued_requests would also list what another test left behind.
        net_test::reset_clients();
        domain_ = row(tables::domains, {{"name", "example.org"}});
    }
    void TearDown() override
    {
        net_test::reset_clients();
        call_rows::TearDown();
    }

    // The requests queued in the web client: "<address> <path> <upload file> <headers>".
    static std::vector<std::string> queued_requests()
    {
        // Walks the queues of all connections, so a request shows up here only while it has not
        // been taken off its queue. Tests that use this do not run the main loop.
        std::vector<std::string> out;
        for (const auto& [key, c] : webclient_connections)
            for (const web_request& r : c->queue) {
                std::string headers;
                for (const header_element& h : r.headers.elements)
                    headers += str(h.name) + "=" + str(h.value) + ";";
                // An empty upload file leaves two spaces between the path and the headers, as in
                // "cdr.test:443 /in  Content-Type=application/json;".
                out.push_back(str(r.address) + " " + str(r.path) + " " + str(r.upload_file) + " " + headers);
            }
        // The order of the connections means nothing to a test, so the lines are sorted, and
        // expected lists must be written in the same byte order: "cdr.test:443" comes before
        // "cdr.test:8080" because '4' is less than '8'.
        std::sort(out.begin(), out.end());
        return out;
    }

    // As a fixture member this is built before SetUp and destroyed after TearDown, so it spans
    // everything a test does with net_neighbours.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    int32_t domain_ = 0;
};

// Takes user name and password already joined by a colon. In Basic authentication the first colon
// separates them, so a password may hold one itself, as "pw:1" does below.
std::string basic(const std::string& user_password)
{
    return "Basic " + str(base64_encode(text(user_password), 0));
}

} // namespace

TEST_F(cdr_delivery, the_json_document_lists_the_call_in_order)
{
    // The quotes in the From make the escaping visible: "Ann" has to come out as \"Ann\" inside
    // the JSON string.
    const int32_t r = row(tables::cdr, {{"i", "j@pbx"}, {"f", "\"Ann\" <sip:40@example.org>"}, {"t", "<sip:41@x>"},
                                        {"w", ""}, {"r", "5"}, {"t0", "10.5"}, {"t1", "11.0"}, {"t2", "20.25"}});
    // The dtmf column holds two entries, each made of digits, a colon and a time. They become
    // {"date":"10.100","dtmf":"12"} and {"date":"11.005","dtmf":"\"x"}, so the quote in the second
    // has to be escaped too.
    row(tables::cdre, {{"cid", "j@pbx"}, {"i", "e1"}, {"o", "in"}, {"idle", "3"}, {"s", "10.6"},
                       {"dtmf", "12:10.100 \"x:11.005"}});
    // Two trunk legs, the first with an empty code and the second with "486". The document gives
    // code as a number, 0 for the empty text, while cost stays a string.
    row(tables::cdrt, {{"cid", "j@pbx"}, {"k", ""}, {"u", "0.6"}});
    row(tables::cdrt, {{"cid", "j@pbx"}, {"k", "486"}});
    row(tables::cdri, {{"cid", "j@pbx"}, {"y", "ring"}});
    const int32_t rec = row(tables::recs, {{"c", "j@pbx"}, {"t", "10.7"}, {"f", "recordings/j.wav"}});
    // A leg of another call, which must not appear among the extension legs.
    row(tables::cdre, {{"cid", "other"}});

    const std::string system = str(installation_id());
    // Compared as one string, so the order of the members, the quoting and the treatment of empty
    // columns are all fixed here. Columns that were not entered appear as "", except for code,
    // which is 0, and dtmf, which is [].
    const std::string expected =
        "{\"version\":\"66.0\",\"system\":\"" + system +
        "\",\"domain\":\"example.org\",\"callid\":\"j@pbx\",\"from\":\"\\\"Ann\\\" <sip:40@example.org>\","
        "\"to\":\"<sip:41@x>\",\"wuc\":\"\",\"rating\":\"5\",\"start\":\"10.5\",\"connect\":\"11.0\","
        "\"end\":\"20.25\","
        "\"recordings\":[{\"id\":" + num(rec) + ",\"time\":\"10.7\",\"file\":\"recordings/j.wav\",\"account\":\"\","
        "\"account-name\":\"\",\"extension\":\"\",\"extension-name\":\"\"}],"
        "\"trunklegs\":[{\"direction\":\"\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\","
        "\"trunk\":\"\",\"trunk-name\":\"\",\"cost\":\"0.6\",\"start\":\"\",\"connect\":\"\",\"end\":\"\",\"code\":0,"
        "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],\"extension\":\"\",\"extension-name\":\"\","
        "\"codec\":\"\",\"mos\":\"\"},"
        "{\"direction\":\"\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\","
        "\"trunk\":\"\",\"trunk-name\":\"\",\"cost\":\"\",\"start\":\"\",\"connect\":\"\",\"end\":\"\",\"code\":486,"
        "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],\"extension\":\"\",\"extension-name\":\"\","
        "\"codec\":\"\",\"mos\":\"\"}],"
        "\"extensionlegs\":[{\"callid\":\"e1\",\"from\":\"\",\"to\":\"\",\"direction\":\"in\",\"extension\":\"\","
        "\"extension-name\":\"\",\"redirect\":\"\",\"idle\":\"3\",\"start\":\"10.6\",\"connect\":\"\",\"end\":\"\","
        "\"ipadr\":\"\",\"quality\":\"\",\"type\":\"\",\"read\":\"\",\"deleted\":\"\",\"cmc\":\"\","
        "\"dtmf\":[{\"date\":\"10.100\",\"dtmf\":\"12\"},{\"date\":\"11.005\",\"dtmf\":\"\\\"x\"}],\"codec\":\"\"}],"
        "\"states\":[{\"type\":\"ring\",\"from\":\"\",\"to\":\"\",\"language\":\"\",\"start\":\"\","
        "\"durationivr\":\"\",\"durationring\":\"\",\"durationtalk\":\"\",\"durationhold\":\"\","
        "\"durationidle\":\"\",\"reason\":\"\",\"account\":\"\",\"account-name\":\"\",\"extension\":\"\","
        "\"extension-name\":\"\"}]}";
    EXPECT_EQ(str(cdr_json(domain_, r)), expected);

    // No legs, and a login CDR without call id.
    const int32_t bare = row(tables::cdr, {{"i", "bare@pbx"}});
    // Without matching rows the four lists stay in the document as empty arrays, so a receiver
    // finds the same members for every call.
    const std::string b = str(cdr_json(domain_, bare));
    EXPECT_NE(b.find("\"recordings\":[],\"trunklegs\":[],\"extensionlegs\":[],\"states\":[]}"), std::string::npos) << b;
    const int32_t login = row(tables::cdr, {{"i", ""}, {"w", "Shift true"}});
    EXPECT_NE(str(cdr_json(domain_, login)).find("\"callid\":\"\","), std::string::npos);
}

TEST_F(cdr_delivery, the_system_id_is_stable_hex)
{
    const std::string id = str(installation_id());
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(str(installation_id()), id);
    // It stands for the machine and the data directory, not for either in the clear.
    std::ifstream machine("/etc/machine-id");
    std::string machine_id;
    machine >> machine_id;
    // Where /etc/machine-id cannot be read, machine_id stays empty and the comparison is passed
    // over. Otherwise its first 32 characters, as many as the id has, must differ from the id.
    EXPECT_TRUE(machine_id.empty() || id != machine_id.substr(0, 32));
}

TEST_F(cdr_delivery, dtmf_histories)
{
    // The cases fix how a history is cut up. Spaces separate entries, and two in a row give an
    // entry with both values empty. An entry without a colon, such as "#", has digits but no date.
    // In the last case the date ends at the second colon and the x is dropped, while the quote and
    // the backslash are escaped. The result has no brackets around it.
    struct case_ {
        const char* history;
        const char* json;
    } cases[] = {
        {"", ""},
        {"5:1700000000.123", "{\"date\":\"1700000000.123\",\"dtmf\":\"5\"}"},
        {"1:1.001 2:2.002", "{\"date\":\"1.001\",\"dtmf\":\"1\"},{\"date\":\"2.002\",\"dtmf\":\"2\"}"},
        {"1:1.001  #", "{\"date\":\"1.001\",\"dtmf\":\"1\"},{\"date\":\"\",\"dtmf\":\"\"},{\"date\":\"\",\"dtmf\":\"#\"}"},
        {"a\"b\\c:9.009:x", "{\"date\":\"9.009\",\"dtmf\":\"a\\\"b\\\\c\"}"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(dtmf_history_json(text(c.history))), c.json) << c.history;
}

TEST_F(cdr_delivery, the_cdr_post_carries_credentials_only_with_a_user_name)
{
    const int32_t r = row(tables::cdr, {{"i", "p@pbx"}});
    net_test::dns_table["cdr.test"] = {"127.0.0.1", ""};
    // "webcdr" stands for plain HTTP and "webcdrs" for HTTPS, which also gives the port when the
    // address names none: "cdr.test/in" goes to port 443. The main loop does not run, so both
    // requests stay queued for inspection.
    post_cdr_http(domain_, r, text("webcdr"), text("cdr.test:8080/cdr"), text("alice"), text("pw:1"));
    post_cdr_http(domain_, r, text("webcdrs"), text("cdr.test/in"), shared_string(), shared_string());
    // Without a user name there is no Authorization header at all, rather than one with empty
    // credentials.
    EXPECT_EQ(queued_requests(),
              (std::vector<std::string>{"cdr.test:443 /in  Content-Type=application/json;",
                                        "cdr.test:8080 /cdr  Content-Type=application/json;Authorization=" +
                                            basic("alice:pw:1") + ";"}));
    // The context is what upload_requested_recordings later gets as its first argument. It has to
    // carry the credentials, the CDR row and the origin, since the answer itself tells none of
    // them. The origin is written with its port even where the address had none.
    std::vector<std::string> contexts;
    for (const auto& [key, c] : webclient_connections)
        for (const web_request& q : c->queue)
            contexts.push_back(str(q.context));
    std::sort(contexts.begin(), contexts.end());
    EXPECT_EQ(contexts, (std::vector<std::string>{
                            "{\"username\":\"\",\"password\":\"\",\"cobj\":" + num(r) + ",\"origin\":\"https://cdr.test:443\"}",
                            "{\"username\":\"alice\",\"password\":\"pw:1\",\"cobj\":" + num(r) +
                                ",\"origin\":\"http://cdr.test:8080\"}"}));
}

// What a CDR server's answer may start: only the call's own recordings,
// with the credentials only for the CDR server's own origin.
TEST_F(cdr_delivery, requested_uploads_are_limited_to_the_calls_recordings)
{
    test_support::log_capture log(log_category_webclient, 4);
    const int32_t r = row(tables::cdr, {{"i", "u@pbx"}});
    // Both files are in the recordings table, but the second belongs to another call. The check
    // therefore has to go by the call id and not just by whether the file is known.
    row(tables::recs, {{"c", "u@pbx"}, {"f", "recordings/u.wav"}});
    row(tables::recs, {{"c", "other@pbx"}, {"f", "recordings/other.wav"}});
    const std::string auth = "Authorization=" + basic("al:pw") + ";";
    const std::string context = "{\"username\":\"al\",\"password\":\"pw\",\"cobj\":" + num(r) + ",\"origin\":\"%s\"}";
    // Builds a context of the same shape as post_cdr_http stores, with the origin of the case in
    // place of %s.
    auto ctx = [&](const std::string& origin) {
        std::string c = context;
        c.replace(c.find("%s"), 2, origin);
        return text(c);
    };
    // In order: a recording of the call; a 404 answer; an object where a list is needed; a
    // recording of another call; a file that is no recording; another host, which gets the file
    // but no credentials; plain HTTP to the host and port that were reached over HTTPS, which is
    // refused; and a URL whose scheme and host differ only in upper and lower case, which counts
    // as the same origin because its missing port becomes 443.
    struct case_ {
        int status;
        std::string origin;
        std::string upload;
        std::vector<std::string> queued;
        const char* logged;
    } cases[] = {
        {201, "http://cdr.test:80", "[{\"file\":\"recordings/u.wav\",\"url\":\"http://cdr.test/up\"}]",
         {"cdr.test:80 /up recordings/u.wav Content-Type=audio/wav;" + auth}, nullptr},
        {404, "http://cdr.test:80", "[{\"file\":\"recordings/u.wav\",\"url\":\"http://cdr.test/up\"}]", {}, nullptr},
        {201, "http://cdr.test:80", "{\"file\":\"recordings/u.wav\"}", {}, nullptr},
        {201, "http://cdr.test:80", "[{\"file\":\"recordings/other.wav\",\"url\":\"http://cdr.test/up\"}]", {},
         "4 Refusing to upload recordings/other.wav for http://cdr.test:80: not a recording of the call"},
        {201, "http://cdr.test:80", "[{\"file\":\"/etc/passwd\",\"url\":\"http://cdr.test/up\"}]", {},
         "4 Refusing to upload /etc/passwd for http://cdr.test:80: not a recording of the call"},
        {201, "http://cdr.test:80", "[{\"file\":\"recordings/u.wav\",\"url\":\"http://evil.test/up\"}]",
         {"evil.test:80 /up recordings/u.wav Content-Type=audio/wav;"},
         "4 Uploading recordings/u.wav to http://evil.test/up without the CDR credentials: another server"},
        {201, "https://cdr.test:443", "[{\"file\":\"recordings/u.wav\",\"url\":\"http://cdr.test:443/up\"}]", {},
         "4 Refusing to upload recordings/u.wav to http://cdr.test:443/up: the CDR server was reached over HTTPS"},
        {201, "https://cdr.test:443", "[{\"file\":\"recordings/u.wav\",\"url\":\"HTTPS://CDR.test/up\"}]",
         {"CDR.test:443 /up recordings/u.wav Content-Type=audio/wav;" + auth}, nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(num(c.status) + " " + c.origin + " " + c.upload);
        // Queued requests and log lines would add up from case to case, so both are cleared first.
        net_test::reset_clients();
        log.clear();
        upload_requested_recordings(ctx(c.origin), shared_string(), shared_string(), c.status,
                                    text("{\"upload\":" + c.upload + "}"), header_list());
        EXPECT_EQ(queued_requests(), c.queued);
        // A null entry demands that no level 4 line was logged, so a case cannot pass while a
        // refusal or warning goes unnoticed.
        if (c.logged)
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        else
            EXPECT_EQ(log.lines(4), std::vector<std::string>{});
    }
    // Once the CDR row is gone, nothing of it is uploaded.
    net_test::reset_clients();
    // The context names the CDR by row id and holds no call id, so without the row there is
    // nothing to match recordings against. The answer asks for the same upload as the first case,
    // which did queue a request.
    tables::cdr.remove(r);
    upload_requested_recordings(ctx("http://cdr.test:80"), shared_string(), shared_string(), 200,
                                text("{\"upload\":[{\"file\":\"recordings/u.wav\",\"url\":\"http://cdr.test/up\"}]}"),
                                header_list());
    EXPECT_TRUE(queued_requests().empty());
}

// ---- real peers ----

namespace {

// A CA and a certificate for "localhost" that it signed, made once per test
// tree; empty when openssl failed. The CA carries the name under which
// trusted_test_ca enters it into the certificate store.
std::string localhost_tls()
{
    // Test processes may run side by side, so the script holds a lock through file descriptor 9
    // while it looks for "done" and makes the keys. With set -e it ends at the first openssl
    // command that fails, before "done" is touched, and the next call starts over. The server
    // certificate carries localhost as subjectAltName, which host name checks go by.
    const std::string dir = PBX_BINARY_DIR "/cdr_localhost_tls";
    const std::string script =
        "set -e; mkdir -p " + dir + "; cd " + dir + "; exec 9>lock; flock 9;"
        "if [ ! -f done ]; then "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=N4-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null;"
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30"
        " -extfile ext 2>/dev/null;"
        "touch done; fi";
    return peer::run(script, "").ok ? dir : std::string();
}

// Runs the HTTP peer as a child process for a given number of requests. The upload text reaches
// the shell in single quotes and must not contain one itself. A tls_dir adds the server's
// certificate and key to the arguments.
struct cdr_server {
    cdr_server(int requests, const std::string& upload, const std::string& tls_dir = "")
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/call/cdr_http_peer.py " + std::to_string(requests) + " '" +
               upload + "'" + (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        // The peer reports "port N" on its first line, and substr(5) skips the word and the space.
        // With any other first line port stays 0, which the tests assert against before they go
        // on.
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

// Runs the main loop until no request is left in the web client.
void run_web_client() { net_test::run_until_web_clients_idle(15000); }

} // namespace

// python3's http.server takes the CDR, parses it with json.loads, asks for
// the recording and receives it with the CDR credentials; the wired upload
// answer logs the result.
TEST_F(cdr_delivery, python_http_server_takes_the_cdr_and_the_recording)
{
    wire_call();
    test_support::log_capture log(log_category_webclient, 7);
    net_test::dns_table["localhost"] = {"127.0.0.1", ""};
    std::filesystem::create_directories("recordings");
    // The recording row holds the same relative path, so the file has to exist under the working
    // directory. Its nine bytes come back at the end of the peer's upload lines.
    std::ofstream("recordings/r1.wav", std::ios::binary) << "RIFF-wave";
    const int32_t r = row(tables::cdr, {{"i", "web@pbx"}, {"t0", "1.0"}});
    row(tables::recs, {{"c", "web@pbx"}, {"f", "recordings/r1.wav"}});
    row(tables::cdrt, {{"cid", "web@pbx"}, {"k", ""}});
    row(tables::cdrt, {{"cid", "web@pbx"}, {"k", "503"}});

    // Three requests are expected: the CDR and two uploads, as settings.xml is no recording of the
    // call. The port is known only once the peer runs, so the URLs carry {port} and are passed on
    // unchanged for the peer to fill in.
    cdr_server server(3, "{\"upload\":[{\"file\":\"recordings/r1.wav\",\"url\":\"http://localhost:{port}/up\"},"
                         "{\"file\":\"settings.xml\",\"url\":\"http://localhost:{port}/steal\"},"
                         "{\"file\":\"recordings/r1.wav\",\"url\":\"http://127.0.0.1:{port}/elsewhere\"}]}");
    ASSERT_GT(server.port, 0);
    // The destination and credentials come from the system settings here; the HTTPS test below
    // takes them from the domain's columns.
    ctrl_write_setting(setting_soap_cdr_adr, text("webcdr://localhost:" + num(server.port) + "/cdr"));
    ctrl_write_setting(setting_soap_cdr_username, "alice");
    ctrl_write_setting(setting_soap_cdr_password, "s3cret");

    deliver_cdr(domain_, r);
    run_web_client();
    // Uploads are queued only when the CDR's answer has been handled, so a second run picks up
    // requests that the first may have left.
    run_web_client();

    const std::string cdr_line = server.peer.line();
    // After the credentials come the version, the call id, the codes of the two trunk legs (""
    // read as 0, then 503) and the recording files.
    EXPECT_EQ(cdr_line, "cdr|application/json|" + basic("alice:s3cret") + "|66.0|web@pbx|0,503|recordings/r1.wav");
    std::vector<std::string> uploads = {server.peer.line(), server.peer.line()};
    // The two uploads may arrive in either order.
    std::sort(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads, (std::vector<std::string>{"upload|/elsewhere|audio/wav|None|RIFF-wave",
                                                 "upload|/up|audio/wav|" + basic("alice:s3cret") + "|RIFF-wave"}));
    EXPECT_EQ(log.count("7 Uploading recording recordings/r1.wav returned 200"), 2) << log.all();
}

// The same over HTTPS to "localhost", with the scheme in upper case.
TEST_F(cdr_delivery, python_ssl_server_takes_the_cdr_over_https)
{
    const std::string dir = localhost_tls();
    ASSERT_FALSE(dir.empty());
    // Stays alive to the end of the test, because the CA has to be trusted while the main loop
    // performs the handshake.
    net_test::trusted_test_ca trust(dir);
    test_support::log_capture log(log_category_webclient, 9);
    log.also(log_category_tls, 9);
    net_test::dns_table["localhost"] = {"127.0.0.1", ""};
    const int32_t r = row(tables::cdr, {{"i", "tls@pbx"}});
    // The answer asks for no upload, so the peer serves a single request.
    cdr_server server(1, "{}", dir);
    ASSERT_GT(server.port, 0);
    // The scheme is accepted in mixed case and without slashes after the colon.
    tables::domains.set(domain_, "cdr_adr", text("WebCDRS:localhost:" + num(server.port) + "/cdr"), false, false);
    tables::domains.set(domain_, "cdr_user", "dom", false, false);
    tables::domains.set(domain_, "cdr_pass", "pw", false, false);
    deliver_cdr(domain_, r);
    run_web_client();
    // The call has neither trunk legs nor recordings, so the last two fields are empty.
    EXPECT_EQ(server.peer.line(), "cdr|application/json|" + basic("dom:pw") + "|66.0|tls@pbx||")
        << log.all();
}

} // namespace cdr_delivery_test_cpp
