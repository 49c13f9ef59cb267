/*
 * Checks the texts that the account code builds for display: the JSON account list of a domain,
 * the whole seconds left in a provisioning window and the one-line text for a caller. The fixture
 * creates one domain and points two neighbour hooks at test data; a test then arranges rows and
 * settings and compares what comes back byte for byte. The list is rendered at a fixed counter
 * reading, so its window figures do not depend on when the test runs. For names full of awkward
 * characters, a Python JSON parser reads the list instead.
 */
#include "accounts/account_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/password_rules.h"
#include "core/encoding.h"
#include "db/settings_store.h"
#include "lifecycle_fixture.h"
#include "plat/clock.h"
#include "support/run_peer.h"

namespace account_list_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

constexpr int64_t now = 5'000'000'000'000; // a counter reading, in ticks

// 16 hex digits of a counter reading, least significant byte first, as the
// web interface stores the close of a provisioning window.
std::string window_closing_at(int64_t ticks)
{
    std::string bytes;
    // The shift binds tighter than &, so each pass takes one byte, lowest first. The cast to
    // unsigned lets a negative reading through as its bit pattern: -1 becomes eight 0xff bytes,
    // sixteen f digits in the result.
    for (int i = 0; i < 8; ++i)
        bytes += char(uint64_t(ticks) >> (8 * i) & 0xff);
    return str(hex_encode(ss(bytes), false));
}

class account_list : public lifecycle_fixture {
protected:
    void SetUp() override
    {
        lifecycle_fixture::SetUp();
        domain_ = add_domain("a.example");
        // operator[] inserts 0 for an account without an entry, so an account that was given no
        // plan in the test reports plan 0.
        accounts_neighbours.get_dial_plan = [](int32_t account) { return dial_plans[account]; };
        // The state depends on whether the account id is odd, so a test can work out the expected
        // text from the id it was given instead of relying on a particular one.
        accounts_neighbours.service_flag_state = [](int32_t account) {
            return shared_string(account % 2 ? "true" : "false");
        };
        // The map is static and outlives the fixture object. Without this, plans set by one test
        // would show up on accounts of a later test that happen to get the same ids.
        dial_plans.clear();
    }

    std::string list(const char* filter) const { return str(domain_account_list_json(domain_, filter, now)); }

    // Static because the hook lambdas capture nothing and so have no fixture object to read it
    // from.
    static inline std::map<int32_t, int32_t> dial_plans;
    int32_t domain_ = 0;
};

