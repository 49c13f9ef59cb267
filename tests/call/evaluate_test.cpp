/*
 * Runs the dial plan code at three depths: the simple pattern matcher alone, the helpers that turn
 * a replacement and a match into a URI or an extension, and the complete evaluation of a plan. The
 * first two need no stored plan and run from tables of cases. The complete evaluation runs in a
 * fixture that creates domains, an extension and a trunk, then adds plan entries as table rows and
 * changes their columns between calls. Its evaluate() wrapper fills the outputs with marker values
 * first, so a test can tell an output that was cleared from one that was never written. Loaded
 * area codes and the service flag hook are shared beyond a single test, so they are cleared or set
 * again.
 */
#include "call/dialplan/evaluate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/logging.h"
#include "routing_fixture.h"
#include "support/log_capture.h"

namespace evaluate_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// An empty match is ambiguous: the pattern may have failed on the number or may not be a simple
// pattern at all. The flag separates the two, so the tests compare both fields.
struct simple_result {
    bool simple = false;
    std::string match;
};

simple_result simple_match(const std::string& pattern, const std::string& number)
{
    simple_result r;
    shared_string match;
    dialplan_simple_match(0, ss(pattern), ss(number), r.simple, match);
    r.match = str(match);
    return r;
}

TEST(evaluate, simple_patterns_follow_their_grammar)
{
    // With a star, match is what follows the part before the star: "9*" on "95" gives "5". Without
    // one it is the whole number, so "1xxx" on "1234" gives "1234". A case with simple true and an
    // empty match is a valid pattern that did not fit; simple false means that the text is outside
    // the grammar.
    struct case_ {
        const char* pattern;
        const char* number;
        bool simple;
        const char* match;
    } cases[] = {
        {"9*", "95", true, "5"},
        {"9*", "9", true, ""},           // "*" takes at least one character
        {"1xxx", "1234", true, "1234"},
        {"1xxx", "1abc", true, "1abc"},  // "x" is any character
        {"1xxx", "123", true, ""},
        {"1xxx", "12345", true, ""},
        {"1XXX", "1234", true, "1234"},  // alternatives are lower-cased
        {"911", "911", true, "911"},
        {"911", "9110", true, ""},
        {"+49*", "+4930", true, "30"},
        {"+49*", "4930", true, ""},
        {"[2-4]xx", "300", true, "300"},
        {"[2-4]xx", "500", true, ""},
        {"1[2-4]", "1", true, ""},       // every position must be used
        {"[2-4]", "", true, ""},
        {"[27]xx", "700", true, "700"},
        {"[2-46]x", "61", true, "61"},
        {"9*|911", "911", true, "11"},   // the star capture outlives its alternative
        {"911|9*", "911", true, "11"},   // the last matching alternative decides
        {" 8xx | 9* ", "812", true, "812"},
        {"|9*||", "95", true, "5"},      // empty alternatives are ignored
        {"[]", "1", true, ""},           // passes the grammar, never matches
        {"[]x", "12", true, ""},
        {"", "1", true, ""},
        {" \t\r\n", "1", true, ""},
        {"[2-4", "3", false, ""},        // a group that is not closed
        {"[2-4]x|[5", "31", false, ""},  // one bad alternative decides for all
        {"[ab]xxx", "12345", false, ""}, // no area "ab" loaded
        {"9(.*)", "95", false, ""},
        {"9.*", "95", false, ""},
        {"4+9", "4+9", false, ""},       // "+" elsewhere than first
        {"*9", "19", false, ""},         // "*" elsewhere than last
        {"9**", "911", false, ""},
        {"[2-", "2", false, ""},
        {"[", "2", false, ""},
        {"[2-4]]", "3", false, ""},
    };
    for (const case_& c : cases) {
        const simple_result r = simple_match(c.pattern, c.number);
        EXPECT_EQ(r.simple, c.simple) << c.pattern << " on " << c.number;
        EXPECT_EQ(r.match, c.match) << c.pattern << " on " << c.number;
    }
}

