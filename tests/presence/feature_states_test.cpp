/*
 * Drives the per-account feature-key states through set_user_feature_state and
 * push_user_feature_state and follows a change to its three outlets: NOTIFYs to the key's
 * subscriptions, "user-state" frames to websocket clients and the account's dialog recalculation.
 * The fixture replaces the notify hook by a recorder that fills both notifies (bodies) and calls
 * (order), and reads the frames back from the captured log. The state map, the connection table
 * and the hooks are global, so they are emptied or put back around each test.
 */
#include "presence/feature_states.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/logging.h"
#include "db/schema.h"
#include "presence/feature_neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web_connections.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "dialog_fixture.h"

namespace feature_states_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

// The domain's feature codes, a websocket client of the domain and the
// NOTIFYs recorded in the same line as the dialog state's hooks.
class feature_states : public dialog_fixture {
protected:
    // The base fixture has to run first: the codes, the dnd setting and the connections below all
    // hang on its domain_ and a12_.
    void SetUp() override
    {
        dialog_fixture::SetUp();
        use_web_connections();
        // A state left by an earlier test would count as known, and a first subscription would
        // then be answered alone instead of telling everyone.
        clear_feature_states();
        // Frames are logged as text, not hex.
        web_dispatch.is_printable_text = [](const shared_string&) { return true; };
        // The columns decide what a dialled key means: "*78" is of type dnd only because it stands
        // in code_dndt. The tests also use "*90" and "*87", which this table does not set.
        const std::pair<const char*, const char*> codes[] = {{"code_dndt", "*78"}, {"code_cfat", "*72"},
                                                             {"code_agent_toggle", "*64"}, {"code_c3", "*55"},
                                                             {"code_govm", "*97"}};
        for (const auto& [column, code] : codes)
            tables::domains.set(domain_, column, code, false, false);
        tables::extensions.set(type_row(a12_), "dnd", "false", false, false);
        // Each NOTIFY is kept twice: in notifies with its body, and as "notify <row>" in calls,
        // where its place among the dialog hooks can be checked.
        accounts_neighbours.notify_account = [](int32_t account, int32_t row, const shared_string& event,
                                                const shared_string& type, const shared_string& body) {
            notifies.push_back({account, row, str(event), str(type), str(body)});
            record("notify " + id(row));
        };
        http_request& c = create_connection();
        c.kind = connection_websocket;
        c.domain = domain_;
        // The second client belongs to another domain. A frame that reached it as well would show
        // up as a second feature event, so the single event the tests expect also proves the
        // domain filter.
        http_request& other = create_connection();
        other.kind = connection_websocket;
        other.domain = domain_ + 1000;
    }

    void TearDown() override
    {
        // The loop ends only because delete_connection takes the entry out of connection_table.
        // The first entry is fetched anew each round, so no iterator is used after a removal.
        while (!connection_table.empty())
            delete_connection(connection_table.begin()->first);
        clear_feature_states();
        dialog_fixture::TearDown();
    }

    // A key subscription: the key followed by the account id.
    int32_t subscribe_key(const std::string& key, int32_t account) { return add_subscription(account, key + id(account)); }

    // The feature events among the websocket frames sent.
    static std::vector<std::string> feature_events()
    {
        // Frames are seen only through their log lines, so a test must hold a log_capture of the
        // webserver category before it acts. The "extension" member tells feature events from
        // other frames, and log_lock guards the list while it is read.
        std::vector<std::string> out;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages) {
            const std::string extra = str(m.extra);
            if (str(m.text).rfind("Send websocket ", 0) == 0 && extra.find("\"extension\":") != std::string::npos)
                out.push_back(extra);
        }
        log_lock.unlock("test", 2);
        return out;
    }

    // Counts the dialog elements of a NOTIFY body. The space in "<dialog id=" keeps the enclosing
    // dialog-info element out of the count.
    static int dialogs_in(const std::string& body)
    {
        int n = 0;
        for (size_t at = body.find("<dialog id="); at != std::string::npos; at = body.find("<dialog id=", at + 1))
            ++n;
        return n;
    }

    // As members these outlive TearDown, so the tests may replace single hooks of either table
    // without putting them back themselves.
    test_support::seam_override<feature_key_services> saved_features_{feature_neighbours};
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
};

