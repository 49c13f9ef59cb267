/*
 * Checks how the headers of an outgoing trunk INVITE are made, from the expansion of one template
 * up to the full trunk_headers result. The fixture builds one domain, extension, trunk, call
 * object and leg in the in-memory tables; a test changes single columns and then calls headers(),
 * which runs trunk_request_headers on those rows. Where the trunk has a script, a fake hook
 * records its arguments and answers from variables at namespace scope. Column changes last until
 * the test ends, so loops over cases write back or overwrite what the case before them set.
 */
#include "call/dialplan/trunk_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "routing_fixture.h"
#include "sip/name_addr.h"
#include "support/log_capture.h"

namespace trunk_headers_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Stands in for the phone number normalization and gives the text back unchanged, so a number put
// into a row is not rewritten on this path. A +1 that appears in a result was therefore in the row
// or was added while the header was built.
shared_string numbers_as_typed(int32_t, const shared_string& text) { return text; }

// What the fake trunk script was given and answers.
struct script_call {
    int32_t trunk = 0, account = 0, call = 0;
    bool clip = false;
    std::string target, number, name, called;
};
// The hook's lambda captures nothing and reaches these three variables directly. They outlive a
// single test, which is why SetUp resets them.
std::vector<script_call> script_calls;
bool script_answer = false;
variable_list script_headers;

// Domain example.com (country 1, area 415) with extension 201 (Alice
// Smith, ani +14155550201) and the trunk "Carrier" (style "plus", registrar
// sip.carrier.example:5070, user 4155550100, password "s3cret"). The call
// object of 201 calls +14155551234; its primary leg is the extension's.
class trunk_headers_test : public call_test::routing_fixture {
protected:
    // The order follows the row numbers: the domain comes first because the extension, trunk and
    // call object need its number, and the leg needs those of the call object and the extension.
    void SetUp() override
    {
        routing_fixture::SetUp();
        db_neighbours.normalize_phone_number = numbers_as_typed;
        script_calls.clear();
        script_answer = false;
        script_headers.clear();
        call_control.jsTrunkHeaders = [](int32_t trunk, int32_t account, int32_t call, bool clip,
                                         const shared_string& target, const shared_string& number,
                                         const shared_string& name, const shared_string& called,
                                         variable_list& headers) {
            script_calls.push_back({trunk, account, call, clip, str(target), str(number), str(name), str(called)});
            // The headers are handed over whatever the answer is, so a test can tell whether a
            // false answer really makes the caller ignore them.
            headers = script_headers;
            return script_answer;
        };
        d_ = domain("example.com", {{"country_code", "1"}, {"area_code", "415"}, {"display", "Example Inc"}});
        alice_ = extension(d_, "201", {{"first_name", "Alice"}, {"display_name", "Smith"}});
        tables::users.set(alice_, "ani", "+14155550201", false, false);
        trunk_ = trunk(d_, {{"name", "Carrier"},
                            {"glob", "plus"},
                            {"reg_registrar", "sip.carrier.example:5070"},
                            {"reg_user", "4155550100"},
                            {"reg_pass", "s3cret"}});
        call_ = call_object(d_, {{"from", "\"Alice Smith\" <sip:4155550201@Example.COM>"},
                                 {"to", "<sip:+14155551234@example.com>"}});
        leg_ = leg(call_, {{"ext", std::to_string(alice_)}, {"cid", "abc@host"}});
        // The leg names its call object when it is created, but the call object can name its
        // primary leg only afterwards, once that row number exists.
        tables::cobjs.set(call_, "leg", shared_string(leg_), false, false);
    }

    // A negative account stands for extension 201; 0 and unknown numbers are passed on as they
    // are. Each call fills a fresh trunk_headers, so nothing of an earlier result can show
    // through.
    trunk_headers headers(bool clip = false, int32_t account = -1)
    {
        trunk_headers out;
        trunk_request_headers(trunk_, d_, account < 0 ? alice_ : account, call_,
                              ss("sip:+14155551234@sip.carrier.example"), clip, out);
        return out;
    }
    void set_trunk(const char* column, const std::string& value)
    {
        tables::trunks.set(trunk_, column, ss(value), false, false);
    }

    int32_t d_ = 0, alice_ = 0, trunk_ = 0, call_ = 0, leg_ = 0;
};

} // namespace