TEST(evaluate, patterns_alike_at_both_ends_are_told_apart)
{
    // Long and medium patterns that differ only inside, used in turn.
    for (int round = 0; round < 2; ++round)
        for (const std::string& frame : {std::string("12345678%87654321"), std::string("1234%6789012")})
            for (char middle = '0'; middle <= '9'; ++middle) {
                std::string pattern = frame;
                pattern[frame.find('%')] = middle;
                std::string other = pattern;
                // The wrap from 9 to 0 keeps the digit different from the pattern's own: middle 3
                // gives 4 and middle 9 gives 0. Length and both ends stay equal, so only a
                // comparison of the inside can tell the two apart.
                other[frame.find('%')] = middle == '9' ? '0' : char(middle + 1);
                EXPECT_EQ(simple_match(pattern, pattern).match, pattern);
                EXPECT_EQ(simple_match(pattern, other).match, "") << pattern << " on " << other;
            }
}

TEST(evaluate, every_matching_alternative_is_logged)
{
    test_support::log_capture log(log_category_trunk, 9);
    // The first alternative matches all of "911", then "9*" matches too and leaves "11". "811"
    // fails and must not clear that capture.
    EXPECT_EQ(simple_match("911|9*|811", "911").match, "11");
    // The complete list is compared, so the failing "811" must log nothing. The wording "begin of"
    // marks a match by a star, and both lines quote the whole pattern instead of the alternative
    // that matched.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"9 Dialplan: Simple match 911 to 911|9*|811",
                                                     "9 Dialplan: Simple match begin of 911 to 911|9*|811"}));
}

TEST(evaluate, area_groups_compare_the_prefixes_of_a_loaded_area)
{
    // The loaded areas outlive a test. They are cleared here to start from a known set, and again
    // at the end because another test relies on "[ab]" naming no loaded area.
    clear_phone_dialplans();
    // Names are found without regard to case: this area is loaded as "AB" and the cases reach it
    // as both "[ab]" and "[AB]".
    load_area_codes("<codes><area name=\"AB\" description=\"Area AB\">30 40 5</area>"
                    "<area name=\"c\" description=\"C\">7 8</area></codes>");
    // The group takes as many characters as its name has. In "[ab][c]*" on "4071", "[ab]" takes
    // "40", "[c]" takes "7" and the star captures "1". A group with letters that names no loaded
    // area makes the whole pattern not simple, which differs from a failed match.
    struct case_ {
        const char* pattern;
        const char* number;
        bool simple;
        const char* match;
    } cases[] = {
        {"[ab]xxx", "30123", true, "30123"},  // two characters (the name's length), then three
        {"[ab]xxx", "40999", true, "40999"},
        {"[AB]xxx", "40999", true, "40999"},
        {"[ab]xxx", "50123", true, ""},       // "5" is a prefix, but two characters are compared
        {"[ab]xxx", "3012", true, ""},
        {"[ab]*", "3", true, ""},
        {"9[c]x", "972", true, "972"},
        {"9[c]x", "962", true, ""},
        {"[c1]x", "12", true, ""},            // a name decides over the digits of its group
        {"[ab][c]*", "4071", true, "1"},
        {"[abc]x", "12", false, ""},          // no area "abc"
        {"[zz]x", "12", false, ""},
    };
    for (const case_& c : cases) {
        const simple_result r = simple_match(c.pattern, c.number);
        EXPECT_EQ(r.simple, c.simple) << c.pattern << " on " << c.number;
        EXPECT_EQ(r.match, c.match) << c.pattern << " on " << c.number;
    }
    clear_phone_dialplans();
    // Without its area the same pattern is no longer simple, so the outcome of the grammar check
    // depends on the areas loaded at the time of the call.
    EXPECT_FALSE(simple_match("[ab]xxx", "30123").simple);
}

