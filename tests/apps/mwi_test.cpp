// Message waiting: the recount and the body, the targets of a NOTIFY by
// event and setting, the HTTP contacts (python3's http.server as the
// contact, plain and with TLS), the feature key, the web sockets and the
// push tokens; and the cell-phone and supervisor call-backs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/bulk_actions.h"
#include "app_fixture.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/messaging/mwi.h"
#include "apps/neighbours.h"
#include "bus/catalogue.h"
#include "bus/notice_msgs.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/webclient_connection.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/connection_table.h"
#include "web/web_test_support.h"

namespace mwi_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::tables::messages;
using pbx::tables::registrations;

// Shared record of what the stubbed seams were asked to do, one line per push or call. SetUp
// empties it and tests clear it between phases, so its size counts attempts.
std::vector<std::string> calls;

// The row of the account's settings ("extensions").
int32_t num_row(int32_t account) { return pbx::tables::users.get(account, "id").to_int(); }

// Gives each test the domain d_ with extension 40 as a_, and replaces the phone match, the push
// sender and the call starter with stubs. The helpers write table rows directly; notifies() reads
// back what was posted.
class mwi : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        net_test::reset_clients();
        calls.clear();
        pbx::clear_feature_states();
        // An empty setting 201 behaves as the "false" case of the targets test: subscriptions plus
        // the marked registrations. It is written again in TearDown because one test leaves it at
        // "true".
        pbx::ctrl_write_setting(201, shared_string());
        // message() writes its files under this relative path, and an ofstream does not create a
        // missing directory; it would just fail without a word.
        std::filesystem::create_directories("recordings");
        // The prefix 8 in front of 40 gives the "sip:840@" of the expected bodies, and *98 is the
        // key under which the feature state is looked up.
        d_ = domain("a.example.com", {{"mb_prefix", "8"}, {"code_govm", "*98"}});
        a_ = account(d_, "extensions", "40");
        // Only a phone calling itself "Lamp-Phone" counts as marked. Any other agent gets a
        // message summary on a plain registration only when 201 is "true" and the account has no
        // subscription.
        pbx::apps_neighbours.pnp_mwi_notify_match = [](int32_t, const shared_string& agent) {
            return agent.equals("Lamp-Phone");
        };
        pbx::apps_neighbours.push_voicemail = [](int32_t, const shared_string& token, const shared_string& text,
                                                 const shared_string& sender) {
            calls.push_back("push " + str(token) + " " + str(text) + " " + str(sender));
        };
        // The fourth argument is left out of the record. Account, number and hangup come first, so
        // tests can compare a prefix and ignore the two addresses after it.
        pbx::apps_neighbours.caller_start_mwi = [](int32_t account, const shared_string& from,
                                                   const shared_string& to, const shared_string&,
                                                   const shared_string& number, int32_t hangup) {
            calls.push_back("call " + num(account) + " " + str(number) + " " + num(hangup) + " " + str(from) +
                            " " + str(to));
        };
    }
    void TearDown() override
    {
        // Pending call-back entries sit in maps outside the fixture and name this test's accounts,
        // so they are dropped before the base takes its state down.
        pbx::voicemail_callbacks_clear();
        pbx::ctrl_write_setting(201, shared_string());
        net_test::reset_clients();
        app_fixture::TearDown();
    }

    // Adds a voice mail row for the owner; "user" and "type" are set last and win over the
    // caller's values. The row must exist before the file name can be written, since the name
    // holds the row number.
    int32_t message(int32_t owner, const std::map<std::string, std::string>& values)
    {
        std::map<std::string, std::string> all = values;
        all["user"] = num(owner);
        all["type"] = "vmail";
        const int32_t m = add(messages, all);
        messages.set(m, "filename", text("recordings/msg" + num(m) + ".wav"), false, false);
        std::ofstream("recordings/msg" + num(m) + ".wav") << "x";
        return m;
    }
    // A binding of the account (event empty) or a subscription to the event.
    int32_t binding(int32_t account, const std::string& event, const std::string& contact,
                    const std::string& agent = "")
    {
        // The owner's column depends on the event: a message-summary subscription stands under
        // "fuser", everything else, dialog subscriptions and plain registrations included, under
        // "tuser". With the wrong column the lookups under test would not find the row.
        const std::string who = event == "message-summary" ? "fuser" : "tuser";
        // The call-id is taken from the table's size, so rows added one after another without a
        // removal get different ids, by which the NOTIFYs are told apart.
        return add(registrations, {{who, num(account)},
                                   {"event", event},
                                   {"contact", contact},
                                   {"callid", "reg-" + std::to_string(registrations.size() + 1)},
                                   {"user_agent", agent}});
    }
    // The NOTIFYs posted: "<callid> <event> <content type> <body>".
    static std::vector<std::string> notifies()
    {
        using namespace pbx::notice_fields;
        std::vector<std::string> out;
        // Draining takes the messages away, so each call reports only what was posted since the
        // one before. An empty content type and body still leave their separators, hence the two
        // blanks that end some expected lines.
        for (const auto& m : drain())
            if (m.type == pbx::to_server::send_notify)
                out.push_back(m.get(call_id) + " " + m.get(event) + " " + m.get(content_type) + " " + m.get(body));
        // The order among several targets is not part of any check; expected lists of more than
        // one line are sorted the same way before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string callid(int32_t row) { return get(registrations, row, "callid"); }

    int32_t d_ = 0;
    int32_t a_ = 0;
};

