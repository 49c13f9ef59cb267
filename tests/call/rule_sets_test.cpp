#include "call/dialplan/rule_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "routing_fixture.h"
#include "support/log_capture.h"

namespace rule_sets_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// The normal form of a typed number: numbers as typed, other text in lower
// case (as the web pages' normalisation does).
shared_string normal_form(int32_t, const shared_string& text)
{
    const shared_string trimmed = text.trim_set(" ");
    for (int i = 0; i < trimmed.length(); ++i)
        if ((trimmed.at(i) < '0' || trimmed.at(i) > '9') && !(i == 0 && trimmed.at(i) == '+'))
            return trimmed.to_lower();
    return trimmed;
}

// Whether the service flag with the alias "777" is set.
bool flag_set = false;

// Domain example.com (country 1, area 415, ani +14155550100, display
// "Example Inc") with extension 201 (Alice Smith, ani +14155550201), a
// trunk "Carrier", and a call of 201 whose primary leg is the extension's.
class rule_sets_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        db_neighbours.normalize_phone_number = normal_form;
        accounts_neighbours.service_flag_state = [](int32_t) { return ss(flag_set ? "true" : "false"); };
        flag_set = false;
        d_ = domain("example.com", {{"country_code", "1"},
                                    {"area_code", "415"},
                                    {"ani", "+14155550100"},
                                    {"display", "Example Inc"}});
        alice_ = extension(d_, "201", {{"first_name", "Alice"}, {"display_name", "Smith"}});
        tables::users.set(alice_, "ani", "+14155550201", false, false);
        trunk_ = trunk(d_, {{"name", "Carrier"}});
        call_ = call_object(d_, {{"from", "\"Bob\" <sip:4155550999@example.com>"}});
        leg_ = leg(call_, {{"ext", std::to_string(alice_)}});
        tables::cobjs.set(call_, "leg", shared_string(leg_), false, false);
    }

    struct result {
        bool found = false;
        std::string number, display;
    };
    result apply(int32_t account, int32_t trunk, bool emergency = false, bool clip = false,
                 const std::string& destination = "")
    {
        shared_string number("untouched"), display("untouched");
        result r;
        r.found = apply_rule_set(d_, account, trunk, call_, emergency, clip, ss(destination), number, display);
        r.number = str(number);
        r.display = str(display);
        return r;
    }
    void rules(const std::string& regular, const std::string& emergency = "")
    {
        tables::trunks.set(trunk_, "ani_regular", ss(regular), false, false);
        tables::trunks.set(trunk_, "ani_emergency", ss(emergency), false, false);
    }

    int32_t d_ = 0, alice_ = 0, trunk_ = 0, call_ = 0, leg_ = 0;
};

} // namespace

TEST_F(rule_sets_test, the_rule_set_comes_from_the_trunk_else_the_defaults)
{
    test_support::log_capture log(log_category_trunk, 9);
    // Empty ani_regular: acd-ani yields nothing (201 has no agent group),
    // ext-ani the extension's number with its display name.
    result r = apply(alice_, trunk_);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.number, "+14155550201");
    EXPECT_EQ(r.display, "Alice Smith");
    EXPECT_TRUE(log.has("8 Using rule set \"acd-ani ext-ani trunk-prefix dom-ani trunk-ani from\" for user 201"))
        << log.all();
    EXPECT_TRUE(log.has("9 Placeholder acd-ani for user 201 is ")) << log.all();
    EXPECT_TRUE(log.has("8 Using +14155550201 Alice Smith")) << log.all();

    // An agent group's number comes first for its agents.
    const int32_t group = add_account(d_, "acds", "600", {{"display", "Sales"}});
    tables::users.set(group, "ani", "+14155550600", false, false);
    tables::users.set(alice_, "acdani", shared_string(group), false, false);
    r = apply(alice_, trunk_);
    EXPECT_EQ(r.number, "+14155550600");
    EXPECT_EQ(r.display, "Sales");
    tables::users.set(alice_, "acdani", "", false, false);

    // Without a trunk the default has no "from": nothing for an account
    // without numbers in a domain without one.
    const int32_t bare = extension(d_, "202");
    tables::domains.set(d_, "ani", "", false, false);
    r = apply(bare, 0);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.number, "untouched");
    EXPECT_EQ(r.display, "untouched");
    // With the trunk the default ends with the caller of the call object.
    r = apply(bare, trunk_);
    EXPECT_EQ(r.number, "+14155550999");
    EXPECT_EQ(r.display, "Bob");

    // The trunk's own rule sets; the emergency one for emergency calls.
    rules("+15550001", "+15550911");
    EXPECT_EQ(apply(alice_, trunk_).number, "+15550001");
    EXPECT_EQ(apply(alice_, trunk_, true).number, "+15550911");
}