TEST(evaluate, replacement_shorthands_become_templates)
{
    // A shorthand is empty or consists of an optional leading "+", digits and an optional last
    // "*". The star becomes capture 1, and the plus is escaped in the template. Text of another
    // shape, such as "00*49" with its star inside, comes back unchanged and is used as a template
    // itself.
    struct case_ {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"+49*", "sip:\\+49\\1@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},
        {"+4930", "sip:\\+4930@\\r;user=phone"},
        {"0049*", "sip:0049\\1@\\r;user=phone"},
        {"0049", "sip:0049@\\r;user=phone"},
        {"sip:\\1@\\d", "sip:\\1@\\d"},
        {"00*49", "00*49"},
        {"49a*", "49a*"},
        {"\\", "\\"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(dialplan_replacement(ss(c.replacement))), c.expected) << c.replacement;
}

TEST(evaluate, uri_and_extension_from_a_simple_match)
{
    // These values fill \r, \d and \x in templates. Shorthands take their host from the separate
    // argument "h" instead, which is why the first cases end in @h while "sip:\1@\r" yields
    // gw.example.net.
    regex_replacement_map map;
    map['r'] = "gw.example.net";
    map['d'] = "example.com";
    map['x'] = "acct7";
    struct case_ {
        const char* replacement;
        const char* match;
        const char* uri;
        const char* extension;
    } cases[] = {
        {"", "5551234", "sip:5551234@h;user=phone", ""},
        {"*", "5551234", "sip:5551234@h;user=phone", "5551234"},
        {"0049*", "301234", "sip:0049301234@h;user=phone", "0049301234"},
        {"+49*", "301234", "sip:+49301234@h;user=phone", "+49301234"},
        {"+4930", "1", "sip:+4930@h;user=phone", "+4930"},
        {"8*", "12", "sip:812@h;user=phone", "812"},
        // Templates: capture 1 is the whole match.
        {"sip:\\1@\\r;user=phone", "123", "sip:123@gw.example.net;user=phone",
         "sip:123@gw.example.net;user=phone"},
        {"sip:\\x-\\1@\\d", "123", "sip:acct7-123@example.com", "sip:acct7-123@example.com"},
        {"7\\1", "12", "712", "712"},
        {"1\\", "12", "1\\", "1\\"}, // a template ending in a backslash: the engine keeps it
        {"*", "", "", ""},        // nothing matched
        {"sip:\\1@h", "", "", ""},
    };
    for (const case_& c : cases) {
        // The two helpers take match and replacement in opposite order. Both arguments are passed
        // in the same form, so swapping them would go unnoticed until the results differ.
        EXPECT_EQ(str(dialplan_uri_from_match(ss(c.replacement), ss(c.match), "h", map)), c.uri) << c.replacement;
        EXPECT_EQ(str(dialplan_extension_from_match(ss(c.match), ss(c.replacement), map)), c.extension)
            << c.replacement;
    }
}

// Domain example.com with extension 201 (param1..3 "p1" "p2" "p3"), a
// second domain other.com, and a trunk "Carrier" with registrar
// gw.example.net.
class evaluate_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        // Only the account held in flag_on reads as set, so a test switches a service flag by
        // assigning one number and leaves the plan rows alone.
        accounts_neighbours.service_flag_state = [](int32_t account) {
            return ss(account == flag_on ? "true" : "false");
        };
        // The member is static and keeps its value from one test to the next, so it has to be
        // reset here.
        flag_on = 0;
        d_ = domain("example.com");
        other_ = domain("other.com");
        alice_ = extension(d_, "201");
        set_row(tables::users, alice_, {{"param1", "p1"}, {"param2", "p2"}, {"param3", "p3"}});
        // The registrar becomes the host of the URI and the value of \r. A trunk with an outbound
        // proxy uses that proxy's name in the same place.
        carrier_ = trunk(d_, {{"name", "Carrier"}, {"reg_registrar", "gw.example.net"}});
    }

    // An entry of the plan with its columns.
    int32_t entry(int32_t plan, int preference, const std::string& trunk, const std::string& pattern,
                  const std::string& replacement = "", const std::map<std::string, std::string>& more = {})
    {
        const int32_t e = add_row(tables::dial_plan_entry, more);
        // The extra columns are stored first, so these five win if a name occurs in both. The
        // column "id" holds the plan that the entry belongs to, not the entry's own row id, which
        // is the return value.
        set_row(tables::dial_plan_entry, e,
                {{"id", std::to_string(plan)},
                 {"preference", std::to_string(preference)},
                 {"trunk", trunk},
                 {"pattern", pattern},
                 {"replacement", replacement}});
        return e;
    }
    int32_t plan(const std::string& name = "Out")
    {
        return add_row(tables::dial_plan, {{"name", name}, {"domain", std::to_string(d_)}});
    }

    // The defaults are values that the tests do not expect as results. A trunk of 0 or a loopback
    // of false therefore proves that the evaluation cleared the output, while "untouched" proves
    // that it left the string alone.
    struct answer {
        int code = -1;
        int32_t trunk = -1;
        std::string uri = "untouched";
        int32_t preference = -1;
        bool loopback = true;
        std::string coline = "untouched";
    };
    // A negative account stands for the extension 201, while 0 is passed on and means no user.
    // Only entries with a preference above start are tried. held is a row in the CO-line table,
    // not an account id.
    answer evaluate(int32_t plan, const std::string& number, int32_t start = 0, int32_t held = 0,
                    int32_t account = -1)
    {
        answer a;
        shared_string uri(a.uri.c_str()), coline(a.coline.c_str());
        a.code = dialplan_evaluate(plan, d_, account < 0 ? alice_ : account, ss(number), held, a.trunk, uri,
                                   a.preference, start, a.loopback, coline);
        a.uri = str(uri);
        a.coline = str(coline);
        return a;
    }
    // The trunk column is text: a row id for a real trunk, "-" to bar the number, "+" for an
    // extension and "*" for the loopback attempt.
    std::string carrier() const { return std::to_string(carrier_); }

    // Static because the hook set in SetUp captures nothing and so has no fixture object to read
    // from.
    static inline int32_t flag_on = 0;
    int32_t d_ = 0, other_ = 0, alice_ = 0, carrier_ = 0;
};