// Follows one key through on, on again, off and an empty code. The "*72" subscription of the same
// account is there to stay silent throughout.
TEST_F(feature_states, dnd_on_twice_notifies_each_key_once_then_recalculates)
{
    test_support::log_capture log(log_category_webserver, 9);
    const int32_t first = subscribe_key("*78", a12_);
    const int32_t second = subscribe_key("*78", a12_);
    subscribe_key("*72", a12_);

    // The second call changes nothing and must send nothing. Without that check the list below
    // would hold four NOTIFYs instead of two.
    set_user_feature_state(a12_, ss("*78"), true);
    set_user_feature_state(a12_, ss("*78"), true);
    EXPECT_EQ(calls_of("notify "), (std::vector<std::string>{"notify " + id(first), "notify " + id(second)}));
    EXPECT_EQ(feature_events(),
              std::vector<std::string>{"{\"action\":\"user-state\",\"type\":\"dnd\",\"extension\":\"12\"}"});
    // The account's dialog state is calculated once, after the NOTIFYs.
    ASSERT_EQ(calls_of("js ").size(), 1u);
    // The order in calls is fixed: entries 0 and 1 are the two NOTIFYs, entry 2 is the dialog
    // calculation, and the CSTA event comes last.
    EXPECT_EQ(calls.back(), "csta_ext " + id(a12_) + " v1");
    EXPECT_EQ(calls[2], "js " + id(domain_) + " " + id(a12_) + " v1");

    // One confirmed dialog "1": both parties are the account.
    const feature_state& on = pbx::feature_states.at(a12_).at(ss("*78"));
    // On is stored as 2 and off as 0. The version counts changes, so the repeated call above
    // leaves it at 1.
    EXPECT_EQ(on.on, 2);
    EXPECT_EQ(on.dialogs.version, 1);
    ASSERT_EQ(on.dialogs.entries.size(), 1u);
    const dialog_list_entry& e = on.dialogs.entries[0];
    EXPECT_EQ(str(e.id), "1");
    EXPECT_EQ(e.state, dialog_confirmed);
    EXPECT_EQ(str(e.local.identity), str(account_uri(a12_)));
    EXPECT_FALSE(e.local.identity.empty());
    EXPECT_EQ(str(e.local.display), str(account_display_name(a12_)));
    EXPECT_TRUE(e.local == e.remote);
    EXPECT_EQ(dialogs_in(notifies[0].body), 1);
    EXPECT_NE(notifies[0].body.find("<state>confirmed</state>"), std::string::npos);

    // Off: an empty document, the next version.
    notifies.clear();
    // Switching off reaches both "*78" subscriptions again. The body lists no dialog at all
    // instead of a terminated one, and the version goes from 1 to 2.
    set_user_feature_state(a12_, ss("*78"), false);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(dialogs_in(notifies[1].body), 0);
    EXPECT_NE(notifies[1].body.find("version=\"2\""), std::string::npos);

    // A domain without the code: nothing stored, nothing sent.
    notifies.clear();
    set_user_feature_state(a12_, shared_string(), true);
    EXPECT_TRUE(notifies.empty());
    // Still one key for the account: the empty code has not become an entry of its own.
    EXPECT_EQ(pbx::feature_states.at(a12_).size(), 1u);
}

// A push for a key without a stored state works the state out, stores it and tells every
// subscription of the key. Once the state is stored, a push answers only the subscription it
// names.
TEST_F(feature_states, a_first_subscription_stores_off_and_tells_everyone_once)
{
    test_support::log_capture log(log_category_webserver, 9);
    const int32_t earlier = subscribe_key("*78", a12_);
    const int32_t fresh = subscribe_key("*78", a12_);

    // Only fresh is named, yet earlier is told too, because this call creates the state. The
    // fixture set dnd to "false", hence the stored 0.
    push_user_feature_state(ss("*78"), a12_, fresh);
    EXPECT_EQ(pbx::feature_states.at(a12_).at(ss("*78")).on, 0);
    EXPECT_EQ(calls_of("notify "), (std::vector<std::string>{"notify " + id(earlier), "notify " + id(fresh)}));
    EXPECT_EQ(feature_events().size(), 1u);

    // Known now: a new subscription is answered alone.
    const int32_t late = subscribe_key("*78", a12_);
    // Both records are emptied so that the checks below see the second push alone.
    log.clear();
    calls.clear();
    push_user_feature_state(ss("*78"), a12_, late);
    EXPECT_EQ(calls_of("notify "), std::vector<std::string>{"notify " + id(late)});
    EXPECT_TRUE(feature_events().empty());
}