const std::string summary_type = "application/simple-message-summary";

// ---- the state and the body ----

TEST_F(mwi, recount_stores_the_counts_once_and_the_body_follows_them)
{
    // Being static, the counter can be used by the stub below without a capture. It also outlives
    // the test body, so it is set to 0 again in case the test is repeated in one process.
    static int rounds = 0;
    rounds = 0;
    // mwi_update passes a change on through this seam. Registration 0 stands for the whole
    // account, where a row number would mean that one binding.
    pbx::accounts_neighbours.mwi_notify_account = [](int32_t, int32_t registration) {
        EXPECT_EQ(registration, 0);
        ++rounds;
    };
    test_support::log_capture log(pbx::log_category_app, 9);
    // Two new messages, one of them urgent, and five heard ones give "2/5 (1/0)": new/old, then
    // urgent new/urgent old in brackets.
    message(a_, {{"new", "true"}, {"urgent", "urgent"}});
    message(a_, {{"new", "true"}});
    for (int i = 0; i < 5; ++i)
        message(a_, {{"new", "false"}});
    pbx::mwi_update(a_);
    EXPECT_EQ(get(pbx::tables::extensions, num_row(a_), "vm_indicator"), "2/5 (1/0)");
    EXPECT_EQ(rounds, 1);
    EXPECT_TRUE(log.has("5 MWI state 2/5 (1/0) on user 40@a.example.com changed")) << log.all();
    EXPECT_EQ(str(pbx::mwi_body(a_)),
              "Messages-Waiting: yes\r\nMessage-Account: sip:840@a.example.com\r\nVoice-Message: 2/5 (1/0)\r\n");

    // Unchanged counts: only the log line.
    pbx::mwi_update(a_);
    EXPECT_EQ(rounds, 1);
    EXPECT_TRUE(log.has("5 Nothing changed in the MWI state 2/5 (1/0) on user 40@a.example.com")) << log.all();

    // The indicator is written directly while the two new messages stay in the table, yet the body
    // says "no": it follows the stored field and does not count again. An empty field also drops
    // the Voice-Message line, while "0/3 (0/0)" keeps it.
    struct case_ {
        const char* indicator;
        std::string body;
    } cases[] = {
        {"", "Messages-Waiting: no\r\nMessage-Account: sip:840@a.example.com\r\n"},
        {"0/3 (0/0)", "Messages-Waiting: no\r\nMessage-Account: sip:840@a.example.com\r\nVoice-Message: 0/3 (0/0)\r\n"},
    };
    for (const case_& c : cases) {
        pbx::tables::extensions.set(num_row(a_), "vm_indicator", shared_string(c.indicator), false, false);
        EXPECT_EQ(str(pbx::mwi_body(a_)), c.body) << c.indicator;
    }
}

