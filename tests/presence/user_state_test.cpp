/*
 * Checks the JSON that describes a user's presence and its two ways out: text frames to the
 * websocket clients of a domain, and POSTs to the URLs in the domain's "notification_url". The
 * tests build rows and connections, then compare whole strings, so the order of the JSON members
 * is fixed here too. Expected frames are computed with user_state_json while the state in question
 * still holds, and the sent ones are read back from the log, not from a socket. The POSTs are
 * first inspected in the client's queues and then, in the last test, received by a real HTTP
 * server.
 */
#include "presence/user_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/account_settings.h"
#include "core/logging.h"
#include "db/schema.h"
#include "net/client_loop.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web_connections.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "dialog_fixture.h"

namespace user_state_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

// Works with real entries of the connection table instead of stubs, so the chat status depends on
// which clients are really open.
class user_state : public dialog_fixture {
protected:
    // The base fixture comes first, so that use_web_connections has the last word on the three
    // presence seams it fills.
    void SetUp() override
    {
        dialog_fixture::SetUp();
        use_web_connections();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        // Takes begin() afresh each round, because delete_connection removes the entry and would
        // invalidate a kept iterator. This runs before the base TearDown: closing a user's client
        // sends a user state, which still reads the account and domain.
        while (!connection_table.empty())
            delete_connection(connection_table.begin()->first);
        net_test::reset_clients();
        dialog_fixture::TearDown();
    }

    // A websocket client of the account in the domain.
    static int32_t web_client(int32_t domain, int32_t account)
    {
        // The fields are set directly in place of a websocket handshake. An account of 0 gives a
        // client without a user.
        http_request& c = create_connection();
        c.kind = connection_websocket;
        c.domain = domain;
        c.account = account;
        return c.id;
    }

    // The text frames sent since the capture began: "connection payload".
    static std::vector<std::string> frames()
    {
        // Works only while a log capture records the webserver category at a level that includes
        // the send lines; otherwise the result is empty. A message "Send websocket 7" with its
        // payload in extra becomes "7 {...}", since the prefix is 15 characters long.
        std::vector<std::string> out;
        // Held over the whole loop, because the message list is shared with the code that logs.
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages) {
            const std::string text = str(m.text);
            if (text.rfind("Send websocket ", 0) == 0)
                out.push_back(text.substr(15) + " " + str(m.extra));
        }
        log_lock.unlock("test", 2);
        return out;
    }

    // These keep the web server's seams for the length of a test, so a test can assign to
    // web_dispatch without affecting the next one.
    test_support::seam_override<web_server_neighbours> saved_web_{web_neighbours};
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
};

TEST_F(user_state, the_object_of_an_extension)
{
    // The part that user_state_json puts in front. What follows it is the output of
    // call_status_json, which therefore starts with a comma, plus the closing brace.
    const std::string head = "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"12\",\"domain\":"
                             "\"example.com\",\"chatstatus\":\"offline\"";
    EXPECT_EQ(str(user_state_json(a12_)),
              head + ",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"}");

    // The strongest leg state gives the code; other states count for nothing.
    struct case_ {
        // The states of the extension's legs, in the order the legs are added, and the JSON
        // fragment expected at the front of the status.
        std::vector<std::string> states;
        std::string code;
    };
    // The order of strength is alerting, connected, holding, onhold, ringback. The strongest state
    // is placed at different positions, so taking the first or the last leg would fail: "onhold",
    // "connected", "ringback" must give "connected". With only "terminated" and "trying" the code
    // member is left out altogether.
    const case_ cases[] = {
        {{"ringback", "alerting"}, ",\"code\":\"alerting\""},
        {{"onhold", "connected", "ringback"}, ",\"code\":\"connected\""},
        {{"ringback", "holding", "onhold"}, ",\"code\":\"holding\""},
        {{"ringback", "onhold"}, ",\"code\":\"onhold\""},
        {{"terminated", "ringback"}, ",\"code\":\"ringback\""},
        {{"terminated", "trying"}, ""},
    };
    for (const case_& c : cases) {
        // Legs of the previous case would otherwise still count and could outrank this one's.
        tables::legs.clear();
        // Each leg belongs to a call of its own, so the code is chosen across calls and not within
        // one.
        for (const std::string& s : c.states)
            add_leg(add_call({}), {{"ext", id(a12_)}, {"state", s}});
        EXPECT_EQ(str(call_status_json(a12_)), c.code + ",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"\","
                                                        "\"dnd_cust_reason\":\"\"")
            << c.states[0];
    }
    // Without legs the code member disappears, and the checks below see only registration and dnd.
    tables::legs.clear();

    // Registered by a binding, not by a subscription; "dnd" exactly "true".
    add_subscription(a40_, id(a12_));
    // Upper case must not count as set, so dnd stays false below although the setting is not
    // empty.
    set_account_setting(a12_, "dnd", "TRUE");
    set_account_setting(a12_, "dnd_reason", "away \"out\"");
    // The quotes in the reason come out escaped, which keeps the fragment valid JSON. The reason
    // is reported even while dnd is false.
    EXPECT_EQ(str(call_status_json(a12_)),
              ",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"away \\\"out\\\"\",\"dnd_cust_reason\":\"\"");
    // The binding's "tuser" holds the account's id, and this row alone turns "registered" to true.
    add_registration({{"tuser", id(a12_)}, {"contact", "<sip:12@192.0.2.7>"}});
    set_account_setting(a12_, "dnd", "true");
    set_account_setting(a12_, "dnd_cust_reason", "lunch");
    EXPECT_EQ(str(call_status_json(a12_)),
              ",\"registered\":true,\"dnd\":true,\"dnd_reason\":\"away \\\"out\\\"\",\"dnd_cust_reason\":\"lunch\"");
}