TEST_F(rule_sets_test, an_emergency_evaluation_without_result_falls_back_to_the_regular_one)
{
    test_support::log_capture log(log_category_trunk, 9);
    // The emergency default: the extension's "eani", then the domain's.
    tables::extensions.set(tables::users.get(alice_, "id").to_int(), "eani", "+14155550911", false, false);
    result r = apply(alice_, trunk_, true);
    EXPECT_EQ(r.number, "+14155550911");
    EXPECT_EQ(r.display, "Alice Smith");
    EXPECT_TRUE(log.has("9 Placeholder ext-eani for user 201 is +14155550911")) << log.all();
    tables::extensions.set(tables::users.get(alice_, "id").to_int(), "eani", "", false, false);
    tables::domains.set(d_, "e911_ani", "+14155550000", false, false);
    r = apply(alice_, trunk_, true);
    EXPECT_EQ(r.number, "+14155550000");
    EXPECT_EQ(r.display, "Example Inc");

    // Nothing for emergencies at all: the regular rule set answers.
    tables::domains.set(d_, "e911_ani", "", false, false);
    log.clear();
    r = apply(alice_, trunk_, true);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.number, "+14155550201");
    EXPECT_TRUE(log.has("4 No ANI found for emergency call, trying regular ANI")) << log.all();
    EXPECT_TRUE(log.has("8 Using rule set \"acd-ani ext-ani trunk-prefix dom-ani trunk-ani from\" for user 201"))
        << log.all();
}