// ---- targets ----

TEST_F(mwi, message_summary_goes_to_subscriptions_and_marked_or_all_registrations)
{
    const int32_t sub = binding(a_, "message-summary", "sip:40@192.0.2.1:5060");
    const int32_t lamp = binding(a_, "", "sip:40@192.0.2.2:5060", "Lamp-Phone");
    const int32_t plain = binding(a_, "", "sip:40@192.0.2.3:5060", "Plain-Phone");
    // The agent is a marked one, so it is the soap: contact alone that keeps this row out of every
    // expected list, under both values of the setting.
    binding(a_, "", "soap:192.0.2.4", "Lamp-Phone");
    const shared_string body("B");
    auto line = [](int32_t row) { return callid(row) + " message-summary " + summary_type + " B"; };

    // "false": the subscription and the marked registration, each once.
    pbx::notify_account(a_, 0, shared_string("message-summary"), text(summary_type), body);
    std::vector<std::string> expected{line(sub), line(lamp)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);
    // Sending also leaves the content type and the body in the target's own registration row.
    EXPECT_EQ(get(registrations, lamp, "ct"), summary_type);
    EXPECT_EQ(get(registrations, lamp, "body"), "B");

    // "true": the subscriptions only, or every registration without one.
    pbx::ctrl_write_setting(201, shared_string("true"));
    pbx::notify_account(a_, 0, shared_string("message-summary"), text(summary_type), body);
    EXPECT_EQ(notifies(), std::vector<std::string>{line(sub)});
    // With the only subscription gone, the "true" case falls back to the registrations, and the
    // mark no longer matters: the plain phone is now reached as well.
    registrations.remove(sub);
    pbx::notify_account(a_, 0, shared_string("message-summary"), text(summary_type), body);
    expected = {line(lamp), line(plain)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);

    // Another event reaches that event's subscriptions of the watched
    // account; a resync repeats nothing but the event.
    const int32_t dialog = binding(a_, "dialog", "sip:40@192.0.2.5:5060");
    // Setting 201 is still "true" here, but the fallback to registrations belongs to
    // message-summary; the lamp and the plain phone get no dialog body.
    pbx::notify_account(a_, 0, shared_string("dialog"), shared_string("application/dialog-info+xml"),
                        shared_string("<dialog-info/>"));
    EXPECT_EQ(notifies(), std::vector<std::string>{callid(dialog) + " dialog application/dialog-info+xml <dialog-info/>"});
    pbx::notify_registration(d_, plain, shared_string("check-sync"), shared_string(), shared_string());
    EXPECT_EQ(notifies(), std::vector<std::string>{callid(plain) + " check-sync  "});
}

// The account's live contacts as the running exchange finds them, and its
// NOTIFY sender; the check-sync Event by phone: one kind of phone is told
// to reboot or to resync, any other gets "resync".
void use_live_contacts_and_phone_events()
{
    // Puts the real sender and contact lookup behind the seams, so that a reboot or resync goes
    // all the way to posted NOTIFYs instead of ending in a stub.
    pbx::accounts_neighbours.notify_registration = pbx::notify_registration;
    // The seam takes the account first and the list to fill second, the real function the other
    // way round, hence the wrapper.
    pbx::accounts_neighbours.get_account_contacts = [](int32_t account, pbx::account_contacts& out) {
        pbx::get_account_contacts(out, account);
    };
    pbx::accounts_neighbours.account_contacts_release = pbx::account_contacts_release;
    // The reboot flag matters only for "Lamp-Phone". Any other agent gets the same "resync" for
    // both requests, which shows that the Event is chosen for each binding and not once per
    // account.
    pbx::accounts_neighbours.jsCheckSync = [](const shared_string& agent, bool reboot) {
        if (!agent.equals("Lamp-Phone"))
            return shared_string("resync");
        return shared_string(reboot ? "check-sync;reboot=true" : "check-sync;reboot=false");
    };
}

