// Call pickup (directed and by group) and call tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/park/park.h"
#include "core/logging.h"
#include "core/time_ms.h"

namespace pickup_test_cpp {

namespace {

using apps_test::num;
using apps_test::seen;
using apps_test::str;
using apps_test::text;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

class pickup_test : public apps_test::app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("pickup.example.com");
        e201_ = account(d_, "extensions", "201");
        e202_ = account(d_, "extensions", "202");
        e203_ = account(d_, "extensions", "203");
    }

    // `ss` for a call that started age_ms ago.
    static std::string started(int64_t age_ms)
    {
        const uint64_t at = pbx::time_ms::now().value - uint64_t(age_ms);
        return num(int64_t(at / 1000)) + "." + num(int64_t(at % 1000) + 1000).substr(1);
    }
    // A call of the type and state whose caller's leg is primary; when
    // ringing_at is given, a leg of the call rings there. Returns the
    // caller's leg.
    int32_t ringing(const std::string& type, const std::string& state, int32_t owner, int32_t ringing_at,
                    int64_t age_ms = 5000, const std::string& inbound = "")
    {
        const int32_t call = call_object(
            d_, {{"type", type}, {"is", state}, {"iu", owner ? num(owner) : ""}, {"ss", started(age_ms)}});
        const int32_t caller = leg(call, "caller-" + num(call), {{"inbound", "true"}});
        if (ringing_at != 0)
            leg(call, "ring-" + num(call), {{"ext", num(ringing_at)}, {"inbound", inbound}});
        return caller;
    }

    int32_t d_ = 0, e201_ = 0, e202_ = 0, e203_ = 0;
};

TEST_F(pickup_test, a_call_ringing_at_an_extension_is_picked_up_by_its_owner_kind)
{
    const int32_t blinking_hunt = account(d_, "hunts", "500", {{"ext_blink", "true"}});
    const int32_t quiet_hunt = account(d_, "hunts", "501");
    const int32_t blinking_acd = account(d_, "acds", "600", {{"ext_blink", "true"}});
    const int32_t quiet_acd = account(d_, "acds", "601");
    struct case_ {
        const char* type;
        const char* state;
        int32_t owner;
        const char* inbound; // of the ringing leg
        bool picked;
    };
    const case_ cases[] = {
        {"attendant", "ringing", 0, "", true},
        {"attendant", "connected", 0, "", false},
        {"attendant", "ringing", 0, "true", false}, // the extension's own outgoing call
        {"hunt", "stage1", blinking_hunt, "", true},
        {"hunt", "stage1", quiet_hunt, "", false},
        {"hunt", "connected", blinking_hunt, "", false},
        {"acd", "ringing", blinking_acd, "", true},
        {"acd", "waiting", blinking_acd, "", false},
        {"acd", "ringing", quiet_acd, "", false},
        {"extcall", "", 0, "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.state + " owner " + num(c.owner) + " inbound " + c.inbound);
        const int32_t target = account(d_, "extensions", "3" + num(&c - cases));
        const int32_t caller = ringing(c.type, c.state, c.owner, target, 5000, c.inbound);
        EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("3" + num(&c - cases)), true), c.picked ? caller : 0);
    }
}

TEST_F(pickup_test, a_call_that_just_started_ringing_is_passed_over)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    ringing("attendant", "ringing", 0, e202_, 100);
    const int32_t older = ringing("attendant", "ringing", 0, e202_, 3000);
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("202"), true), older);
    int too_short = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("4 Ignoring directed pickup request for call leg because the difference of ", 0) == 0)
            ++too_short;
    EXPECT_EQ(too_short, 1) << log.all();

    // Only the young call left: nothing.
    legs.remove(legs.find2(text("ref"), legs.get(older, "ref"), text("ext"), shared_string(e202_)));
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("202"), true), 0);
}