TEST_F(user_state, application_accounts_list_their_calls)
{
    // The pickup code is this prefix followed by the call's leg: "*77" and leg 12 give "*7712".
    tables::domains.set(domain_, "code_connect", "*77", false, false);
    const int32_t acd = add_account(domain_, "acds", "ag");
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    const int32_t card = add_account(domain_, "callingcards", "cc");
    // An account that has no call at all gives no "calls" member, unlike one whose calls are
    // merely not listed, which gives an empty array.
    EXPECT_EQ(str(call_status_json(acd)), "");
    const std::string d = id(domain_);
    add_call({{"iu", id(acd)}, {"domain", d}, {"state", "ringing"}, {"is", "ringing"}, {"leg", "12"},
              {"from", "<sip:1@x>"}, {"to", "\"G\" <sip:ag@y>"}});
    // A connected call is listed but gets no pickup member, even though it has a leg.
    add_call({{"iu", id(acd)}, {"domain", d}, {"state", "connected"}, {"is", "connected"}, {"leg", "13"},
              {"from", "a"}, {"to", "b"}});
    // This call and the next each lack one of "is" and "state". Both must be non-empty for a call
    // to be listed.
    add_call({{"iu", id(acd)}, {"domain", d}, {"state", "ringing"}, {"is", ""}});
    add_call({{"iu", id(acd)}, {"domain", d}, {"state", ""}, {"is", "ringing"}});
    add_call({{"iu", id(hunt)}, {"domain", d}, {"state", "ringing"}, {"is", ""}});
    add_call({{"iu", id(card)}, {"domain", d}, {"state", "ringing"}});
    // The two complete calls appear in the order they were added, and the quotes around the
    // display name are escaped.
    EXPECT_EQ(str(call_status_json(acd)),
              ",\"calls\":[{\"from\":\"<sip:1@x>\",\"to\":\"\\\"G\\\" <sip:ag@y>\",\"state\":\"ringing\","
              "\"pickup\":\"*7712\"},{\"from\":\"a\",\"to\":\"b\",\"state\":\"connected\"}]");
    // A hunt group call with an empty "is" is not listed, but the array stands.
    EXPECT_EQ(str(call_status_json(hunt)), ",\"calls\":[]");
    // Any non-empty "is" will do; "stage0" need not match the call's state.
    const int32_t h = add_call({{"iu", id(hunt)}, {"domain", d}, {"state", "ringing"}, {"is", "stage0"},
                                {"leg", "5"}, {"from", "f"}, {"to", "t"}});
    (void)h;
    EXPECT_EQ(str(call_status_json(hunt)),
              ",\"calls\":[{\"from\":\"f\",\"to\":\"t\",\"state\":\"ringing\",\"pickup\":\"*775\"}]");
    // Without "code_connect" there is no pickup member.
    tables::domains.set(domain_, "code_connect", "", false, false);
    // The call itself stays listed; only its pickup member depends on the domain's prefix.
    EXPECT_EQ(str(call_status_json(hunt)), ",\"calls\":[{\"from\":\"f\",\"to\":\"t\",\"state\":\"ringing\"}]");
    // Other types have no status.
    EXPECT_EQ(str(call_status_json(card)), "");
}

