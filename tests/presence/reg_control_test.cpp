/*
 * Checks how REGISTER and SUBSCRIBE requests are decided and what a decision leaves in the
 * registrations table. decide gives its answer as one text of status, reason and seconds, such as
 * "200 Ok 60"; an empty event makes the request a REGISTER. Most tests walk a table of cases and
 * reset the shared tables and settings first, while some build each case on the one before.
 * Further tests cover refreshes the SIP side accepted itself, liveness and removal, and the
 * look-up of the account behind a From, including its kept answers.
 */
#include "presence/reg_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "db/load.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "support/seam_override.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "presence/reg_policy.h"
#include "sip/name_addr.h"
#include "control_fixture.h"
#include "support/log_capture.h"

namespace reg_control_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using registration_request_test = control_fixture;

// Reads a "date" or "start" column: eight bytes in hex, the least significant first. The loop goes
// from byte 7 down to 0, so "0100000000000000" gives 1 and "0001000000000000" gives 256. The cast
// stops a byte of 0x80 or more from being sign-extended into the higher bits. The text must hold
// at least eight bytes.
uint64_t date_value(const std::string& hex)
{
    const shared_string bytes = hex_decode(ss(hex));
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes.at(i));
    return v;
}

// One case for each way a request can end, with the whole answer compared. The seconds matter too:
// most refusals carry 0, while those for account use and for too many registrations carry the
// lifetime that was asked for.
TEST_F(registration_request_test, answers_each_request_as_the_table_says)
{
    // The other domain has its own 40, so the request across domains finds its target and is
    // refused with 403 instead of 404.
    const int32_t other = add_domain("other.org");
    add_account(other, "extensions", "40");
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    (void)hunt;
    struct case_ {
        const char* name;
        std::string from, to, event, expires;
        std::function<void()> setup;
        std::string expected;
    };
    // The dialog pair shows the list at work: "99 5*" matches neither way for subscriber 12, "99
    // 1*" matches by its prefix. Accepted lifetimes depend on the event: 60 seconds asked become
    // 60 for REGISTER, 150 for message-summary and 3600 for dialog.
    const std::vector<case_> cases = {
        {"unknown event", "12@example.com", "12@example.com", "presence", "60", {}, "489 Bad Event 0"},
        {"unknown subscriber", "99@example.com", "99@example.com", "", "60", {}, "404 Not Found 0"},
        {"disabled subscriber", "12@example.com", "12@example.com", "", "60",
         [&] { tables::users.set(a12_, "disabled", "true", false, false); }, "404 Not Found 0"},
        {"no target", "12@example.com", "77@example.com", "message-summary", "60", {}, "404 Not Found 0"},
        {"target in another domain", "12@example.com", "40@other.org", "message-summary", "60", {},
         "403 Forbidden 0"},
        {"REGISTER for another account", "12@example.com", "40@example.com", "", "60", {}, "403 Forbidden 0"},
        {"not an extension", "hg@example.com", "hg@example.com", "", "60", {}, "404 Registration Not Possible 0"},
        {"dialog refused", "12@example.com", "40@example.com", "dialog", "60",
         [&] { tables::users.set(a40_, "dialog_subscribe", "99 5*", false, false); }, "403 Forbidden 0"},
        {"dialog allowed by the list", "12@example.com", "40@example.com", "dialog", "60",
         [&] { tables::users.set(a40_, "dialog_subscribe", "99 1*", false, false); }, "200 Ok 3600"},
        {"account use noreg", "12@example.com", "12@example.com", "", "60",
         [&] { set_account_setting(a12_, "euse", "noreg"); }, "403 Forbidden 60"},
        {"account use app without WebSocket", "12@example.com", "12@example.com", "", "60",
         [&] { set_account_setting(a12_, "euse", "app"); }, "403 Forbidden 60"},
        {"account use app over WebSocket", "12@example.com", "12@example.com", "", "60",
         [&] {
             set_account_setting(a12_, "euse", "app");
             // The same setting refuses the request in the case before; only this flag of the
             // fixture differs.
             websocket_connection = true;
         },
         "200 Ok 60"},
        {"too many registrations", "12@example.com", "12@example.com", "", "60",
         [&] {
             set(setting_max_regs, "1");
             // Another contact and Call-ID of the same account uses up the limit of one. With the
             // request's own contact it would be found as the binding to refresh, and the limit
             // would not apply.
             add_registration({{"tuser", id(a12_)}, {"contact", "<sip:12@192.0.2.99>"}, {"callid", "x"}});
         },
         "403 Too Many Registrations 60"},
        {"accepted", "12@example.com", "12@example.com", "", "60", {}, "200 Ok 60"},
        {"subscription of another account", "12@example.com", "40@example.com", "message-summary", "60", {},
         "200 Ok 150"},
    };
    for (const case_& c : cases) {
        // Each line undoes what some setup may have changed. A case that changes anything else
        // needs its reset here, or it leaks into the cases after it.
        tables::registrations.clear();
        tables::users.set(a12_, "disabled", "", false, false);
        set_account_setting(a12_, "euse", "");
        set(setting_max_regs, "5");
        tables::users.set(a40_, "dialog_subscribe", "", false, false);
        websocket_connection = false;
        if (c.setup)
            c.setup();
        EXPECT_EQ(decide(request(c.from, c.to, c.expires, c.event)), c.expected) << c.name;
    }
}