// Three of the rows are there to receive nothing: the watcher of 41, the message-summary
// subscription and the registration of 41. A lookup that ignores the event or the account would
// add one of them to a list.
TEST_F(mwi, dialog_bodies_reach_every_dialog_subscription_and_resync_notifies_each_binding_with_its_event)
{
    use_live_contacts_and_phone_events();
    const int32_t other = account(d_, "extensions", "41");
    // The contact names the watcher, 50, while the row belongs to the watched account 40. The
    // lookup has to go by the row's account, not by the contact's user.
    const int32_t first = binding(a_, "dialog", "sip:50@192.0.2.1:5060");
    const int32_t second = binding(a_, "dialog", "sip:51@192.0.2.2:5060");
    binding(other, "dialog", "sip:52@192.0.2.3:5060");
    binding(a_, "message-summary", "sip:40@192.0.2.4:5060");
    const int32_t lamp = binding(a_, "", "sip:40@192.0.2.5:5060", "Lamp-Phone");
    const int32_t plain = binding(a_, "", "sip:40@192.0.2.6:5060", "Plain-Phone");
    binding(other, "", "sip:41@192.0.2.7:5060", "Lamp-Phone");

    // Both watchers of 40, not the watcher of 41 nor the registrations.
    const std::string dialog_type = "application/dialog-info+xml";
    pbx::notify_account(a_, 0, shared_string("dialog"), text(dialog_type), shared_string("<dialog-info/>"));
    std::vector<std::string> expected{callid(first) + " dialog " + dialog_type + " <dialog-info/>",
                                      callid(second) + " dialog " + dialog_type + " <dialog-info/>"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);

    // Reboot and resync from the web reach each registration of 40 with
    // the Event chosen for its phone, without a body.
    pbx::reboot_accounts(a_);
    expected = {callid(lamp) + " check-sync;reboot=true  ", callid(plain) + " resync  "};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);
    pbx::resync_accounts(a_);
    expected = {callid(lamp) + " check-sync;reboot=false  ", callid(plain) + " resync  "};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);
}

// Follows one notification round through its four outlets: NOTIFY, feature key, web socket and
// push. The indicator is set by hand, so no recount takes part.
TEST_F(mwi, notification_lights_the_key_tells_the_sockets_and_pushes_the_other_tokens)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::tables::extensions.set(num_row(a_), "vm_indicator", shared_string("1/0 (0/0)"), false, false);
    const int32_t sub = binding(a_, "message-summary", "sip:40@192.0.2.1:5060");
    // Extension 41 has logged in as 40 by hot desking.
    const int32_t desk = account(d_, "extensions", "41", {{"cfr", "40"}});
    // The desk's subscription is expected to get the body of 40, with "sip:840@" in it, because 41
    // carries 40 in its "cfr" field.
    const int32_t desk_sub = binding(desk, "message-summary", "sip:41@192.0.2.9:5060");
    // Two app tokens for one account: "tok-open" is also the call-id of the web socket below, so
    // that app hears through its socket and gets no push, while "tok-away" has no socket and gets
    // one.
    add(pbx::tables::fcmregs, {{"user", num(a_)}, {"token", "tok-open"}});
    add(pbx::tables::fcmregs, {{"user", num(a_)}, {"token", "tok-away"}});
    pbx::http_request& socket = pbx::create_connection();
    socket.kind = pbx::connection_websocket;
    socket.account = a_;
    socket.domain = d_;
    socket.wrtc_reg_callid = shared_string("tok-open");
    web_test::peer_end peer;
    peer.attach(socket);
    // The id is kept because the connection is deleted by id at the end of the test.
    const int32_t socket_id = socket.id;

    pbx::mwi_notify_account(a_, 0);
    const std::string body =
        "Messages-Waiting: yes\r\nMessage-Account: sip:840@a.example.com\r\nVoice-Message: 1/0 (0/0)\r\n";
    std::vector<std::string> expected{callid(sub) + " message-summary " + summary_type + " " + body,
                                      callid(desk_sub) + " message-summary " + summary_type + " " + body};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notifies(), expected);
    // The key's state is 2 while there is a new message and 0 once there is none, as the second
    // half shows.
    EXPECT_EQ(pbx::feature_states[a_][shared_string("*98")].on, 2);
    // The text is searched for and not compared whole, since what the peer reads may hold framing
    // around it.
    EXPECT_NE(peer.read().find("{\"action\":\"new-vm\"}"), std::string::npos);
    EXPECT_EQ(calls, std::vector<std::string>{"push tok-away sent you a voice mail (hardcoded message). " +
                                              str(pbx::account_name_addr(a_))});
    EXPECT_TRUE(log.has("6 Reg " + num(sub) + ", Sent MWI notification 1/0 (0/0) to user 40@a.example.com"))
        << log.all();

    // One subscription only: no hot desk, but the key and the apps again;
    // a count gone down switches the key off.
    calls.clear();
    pbx::tables::extensions.set(num_row(a_), "vm_indicator", shared_string("0/1 (0/0)"), false, false);
    // Naming the row limits the NOTIFY to that subscription; the desk's row, reached by the
    // whole-account call above, is left out this time.
    pbx::mwi_notify_account(a_, sub);
    EXPECT_EQ(notifies().size(), 1u);
    EXPECT_EQ(pbx::feature_states[a_][shared_string("*98")].on, 0);
    EXPECT_EQ(calls.size(), 1u);
    // The log line differs by form: with a single row the state stands in quotes and no row is
    // named, whereas the whole-account round writes "Reg" and the row for each target.
    EXPECT_TRUE(log.has("6 Sent MWI notification \"0/1 (0/0)\" to user 40@a.example.com")) << log.all();
    pbx::delete_connection(socket_id);
}