// Covers the members that accounts of every listed type share, the ",\r\n" between objects and the
// closing "change" member. The rows are created as 600, 40, 601, and the unfiltered list keeps
// that order rather than sorting by number.
TEST_F(account_list, common_members_and_separators)
{
    const std::string open = "{\"action\":\"domain-list\",\"accounts\":[";
    EXPECT_EQ(list(""), open + "],\"change\":\"true\"}") << "no accounts";

    const int32_t hunt = add_account(domain_, "hunts", "600", {{"display", "Sales"}});
    tables::users.set(hunt, "ani", "4930600", false, false);
    tables::users.set(hunt, "visible", "false", true, false);
    const int32_t ext = add_account(domain_, "extensions", "40", {{"first_name", "Ann"}, {"display_name", "Lee"}});
    const int32_t second_alias = add_alias(ext, domain_, "+4930400");
    const int32_t hunt2 = add_account(domain_, "hunts", "601");
    tables::users.set(hunt2, "disabled", "true", true, false);
    // An account in a second domain: 700 must not turn up in the lists below, even without a
    // filter.
    add_account(add_domain("b.example"), "hunts", "700");
    // The primary alias comes last in row order here.
    const int32_t late_primary = add_alias(ext, domain_, "ann");
    // The users column holds the id of a user_alias row, not the name itself. Pointing it at the
    // last row makes "account" read "ann", while the alias array stays in row order: 40, +4930400,
    // ann.
    tables::users.set(ext, "alias", shared_string(late_primary), true, false);
    (void)second_alias;

    const std::string hunt_object = "{\"id\":" + id(hunt) +
                                    ",\"account\":\"600\",\"alias\":[\"600\"],\"ani\":\"4930600\",\"type\":\"hunts\","
                                    "\"disabled\":\"\",\"visible\":\"false\",\"name\":\"Sales\"}";
    const std::string hunt2_object = "{\"id\":" + id(hunt2) +
                                     ",\"account\":\"601\",\"alias\":[\"601\"],\"ani\":\"\",\"type\":\"hunts\","
                                     "\"disabled\":\"true\",\"visible\":\"\",\"name\":\"\"}";
    // The name of an extension joins first_name and display_name with a space, giving "Ann Lee";
    // the hunt group above takes its name from "display".
    const std::string ext_object = "{\"id\":" + id(ext) +
                                   ",\"account\":\"ann\",\"alias\":[\"40\",\"+4930400\",\"ann\"],\"ani\":\"\","
                                   "\"type\":\"extensions\",\"disabled\":\"\",\"visible\":\"\",\"name\":\"Ann Lee\"}";
    EXPECT_EQ(list("hunts"), open + hunt_object + ",\r\n" + hunt2_object + "],\"change\":\"true\"}");
    // No filter: every account, only the common members.
    EXPECT_EQ(list(""), open + hunt_object + ",\r\n" + ext_object + ",\r\n" + hunt2_object + "],\"change\":\"true\"}");
    EXPECT_EQ(list("Hunts"), open + "],\"change\":\"true\"}") << "types compare byte for byte";

    ctrl_write_setting(setting_ac_dom_admin, "false");
    // The filter matches no account, yet the closing member is still written. It has turned from
    // "true" to "false" with the setting, so it does not depend on the accounts listed.
    EXPECT_EQ(list("nothing"), open + "],\"change\":\"false\"}");
    // Service flags carry their state.
    const int32_t flag = add_account(domain_, "srvflags", "*90");
    EXPECT_EQ(list("srvflags"), open + "{\"id\":" + id(flag) +
                                    ",\"account\":\"*90\",\"alias\":[\"*90\"],\"ani\":\"\",\"type\":\"srvflags\","
                                    "\"disabled\":\"\",\"visible\":\"\",\"name\":\"\",\"state\":\"" +
                                    (flag % 2 ? "true" : "false") + "\"}],\"change\":\"false\"}");
}