// Needs no tables and so no fixture: the variables are given by hand and only the expansion runs.
TEST(trunk_headers, header_variable_expand_cases)
{
    test_support::log_capture log(log_category_trunk, 9);
    header_variables v;
    v["from-user"] = "201";
    // Tests the escaping. Inside double quotes of the template the value's quotes and backslashes
    // get a backslash, outside they stay as they are. A quote counts even in skipped text: with
    // {if clip false}"{fi clip false}{name} the quote is not written, yet the name comes out
    // escaped.
    v["name"] = "Al \"x\" \\y";
    v["empty"] = "";
    v["clip"] = "true";
    // Line breaks inside a value are dropped, giving "aX-Injected: 1", while a line break typed in
    // the template stays and separates two header lines.
    v["evil"] = "a\r\nX-Injected: 1\n";
    // An inserted value is not scanned again: {open}from-user{close} gives the text {from-user}
    // and not 201.
    v["open"] = "{";
    v["close"] = "}";
    // A condition without a comparison value tests for empty, so {if empty} holds and {if clip}
    // does not. A skipped block ends only at the closing tag with the same condition: in the case
    // expecting "d", the inner {fi clip true} does not end the block of clip false, so b and c are
    // dropped too. A closing tag without its opening one cuts off the rest if its condition does
    // not hold, as in "x{fi clip false}rest".
    struct case_ {
        // Braces that form no variable: an unknown name stays as typed, spaces included; a brace
        // followed by another opening brace is kept, so {{from-user} gives {201; a last brace that
        // is never closed is dropped and its text kept, so a{b gives ab.
        const char* templ;
        const char* expected;
    } cases[] = {
        {"{from-user}", "201"},
        {"<sip:{ from-user }@h>", "<sip:201@h>"},
        {"{ x }", "{ x }"},
        {"{}", "{}"},
        {"{if clip true}R{fi clip true}S", "RS"},
        {"{if clip false}R{fi clip false}S", "S"},
        {"{ifn clip true}R{fin clip true}S", "S"},
        {"{ifn clip}N{fin clip}", "N"},
        {"{if empty}E{fi empty}", "E"},
        {"{if clip}E{fi clip}", ""},
        {"{if clip true}a{if clip false}b{fi clip false}c{fi clip true}d", "acd"},
        {"{if clip false}a{if clip true}b{fi clip true}c{fi clip false}d", "d"},
        {"x{fi clip false}rest {from-user}", "x"},
        {"x{fin clip true}rest", "x"},
        {"{name}", "Al \"x\" \\y"},
        {"\"{name}\" {name}", "\"Al \\\"x\\\" \\\\y\" Al \"x\" \\y"},
        {"{if clip false}\"{fi clip false}{name}", "Al \\\"x\\\" \\\\y"},
        {"{{from-user}", "{201"},
        {"a{b{from-user}c", "a{b201c"},
        {"{from-user", "from-user"},
        {"a{b", "ab"},
        {"{open}from-user{close}", "{from-user}"},
        {"{evil}", "aX-Injected: 1"},
        {"\"{evil}\"", "\"aX-Injected: 1\""},
        {"X-A: {from-user}\r\nX-B: {evil}", "X-A: 201\r\nX-B: aX-Injected: 1"},
        {"", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(str(header_variable_expand(v, ss(c.templ))), c.expected);
    }

    // The list below is compared as a whole, so messages logged by the cases above must be gone.
    log.clear();
    // In a condition an unknown variable counts as empty, so the block is kept. The opening and
    // the closing tag each log their own message.
    EXPECT_EQ(str(header_variable_expand(v, ss("{if x}A{fi x}"))), "A");
    const std::vector<std::string> expected = {"Trunk header replacement variable not found in if x",
                                               "Trunk header replacement variable not found in fi x"};
    EXPECT_EQ(log.texts(6), expected);
}

TEST_F(trunk_headers_test, built_in_headers_when_every_template_is_empty)
{
    const trunk_headers h = headers();
    EXPECT_EQ(str(h.from), "\"Alice Smith\" <sip:+14155550201@example.com;user=phone>");
    // The To has no display name: the name-addr is written without one.
    EXPECT_EQ(str(h.to), "<sip:+14155551234@example.com;user=phone>");
    // The host is example.com, although the target passed in by headers() names
    // sip.carrier.example.
    EXPECT_EQ(str(h.request_uri), "sip:+14155551234@example.com");
    for (const shared_string* empty : {&h.p_asserted_identity, &h.p_preferred_identity, &h.remote_party_id,
                                       &h.privacy, &h.p_charging_vector, &h.diversion, &h.outbound_proxy,
                                       &h.other, &h.geolocation})
        EXPECT_TRUE(empty->empty()) << str(*empty);
    // The trunk has no "code" here, and the hook is not asked.
    EXPECT_TRUE(script_calls.empty());
}

TEST_F(trunk_headers_test, templates_of_the_trunk)
{
    tables::cobjs.set(call_, "diversion", "<sip:301@example.com>;reason=unconditional;counter=1", false, false);
    // Each case writes one template into one trunk column and reads one header of the result
    // through the member pointer.
    struct case_ {
        const char* name;
        const char* column;
        std::string templ;
        // An emergency call is made by priority 911. It overrides the restriction: with clip true
        // and 911, {if clip true} does not hold and Privacy stays empty.
        bool clip, emergency;
        shared_string trunk_headers::*output;
        // Some headers are completed after the expansion: Diversion text without brackets becomes
        // a name-addr with sip:, and a request URI or outbound proxy without a scheme gets sip:,
        // while sips: is kept. {from} carries the registrar with its port 5070, {trunk-host} the
        // host alone.
        std::string expected;
    } cases[] = {
        {"hpai: the trunk for a restricted caller", "hpai",
         "{if clip true}{trunk}{fi clip true}{ifn clip true}{ext}{fin clip true}", true, false,
         &trunk_headers::p_asserted_identity, "<sip:4155550100@sip.carrier.example:5070>"},
        {"hpai: the account otherwise", "hpai",
         "{if clip true}{trunk}{fi clip true}{ifn clip true}{ext}{fin clip true}", false, false,
         &trunk_headers::p_asserted_identity, "\"Alice Smith\" <sip:201@example.com>"},
        {"hpr: restricted", "hpr", "{if clip true}id{fi clip true}", true, false, &trunk_headers::privacy, "id"},
        {"hpr: not restricted", "hpr", "{if clip true}id{fi clip true}", false, false, &trunk_headers::privacy, ""},
        {"hpr: restricted emergency call", "hpr", "{if clip true}id{fi clip true}", true, true,
         &trunk_headers::privacy, ""},
        {"hcv with empty icid", "hcv", "icid-value={icid-value};orig-ioi={orig-ioi}", false, false,
         &trunk_headers::p_charging_vector, "icid-value=;orig-ioi=example.com"},
        {"hd {rfc}: the call's own", "hd", "{rfc}", false, false, &trunk_headers::diversion,
         "<sip:301@example.com>;reason=unconditional;counter=1"},
        {"hd template: a name-addr", "hd", "{ext-user}@{domain}", false, false, &trunk_headers::diversion,
         "<sip:201@example.com>"},
        {"hppi", "hppi", "<tel:{ext-ani}>", false, false, &trunk_headers::p_preferred_identity,
         "<tel:+14155550201>"},
        {"hrpi", "hrpi", "{from};party=calling", false, false, &trunk_headers::remote_party_id,
         "\"Alice Smith\" <sip:+14155550201@sip.carrier.example:5070>;party=calling"},
        {"hf: the rule set's identity", "hf", "{from}", false, false, &trunk_headers::from,
         "\"Alice Smith\" <sip:+14155550201@sip.carrier.example:5070>"},
        {"ht", "ht", "<{request-uri}>", false, false, &trunk_headers::to,
         "<sip:+14155551234@sip.carrier.example>"},
        {"hru: scheme added", "hru", "{local-uri-number}@{trunk-host}", false, false, &trunk_headers::request_uri,
         "sip:+14155551234@sip.carrier.example"},
        {"outbound proxy: scheme added", "outbound_proxy", "proxy.carrier.example:5060", false, false,
         &trunk_headers::outbound_proxy, "sip:proxy.carrier.example:5060"},
        {"outbound proxy with scheme", "outbound_proxy", "sips:proxy.carrier.example", false, false,
         &trunk_headers::outbound_proxy, "sips:proxy.carrier.example"},
        {"other header lines", "user_defined_hdr", "X-Account: {ext-param1}\r\nX-Reply: {in-reply-to}", false,
         false, &trunk_headers::other, "X-Account: dp1\r\nX-Reply: abc@host"},
        {"a typing error shows", "hcv", "{icid_value}", false, false, &trunk_headers::p_charging_vector,
         "{icid_value}"},
    };
    // The domain's parm1 is what {ext-param1} shows in the case with two header lines.
    tables::domains.set(d_, "parm1", "dp1", false, false);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_trunk(c.column, c.templ);
        // Written for each case, also as empty, so that the 911 of one case does not turn the next
        // into an emergency call.
        tables::cobjs.set(call_, "priority", c.emergency ? "911" : "", false, false);
        const trunk_headers h = headers(c.clip);
        EXPECT_EQ(str(h.*c.output), c.expected);
        // Emptied again so that the next case runs with its own template alone.
        set_trunk(c.column, "");
    }
}