TEST_F(rule_sets_test, conditions_and_the_rule_variable)
{
    const int32_t teams = trunk(d_, {{"name", "Teams"}, {"teams", "true"}});
    const std::string t = std::to_string(trunk_), a = std::to_string(alice_);
    struct case_ {
        const char* name;
        std::string rule_set;
        std::string leg_ext, leg_trunk;     // the primary leg's columns
        std::string call_type, call_disa;   // the call object's
        std::string account_ani;            // users "ani" of 201
        bool clip;
        std::string number, display;        // "-" : no rule yields
    } cases[] = {
        {"from-trunk holds", "from-trunk:+15550001 +15550002", "", t, "", "", "+14155550201", false, "+15550001", ""},
        {"from-trunk fails", "from-trunk:+15550001 +15550002", a, "", "", "", "+14155550201", false, "+15550002",
         ""},
        {"from-cell: trunk and extension", "from-cell:+15550001 +15550002", a, t, "", "", "+1", false, "+15550001",
         ""},
        {"from-cell: trunk alone", "from-cell:+15550001 +15550002", "", t, "", "", "+1", false, "+15550002", ""},
        {"from-teams: not a Teams trunk", "from-teams:+15550001 +15550002", a, t, "", "", "", false, "+15550002",
         ""},
        {"from-teams", "from-teams:+15550001 +15550002", a, std::to_string(teams), "", "", "", false, "+15550001",
         ""},
        {"from-ext", "from-ext:+15550001 +15550002", a, "", "", "", "", false, "+15550001", ""},
        {"clip: anonymous", "clip:anonymous ext-ani", a, "", "", "", "+14155550201", true, "anonymous", ""},
        {"no clip: the extension's", "clip:anonymous ext-ani", a, "", "", "", "+14155550201", false, "+14155550201",
         "Alice Smith"},
        {"disa", "disa:+15550001 +15550002", a, "", "", "true", "", false, "+15550001", ""},
        {"hunt", "hunt:+15550001 acd:+15550002 +15550003", a, "", "hunt", "", "", false, "+15550001", ""},
        {"acd", "hunt:+15550001 acd:+15550002 +15550003", a, "", "acd", "", "", false, "+15550002", ""},
        {"negated: an extension's call", "!from-ext:dom-ani ext-ani", a, "", "", "", "+14155550201", false,
         "+14155550201", "Alice Smith"},
        {"negated: a trunk's call", "!from-ext:dom-ani ext-ani", "", t, "", "", "+14155550201", false,
         "+14155550100", "Example Inc"},
        {"length matches", "var=ext-ani:length=12:ext-ani +15550002", a, "", "", "", "+14155550201", false,
         "+14155550201", "Alice Smith"},
        {"length differs", "var=ext-ani:length=11:ext-ani +15550002", a, "", "", "", "+14155550201", false,
         "+15550002", ""},
        {"ge: +44 is not less than +2", "var=ext-ani:ge=+2:+15550001 +15550002", a, "", "", "", "+442071234567",
         false, "+15550001", ""},
        {"ge: +1 is less than +2", "var=ext-ani:ge=+2:+15550001 +15550002", a, "", "", "", "+14155550201", false,
         "+15550002", ""},
        {"gt: +9 is greater than +10", "var=ext-ani:gt=+10:+15550001 +15550002", a, "", "", "", "+9", false,
         "+15550001", ""},
        {"lt: +9 is not less than +10", "var=ext-ani:lt=+10:+15550001 +15550002", a, "", "", "", "+9", false,
         "+15550002", ""},
        {"le: equal", "var=ext-ani:le=+9:+15550001 +15550002", a, "", "", "", "+9", false, "+15550001", ""},
        {"name and value in capitals", "VAR=EXT-ALIAS:EQ=201:+15550001 +15550002", a, "", "", "", "", false,
         "+15550001", ""},
        {"eq= without value: an empty variable", "var=acd-ani:eq=:+15550001 +15550002", a, "", "", "", "", false,
         "+15550001", ""},
        {"the variable does not carry over", "var=ext-alias:eq=999:+15550001 eq=201:+15550002 +15550003", a, "", "",
         "", "", false, "+15550003", ""},
        {"a failed condition stops the rule", "from-trunk:var=ext-alias:+15550001 eq=:+15550002", a, "", "", "", "",
         false, "+15550002", ""},
        {"an empty rule yields nothing", "  +15550002", a, "", "", "", "", false, "+15550002", ""},
        {"nothing yields", "from-trunk:+15550001 ext-ani", a, "", "", "", "", false, "-", ""},
        {"a placeholder in capitals is text", "ANONYMOUS", a, "", "", "", "", false, "anonymous", ""},
        {"pattern 2* matches alias 201", "2*:+15550001 +15550002", a, "", "", "", "", false, "+15550001", ""},
        {"pattern 8* does not", "8*:+15550001 +15550002", a, "", "", "", "", false, "+15550002", ""},
        {"negated pattern 8*", "!8*:+15550001 +15550002", a, "", "", "", "", false, "+15550001", ""},
        {"ext-alias ends with true", "ext-alias +15550002", a, "", "", "", "", false, "201", "Alice Smith"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        rules(c.rule_set);
        tables::legs.set(leg_, "ext", ss(c.leg_ext), false, false);
        tables::legs.set(leg_, "trunk", ss(c.leg_trunk), false, false);
        tables::cobjs.set(call_, "type", ss(c.call_type), false, false);
        tables::cobjs.set(call_, "disa", ss(c.call_disa), false, false);
        tables::users.set(alice_, "ani", ss(c.account_ani), false, false);
        const result r = apply(alice_, trunk_, false, c.clip);
        EXPECT_EQ(r.found, c.number != "-");
        EXPECT_EQ(r.number, c.number == "-" ? "untouched" : c.number);
        if (c.number != "-") {
            EXPECT_EQ(r.display, c.display);
        }
    }
}

TEST_F(rule_sets_test, logs_matches_and_unknown_variables)
{
    test_support::log_capture log(log_category_trunk, 9);
    tables::legs.set(leg_, "trunk", ss(std::to_string(trunk_)), false, false);
    rules("!FROM-Trunk:+15550001 var=Nothing:from-trunk:+15550002");
    const result r = apply(alice_, trunk_);
    EXPECT_EQ(r.number, "+15550002");
    const std::vector<std::string> expected = {
        "Using rule set \"!FROM-Trunk:+15550001 var=Nothing:from-trunk:+15550002\" for user 201",
        "Processing rule !FROM-Trunk:+15550001",
        "Match condition from-trunk",
        "Processing rule var=Nothing:from-trunk:+15550002",
        "(category 8, level 3)",
        "Unknown variable nothing in !FROM-Trunk:+15550001 var=Nothing:from-trunk:+15550002",
        "Match condition from-trunk",
        "(category 8, level 9)",
        "Placeholder +15550002 is +15550002",
        "Using +15550002 ",
    };
    EXPECT_EQ(log.texts(8), expected);

    // The unknown variable leaves the rule variable empty.
    rules("var=nothing:eq=:+15550003");
    EXPECT_EQ(apply(alice_, trunk_).number, "+15550003");
}

TEST_F(rule_sets_test, a_pattern_on_a_service_flag_holds_only_while_the_flag_is_set)
{
    test_support::log_capture log(log_category_trunk, 9);
    const int32_t flag = add_account(d_, "srvflags", "777", {{"display", "Night"}});
    rules("7*:+15550001 +15550002");
    EXPECT_EQ(apply(flag, trunk_).number, "+15550002");
    EXPECT_FALSE(log.has("8 Match service flag 777"));
    flag_set = true;
    EXPECT_EQ(apply(flag, trunk_).number, "+15550001");
    EXPECT_TRUE(log.has("8 Match service flag 777")) << log.all();
    // A pattern that does not match the alias fails whatever the flag says.
    rules("8*:+15550001 +15550002");
    EXPECT_EQ(apply(flag, trunk_).number, "+15550002");
}

TEST_F(rule_sets_test, sources_of_the_placeholders)
{
    const int32_t trunk2 = trunk(d_, {{"name", "Second"}, {"remote_party", "+15550077"}, {"reg_display", "Main"},
                                      {"prefix", "+1415555"}});
    alias(alice_, d_, "bob");
    alias(alice_, d_, "+14155559201");
    tables::cobjs.set(call_, "ofrom", "\"Carol\" <tel:+14155550333>", false, false);
    struct case_ {
        const char* rule_set;
        int32_t account, trunk;
        std::string number, display;
    } cases[] = {
        {"trunk-ani", alice_, trunk2, "+15550077", "Main"},
        {"trunk-prefix", alice_, trunk2, "+1415555201", "Alice Smith"},
        {"ext-number", alice_, trunk2, "+14155559201", "Alice Smith"},
        {"orig-from", alice_, trunk2, "+14155550333", "Carol"},
        {"orig-ani", 0, trunk2, "+14155550201", "Alice Smith"},
        {"var=from:eq=+14155550999:+15550001", alice_, trunk2, "+15550001", ""},
        {"ext-alias +15550002", 0, trunk2, "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.rule_set);
        tables::trunks.set(c.trunk, "ani_regular", ss(c.rule_set), false, false);
        shared_string number, display;
        EXPECT_TRUE(apply_rule_set(d_, c.account, c.trunk, call_, false, false, ss(""), number, display));
        EXPECT_EQ(str(number), c.number);
        EXPECT_EQ(str(display), c.display);
    }
}

TEST_F(rule_sets_test, format_rule_number_picks_by_destination_trunk_and_order)
{
    const int32_t other = trunk(d_, {{"name", "Other"}});
    const int32_t unnamed = trunk(d_);
    struct case_ {
        const char* list;
        int32_t trunk;
        const char* destination;
        const char* expected;
    } cases[] = {
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "+442071234567", "+445550002"},
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "+14155551234", "+15550001"},
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "", "+15550003"},
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "+33123456789", "+15550003"},
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "sip:+442071234567@carrier.example", "+445550002"},
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "tel:+442071234567", "+445550002"},
        // A national number of the domain's country is global +1...
        {"+1:+15550001 +44:+445550002 +15550003", trunk_, "4155551234", "+15550001"},
        {"carrier:+15550010 +15550011", trunk_, "", "+15550010"},
        {"carrier:+15550010 +15550011", other, "", "+15550011"},
        {":+15550020 +15550021", 0, "", "+15550020"},
        {":+15550020 +15550021", unnamed, "", "+15550020"},
        {":+15550020 +15550021", trunk_, "", "+15550021"},
        {"a:b:+15550030 +15550031", 0, "", "+15550031"},
        {"+1: +15550040", trunk_, "+14155551234", "+15550040"},
        {"  +15550050  ", trunk_, "", "+15550050"},
        {"+1:+15550001", trunk_, "", ""},
        {"", trunk_, "+14155551234", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.destination);
        EXPECT_EQ(str(format_rule_number(d_, c.trunk, ss(c.list), ss(c.destination))), c.expected);
    }
}