TEST_F(evaluate_test, entries_go_by_preference_then_row_id_after_the_start)
{
    const int32_t p = plan();
    // Rows in the order 30, 20 ("20*"), 10, 20 ("21*") are tried 10, 20*,
    // 21*, 30: equal preferences by row id.
    entry(p, 30, carrier(), "*", "30*");
    entry(p, 20, carrier(), "*", "20*");
    entry(p, 10, carrier(), "*", "10*");
    entry(p, 20, carrier(), "*", "21*");

    // The start is exclusive and applies to the preference alone. Starting at 20 skips both
    // entries of preference 20, so "21*" does not get a turn here even though "20*" may have been
    // the one used before. In the first URI, "10*" puts 10 before the captured 5, hence 105.
    struct case_ {
        int32_t start;
        const char* uri;
        int32_t preference;
    } cases[] = {
        {0, "sip:105@gw.example.net;user=phone", 10},
        {10, "sip:205@gw.example.net;user=phone", 20},
        {20, "sip:305@gw.example.net;user=phone", 30},
        {25, "sip:305@gw.example.net;user=phone", 30},
    };
    for (const case_& c : cases) {
        const answer a = evaluate(p, "5", c.start);
        EXPECT_EQ(a.code, dialplan_trunk_found) << c.start;
        EXPECT_EQ(a.uri, c.uri) << c.start;
        EXPECT_EQ(a.preference, c.preference) << c.start;
        EXPECT_EQ(a.trunk, carrier_);
        EXPECT_FALSE(a.loopback);
    }
    // Nothing after the last one: 1, the preference is the start.
    const answer a = evaluate(p, "5", 30);
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_EQ(a.uri, "untouched");
    EXPECT_EQ(a.preference, 30);
}