// A REGISTER is allowed only for the sender's own account, so 403 here means that To was read as
// 40 and 200 that it was read as 12.
TEST_F(registration_request_test, to_is_its_own_party_unless_it_names_the_from_uri)
{
    // To is read as its own party unless its name-addr is the From's; a
    // '>' in a quoted display name does not end the URI.
    struct case_ {
        const char* name;
        std::string from, to, expected;
    };
    // In the quoted case both headers are equal up to the first '>', which lies inside the display
    // name. A comparison that stopped there would take 40 for 12 and accept the request. Tags
    // never count: equal tags do not make 40 the sender, and different ones do not make 12 a
    // stranger.
    const std::vector<case_> cases = {
        {"same URI, tags differ", "<sip:12@example.com>;tag=f1", "<sip:12@example.com>;tag=t9", "200 Ok 60"},
        {"same URI, To without tag", "Desk <sip:12@example.com>;tag=f1", "Desk <sip:12@example.com>", "200 Ok 60"},
        {"other account", "<sip:12@example.com>;tag=f1", "<sip:40@example.com>;tag=f1", "403 Forbidden 0"},
        {"quoted '>' before other URIs", "\"Desk > 1\" <sip:12@example.com>;tag=f1",
         "\"Desk > 1\" <sip:40@example.com>", "403 Forbidden 0"},
        {"same text without brackets", "sip:12@example.com;tag=f1", "sip:12@example.com", "200 Ok 60"},
        {"other account without brackets", "sip:12@example.com;tag=f1", "sip:40@example.com", "403 Forbidden 0"},
    };
    for (const case_& c : cases) {
        tables::registrations.clear();
        // Built as a valid request first, then both headers are replaced as raw text, so brackets,
        // quotes and tags reach the decision exactly as the table writes them.
        register_request r = request("12@example.com", "12@example.com", "60");
        r.from = ss(c.from);
        r.to = ss(c.to);
        EXPECT_EQ(decide(r), c.expected) << c.name;
    }
}

// The hint is meant for a system with a single domain, so a second one must silence it. The logged
// name is in lower case although the request wrote "Nowhere.NET".
TEST_F(registration_request_test, an_unknown_domain_of_the_only_domain_is_logged)
{
    test_support::log_capture log(log_category_register, 5);
    EXPECT_EQ(decide(request("12@Nowhere.NET", "12@nowhere.net")), "404 Not Found 0");
    EXPECT_TRUE(log.has("5 You have only one domain and the domain nowhere.net cannot be found, consider using "
                        "\"localhost\" as the domain name"))
        << log.all();
    add_domain("second.org");
    // The line of the first request has to go, or the check for its absence would find it.
    log.clear();
    decide(request("12@nowhere.net", "12@nowhere.net"));
    EXPECT_FALSE(log.has("5 You have only one domain and the domain nowhere.net cannot be found, consider using "
                         "\"localhost\" as the domain name"));
}

// The asked lifetime is raised to the minimum and cut to the maximum, with exceptions by event and
// client: 10 gives 30, 3600 gives 360 and 100 stays. Subscriptions get at least 150 in these
// cases, a dialog gets 3600 even above the maximum, and a browser contact gets 86400. A minimum of
// 0 or -5 acts as 30, and where the minimum of 100 exceeds the maximum of 50 the minimum wins.
TEST_F(registration_request_test, grants_lifetimes_within_the_bounds)
{
    struct case_ {
        const char* event;
        const char* expires;
        const char* min;
        const char* max;
        bool browser;
        int granted;
    };
    const case_ cases[] = {
        {"", "10", "30", "360", false, 30},
        {"", "3600", "30", "360", false, 360},
        {"", "100", "30", "360", false, 100},
        {"message-summary", "60", "30", "360", false, 150},
        {"as-feature-event", "1000", "30", "360", false, 360},
        {"dialog", "60", "30", "360", false, 3600},
        {"", "60", "30", "360", true, 86400},
        {"message-summary", "60", "30", "360", true, 86400},
        {"", "10", "0", "360", false, 30},
        {"", "10", "-5", "360", false, 30},
        {"", "3600", "100", "50", false, 100},
    };
    for (const case_& c : cases) {
        tables::registrations.clear();
        set(setting_min_expires, c.min);
        set(setting_max_expires, c.max);
        // A subscription goes to 40, but a REGISTER has to name the sender's own 12, since one for
        // another account is refused with 403.
        register_request r = request("12@example.com", std::string(*c.event ? "40" : "12") + "@example.com",
                                     c.expires, c.event);
        if (c.browser)
            r.contact = "<sip:12@192.0.2.7:5062;transport=ws;wrtc=true>";
        // The decision reads the clock itself, so its time is only known to lie between these two
        // readings; the stored values are checked against both ends.
        const int64_t before = ticks_now();
        EXPECT_EQ(decide(r), "200 Ok " + std::to_string(c.granted)) << c.event << " " << c.expires << " " << c.min;
        const int64_t after = ticks_now();
        const int32_t row = tables::registrations.first();
        ASSERT_NE(row, 0);
        // "date" lies G + reg_grace seconds after the start.
        const int64_t date = int64_t(date_value(reg(row, "date")));
        // The row outlives the granted time by 15 seconds, in ticks of the counter: a grant of 100
        // seconds gives 115 * counter_frequency.
        const int64_t grace = (int64_t(c.granted) + 15) * counter_frequency;
        EXPECT_GE(date, before + grace);
        EXPECT_LE(date, after + grace);
        EXPECT_GE(int64_t(date_value(reg(row, "start"))), before);
        // "ad" is the wall-clock expiry needed to survive a restart. It stays empty here because
        // saving registrations is not switched on.
        EXPECT_EQ(reg(row, "ad"), "") << "saved only when asked";
    }
}

// A binding over a stream connection keeps the connection open for its
// lifetime and 15 seconds more, on a new binding and on a refresh the SIP
// side accepted itself; the connection is the number behind "tcp:" or
// "tls:", or the third field of "ttc:" and "ttl:". Any other socket text
// leaves every connection's time-out alone.
TEST_F(registration_request_test, a_binding_over_a_stream_keeps_its_connection_open)
{
    // Static because the hook below has no captures. It outlives a single run of the loop and is
    // therefore cleared per case.
    static std::vector<std::pair<int, int>> timeouts;
    test_support::seam_override keep(net_neighbours.http_set_timeout,
                                     [](int id, int seconds) { timeouts.emplace_back(id, seconds); });
    struct case_ {
        const char* socket;
        int id; // 0: no time-out set
    } const cases[] = {
        {"tcp:5", 5},      {"tls:7", 7},   {"ttc:ws:9", 9}, {"ttl:wss:11", 11}, {"udp:1", 0},
        {"tcp", 0},        {"tcp:", 0},    {"tcp:x5", 0},   {"tcpx:5", 0},      {"TCP:5", 0},
        {"ttc:9", 0},      {"ws:5", 0},    {"", 0},         {":5", 0},
    };
    set(setting_min_expires, "30");
    set(setting_max_expires, "360");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.socket);
        tables::registrations.clear();
        timeouts.clear();
        register_request r = request("12@example.com", "12@example.com", "100");
        r.connection = c.socket;
        EXPECT_EQ(decide(r), "200 Ok 100");
        // 100 seconds granted and 15 more make 115. The whole list is compared, so a second
        // time-out or one for another connection would fail as well.
        const std::vector<std::pair<int, int>> expected =
            c.id ? std::vector<std::pair<int, int>>{{c.id, 115}} : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(timeouts, expected);
        // Emptied so that the time-out of the refresh is not mixed with that of the new binding.
        timeouts.clear();
        // The refresh takes the path where the SIP side has already answered. It finds the row by
        // its Call-ID and takes the connection from the binding: 200 + 15 gives 215.
        registration_request_update(r.call_id, "200", shared_string());
        const std::vector<std::pair<int, int>> refreshed =
            c.id ? std::vector<std::pair<int, int>>{{c.id, 215}} : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(timeouts, refreshed);
    }
}

