/*
 * Checks how a request is assigned to a calling domain, account and trunk, and how a trunk's
 * dial_extension rules turn it into a destination. The fixture builds three domains with
 * extensions and aliases before each test; a test then adds its own trunks, cells or settings,
 * parses SIP text into a request and compares the output parameters with a case table. The whole
 * lookup comes first, then the identity, account and rule steps of the trunk path one by one, then
 * a trunk call traced through its log lines, and last malformed rules and missing rows.
 */
#include "call/routing/call_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "call/call_request.h"
#include "core/logging.h"
#include "routing_fixture.h"
#include "support/log_capture.h"

namespace call_source_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Two domains of one country and area: A with extensions 201, 202 and the
// operator 100, B with an account whose alias is a global number; a Teams
// user 250 in A.
class call_source_test : public call_test::routing_fixture {
protected:
    // The base fixture has to be set up first, because the rows below are made with its helpers.
    // The ids are kept in members, so the case tables can name the expected row instead of a
    // number.
    void SetUp() override
    {
        routing_fixture::SetUp();
        a_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        b_ = domain("b.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        // C lies in area 212 and holds an alias of its own. It is the target of the global-trunk
        // cases: a trunk of A gets to +12125550700 only through the search beyond its own domain.
        c_ = domain("c.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        e201_ = extension(a_, "201");
        e202_ = extension(a_, "202");
        e100_ = extension(a_, "100");
        // The euse value is what sets 250 apart from the other extensions of A: on a trunk with
        // teams on, 250 is taken as the caller while 201 is not.
        e250_ = extension(a_, "250", {{"euse", "teams"}});
        b_user_ = extension(b_, "300");
        alias(b_user_, b_, "+14155550300");
        c_user_ = extension(c_, "700");
        alias(c_user_, c_, "+12125550700");
    }

    // Builds a request from plain text. The trunk is text too: a row id, "lo" for a loopback call,
    // or empty for a call without a trunk. The pai and rpi headers have no parameter, so a test
    // that needs them sets them on the result.
    static call_request request(const std::string& trunk, const std::string& ruri, const std::string& from,
                                const std::string& to, const std::string& ppi = "")
    {
        call_request r;
        r.trunk = ss(trunk);
        r.called_uri = sip_uri::from_text(ss(ruri));
        r.from = name_addr::from_text(ss(from));
        r.to = name_addr::from_text(ss(to));
        r.ppi = ss(ppi);
        return r;
    }

    // In the expected values 0 stands for "none", so a lookup that finds nothing can't be confused
    // with one of these rows.
    int32_t a_ = 0, b_ = 0, c_ = 0;
    int32_t e201_ = 0, e202_ = 0, e100_ = 0, e250_ = 0, b_user_ = 0, c_user_ = 0;
};

} // namespace

TEST_F(call_source_test, find_call_source_tells_loopback_extension_and_trunk_calls_apart)
{
    // The trunk with an aadr belongs to A, and its case sends a From of extension 201. The
    // expected account is still 0 with the trunk set, which shows that the trunk is decided before
    // the From is looked up as an extension.
    const int32_t aadr_trunk = trunk(a_, {{"aadr", "192.0.2.1"}});
    const int32_t plain_trunk = trunk(b_);
    const std::string s_aadr = std::to_string(aadr_trunk), s_plain = std::to_string(plain_trunk);
    // An empty ext_field lets P-Preferred-Identity win over the From: with 201 in the first and
    // 202 in the second the caller is 201. With "from" the same request gives 202. For loopback
    // calls a To with + finds the domain by alias, even when the Request-URI host is unknown;
    // without + that host decides, in any letter case.
    struct case_ {
        const char* name;
        std::string ext_field;
        call_request request;
        int32_t domain, account, trunk;
        bool loopback;
        std::string identity, source;
    } cases[] = {
        {"loopback, global To: the alias's domain", "",
         request("lo", "sip:x@nowhere.invalid", "<sip:55@caller.example>", "<sip:+14155550300@x>"), b_, 0, 0, true,
         "<sip:55@caller.example>", "from"},
        {"loopback, To without +, unknown host: nothing", "",
         request("lo", "sip:300@nowhere.invalid", "<sip:55@caller.example>", "<sip:300@x>"), 0, 0, 0, false, "",
         ""},
        {"loopback, To without +: the Request-URI's domain", "",
         request("lo", "sip:300@B.Example.com", "<sip:55@caller.example>", "<sip:300@x>"), b_, 0, 0, true,
         "<sip:55@caller.example>", "from"},
        {"trunk with aadr: trunk path although the From is an extension", "",
         request(s_aadr, "sip:201@a.example.com", "<sip:201@a.example.com>", "<sip:201@a.example.com>"), a_, 0,
         aadr_trunk, false, "<sip:201@a.example.com>", "from"},
        {"P-Preferred-Identity names the extension", "",
         request("", "sip:300@b.example.com", "<sip:202@a.example.com>", "<sip:300@b.example.com>",
                 "<sip:201@a.example.com>"),
         a_, e201_, 0, false, "<sip:201@a.example.com>", "extension"},
        {"ext_field from: the From decides", "from",
         request("", "sip:300@b.example.com", "<sip:202@a.example.com>", "<sip:300@b.example.com>",
                 "<sip:201@a.example.com>"),
         a_, e202_, 0, false, "<sip:202@a.example.com>", "extension"},
        {"unknown caller on a plain trunk", "",
         request(s_plain, "sip:300@b.example.com", "<sip:+14155550999@carrier>", "<sip:300@b.example.com>"), b_, 0,
         plain_trunk, false, "<sip:+14155550999@carrier>", "from"},
        {"unknown caller, no trunk: nothing", "",
         request("", "sip:300@b.example.com", "<sip:999@elsewhere.invalid>", "<sip:300@b.example.com>"), 0, 0, 0,
         false, "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every row, also when empty, because the setting outlives the iteration and
        // "from" would otherwise carry over into the rows after it.
        setting(setting_ext_field, c.ext_field);
        // A fresh result per row, so that the rows expecting nothing see the defaults and not what
        // an earlier row found.
        call_source out;
        find_call_source(c.request, out);
        EXPECT_EQ(out.domain, c.domain);
        EXPECT_EQ(out.account, c.account);
        EXPECT_EQ(out.trunk, c.trunk);
        EXPECT_EQ(out.loopback, c.loopback);
        EXPECT_EQ(str(out.identity.text()), c.identity);
        EXPECT_EQ(str(out.identity_source), c.source);
    }
}

// The trunk's from_source picks one header. When that header is empty the From is used, not one of
// the other headers: "pai" with only a P-Preferred-Identity present gives the From. An rpi value
// keeps its display name and its parameters.
TEST_F(call_source_test, trunk_caller_identity_follows_from_source_and_falls_back_to_the_from)
{
    struct case_ {
        const char* from_source;
        const char* pai;
        const char* ppi;
        const char* rpi;
        const char* identity;
        const char* source;
    } cases[] = {
        {"pai", "<sip:+1111@pai>", "<sip:+2222@ppi>", "", "<sip:+1111@pai>", "pai"},
        {"pai", "", "<sip:+2222@ppi>", "", "<sip:from@carrier>", "from"},
        {"ppi", "<sip:+1111@pai>", "<sip:+2222@ppi>", "", "<sip:+2222@ppi>", "ppi"},
        {"rpi", "", "", "\"Bob\" <sip:+3333@rpi>;party=calling;screen=yes", "\"Bob\" <sip:+3333@rpi>;party=calling;screen=yes",
         "rpi"},
        {"rpi", "<sip:+1111@pai>", "", "", "<sip:from@carrier>", "from"},
        {"", "<sip:+1111@pai>", "<sip:+2222@ppi>", "<sip:+3333@rpi>", "<sip:from@carrier>", "from"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.from_source) + " / " + c.pai + c.ppi + c.rpi);
        // from_source is a column of the trunk, so each row gets a trunk of its own.
        const int32_t t = trunk(a_, {{"from_source", c.from_source}});
        call_request r = request(std::to_string(t), "sip:201@a.example.com", "<sip:from@carrier>", "<sip:201@a>");
        r.pai = ss(c.pai);
        r.rpi = ss(c.rpi);
        r.ppi = ss(c.ppi);
        // Receives the name of the header really used, not the configured one: a trunk set to
        // "pai" reports "from" after the fallback.
        shared_string source;
        const name_addr identity = trunk_caller_identity(t, r, source);
        EXPECT_EQ(str(identity.to_string()), c.identity);
        EXPECT_EQ(str(source), c.source);
    }
}

// Two separate ways lead from a number to an account. The domain's trust_callerid allows a match
// by cell and counts only as exactly "true"; the trunk's teams flag allows a match by Teams
// extension and also accepts "TRUE".
TEST_F(call_source_test, trunk_caller_account_trusts_cells_and_teams_users_only_when_told)
{
    cell(e201_, "+14155550100");
    // A cell of an account of another domain is never taken for this one.
    cell(b_user_, "+14155550111");
    // The cell is found by its global form and by 4155550100, the same number without +1. The
    // Teams match takes 250 with or without a leading +.
    struct case_ {
        const char* trust;
        const char* teams;
        const char* number;
        int32_t expected;
    } cases[] = {
        {"true", "", "+14155550100", e201_},
        {"true", "", "4155550100", e201_},
        {"false", "", "+14155550100", 0},
        {"TRUE", "", "+14155550100", 0},
        {"true", "", "+14155550111", 0},
        {"", "true", "250", e250_},
        {"", "TRUE", "+250", e250_},
        {"", "false", "250", 0},
        {"", "true", "201", 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.trust) + " " + c.teams + " " + c.number);
        // The column belongs to the domain, which all rows share, so it is overwritten each time,
        // with an empty value too.
        tables::domains.set(a_, "trust_callerid", c.trust, false, false);
        const int32_t t = trunk(a_, {{"teams", c.teams}});
        EXPECT_EQ(trunk_caller_account(a_, ss(c.number), t), c.expected);
    }
}