TEST_F(evaluate_test, disabled_entries_and_set_service_flags_are_passed_over)
{
    const int32_t flag = add_account(d_, "srvflags", "777");
    const int32_t p = plan();
    entry(p, 10, carrier(), "*", "10*", {{"dis", "true"}});
    // The column sf names the account whose flag takes the entry out of use. While the flag is off
    // this entry wins, as the one before it is disabled; once it is on, the entry with preference
    // 30 takes over.
    entry(p, 20, carrier(), "*", "20*", {{"sf", std::to_string(flag)}});
    entry(p, 30, carrier(), "*", "30*");

    EXPECT_EQ(evaluate(p, "5").uri, "sip:205@gw.example.net;user=phone");
    flag_on = flag;
    EXPECT_EQ(evaluate(p, "5").uri, "sip:305@gw.example.net;user=phone");
}

TEST_F(evaluate_test, no_plan_and_no_match_answer_one)
{
    test_support::log_capture log(log_category_trunk, 9);
    // No plan 999 exists. The start comes back as the preference, trunk and loopback are cleared,
    // and the URI keeps its marker.
    answer a = evaluate(999, "5", 7);
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_EQ(a.preference, 7);
    EXPECT_EQ(a.trunk, 0);
    EXPECT_FALSE(a.loopback);
    EXPECT_EQ(a.uri, "untouched");
    EXPECT_TRUE(log.has("5 No dial plan for user 201 available")) << log.all();
    log.clear();
    // Account 0 has no name to report, so the message leaves the user out.
    evaluate(999, "5", 0, 0, 0);
    EXPECT_TRUE(log.has("5 No dial plan available")) << log.all();

    const int32_t p = plan();
    entry(p, 10, carrier(), "1xxx");
    a = evaluate(p, "99");
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_EQ(a.uri, "untouched");
    EXPECT_EQ(a.preference, 0);
    EXPECT_EQ(a.trunk, carrier_); // the trunk column of the last entry examined
}

TEST_F(evaluate_test, barring_entry_stops_the_evaluation)
{
    test_support::log_capture log(log_category_trunk, 5);
    const int32_t p = plan("Local");
    // The bar has to come before the catch-all entry, because evaluation stops at the first entry
    // that settles the call.
    entry(p, 10, "-", "1900*");
    entry(p, 20, carrier(), "*");

    answer a = evaluate(p, "19005551234");
    EXPECT_EQ(a.code, dialplan_barred);
    EXPECT_EQ(a.trunk, 0);
    EXPECT_EQ(a.uri, "untouched");
    EXPECT_TRUE(log.has("5 Dialplan Local: 19005551234@example.com is not allowed")) << log.all();

    a = evaluate(p, "18005551234");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_EQ(a.uri, "sip:18005551234@gw.example.net;user=phone");

    // A regular expression bars the same way.
    const int32_t q = plan("Regex");
    // "^" is outside the simple grammar, so this pattern goes to the regular expression engine.
    // The anchor matters: "21900" contains 1900 but not at its start, and reaches the trunk.
    entry(q, 10, "-", "^1900");
    entry(q, 20, carrier(), "*");
    EXPECT_EQ(evaluate(q, "19005551234").code, dialplan_barred);
    EXPECT_EQ(evaluate(q, "21900").code, dialplan_trunk_found);
}

TEST_F(evaluate_test, extension_entry_names_an_account_of_the_domain)
{
    test_support::log_capture log(log_category_trunk, 5);
    extension(d_, "812");
    const int32_t p = plan("Ext");
    entry(p, 10, "+", "8xx");
    // "9xx" has no star, so its match is the whole "912" and the 8 is put in front of it: the
    // extension is 8912, not 812.
    entry(p, 20, "+", "9xx", "8*");
    entry(p, 30, carrier(), "*");

    answer a = evaluate(p, "812");
    EXPECT_EQ(a.code, dialplan_extension);
    EXPECT_EQ(a.uri, "812");
    EXPECT_EQ(a.trunk, 0);
    EXPECT_TRUE(log.has("5 Dialplan \"Ext\": 812 goes to extension")) << log.all();

    extension(d_, "8912");
    a = evaluate(p, "912"); // "8*" puts 8 before the match
    EXPECT_EQ(a.code, dialplan_extension);
    EXPECT_EQ(a.uri, "8912");
}

