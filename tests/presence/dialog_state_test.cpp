#include "presence/dialog_state.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "presence/dialog_info.h"
#include "presence/pickup_groups.h"
#include "dialog_fixture.h"

namespace dialog_state_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using dialog_state = dialog_fixture;

// The text between the first "name=\"" at or after from and the next quote.
std::string attribute(const std::string& body, const std::string& name, size_t from = 0)
{
    const size_t at = body.find(name + "=\"", from);
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 2;
    return body.substr(start, body.find('"', start) - start);
}

// The version attribute and the dialog ids with their states of a document.
std::string summary(const std::string& body)
{
    std::string out = "v" + attribute(body, "version", body.find("<dialog-info"));
    for (size_t at = body.find("<dialog id="); at != std::string::npos; at = body.find("<dialog id=", at + 1)) {
        const size_t state = body.find("<state>", at) + 7;
        out += " " + attribute(body, "id", at) + ":" + body.substr(state, body.find('<', state) - state);
    }
    return out;
}

// A version-4 UUID in lower-case hexadecimal with its four hyphens.
bool is_uuid_v4(const std::string& text)
{
    if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : std::string("0123456789abcdef").find(text[i]) == std::string::npos)
            return false;
    }
    return true;
}

dialog_list_entry entry(const char* id, int32_t state, int32_t user = 0)
{
    dialog_list_entry e;
    e.id = id;
    e.state = state;
    e.user = user;
    return e;
}

TEST_F(dialog_state, versions_grow_with_changes_only)
{
    const int32_t sub = add_subscription(a40_, id(a12_));

    // First calculation: version 1, a document without dialogs.
    calculate_dialog_state(a12_);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].registration, sub);
    EXPECT_EQ(notifies[0].event, "dialog");
    EXPECT_EQ(notifies[0].content_type, "application/dialog-info+xml");
    EXPECT_EQ(summary(notifies[0].body), "v1");
    EXPECT_EQ(notifies[0].body.find("<dialog "), std::string::npos);
    EXPECT_EQ(calls_of("js "), std::vector<std::string>{"js " + id(domain_) + " " + id(a12_) + " v1"});
    EXPECT_EQ(calls_of("csta_ext "), std::vector<std::string>{"csta_ext " + id(a12_) + " v1"});

    // Unchanged: nothing sent, version kept, pick-up watchers refreshed (40
    // watches 12 for pick-up: its merged list is made again).
    tables::extensions.set(type_row(a40_), "pickups", "12", false, false);
    update_pickup_state(a40_, domain_);
    pickup_states.clear();
    notifies.clear();
    calls.clear();
    calculate_dialog_state(a12_);
    EXPECT_TRUE(notifies.empty());
    EXPECT_EQ(state_of(a12_).version, 1);
    EXPECT_TRUE(calls.empty()) << all_calls();
    EXPECT_EQ(pickup_states.count(a40_), 1u);

    // A call, its end reported once as terminated, then dropped.
    const int32_t call = add_call({{"type", "extcall"}, {"from", "<sip:12@example.com>;tag=a"},
                                   {"to", "<sip:555@example.com>;tag=b"}});
    const int32_t leg = add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "true"}});
    calculate_dialog_state(a12_);
    tables::legs.set(leg, "state", "terminated", false, false);
    calculate_dialog_state(a12_);
    calculate_dialog_state(a12_);
    std::vector<std::string> seen;
    for (const sent_notify& n : notifies)
        seen.push_back(summary(n.body));
    const std::string c = id(call);
    EXPECT_EQ(seen, (std::vector<std::string>{"v2 " + c + ":confirmed", "v3 " + c + ":terminated", "v4"}));
    // The terminated dialog keeps its other fields as they last were.
    EXPECT_NE(notifies[1].body.find("<identity>sip:555@example.com</identity>"), std::string::npos);
}

TEST_F(dialog_state, a_change_is_any_difference_but_the_user)
{
    dialog_list stored;
    stored.entries = {entry("1", dialog_confirmed), entry("2", dialog_early, 5)};
    struct case_ {
        const char* name;
        std::vector<dialog_list_entry> fresh;
        bool same;
    };
    dialog_list_entry other_user = entry("2", dialog_early, 9);
    dialog_list_entry held = entry("1", dialog_confirmed);
    held.rendering = false;
    dialog_list_entry tagged = entry("1", dialog_confirmed);
    tagged.remote.tag = "t";
    const case_ cases[] = {
        {"equal", {entry("1", dialog_confirmed), entry("2", dialog_early, 5)}, true},
        {"user alone", {entry("1", dialog_confirmed), other_user}, true},
        {"swapped", {entry("2", dialog_early, 5), entry("1", dialog_confirmed)}, false},
        {"one fewer", {entry("1", dialog_confirmed)}, false},
        {"rendering", {held, entry("2", dialog_early, 5)}, false},
        {"remote tag", {tagged, entry("2", dialog_early, 5)}, false},
    };
    for (const case_& c : cases) {
        dialog_list fresh;
        fresh.entries = c.fresh;
        EXPECT_EQ(stored.same_entries(fresh), c.same) << c.name;
    }
}