TEST_F(pickup_test, groups_give_their_unanswered_calls)
{
    const int32_t hunt = account(d_, "hunts", "500");
    ringing("hunt", "connected", hunt, 0);
    const int32_t hunt_ringing = ringing("hunt", "stage2", hunt, 0);
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("500"), true), hunt_ringing);

    const int32_t acd = account(d_, "acds", "600");
    const int32_t waiting_a = ringing("acd", "waiting", acd, 0);
    cobjs.set(legs.get(waiting_a, "ref").to_int(), "ss", text("1000.900"), false, false);
    const int32_t waiting_b = ringing("acd", "waiting", acd, 0);
    cobjs.set(legs.get(waiting_b, "ref").to_int(), "ss", text("1000.100"), false, false);
    const int32_t waiting_c = ringing("acd", "waiting", acd, 0);
    cobjs.set(legs.get(waiting_c, "ref").to_int(), "ss", text("1001.000"), false, false);
    const int32_t next = ringing("acd", "next", acd, 0);
    const int32_t ringing_call = ringing("acd", "ringing", acd, 0);
    const int32_t expected[] = {ringing_call, next, waiting_b};
    for (const int32_t leg : expected) {
        EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("600"), true), leg);
        cobjs.remove(legs.get(leg, "ref").to_int());
    }

    const int32_t ivr = account(d_, "ivrnodes", "700");
    const int32_t in_ivr = ringing("ivrnode", "connected", ivr, 0);
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("700"), true), in_ivr);

    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t room = account(d_, "conferences", "800");
    ringing("conference", "", room, 0);
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("800"), true), 0);
    EXPECT_TRUE(log.has("7 Cannot perform directed pick up for account 800 with type conferences")) << log.all();
}

TEST_F(pickup_test, the_target_decides_who_may_pick_up)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::tables::users.set(e202_, "dialog_subscribe", text("201"), false, false);
    const int32_t caller = ringing("attendant", "ringing", 0, e202_);
    EXPECT_EQ(pbx::directed_pickup(e203_, 0, text("202"), true), 0);
    EXPECT_TRUE(log.has("7 User 203 has no permission to pick up a call from 202")) << log.all();
    EXPECT_EQ(pbx::directed_pickup(e201_, 0, text("202"), true), caller);
}

TEST_F(pickup_test, a_pickup_list_limits_the_search)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t hunt = account(d_, "hunts", "500");
    const int32_t in_domain = ringing("hunt", "stage1", hunt, 0);
    pbx::set_account_setting(e201_, text("pickups"), text("202 203"));
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), 0);
    EXPECT_TRUE(log.has("7 Undirected call pickup from 202 203 failed")) << log.all();

    const int32_t at_203 = ringing("attendant", "ringing", 0, e203_);
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), at_203);

    // The domain's list stands in for an empty own list; no list at all
    // searches the domain.
    pbx::set_account_setting(e201_, text("pickups"), shared_string());
    pbx::tables::domains.set(d_, "pickups", text("202"), false, false);
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), 0);
    pbx::tables::domains.set(d_, "pickups", shared_string(), false, false);
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), in_domain);
}

TEST_F(pickup_test, without_a_list_the_domain_is_searched_in_order)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t other_domain = domain("else.example.com");
    const int32_t acd = account(d_, "acds", "600");
    const int32_t hunt = account(d_, "hunts", "500");
    const int32_t refusing = account(d_, "hunts", "501");
    pbx::tables::users.set(refusing, "dialog_subscribe", text("999"), false, false);
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), 0);
    EXPECT_TRUE(log.has("7 Undirected call pickup failed")) << log.all();

    const int32_t elsewhere = call_object(other_domain, {{"type", "hunt"}, {"is", "stage1"}});
    leg(elsewhere, "far");
    ringing("hunt", "stage1", refusing, 0);
    const int32_t waiting = ringing("acd", "waiting", acd, 0);
    const int32_t next = ringing("acd", "next", acd, 0);
    const int32_t acd_ringing = ringing("acd", "ringing", acd, 0);
    const int32_t hunt_call = ringing("hunt", "stage1", hunt, 0);
    const int32_t expected[] = {hunt_call, acd_ringing, next, waiting};
    for (const int32_t leg : expected) {
        EXPECT_EQ(pbx::undirected_pickup(e201_, 0), leg);
        cobjs.remove(legs.get(leg, "ref").to_int());
    }
    EXPECT_EQ(pbx::undirected_pickup(e201_, 0), 0);
}

