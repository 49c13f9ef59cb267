#include "call/routing/star_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "db/schema.h"
#include "presence/feature_neighbours.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace star_codes_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Domain A with its codes, extensions 201, 202 and 203; domain B with 301.
// The call that 201 dials from (call_, its leg leg_ on port "40"). The
// seams that the star codes hand over to record their calls in `calls`;
// the pickups, the parked call and the permissions answer what the test
// sets.
class star_codes_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        a_ = domain("a.example.com", {{"code_park", "*85"},
                                      {"code_cfr", "*8"},
                                      {"code_retrieve", "*88"},
                                      {"code_pickup", "*87"},
                                      {"code_connect", "*89"},
                                      {"code_c1", "*71"},
                                      {"code_c3", "*73"},
                                      {"code_return", "*69"},
                                      {"code_redial", "*66"},
                                      {"code_intercom", "*90"},
                                      {"code_callcell", "*91"},
                                      {"code_dnde", "*78"}});
        b_ = domain("b.example.com");
        e201_ = extension(a_, "201");
        e202_ = extension(a_, "202");
        e203_ = extension(a_, "203");
        e301_ = extension(b_, "301");
        call_ = call_object(a_, {{"from", "<sip:201@a.example.com>"}, {"to", "<sip:*@a.example.com>"}});
        leg_ = leg(call_, {{"id", "40"}, {"ext", std::to_string(e201_)}, {"inbound", "true"},
                           {"domain", std::to_string(a_)}, {"from", "<sip:201@a.example.com>"}});
        set_row(tables::cobjs, call_, {{"leg", std::to_string(leg_)}});

        parked_ = 0;
        picked_ = 0;
        granted_.clear();
        call_test::calls.keep_dialog_states([](const test_support::dialog_state& d) {
            return "answer " + std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason;
        });
        // Nothing an earlier test left queued is taken for this one's.
        test_support::take_dialog_states();
        call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            call_test::record("star_code " + std::to_string(call) + " " + str(code) + " " + std::to_string(flag));
        };
        call_neighbours.find_parked_call = [](int32_t account, const shared_string& orbit) {
            call_test::record("find_parked " + std::to_string(account) + " " + str(orbit));
            return parked_;
        };
        call_neighbours.directed_pickup = [](int32_t account, int32_t leg, const shared_string& name, int32_t flag) {
            call_test::record("directed_pickup " + std::to_string(account) + " " + std::to_string(leg) + " " +
                              str(name) + " " + std::to_string(flag));
            return picked_;
        };
        call_neighbours.undirected_pickup = [](int32_t account, int32_t leg) {
            call_test::record("undirected_pickup " + std::to_string(account) + " " + std::to_string(leg));
            return picked_;
        };
        call_neighbours.attendant_call_extension = [](int32_t call, const shared_string& number) {
            call_test::record("intercom " + std::to_string(call) + " " + str(number));
        };
        call_neighbours.attendant_call_extension_direct = [](int32_t call, const shared_string& number) {
            call_test::record("call_cell " + std::to_string(call) + " " + str(number));
        };
        call_control.check_permission = [](int32_t account, int32_t other, const shared_string& word, int32_t flag) {
            const std::string asked =
                std::to_string(account) + " " + std::to_string(other) + " " + str(word) + " " + std::to_string(flag);
            call_test::record("permission " + asked);
            return granted_.count(asked) > 0;
        };
        drain();
        call_test::calls.clear();
    }

    static std::vector<std::string> recorded(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : call_test::calls)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    static bool was_recorded(const std::string& line)
    {
        for (const std::string& l : call_test::calls)
            if (l == line)
                return true;
        return false;
    }
    void grant(int32_t account, int32_t other, const std::string& word, int flag)
    {
        granted_.insert(std::to_string(account) + " " + std::to_string(other) + " " + word + " " +
                        std::to_string(flag));
    }
    bool handle(const std::string& text) { return handle_star_code(call_, leg_, e201_, a_, ss(text)); }
    // A code that joins the dialling leg elsewhere ends the dialling call
    // (its call object goes with its CDR); the next code comes in a new
    // call of the leg.
    void redial()
    {
        EXPECT_FALSE(tables::cobjs.exists(call_));
        call_ = call_object(a_, {{"from", "<sip:201@a.example.com>"}, {"to", "<sip:*@a.example.com>"}});
        set_row(tables::cobjs, call_, {{"leg", std::to_string(leg_)}});
        tables::legs.set(leg_, ss("ref"), shared_string(call_), false, false);
    }

    // The call went to the feature codes with the text.
    std::vector<std::string> to_feature_codes(const std::string& text) const
    {
        return {"owner " + std::to_string(call_) + " " + std::to_string(e201_) + " starcode",
                "star_code " + std::to_string(call_) + " " + text + " 0"};
    }
    // The call's owner when its columns say the feature codes own it, then
    // the star code calls. The owner columns are emptied again, as the call
    // object was made, so that the next look sees only what follows.
    std::vector<std::string> feature_code_calls() const
    {
        std::vector<std::string> out;
        if (column(tables::cobjs, call_, "type") == "starcode")
            out.push_back(owner_of(call_, false));
        for (const char* name : {"iu", "il", "type"})
            tables::cobjs.set(call_, name, shared_string(), false, false);
        for (const std::string& line : recorded("star_code "))
            out.push_back(line);
        return out;
    }
    std::string joined_to() const { return column(tables::legs, leg_, "ref"); }
    static std::string answer(int32_t leg, const std::string& port, int code, const std::string& reason)
    {
        return "answer " + std::to_string(leg) + " " + port + " " + std::to_string(code) + " " + reason;
    }

    static inline int32_t parked_ = 0;
    static inline int32_t picked_ = 0;
    static inline std::set<std::string> granted_;
    int32_t a_ = 0, b_ = 0, e201_ = 0, e202_ = 0, e203_ = 0, e301_ = 0;
    int32_t call_ = 0, leg_ = 0;
};