TEST_F(dialog_state, update_reports_a_vanished_dialog_once_as_terminated)
{
    dialog_list stored;
    stored.entries = {entry("1", dialog_confirmed), entry("2", dialog_early), entry("3", dialog_terminated)};
    stored.version = 7;
    stored.body = "<cached/>";
    dialog_list fresh;
    fresh.entries = {entry("4", dialog_early), entry("2", dialog_confirmed)};
    stored.update(fresh);
    std::vector<std::string> got;
    for (const dialog_list_entry& e : stored.entries)
        got.push_back(str(e.id) + ":" + std::to_string(e.state));
    EXPECT_EQ(got, (std::vector<std::string>{"4:1", "2:2", "1:3"}));
    EXPECT_EQ(stored.version, 7);
    EXPECT_TRUE(stored.body.empty());
}

TEST_F(dialog_state, set_call_owner_recalculates_the_old_then_the_new_owner)
{
    const int32_t acd = add_account(domain_, "acds", "ag");
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    const int32_t call = add_call({{"iu", id(acd)}, {"type", "acd"}, {"is", "ringing"}, {"from", "<sip:1@x>"}});

    // Same owner: the columns only.
    set_call_owner(call, acd, "acd", 0);
    EXPECT_EQ(str(tables::cobjs.get(call, "il")), "");
    EXPECT_TRUE(calls_of("js ").empty());
    EXPECT_TRUE(dialog_states.empty());

    // A new owner: old one first, then the new one; leaving the agent group
    // is reported to it.
    set_call_owner(call, hunt, "hunt", 17);
    EXPECT_EQ(str(tables::cobjs.get(call, "iu")), id(hunt));
    EXPECT_EQ(str(tables::cobjs.get(call, "il")), "17");
    EXPECT_EQ(str(tables::cobjs.get(call, "type")), "hunt");
    std::vector<std::string> order;
    for (const std::string& c : calls)
        if (c.rfind("js ", 0) == 0 || c.rfind("acd_report", 0) == 0)
            order.push_back(c);
    const std::string d = id(domain_);
    EXPECT_EQ(order, (std::vector<std::string>{"js " + d + " " + id(acd) + " v1", "js " + d + " " + id(hunt) + " v1",
                                               "acd_report " + id(acd) + " " + id(call) + " terminated redirected"}));

    // To nobody: the old owner only; no report when the old type was not "acd".
    calls.clear();
    set_call_owner(call, 0, "caller", 0);
    EXPECT_EQ(str(tables::cobjs.get(call, "iu")), "");
    EXPECT_EQ(calls_of("js "), std::vector<std::string>{"js " + d + " " + id(hunt) + " v2"});
    EXPECT_TRUE(calls_of("acd_report").empty());
}

TEST_F(dialog_state, a_new_subscription_gets_the_current_version)
{
    const int32_t call = add_call({{"type", "extcall"}, {"from", "<sip:12@example.com>"}, {"to", "<sip:9@x>"}});
    const int32_t leg = add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "true"}});
    // Without a state yet: computed as version 1, nobody else told.
    const int32_t early = add_subscription(a40_, id(a12_));
    send_dialog_state_to_subscription(a12_, early);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(summary(notifies[0].body), "v1 " + id(call) + ":confirmed");
    EXPECT_EQ(notifies[0].registration, early);
    EXPECT_EQ(calls_of("js "), std::vector<std::string>{"js " + id(domain_) + " " + id(a12_) + " v1"});

    tables::legs.set(leg, "state", "holding", false, false);
    calculate_dialog_state(a12_);
    ASSERT_EQ(state_of(a12_).version, 2);
    notifies.clear();
    const int32_t late = add_subscription(a40_, id(a12_));
    send_dialog_state_to_subscription(a12_, late);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(summary(notifies[0].body), "v2 " + id(call) + ":confirmed");
    EXPECT_EQ(state_of(a12_).version, 2);
}

