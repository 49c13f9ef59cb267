/*
 * Feeds raw HTTP request text to the web dispatcher and checks which handler it reaches, what is
 * answered, and what stays behind on the connection, in the session and in the log. The fixture
 * swaps handlers for lambdas that note themselves through call() in web_calls, while exchange()
 * passes a request to a connection and returns the answer text. Tests walk tables of cases, with a
 * new connection per case where nothing may carry over and a shared one where the carry-over
 * itself is tested. Masking of secrets and the user agent word are tested as plain functions, and
 * one test lets curl talk to a running test_server.
 */
#include "web/request_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/deflate.h"
#include "core/inflate.h"
#include "db/schema.h"
#include "dispatch_fixture.h"
#include "support/run_peer.h"
#include "web/request_log.h"

namespace request_dispatch_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

const std::string host_line = "Host: pbx.test\r\n";

// Extra headers must come as whole lines, each with its CRLF, because only the blank line that
// ends the block is added here.
std::string get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\n" + host_line + headers + "\r\n";
}

// Content-Length is counted from the body, so a case can change its body freely. As in get, extra
// headers must bring their own CRLF.
std::string post(const std::string& target, const std::string& type, const std::string& body,
                 const std::string& headers = "")
{
    return "POST " + target + " HTTP/1.1\r\n" + host_line + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

std::string cookie(const char* id) { return std::string("Cookie: session=") + id + "\r\n"; }

// What a browser says of a request of the exchange's own pages: a link's
// Referer, a form's Origin.
const std::string from_own_link = "Referer: http://pbx.test/usr_index.htm\r\n";
const std::string from_own_form = "Origin: http://pbx.test\r\n";

// An AJAX request of the web interface: the extension check.
const std::string ajax_page = "/ajax.htm?action=verify_extension&extension=1";

// Prepares the rows, files, pages and handlers that the case tables refer to. The handlers are
// lambdas without captures that leave a text in web_calls, so the order of the texts is the order
// in which the dispatcher asked them.
class request_dispatch_test : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        settings[setting_soap_trusted_ip] = "localhost";
        settings[setting_sms_provider] = "twilio";
        // With this prefix /sms and /sms/12 are callbacks, while /sms/<row>/<token>.jpg asks for
        // the media of a chat row.
        settings[setting_sms_recv_prefix] = "sms";
        const int32_t row = tables::chat.create(false);
        // A media path must repeat this text: /sms/<row>/abc.jpg is answered with MEDIA as
        // image/jpeg, /sms/<row>/abd.jpg with 404.
        tables::chat.set(row, "p", "abc", false);
        tables::chat.set(row, "t", "MEDIA", false);
        tables::chat.set(row, "c", "image/jpeg", false);
        media_row = row;
        // This row has no token. The path /sms/<row>/.jpg carries an empty one, and the two must
        // not count as equal, or the content SECRET would be sent; the case expects 404.
        const int32_t bare = tables::chat.create(false);
        tables::chat.set(bare, "t", "SECRET", false);
        bare_row = bare;
        std::filesystem::create_directories("tftp");
        // The two files differ in size to reach both ways of sending: these 9 bytes are part of
        // the dispatcher's own answer, while the 240000 bytes of big.bin are handed to
        // send_disk_file.
        std::ofstream("tftp/cfg.txt") << "tftp file";
        std::ofstream("tftp/big.bin") << std::string(240000, 'b');
        // Stands for the provisioning lookup and notes each question, also those it declines. An
        // expected "pnp?" entry without a "provision" entry therefore means that the dispatcher
        // asked and went on. A case without any "pnp?" entry was decided before the question:
        // cfg.php would match here, yet its case expects no call at all.
        web_dispatch.match_pnp_request = [](const shared_string& host, const shared_string& path,
                                            const shared_string&, shared_string& file) {
            call("pnp? " + str(host) + " " + str(path));
            // A match needs the start "cfg" and the ending .xml or .php: "cfg000000000001.xml"
            // passes, "cfg.txt" does not. The length is tested before the endings because size() -
            // 4 would wrap around for the three letters "cfg", and compare would then throw.
            const std::string p = str(path);
            if (p.rfind("cfg", 0) != 0 || p.size() < 4 ||
                (p.compare(p.size() - 4, 4, ".xml") != 0 && p.compare(p.size() - 4, 4, ".php") != 0))
                return false;
            file = path;
            return true;
        };
        // One page in the store, for every domain.
        store_page("lang/page.htm", "<p>stored</p>", 0, 0, "Mon, 01-Jan-2024 00:00:00 GMT");
        // A style sheet of the domain, stamped "x".
        store_page("css/a.css", "serve css/a.css for the domain", domain, 0, "x");
        web_dispatch.ajax_verify_extension = [](const shared_string& value, const shared_string& in_domain) {
            call("ajax verify_extension " + str(value) + " " + str(in_domain));
            return shared_string("<ajax/>");
        };
        // A voicemail of alice; its audio is answered by the range sender.
        message_row = tables::messages.create(false);
        // The message belongs to alice, the user of the session "user1" that asks for it by row
        // number. The case /message.wav gives no type or id, so it ends as an ordinary page and
        // never gets to the range sender.
        tables::messages.set(message_row, "filename", "msg.wav", false, false);
        tables::messages.set(message_row, "user", shared_string(alice), false, false);
        web_dispatch.send_audio_range = [](http_request& c, const shared_string& file) {
            call("audio " + str(file));
            answer_named(c, "audio");
            return true;
        };
        // The administrator "b" with the password "right".
        const int32_t admin = tables::admins.create(false);
        tables::admins.set(admin, "name", "b", false, false);
        tables::admins.set(admin, "password", "right", false, false);
        // App requests look for the device's MAC in the user agent.
        web_dispatch.extract_mac_address = [](const shared_string& text, const shared_string& separators) {
            // The empty result means that no device was found. The dispatcher then tries the next
            // separator, which is why the app case expects three entries, with none, with a colon
            // and with a hyphen, before its 403.
            call("mac in " + str(text) + " [" + str(separators) + "]");
            return shared_string();
        };
        web_dispatch.send_disk_file = [](http_request& c, const shared_string& path, const shared_string& type) {
            call("disk " + str(path) + " " + str(type));
            answer_named(c, "disk");
        };
    }

    // A session of the user alice, logged in, and one not logged in.
    void user_sessions()
    {
        session("user1", session_user, alice);
        session("anon", session_none);
    }

    // The tables choose the row numbers at run time, so the cases build their paths from these
    // members instead of fixed numbers.
    int32_t media_row = 0;
    int32_t message_row = 0;
    int32_t bare_row = 0;
};

} // namespace