TEST_F(trunk_headers_test, no_line_break_of_a_value_reaches_the_headers)
{
    // This value holds real line break characters; the To below holds them percent-encoded in its
    // URI.
    tables::legs.set(leg_, "pai", "\"Eve\r\nX-Evil: 1\" <sip:1@h>", false, false);
    tables::cobjs.set(call_, "to", "<sip:+14155551234@example.com%0d%0aX-Evil:2>", false, false);
    set_trunk("user_defined_hdr", "X-Caller: {pai-display}\r\nX-Target: {to-uri-raw}");
    set_trunk("hcv", "x={pai-display}");
    set_trunk("hpr", "{pai-noclip}");
    const trunk_headers h = headers();
    // The one line break expected here is the template's own between the two headers. The value's
    // break is gone, so X-Evil stays part of X-Caller and starts no line.
    EXPECT_EQ(str(h.other).find("X-Caller: EveX-Evil: 1\r\nX-Target: "), 0u) << str(h.other);
    EXPECT_EQ(str(h.p_charging_vector), "x=EveX-Evil: 1");
    for (const shared_string* value : {&h.from, &h.to, &h.privacy, &h.p_charging_vector, &h.request_uri})
        EXPECT_EQ(str(*value).find_first_of("\r\n"), std::string::npos) << str(*value);
}