TEST_F(dialog_state, intercom_subscriptions_get_the_same_documents)
{
    const int32_t plain = add_subscription(a40_, id(a12_));
    const int32_t intercom = add_subscription(a40_, "*90" + id(a12_));
    const int32_t expired = add_subscription(a40_, "*90" + id(a12_));
    tables::registrations.set(expired, "date", "0100000000000000", false, false);
    const int32_t call = add_call({{"type", "extcall"}, {"to", "<sip:9@x>"}});
    add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}});
    calculate_dialog_state(a12_);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(notifies[0].registration, plain);
    EXPECT_EQ(notifies[1].registration, intercom);
    // The entity is each subscription's own To URI; the dialogs are the same.
    EXPECT_NE(notifies[1].body.find("entity=\"sip:*90" + id(a12_) + "@example.com\""), std::string::npos);
    EXPECT_EQ(summary(notifies[0].body), "v1 " + id(call) + ":confirmed");
    EXPECT_EQ(summary(notifies[1].body), summary(notifies[0].body));
    EXPECT_FALSE(tables::registrations.exists(expired));
}

TEST_F(dialog_state, the_end_of_the_last_active_call_checks_the_auto_callback_once)
{
    const int32_t call = add_call({{"type", "extcall"}});
    const int32_t leg = add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "false"}});
    calculate_dialog_state(a12_);
    EXPECT_EQ(ext(a12_, "active_calls"), "1");
    tables::legs.set(leg, "state", "terminated", false, false);
    calculate_dialog_state(a12_);
    EXPECT_EQ(ext(a12_, "active_calls"), "0");
    tables::legs.remove(leg);
    calculate_dialog_state(a12_);
    EXPECT_EQ(calls_of("auto_callback"), std::vector<std::string>{"auto_callback " + id(a12_)});
}

TEST_F(dialog_state, a_callback_that_starts_a_call_recalculates_inside_the_calculation)
{
    const int32_t call = add_call({{"type", "extcall"}});
    const int32_t leg = add_leg(call, {{"ext", id(a12_)}, {"state", "connected"}, {"inbound", "false"}});
    const int32_t sub = add_subscription(a40_, id(a12_));
    calculate_dialog_state(a12_);
    static int32_t account = 0;
    account = a12_;
    on_auto_callback = [](int32_t) {
        // The callback connects the now free extension: a new leg, a new
        // calculation before the outer one has finished.
        const int32_t back = add_call({{"type", "extcall"}, {"from", "<sip:7@example.com>"}});
        add_leg(back, {{"ext", id(account)}, {"state", "connected"}, {"inbound", "false"}});
        on_auto_callback = nullptr;
        calculate_dialog_state(account);
    };
    tables::legs.remove(leg);
    notifies.clear();
    calculate_dialog_state(a12_);
    // Outer version 3 (ended call) after the first (2); inner 4 with the
    // callback's call; the active count is the inner one's.
    std::vector<std::string> seen;
    for (const sent_notify& n : notifies)
        seen.push_back(summary(n.body));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, 2), "v2");
    EXPECT_EQ(seen[1].substr(0, 2), "v3");
    EXPECT_EQ(notifies[1].registration, sub);
    EXPECT_EQ(state_of(a12_).version, 3);
    EXPECT_EQ(ext(a12_, "active_calls"), "1");
    EXPECT_EQ(calls_of("csta_ext").back(), "csta_ext " + id(a12_) + " v3");
}

TEST_F(dialog_state, the_lync_uuid_is_made_once)
{
    set_account_setting(a12_, "lync_username", "u@lync");
    calculate_dialog_state(a12_);
    const std::string uuid = str(get_account_setting(a12_, "lync_uuid"));
    EXPECT_TRUE(is_uuid_v4(uuid)) << uuid;
    add_leg(add_call({{"type", "extcall"}}), {{"ext", id(a12_)}, {"state", "connected"}});
    calculate_dialog_state(a12_);
    EXPECT_EQ(str(get_account_setting(a12_, "lync_uuid")), uuid);
    // Without a user name nothing is made.
    calculate_dialog_state(a40_);
    EXPECT_EQ(str(get_account_setting(a40_, "lync_uuid")), "");
}

TEST_F(dialog_state, an_ivr_node_tells_its_monitors)
{
    const int32_t node = add_account(domain_, "ivrnodes", "ivr");
    const int32_t call = add_call({{"iu", id(node)}, {"state", "connected"}, {"from", "<sip:1@x>"}});
    add_leg(call, {{"cid", "c-1"}, {"inbound", "true"}});
    calculate_dialog_state(node);
    EXPECT_EQ(calls_of("csta_ivr"), std::vector<std::string>{"csta_ivr " + id(node) + " v1"});
    EXPECT_TRUE(calls_of("csta_ext").empty());
    EXPECT_TRUE(calls_of("pickup_watchers").empty());
}

} // namespace

} // namespace dialog_state_test_cpp