// A refresh writes its changed values into the binding's packed row: the
// row, its Call-ID index and, with bindings saved, its file hold the new
// values, whether the refresh came as a request under a new Call-ID (the
// binding found by its Contact) or as one the SIP side accepted itself.
TEST_F(registration_request_test, a_refresh_writes_the_new_values_into_the_packed_row_and_its_file)
{
    set(setting_save_registration, "true");
    // The fixture's bounds cut the 3600 asked to 360, which leaves the later refresh with 60 a
    // clearly different expiry.
    EXPECT_EQ(decide(request("12@example.com", "12@example.com", "3600")), "200 Ok 360");
    const int32_t row = tables::registrations.first();
    const std::string file = "registrations/" + std::to_string(row) + ".xml";
    // Kept to show further down that a refresh moves the expiry but not the time the binding
    // began.
    const std::string start = reg(row, "start");
    ASSERT_TRUE(tables::registrations.get_row_slot(row).values.packed());

    // Only the Call-ID and the From tag differ. The Contact is the same, and by it the existing
    // row is found, so no second one is made.
    register_request again = request("12@example.com", "12@example.com", "3600");
    again.call_id = "refresh-2@192.0.2.7";
    again.from = "<sip:12@example.com>;tag=f2";
    EXPECT_EQ(decide(again), "200 Ok 360");
    EXPECT_EQ(tables::registrations.size(), 1);
    EXPECT_TRUE(tables::registrations.get_row_slot(row).values.packed());
    EXPECT_EQ(tables::registrations.find("callid", "refresh-2@192.0.2.7"), row);
    // The old Call-ID must leave the index along with the row's value; a stale entry would let a
    // later message find the binding under an identifier it no longer has.
    EXPECT_EQ(tables::registrations.find("callid", "call-12@example.com-12@example.com-"), 0);
    EXPECT_EQ(reg(row, "from"), "<sip:12@example.com>;tag=f2");
    EXPECT_EQ(reg(row, "start"), start);
    EXPECT_EQ(reg(row, "contact"), "<sip:12@192.0.2.7:5062>");
    const std::string saved = db_test::read_file(file);
    // Column by column the file has to hold what the row holds now, not what it held when it was
    // first written.
    for (const char* column : {"callid", "ad", "date"})
        EXPECT_NE(saved.find(reg(row, column)), std::string::npos) << column;
    // The From as the file escapes it.
    EXPECT_NE(saved.find("tag=f2"), std::string::npos);
    EXPECT_EQ(saved.find("tag=f1"), std::string::npos);

    // A refresh the SIP side accepted, for a shorter time: a new expiry,
    // in the row and its file.
    const std::string ad = reg(row, "ad");
    // Both forms of the expiry are noted: "ad" for the file and "date" for the running process.
    // The refresh has to move them together, or a restart would bring back another lifetime.
    const std::string date = reg(row, "date");
    registration_request_update("refresh-2@192.0.2.7", "60", shared_string());
    EXPECT_TRUE(tables::registrations.get_row_slot(row).values.packed());
    EXPECT_NE(reg(row, "ad"), ad);
    EXPECT_NE(reg(row, "date"), date);
    EXPECT_NE(db_test::read_file(file).find(reg(row, "ad")), std::string::npos);
    EXPECT_EQ(reg(row, "from"), "<sip:12@example.com>;tag=f2");
}

