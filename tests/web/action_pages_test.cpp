/*
 * Sends HTTP requests to the call, paging and call state pages and checks both the answer and what
 * the pages did. The fixture replaces the functions the pages reach with recorders that write one
 * text line per call, and those lines collect in web_calls next to the note of the page served.
 * Most tests run a table of cases through an in-process connection, where an empty list of calls
 * means that the request must have no effect. The last test repeats the basic login with curl over
 * a real socket. Since the recorder is shared, it has to be cleared before each request.
 */
#include "support/seam_override.h"
#include "web/action_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "db/neighbours.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "dispatch_fixture.h"
#include "plat/clock.h"
#include "presence/dialog_neighbours.h"
#include "support/run_peer.h"

namespace action_pages_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

const std::string host_line = "Host: pbx.test\r\n";

// Each line in headers must bring its own CRLF, because the CRLF added at the end is the blank
// line that closes the request head.
std::string get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\n" + host_line + headers + "\r\n";
}

// Returns a whole header line with its CRLF, so it can be joined to a cookie or another header
// before it goes to get().
std::string basic(const std::string& credentials)
{
    return "Authorization: Basic " + str(base64_encode(text(credentials), 0)) + "\r\n";
}

class action_pages : public dispatch_fixture {
protected:
    void SetUp() override
    {
        // The base goes first, so that the recorders assigned below stay in place whatever it
        // installs.
        dispatch_fixture::SetUp();
        // Numbers pass through unchanged, so the recorded lines hold the digits of the request:
        // dest=123 is recorded as 123.
        db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
        // The prefixes dial1 and dial2 tell the two ways of dialling apart. " no-id" is added only
        // for an empty id, so an expected line without it also proves that the page passed one.
        web_dispatch.click_to_dial = [](const shared_string& id, int32_t account, const shared_string& source,
                                        const shared_string& destination, const shared_string&) {
            call("dial1 " + std::to_string(account) + " " + str(source) + " " + str(destination) +
                 (id.empty() ? " no-id" : ""));
        };
        call_control.click_to_dial2 = [](const shared_string& id, int32_t account, const shared_string& source,
                                         const shared_string& destination, const shared_string&) {
            call("dial2 " + std::to_string(account) + " " + str(source) + " " + str(destination) +
                 (id.empty() ? " no-id" : ""));
        };
        // The paging service refuses the file "secret.wav".
        call_neighbours.hoot_request = [](int32_t account, int32_t domain, const shared_string& destination,
                                          const shared_string& file, int32_t flags) {
            call("page " + std::to_string(account) + " " + std::to_string(domain) + " " + str(destination) + " " +
                 str(file) + " " + std::to_string(flags));
            // The call is recorded before it is refused. The refused file therefore still leaves
            // its "page" line, and only the "serve" line is absent.
            return !file.equals("secret.wav");
        };
        dialog_neighbours.jsEmitDialogState = [](int32_t, int32_t account, const dialog_list&) {
            call("dialog state " + std::to_string(account));
        };
        // Bob gets a SIP password but no web password. The cases for 41 need this: his SIP
        // password must be accepted, and an empty password must not match the absent web password.
        set_account_setting(bob, shared_string("password"), shared_string("bob-sip"));
    }
    void TearDown() override
    {
        dispatch_fixture::TearDown();
    }

    // Each request gets a fresh connection and an empty record, so no case sees the calls or
    // connection state of the one before. The answer is copied out before the connection is
    // deleted, as c refers to it.
    std::string ask(const std::string& target, const std::string& headers = "")
    {
        web_calls.clear();
        http_request& c = connection();
        const std::string answer = exchange(c, get(target, headers));
        delete_connection(c.id);
        return answer;
    }

