#include "presence/pickup_groups.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "db/load.h"
#include "db/schema.h"
#include "presence/feature_states.h"
#include "presence/wire.h"
#include "support/seam_override.h"
#include "web/neighbours.h"
#include "dialog_fixture.h"

namespace pickup_groups_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

// Extensions 12 and 40 of the dialog fixture, and 50 that watches; every
// dialog recalculation refreshes the pick-up watchers for real.
class pickup_groups : public dialog_fixture {
protected:
    void SetUp() override
    {
        dialog_fixture::SetUp();
        clear_pickup_state();
        a50_ = add_account(domain_, "extensions", "50");
    }

    void TearDown() override
    {
        clear_pickup_state();
        dialog_fixture::TearDown();
    }

    static void set_pickups(int32_t account, const char* value)
    {
        tables::extensions.set(type_row(account), "pickups", value, false, false);
    }

    // The watchers of each watched extension, "watched:w1,w2".
    static std::vector<std::string> watcher_sets()
    {
        std::vector<std::string> out;
        for (const auto& [watched, set] : pickup_watchers) {
            std::string line = id(watched) + ":";
            for (resultset::iterator it = set.begin(); *it >= 0; it.next())
                line += (line.back() == ':' ? "" : ",") + id(*it);
            out.push_back(line);
        }
        return out;
    }

    // A call object ringing at each of the extensions (one alerting leg
    // each) from extension 7.
    static int32_t ring_at(const std::vector<int32_t>& extensions)
    {
        const int32_t call = add_call({{"type", "attendant"}, {"is", "ringing"},
                                       {"from", "<sip:7@example.com>;tag=r1"}, {"to", "<sip:x@example.com>;tag=l1"}});
        for (int32_t e : extensions)
            add_leg(call, {{"ext", id(e)}, {"state", "alerting"}, {"inbound", "false"}, {"cid", "c" + id(call)}});
        return call;
    }

    // A pick-up subscription of the watcher.
    int32_t subscribe_pickup(int32_t watcher) { return add_subscription(watcher, "*87"); }

    static std::string version_of(const std::string& body)
    {
        const size_t at = body.find("version=\"", body.find("<dialog-info"));
        return body.substr(at + 9, body.find('"', at + 9) - at - 9);
    }

    static size_t count_of(const std::string& body, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = body.find(part); at != std::string::npos; at = body.find(part, at + 1))
            ++n;
        return n;
    }

    int32_t a50_ = 0;
};

TEST_F(pickup_groups, watcher_sets_follow_own_then_domain_pickups_and_deletion)
{
    const int32_t hunt = add_account(domain_, "hunts", "60");
    // 12 watches 40, itself, nothing ("99", the hunt group are no extensions).
    set_pickups(a12_, "40  12 99 60");
    update_pickup_state(a12_, domain_);
    EXPECT_EQ(watcher_sets(), (std::vector<std::string>{id(a12_) + ":" + id(a12_), id(a40_) + ":" + id(a12_)}));

    // 50 has no own list: the domain's applies; 12 keeps its own.
    tables::domains.set(domain_, "pickups", "40", false, false);
    update_domain_pickup_states(domain_);
    EXPECT_EQ(watcher_sets(), (std::vector<std::string>{id(a12_) + ":" + id(a12_),
                                                        id(a40_) + ":" + id(a12_) + "," + id(a40_) + "," + id(a50_)}));

    // Another account type watches nothing, whatever the domain says.
    update_pickup_state(hunt, domain_);
    EXPECT_EQ(pickup_watchers.at(a40_).find(hunt) == pickup_watchers.at(a40_).end(), true);

    // A deleted account leaves every set; a key whose set empties goes.
    tables::users.remove(a12_);
    update_pickup_state(a12_, domain_);
    EXPECT_EQ(watcher_sets(), (std::vector<std::string>{id(a40_) + ":" + id(a40_) + "," + id(a50_)}));
}