// Takes a saved binding through two loads of the database and then removes it, checking the row,
// its file and the expiry that is left.
TEST_F(registration_request_test, a_saved_binding_survives_a_restart_and_an_unregister_removes_it)
{
    set(setting_save_registration, "true");
    // Wall-clock milliseconds, unlike the ticks of "date": a grant of 360 seconds plus 15 has to
    // put "ad" 375000 after this value.
    const uint64_t before = time_ms::now().value;
    EXPECT_EQ(decide(request("12@example.com", "12@example.com", "3600")), "200 Ok 360");
    const int32_t row = tables::registrations.first();
    const uint64_t ad = time_ms::parse(ss(reg(row, "ad"))).value;
    EXPECT_GE(ad, before + (360 + 15) * 1000);
    EXPECT_LE(ad, time_ms::now().value + (360 + 15) * 1000);
    const std::string file = "registrations/" + std::to_string(row) + ".xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(db_test::read_file(file).find(reg(row, "ad")), std::string::npos);

    // The database loads again and turns "ad" into a new "date".
    define_tables();
    // The tables are defined anew before the load, so what the row holds afterwards comes from its
    // file.
    restore_runtime_state();
    ASSERT_TRUE(tables::registrations.exists(row));
    EXPECT_EQ(reg(row, "callid"), "call-12@example.com-12@example.com-");
    EXPECT_TRUE(registration_is_alive(row, ticks_now()));
    // 300 seconds ahead is still inside the 375, so the restored expiry has to lie in the future
    // and not merely be empty.
    EXPECT_TRUE(registration_is_alive(row, ticks_now() + 300 * counter_frequency));
    // Ticks left, turned into seconds. The range of 370 to 375 allows a few seconds for the reload
    // and for the division rounding down, but not a lifetime counted afresh or without its grace.
    const int64_t left = (int64_t(date_value(reg(row, "date"))) - ticks_now()) / counter_frequency;
    EXPECT_GE(left, 370);
    EXPECT_LE(left, 375);

    // A second load, so that the removal is tried on a binding that came from the file and not on
    // one this process accepted.
    define_tables();
    restore_runtime_state();
    // An expiry of 0 unregisters. The file has to go with the row, or the next start would bring
    // the binding back.
    EXPECT_EQ(decide(request("12@example.com", "12@example.com", "0")), "200 Ok 0");
    EXPECT_FALSE(tables::registrations.exists(row));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A subscription to a feature code has no account as its target, so "tuser" holds a key instead:
// the code followed by an account id, with the subscriber behind a colon for the agent toggle of
// another number.
TEST_F(registration_request_test, star_codes_name_their_targets)
{
    tables::domains.set(domain_, "code_dndt", "*78", false, false);
    tables::domains.set(domain_, "code_agent_toggle", "*65", false, false);
    tables::domains.set(domain_, "code_intercom", "*90", false, false);
    struct case_ {
        std::string to;
        std::string answer;
        std::string target;
    };
    // How the keys are made: "*78" alone takes the subscriber's id. "*6540" splits into the code
    // "*65" and the number 40 and gives the id of 40, a colon and the id of 12. "*9040" gives the
    // id of 40 only, and "*90" without a number stays bare. "*11" matches no code and no account.
    const std::vector<case_> cases = {
        {"*78", "200 Ok 3600", "*78" + id(a12_)},
        {"*6540", "200 Ok 3600", "*65" + id(a40_) + ":" + id(a12_)},
        {"*65", "200 Ok 3600", "*65" + id(a12_)},
        {"*9040", "200 Ok 3600", "*90" + id(a40_)},
        {"*90", "200 Ok 3600", "*90"},
        {"*11", "404 Not Found 0", ""},
    };
    for (const case_& c : cases) {
        tables::registrations.clear();
        calls.clear();
        EXPECT_EQ(decide(request("12@example.com", c.to + "@example.com", "60", "dialog")), c.answer) << c.to;
        const int32_t row = tables::registrations.first();
        // first() gives 0 for an empty table, which is the expected outcome of the refused code
        // and must not be read as a row.
        EXPECT_EQ(row == 0 ? "" : reg(row, "tuser"), c.target) << c.to;
    }
    // The feature-key state goes to the new subscription: the agent toggle
    // by its target text (the subscriber's key; an extension is no agent
    // group, so nothing is made for it, and nothing for 40 under the bare
    // code), the others by their code (40's intercom state, made and sent).
    tables::registrations.clear();
    clear_feature_states();
    calls.clear();
    // Only the table is under test above; from here on the states themselves are checked, so the
    // map and the recorded calls start empty.
    decide(request("12@example.com", "*6540@example.com", "60", "dialog"));
    EXPECT_EQ(feature_states.count(a12_), 0u);
    EXPECT_EQ(feature_states.count(a40_), 0u);
    tables::registrations.clear();
    calls.clear();
    decide(request("12@example.com", "*9040@example.com", "60", "dialog"));
    const int32_t row = tables::registrations.first();
    ASSERT_EQ(feature_states.count(a40_), 1u);
    EXPECT_EQ(feature_states.at(a40_).count(ss("*90")), 1u);
    // Compared by prefix because the NOTIFY's type and body follow. The account in it is 40, whose
    // state it is, while the row is the subscription of 12.
    EXPECT_TRUE(called_with_prefix("notify_account " + id(a40_) + " " + id(row) + " dialog ")) << all_calls();
    clear_feature_states();
}

// A binding is recognised by its instance, its Call-ID or its Contact, and one match is enough.
// Only a request that matches in none of them is new and is held against the limits.
TEST_F(registration_request_test, finds_the_binding_again_and_never_duplicates_it)
{
    set(setting_max_regs, "2");
    register_request first = request("12@example.com", "12@example.com");
    first.instance = "<urn:uuid:1>";
    EXPECT_EQ(decide(first), "200 Ok 360");
    const int32_t row = tables::registrations.first();
    struct case_ {
        const char* name;
        std::function<void(register_request&)> change;
    };
    const std::vector<case_> cases = {
        {"same instance, new Call-ID and contact",
         [](register_request& r) {
             r.call_id = "other";
             r.contact = "<sip:12@192.0.2.8>";
         }},
        {"same Call-ID, no instance", [](register_request& r) { r.instance = ""; }},
        {"same contact, new Call-ID, no instance",
         [](register_request& r) {
             r.instance = "";
             r.call_id = "third";
         }},
    };
    for (const case_& c : cases) {
        register_request r = first;
        c.change(r);
        EXPECT_EQ(decide(r), "200 Ok 360") << c.name;
        EXPECT_EQ(tables::registrations.size(), 1) << c.name;
        EXPECT_TRUE(tables::registrations.exists(row)) << c.name;
        // Carries the accepted request into the next case, because the row now holds its values
        // and no longer those of the first request.
        first = r;
    }
    // A second contact, then the limit: the system's, the domain's, the
    // account's (0 blocks every new one).
    register_request second = request("12@example.com", "12@example.com");
    second.call_id = "second";
    second.contact = "<sip:12@192.0.2.9>";
    // The second row fits the system's limit of 2; the third contact below does not.
    EXPECT_EQ(decide(second), "200 Ok 360");
    register_request third = second;
    third.call_id = "third-contact";
    third.contact = "<sip:12@192.0.2.10>";
    // The refusal carries 3600 where an accepted request gets 360, so it is not cut to the maximum
    // lifetime.
    EXPECT_EQ(decide(third), "403 Too Many Registrations 3600");
    // The domain's 3 goes before the system's 2, and the same request now passes as the third row.
    tables::domains.set(domain_, "max_regs", "3", false, false);
    EXPECT_EQ(decide(third), "200 Ok 360");
    tables::domains.set(domain_, "max_regs", "x", false, false);
    // An account limit of 0 is a real limit and not "unset": it refuses any new contact, whatever
    // the domain or the system would allow.
    set_account_setting(a12_, "max_regs", "0");
    third.call_id = "fourth";
    third.contact = "<sip:12@192.0.2.11>";
    EXPECT_EQ(decide(third), "403 Too Many Registrations 3600");
    // A refresh of a known one still passes.
    EXPECT_EQ(decide(second), "200 Ok 360");
    // Three accepted contacts and no trace of the refused one or of the last refresh.
    EXPECT_EQ(tables::registrations.size(), 3);
}

// What happens once for a new contact and not again when it is refreshed: the CSTA event, the
// mail, the history entry, the syslog address and the "reg_add" counter.
TEST_F(registration_request_test, a_new_contact_is_counted_mailed_and_written_into_the_history)
{
    // Set before the request, since the syslog_add call expected below depends on the account
    // having asked for it.
    set_account_setting(a12_, "syslog", "true");
    EXPECT_EQ(decide(request("12@example.com", "12@example.com")), "200 Ok 360");
    const int32_t row = tables::registrations.first();
    EXPECT_EQ(reg(row, "adr"), "udp:192.0.2.7:5062");
    EXPECT_EQ(reg(row, "fuser"), id(a12_));
    EXPECT_EQ(reg(row, "domain"), id(domain_));
    EXPECT_EQ(reg(row, "un"), "");
    // The lines are looked up one by one, so their order is not part of the test. The syslog line
    // gives the source address in hex: c0 00 02 07 is 192.0.2.7.
    for (const std::string& line : std::vector<std::string>{
          "csta_notify " + id(domain_) + " " + id(a12_) + " REGISTER true", "lastcall " + id(a12_),
          "status_mail " + id(a12_) + " Account 12 is registering a new contact from udp:192.0.2.7:5062",
          "history " + id(a12_) + " 1 phone/1.0 udp:192.0.2.7:5062 <sip:12@192.0.2.7:5062> 1",
          "syslog_add " + id(a12_) + " c0000207"})
        EXPECT_TRUE(called(line)) << line << "\n" << all_calls();
    // The new contact is counted, and the gauges follow the rows.
    resource_usage& added = domain_usage_by_name(domain_, shared_string("reg_add"));
    EXPECT_EQ(accounts_test::usage_now(added), 1);
    EXPECT_EQ(accounts_test::usage_now(global_usage_by_name("registrations_global")), 1);
    EXPECT_EQ(accounts_test::usage_now(global_usage_by_name("subscriptions_global")), 1);
    EXPECT_EQ(accounts_test::usage_now(domain_usage_by_name(domain_, shared_string("subscriptions"))), 1);
    EXPECT_EQ(accounts_test::usage_now(domain_usage_by_name(domain_, shared_string("registrations"))), 1);
    EXPECT_EQ(accounts_test::usage_now(user_usage_by_name(a12_, shared_string("subscriptions"))), 1);
    EXPECT_EQ(accounts_test::usage_now(user_usage_by_name(a12_, shared_string("registrations"))), 1);
    // A refresh is no new contact.
    calls.clear();
    // The same contact again only moves the expiry, so the counter stays at 1 and no history entry
    // is written.
    EXPECT_EQ(decide(request("12@example.com", "12@example.com")), "200 Ok 360");
    EXPECT_EQ(accounts_test::usage_now(added), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("history", 0) == 0; }),
              0);
}