// A rule reads as expression, replacement, flags and an optional fallback, parted by its first
// character. For "!^9(.*)!\1!u!100" the number 201 does not start with 9, so the fallback 100 is
// dialled. Entries are separated by blanks and tried in order: "!(.*)!9\1!u!" makes 9201, which no
// account has, so the next entry gets its turn and yields 201.
TEST_F(call_source_test, match_dial_plan_ere_finds_destinations_by_the_trunks_rules)
{
    // Only the row with use_epid reaches 202 by this number. Its destination comes back in global
    // form, 5551234 becoming +14155551234 with the country code 1 and area code 415 of A.
    tables::users.set(e202_, "epid", "5551234", false, false);
    // The input is chosen by flag, not by the order of the letters: "tfi" takes the diversion,
    // "ft" the To. With n the display name is matched, and the + signs in the expression stand for
    // blanks. With d it is the host, so PBX.201.NET is matched as pbx.201.net and gives 201. With
    // c a new trunk has no legs, so "^0$" matches.
    struct case_ {
        const char* name;
        std::map<std::string, std::string> trunk;
        const char* ruri;
        const char* to;
        const char* from;
        const char* diversion;
        int32_t domain;
        int32_t account;
        const char* destination;
    } cases[] = {
        {"empty list: the Request-URI number", {}, "sip:201@a.example.com", "<sip:x@a>", "<sip:y@b>", "", a_, e201_,
         "201"},
        {"plain alias entry is not matched", {{"dial_extension", "202"}}, "sip:201@a", "<sip:x@a>", "<sip:y@b>", "",
         a_, e202_, "202"},
        {"a plain alias has no fallback", {{"dial_extension", "s2s1s0s100"}}, "sip:201@a", "<sip:x@a>", "<sip:y@b>", "",
         0, 0, ""},
        {"short entry is a plain destination", {{"dial_extension", "!1!"}}, "sip:201@a", "<sip:x@a>", "<sip:y@b>",
         "", 0, 0, ""},
        {"flag t: the To number", {{"dial_extension", "!(.*)!\\1!t!"}}, "sip:999@a", "<sip:202@a>", "<sip:201@b>",
         "", a_, e202_, "202"},
        {"flag f: the From number", {{"dial_extension", "!(.*)!\\1!f!"}}, "sip:999@a", "<sip:202@a>",
         "<sip:201@b>", "", a_, e201_, "201"},
        {"flag i over t over f", {{"dial_extension", "!(.*)!\\1!tfi!"}}, "sip:999@a", "<sip:202@a>",
         "<sip:201@b>", "<sip:100@c>", a_, e100_, "100"},
        {"flag t over f", {{"dial_extension", "!(.*)!\\1!ft!"}}, "sip:999@a", "<sip:202@a>", "<sip:201@b>",
         "<sip:100@c>", a_, e202_, "202"},
        {"flag n: display name, URL-encoded expression",
         {{"dial_extension", "!Sales+Desk+(2..)!\\1!tn!"}},
         "sip:999@a", "\"Sales Desk 202\" <sip:7@a>", "<sip:201@b>", "", a_, e202_, "202"},
        {"flag d: the host in lower case", {{"dial_extension", "!^pbx\\.(20[12])\\.net$!\\1!td!"}}, "sip:999@a",
         "<sip:7@PBX.201.NET>", "<sip:201@b>", "", a_, e201_, "201"},
        {"flag c: the count of the trunk's legs", {{"dial_extension", "!^0$!100!c!"}}, "sip:999@a", "<sip:7@a>",
         "<sip:8@b>", "", a_, e100_, "100"},
        {"no match: the fallback", {{"dial_extension", "!^9(.*)!\\1!u!100"}}, "sip:201@a", "<sip:7@a>",
         "<sip:8@b>", "", a_, e100_, "100"},
        {"first entry names no account, the second decides",
         {{"dial_extension", "!(.*)!9\\1!u! !(.*)!\\1!u!"}},
         "sip:201@a", "<sip:7@a>", "<sip:8@b>", "", a_, e201_, "201"},
        {"emergency position id", {{"dial_extension", "!(.*)!\\1!u!"}, {"use_epid", "true"}}, "sip:5551234@a",
         "<sip:7@a>", "<sip:8@b>", "", a_, e202_, "+14155551234"},
        {"inter-office destination without an account", {{"dial_extension", "!(.*)!\\1!u!"}, {"interoffice", "true"}},
         "sip:4711@a", "<sip:7@a>", "<sip:8@b>", "", a_, 0, "4711"},
        {"global trunk: an alias only in domain C", {{"global", "true"}}, "sip:+12125550700@gw", "<sip:7@a>",
         "<sip:8@b>", "", c_, c_user_, "+12125550700"},
        {"global is exactly \"true\" here", {{"global", "True"}}, "sip:+12125550700@gw", "<sip:7@a>", "<sip:8@b>", "",
         0, 0, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t t = trunk(a_, c.trunk);
        // The three outputs start with values no lookup returns. The rows without a match expect
        // 0, 0 and an empty text, which proves that the function resets them itself.
        int32_t out_domain = -1;
        account_alias found{-1, -1};
        shared_string destination("x");
        match_dial_plan_ere(t, sip_uri::from_text(ss(c.ruri)), name_addr::from_text(ss(c.to)),
                            name_addr::from_text(ss(c.from)), name_addr::from_text(ss(c.diversion)), out_domain,
                            found, destination);
        EXPECT_EQ(out_domain, c.domain);
        EXPECT_EQ(found.account, c.account);
        EXPECT_EQ(str(destination), c.destination);
        // The alias is checked only along with an account; it must be a row that belongs to that
        // very account. The inter-office row has a domain and a destination but no account.
        if (c.account != 0) {
            EXPECT_EQ(str(tables::user_alias.get(found.alias, "user")), std::to_string(c.account));
        }
        tables::trunks.remove(t);
    }
}

// Follows one call through both rules, checking the exact wording and order of the log lines and
// which domain's log each of them lands in.
TEST_F(call_source_test, trunk_rules_log_to_the_system_and_the_domains_log)
{
    test_support::log_capture log(log_category_trunk, 8);
    // Both domains need level 8 and room for the lines, since the rules write to the log of A and
    // the verdict goes to that of C.
    for (int32_t d : {a_, c_}) {
        log_set_domain_level(d, log_category_trunk, "8");
        log_domain_store(d).max_count = 100;
    }

    // A global trunk of A whose first rule yields a number no account has,
    // the second an alias of domain C.
    const int32_t t =
        trunk(a_, {{"global", "true"}, {"use_epid", "true"}, {"dial_extension", "!^(.*)$!9\\1!u! !(.*)!\\1!u!"}});
    // The dialled form of +12125550700 is 2125550700. The first rule turns it into 92125550700,
    // which no user has; the second leaves it as it is, and the global search then finds the alias
    // in C.
    const call_request r = request(std::to_string(t), "sip:+12125550700@gw", "<sip:+14155550999@carrier>",
                                   "<sip:+12125550700@gw>");
    call_source out;
    trunk_call_source(t, r, out);
    EXPECT_EQ(out.domain, c_);
    // This is the caller's account, not the one called: +14155550999 belongs to nobody here,
    // although the destination was found.
    EXPECT_EQ(out.account, 0);
    EXPECT_EQ(str(out.identity_source), "from");

    // The number in the domain's dialled form goes through the rules; the
    // position id is the number as it came.
    const std::vector<std::string> expected = {
        "Trying to match number 2125550700 with ERE ^(.*)$",
        "Send call to extension ERE returned 92125550700",
        "Looking for EPID +12125550700",
        "User 92125550700 not found in domain a.example.com",
        "Trying to match number 2125550700 with ERE (.*)",
        "Send call to extension ERE returned +12125550700",
        "Looking for EPID +12125550700",
        "Global trunk sends call into domain c.example.com",
    };
    EXPECT_EQ(log.texts(8), expected) << log.all();
    // The rules' lines in the trunk's domain, the verdict in the domain found.
    std::vector<std::string> in_a(expected.begin(), expected.end() - 1);
    // All lines but the last belong to A. The last one appears only in the log of C, because the
    // call has moved there by then.
    EXPECT_EQ(domain_log(a_, log_category_trunk, 8), in_a);
    EXPECT_EQ(domain_log(c_, log_category_trunk, 8), std::vector<std::string>{expected.back()});
    log_delete_domain(a_);
    log_delete_domain(c_);
}

// Passing means mostly that every call returns. What a broken rule yields is left open; only the
// lookups at the end have expected results.
TEST_F(call_source_test, malformed_rules_and_missing_rows_never_crash)
{
    // Among these are unclosed groups, brackets and quantifiers with nothing before them, bad
    // percent escapes, a reference to a group the expression lacks, an unknown flag, another
    // delimiter and a list of blanks only.
    const char* rules[] = {
        "!",        "!!!!",        "!(",          "!(.*!\\1!u!",  "!%zz!\\1!n!", "!a%!b!tn!",   "!(!)!",
        "|[a-!x|",  "!\\!\\9!u!",  "!(.*)!\\1!c!x", "   ",       "!(((((!1!d!", "!*!x!t!",     "!?!x!i!",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        // With global set, a rule that gets as far as a number is also looked up outside A.
        const int32_t t = trunk(a_, {{"dial_extension", rule}, {"global", "true"}});
        int32_t d = 0;
        account_alias found;
        shared_string destination;
        // Each rule runs first on wholly empty addresses and then on half-formed ones. The second
        // call gets the outputs of the first, so they need not be fresh.
        match_dial_plan_ere(t, sip_uri(), name_addr(), name_addr(), name_addr(), d, found, destination);
        match_dial_plan_ere(t, sip_uri::from_text(ss("sip:201@a")), name_addr::from_text(ss("\"A B\" <sip:@>")),
                            name_addr::from_text(ss("<>")), name_addr::from_text(ss("x")), d, found, destination);
    }
    // A trunk, domain or account that does not exist.
    call_source out;
    // One result object goes through all three calls, and its account must still be 0 after the
    // last.
    find_call_source(request("99", "", "", ""), out);
    find_call_source(request("lo", "", "", ""), out);
    trunk_call_source(99, request("99", "", "", ""), out);
    EXPECT_EQ(trunk_caller_account(0, shared_string(), 0), 0);
    EXPECT_EQ(out.account, 0);
}

} // namespace call_source_test_cpp