TEST_F(trunk_headers_test, a_trunk_script_answering_true_gives_only_what_it_names)
{
    // With a code the trunk's script is asked first. The template, pidflo, the priority and the
    // location are set so that Privacy and Geolocation would be filled if the templates ran; the
    // second half of the test shows that they do then.
    set_trunk("code", "carrier");
    set_trunk("hpr", "id");
    set_trunk("pidflo", "true");
    tables::cobjs.set(call_, "priority", "911", false, false);
    const int32_t location = add_row(tables::locations, {{"domain", std::to_string(d_)}, {"url", "https://l/1"}});
    tables::users.set(alice_, "location", shared_string(location), false, false);
    script_answer = true;
    // Names match without regard to case, as FROM and Uri show. X-Unknown belongs to no field and
    // is dropped; it does not go into the other header lines.
    script_headers = {{ss("FROM"), ss("<sip:a@b>")},
                      {ss("P-Asserted-Identity"), ss("<sip:c@d>")},
                      {ss("Uri"), ss("sip:e@f")},
                      {ss("Outbound"), ss("sip:g@h")},
                      {ss("X-Unknown"), ss("ignored")}};
    trunk_headers h = headers(true);
    EXPECT_EQ(str(h.from), "<sip:a@b>");
    EXPECT_EQ(str(h.p_asserted_identity), "<sip:c@d>");
    EXPECT_EQ(str(h.request_uri), "sip:e@f");
    EXPECT_EQ(str(h.outbound_proxy), "sip:g@h");
    for (const shared_string* empty : {&h.to, &h.p_preferred_identity, &h.remote_party_id, &h.privacy,
                                       &h.p_charging_vector, &h.diversion, &h.other, &h.geolocation})
        EXPECT_TRUE(empty->empty()) << str(*empty);
    ASSERT_EQ(script_calls.size(), 1u);
    // A reference into the vector: the next headers() call may append a record and move the
    // elements, so it must not be used after that.
    const script_call& s = script_calls[0];
    EXPECT_EQ(s.trunk, trunk_);
    EXPECT_EQ(s.account, alice_);
    EXPECT_EQ(s.call, call_);
    // The script gets the clip flag as passed in, even though priority 911 makes this an emergency
    // call, for which the templates see clip as false.
    EXPECT_TRUE(s.clip);
    EXPECT_EQ(s.target, "sip:+14155551234@sip.carrier.example");
    EXPECT_EQ(s.number, "+14155550201");
    EXPECT_EQ(s.name, "Alice Smith");
    EXPECT_EQ(s.called, "+14155551234");

    // Answering false: the templates.
    script_answer = false;
    // The hook still hands over the same headers, but with the answer false none of them is used:
    // From is the built-in one again.
    h = headers(false);
    EXPECT_EQ(str(h.privacy), "id");
    EXPECT_EQ(str(h.from), "\"Alice Smith\" <sip:+14155550201@example.com;user=phone>");
    EXPECT_EQ(str(h.geolocation), "<https://l/1>");
}

