// The first hour of a REST client in the running exchange: telmond of this
// build on a data directory of the exchange fixture, asked by curl over
// loopback as docs/rest.md tells a new user to ask it (a login with the
// password's digest, a session cookie, a domain and two extensions). Every
// answer carries a Content-Type, and every refusal says in its body what
// went wrong.
#include <gtest/gtest.h>

#include <string>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace refusals_program_test_cpp {

using exchange::read_file;
using rest_test::body_of;
using rest_test::header_of;
using rest_test::status_line;

// Walks one session through curl: a login with a digest, then a table of requests that create a
// domain and its extensions and run into refusals on the way. The session cookie and the Origin
// header are prepared once and combined for each case. Every answer is checked for its status and
// a Content-Type, then for its body where the case gives one. The log is read at the end, after
// the exchange has stopped.
class refusals_program : public exchange::data_test {
protected:
    refusals_program() : data_test("rest_refusals") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
};

TEST_F(refusals_program, curl_walks_the_reference_session_and_every_refusal_says_why)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    // Drops the six characters of "admin:", leaving the password that the digest is made of.
    const std::string password = admin.substr(6);
    // The exchange's own origin, port included, as a browser would send it from one of its pages.
    const std::string origin = "http://127.0.0.1:" + std::to_string(data_.http);

    // The login of the reference: md5sum makes the digest.
    const peer::result digest = peer::run("md5sum", password);
    ASSERT_TRUE(digest.ok);
    // md5sum prints 32 hex digits and then the name of its input, which is cut off here.
    const std::string md5 = digest.out.substr(0, 32);
    const std::string jar = dir_ + "/jar";
    // The -c option writes the session cookie into the jar, from which the later requests take it
    // with -b. The value sent is the user name, a space and the digest.
    const std::string login = curl("-c '" + jar + "' -H 'Content-Type: application/json' -d '{\"name\":\"auth\","
                                   "\"value\":\"admin " + md5 + "\"}'",
                                   "/rest/system/session");
    ASSERT_EQ(status_line(login), "HTTP/1.1 200 Ok") << login;
    // Twenty characters of session id and the two quotes around them.
    ASSERT_EQ(body_of(login).size(), 22u) << login << password << " " << md5; // the session id as a JSON string
    const std::string cookie = "-b '" + jar + "'";
    // Two forms of the same session. Reading works with the cookie alone, but a POST without this
    // Origin is refused, as the second case of the table shows with "other_site".
    const std::string acts = cookie + " -H 'Origin: " + origin + "'";
    // Begins with a space so that it can be appended to the other options. Without it curl -d
    // sends its default form type, which two of the malformed bodies use on purpose.
    const std::string json = " -H 'Content-Type: application/json'";
    EXPECT_NE(body_of(curl(cookie, "/rest/system/session")).find("\"type\":\"admin\""), std::string::npos);

    // An empty body leaves the check at status and Content-Type. One ending in a colon is a
    // prefix, for refusals whose reason is not fixed here, and other bodies must match in full.
    // Give each refusal a body, since an empty one also skips the JSON check.
    struct case_ {
        const char* what;
        std::string arguments;
        const char* path;
        const char* status;
        // The whole body, or, for a refusal, its start up to the reason.
        std::string body;
    };
    // The cases share one exchange and depend on their order. The domain comes first, then
    // extensions 40 and 41, and 41 again gives the conflict. With two extensions present a limit
    // of 2 is full, so 42 is refused. The requests as user 40 need the password set when that
    // extension was created, and 41 is deleted last. Positions in the JSON errors count from 1:
    // the 'h' of hello is at byte 1.
    const case_ cases[] = {
        {"a new domain", acts + json + " -d '[\"example.com\"]'", "/rest/system/domains", "200 Ok", "\"ok\""},
        {"the cookie from no page of the exchange", cookie + json + " -d '[\"x.example\"]'", "/rest/system/domains",
         "403 Forbidden", R"({"error":"other_site","reason":)"},
        {"a domain from JSON that is no list", acts + json + " -d '{\"name\":\"x.example\"}'", "/rest/system/domains",
         "400 Bad Request", R"({"error":"not_a_list","reason":)"},
        {"a domain from no JSON", acts + " -d 'example.org'", "/rest/system/domains", "400 Bad Request",
         R"({"error":"malformed_json","reason":"Malformed JSON: unexpected 'e' at byte 1"})"},
        {"extension 40", acts + json + " -d '{\"type\":\"extensions\",\"account_ext\":\"40\",\"web_pass\":\"secret-40\"}'",
         "/rest/domain/example.com/addacc", "200 Ok", "{}"},
        {"extension 41", acts + json + " -d '{\"type\":\"extensions\",\"account_ext\":\"41\"}'",
         "/rest/domain/example.com/addacc", "200 Ok", "{}"},
        {"a name in use", acts + json + " -d '{\"type\":\"extensions\",\"account_ext\":\"41\"}'",
         "/rest/domain/example.com/addacc", "409 Conflict", R"({"created":[],"error":"user_exists","account":"41"})"},
        {"the body hello as curl -d sends it", acts + " -d hello", "/rest/domain/example.com/addacc",
         "400 Bad Request", R"({"error":"malformed_json","reason":"Malformed JSON: unexpected 'h' at byte 1"})"},
        {"JSON cut short", acts + json + " -d '{\"type\":'", "/rest/domain/example.com/addacc", "400 Bad Request",
         R"({"error":"malformed_json","reason":"Malformed JSON: the text ends inside a value"})"},
        {"the domain's limit", acts + json + " -X PUT -d '{\"max_extensions\":\"2\"}'",
         "/rest/domain/example.com/settings", "200 Ok", "{}"},
        {"an extension past the limit", acts + json + " -d '{\"type\":\"extensions\",\"account_ext\":\"42\"}'",
         "/rest/domain/example.com/addacc", "403 Permission Denied",
         R"({"error":"limit_reached","reason":"The domain's limit of extensions is reached"})"},
        {"the accounts", cookie, "/rest/domain/example.com/users", "200 Ok", ""},
        {"the calls", cookie, "/rest/domain/example.com/calls", "200 Ok", "[]"},
        {"no such domain", cookie, "/rest/domain/nosuch.example/users", "404 Not Found",
         R"({"error":"not_found","reason":"No such domain: GET /rest/domain/nosuch.example/users"})"},
        {"no such resource", cookie, "/rest/domain/example.com/nosuch", "404 Not Found",
         R"({"error":"not_found","reason":"No such resource: GET /rest/domain/example.com/nosuch"})"},
        {"no such extension", cookie, "/rest/user/99@example.com/history", "404 Not Found",
         R"({"error":"not_found","reason":"No such extension: GET /rest/user/99@example.com/history"})"},
        {"a method not served", acts + " -X PATCH", "/rest/system/session", "404 Not Found",
         R"({"error":"not_found","reason":"Not served here: PATCH /rest/system/session"})"},
        {"no login", "", "/rest/system/domains", "403 Permission Denied",
         R"({"error":"not_logged_in","reason":"Not logged in: GET /rest/system/domains"})"},
        {"a user's credentials", "-u 40:secret-40", "/rest/system/domains", "403 Permission Denied",
         R"({"error":"no_right","reason":"No right to this resource: GET /rest/system/domains"})"},
        {"the user's own history", "-u 40:secret-40", "/rest/user/40@example.com/history", "200 Ok", ""},
        {"credentials of nobody", "-u nobody:wrong", "/rest/system/domains", "403 Permission Denied",
         R"({"error":"not_logged_in","reason":"The credentials name nobody: wrong user name or password: GET )"
         R"(/rest/system/domains"})"},
        {"delete 41", acts + " -X DELETE", "/rest/domain/example.com/addacc/41", "200 Ok", "true"},
    };
    for (const case_& k : cases) {
        // The cases are told apart by this text in a failure, since several share the same path.
        SCOPED_TRACE(k.what);
        const std::string a = curl(k.arguments, k.path);
        EXPECT_EQ(status_line(a), std::string("HTTP/1.1 ") + k.status) << a;
        const std::string type = header_of(a, "Content-Type");
        EXPECT_NE(type, "") << a;
        const std::string body = body_of(a);
        if (k.body.empty())
            continue;
        // The last character may be looked at because empty bodies were skipped above.
        if (k.body.back() == ':') {
            EXPECT_EQ(type, "application/json");
            // Searching backwards from position 0 can match at the start alone, so this tests for
            // a prefix.
            EXPECT_EQ(body.rfind(k.body, 0), 0u) << body;
        } else {
            EXPECT_EQ(body, k.body);
        }
        // python3 reads every refusal as JSON, with the word it names.
        if (k.status[0] != '2') {
            // The word starts behind the 9 characters of "error":" and runs to the next quote. For
            // {"error":"other_site", the key is found at 1, the word starts at 10 and the quote is
            // at 20, which gives the ten letters of other_site. Searching for the key also serves
            // the conflict, where "created" comes first.
            const size_t word = k.body.find("\"error\":\"") + 9;
            EXPECT_EQ(rest_test::python_json(body, "print(d[\"error\"], end=\"\")"),
                      k.body.substr(word, k.body.find('"', word) - word))
                << body;
        }
    }

    // Stopped before the log is read, so that what the exchange writes up to its end is in the
    // file.
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string log = read_file(data_.root + "/telmond.log");
    // The requests come over loopback, so the refusals must be logged with that address.
    EXPECT_NE(log.find("REST: Permission denied for 127.0.0.1"), std::string::npos) << log;
}

} // namespace refusals_program_test_cpp