TEST_F(user_state, web_clients_see_a_user_come_and_go)
{
    // Level 9 lets the lines through that frames() reads.
    test_support::log_capture log(log_category_webserver, 9);
    // Every payload passes as printable text, since frames() compares the payload kept in the log.
    web_dispatch.is_printable_text = [](const shared_string&) { return true; };
    const int32_t other_domain = add_domain("other.org");
    const int32_t watcher = web_client(domain_, a40_);
    // A client of another domain, which must be missing from every list of frames below.
    web_client(other_domain, 0);
    const int32_t first = web_client(domain_, a12_);
    const int32_t second = web_client(domain_, a12_);
    // Taken after the account's clients were opened, as the chat status follows the connections
    // present at the time of the call.
    const std::string online = str(user_state_json(a12_));
    EXPECT_NE(online.find("\"chatstatus\":\"online\""), std::string::npos);

    // Every websocket client of the domain gets it, whatever its user.
    log.clear();
    send_user_state(a12_, domain_);
    // The watcher belongs to account 40 and still gets the frame, and the account's own two
    // clients get it as well. The order is that in which the clients were created.
    EXPECT_EQ(frames(), (std::vector<std::string>{id(watcher) + " " + online, id(first) + " " + online,
                                                  id(second) + " " + online}));

    // One client closes: still online; the last one closes: offline.
    log.clear();
    // Closing the connection sends the state by itself; the test does not call send_user_state
    // here. The closing client is no longer among the receivers.
    delete_connection(first);
    EXPECT_EQ(frames(), (std::vector<std::string>{id(watcher) + " " + online, id(second) + " " + online}));
    log.clear();
    delete_connection(second);
    // Computed only after the last client has gone, because an earlier call would still say
    // "online".
    const std::string offline = str(user_state_json(a12_));
    EXPECT_NE(offline.find("\"chatstatus\":\"offline\""), std::string::npos);
    EXPECT_EQ(frames(), std::vector<std::string>{id(watcher) + " " + offline});

    // Not an extension: nothing.
    log.clear();
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    send_user_state(hunt, domain_);
    EXPECT_TRUE(frames().empty());
}

TEST_F(user_state, each_notification_url_gets_one_post)
{
    // URLs are separated by blanks. The double blank and the trailing one must not produce an
    // empty URL and a third request.
    tables::domains.set(domain_, "notification_url", "http://192.0.2.10:8080/a  https://192.0.2.11/b/c ", false,
                        false);
    send_user_state(a12_, domain_);
    std::vector<std::string> posts;
    // The client loop has not run, so the requests are still waiting in their connections' queues.
    // The body is reduced to "ok" or "?" to keep the expected lines short.
    for (const auto& [key, c] : webclient_connections)
        for (const web_request& r : c->queue)
            posts.push_back(str(key) + " " + str(r.method) + " " + str(r.path) + " " +
                            str(r.headers.find("Content-Type")) + " " + std::to_string(r.connect_ms) + " " +
                            std::to_string(r.answer_ms) + " " + (r.body.equals(user_state_json(a12_)) ? "ok" : "?"));
    // Makes the comparison independent of the order of the connections in the map.
    std::sort(posts.begin(), posts.end());
    // The key is scheme, host and port; an https URL without a port gets 443. The last two numbers
    // are the limits for connecting and for the answer, in milliseconds.
    EXPECT_EQ(posts, (std::vector<std::string>{"http:192.0.2.10:8080 POST /a application/json 15000 15000 ok",
                                               "https:192.0.2.11:443 POST /b/c application/json 15000 15000 ok"}));
    // Nothing for an account that is no extension.
    net_test::reset_clients();
    // The queues were emptied just before, so a single connection here could only come from this
    // call.
    send_user_state(add_account(domain_, "hunts", "hg"), domain_);
    EXPECT_TRUE(webclient_connections.empty());
}

// python3's http.server as the notification URL: json.loads takes both POSTs.
TEST_F(user_state, python_http_server_receives_the_user_state)
{
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/presence/user_state_peer.py 2");
    // The peer reports its port on its first line. It has to be read before the domain's URLs can
    // be written.
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string port = first.substr(5);
    // Both URLs name the same host and port, so only the path tells the two POSTs apart.
    tables::domains.set(domain_, "notification_url",
                        ss("http://127.0.0.1:" + port + "/one  http://127.0.0.1:" + port + "/two"), false, false);
    send_user_state(a12_, domain_);
    // Drives the client until no connection has a request left in its queue, or for at most 15
    // seconds.
    net_test::run_until(
        [] {
            // A map without connections also counts as finished.
            for (const auto& [key, c] : webclient_connections)
                if (!c->queue.empty())
                    return false;
            return true;
        },
        15000);
    // The peer prints one line for each POST: path, content type, action, account and chat status.
    // The lines are sorted because the test does not depend on which request arrives first.
    std::vector<std::string> got = {server.line(), server.line()};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/one|application/json|user-state|12|offline",
                                             "/two|application/json|user-state|12|offline"}));
}

} // namespace

} // namespace user_state_test_cpp