// The whole list of calls is compared, not just the last one. A request that reaches a second
// handler, skips a question or asks in another order fails, so moving a branch of the dispatcher
// shows up here.
TEST_F(request_dispatch_test, each_request_reaches_its_one_handler_in_order)
{
    struct case_ {
        const char* what;
        std::string request;
        const char* remote;
        std::vector<std::string> calls;
        std::string answer_has; // empty: nothing is sent
    };
    // Short names for the numbers as text, since they appear inside paths and expected calls. For
    // example, the recording case expects "connected leg " followed by alice's number.
    const std::string a = std::to_string(alice), d = std::to_string(domain);
    const std::string m = std::to_string(media_row), b = std::to_string(bare_row);
    // Gives the question expected for requests that carry the usual Host line. The HEAD case sends
    // no Host, so its text is written out with an empty host, which leaves two blanks in a row.
    auto pnp = [](const std::string& path) { return "pnp? pbx.test " + path; };
    const case_ cases[] = {
        {"ACME challenge", get("/.well-known/acme-challenge/tok1"), "192.0.2.10",
         {"acme /.well-known/acme-challenge/tok1"}, "application/octet-stream\r\n\r\nkey-authorization"},
        {"status line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "192.0.2.10", {}, ""},
        {"REST", get("/rest/user/40?x=1", "Content-Type: text/plain\r\n"), "192.0.2.10",
         {"rest GET /rest/user/40 [] [text/plain] pbx.test [x=1]"}, "\r\n\r\nrest"},
        {"app interface", get("/app/call?to=1", "User-Agent: App/1\r\nAuthorization: Basic eA==\r\n"), "192.0.2.10",
         // Credentials for a device that is not known fail like a wrong
         // password.
         {"mac in App/1 []", "mac in App/1 [:]", "mac in App/1 [-]"}, "403 Forbidden\r\nCache-Control: no-cache\r\n"},
        {"provisioning", get("/cfg000000000001.xml?mac=1", "User-Agent: PhoneMaker T46 2.1\r\n"), "192.0.2.10",
         {"pnp? pbx.test cfg000000000001.xml",
          "provision cfg000000000001.xml body= host=pbx.test http_host=pbx.test http_scheme=http:// mac=1 "
          "resource=/cfg000000000001.xml?mac=1 user-agent=PhoneMaker T46 2.1"},
         "\r\n\r\nprovision"},
        {"no provisioning: dom_", get("/dom_cfg.xml"), "192.0.2.10", {}, "302 Moved Temporarily"},
        {"no provisioning: reg_", get("/reg_cfg.xml"), "192.0.2.10", {}, "302 Moved Temporarily"},
        {"no provisioning: .php", get("/cfg.php"), "192.0.2.10", {}, "302 Moved Temporarily"},
        {"no provisioning: welcome.htm", get("/welcome.htm"), "192.0.2.10",
         {"serve welcome.htm for the domain"}, "serve welcome.htm"},
        {"no provisioning: a session", get("/cfg000000000001.xml", cookie("user1")), "192.0.2.10",
         {"serve cfg000000000001.xml for alice"}, "serve cfg000000000001.xml"},
        {"SMS callback", post("/sms", "text/plain", "From=1"), "192.0.2.10",
         {"pnp? pbx.test sms", "sms POST sms [From=1]"},
         "application/json\r\nContent-Length: 4\r\n\r\ntrue"},
        {"SMS callback, two fields", get("/sms/12"), "192.0.2.10", {"pnp? pbx.test sms/12", "sms GET sms/12 []"},
         "\r\n\r\ntrue"},
        {"MMS media", get("/sms/" + std::to_string(media_row) + "/abc.jpg"), "192.0.2.10", {pnp("sms/" + m + "/abc.jpg")},
         "Content-Type: image/jpeg\r\n\r\nMEDIA"},
        {"MMS media head", "HEAD /sms/" + m + "/abc.jpg HTTP/1.1\r\n\r\n", "192.0.2.10",
         {"pnp?  sms/" + m + "/abc.jpg"},
         "Content-Type: image/jpeg\r\n\r\n"},
        {"MMS media, wrong token", get("/sms/" + m + "/abd.jpg"), "192.0.2.10", {pnp("sms/" + m + "/abd.jpg")},
         "404 Not Found"},
        {"MMS media, row without token", get("/sms/" + b + "/.jpg"), "192.0.2.10", {pnp("sms/" + b + "/.jpg")},
         "404 Not Found"},
        {"SOAP, trusted", post("/", "text/xml; charset=utf-8", "<x/>"), "127.0.0.1",
         {"soap type=0 domain=" + d + " [<x/>]"}, "application/xml\r\nContent-Length: 7\r\n\r\n<soap/>"},
        {"SOAP, trusted, session", post("/", "application/xml", "<x/>", cookie("user1")), "127.0.0.1",
         {"soap type=3 domain=" + d + " [<x/>]"}, "<soap/>"},
        {"SOAP, trusted, empty body", post("/", "text/xml", ""), "127.0.0.1", {},
         "HTTP/1.1 200 \r\nContent-Type: application/xml\r\nContent-Length: 0\r\n\r\n"},
        {"SOAP, untrusted: a page request", post("/", "text/xml", "<x/>"), "192.0.2.10",
         {"serve welcome.htm for the domain"}, "serve welcome.htm"},
        {"JSON, trusted", post("/", "application/json", "{}"), "127.0.0.1", {"json access=0 [{}]"}, "\r\n\r\n{}"},
        {"JSON, untrusted", post("/", "application/json", "{}"), "192.0.2.10", {"json access=4 [{}]"}, "{}"},
        {"robots.txt", get("/robots.txt"), "192.0.2.10", {pnp("robots.txt"), "serve robots.txt for the domain"},
         "serve robots.txt"},
        {"TFTP folder", get("/tftp/cfg.txt"), "192.0.2.10", {pnp("tftp/cfg.txt")},
         "Content-Type: application/octet-stream\r\n\r\ntftp file"},
        {"TFTP folder, large file", get("/tftp/big.bin"), "192.0.2.10",
         {pnp("tftp/big.bin"), "disk tftp/big.bin application/octet-stream"},
         "disk"},
        {"TFTP folder, missing file", get("/tftp/none.txt"), "192.0.2.10", {pnp("tftp/none.txt")}, "404 Not Found"},
        {"TFTP folder, unsafe name", get("/tftp/../pbx.xml"), "192.0.2.10", {"pnp? pbx.test tftp/../pbx.xml"},
         "302 Moved Temporarily"},
        {"TFTP user agent", get("/cfg.txt", "User-Agent: PhoneMaker T46 2.1\r\n"), "192.0.2.10",
         {"pnp? pbx.test cfg.txt"}, "\r\n\r\ntftp file"},
        // A stored page is a page to the browser, not a download.
        {"page store", get("/lang/page.htm"), "192.0.2.10", {"pnp? pbx.test lang/page.htm"},
         "Last-Modified: Mon, 01-Jan-2024 00:00:00 GMT\r\nCache-Control: public\r\nContent-Type: "
         "text/html\r\n\r\n<p>stored</p>"},
        {"page store, no content", get("/lang/other.htm"), "192.0.2.10", {"pnp? pbx.test lang/other.htm"},
         "302 Moved Temporarily"},
        {"call button page", get("/usr_callbutton.htm"), "192.0.2.10", {"serve usr_callbutton.htm for the domain"},
         "serve usr_callbutton.htm"},
        {"loop", get("/x.cgi"), "192.0.2.10", {"pnp? pbx.test x.cgi"}, "500 Loop Detected"},
        {"post.htm without a session", get("/post.htm?user=a"), "192.0.2.10", {"pnp? pbx.test post.htm"},
         "Please use parameters \"user\", \"pass\" and \"file\""},
        {"ajax.htm, session", get(ajax_page, cookie("user1")), "192.0.2.10", {"ajax verify_extension 1 " + d},
         "<ajax/>"},
        {"ajax.htm, no session", get(ajax_page), "192.0.2.10", {"pnp? pbx.test ajax.htm"},
         "Location: /welcome.htm\r\n"},
        {"action page", get("/remote_call.htm?dest=1"), "192.0.2.10", {"pnp? pbx.test remote_call.htm"},
         "401 Unauthorized\r\nWWW-Authenticate: "},
        {"Basic login", get("/usr_index.htm?auth=BASIC"), "192.0.2.10", {},
         "401 Unauthorized\r\nWWW-Authenticate: Basic realm="},
        {"administrator form, right", get("/x.htm?page=a&username=b&password=right"), "192.0.2.10",
         {"pnp? pbx.test x.htm", "serve a for the domain"}, "Set-Cookie: session="},
        {"administrator form, wrong", get("/x.htm?page=a&username=b&password=wrong"), "192.0.2.10",
         {"pnp? pbx.test x.htm"}, "Location: /welcome.htm\r\n"},
        {"open page without a session", get("/fcmlogin.htm"), "192.0.2.10",
         {"pnp? pbx.test fcmlogin.htm", "serve fcmlogin.htm for the domain"}, "serve fcmlogin.htm"},
        {"open folder without a session", get("/css/a.css", "If-Modified-Since: x\r\n"), "192.0.2.10", {},
         "HTTP/1.1 304 Not Modified\r\n"},
        {"session page without a session", get("/usr_index.htm"), "192.0.2.10", {}, "Location: /welcome.htm\r\n"},
        {"session page, GET", get("/usr_index.htm", cookie("user1")), "192.0.2.10",
         {"serve usr_index.htm for alice"}, "serve usr_index.htm"},
        {"session page, GET with parameters", get("/usr_index.htm?tab=2&templates=1", cookie("user1") + from_own_link),
         "192.0.2.10", {"form templates tab=2 templates=1", "serve usr_index.htm for alice"},
         "serve usr_index.htm"},
        {"session page, form post",
         post("/usr_index.htm?tab=2", "application/x-www-form-urlencoded", "tab=3&x=1&templates=1", cookie("user1") + from_own_form),
         "192.0.2.10", {"form templates tab=3 templates=1 x=1", "serve usr_index.htm for alice"},
         "serve usr_index.htm"},
        {"session page, multipart",
         post("/usr_index.htm", "multipart/form-data; boundary= b0undary ; x=1",
              "--b0undary\r\nContent-Disposition: form-data; name=\"templates\"\r\n\r\n1\r\n--b0undary--\r\n",
              cookie("user1") + from_own_form),
         "192.0.2.10", {"form templates templates=1", "serve usr_index.htm for alice"}, "serve usr_index.htm"},
        {"session page, other method", "DELETE /usr_index.htm HTTP/1.1\r\n" + host_line + cookie("user1") + "\r\n",
         "192.0.2.10", {},
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/html\r\nContent-Length: 29\r\n\r\n"
         "<html>Unknown request</html>\n"},
        {"session page, recording command", get("/usr_index.htm?rec=on", cookie("user1") + from_own_link), "192.0.2.10",
         {"connected leg " + a, "serve usr_index.htm for alice"}, "serve usr_index.htm"},
        {"recording command needs a login", get("/usr_index.htm?rec=on", cookie("anon")), "192.0.2.10",
         {"serve welcome.htm for the domain"}, "serve welcome.htm"},
        {"audio page", get("/audio.wav?type=voicemail&id=" + std::to_string(message_row), cookie("user1")),
         "192.0.2.10", {"audio msg.wav"}, "audio"},
        {"audio page that falls back", get("/message.wav", cookie("user1")), "192.0.2.10",
         {"serve message.wav for alice"}, "serve message.wav"},
        {"not logged in: open page", get("/makecall.js", cookie("anon")), "192.0.2.10",
         {"serve makecall.js for the domain"}, "serve makecall.js"},
        {"not logged in: login form", get("/usr_index.htm", cookie("anon")), "192.0.2.10",
         {"serve welcome.htm for the domain"}, "serve welcome.htm"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Cases change sessions: the right administrator form makes one, and a form post with an
        // Origin can pin user1. Clearing the map and making both sessions again keeps a case
        // independent of its place in the table.
        session_map.clear();
        user_sessions();
        web_calls.clear();
        http_request& c = connection(k.remote);
        const std::string answer = exchange(c, k.request);
        EXPECT_EQ(calls_and_page(answer), k.calls);
        // An empty text is a demand of its own: the request that is really a status line must get
        // no answer, not even an error.
        if (k.answer_has.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_NE(answer.find(k.answer_has), std::string::npos) << answer;
        }
        // Exactly one answer.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
        delete_connection(c.id);
    }
}

// After a page the connection holds neither a session id nor an account, so a kept connection does
// not carry the login on by itself. The AJAX and REST cases show the opposite: there both stay set
// after the answer.
TEST_F(request_dispatch_test, session_pages_leave_the_connection_unbound)
{
    user_sessions();
    struct case_ {
        std::string request;
        bool unbound;
    };
    const case_ cases[] = {
        {get("/usr_index.htm", cookie("user1")), true},
        {get("/usr_index.htm?tab=1", cookie("user1")), true},
        {get("/welcome.htm", cookie("anon")), true},
        {get(ajax_page, cookie("user1")), false},
        {get("/rest/x", cookie("user1")), false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.request);
        http_request& c = connection();
        exchange(c, k.request);
        // Id and account are checked separately because they must be cleared together; an account
        // left without its session id would still name alice.
        EXPECT_EQ(c.session_id.empty(), k.unbound);
        EXPECT_EQ(c.account == 0, k.unbound);
        delete_connection(c.id);
    }
}

// The version decides whether the connection closes; the answers say
// "HTTP/1.0" or "HTTP/1.1", never another word of the request.
TEST_F(request_dispatch_test, the_version_decides_whether_the_connection_closes)
{
    // An empty version means a request line that ends after the target, and an empty connection
    // means that no Connection header is sent at all.
    struct case_ {
        const char* version;
        const char* connection;
        bool close;
        const char* answered;
    };
    // Only 1.0 closes by its number. 2.0 and 0.9 stay open and are answered as 1.1, a "close"
    // anywhere in the Connection list closes in any letter case, and a word that is no HTTP
    // version closes too.
    const case_ cases[] = {
        {"HTTP/1.0", "", true, "HTTP/1.0"},
        {"HTTP/1.1", "", false, "HTTP/1.1"},
        {"HTTP/2.0", "", false, "HTTP/1.1"},
        {"HTTP/0.9", "", false, "HTTP/1.1"},
        {"HTTP/1.1", "close", true, "HTTP/1.1"},
        {"HTTP/1.1", "Keep-Alive, Close", true, "HTTP/1.1"},
        {"HTTP/1.1", "keep-alive", false, "HTTP/1.1"},
        // No version, or none of HTTP/1.x: read as an old request and closed.
        {"", "", true, "HTTP/1.1"},
        {"<script>", "", true, "HTTP/1.1"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.version) + " " + k.connection);
        http_request& c = connection();
        const std::string extra = *k.connection ? std::string("Connection: ") + k.connection + "\r\n" : "";
        // The blank before the version is left out together with the version; otherwise the
        // request line would end in a blank and test a different shape.
        const std::string answer =
            exchange(c, std::string("GET /robots.txt") + (*k.version ? " " : "") + k.version + "\r\n" + host_line +
                            extra + "\r\n");
        EXPECT_EQ(c.close_after_answer, k.close);
        // The connection stores the word it answers with, not the one it received, so "<script>"
        // is already gone here.
        EXPECT_EQ(str(c.version), k.answered);
        // Nine characters are the eight of "HTTP/1.1" and the blank behind them, so a longer
        // version word would not pass as equal.
        EXPECT_EQ(answer.substr(0, 9), std::string(k.answered) + " ") << answer;
        delete_connection(c.id);
    }
}

TEST_F(request_dispatch_test, the_cookie_binds_the_session_id_before_its_first_hyphen)
{
    session("abc", session_user, alice);
    // id is what the connection must hold afterwards, and bound says whether a session was found
    // under it. The two can differ: for "abd" the id is kept, but no such session exists, so
    // ajax.htm does not run and the account stays 0.
    struct case_ {
        const char* cookie;
        const char* id;
        bool bound;
    };
    // The value is trimmed and cut at its first hyphen, so "abc-def" finds the session "abc". The
    // name matches in any letter case but must match whole: "sessions" is another cookie.
    const case_ cases[] = {
        {"a=1; session=abc-def", "abc", true},
        {"session= abc ;b=2", "abc", true},
        {"Session=abc", "abc", true},
        {"sessions=abc", "", false},
        {"session=abd", "abd", false},
        {"", "", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.cookie);
        web_calls.clear();
        http_request& c = connection();
        exchange(c, get(ajax_page, *k.cookie ? std::string("Cookie: ") + k.cookie + "\r\n" : ""));
        // ajax.htm answers only with a session and leaves it bound.
        EXPECT_EQ(str(c.session_id), k.id);
        // The test for an empty list comes first because back() must not be called on an empty
        // vector, and the unbound cases may leave it empty.
        EXPECT_EQ(!web_calls.empty() && web_calls.back().rfind("ajax", 0) == 0, k.bound);
        EXPECT_EQ(c.account, k.bound ? alice : 0);
        delete_connection(c.id);
    }
}

TEST_F(request_dispatch_test, session_requests_refresh_the_session_and_see_the_previous_parameters)
{
    settings[setting_session_timeout] = "900";
    session("user1", session_user, alice);
    http_request& c = connection();
    exchange(c, get("/usr_index.htm?first=1", cookie("user1")));
    // This call would make a new session if the id were gone, so it is the values below, not the
    // lookup, that show the request reached the session made above. The reference is used again
    // after the second request, which must keep the same session alive.
    web_session& s = find_or_create_session(shared_string("user1"));
    EXPECT_EQ(s.expiry_timer.remaining_seconds(), 900);
    // "filename" keeps the target with its parameters but without the leading slash, while page
    // further down holds the bare name.
    EXPECT_EQ(str(s.get("filename")), "usr_index.htm?first=1");
    EXPECT_EQ(str(s.get("host")), "pbx.test");
    EXPECT_EQ(str(s.get("scheme")), "http://");
    EXPECT_EQ(str(s.page), "usr_index.htm");
    // The first request had nothing before it.
    EXPECT_TRUE(s.last_parameters.empty());
    // The parameters move on by one request: first=1 goes to the session as the previous ones, and
    // second=2 takes its place on the connection.
    exchange(c, get("/usr_index.htm?second=2", cookie("user1")));
    // The second sees the variables of the first.
    EXPECT_EQ(vars_text(s.last_parameters), "first=1");
    EXPECT_EQ(vars_text(c.vars), "second=2");
}

// A logged-in session remembers the first acceptable Origin, either the exchange's own or one from
// the allowed list. Later requests with another Origin get 403 before any handler runs, while
// requests without the header pass. Only /rest/system/session may replace the remembered one, and
// only with an acceptable one.
TEST_F(request_dispatch_test, the_origin_pins_a_logged_in_session)
{
    settings[setting_allowed_origins] = "https://portal.example";
    // One request and the state it must leave. pinned_after is checked after refused steps as
    // well, because a refusal must not change what the session remembers.
    struct step {
        std::string target;
        std::string origin; // empty: no Origin header
        bool forbidden;
        std::string pinned_after;
    };
    struct case_ {
        const char* what;
        int type;
        std::vector<step> steps;
    };
    // In the second case the order carries the point: once the session resource has moved the pin
    // to portal.example, even the exchange's own origin is refused. In the third the foreign
    // origin is refused while nothing is pinned yet, and the pin stays empty until an allowed
    // origin comes.
    const case_ cases[] = {
        {"own origin pins, another is refused, none passes", session_user,
         {{ajax_page, "http://pbx.test", false, "http://pbx.test"},
          {ajax_page, "http://evil.test", true, "http://pbx.test"},
          {ajax_page, "", false, "http://pbx.test"},
          {ajax_page, "http://pbx.test", false, "http://pbx.test"}}},
        {"the session resource re-pins to an allowed origin", session_user,
         {{ajax_page, "http://pbx.test", false, "http://pbx.test"},
          {"/rest/system/session", "https://portal.example", false, "https://portal.example"},
          {ajax_page, "http://pbx.test", true, "https://portal.example"}}},
        {"a foreign origin never pins", session_user,
         {{ajax_page, "http://evil.test", true, ""},
          {"/rest/system/session", "http://evil.test", true, ""},
          {ajax_page, "https://portal.example", false, "https://portal.example"}}},
        {"a session not logged in is not pinned", session_none,
         {{ajax_page, "http://evil.test", false, ""}, {ajax_page, "http://pbx.test", false, ""}}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        session_map.clear();
        // The steps of a case share this one session, so each starts from the pin the step before
        // it left. The connection is new in each step, which shows that the pin lives in the
        // session.
        session("s1", k.type, alice);
        for (const step& st : k.steps) {
            SCOPED_TRACE(st.target + " " + st.origin);
            // A new capture for each step lets the count below mean this step alone; a refusal
            // logged by an earlier step would otherwise be counted too.
            env->log.emplace(log_category_webserver, 9);
            web_calls.clear();
            http_request& c = connection();
            const std::string answer =
                exchange(c, get(st.target, cookie("s1") + (st.origin.empty() ? "" : "Origin: " + st.origin + "\r\n")));
            if (st.forbidden) {
                EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\nContent-Type: \r\nContent-Length: 0\r\n", 0), 0u)
                    << answer;
                EXPECT_TRUE(web_calls.empty());
                // The line names the refused origin and then the pinned one. Where nothing is
                // pinned yet, it ends right after "like ".
                EXPECT_EQ(env->log->count("2 Request from domain " + st.origin + " is not the same like " +
                                          str(find_or_create_session(shared_string("s1")).origin)),
                          1)
                    << env->log->all();
            } else {
                EXPECT_EQ(answer.find("403"), std::string::npos) << answer;
                // Exactly one call proves that the step got through to its handler, which the
                // absence of a 403 alone would not show.
                EXPECT_EQ(web_calls.size(), 1u);
            }
            EXPECT_EQ(str(find_or_create_session(shared_string("s1")).origin), st.pinned_after);
            delete_connection(c.id);
        }
    }
}

TEST_F(request_dispatch_test, header_lines_are_read_as_the_general_lookup_reads_them)
{
    // Header blocks of unusual shape: the dispatcher must see the same
    // Origin and Cookie as every later reader of the block, or a session
    // would be bound or checked by lines that others read differently.
    struct case_ {
        const char* what;
        std::string block; // behind the request line
        std::string origin;
        bool forbidden;
    };
    // The line end decides how a blank at the start of a line is read. Behind CRLF it continues
    // the value, so " .test" becomes part of the Origin, which then no longer equals the own
    // origin and is refused. Behind a lone LF it starts a new line, so " Origin:" counts as a
    // header. A line "Origin" without a colon is the first of its name and gives an empty value,
    // although a full one follows.
    const case_ cases[] = {
        {"an empty line inside the block", "Host: pbx.test\n\r\nCookie: session=s1\r\nOrigin: http://evil.test\r\n",
         "http://evil.test", true},
        {"lines ended by LF alone", "Host: pbx.test\nCookie: session=s1\nOrigin: http://pbx.test\r\n", "http://pbx.test",
         false},
        {"a blank-led line behind an LF is a line of its own",
         "Host: pbx.test\r\nCookie: session=s1\r\nX: 1\n Origin: http://evil.test\r\n", "http://evil.test", true},
        {"a folded value", "Host: pbx.test\r\nOrigin: http://pbx\r\n .test\r\nCookie: session=s1\r\n",
         "http://pbx\r\n .test", true},
        {"a line that is only the name counts first", "Origin\r\nHost: pbx.test\r\nOrigin: http://evil.test\r\n",
         "", false},
        {"names with blanks before the colon, any case", "Host : pbx.test\r\nCOOKIE: session=s1\r\nORIGIN:http://pbx.test  \r\n",
         "http://pbx.test", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        session_map.clear();
        session("s1", session_user, alice);
        http_request& c = connection();
        // The request is put together by hand because get() would add its own Host line in front,
        // and these blocks must be read exactly as written.
        const std::string answer = exchange(c, "GET " + ajax_page + " HTTP/1.1\r\n" + k.block + "\r\n");
        EXPECT_EQ(str(c.origin), k.origin);
        // Ties the dispatcher's own reading to the general lookup. The expected text above alone
        // would not notice if both were changed but in different ways.
        EXPECT_EQ(str(c.origin), header(c.headers, "Origin"));
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden", 0) == 0, k.forbidden) << answer;
        delete_connection(c.id);
    }
}

TEST_F(request_dispatch_test, answers_carry_the_cors_lines_of_their_own_request)
{
    // Two requests on one connection: the second, without Origin, must not
    // answer with the first one's, whichever branch answers it.
    for (const std::string& second : {get("/.well-known/acme-challenge/tok1"), get("/robots.txt")}) {
        SCOPED_TRACE(second);
        http_request& c = connection();
        const std::string first = exchange(c, get("/robots.txt", "Origin: http://pbx.test\r\n"));
        EXPECT_NE(first.find("Access-Control-Allow-Origin: http://pbx.test\r\n"), std::string::npos) << first;
        const std::string answer = exchange(c, second);
        // Checked before the missing lines, so that an error answer, which might lack them for
        // other reasons, does not pass.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
        // The common start of the names is searched, so no CORS line at all may be left, not just
        // the one with the origin.
        EXPECT_EQ(answer.find("Access-Control"), std::string::npos) << answer;
        delete_connection(c.id);
    }
}

TEST_F(request_dispatch_test, accept_encoding_takes_only_a_bare_deflate)
{
    struct case_ {
        const char* header;
        const char* stored;
    };
    // An entry counts only if it is the word "deflate" once the blanks around it are removed.
    // "deflate;q=0.5" therefore stores nothing, while "br,deflate,gzip" stores "deflate".
    const case_ cases[] = {
        {"gzip, deflate", "deflate"}, {"deflate;q=0.5", ""}, {" deflate ", "deflate"},
        {"gzip", ""},                 {"", ""},              {"br,deflate,gzip", "deflate"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.header);
        http_request& c = connection();
        // Acts as the choice of an earlier request. Without it, the cases that expect an empty
        // text would pass even if the dispatcher never reset the field.
        c.accept_encoding = "deflate";
        exchange(c, get("/robots.txt", *k.header ? std::string("Accept-Encoding: ") + k.header + "\r\n" : ""));
        EXPECT_EQ(str(c.accept_encoding), k.stored);
        delete_connection(c.id);
    }
}

// An exception from a handler must not escape the dispatcher. It is logged, and a 500 is sent only
// if nothing was answered yet, since a second answer behind the first would be read as the reply
// to the next request.
TEST_F(request_dispatch_test, a_failing_handler_gets_500_unless_it_answered)
{
    struct case_ {
        const char* target;
        bool answer_first;
        const char* log;
    };
    const case_ cases[] = {
        {"/rest/x?token=secret1", false, "1 REST API threw exception"},
        {"/rest/x", true, "1 REST API threw exception"},
        {"/app/x", false, "1 API threw exception"},
    };
    // Static, so that the lambda below can read it without a capture; the loop sets it anew before
    // each request.
    static bool answer_first = false;
    auto thrower = [](http_request& c) {
        if (answer_first)
            answer_named(c, "partial");
        throw std::runtime_error("script failed");
    };
    // The REST handler takes more parameters than thrower and cannot use that local object without
    // capturing it. A static pointer needs no capture, and thrower converts to it because it
    // captures nothing itself.
    static void (*throw_now)(http_request&) = nullptr;
    throw_now = thrower;
    web_dispatch.rest_dispatch = [](http_request& c, const shared_string&, const shared_string&, const shared_string&,
                                    const shared_string&, const shared_string&, const shared_string&) { throw_now(c); };
    // An app request fails where it looks for the device.
    web_dispatch.extract_mac_address = [](const shared_string&, const shared_string&) -> shared_string {
        throw std::runtime_error("script failed");
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.target);
        test_support::log_capture script(log_category_script, 1);
        answer_first = k.answer_first;
        http_request& c = connection();
        const std::string answer = exchange(c, get(k.target));
        if (k.answer_first) {
            EXPECT_EQ(answer.find("500"), std::string::npos) << answer;
        } else {
            // The whole answer is compared, so the text of the exception, "script failed", cannot
            // slip into it. The 69 is the length of the JSON body and must change with its
            // wording.
            EXPECT_EQ(answer,
                      "HTTP/1.1 500 Internal Server Error\r\nCache-Control: no-cache\r\nContent-Type: application/json\r\n"
                      "Content-Length: 69\r\n\r\n"
                      R"({"error":"internal","reason":"The resource failed; the log says why"})");
        }
        EXPECT_EQ(script.count(k.log), 1) << script.all();
        // The first target carries token=secret1; the log line about the failure may not repeat
        // it.
        EXPECT_EQ(script.all().find("secret1"), std::string::npos);
        // The connection stays usable.
        EXPECT_NE(find_connection(c.id), nullptr);
        delete_connection(c.id);
    }
}

TEST_F(request_dispatch_test, provisioning_starts_from_empty_variables)
{
    http_request& c = connection();
    exchange(c, get("/x.htm?secret=1&page=2"));
    // Shows that the variables really stay on the connection after the answer. Without this check
    // the test could pass merely because there was nothing to carry over.
    EXPECT_EQ(vars_text(c.vars), "page=2 secret=1");
    web_calls.clear();
    exchange(c, get("/cfg000000000001.xml?mac=1"));
    // Stops the test here if an entry is missing, because the next lines read index 1. The first
    // entry is the "pnp?" question, the second the provisioning call with all its variables
    // written out.
    ASSERT_EQ(web_calls.size(), 2u);
    EXPECT_EQ(web_calls[1].find("secret"), std::string::npos) << web_calls[1];
    EXPECT_EQ(web_calls[1].find("page"), std::string::npos) << web_calls[1];
}

TEST_F(request_dispatch_test, request_log_lines_hide_credentials_and_session_ids)
{
    session("s3cr3tsessionid00000", session_user, alice);
    http_request& c = connection();
    // The secrets travel in four places: parameters of the target, Authorization, the session
    // cookie and Proxy-Authorization. The harmless user=40 and x=1 stand between them to show that
    // masking does not swallow its neighbours.
    exchange(c, get("/usr_index.htm?user=40&password=hunter2&token=tok3n&x=1",
                    "Authorization: Basic cGhvbmU6cHc=\r\nCookie: a=1; session=s3cr3tsessionid00000\r\n"
                    "Proxy-Authorization: Digest x\r\n"));
    // Every stored line with its extra text.
    std::string all;
    // The stored messages are read under the log's lock, and their extra text is joined in, since
    // a secret kept there would not appear in the line itself.
    log_lock.lock("test", 1);
    for (const log_message& m : global_log.messages)
        all += str(m.text) + "\n" + str(m.extra) + "\n";
    log_lock.unlock("test", 2);
    EXPECT_EQ(env->log->count("9 Request /usr_index.htm?user=40&password=***&token=***&x=1"), 1) << all;
    // Only the start of the session id is searched, without its closing zeros, so an id logged in
    // shortened form would be found as well.
    for (const char* secret : {"hunter2", "tok3n", "cGhvbmU6cHc=", "s3cr3tsessionid", "Digest x"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    EXPECT_NE(all.find("Authorization: ***"), std::string::npos) << all;
    EXPECT_NE(all.find("Cookie: ***"), std::string::npos) << all;
}

TEST(request_log, secrets_are_masked_wherever_a_field_starts)
{
    struct case_ {
        const char* text;
        const char* masked;
    };
    // A field starts at the beginning of the text, after a blank or after ?, & or ;, and its name
    // decides. "a=password=1" stays because the name is "a". "mb_pin" is masked, but "spin",
    // "pinned" and "mapping" merely contain the letters. With "name=auth&value=md5" it is the
    // value field that is masked, because the field before it names a secret. A masked header
    // loses its folded second line too.
    const case_ cases[] = {
        {"/a?password=x&b=1", "/a?password=***&b=1"},
        {"PASS=1&Login_Password=2&auth=3&authorization=4&token=5&tokens=6",
         "PASS=***&Login_Password=***&auth=***&authorization=***&token=***&tokens=***"},
        {"GET /x?a=1;pass=2 HTTP/1.1", "GET /x?a=1;pass=*** HTTP/1.1"},
        // Every name that holds a password, PIN, secret or token: the
        // fields of the account and settings forms.
        {"mypassword=1&password_x=2&admin_pass0=3&web_pass=4&mb_pin=5&pin=6&provpass2=7&sip_secret=8",
         "mypassword=***&password_x=***&admin_pass0=***&web_pass=***&mb_pin=***&pin=***&provpass2=***&"
         "sip_secret=***"},
        {"name=auth&value=md5&spin=1&pinned=2&mapping=3", "name=auth&value=***&spin=1&pinned=2&mapping=3"},
        {"a=password=1", "a=password=1"},
        // The signature of a signed mailbox link, in a request line and as
        // a bare path; other message paths keep theirs.
        {"GET /rest/user/40%40pbx.test/message/7/20300101000000/abc123def?x=1 HTTP/1.1",
         "GET /rest/user/40%40pbx.test/message/7/20300101000000/***?x=1 HTTP/1.1"},
        {"/rest/user/40/message/7/20300101000000/.abc.def", "/rest/user/40/message/7/20300101000000/***"},
        {"/rest/user/40/message/7", "/rest/user/40/message/7"},
        {"/rest/user/40/messages/7/a/b", "/rest/user/40/messages/7/a/b"},
        {"Host: x\r\nauthorization:  Basic abc\r\n continued\r\nCookie:s=1\r\nX: pass=2\r\n",
         "Host: x\r\nauthorization: ***\r\nCookie: ***\r\nX: pass=***\r\n"},
        {"nothing here", "nothing here"},
        // Fields without a name, and a CR inside a line: nothing to hide,
        // and the scan ends.
        {"/?=1&=&token=2", "/?=1&=&token=***"},
        {"Host:\r pbx.test\r\n", "Host:\r pbx.test\r\n"},
        {"a?#;pass=1", "a?#;pass=***"},
        {"", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(str(mask_request_secrets(shared_string(k.text))), k.masked);
    }
}

TEST(request_dispatch, user_agent_product_words)
{
    struct case_ {
        const char* agent;
        const char* word;
    };
    // The word is the run of letters at the start, in lower case: "PhoneMaker T46 2.1" stops at
    // the blank and "abc/2" at the slash. A text that begins with a digit, like "9", gives an
    // empty word.
    const case_ cases[] = {{"PhoneMaker T46 2.1", "phonemaker"}, {"Yealink-SIP/1", "yealink"},
                           {"abc/2", "abc"},                     {"Grandstream2000", "grandstream"},
                           {"", ""},                             {"9", ""}};
    for (const case_& k : cases)
        EXPECT_EQ(str(user_agent_product_word(shared_string(k.agent))), k.word) << k.agent;
}

TEST_F(request_dispatch_test, requests_are_counted)
{
    // The counter belongs to the whole process, so earlier tests have already raised it and only
    // the difference means anything.
    const uint64_t before = http_requests_handled;
    http_request& c = connection();
    // Three messages arrive in one piece, so the dispatcher must go on to the next without waiting
    // for new data. The third is a status line, which gets no answer but still counts.
    exchange(c, get("/robots.txt") + get("/robots.txt") + "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(http_requests_handled - before, 3u);
}

TEST_F(request_dispatch_test, curl_binds_sessions_follows_the_welcome_redirect_and_inflates)
{
    session("curlsession", session_user, alice);
    // Pages long enough to be worth deflating: alice's own copy, and the
    // copy of every domain that a request to the bare address sees.
    auto long_page = [](const std::string& first_line) {
        // Lines are added until the page has at least 3000 characters. The repeated text deflates
        // well, which the size check at the end of the test depends on.
        std::string page = first_line + "\n";
        while (page.size() < 3000)
            page += "<p>a line of the page to fill it</p>\n";
        return page;
    };
    store_page("usr_index.htm", long_page("page usr_index.htm for alice"), domain, alice);
    store_page("welcome.htm", long_page("page welcome.htm for every domain"));
    test_server server;
    struct case_ {
        const char* options;
        const char* target;
        std::string starts;
    };
    // The second cookie has "-suffix" behind the id, which is cut off at the hyphen, so it finds
    // the same session as the first. The last two have no valid session: curl follows the
    // redirect, and the stored welcome page must arrive.
    const case_ cases[] = {
        {"-b session=curlsession", "/usr_index.htm", "page usr_index.htm for alice"},
        {"-b session=curlsession-suffix --compressed", "/usr_index.htm", "page usr_index.htm for alice"},
        {"-L", "/usr_index.htm", "page welcome.htm for every domain"},
        {"-L -b session=unknown", "/ajax.htm?action=1", "page welcome.htm for every domain"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.options);
        // With exec, curl takes the place of the shell, so the process waited for is curl itself.
        // The -w text puts the final address and the number of bytes received on a last line
        // behind the page, where the checks below look for them.
        peer::process client(std::string("exec curl -s -w '\\n%{url_effective} %{size_download}' ") + k.options +
                             " http://127.0.0.1:" + std::to_string(server.port) + k.target);
        // Server and test share this thread of control: run_until serves while the condition asks,
        // without blocking, whether curl has ended. Waiting for curl outright would leave its
        // request unanswered.
        ASSERT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
        const std::string out = client.output();
        EXPECT_EQ(out.rfind(k.starts, 0), 0u) << out;
        if (std::string(k.options).find("-L") != std::string::npos) {
            // The blank behind the name comes from the -w text, so this matches the address where
            // curl ended and not a mention within the page.
            EXPECT_NE(out.find("/welcome.htm "), std::string::npos) << out;
        }
        if (std::string(k.options).find("--compressed") != std::string::npos) {
            // Fewer bytes came over the wire than the page has.
            const size_t blank = out.rfind(' ');
            // The page has at least 3000 characters, so fewer than 1000 bytes can only mean a
            // deflated body. The check of the first line above shows that curl could inflate it
            // again.
            EXPECT_LT(std::stoul(out.substr(blank + 1)), 1000u) << out;
        }
    }
}

// A REST answer follows its own request's Accept-Encoding, never the choice an
// earlier request left on the connection.
TEST_F(request_dispatch_test, a_rest_answer_is_deflated_only_when_its_own_request_accepts_it)
{
    // Replaces the handler by one that answers through send_rest_response, because the choice to
    // deflate is made on that way.
    test_support::seam_override rest(web_dispatch.rest_dispatch,
                                     [](http_request& c, const shared_string&, const shared_string&,
                                        const shared_string&, const shared_string&, const shared_string&,
                                        const shared_string&) {
                                         c.send_rest_response(200, shared_string("Ok"),
                                                              shared_string("application/json"),
                                                              shared_string("{\"a\":1}"));
                                     });
    struct case_ {
        const char* headers;
        bool deflated;
    };
    // In order, on one connection.
    const case_ cases[] = {
        {"Accept-Encoding: gzip, deflate\r\n", true},
        {"", false},
        {"Accept-Encoding: deflate\r\n", true},
        {"Accept-Encoding: gzip\r\n", false},
    };
    // One connection serves all four requests on purpose, and accepting and not accepting
    // alternate. A choice left over from the request before would give the wrong form in the
    // second and the fourth.
    http_request& c = connection();
    for (const case_& k : cases) {
        SCOPED_TRACE(k.headers);
        const std::string answer = exchange(c, get("/rest/x", k.headers));
        EXPECT_EQ(answer.find("Content-Encoding: deflate") != std::string::npos, k.deflated) << answer;
        // Header and body must agree: the plain JSON may not be found when the answer claims to be
        // deflated, and must be found when it does not.
        EXPECT_EQ(answer.find("{\"a\":1}") == std::string::npos, k.deflated) << answer;
    }
    delete_connection(c.id);
}

} // namespace request_dispatch_test_cpp