TEST_F(evaluate_test, unknown_extension_goes_on_with_the_next_entry)
{
    test_support::log_capture log(log_category_trunk, 5);
    const int32_t p = plan("Ext");
    // "813" fits this pattern, but the domain has no such account. A match alone does not end the
    // evaluation for an extension entry, so the trunk below still gets the call.
    entry(p, 10, "+", "8xx");
    entry(p, 20, carrier(), "*");
    const answer a = evaluate(p, "813");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_EQ(a.uri, "sip:813@gw.example.net;user=phone");
    EXPECT_TRUE(log.has("5 Dialplan \"Ext\": 813 is not a known user in domain example.com")) << log.all();
}

TEST_F(evaluate_test, try_loopback_finds_an_account_of_any_domain)
{
    test_support::log_capture log(log_category_trunk, 8);
    const int32_t bob = extension(other_, "300");
    alias(bob, other_, "+4930555");
    const int32_t carol = extension(other_, "301");
    alias(carol, other_, "+4930556");
    set_row(tables::users, carol, {{"disabled", "true"}});

    const int32_t p = plan("Loop");
    // The star captures "30555" and the replacement puts "+49" back, giving the alias again. The
    // alias belongs to an account of other.com, and that domain becomes the host of the URI
    // although the caller is in example.com.
    entry(p, 10, "*", "+49*", "+49*");
    entry(p, 20, carrier(), "*");

    answer a = evaluate(p, "+4930555");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_TRUE(a.loopback);
    EXPECT_EQ(a.trunk, 0);
    EXPECT_EQ(a.uri, "sip:+4930555@other.com;user=phone");
    EXPECT_EQ(a.preference, 10);
    EXPECT_TRUE(log.has("5 Dialplan \"Loop\": Match +4930555@example.com to sip:+4930555@other.com;user=phone on "
                        "Try Loopback trunk"))
        << log.all();

    // A disabled account is no target: the trunk takes the call.
    a = evaluate(p, "+4930556");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_FALSE(a.loopback);
    EXPECT_EQ(a.trunk, carrier_);
    EXPECT_TRUE(log.has("8 Dialplan \"Loop\": +4930556@example.com not found in the local system for the Try "
                        "Loopback"))
        << log.all();

    // Without an alias the URI's host names the domain and its user the
    // account: a regular expression with a template on other.com.
    const int32_t q = plan("Loop2");
    entry(q, 10, "*", "^7([0-9]*)@", "sip:\\1@other.com");
    a = evaluate(q, "7300");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_TRUE(a.loopback);
    EXPECT_EQ(a.uri, "sip:300@other.com;user=phone");
}