TEST_F(pickup_groups, a_call_ringing_at_two_watched_extensions_is_listed_once_early)
{
    set_pickups(a50_, "12 40");
    update_pickup_state(a50_, domain_);
    const int32_t sub = subscribe_pickup(a50_);
    // A call 40 has answered, and one that rings at 12 and 40 at once.
    const int32_t busy = add_call({{"type", "extcall"}, {"from", "<sip:40@example.com>;tag=a"},
                                   {"to", "<sip:555@example.com>;tag=b"}});
    add_leg(busy, {{"ext", id(a40_)}, {"state", "connected"}, {"inbound", "true"}});
    const int32_t ring = ring_at({a12_, a40_});

    calculate_dialog_state(a40_);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].registration, sub);
    EXPECT_EQ(notifies[0].account, a50_);
    const std::string& body = notifies[0].body;
    EXPECT_EQ(version_of(body), "1");
    EXPECT_EQ(count_of(body, "<dialog id=\"" + id(ring) + "\""), 1u) << body;
    EXPECT_EQ(count_of(body, "<dialog id=\"" + id(busy) + "\""), 1u) << body;
    EXPECT_EQ(count_of(body, "<state>early</state>"), 1u) << body;
    // The remote target names the pick-up code alone, not code and name.
    EXPECT_NE(body.find("<target uri=\"sip:*87@example.com\"/>"), std::string::npos) << body;
    EXPECT_EQ(body.find("*8712"), std::string::npos) << body;
    EXPECT_EQ(body.find("*8740"), std::string::npos) << body;
    const dialog_list& merged = pickup_states.at(a50_);
    ASSERT_EQ(merged.entries.size(), 2u);
    // Ordered by id text.
    EXPECT_EQ(str(merged.entries[0].id) < str(merged.entries[1].id), true);

    // The other watched extension recalculates: the merged list is the
    // same, nothing goes out.
    notifies.clear();
    calculate_dialog_state(a12_);
    calculate_dialog_state(a40_);
    EXPECT_TRUE(notifies.empty());
    EXPECT_EQ(pickup_states.at(a50_).version, 1);

    // Answered at 12: confirmed everywhere, the next version.
    tables::cobjs.set(ring, "is", "connected", false, false);
    const resultset legs = tables::legs.list("ref", shared_string(ring));
    for (resultset::iterator it = legs.begin(); *it >= 0; it.next())
        tables::legs.set(*it, "state", *it == *legs.begin() ? "connected" : "terminated", false, false);
    calculate_dialog_state(a40_);
    calculate_dialog_state(a12_);
    ASSERT_FALSE(notifies.empty());
    const std::string& last = notifies.back().body;
    EXPECT_EQ(version_of(last), id(pickup_states.at(a50_).version));
    EXPECT_EQ(count_of(last, "<state>early</state>"), 0u) << last;
    EXPECT_EQ(count_of(last, "<dialog id=\"" + id(ring) + "\""), 1u) << last;
}

TEST_F(pickup_groups, a_first_subscription_sees_version_0_and_the_first_change_version_1)
{
    set_pickups(a50_, "12");
    update_pickup_state(a50_, domain_);
    // No dialog state anywhere yet: the refresh had nothing to refresh.
    EXPECT_EQ(pickup_states.count(a50_), 0u);
    const int32_t sub = subscribe_pickup(a50_);
    notify_pickup_subscription(domain_, a50_, sub);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(version_of(notifies[0].body), "0");
    EXPECT_EQ(notifies[0].body.find("<dialog "), std::string::npos);
    // The watched extension's state was made on the way, version 1.
    EXPECT_EQ(state_of(a12_).version, 1);

    ring_at({a12_});
    calculate_dialog_state(a12_);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(version_of(notifies[1].body), "1");
    EXPECT_EQ(count_of(notifies[1].body, "<state>early</state>"), 1u);

    // A subscription of another watcher, or to another code, is not sent to.
    add_subscription(a40_, "*87");
    add_subscription(a50_, "*8712");
    notifies.clear();
    const int32_t again = ring_at({a12_});
    calculate_dialog_state(a12_);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].registration, sub);
    EXPECT_EQ(count_of(notifies[0].body, "<dialog id=\"" + id(again) + "\""), 1u);
}

TEST_F(pickup_groups, the_database_load_reaches_the_wired_pickup_state)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<call_object_services> saved_call(call_neighbours);
    test_support::seam_override<web_server_neighbours> saved_web(web_neighbours);
    wire_presence();
    EXPECT_EQ(db_neighbours.update_pickup_state, &update_pickup_state);
    EXPECT_EQ(accounts_neighbours.set_user_feature_state, &set_user_feature_state);
    EXPECT_EQ(accounts_neighbours.erase_user_feature_states, &erase_user_feature_states);

    // What the accounts wire where the process starts.
    db_neighbours.account_domain = account_domain;
    set_pickups(a50_, "40");
    restore_runtime_state();
    EXPECT_EQ(watcher_sets(), std::vector<std::string>{id(a40_) + ":" + id(a50_)});

}

} // namespace

} // namespace pickup_groups_test_cpp