TEST_F(trunk_headers_test, emergency_calls_show_the_caller_and_carry_the_location)
{
    test_support::log_capture log(log_category_general, 1);
    tables::cobjs.set(call_, "disa", "true", false, false);
    // Puts four variables into one header, so that a single comparison shows how they change
    // together.
    set_trunk("hpr", "{clip}/{disa}/{emergency}/{ani-raw}");
    // The rule sets too see the caller's identity unrestricted.
    set_trunk("ani_regular", "clip:anonymous ext-ani");
    set_trunk("ani_emergency", "clip:anonymous ext-ani");
    EXPECT_EQ(str(headers(true).privacy), "true/true/false/anonymous");
    tables::cobjs.set(call_, "priority", "911", false, false);
    // Only the priority has changed: clip and disa now read false, although headers() passes true
    // and the column still says true, and the rule that gave anonymous now gives the extension's
    // number.
    EXPECT_EQ(str(headers(true).privacy), "false/false/true/+14155550201");

    // Without pidflo no Geolocation.
    EXPECT_TRUE(headers().geolocation.empty());
    set_trunk("pidflo", "true");
    const int32_t other_domain = domain("other.example");
    const int32_t own = add_row(tables::locations, {{"domain", std::to_string(d_)}, {"url", "https://l/own"}});
    const int32_t fallback = add_row(tables::locations, {{"domain", std::to_string(d_)}, {"url", "https://l/d"}});
    // A location row of another domain must not be used, neither as the account's own nor as the
    // domain's default.
    const int32_t foreign =
        add_row(tables::locations, {{"domain", std::to_string(other_domain)}, {"url", "https://l/x"}});
    struct case_ {
        const char* name;
        // Row numbers of locations. 0 empties the column, and 999 names a row that does not exist.
        int32_t account_location, domain_default;
        const char* geolocation;
    } cases[] = {
        {"the account's own", own, fallback, "<https://l/own>"},
        {"another domain's: the domain default", foreign, fallback, "<https://l/d>"},
        {"none: the domain default", 0, fallback, "<https://l/d>"},
        {"a missing row: the domain default", 999, fallback, "<https://l/d>"},
        {"a foreign default", 0, foreign, ""},
        {"nothing", 0, 0, ""},
    };
    // Priority 911 and pidflo are still set from above, so each case is an emergency call that may
    // carry a location.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a message of an earlier case would count for the present one.
        log.clear();
        tables::users.set(alice_, "location", c.account_location ? shared_string(c.account_location) : "", false,
                          false);
        tables::domains.set(d_, "default_location", c.domain_default ? shared_string(c.domain_default) : "", false,
                            false);
        EXPECT_EQ(str(headers().geolocation), c.geolocation);
        // The message must appear exactly when no location was found; an expected text whose first
        // character is the terminator is the empty one.
        EXPECT_EQ(log.has("1 Could not find geolocation for emergency call from user 201"), *c.geolocation == 0)
            << log.all();
    }
    // Not an extension: only the domain's default counts.
    tables::domains.set(d_, "default_location", shared_string(fallback), false, false);
    EXPECT_EQ(get_account_location(d_, 0), fallback);
    // The other domain has no default location, and 0 means none.
    EXPECT_EQ(get_account_location(other_domain, alice_), 0);
}