// The exact media posts of every mode.
TEST_F(pickup_test, call_tap_sets_up_the_media_of_each_mode)
{
    struct case_ {
        const char* mode;
        int legs; // of the tapped call
        std::string answer_file; // "$m/dingdong.wav" as the server half gets it
        std::vector<std::string> posts;
        bool listener;
    };
    const case_ cases[] = {
        {"barge", 2, "audio_moh/dingdong.wav",
         {"72 T audio_moh/dingdong.wav", "72 O audio_moh/dingdong.wav", "6 S>T", "6 S>O", "6 T>S", "6 O>S"}, true},
        {"barge", 3, "audio_moh/dingdong.wav", {"6 S>T", "6 S>O", "6 T>S", "6 O>S"}, true},
        {"barge", 1, "audio_moh/dingdong.wav", {"6 S>T", "6 T>S"}, true},
        {"teach", 2, "", {"6 S>T", "6 T>S", "6 O>S"}, false},
        {"teach", 1, "", {"6 S>T", "6 T>S"}, false},
        {"mixin", 2, "", {"6 S>T"}, false},
        {"listen", 2, "", {"66 T+S"}, true},
        {"", 2, "", {"66 T+S"}, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + num(c.legs));
        const int32_t call = call_object(d_, {{"type", "extcall"}});
        std::vector<int32_t> made;
        if (c.legs == 3)
            made.push_back(leg(call, "X" + num(&c - cases)));
        const int32_t target = leg(call, "T" + num(&c - cases), {{"ext", num(e202_)}, {"state", "connected"}});
        if (c.legs >= 2)
            leg(call, "O" + num(&c - cases));
        const int32_t supervisor_call = call_object(d_, {{"type", "starcode"}});
        const int32_t supervisor = leg(supervisor_call, "S" + num(&c - cases), {{"listener", "77"}});
        seen.clear();
        drain();

        EXPECT_TRUE(pbx::call_tap(target, supervisor, text(c.mode)));

        std::vector<std::string> posts;
        const std::string suffix = num(&c - cases);
        auto port = [&](const std::string& id) { return id.substr(0, id.size() - suffix.size()); };
        for (const auto& m : drain()) {
            if (m.type == 6)
                posts.push_back("6 " + port(m.get(19)) + ">" + port(m.get(2)));
            else if (m.type == 66)
                posts.push_back("66 " + port(m.get(19)) + "+" + port(m.get(2)));
            else if (m.type == 72)
                posts.push_back("72 " + port(m.get(19)) + " " + m.get(99));
        }
        EXPECT_EQ(posts, c.posts);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], "post_dialog_state " + num(supervisor) + " port=S" + suffix + " file=" +
                               c.answer_file + " noflags group= 200 Ok");
        EXPECT_EQ(str(legs.get(supervisor, "tap")), c.mode);
        EXPECT_EQ(str(legs.get(supervisor, "listener")), c.listener ? num(target) : "77");
    }
}

TEST_F(pickup_test, the_connected_leg_of_an_extension)
{
    EXPECT_EQ(pbx::connected_leg_of_extension(e202_), -1);
    const int32_t call = call_object(d_);
    leg(call, "a", {{"ext", num(e202_)}, {"state", "ringing"}});
    const int32_t connected = leg(call, "b", {{"ext", num(e202_)}, {"state", "connected"}});
    leg(call, "c", {{"ext", num(e202_)}, {"state", "connected"}});
    EXPECT_EQ(pbx::connected_leg_of_extension(e202_), connected);
}

} // namespace

} // namespace pickup_test_cpp