TEST_F(evaluate_test, trunk_entries_skip_unusable_trunks_and_co_lines)
{
    test_support::log_capture log(log_category_trunk, 9);
    const int32_t off = trunk(d_, {{"name", "Off"}, {"dis", "true"}});
    // A trunk of type register is used only while its status shows a registration: 401 is skipped
    // here and 200 is accepted below. Carrier has neither column set and is used all the same.
    const int32_t reg = trunk(d_, {{"name", "Reg"}, {"type", "register"}, {"status", "401"}});
    const int32_t proxy = trunk(d_, {{"name", "Proxy"}, {"outbound_proxy", "proxy.example.net"}});
    const int32_t line = add_account(d_, "colines", "line-a", {{"trunk", std::to_string(proxy)}});
    // The held argument and the later update of the leg column both need the row in the CO-line
    // table, not the account id that add_account returned.
    const int32_t line_row = type_row(line);

    const int32_t p = plan("Out");
    entry(p, 10, std::to_string(off), "*");
    entry(p, 20, std::to_string(reg), "*");
    entry(p, 30, std::to_string(proxy), "*", "sip:\\c-\\1@\\r");
    entry(p, 40, carrier(), "*");

    // Preference 10 is passed over as disabled and 20 as not registered, so the entry at 30
    // decides. Both skips are logged at level 6.
    answer a = evaluate(p, "5");
    EXPECT_EQ(a.code, dialplan_trunk_found);
    EXPECT_EQ(a.trunk, proxy);
    EXPECT_EQ(a.uri, "sip:line-a-5@proxy.example.net"); // the trunk's free line names \c
    EXPECT_EQ(a.coline, "line-a");
    EXPECT_TRUE(log.has("6 The trunk Off is disabled. Skipping it...")) << log.all();
    EXPECT_TRUE(log.has("5 Dialplan \"Out\": Match 5@example.com to sip:line-a-5@proxy.example.net on trunk Proxy"))
        << log.all();
    EXPECT_TRUE(log.has("9 Dialplan: Simple match begin of 5 to *")) << log.all();
    EXPECT_TRUE(log.has("6 The registration type trunk Reg is not registered. Skipping it...")) << log.all();

    // A registered trunk is used.
    set_row(tables::trunks, reg, {{"status", "200"}});
    EXPECT_EQ(evaluate(p, "5").trunk, reg);
    set_row(tables::trunks, reg, {{"status", "401"}});

    // The held line of the proxy trunk names \c; other trunks are skipped.
    a = evaluate(p, "5", 0, line_row);
    EXPECT_EQ(a.trunk, proxy);
    EXPECT_EQ(a.uri, "sip:line-a-5@proxy.example.net");
    EXPECT_EQ(a.coline, "line-a");

    // A trunk without lines: \c is empty.
    a = evaluate(p, "5", 30);
    EXPECT_EQ(a.trunk, carrier_);
    EXPECT_EQ(a.coline, "");

    log.clear();
    // Starting after 30 leaves only Carrier, and the held line belongs to Proxy. The entry is
    // dropped before its pattern is tried, so the catch-all "*" does not help.
    a = evaluate(p, "5", 30, line_row);
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_TRUE(log.has("7 Skipping pattern match because CO-line is not available for trunk Carrier")) << log.all();

    // A line that a leg uses is no longer available.
    set_row(tables::colines, line_row, {{"leg", "12"}});
    a = evaluate(p, "5", 0, line_row);
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_EQ(a.uri, "untouched");
}

TEST_F(evaluate_test, co_line_name_stays_from_the_last_trunk_entry_that_reached_it)
{
    const int32_t line = add_account(d_, "colines", "line-b", {{"trunk", carrier()}});
    const int32_t p = plan();
    // The line is looked up before the pattern is tried, so its name is already stored when "1xxx"
    // fails on "99". A filled coline therefore does not mean that a trunk was found; only the code
    // tells that.
    entry(p, 10, carrier(), "1xxx");
    const answer a = evaluate(p, "99", 0, type_row(line));
    EXPECT_EQ(a.code, dialplan_no_match);
    EXPECT_EQ(a.coline, "line-b");
}

TEST_F(evaluate_test, regular_expressions_match_number_at_domain)
{
    const int32_t p = plan();
    const int32_t e = entry(p, 10, carrier(), "9(.*)", "*");
    // As the rule engine reads it: capture 1 takes "@example.com" too.
    EXPECT_EQ(evaluate(p, "9123").uri, "sip:123@example.com@gw.example.net;user=phone");
    set_row(tables::dial_plan_entry, e, {{"pattern", "9([0-9]*)@.*"}});
    EXPECT_EQ(evaluate(p, "9123").uri, "sip:123@gw.example.net;user=phone");
    set_row(tables::dial_plan_entry, e, {{"replacement", "+49*"}});
    EXPECT_EQ(evaluate(p, "9123").uri, "sip:+49123@gw.example.net;user=phone");
    set_row(tables::dial_plan_entry, e, {{"replacement", "sip:\\1-\\x\\y\\z@\\d"}});
    EXPECT_EQ(evaluate(p, "9123").uri, "sip:123-p1p2p3@example.com");
    // Only the captured text goes into the URI, not the rest of the number: capture 1 is "9", so
    // "0049*" gives 00499 and the 123 is lost.
    set_row(tables::dial_plan_entry, e, {{"pattern", "^(9)"}, {"replacement", "0049*"}});
    EXPECT_EQ(evaluate(p, "9123").uri, "sip:00499@gw.example.net;user=phone");
    // Case is ignored.
    set_row(tables::dial_plan_entry, e, {{"pattern", "^(A)([a-z]*)@"}, {"replacement", "sip:\\2@\\r"}});
    EXPECT_EQ(evaluate(p, "abc").uri, "sip:bc@gw.example.net");
}