    // These members are constructed before SetUp runs and destroyed after TearDown, so they
    // enclose the assignments made in SetUp.
    test_support::seam_override<dialog_state_services> saved_dialog_{dialog_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

// Without a CRLF, find gives npos and the whole answer is returned, which then shows up in the
// failure message.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

} // namespace

TEST_F(action_pages, remote_call_checks_password_and_token)
{
    const std::string now = std::to_string(plat::system_time_ms() / 1000);
    // With a duration of 60 this time has run out 40 seconds ago: if now is 1000, past is 900 and
    // the token ended at 960.
    const std::string past = std::to_string(plat::system_time_ms() / 1000 - 100);
    const std::string a = std::to_string(alice), b = std::to_string(bob);
    auto token = [](const std::string& t, const std::string& d) {
        return str(md5_hex(text("40@pbx.test" + std::string("alice-pw") + "123" + t + d)));
    };
    struct case_ {
        const char* what;
        std::string target;
        std::string headers;
        std::vector<std::string> calls;
    } cases[] = {
        {"web password in auth", "/remote_call.htm?user=40@pbx.test&dest=123&auth=40@pbx.test:alice-pw", "",
         {"dial1 " + a + " 40 123", "serve remote_call.htm for the domain"}},
        {"connect uses the second variant", "/remote_call.htm?user=40@pbx.test&dest=123&connect=true",
         basic("40@pbx.test:alice-pw"),
         {"dial2 " + a + " 40 123", "serve remote_call.htm for the domain"}},
        {"the SIP password", "/remote_call.htm?user=41@pbx.test&dest=7&src=99", basic("41@pbx.test:bob-sip"),
         {"dial1 " + b + " 99 7", "serve remote_call.htm for the domain"}},
        {"one domain: a name without @", "/remote_call.htm?user=40@pbx.test&dest=123", basic("40:alice-pw"),
         {"dial1 " + a + " 40 123", "serve remote_call.htm for the domain"}},
        {"wrong password", "/remote_call.htm?user=40@pbx.test&dest=123", basic("40@pbx.test:alice"), {}},
        {"no web password, empty password", "/remote_call.htm?user=41@pbx.test&dest=123", basic("41@pbx.test:"), {}},
        {"no destination", "/remote_call.htm?user=40@pbx.test", basic("40@pbx.test:alice-pw"), {}},
        {"token", "/remote_call.htm?user=40@pbx.test&dest=123&extension=true&time=" + now + "&duration=60&auth=" +
             token(now, "60"), "", {"dial2 " + a + " 40 123", "serve remote_call.htm for the domain"}},
        {"token that expired", "/remote_call.htm?user=40@pbx.test&dest=123&extension=true&time=" + past +
             "&duration=60&auth=" + token(past, "60"), "", {}},
        {"wrong token", "/remote_call.htm?user=40@pbx.test&dest=123&extension=true&time=" + now +
             "&duration=60&auth=" + token(now, "61"), "", {}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string answer = ask(k.target, k.headers);
        // The order counts too: the dial line has to come before the line of the page served.
        EXPECT_EQ(calls_and_page(answer), k.calls);
        if (k.calls.empty()) {
            EXPECT_EQ(status_of(answer), "HTTP/1.1 401 Unauthorized");
            // The challenge must name the domain as its realm, besides the 401 status.
            EXPECT_NE(answer.find("Basic realm=\"pbx.test\""), std::string::npos) << answer;
        }
    }
}

// A session's own call goes out when a page of the exchange asks for it;
// a link on another site's page calls only by the credentials it carries,
// and without them is refused.
TEST_F(action_pages, remote_call_of_a_session_calls_directly_from_its_own_pages)
{
    session("usersession1", session_user, alice);
    const std::string a = std::to_string(alice);
    const std::string cookie = "Cookie: session=usersession1\r\n";
    struct case_ {
        const char* what;
        std::string target;
        std::string headers;
        std::vector<std::string> calls;
        // The status is part of each case because refusals differ: a session's request without
        // proof of its origin gets 403, wrong credentials get 401.
        const char* status;
    } cases[] = {
        {"own page's link", "/remote_call.htm?dest=55", cookie + "Referer: http://pbx.test/usr_index.htm\r\n",
         {"dial2 " + a + " 40 55", "serve remote_call.htm for alice"}, "HTTP/1.1 200 Ok"},
        {"own page's script", "/remote_call.htm?dest=55", cookie + "Sec-Fetch-Site: same-origin\r\n",
         {"dial2 " + a + " 40 55", "serve remote_call.htm for alice"}, "HTTP/1.1 200 Ok"},
        {"another site's link", "/remote_call.htm?dest=55", cookie + "Referer: http://evil.test/\r\n", {},
         "HTTP/1.1 403 Forbidden"},
        {"no proof", "/remote_call.htm?dest=55", cookie, {}, "HTTP/1.1 403 Forbidden"},
        {"another site's link with credentials", "/remote_call.htm?user=41@pbx.test&dest=7",
         cookie + "Sec-Fetch-Site: cross-site\r\n" + basic("41@pbx.test:bob-sip"),
         {"dial1 " + std::to_string(bob) + " 41 7", "serve remote_call.htm for alice"}, "HTTP/1.1 200 Ok"},
        {"another site's link, wrong credentials", "/remote_call.htm?user=41@pbx.test&dest=7",
         cookie + "Sec-Fetch-Site: cross-site\r\n" + basic("41@pbx.test:wrong"), {}, "HTTP/1.1 401 Unauthorized"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // A new log for each case, so that the search below cannot find the refusal line of an
        // earlier one.
        env->log.emplace(log_category_webserver, 9);
        const std::string answer = ask(k.target, k.headers);
        EXPECT_EQ(calls_and_page(answer), k.calls);
        EXPECT_EQ(status_of(answer), k.status);
        const bool refused = std::string(k.status) == "HTTP/1.1 403 Forbidden";
        // Checked in both directions: the 403 cases must log the refusal, and the others,
        // including the 401, must not.
        EXPECT_EQ(env->log->all().find("Request GET /remote_call.htm refused") != std::string::npos, refused)
            << env->log->all();
    }
}

// A page asked for by a session (from a page of the exchange) or by an
// extension's web credentials goes to the paging group through the call's
// paging service, as a file the requester chose; a file the service
// refuses is answered 403, not with the page.
TEST_F(action_pages, play_page_pages_the_destination)
{
    session("usersession1", session_user, alice);
    const std::string a = std::to_string(alice), domain = std::to_string(account_domain(alice));
    struct case_ {
        const char* what;
        std::string target;
        std::string headers;
        std::vector<std::string> calls;
        const char* status;
    } cases[] = {
        {"session", "/playpage.wav?dest=800&file=alarm.wav",
         "Cookie: session=usersession1\r\nReferer: http://pbx.test/usr_index.htm\r\n",
         {"page " + a + " " + domain + " 800 alarm.wav 2", "serve playpage.wav for alice"}, "HTTP/1.1 200 Ok"},
        {"session, another site's page", "/playpage.wav?dest=800&file=alarm.wav",
         "Cookie: session=usersession1\r\nReferer: http://evil.test/\r\n", {}, "HTTP/1.1 403 Forbidden"},
        {"web password", "/playpage.wav?user=40@pbx.test&dest=801&file=fire.wav", basic("40@pbx.test:alice-pw"),
         {"page " + a + " " + domain + " 801 fire.wav 2", "serve playpage.wav for the domain"}, "HTTP/1.1 200 Ok"},
        {"refused file", "/playpage.wav?dest=800&file=secret.wav",
         "Cookie: session=usersession1\r\nReferer: http://pbx.test/usr_index.htm\r\n",
         {"page " + a + " " + domain + " 800 secret.wav 2"}, "HTTP/1.1 403 Forbidden"},
        {"no file", "/playpage.wav?user=40@pbx.test&dest=801", basic("40@pbx.test:alice-pw"), {},
         "HTTP/1.1 401 Unauthorized"},
        {"wrong password", "/playpage.wav?user=40@pbx.test&dest=801&file=fire.wav", basic("40@pbx.test:alice"), {},
         "HTTP/1.1 401 Unauthorized"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string answer = ask(k.target, k.headers);
        // A request without a file must not reach the paging recorder, although its password is
        // right; it is answered 401 like a wrong password.
        EXPECT_EQ(calls_and_page(answer), k.calls);
        EXPECT_EQ(status_of(answer), k.status);
    }
}

TEST_F(action_pages, call_state_writes_the_external_call_and_recalculates)
{
    settings[setting_presence_auth_token] = "tok3n";
    // The user's "id" column holds the row in the extensions table where the external call is
    // stored.
    const int32_t row = tables::users.get(alice, "id").to_int();
    const std::string a = std::to_string(alice);

    // Read before the request, and again after it, so the stored expiry must lie between both
    // readings plus 30 seconds of ticks.
    const int64_t before = ticks_now();
    std::string answer = ask("/call_state.htm?domain=pbx.test&user=40&password=alice-pw&number=555&expires=30");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(str(tables::extensions.get(row, "extcall")), "555");
    const shared_string extts = tables::extensions.get(row, "extts");
    // An assertion that stops the test, because the loop below cuts eight pairs of digits out of
    // the text.
    ASSERT_EQ(extts.length(), 16);
    // Sixteen hex digits of the counter reading, least significant byte first.
    uint64_t expiry = 0;
    // Starts at the last pair, the most significant byte, and shifts it up: "0001000000000000"
    // gives 1 after i = 1 and 256 after i = 0.
    for (int i = 7; i >= 0; --i)
        expiry = expiry << 8 | std::stoul(str(extts.substr(2 * i, 2)), nullptr, 16);
    EXPECT_GE(int64_t(expiry), before + 30 * counter_frequency);
    EXPECT_LE(int64_t(expiry), ticks_now() + 30 * counter_frequency);
    EXPECT_EQ(web_calls, std::vector<std::string>{"dialog state " + a});

    // Without a number the stored call and its expiry are both emptied. This request also shows
    // that the configured token works in place of the password.
    answer = ask("/call_state.htm?domain=pbx.test&user=40&token=tok3n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(str(tables::extensions.get(row, "extcall")), "");
    EXPECT_EQ(str(tables::extensions.get(row, "extts")), "");

    // An empty token must fail although a token is configured, and an empty password must fail for
    // 41, who has no web password.
    for (const char* bad : {"/call_state.htm?domain=pbx.test&user=40&password=nope&number=1",
                            "/call_state.htm?domain=pbx.test&user=40&token=&number=1",
                            "/call_state.htm?domain=pbx.test&user=41&password=&number=1"}) {
        SCOPED_TRACE(bad);
        web_calls.clear();
        http_request& c = connection();
        c.on_input(text(get(bad)), ticks_now());
        // The refusal is held back at first, so this case feeds the connection by hand instead of
        // using ask(), which would not let the flag be seen before the answer is collected.
        EXPECT_TRUE(c.output_held);
        const std::string refused = exchange(c, "");
        EXPECT_NE(refused.find("404 Not Found"), std::string::npos) << refused;
        EXPECT_NE(refused.find("\"number\" and \"expires\" are optional"), std::string::npos) << refused;
        EXPECT_TRUE(web_calls.empty());
        // The previous request left this field empty, so a number written by a refused request
        // would be noticed.
        EXPECT_EQ(str(tables::extensions.get(row, "extcall")), "");
        delete_connection(c.id);
    }
}

TEST_F(action_pages, real_peer_curl_dials_with_basic_credentials)
{
    test_server server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    struct case_ {
        const char* user;
        // Only the start of the status line, up to the space after the code, so the reason text
        // does not matter.
        const char* status;
        std::vector<std::string> calls;
    } cases[] = {
        {"40@pbx.test:alice-pw", "HTTP/1.1 200 ", {"dial1 " + std::to_string(alice) + " 40 123",
                                                   "serve remote_call.htm for every domain"}},
        {"40:alice-pw", "HTTP/1.1 200 ", {"dial1 " + std::to_string(alice) + " 40 123",
                                          "serve remote_call.htm for every domain"}},
        {"40@pbx.test:wrong", "HTTP/1.1 401 ", {}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.user);
        web_calls.clear();
        // With -D - curl prints the headers before the body, so the output begins with the status
        // line. The quotes keep the shell from splitting the address at its &.
        peer::process client("exec curl -s -D - -u '" + std::string(k.user) + "' '" + base +
                             "/remote_call.htm?user=40@pbx.test&dest=123'");
        // The server runs inside this test and has to be driven while curl waits for it; simply
        // waiting for curl would leave its request unanswered.
        ASSERT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
        const std::string out = client.output();
        // rfind with position 0 matches only at the very start of the output.
        EXPECT_EQ(out.rfind(k.status, 0), 0u) << out;
        EXPECT_EQ(calls_and_page(out), k.calls);
    }
}

} // namespace action_pages_test_cpp