TEST_F(feature_states, the_first_state_of_each_key_comes_from_its_code)
{
    // Static, because the hooks are lambdas without captures. Once a case sets it, it stays true
    // for the cases after it, so "agent logged in nowhere" has to come earlier in the table.
    static bool agent_in = false;
    feature_neighbours.has_trunk_leg = [](int32_t) { return true; };
    // Answers yes only for agent 12, the number behind the colon in group_key.
    feature_neighbours.acd_agent_logged_in = [](int32_t agent, int32_t) { return agent_in && agent == 12; };
    feature_neighbours.acd_agent_logged_in_any = [](int32_t) { return agent_in; };
    const int32_t group = add_account(domain_, "acds", "ag");
    const std::string group_key = "*64" + id(group) + ":12";
    struct case_ {
        const char* name;
        std::function<void()> setup;
        int32_t account;
        std::string key;
        int stored; // -1: nothing stored
        const char* type;
    };
    // The cases run in order on the same tables and states, and settings made by one stay for the
    // next. Each case therefore uses an account and key pair that no earlier case has stored.
    const case_ cases[] = {
        {"dnd off", [] {}, a12_, "*78", 0, "dnd"},
        {"forward all set", [&] { tables::extensions.set(type_row(a40_), "cfa", "555", false, false); }, a40_,
         "*72", 2, "forward"},
        {"call over a trunk", [] {}, a12_, "*55", 2, "cell"},
        {"no intercom leg", [] {}, a12_, "*90", 0, "intercom"},
        {"a leg of the account",
         [&] { add_leg(add_call({{"type", "extcall"}}), {{"ext", id(a40_)}, {"state", "connected"}}); }, a40_,
         "*90", 2, "intercom"},
        {"two messages waiting", [&] { tables::extensions.set(type_row(a40_), "vm_indicator", "2/5", false, false); },
         a40_, "*97", 2, "mailbox"},
        {"agent logged in nowhere", [] {}, a12_, "*64", 0, "acd"},
        {"agent of a group, colon key", [] { agent_in = true; }, group, group_key, 2, ""},
        {"colon key of an extension", [] {}, a12_, "*6412:", -1, ""},
        {"pick-up code", [] {}, a12_, "*87", -1, "pickup"},
        {"no code", [] {}, a12_, "*99", -1, ""},
        {"empty key", [] {}, a12_, "", -1, ""},
    };
    for (const case_& c : cases) {
        c.setup();
        test_support::log_capture log(log_category_webserver, 9);
        notifies.clear();
        // Registration 0 names no subscription, so the push only has to work out and store the
        // state.
        push_user_feature_state(ss(c.key), c.account, 0);
        const auto keys = pbx::feature_states.find(c.account);
        const bool stored = keys != pbx::feature_states.end() && keys->second.count(ss(c.key)) != 0;
        // A state that was not stored reads as -1, which keeps it apart from a stored "off" of 0.
        EXPECT_EQ(stored ? keys->second.at(ss(c.key)).on : -1, c.stored) << c.name;
        EXPECT_EQ(str(feature_type_word(domain_, ss(c.key))), c.type) << c.name;
        // A key that yields no state must stay silent everywhere. "*87" shows that this is not the
        // same as an unknown key: it has a type word, "pickup", and still stores nothing.
        if (c.stored < 0) {
            EXPECT_TRUE(notifies.empty()) << c.name;
            EXPECT_TRUE(feature_events().empty()) << c.name;
        } else {
            const std::string name = str(account_name(c.account));
            // The frame carries the account's name, not its id, and is sent even where the type
            // word is empty, as for the group's colon key.
            EXPECT_EQ(feature_events(),
                      std::vector<std::string>{"{\"action\":\"user-state\",\"type\":\"" + std::string(c.type) +
                                               "\",\"extension\":\"" + name + "\"}"})
                << c.name;
        }
    }
}

TEST_F(feature_states, settings_and_deletion_reach_the_wired_states)
{
    // Taken before the two hooks are wired to the real functions, so that later tests get the
    // earlier hooks back.
    test_support::seam_override<account_neighbours> saved(accounts_neighbours);
    accounts_neighbours.set_user_feature_state = set_user_feature_state;
    accounts_neighbours.erase_user_feature_states = erase_user_feature_states;
    const int32_t sub = subscribe_key("*78", a12_);
    // Writing the setting is enough: the accounts side calls the wired hook, which finds "*78"
    // through the domain's code_dndt and switches that key on.
    set_account_setting(a12_, ss("dnd"), ss("true"));
    EXPECT_EQ(pbx::feature_states.at(a12_).at(ss("*78")).on, 2);
    EXPECT_EQ(calls_of("notify "), std::vector<std::string>{"notify " + id(sub)});
    accounts_neighbours.erase_user_feature_states(a12_);
    // Deletion drops the account's whole entry, not just its keys, so no empty map stays behind.
    EXPECT_EQ(pbx::feature_states.count(a12_), 0u);
}

} // namespace

} // namespace feature_states_test_cpp