// Compares two extensions chosen so that each conditional member is present in one object and
// absent from the other. The hunt group added at the end must be left out by the filter.
TEST_F(account_list, extension_members_and_their_conditions)
{
    ctrl_write_setting(setting_password_policy, "medium");
    const std::string strong = "Xq7#vL2!pZ9$kR4w";
    const int32_t plan = tables::dial_plan.create(false);
    tables::dial_plan.set(plan, "name", "Long \"distance\"", true, false);
    const int32_t default_plan = tables::dial_plan.create(false);
    // The office extension gets this default plan and its object has no "dialplan" member; the
    // guest has a different plan, so its plan name is written, with the quotes escaped.
    tables::domains.set(domain_, "default_dialplan", shared_string(default_plan), true, false);

    // The window closes 90.6 seconds after now and is listed as 91, rounded to the nearest second.
    // Both passwords meet the policy and the PIN is empty, so no "secure_" member appears for this
    // account.
    const int32_t guest = add_account(domain_, "extensions", "40",
                                      {{"euse", "hotel"}, {"checked_in", "true"}, {"access_level", "2"},
                                       {"position", "Room"}, {"cell_dis", "0171"}, {"cell_in", "0160"},
                                       {"email_address", "g@x"}, {"cfa", "41"}, {"lastcall", "1.5"},
                                       {"vm_indicator", "2"}, {"password", strong}, {"web_pass", strong},
                                       {"mb_pin", ""}, {"dnd", "true"},
                                       {"pnp_open", window_closing_at(now + 90'600'000'000)}});
    tables::users.set(guest, "department", "Front", false, false);
    tables::users.set(guest, "building", "B", true, false);
    dial_plans[guest] = plan;
    // The counterpart: checked_in is set, but "checkedin" and "accesslevel" are left out because
    // euse is not "hotel". The three weak secrets each produce a "secure_" member with false, and
    // dnd "TRUE" reads as false because the comparison is case-sensitive.
    const int32_t office = add_account(domain_, "extensions", "41",
                                       {{"euse", "office"}, {"checked_in", "true"}, {"password", "123"},
                                        {"web_pass", "abc"}, {"mb_pin", "1111"}, {"dnd", "TRUE"}});
    dial_plans[office] = default_plan;
    // Two rows without an event give the guest "regs":2. The dialog row is a subscription and is
    // not counted, and neither is the presence row of the office extension, which stays at 0.
    add_registration({{"tuser", id(guest)}});
    add_registration({{"tuser", id(guest)}});
    add_registration({{"tuser", id(guest)}, {"event", "dialog"}});
    add_registration({{"tuser", id(office)}, {"event", "presence"}});
    add_account(domain_, "hunts", "600");

    const std::string json = list("extensions");
    const std::string guest_object =
        "{\"id\":" + id(guest) +
        ",\"account\":\"40\",\"alias\":[\"40\"],\"ani\":\"\",\"type\":\"extensions\",\"disabled\":\"\","
        "\"visible\":\"\",\"name\":\"40\",\"pnp\":91,\"position\":\"Room\",\"department\":\"Front\","
        "\"building\":\"B\",\"euse\":\"hotel\",\"checkedin\":\"true\",\"accesslevel\":\"2\","
        "\"dialplan\":\"Long \\\"distance\\\"\",\"regs\":2,\"cell\":\"0171\",\"callin\":\"0160\",\"email\":\"g@x\","
        "\"dnd\":true,\"cfa\":\"41\",\"last\":\"1.5\",\"vm\":\"2\"}";
    const std::string office_object =
        "{\"id\":" + id(office) +
        ",\"account\":\"41\",\"alias\":[\"41\"],\"ani\":\"\",\"type\":\"extensions\",\"disabled\":\"\","
        "\"visible\":\"\",\"name\":\"41\",\"pnp\":0,\"position\":\"\",\"department\":\"\",\"building\":\"\","
        "\"euse\":\"office\",\"regs\":0,\"cell\":\"\",\"callin\":\"\",\"email\":\"\",\"dnd\":false,\"cfa\":\"\","
        "\"last\":\"\",\"vm\":\"\",\"secure_sip_pass\":false,\"secure_web_pass\":false,\"secure_pin\":false}";
    EXPECT_EQ(json, "{\"action\":\"domain-list\",\"accounts\":[" + guest_object + ",\r\n" + office_object +
                        "],\"change\":\"true\"}");
}

TEST_F(account_list, broken_links_read_as_empty)
{
    // An extension whose row is gone, one whose dial plan names no row, a
    // name row of no account, an alias of another domain's account.
    const int32_t orphan = add_account(domain_, "extensions", "40", {{"euse", "hotel"}});
    // The "id" column of the users row holds the row number in the extensions table, so this
    // removes the details and leaves the account itself in place.
    tables::extensions.remove(tables::users.get(orphan, "id").to_int());
    const int32_t planless = add_account(domain_, "extensions", "41", {{"pnp_open", "0123"}});
    // No dial plan has this id. The member is still written, with an empty name, since 4242 is not
    // the default plan of the domain either.
    dial_plans[planless] = 4242;
    const int32_t stray = tables::user_alias.create(false);
    tables::user_alias.set(stray, "user", "31337", false, false);
    tables::user_alias.set(stray, "name", "nobody", true, false);
    // No alias row has the id 999, so "account" and "name" come out empty although the alias array
    // still lists "41".
    tables::users.set(planless, "alias", "999", true, false);

    const std::string json = list("extensions");
    // With the row gone, the stored "hotel" reads as empty and the hotel members vanish. The
    // missing passwords count as not secure, while the missing PIN adds no member.
    const std::string orphan_object =
        "{\"id\":" + id(orphan) +
        ",\"account\":\"40\",\"alias\":[\"40\"],\"ani\":\"\",\"type\":\"extensions\",\"disabled\":\"\","
        "\"visible\":\"\",\"name\":\"40\",\"pnp\":0,\"position\":\"\",\"department\":\"\",\"building\":\"\","
        "\"euse\":\"\",\"regs\":0,\"cell\":\"\",\"callin\":\"\",\"email\":\"\",\"dnd\":false,\"cfa\":\"\","
        "\"last\":\"\",\"vm\":\"\",\"secure_sip_pass\":false,\"secure_web_pass\":false}";
    EXPECT_EQ(json.substr(0, json.find(",\r\n")), "{\"action\":\"domain-list\",\"accounts\":[" + orphan_object);
    // Skips the three separator characters, so that the text starts at the second object.
    const std::string planless_part = json.substr(json.find(",\r\n") + 3);
    EXPECT_EQ(planless_part.substr(0, planless_part.find(",\"pnp\"")),
              "{\"id\":" + id(planless) +
                  ",\"account\":\"\",\"alias\":[\"41\"],\"ani\":\"\",\"type\":\"extensions\",\"disabled\":\"\","
                  "\"visible\":\"\",\"name\":\"\"");
    EXPECT_NE(planless_part.find(",\"dialplan\":\"\",\"regs\":0,"), std::string::npos) << planless_part;
}

TEST_F(account_list, provisioning_window_seconds)
{
    const int64_t second = plat::counter_frequency;
    struct case_ {
        std::string stored;
        int64_t expected;
    };
    // The fixed offsets fit a counter of 10^9 ticks per second. Half a second rounds up to 1 and
    // one tick less rounds down to 0; a window that has closed gives 0, not a negative number.
    const case_ cases[] = {
        {window_closing_at(now + 90'600'000'000), 91},
        {window_closing_at(now + 90'400'000'000), 90},
        {window_closing_at(now + second / 2), 1},
        {window_closing_at(now + second / 2 - 1), 0},
        {window_closing_at(now - second), 0},
        {window_closing_at(now), 0},
        {window_closing_at(-1), 0},                        // far behind (wraps negative)
        {window_closing_at(INT64_MAX), (INT64_MAX - now + second / 2) / second},
        {"", 0},
        {"00112233445566", 0},                             // 7 bytes
        {"001122334455667788", 0},                         // 9 bytes
        {"zz112233445566ff", 0},                           // no hex
        {std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(provisioning_seconds_left(ss(c.stored), now), c.expected) << c.stored;
}

// A real parser decides whether the escaping is valid: json.loads rejects raw control characters
// inside a string. Every text is compared as hex, so line breaks, NULs and non-ASCII characters
// cannot disturb the line-by-line output.
TEST_F(account_list, python_json_loads_hostile_names)
{
    const std::vector<std::string> hostile = {
        "quote \" backslash \\ slash /",
        std::string("nul \0 bell \x07 esc \x1b", 19),
        "line\r\nbreak\ttab",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    };
    std::string expected;
    for (size_t i = 0; i < hostile.size(); ++i) {
        const std::string& h = hostile[i];
        const int32_t ext = add_account(domain_, "extensions", "4" + std::to_string(i),
                                        {{"first_name", h}, {"position", h}, {"cfa", h}, {"mb_pin", "739164"}});
        add_alias(ext, domain_, h);
        tables::users.set(ext, "department", ss(h), true, false);
        const std::string hex = str(hex_encode(ss(h), false));
        // Follows the print order of the script: id, both aliases joined with "+", name, position,
        // department and cfa. The name equals the first name because no display_name is set.
        expected += id(ext) + " " + str(hex_encode(ss("4" + std::to_string(i)), false)) + "+" + hex + " " + hex +
                    " " + hex + " " + hex + " " + hex + "\n";
    }
    const std::string json = list("extensions");
    // The shell passes the script in single quotes, so the Python code uses double quotes
    // throughout; a single quote in it would end the argument early.
    const peer::result r = peer::run(
        "python3 -c '\n"
        "import json, sys\n"
        "doc = json.loads(sys.stdin.buffer.read())\n"
        "assert doc[\"action\"] == \"domain-list\" and doc[\"change\"] == \"true\"\n"
        "h = lambda v: v.encode(\"utf-8\").hex()\n"
        "for a in doc[\"accounts\"]:\n"
        "    print(a[\"id\"], \"+\".join(h(x) for x in a[\"alias\"]), h(a[\"name\"]), h(a[\"position\"]),\n"
        "          h(a[\"department\"]), h(a[\"cfa\"]))\n"
        "'",
        json);
    ASSERT_TRUE(r.ok) << json;
    EXPECT_EQ(r.out, expected);
}

TEST_F(account_list, caller_texts)
{
    const int32_t other = add_domain("b.example");
    add_domain("localhost"); // unknown hosts fall back to the default domain
    // The formatted number carries the domain id and the raw number, so an expected text such as
    // "f1(40)" shows which domain and which digits reached the formatter.
    db_neighbours.format_phone_number = [](int32_t domain, const shared_string& number) {
        return number.empty() ? number : ss("f" + id(domain) + "(" + str(number) + ")");
    };
    accounts_neighbours.get_domain_web_language = [](int32_t domain) { return ss("lang" + id(domain)); };
    accounts_neighbours.dict_translate = [](const shared_string& file, const shared_string& entry,
                                            const shared_string& language) {
        // Domain 2 gets no translation, which brings out the fallback "Unknown" in the case that
        // uses it.
        return str(language) == "lang" + id(2) ? shared_string() : ss(str(file) + ":" + str(entry) + ":" + str(language));
    };
    const std::string d = id(domain_);
    struct case_ {
        std::string caller;
        int32_t domain;
        const char* extra;
        std::string expected;
    };
    // A plain number is followed by its host when that belongs elsewhere, and then the extra text
    // is dropped. With user=phone the host is left out, but not when a display name is shown: Ann
    // keeps "@b.example". A display name equal to the formatted number is shown once, and a caller
    // without a user part becomes the translated "anonymous".
    const std::vector<case_> cases = {
        {"<sip:40@a.example>", domain_, "", "f" + d + "(40)"},
        {"<sip:40@A.Example>", domain_, "queue 3", "f" + d + "(40) (queue 3)"},
        {"<sip:40@b.example>", domain_, "queue 3", "f" + d + "(40)@b.example"},
        {"<sip:40@B.example;user=PHONE>", domain_, "x", "f" + d + "(40) (x)"},
        {"<sip:0301234@gw.carrier.net;user=phone>", domain_, "", "f" + d + "(0301234)"},
        {"<tel:+4930123>", domain_, "", "f" + d + "(+4930123)@+4930123"},
        {"\"Ann Lee\" <sip:40@a.example>", domain_, "extra", "Ann Lee (f" + d + "(40))"},
        {"\"Ann\" <sip:40@b.example;user=phone>", domain_, "", "Ann (f" + d + "(40)@b.example)"},
        {"\"f" + d + "(40)\" <sip:40@a.example>", domain_, "", "f" + d + "(40)"},
        {"\"f" + d + "(40)@b.example\" <sip:40@b.example>", domain_, "", "f" + d + "(40)@b.example"},
        {"<sip:a.example>", domain_, "", "usr_core_files.htm:anonymous:lang" + d},
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", domain_, "", "Anonymous (f" + d + "(anonymous)@anonymous.invalid)"},
        {"<sip:a.example>", other, "", "Unknown"},
        {"", domain_, "", "usr_core_files.htm:anonymous:lang" + d},
        {"<<<\"\xff\0", domain_, "", "usr_core_files.htm:anonymous:lang" + d},
        {"\"Bob\" <sip:7@b.example>", 0, "", "Bob (f0(7)@b.example)"},
    };
    // The translation hook tests for the literal id 2, so the cases make sense only if the second
    // domain really got it.
    ASSERT_EQ(other, 2);
    for (const case_& c : cases)
        EXPECT_EQ(str(caller_display_text(ss(c.caller), c.domain, c.extra)), c.expected) << c.caller;
}

} // namespace

} // namespace account_list_test_cpp