// An expiry that is no number counts as 0 and so removes the binding instead of granting a default
// lifetime.
TEST_F(registration_request_test, a_removal_answers_zero_and_a_text_expiry_removes)
{
    EXPECT_EQ(decide(request("12@example.com", "12@example.com")), "200 Ok 360");
    EXPECT_EQ(tables::registrations.size(), 1);
    calls.clear();
    EXPECT_EQ(decide(request("12@example.com", "12@example.com", "soon")), "200 Ok 0");
    EXPECT_EQ(tables::registrations.size(), 0);
    // The last word is false for a removal and true for a new contact.
    EXPECT_TRUE(called("csta_notify " + id(domain_) + " " + id(a12_) + " REGISTER false")) << all_calls();
    bool mailed = false;
    // The text between the account and the phrase is not fixed here, so start and phrase are
    // matched separately on the same call. Two independent searches could be satisfied by two
    // different mails.
    for (const std::string& c : calls)
        mailed |= c.rfind("status_mail " + id(a12_) + " Account ", 0) == 0 &&
                  c.find("is removing a registration") != std::string::npos;
    EXPECT_TRUE(mailed) << all_calls();
}

// Each event answers a new subscription with its own kind of message, and a refresh sends the last
// one again. The rows made at the start are used again further down, so the steps depend on their
// order.
TEST_F(registration_request_test, subscriptions_set_off_their_notifications)
{
    // The event is stored without its parameter and in lower case, so that later comparisons with
    // "message-summary" find the row.
    register_request mwi = request("12@example.com", "12@example.com", "60", "Message-Summary ; x=1");
    EXPECT_EQ(decide(mwi), "200 Ok 150");
    const int32_t mwi_row = tables::registrations.first();
    EXPECT_EQ(reg(mwi_row, "event"), "message-summary");
    EXPECT_TRUE(called("mwi_notify " + id(a12_))) << all_calls();

    calls.clear();
    EXPECT_EQ(decide(request("12@example.com", "40@example.com", "60", "dialog")), "200 Ok 3600");
    const int32_t dialog_row = tables::registrations.find("event", "dialog");
    EXPECT_TRUE(called_with_prefix("notify_account " + id(a40_) + " " + id(dialog_row) +
                                   " dialog application/dialog-info+xml "))
        << all_calls();

    calls.clear();
    register_request feature = request("12@example.com", "12@example.com", "60", "as-feature-event");
    // The body of a feature subscription is a request in itself: the setting is changed and the
    // feature state is reported in the same step.
    feature.body = "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>";
    EXPECT_EQ(decide(feature), "200 Ok 150");
    const int32_t feature_row = tables::registrations.find("event", "as-feature-event");
    EXPECT_NE(feature_row, 0);
    EXPECT_EQ(str(get_account_setting(a12_, ss("dnd"))), "true");
    EXPECT_TRUE(called("feature_event " + id(a12_) + " 1111")) << all_calls();

    // A changed tag of a subscription is written and reported.
    calls.clear();
    // Same Call-ID and contact, so the row is refreshed in place; only the tag in its From
    // changes.
    mwi.from = "<sip:12@example.com>;tag=f2";
    EXPECT_EQ(decide(mwi), "200 Ok 150");
    EXPECT_EQ(reg(mwi_row, "from"), "<sip:12@example.com>;tag=f2");
    bool changed = false;
    for (const std::string& c : calls)
        changed |= c.find("changed tags for message-summary subscription") != std::string::npos;
    EXPECT_TRUE(changed) << all_calls();

    // A refresh the SIP side answered itself: new expiry, the last NOTIFY
    // again, and the feature request applied.
    calls.clear();
    // Stands for the last NOTIFY sent on this subscription. The refresh reads content type and
    // body from the row and repeats them, so the phone gets a state without it being worked out
    // again.
    tables::registrations.set(mwi_row, "ct", "application/simple-message-summary", false, false);
    tables::registrations.set(mwi_row, "body", "Messages-Waiting: no", false, false);
    const std::string date = reg(mwi_row, "date");
    registration_request_update(ss(reg(mwi_row, "callid")), "60", shared_string());
    EXPECT_NE(reg(mwi_row, "date"), date);
    EXPECT_TRUE(called("lastcall " + id(a12_))) << all_calls();
    EXPECT_TRUE(called("notify_registration " + id(domain_) + " " + id(mwi_row) +
                       " message-summary 'application/simple-message-summary' 'Messages-Waiting: no'"))
        << all_calls();
    calls.clear();
    // Without a shared row or a new decision the body still has to be applied, so a phone can
    // change its forwarding while it refreshes.
    registration_request_update(ss(reg(feature_row, "callid")), "60",
                                "<SetForwarding><forwardingType>forwardImmediate</forwardingType>"
                                "<activateForward>true</activateForward><forwardDN>55</forwardDN></SetForwarding>");
    EXPECT_EQ(str(get_account_setting(a12_, ss("cfa"))), "55");
    EXPECT_TRUE(called("feature_event " + id(a12_) + " 1111")) << all_calls();
}