TEST_F(rule_sets_test, an_emergency_call_gets_a_stored_epid_that_stays)
{
    test_support::log_capture log(log_category_trunk, 9);
    // Without use_epid the EPID placeholder yields nothing.
    result r = apply(alice_, trunk_, true);
    EXPECT_EQ(r.number, "+14155550201");
    EXPECT_TRUE(str(tables::users.get(alice_, "epid")).empty());

    tables::trunks.set(trunk_, "use_epid", "true", false, false);
    log.clear();
    r = apply(alice_, trunk_, true);
    ASSERT_TRUE(r.found);
    ASSERT_EQ(r.number.size(), 10u) << r.number;
    EXPECT_EQ(r.number.find_first_not_of("0123456789"), std::string::npos) << r.number;
    EXPECT_EQ(r.display, "Alice Smith");
    EXPECT_EQ(str(tables::users.get(alice_, "epid")), r.number);
    EXPECT_EQ(tables::users.find("epid", ss(r.number)), alice_);
    EXPECT_TRUE(log.has("5 Generated EPID " + r.number + " for user 201")) << log.all();
    // Written to the row's file at once.
    const std::string path = str(row_file_path(tables::users.directory, alice_));
    bool on_disk = false;
    for (const auto& [name, value] : read_row_file(ss(db_test::read_file(path))))
        on_disk = on_disk || (str(name) == "epid" && str(value) == r.number);
    EXPECT_TRUE(on_disk);

    log.clear();
    const result again = apply(alice_, trunk_, true);
    EXPECT_EQ(again.number, r.number);
    EXPECT_FALSE(log.has("5 Generated EPID " + r.number + " for user 201"));

    // Another account gets a value of its own.
    const int32_t bob = extension(d_, "202");
    const result other = apply(bob, trunk_, true);
    EXPECT_EQ(other.number.size(), 10u);
    EXPECT_NE(other.number, r.number);
    // Without an account there is no EPID to present: the regular rule set
    // ends with the call's caller.
    tables::domains.set(d_, "ani", "", false, false);
    EXPECT_EQ(apply(0, trunk_, true).number, "+14155550999");
}

} // namespace rule_sets_test_cpp