// ---- HTTP contacts against python3's http.server ----

struct http_contact {
    // Starts the python script that answers the given number of requests, with certificate and key
    // when a directory is given. "exec" puts python in the shell's place, so the peer object holds
    // the server process itself.
    explicit http_contact(int count, const std::string& tls_dir = "")
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/mwi_http_peer.py " + std::to_string(count) +
               (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        // The script first reports its port, "port 40123" giving 40123. Any other first line
        // leaves the port at 0, which the tests assert against before they build a contact.
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

TEST_F(mwi, http_and_https_contacts_get_the_body_by_post)
{
    test_support::log_capture log(pbx::log_category_webclient, 9);
    pbx::tables::extensions.set(num_row(a_), "vm_indicator", shared_string("2/5 (1/0)"), false, false);
    // The backslashes are doubled because the peer prints CR and LF as escapes to keep a request
    // on one line; the expected text holds a backslash and a letter, not the control characters.
    const std::string wire_body =
        "Messages-Waiting: yes\\r\\nMessage-Account: sip:840@a.example.com\\r\\nVoice-Message: 2/5 (1/0)\\r\\n";
    {
        http_contact contact(1);
        ASSERT_GT(contact.port, 0);
        const int32_t row =
            binding(a_, "message-summary", "http://127.0.0.1:" + std::to_string(contact.port) + "/mwi/40");
        pbx::mwi_notify_account(a_, row);
        // An HTTP contact gets no NOTIFY posted. The request is left to the web client and goes
        // out while the client loop runs below, so the peer's line may only be read after that.
        EXPECT_TRUE(notifies().empty());
        EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
        EXPECT_EQ(contact.peer.line(), "POST|/mwi/40|" + summary_type + "|" + wire_body);
        // Unlike a SIP target, whose row keeps the body it was sent, the row of an HTTP contact
        // stays without one.
        EXPECT_EQ(get(registrations, row, "body"), "");
        // The second half notifies the whole account; with this row left in, it would also post to
        // a server that has ended with the block.
        registrations.remove(row);
    }
    EXPECT_TRUE(log.has("8 Mailbox: Received http code 200")) << log.all();

    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    // The secure contact is addressed by name, and this entry leads the name to the local peer.
    // The CA above must be trusted for as long as the request runs.
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    http_contact contact(1, dir);
    ASSERT_GT(contact.port, 0);
    binding(a_, "message-summary", "https://secure.test:" + std::to_string(contact.port) + "/mwi");
    pbx::mwi_notify_account(a_, 0);
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    EXPECT_EQ(contact.peer.line(), "POST|/mwi|" + summary_type + "|" + wire_body);
}

// ---- call-backs ----

TEST_F(mwi, cell_phone_call_backs_follow_delay_retries_and_pause)
{
    // Each wait belongs to one attempt. "30" alone gives 30 s, then one retry after 3600 s; with 2
    // retries and a pause of 10 the waits are 5, 10 and 10, three attempts in all. The blanks
    // around " 5 " are ignored.
    struct case_ {
        const char* name;
        const char* extension;
        std::map<std::string, std::string> settings;
        // Seconds until each attempt after voicemail_cell_mwi; -1 ends.
        std::vector<int32_t> waits;
    } cases[] = {
        {"30 with defaults", "47", {{"cell_mwi", "30"}}, {30, 3600}},
        {"retries 2, pause 10", "48", {{"cell_mwi", " 5 "}, {"cell_retries", "2"}, {"cell_pause", "10"}}, {5, 10, 10}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t x = account(d_, "extensions", c.extension, c.settings);
        add(pbx::tables::cells, {{"user", num(x)}, {"number", "+12125550001"}});
        // A number with "out" set to "false" is not called, which is why each attempt adds one
        // entry to the record and not two.
        add(pbx::tables::cells, {{"user", num(x)}, {"number", "+12125550002"}, {"out", "false"}});
        message(x, {{"new", "true"}});
        calls.clear();
        pbx::voicemail_cell_mwi(x);
        pbx::voicemail_cell_mwi(x); // an existing entry stays as it is
        for (size_t i = 0; i < c.waits.size(); ++i) {
            ASSERT_TRUE(pbx::voicemail_cell_entry(x).exists) << i;
            EXPECT_EQ(pbx::voicemail_cell_entry(x).seconds_left, c.waits[i]) << i;
            pbx::ctrl_timer_queue.next();
            EXPECT_EQ(calls.size(), i + 1) << i;
        }
        EXPECT_FALSE(pbx::voicemail_cell_entry(x).exists);
        // The blank after 20 belongs to the prefix; without it a hangup value that merely begins
        // with 20 would match too.
        EXPECT_EQ(calls.front().rfind("call " + num(x) + " +12125550001 20 ", 0), 0u) << calls.front();
    }

    // "true": at once and 60 s later; a heard message ends the series.
    const int32_t x = account(d_, "extensions", "49", {{"cell_mwi", "true"}});
    add(pbx::tables::cells, {{"user", num(x)}, {"number", "+12125550003"}});
    const int32_t m = message(x, {{"new", "true"}});
    calls.clear();
    pbx::voicemail_cell_mwi(x);
    // With "true" the first call is made inside voicemail_cell_mwi itself, before any timer has
    // run.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(pbx::voicemail_cell_entry(x).seconds_left, 60);
    pbx::ctrl_timer_queue.next();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(pbx::voicemail_cell_entry(x).exists);
    pbx::voicemail_cell_mwi(x);
    // The message is heard between the immediate third call and the timer. The timer then makes no
    // call and drops the entry, so the record stays at three.
    messages.set(m, "new", shared_string("false"), false, false);
    pbx::ctrl_timer_queue.next();
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(pbx::voicemail_cell_entry(x).exists);
}

TEST_F(mwi, a_busy_user_keeps_the_budget_and_supervisors_are_called_once_per_number)
{
    const int32_t x = account(d_, "extensions", "44", {{"cell_mwi", "true"}, {"cell_retries", "2"}, {"cell_pause", "10"}});
    add(pbx::tables::cells, {{"user", num(x)}, {"number", "+12125550004"}});
    message(x, {{"new", "true"}});
    // A leg row naming the extension is what makes the user busy; removing it later makes the user
    // free again.
    const int32_t busy = add(pbx::tables::legs, {{"ext", num(x)}});
    pbx::voicemail_cell_mwi(x);
    pbx::ctrl_timer_queue.next();
    pbx::ctrl_timer_queue.next();
    EXPECT_TRUE(calls.empty());
    // After the immediate try and two timers, all finding the user busy, the count is still 1 and
    // the wait is 60 s, not the pause of 10. Once the leg is gone, the two retries of
    // "cell_retries" both follow.
    EXPECT_EQ(pbx::voicemail_cell_entry(x).count, 1);
    EXPECT_EQ(pbx::voicemail_cell_entry(x).seconds_left, 60);
    pbx::tables::legs.remove(busy);
    pbx::ctrl_timer_queue.next();
    EXPECT_EQ(calls.size(), 1u);
    pbx::ctrl_timer_queue.next();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(pbx::voicemail_cell_entry(x).exists);

    // Supervisors: "0" starts at once, four attempts 60 s apart, each
    // number once per attempt.
    calls.clear();
    // 300 is listed twice but called once per attempt, so the record grows by two each time: 2, 4,
    // 6, 8.
    const int32_t y = account(d_, "extensions", "45", {{"super_mwi", "0"}, {"super_number", "300 301 300"}});
    message(y, {{"new", "true"}});
    pbx::voicemail_cell_mwi(y);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(pbx::voicemail_supervisor_entry(y).exists) << attempt;
        // "0" still goes through the timer queue with a wait of 0, whereas "true" for the cell
        // phone calls directly.
        EXPECT_EQ(pbx::voicemail_supervisor_entry(y).seconds_left, attempt == 0 ? 0 : 60) << attempt;
        pbx::ctrl_timer_queue.next();
        EXPECT_EQ(calls.size(), size_t(2 * (attempt + 1))) << attempt;
    }
    EXPECT_FALSE(pbx::voicemail_supervisor_entry(y).exists);
    EXPECT_EQ(calls[0].rfind("call " + num(y) + " 300 ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("call " + num(y) + " 301 ", 0), 0u) << calls[1];

    // The process end empties both maps.
    pbx::voicemail_cell_mwi(y);
    // The call above has opened a new supervisor series, as the earlier one ended with its fourth
    // attempt; this clears it before its timer runs.
    pbx::voicemail_callbacks_clear();
    EXPECT_FALSE(pbx::voicemail_supervisor_entry(y).exists);
    EXPECT_FALSE(pbx::voicemail_cell_entry(y).exists);
}

TEST_F(mwi, cell_phone_offer_needs_a_phone_and_follows_account_then_domain)
{
    const shared_string caller("+12125557777");
    const int32_t x = account(d_, "extensions", "46");
    // Without a cell phone row there is nothing to offer, whatever the settings say. With a phone
    // and no setting, the offer is allowed.
    EXPECT_FALSE(pbx::cell_phone_offer_allowed(d_, x, caller));
    add(pbx::tables::cells, {{"user", num(x)}, {"number", "+12125550005"}});
    EXPECT_TRUE(pbx::cell_phone_offer_allowed(d_, x, caller));
    pbx::tables::domains.set(d_, "mb_offer_cell", shared_string("false"), false, false);
    EXPECT_FALSE(pbx::cell_phone_offer_allowed(d_, x, caller));
    // The account's own "true" wins over the domain's "false", which is still set.
    pbx::tables::extensions.set(num_row(x), "mb_offer_cell", shared_string("true"), false, false);
    EXPECT_TRUE(pbx::cell_phone_offer_allowed(d_, x, caller));
    // "disable_cell" has the last word: the offer is refused although "mb_offer_cell" is still
    // "true" on the account.
    pbx::tables::extensions.set(num_row(x), "disable_cell", shared_string("true"), false, false);
    EXPECT_FALSE(pbx::cell_phone_offer_allowed(d_, x, caller));
}

} // namespace mwi_test_cpp