// Asking whether a row is alive also deletes it when it is not, so a caller must not use the row
// number after a negative answer.
TEST_F(registration_request_test, liveness_deletes_rows_from_one_and_a_half_seconds_after_expiry)
{
    const int64_t f = counter_frequency;
    // A made-up present, 1000 seconds after zero. The limit can then be tested to a single tick,
    // without waiting or depending on the clock.
    const int64_t now = 1000 * f;
    struct case_ {
        std::string date;
        bool alive;
    };
    // The limit lies one and a half seconds after the expiry: one tick before it the row lives,
    // one tick after it the row goes. An empty date means no expiry at all, but a damaged one, too
    // short or not hex, counts as expired, so such a row cannot stay for ever.
    const std::vector<case_> cases = {
        {"", true},
        {str(hex_of_8_bytes(uint64_t(now))), true},
        {str(hex_of_8_bytes(uint64_t(now - f))), true},
        {str(hex_of_8_bytes(uint64_t(now - f - f / 2 + 1))), true},
        {str(hex_of_8_bytes(uint64_t(now - f - f / 2 - 1))), false},
        {str(hex_of_8_bytes(uint64_t(now - 10 * f))), false},
        {"0011223344", false},
        {"zz", false},
    };
    for (const case_& c : cases) {
        const int32_t row = add_registration({{"date", c.date}, {"fuser", id(a12_)}, {"tuser", id(a12_)}});
        EXPECT_EQ(registration_is_alive(row, now), c.alive) << c.date;
        // The row has to share the fate of the answer: deleted on false, untouched on true.
        EXPECT_EQ(tables::registrations.exists(row), c.alive) << c.date;
    }
}

// Removal by Call-ID takes only the row that carries it, and removal by account takes the rows
// whose "tuser" is that account.
TEST_F(registration_request_test, removes_by_call_id_and_by_account)
{
    const int32_t a = add_registration({{"callid", "c-1"}, {"tuser", id(a12_)}});
    const int32_t b = add_registration({{"callid", "c-2"}, {"tuser", id(a12_)}});
    const int32_t c = add_registration({{"callid", "c-3"}, {"tuser", id(a40_)}});
    remove_registration_by_callid("c-1");
    // A Call-ID that no row has must leave the table as it is.
    remove_registration_by_callid("c-9");
    EXPECT_FALSE(tables::registrations.exists(a));
    EXPECT_TRUE(tables::registrations.exists(b));
    remove_registrations_of_account(a12_);
    EXPECT_FALSE(tables::registrations.exists(b));
    EXPECT_TRUE(tables::registrations.exists(c));
}

// The user and host of a From or To read without the whole parse are those
// the parse gives, for the texts that take that way and those that do not.
TEST(uri_party_of, gives_the_parts_the_name_addr_parse_gives)
{
    // Mixes plain URIs with texts that a short cut could misread: a damaged port, a password,
    // escaped digits, an empty user or host, IPv6 brackets, an unclosed bracket and a second URI
    // behind the first.
    const char* const values[] = {
        "<sip:12@example.com>",
        "<sip:12@example.com>;tag=f1",
        "<sip:U.x-1_2+3@Example.COM:5062>;tag=9",
        "<sips:12@example.com>",
        "<sip:12@example.com:>",
        "<sip:12@example.com:50a>",
        "<sip:12@example.com;transport=udp>",
        "<sip:12:secret@example.com>",
        "<sip:%31%32@example.com>",
        "<sip:@example.com>",
        "<sip:12@>",
        "<sip:example.com>",
        "<SIP:12@example.com>",
        "<tel:+4930123456>",
        "\"Ann\" <sip:ann@example.com>",
        "Ann <sip:ann@example.com>",
        "sip:12@example.com",
        " <sip:12@example.com>",
        "<sip:12@[2001:db8::1]:5060>",
        "<sip:12@example.com",
        "<sip:*97@example.com>",
        "<sip:12@example.com?subject=x>",
        "<sip:12@example.com>x<sip:40@other.org>",
        "",
    };
    for (const char* v : values) {
        SCOPED_TRACE(v);
        const uri_party got = uri_party_of(shared_string(v));
        // The full parse is the measure, so the table needs no expected values. A new form is
        // covered by adding its text above.
        const name_addr parsed = name_addr::from_text(shared_string(v));
        EXPECT_EQ(str(got.user), str(parsed.uri().user()));
        EXPECT_EQ(str(got.host), str(parsed.uri().host()));
        EXPECT_EQ(got.tel, parsed.uri().scheme().equals("tel"));
    }
}