// ---- the code tests ----

TEST(star_codes, begins_with_code)
{
    struct case_ {
        const char* text;
        const char* code;
        bool expected;
    } cases[] = {
        {"*851", "*85", true}, {"*85", "*85", true}, {"*8", "*85", false}, {"*851", "", false},
        {"", "", false},       {"", "*", false},     {"#85", "*85", false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(begins_with_code(ss(c.text), ss(c.code)), c.expected) << c.text << " / " << c.code;
}

TEST_F(star_codes_test, match_star_code_tests_the_feature_columns_only)
{
    const int32_t d = domain("c.example.com");
    struct case_ {
        const char* column;
        const char* code;
        const char* text;
        bool expected;
    } cases[] = {
        // All columns empty: nothing is a code.
        {nullptr, "", "*85", false},
        {nullptr, "", "", false},
        {"code_park", "*85", "*851", true},
        {"code_cfr", "*8", "*851", true},
        {"code_ob", "#9", "#9123", true},  // the last column of the list
        {"code_c3", "*73", "*73", true},
        {"code_cm", "*72", "*7", false},   // shorter than the code
        // Codes that only handle_star_code tests.
        {"code_retrieve", "*88", "*88", false},
        {"code_pickup", "*87", "*87", false},
        {"code_c1", "*71", "*71", false},
        {"code_connect", "*89", "*89", false},
        // Blanks in a column are part of the code.
        {"code_dnde", " *78", "*78", false},
        {"code_dnde", "*78 ", "*78 1", true},
        {"code_dnde", "*78 ", "*78", false},
    };
    for (const case_& c : cases) {
        for (const auto& [name, index] : tables::domains.columns())
            if (str(name).rfind("code_", 0) == 0)
                tables::domains.set(d, name, shared_string(), false, false);
        if (c.column)
            tables::domains.set(d, ss(c.column), ss(c.code), false, false);
        EXPECT_EQ(match_star_code(d, ss(c.text)), c.expected) << (c.column ? c.column : "-") << " " << c.text;
    }
    // A text that begins with two codes is a code (the park code comes
    // first in the order, the forwarding code later).
    EXPECT_TRUE(match_star_code(a_, ss("*851")));
}

TEST_F(star_codes_test, has_trunk_leg_needs_a_leg_of_the_account_with_a_trunk)
{
    EXPECT_FALSE(has_trunk_leg(e201_));
    const int32_t other = call_object(a_);
    leg(other, {{"ext", std::to_string(e202_)}, {"trunk", "3"}});
    EXPECT_FALSE(has_trunk_leg(e201_));
    leg(other, {{"ext", std::to_string(e201_)}, {"trunk", "3"}});
    EXPECT_TRUE(has_trunk_leg(e201_));
    EXPECT_FALSE(has_trunk_leg(0));
}

TEST_F(star_codes_test, wired_for_the_feature_keys)
{
    test_support::seam_override<feature_key_services> saved(feature_neighbours);
    wire_call();
    EXPECT_EQ(feature_neighbours.has_trunk_leg, &has_trunk_leg);
    leg(call_object(a_), {{"ext", std::to_string(e202_)}, {"trunk", "3"}});
    EXPECT_TRUE(feature_neighbours.has_trunk_leg(e202_));
    EXPECT_FALSE(feature_neighbours.has_trunk_leg(e201_));
}

// ---- handle_star_code ----

TEST_F(star_codes_test, no_code_is_not_handled)
{
    test_support::log_capture log(log_category_app, 9);
    EXPECT_FALSE(handle(""));
    EXPECT_TRUE(log.all().empty()) << log.all();
    EXPECT_FALSE(handle("4155550100"));
    EXPECT_TRUE(log.has("5 4155550100 does not match any star code")) << log.all();
    EXPECT_TRUE(call_test::calls.empty());
    // A domain without codes handles nothing.
    EXPECT_FALSE(handle_star_code(call_, leg_, e301_, b_, ss("*85")));
}

TEST_F(star_codes_test, other_codes_go_to_the_feature_codes)
{
    test_support::log_capture log(log_category_app, 9);
    EXPECT_TRUE(handle("*78"));
    EXPECT_TRUE(log.has("8 Handle star code *78")) << log.all();
    EXPECT_TRUE(log.has("8 Other star code *78")) << log.all();
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*78"));
}

TEST_F(star_codes_test, other_codes_end_the_accounts_co_line_seizure)
{
    const int32_t trunk_row = trunk(a_);
    const int32_t mine = add_row(tables::colines, {{"trunk", std::to_string(trunk_row)},
                                                   {"user", std::to_string(e201_)},
                                                   {"ts", "0000000000000000"}});
    const int32_t theirs = add_row(tables::colines, {{"trunk", std::to_string(trunk_row)},
                                                     {"user", std::to_string(e202_)},
                                                     {"ts", "0000000000000000"}});
    // Codes that join or pick up calls leave the seizure alone.
    EXPECT_TRUE(handle("*87"));
    EXPECT_EQ(column(tables::colines, mine, "user"), std::to_string(e201_));
    EXPECT_TRUE(handle("*78"));
    EXPECT_EQ(column(tables::colines, mine, "user"), "");
    EXPECT_EQ(column(tables::colines, mine, "ts"), "");
    EXPECT_EQ(column(tables::colines, theirs, "user"), std::to_string(e202_));
}

TEST_F(star_codes_test, retrieve_with_every_orbit_goes_to_the_feature_codes_at_once)
{
    set_account_setting(e201_, ss("orbits"), ss("*"));
    test_support::log_capture log(log_category_app, 9);
    EXPECT_TRUE(handle("*88"));
    EXPECT_TRUE(log.has("8 Code retrieve  from orbits *")) << log.all();
    EXPECT_FALSE(log.has("5 Code retrieve failed *88")) << log.all();
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*88"));
    EXPECT_TRUE(recorded("find_parked").empty());
}

TEST_F(star_codes_test, retrieve_star_takes_over_the_caller_in_the_mailbox)
{
    const int32_t mailbox = call_object(a_, {{"iu", std::to_string(e201_)}, {"type", "mailbox"}});
    const int32_t caller = leg(mailbox, {{"id", "50"}, {"inbound", "true"}, {"from", "<sip:4155550100@carrier>"},
                                         {"domain", std::to_string(a_)}});
    set_row(tables::cobjs, mailbox, {{"leg", std::to_string(caller)}});
    EXPECT_TRUE(handle("*88*"));
    EXPECT_EQ(joined_to(), std::to_string(mailbox));
    // The dialling call, its leg taken over, has ended.
    EXPECT_FALSE(tables::cobjs.exists(call_));
    EXPECT_TRUE(recorded("star_code ").empty());
    const std::vector<call_test::bus_message> reinvites = of_type(drain(), 56);
    ASSERT_EQ(reinvites.size(), 1u);
    EXPECT_EQ(reinvites[0].get(19), "50");
    EXPECT_EQ(reinvites[0].get(17), str(account_name_addr(e201_)));
}

TEST_F(star_codes_test, retrieve_from_the_orbits_joins_the_first_leg_of_the_parked_call)
{
    set_account_setting(e201_, ss("orbits"), ss("700 701"));
    parked_ = call_object(a_, {{"type", "orbit"}});
    const int32_t first = leg(parked_, {{"id", "60"}, {"to", "<sip:4155550100@carrier>"}, {"inbound", "false"}});
    leg(parked_, {{"id", "61"}, {"to", "<sip:other@carrier>"}});
    test_support::log_capture log(log_category_app, 9);
    EXPECT_TRUE(handle("*88"));
    EXPECT_TRUE(log.has("8 Code retrieve  from orbits 700 701")) << log.all();
    EXPECT_EQ(recorded("find_parked"), std::vector<std::string>{"find_parked " + std::to_string(e201_) + " "});
    EXPECT_EQ(joined_to(), std::to_string(parked_));
    EXPECT_EQ(column(tables::legs, first, "state"), "connected");
    const std::vector<call_test::bus_message> reinvites = of_type(drain(), 56);
    ASSERT_EQ(reinvites.size(), 1u);
    EXPECT_EQ(reinvites[0].get(19), "60");
    EXPECT_EQ(reinvites[0].get(17), "<sip:4155550100@carrier>");
}

TEST_F(star_codes_test, failed_retrieves_go_to_the_feature_codes)
{
    // The domain's orbits stand in for the account's.
    set_row(tables::domains, a_, {{"orbits", "700"}});
    struct case_ {
        const char* text;
        const char* line;
    } cases[] = {
        {"*88*", "8 No call found for mailbox 201"},
        {"*88700", "8 Could not retrieve from orbit 700"},
        {"*88", "8 Could not retrieve from orbit "},
    };
    for (const case_& c : cases) {
        call_test::calls.clear();
        test_support::log_capture log(log_category_app, 9);
        EXPECT_TRUE(handle(c.text));
        EXPECT_TRUE(log.has(std::string("8 Code retrieve ") + (c.text + 3) + " from orbits 700")) << log.all();
        EXPECT_TRUE(log.has(c.line)) << log.all();
        EXPECT_TRUE(log.has(std::string("5 Code retrieve failed ") + c.text)) << log.all();
        EXPECT_EQ(feature_code_calls(), to_feature_codes(c.text)) << c.text;
        EXPECT_EQ(joined_to(), std::to_string(call_));
    }
    // A parked call without a leg is nothing to retrieve either.
    parked_ = call_object(a_, {{"type", "orbit"}});
    call_test::calls.clear();
    EXPECT_TRUE(handle("*88700"));
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*88700"));
}

TEST_F(star_codes_test, pickup_ends_the_other_ringing_legs_and_joins)
{
    // 202 rings on two phones for a caller over the trunk.
    const int32_t ringing = call_object(a_);
    const int32_t caller = leg(ringing, {{"id", "70"}, {"inbound", "true"}, {"from", "<sip:4155550100@carrier>"}});
    set_row(tables::cobjs, ringing, {{"leg", std::to_string(caller)}});
    const int32_t phone1 = leg(ringing, {{"id", "71"}, {"ext", std::to_string(e202_)}, {"state", "alerting"}});
    const int32_t phone2 = leg(ringing, {{"id", "72"}, {"ext", std::to_string(e202_)}, {"state", "alerting"}});
    picked_ = phone1;
    EXPECT_TRUE(handle("*87202"));
    EXPECT_EQ(recorded("directed_pickup"), std::vector<std::string>{"directed_pickup " + std::to_string(e201_) + " " +
                                                                    std::to_string(leg_) + " 202 1"});
    EXPECT_EQ(recorded("answer " + std::to_string(phone2)),
              std::vector<std::string>{answer(phone2, "72", 1487, "Request Terminated")});
    EXPECT_EQ(column(tables::legs, caller, "state"), "");
    EXPECT_EQ(joined_to(), std::to_string(ringing));
    EXPECT_EQ(column(tables::legs, phone1, "state"), "connected");
    EXPECT_TRUE(feature_code_calls().empty());

    // Without a name the pickup group is asked.
    redial();
    call_test::calls.clear();
    picked_ = 0;
    test_support::log_capture log(log_category_app, 9);
    EXPECT_TRUE(handle("*87"));
    EXPECT_EQ(recorded("undirected_pickup"),
              std::vector<std::string>{"undirected_pickup " + std::to_string(e201_) + " " + std::to_string(leg_)});
    EXPECT_TRUE(log.has("8 Code pickup *87")) << log.all();
    EXPECT_TRUE(log.has("5 Code pickup failed *87")) << log.all();
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*87"));
}

TEST_F(star_codes_test, cell_pickup_pulls_the_call_back_from_the_cell_phone)
{
    // 201's first cell call has nobody else left; its second one has the
    // caller.
    const int32_t lonely = call_object(a_);
    const int32_t cell1 = leg(lonely, {{"id", "80"}, {"ext", std::to_string(e201_)}, {"trunk", "3"}});
    const int32_t talking = call_object(a_);
    const int32_t cell2 = leg(talking, {{"id", "81"}, {"ext", std::to_string(e201_)}, {"trunk", "3"}});
    const int32_t caller = leg(talking, {{"id", "82"}, {"from", "<sip:4155550100@carrier>"}, {"inbound", "true"}});
    set_row(tables::cobjs, talking, {{"leg", std::to_string(caller)}});
    test_support::log_capture log(log_category_app, 9);
    EXPECT_TRUE(handle("*71"));
    EXPECT_TRUE(log.has("8 Code pickup cell *71")) << log.all();
    EXPECT_TRUE(was_recorded(answer(cell1, "80", 486, "Busy Here")));
    EXPECT_TRUE(was_recorded(answer(cell2, "81", 486, "Busy Here")));
    EXPECT_EQ(joined_to(), std::to_string(talking));
    EXPECT_EQ(column(tables::legs, caller, "state"), "connected");
    EXPECT_TRUE(feature_code_calls().empty());
}

TEST_F(star_codes_test, cell_pickup_without_a_call_to_join)
{
    const int32_t lonely = call_object(a_);
    const int32_t cell = leg(lonely, {{"id", "80"}, {"ext", std::to_string(e201_)}, {"trunk", "3"}});
    test_support::log_capture log(log_category_app, 9);
    // code_c3 with a trunk leg is a cell pickup too.
    EXPECT_TRUE(handle("*73"));
    EXPECT_TRUE(log.has("8 Code pickup cell *73")) << log.all();
    EXPECT_TRUE(was_recorded(answer(cell, "80", 486, "Busy Here")));
    EXPECT_TRUE(log.has("5 Code pickup cell failed *73")) << log.all();
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*73"));

    // Without a trunk leg, code_c3 is an ordinary code and code_c1 fails.
    tables::legs.remove(cell);
    log.clear();
    call_test::calls.clear();
    EXPECT_TRUE(handle("*73"));
    EXPECT_FALSE(log.has("8 Code pickup cell *73")) << log.all();
    EXPECT_TRUE(log.has("8 Other star code *73")) << log.all();
    call_test::calls.clear();
    EXPECT_TRUE(handle("*71"));
    EXPECT_TRUE(log.has("5 Code pickup cell failed *71")) << log.all();
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*71"));
}

// A call between 202 and 203, with a third leg of 203's second phone
// ringing.
struct connect_target {
    int32_t call = 0;
    int32_t talking = 0; // 202's leg, port "91"
    int32_t other = 0;   // 203's leg, port "92"
    int32_t ringing = 0; // 203's second leg, port "93"
};

TEST_F(star_codes_test, connect_takes_over_a_leg_only_of_an_own_or_barged_call)
{
    auto make_target = [&](int32_t domain) {
        connect_target t;
        t.call = call_object(domain);
        t.talking = leg(t.call, {{"id", "91"}, {"ext", std::to_string(e202_)}, {"state", "connected"},
                                 {"to", "<sip:202@a.example.com>"}});
        t.other = leg(t.call, {{"id", "92"}, {"ext", std::to_string(e203_)}, {"state", "connected"}});
        t.ringing = leg(t.call, {{"id", "93"}, {"ext", std::to_string(e203_)}, {"state", "alerting"}});
        set_row(tables::cobjs, t.call, {{"leg", std::to_string(t.other)}});
        return t;
    };
    struct case_ {
        const char* name;
        int32_t domain;                 // of the target call (0: domain A)
        std::vector<std::string> barge; // extensions towards which 201 may barge
        bool own_leg;                   // 201 has a leg in the target call
        std::string text_after_code;    // empty: the talking leg's id
        bool joined;
    } cases[] = {
        {"a stranger's call", 0, {}, false, "", false},
        {"barge towards only one party", 0, {"202"}, false, "", false},
        {"barge towards every party", 0, {"202", "203"}, false, "", true},
        {"a call 201 has a leg in", 0, {}, true, "", true},
        {"another domain, even with barge", -1, {"202", "203"}, true, "", false},
        {"no digits", 0, {"202", "203"}, true, "abc", false},
        {"no such leg", 0, {"202", "203"}, true, "999", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        granted_.clear();
        const connect_target t = make_target(c.domain < 0 ? b_ : a_);
        for (const std::string& name : c.barge)
            grant(e201_, name == "202" ? e202_ : e203_, "barge", 0);
        int32_t own = 0;
        if (c.own_leg)
            own = leg(t.call, {{"id", "94"}, {"ext", std::to_string(e201_)}, {"state", "onhold"}});
        const std::string text = "*89" + (c.text_after_code.empty() ? std::to_string(t.talking) : c.text_after_code);
        call_test::calls.clear();
        test_support::log_capture log(log_category_app, 9);
        EXPECT_TRUE(handle(text));
        EXPECT_TRUE(log.has("8 Code connect " + text)) << log.all();
        if (c.joined) {
            EXPECT_EQ(joined_to(), std::to_string(t.call));
            EXPECT_TRUE(was_recorded(answer(t.ringing, "93", 1487, "Request Terminated")));
            EXPECT_EQ(column(tables::legs, t.talking, "state"), "connected");
            EXPECT_TRUE(feature_code_calls().empty());
        } else {
            EXPECT_TRUE(log.has("5 Connect failed " + text)) << log.all();
            EXPECT_EQ(feature_code_calls(), to_feature_codes(text));
            EXPECT_EQ(joined_to(), std::to_string(call_));
            // Nobody of the target call was hung up.
            EXPECT_TRUE(recorded("answer").empty());
            EXPECT_EQ(column(tables::legs, t.ringing, "state"), "alerting");
        }
        // Back to a fresh dialling leg for the next case.
        if (c.joined)
            redial();
        tables::legs.set(leg_, ss("ref"), shared_string(call_), false, false);
        tables::legs.set(leg_, ss("state"), shared_string(), false, false);
        if (own)
            tables::legs.remove(own);
        for (int32_t l : {t.talking, t.other, t.ringing})
            tables::legs.remove(l);
        drain();
    }
}

TEST_F(star_codes_test, connect_refuses_the_dialling_call_and_calls_without_accounts)
{
    // The dialling leg itself.
    EXPECT_TRUE(handle("*89" + std::to_string(leg_)));
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*89" + std::to_string(leg_)));
    // A call of trunk legs only: nobody holds it, nobody can grant it.
    const int32_t trunk_call = call_object(a_);
    const int32_t t1 = leg(trunk_call, {{"id", "95"}, {"trunk", "3"}});
    leg(trunk_call, {{"id", "96"}, {"trunk", "3"}});
    call_test::calls.clear();
    EXPECT_TRUE(handle("*89" + std::to_string(t1)));
    EXPECT_EQ(feature_code_calls(), to_feature_codes("*89" + std::to_string(t1)));
    EXPECT_TRUE(recorded("permission").empty());
    EXPECT_EQ(joined_to(), std::to_string(call_));
}

// ---- star_code_number ----

TEST_F(star_codes_test, call_return_and_redial_dial_the_remembered_party)
{
    set_account_setting(e201_, ss("call_return"), ss("\"Bob\" <sip:4155550100@Carrier.Example.COM;user=phone>"));
    set_account_setting(e201_, ss("call_redial"), ss("<sip:202@a.example.com>"));
    star_code_result r = star_code_number(call_, e201_, a_, ss("*69"));
    EXPECT_EQ(str(r.number), "4155550100");
    EXPECT_FALSE(r.handed_over);
    EXPECT_FALSE(r.speed_dial);
    EXPECT_EQ(column(tables::cobjs, call_, "to"), "4155550100@carrier.example.com");

    r = star_code_number(call_, e201_, a_, ss("*66"));
    EXPECT_EQ(str(r.number), "202");
    EXPECT_EQ(column(tables::cobjs, call_, "to"), "202@a.example.com");

    // Nothing remembered: no number, and the To stays.
    set_account_setting(e201_, ss("call_redial"), shared_string());
    r = star_code_number(call_, e201_, a_, ss("*66"));
    EXPECT_TRUE(r.number.empty());
    EXPECT_EQ(column(tables::cobjs, call_, "to"), "202@a.example.com");
    // Only the exact code: a longer text is a speed dial.
    r = star_code_number(call_, e201_, a_, ss("*691"));
    EXPECT_TRUE(r.speed_dial);
}

TEST_F(star_codes_test, intercom_and_cell_phone_need_the_permission)
{
    const std::string owner_attendant = "owner " + std::to_string(call_) + " 0 attendant";
    struct case_ {
        const char* number;
        const char* permission; // granted: "picom 0" / "pcc 1", towards 202
        std::vector<std::string> handed; // what took the call
        const char* log_line;
        const char* asked;      // the permission asked, "" for none
    } cases[] = {
        {"*90202", "picom 0", {"intercom " + std::to_string(call_) + " 202"}, nullptr, "picom 0"},
        {"*90202", "", {}, "5 No permission to intercom from 201 to 202", "picom 0"},
        {"*90999", "", {}, nullptr, ""}, // nobody of that name
        {"*90", "", {}, nullptr, ""},
        {"*91202", "pcc 1", {"call_cell " + std::to_string(call_) + " 202"}, nullptr, "pcc 1"},
        {"*91202", "", {}, "5 No permission to call the cell phone to *91202", "pcc 1"},
        {"*91201", "", {"call_cell " + std::to_string(call_) + " 201"}, nullptr, ""}, // one's own
        {"*91301", "", {}, nullptr, ""}, // 301 is of another domain
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        granted_.clear();
        if (*c.permission) {
            const std::string p = c.permission;
            grant(e201_, e202_, p.substr(0, p.find(' ')), std::stoi(p.substr(p.find(' ') + 1)));
        }
        call_test::calls.clear();
        test_support::log_capture log(log_category_app, 9);
        const star_code_result r = star_code_number(call_, e201_, a_, ss(c.number));
        EXPECT_TRUE(r.number.empty());
        EXPECT_FALSE(r.speed_dial);
        EXPECT_EQ(r.handed_over, !c.handed.empty());
        std::vector<std::string> handed = recorded("intercom");
        for (const std::string& line : recorded("call_cell"))
            handed.push_back(line);
        EXPECT_EQ(handed, c.handed);
        if (!c.handed.empty()) {
            EXPECT_EQ(owner_of(call_, false), owner_attendant);
        }
        if (c.log_line) {
            EXPECT_TRUE(log.has(c.log_line)) << log.all();
        }
        const std::vector<std::string> asked = recorded("permission");
        if (*c.asked) {
            EXPECT_EQ(asked, std::vector<std::string>{"permission " + std::to_string(e201_) + " " +
                                                      std::to_string(e202_) + " " + c.asked});
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
}

TEST_F(star_codes_test, speed_dials_take_the_accounts_row_then_the_domains)
{
    set_row(tables::cobjs, call_, {{"from", "<sips:201@a.example.com>"}});
    struct case_ {
        const char* name;
        std::vector<std::map<std::string, std::string>> rows; // without domain
        const char* number;
        const char* to;
    } cases[] = {
        {"account's row first",
         {{{"speed", "*12"}, {"user", ""}, {"number", "111"}},
          {{"speed", "*12"}, {"user", "ACCOUNT"}, {"number", "222"}, {"first", " \tAnn"}, {"name", "Smith\r\n"}}},
         "222",
         "\"Ann Smith\" <sips:222@a.example.com>"},
        {"domain-wide row", {{{"speed", "*12"}, {"number", "111"}}}, "111", "<sips:111@a.example.com>"},
        {"mobile", {{{"speed", "*12"}, {"mobile", "333"}, {"fax", "444"}, {"name", "Bob"}}}, "333",
         "\"Bob\" <sips:333@a.example.com>"},
        {"fax", {{{"speed", "*12"}, {"fax", "444"}}}, "444", "<sips:444@a.example.com>"},
        {"row of another account", {{{"speed", "*12"}, {"user", "OTHER"}, {"number", "555"}}}, "", ""},
        {"row without any number", {{{"speed", "*12"}, {"user", "ACCOUNT"}}}, "", ""},
        {"another speed code", {{{"speed", "*13"}, {"number", "666"}}}, "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tables::adrbook.clear();
        for (std::map<std::string, std::string> values : c.rows) {
            if (values["user"] == "ACCOUNT")
                values["user"] = std::to_string(e201_);
            else if (values["user"] == "OTHER")
                values["user"] = std::to_string(e202_);
            address_book(a_, values);
        }
        // A row of another domain is never taken.
        address_book(b_, {{"speed", "*12"}, {"number", "999"}});
        set_row(tables::cobjs, call_, {{"to", "<sip:*12@a.example.com>"}});
        const star_code_result r = star_code_number(call_, e201_, a_, ss("*12"));
        EXPECT_TRUE(r.speed_dial);
        EXPECT_FALSE(r.handed_over);
        EXPECT_EQ(str(r.number), c.number);
        EXPECT_EQ(column(tables::cobjs, call_, "to"), *c.to ? c.to : "<sip:*12@a.example.com>");
    }
}

} // namespace

} // namespace star_codes_test_cpp