TEST_F(evaluate_test, simple_patterns_and_shorthands_on_a_trunk)
{
    const int32_t p = plan();
    // The star drops the leading 0 and captures "301234", and the shorthand puts 0049 in its
    // place.
    const int32_t e = entry(p, 10, carrier(), "0*", "0049*");
    EXPECT_EQ(evaluate(p, "0301234").uri, "sip:0049301234@gw.example.net;user=phone");
    set_row(tables::dial_plan_entry, e, {{"replacement", "sip:\\1@\\d;x=\\x"}});
    EXPECT_EQ(evaluate(p, "0301234").uri, "sip:301234@example.com;x=p1");
    set_row(tables::dial_plan_entry, e, {{"replacement", ""}});
    EXPECT_EQ(evaluate(p, "0301234").uri, "sip:301234@gw.example.net;user=phone");
    // Neither "0" nor "junk" names a trunk. Such an entry is passed over quietly, even though its
    // pattern matches.
    set_row(tables::dial_plan_entry, e, {{"trunk", "0"}});
    EXPECT_EQ(evaluate(p, "0301234").code, dialplan_no_match); // inert entry
    set_row(tables::dial_plan_entry, e, {{"trunk", "junk"}});
    EXPECT_EQ(evaluate(p, "0301234").code, dialplan_no_match);
}

TEST_F(evaluate_test, bad_rules_and_large_plans_neither_crash_nor_hang)
{
    const int32_t p = plan();
    // The patterns mix unclosed groups and brackets, a trailing backslash, deep nesting, and
    // repeated ".*" groups that can make a backtracking engine try a huge number of splits.
    const char* bad[] = {"9(.*",  "[0-9",    "9\\",     "((((((((((((((((((((9))))))))))))))))))))",
                         "(.*)*x", "(a|b|", "[]]",     "!!!",
                         "(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)z"};
    int preference = 1;
    for (const char* pattern : bad) {
        // Each pattern is used for a trunk, a bar and an extension, so the three ways of handling
        // a match all meet it. The replacements end in a lone backslash, and \9 refers to a
        // capture that most of these patterns do not have.
        entry(p, preference++, carrier(), pattern, "sip:\\1\\2\\9@\\r\\");
        entry(p, preference++, "-", pattern, "\\");
        entry(p, preference++, "+", pattern, "1\\");
    }
    // The nine patterns above use preferences 1 to 27, so this loop adds 172 entries, 28 to 199,
    // alternating between a regular expression and a simple pattern.
    for (int i = 0; int(preference) < 200; i++)
        entry(p, preference++, carrier(), i % 2 ? "1xxxxxxxxxxxxx*|2[3-5]x" : "^12345678(9+)(x|y)$", "\\");
    const std::string long_number(5000, '7');
    const answer a = evaluate(p, long_number);
    // More than one outcome is accepted, since the point is that the call returns at all with a
    // number of 5000 digits.
    EXPECT_TRUE(a.code == dialplan_no_match || a.code == dialplan_trunk_found);
    // The number brings its own "@", so the text that the regular expressions see, number@domain,
    // contains two of them.
    const int code = evaluate(p, std::string(300, '9') + "@x").code;
    EXPECT_TRUE(code == dialplan_no_match || code == dialplan_trunk_found || code == dialplan_barred);
}

} // namespace

} // namespace evaluate_test_cpp