// The account a From names is found again from what was kept only while
// the tables it was read from stay as they were: after each change below,
// the answer is the one the look-ups give afresh, and the From looked up
// before the change (kept) names what the tables now say.
TEST_F(registration_request_test, a_kept_account_of_a_from_follows_every_change_of_its_tables)
{
    const int32_t other = add_domain("other.org");
    const int32_t a13 = add_account(other, "extensions", "13");
    // The names live in alias rows of their own, not in the account or the domain. The changes
    // below edit those rows, so an answer tied only to the users table would go stale unnoticed.
    const int32_t alias12 = tables::users.get(a12_, "alias").to_int();
    const int32_t example_alias = tables::domain_alias.find("name", "example.com");
    // The changes build on each other and their order matters: the domain alias is pointed
    // elsewhere and then removed before "localhost" can stand in for the unknown host.
    struct case_ {
        const char* change;
        std::function<void()> run;
        int32_t domain, account; // what "<sip:12@Example.com>" names afterwards
    } const cases[] = {
        {"none", [] {}, domain_, a12_},
        {"account disabled", [&] { tables::users.set(a12_, "disabled", "true", false, false); }, domain_, 0},
        {"account enabled", [&] { tables::users.set(a12_, "disabled", "", false, false); }, domain_, a12_},
        {"alias renamed", [&] { tables::user_alias.set(alias12, "name", "112", false, false); }, domain_, 0},
        {"alias named again", [&] { tables::user_alias.set(alias12, "name", "12", false, false); }, domain_, a12_},
        {"alias moved to the other domain",
         [&] { tables::user_alias.set(alias12, "domain", shared_string(other), false, false); }, domain_, 0},
        {"alias moved back", [&] { tables::user_alias.set(alias12, "domain", shared_string(domain_), false, false); },
         domain_, a12_},
        {"domain alias points elsewhere",
         [&] { tables::domain_alias.set(example_alias, "domain", shared_string(other), false, false); }, other, 0},
        {"an account of that name there",
         [&] { tables::user_alias.set(tables::users.get(a13, "alias").to_int(), "name", "12", false, false); }, other,
         a13},
        {"domain alias removed", [&] { tables::domain_alias.remove(example_alias); }, 0, 0},
        {"localhost stands in",
         [&] {
             // With no alias left for example.com, the host is unknown. The new "localhost" alias
             // then leads such hosts to domain_, and the name 12 is found there again.
             const int32_t alias = tables::domain_alias.create(false);
             tables::domain_alias.set(alias, "domain", shared_string(domain_), false, false);
             tables::domain_alias.set(alias, "name", "localhost", false, false);
         },
         domain_, a12_},
        {"alias renamed in the stand-in", [&] { tables::user_alias.set(alias12, "name", "112", false, false); },
         domain_, 0},
        {"another account named so in the stand-in",
         [&] { tables::user_alias.set(tables::users.get(a40_, "alias").to_int(), "name", "12", false, false); },
         domain_, a40_},
    };
    const shared_string kept("<sip:12@Example.com>;tag=first");
    // Asked once before any change, so that an answer is already kept when the first change comes.
    ASSERT_EQ(named_account_of(kept).account, a12_);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.change);
        c.run();
        // Another tag: the same URI, the same answer.
        for (const shared_string& from : {kept, shared_string("<sip:12@Example.com>;tag=second")}) {
            // Asked with the text kept from before and with a new tag. Both have to give the
            // table's answer and also the one that fresh look-ups give, which guards against a
            // wrong expectation in the table.
            const named_account got = named_account_of(from);
            EXPECT_EQ(got.domain, c.domain);
            EXPECT_EQ(got.account, c.account);
            EXPECT_EQ(got.domain, find_domain("example.com"));
            EXPECT_EQ(got.account, find_account(got.domain, "12"));
            EXPECT_EQ(str(got.host), "example.com");
            EXPECT_EQ(str(got.name), "12");
            EXPECT_EQ(str(got.user), "12");
        }
    }
    // Other texts of the same hash slot or not: each names its own account.
    struct text_case {
        const char* from;
        std::string user, host, name, party; // party: the name failures are kept under
    } const texts[] = {
        {"<sip:40@example.com>", "40", "example.com", "40", "40@example.com"},
        {"\"Ann\" <sip:13@other.org>;tag=1", "13", "other.org", "13", "13@other.org"},
        {"<tel:+4930123>", "", "+4930123", "+4930123", "@+4930123"},
        {"sip:13@OTHER.org", "13", "other.org", "13", "13@other.org"},
        {"<sip:Ann@Example.COM>", "Ann", "example.com", "Ann", "ann@example.com"},
        {"", "", "", "", ""},
    };
    // The first round may have to look the answers up; the second asks again after all the other
    // texts have been through.
    for (int round = 0; round < 2; ++round)
        for (const text_case& t : texts) {
            SCOPED_TRACE(t.from);
            const named_account got = named_account_of(t.from);
            EXPECT_EQ(str(got.user), t.user);
            EXPECT_EQ(str(got.host), t.host);
            EXPECT_EQ(str(got.name), t.name);
            EXPECT_EQ(got.domain, find_domain(ss(t.host)));
            // The changes above have renamed accounts, a13 among them, so the expected ids are
            // looked up instead of being written into the table.
            EXPECT_EQ(got.account, find_account(got.domain, ss(t.name)));
            EXPECT_EQ(str(got.domain_text), std::to_string(got.domain));
            EXPECT_EQ(str(got.account_text), std::to_string(got.account));
            EXPECT_EQ(str(got.party_name), t.party);
        }
}