TEST_F(trunk_headers_test, the_variable_dump_never_shows_the_trunk_password)
{
    test_support::log_capture log(log_category_trunk, 9);
    set_trunk("hf", "\"{trunk-password}\" <sip:{trunk-user}@{trunk-host}>");
    set_trunk("user_defined_hdr", "X-Auth: {trunk-password}");
    const trunk_headers h = headers();
    // The password does expand in a header; it is kept out of the log only.
    EXPECT_EQ(str(h.other), "X-Auth: s3cret");

    std::string dump;
    bool leaked = false;
    // The messages are read under the log's lock. The loop only collects its findings, because an
    // ASSERT returns from the test at once and would leave the lock held.
    log_lock.lock("trunk_headers_test", 1);
    for (const log_message& m : global_log.messages) {
        if (str(m.text) == "Variables for Carrier")
            dump = str(m.extra);
        // Looks through the text and the extra part of each message held, not only the variable
        // dump.
        leaked = leaked || str(m.text).find("s3cret") != std::string::npos ||
                 str(m.extra).find("s3cret") != std::string::npos;
    }
    log_lock.unlock("trunk_headers_test", 2);
    EXPECT_FALSE(leaked) << log.all();
    // The log shows the template with its placeholders and not the expanded header.
    EXPECT_TRUE(log.has("9 Generating hf header using \"{trunk-password}\" <sip:{trunk-user}@{trunk-host}>"))
        << log.all();
    // This must be an ASSERT: with an empty dump, size() - 2 below would wrap around and substr
    // would throw.
    ASSERT_EQ(dump.rfind("{\n  \"ani\":\"+14155550201\",\n  \"ani-cnam\":\"Alice Smith\",\n", 0), 0u) << dump;
    EXPECT_EQ(dump.substr(dump.size() - 2), "\n}");
    EXPECT_NE(dump.find(",\n  \"trunk-user\":\"4155550100\",\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(",\n  \"ip-address\":\"{x-pre-adr}\",\n"), std::string::npos) << dump;
    // The variable is left out by name as well, not just its value.
    EXPECT_EQ(dump.find("trunk-password"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"from-port\":\"\""), std::string::npos) << dump;
}

TEST_F(trunk_headers_test, a_call_forwarded_from_a_trunk_presents_its_caller_in_the_trunk_style)
{
    const int32_t incoming = trunk(d_, {{"name", "In"}});
    // A leg with a trunk and no extension is a caller who came in from outside.
    tables::legs.set(leg_, "trunk", shared_string(incoming), false, false);
    tables::legs.set(leg_, "ext", "", false, false);
    tables::legs.set(leg_, "from", "\"Dave\" <sip:4155550777@in.example>", false, false);
    tables::cobjs.set(call_, "from", "\"Dave\" <sip:4155550777@in.example>", false, false);
    // Account 201 is still passed in, yet its ani is not used. The style "plus" turns 4155550777
    // into +14155550777 with country code 1; "noplus" below gives 14155550777. The host of the
    // caller's own address is kept.
    EXPECT_EQ(str(headers().from), "\"Dave\" <sip:+14155550777@in.example;user=phone>");
    set_trunk("glob", "noplus");
    EXPECT_EQ(str(headers().from), "\"Dave\" <sip:14155550777@in.example;user=phone>");
    // A DISA call presents the caller of the call object instead.
    tables::cobjs.set(call_, "disa", "true", false, false);
    // The leg still names Dave, so Alice in the result can only come from the call object.
    tables::cobjs.set(call_, "from", "\"Alice\" <sip:4155550201@example.com>", false, false);
    EXPECT_EQ(str(headers().from), "\"Alice\" <sip:14155550201@example.com;user=phone>");
}

TEST_F(trunk_headers_test, missing_rows_give_empty_values)
{
    trunk_headers h;
    // No row at all and an empty target: the call must return with empty headers.
    trunk_request_headers(0, 0, 0, 0, ss(""), true, h);
    EXPECT_TRUE(h.request_uri.empty());
    EXPECT_TRUE(h.p_asserted_identity.empty());
    // A call object whose leg and account are gone.
    tables::cobjs.set(call_, "leg", "999", false, false);
    set_trunk("hpai", "{ext}");
    h = headers(false, 4242);
    // With no leg or account to ask, {ext} falls back to the call object's From, with number and
    // host spelled as they are there. The built-in From below still gets the trunk's number style
    // and a lower-case host.
    EXPECT_EQ(str(h.p_asserted_identity), "\"Alice Smith\" <sip:4155550201@Example.COM>");
    EXPECT_EQ(str(h.from), "\"Alice Smith\" <sip:+14155550201@example.com;user=phone>");
    // A trunk row that is gone.
    trunk_request_headers(777, d_, alice_, call_, ss("sip:+14155551234@x"), false, h);
    EXPECT_EQ(str(h.request_uri), "sip:+14155551234@example.com");
}

} // namespace trunk_headers_test_cpp