// More values than the kept answers hold: every value still names its own
// account, before and after the answers start afresh, and an account's
// answer found early stays right when it is asked again at the end.
TEST_F(registration_request_test, named_accounts_stay_right_beyond_the_kept_answers)
{
    // Created here so that its answer is the first one kept and has the most later ones to
    // survive.
    const int32_t a41 = add_account(domain_, "extensions", "41");
    const shared_string first("<sip:41@example.com>;tag=a");
    ASSERT_EQ(named_account_of(first).account, a41);
    // Every thousandth text names 41 with a new tag, ten times in all; the others name users that
    // do not exist and must give account 0, never the account of a neighbour.
    for (int i = 0; i < 10000; ++i) {
        const std::string user = i % 1000 == 0 ? "41" : "u" + std::to_string(i);
        const shared_string from = ss("<sip:" + user + "@example.com>;tag=" + std::to_string(i));
        // Read completely before the next look-up, so the test does not rely on the reference
        // staying valid beyond it.
        const named_account& got = named_account_of(from);
        ASSERT_EQ(str(got.name), user) << i;
        ASSERT_EQ(got.account, user == "41" ? a41 : 0) << i;
        ASSERT_EQ(str(got.account_text), user == "41" ? std::to_string(a41) : "0") << i;
    }
    // The very first text again, after ten thousand others.
    EXPECT_EQ(named_account_of(first).account, a41);
    EXPECT_EQ(str(named_account_of(first).host), "example.com");
}

// A REGISTER proves its From party: the failures that party left at the
// source are forgiven, under its URI's user@host in lower case whatever
// case the From was written in; those of another party stay.
TEST_F(registration_request_test, a_binding_writes_its_source_as_received_and_admits_it_with_its_account)
{
    struct case_ {
        const char* transport;
        std::string address;
        const char* adr;
    } const cases[] = {
        {"udp", std::string("\xc0\x00\x02\x07", 4), "udp:192.0.2.7:5062"},
        {"tcp", std::string("\xc0\x00\x02\x07", 4), "tcp:192.0.2.7:5062"},
        {"tls", std::string("\x0a\x00\x00\xfe", 4), "tls:10.0.0.254:5062"},
        // A name in another case or of another kind stays as written.
        {"UDP", std::string("\xc0\x00\x02\x07", 4), "UDP:192.0.2.7:5062"},
        {"ws", std::string("\xc0\x00\x02\x07", 4), "ws:192.0.2.7:5062"},
        {"", std::string("\xc0\x00\x02\x07", 4), ":192.0.2.7:5062"},
        {"udp", std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16), "udp:[2001:db8::7]:5062"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.adr);
        tables::registrations.clear();
        // Emptied per case, or the entry of the case before would satisfy the check of the comment
        // below.
        access_list_clear();
        register_request r = request("12@example.com", "12@example.com");
        r.transport = c.transport;
        r.source = address_port(shared_string(c.address.data(), int(c.address.size())), 5062);
        EXPECT_EQ(decide(r), "200 Ok 360");
        EXPECT_EQ(reg(tables::registrations.first(), "adr"), c.adr);
        // The entry for the source names the account it was admitted with, so a reader of the list
        // can tell who opened it.
        const std::string comment = "\"comment\":\"REGISTER " + str(account_address(a12_)) + "\"";
        EXPECT_NE(str(access_list_json()).find(comment), std::string::npos) << str(access_list_json());
    }
}

TEST_F(registration_request_test, a_registration_forgives_the_failures_of_its_own_from_party_only)
{
    // The request for ann has to be accepted before anything is forgiven, so the account must
    // exist. Account 40 comes from the fixture.
    add_account(domain_, "extensions", "ann");
    struct case_ {
        const char* from;
        int32_t left; // of 3 failures of "ann@example.com" and 2 of "40@example.com", 16 each
    } const cases[] = {
        {"ann@example.com", 32},
        {"ANN@Example.COM", 32},
        {"40@example.com", 48},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.from);
        failure_records_clear();
        register_request r = request(c.from, c.from);
        // The two names alternate on purpose. Forgiving only the latest failures, or a run of
        // them, would leave another weight than forgiving by name.
        for (const char* name : {"ann@example.com", "40@example.com", "ann@example.com", "40@example.com",
                                 "ann@example.com"})
            access_list_report_failure(ticks_now(), r.source, 16, access_udp, shared_string("SIP"), shared_string(),
                                       shared_string(name));
        // Five failures of 16 make 80. Ann's three take 48 of it and leave 32; those of 40 take 32
        // and leave 48.
        ASSERT_EQ(failure_weight(r.source, access_udp), 80);
        EXPECT_EQ(decide(r), "200 Ok 360");
        EXPECT_EQ(failure_weight(r.source, access_udp), c.left);
    }
}

// A phone that signs in with its MAC address as user name is matched to its row in macs. The
// registration tells it once to fetch its configuration and marks the row "true".
TEST_F(registration_request_test, a_phone_registering_with_its_mac_is_told_to_check_sync_once)
{
    // The extension's phone, provisioned with its own credentials, still
    // waits for its new configuration.
    const int32_t phone = tables::macs.create(false);
    tables::macs.set(phone, "adr", "0004F2ABCDEF", false, false);
    // "false" marks a phone that has not been told yet; the registration below turns it into
    // "true".
    tables::macs.set(phone, "check-sync", "false", false, false);
    register_request r = request("12@example.com", "12@example.com");
    // The name from the phone's credentials, which differs from the extension 12 in the From. It
    // is the only link between this request and the macs row.
    r.user_name = "0004F2ABCDEF";
    EXPECT_EQ(decide(r), "200 Ok 360");
    const int32_t row = tables::registrations.first();
    EXPECT_EQ(str(tables::macs.get(phone, "check-sync")), "true");
    EXPECT_TRUE(called("notify_registration " + id(domain_) + " " + id(row) + " check-sync;reboot=false '' ''"))
        << all_calls();
    // A phone without vendor is asked as well, and plug-and-play opens.
    tables::registrations.clear();
    // An empty value, unlike "false", also opens plug-and-play for the account. The binding was
    // removed just before, so the same request counts as a new registration again.
    tables::macs.set(phone, "check-sync", "", false, false);
    calls.clear();
    EXPECT_EQ(decide(r), "200 Ok 360");
    EXPECT_TRUE(called("pnp_open " + id(a12_) + " 5")) << all_calls();
    EXPECT_EQ(str(tables::macs.get(phone, "check-sync")), "true");
}

} // namespace

} // namespace reg_control_test_cpp
