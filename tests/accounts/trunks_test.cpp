/*
 * Drives the life of a trunk through the messages it posts: type 59 with its settings and type 13
 * when it goes. The tests fill rows, call init_trunk, init_trunks or a table write, and read the
 * result with take_posted, which also empties the list for the next step. Start-up matters to the
 * hook tests, since init_trunks installs the change hook that later turns row writes into
 * messages. Further tests cover the default dial plan made for a domain and the random UUIDs,
 * which are also checked by Python's uuid module.
 */
#include "accounts/trunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/server_messages.h"
#include "bus/queues.h"
#include "core/mutex.h"
#include "lifecycle_fixture.h"
#include "support/run_peer.h"

namespace trunks_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class trunks : public lifecycle_fixture {};

// Message 59's tags in the order they are written, the five optional ones
// included.
const std::vector<int> all_setup_tags = {43,  85,  147, 41, 149, 1,   114, 153, 95,  91,  50,  56,  76,  70, 118,
                                         120, 7,   31,  143, 166, 46,  157, 163, 156, 158, 68,  38,  40, 105, 3,
                                         44,  37,  10,  35, 167, 24,  124, 125, 123, 14,  129, 130, 168};

// Every carried column of a trunk with a value of its own.
std::map<std::string, std::string> full_trunk()
{
    // The values of status, code and codecs are filled in too, yet they turn up nowhere in the
    // expected fields: a column added here reaches the message only if the message code picks it.
    return {{"name", "upstream"},      {"type", "register"},     {"reg_display", "Office"},
            {"reg_account", "acc"},    {"reg_registrar", "reg"}, {"reg_user", "user"},
            {"reg_pass", "secret"},    {"outbound_proxy", "op"}, {"expires", "3600"},
            {"fraction", "128"},       {"minimum", "10"},        {"reg_keep", "30"},
            {"request_timeout", "60"}, {"rfcrtp", "true"},       {"analog", "false"},
            {"dial_extension", "de"},  {"prack", "false"},       {"ice", "true"},
            {"dtmf", "true"},          {"use_uuid", "false"},    {"reregister_dns", "true"},
            {"use_history", "250"},    {"uuid", "urn:uuid:x"},   {"interoffice", "true"},
            {"dir", "in"},             {"dis", "true"},          {"require", "100rel"},
            {"aadr", "1.2.3.4"},       {"glob", "*"},            {"cid_update", "update"},
            {"rtp_begin", "5000"},     {"rtp_end", "6000"},      {"rtcpxr", "true"},
            {"behind_nat", "true"},    {"sip_port", "5070"},     {"contact_hdr", "ch"},
            {"use_sdes", "true"},      {"country_code", "1"},    {"area_code", "212"},
            {"status", "200"},         {"code", "not carried"},  {"codecs", "not carried"}};
}

TEST_F(trunks, setup_message_carries_the_fields_in_order)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t t = add_trunk(d, full_trunk());
    init_trunk(t);
    const std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    const bus_message& m = posted[0];
    EXPECT_EQ(m.type, 59);
    EXPECT_EQ(m.tags(), all_setup_tags);
    // Some fields are not plain copies of trunk columns. 44 holds the names of the domain and 37
    // the numbers of the trunk; no alias is bound here, so 37 is empty but still sent. 35 and 10
    // are the effective codes, here the trunk's own because it has a country code.
    const std::vector<std::pair<int, std::string>> expected = {
        {43, id(d)}, {85, id(t)},       {147, "upstream"}, {41, "Office"}, {149, "register"}, {1, "acc"},
        {114, "reg"}, {153, "user"},    {95, "secret"},    {91, "op"},     {50, "3600"},      {56, "128"},
        {76, "10"},  {70, "30"},        {118, "60"},       {120, "true"},  {7, "false"},      {31, "de"},
        {143, "false"}, {166, "true"},  {46, "true"},      {157, "false"}, {163, "true"},     {156, "250"},
        {158, "urn:uuid:x"}, {68, "true"}, {38, "in"},     {40, "true"},   {105, "100rel"},   {3, "1.2.3.4"},
        {44, "pbx.example"}, {37, ""},  {10, "212"},       {35, "1"},      {167, "*"},        {24, "update"},
        {124, "5000"}, {125, "6000"},   {123, "true"},     {14, "true"},   {129, "5070"},     {130, "ch"},
        {168, "true"}};
    EXPECT_EQ(m.fields, expected);
}

TEST_F(trunks, optional_fields_only_when_set_and_an_empty_port_is_zero)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t t = add_trunk(d, {{"type", "gateway"}});
    init_trunk(t);
    const std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    std::vector<int> expected;
    for (int tag : all_setup_tags)
        if (tag != 38 && tag != 40 && tag != 105 && tag != 3 && tag != 24)
            expected.push_back(tag);
    EXPECT_EQ(posted[0].tags(), expected);
    EXPECT_EQ(posted[0].field(129), "0");
    EXPECT_EQ(posted[0].field(147), "trunk" + id(t));
    EXPECT_EQ(posted[0].field(1), "");
}

TEST_F(trunks, registration_account_travels_for_register_trunks_only)
{
    // The type is compared exactly, so "Register" with a capital gets no account. Only the value
    // is withheld: tag 1 itself still travels, as the tag list for a gateway shows.
    struct case_ {
        const char* type;
        const char* sent;
    } cases[] = {{"register", "acc"}, {"gateway", ""}, {"Register", ""}, {"proxy", ""}, {"", ""}};
    const int32_t d = add_domain("pbx.example");
    for (const case_& c : cases) {
        const int32_t t = add_trunk(d, {{"type", c.type}, {"reg_account", "acc"}});
        init_trunk(t);
        const std::vector<bus_message> posted = take_posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].field(1), c.sent) << c.type;
    }
}

TEST_F(trunks, effective_codes_come_from_the_trunk_or_its_domain)
{
    // The trunk's country code decides for both codes. When it is set, country and area come from
    // the trunk, even if its area is empty: 33 with no area gives "33" and "", not the domain's
    // 030. When it is empty, both come from the domain. One leading zero is then dropped from the
    // area code, so 0212 becomes 212 and 00 becomes 0.
    struct case_ {
        const char* trunk_country;
        const char* trunk_area;
        const char* domain_country;
        const char* domain_area;
        const char* country;
        const char* area;
    } cases[] = {
        {"", "555", "49", "030", "49", "30"}, // the trunk's own area code is not used
        {"1", "0212", "49", "030", "1", "212"},
        {"", "", "44", "00", "44", "0"},      // only one zero goes
        {"33", "", "49", "030", "33", ""},
        {"", "", "", "", "", ""},
    };
    for (const case_& c : cases) {
        const int32_t d = add_domain("codes.example");
        tables::domains.set(d, "country_code", c.domain_country, false, false);
        tables::domains.set(d, "area_code", c.domain_area, true, false);
        const int32_t t = add_trunk(d, {{"country_code", c.trunk_country}, {"area_code", c.trunk_area}});
        init_trunk(t);
        const std::vector<bus_message> posted = take_posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].field(35), c.country) << c.trunk_country << "/" << c.trunk_area;
        EXPECT_EQ(posted[0].field(10), c.area) << c.trunk_country << "/" << c.trunk_area;
    }
}

TEST_F(trunks, number_list_holds_bound_names_and_every_plus_name_of_the_domain)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t other = add_domain("other.example");
    const int32_t t = add_trunk(d);
    const int32_t u = add_trunk(d);
    table& aliases = tables::user_alias;
    add_account(d, "extensions", "100");
    const int32_t bound = add_account(d, "hunts", "200");
    aliases.set(tables::users.get(bound, "alias").to_int(), "trunk", shared_string(t), true, false);
    const int32_t plus = add_account(d, "extensions", "+49301234");
    // This plus name is bound to the other trunk u, and still has to appear in the list of t.
    aliases.set(tables::users.get(plus, "alias").to_int(), "trunk", shared_string(u), true, false);
    add_alias(add_account(d, "extensions", "101"), d, "+49301234"); // the same number twice: listed once
    add_alias(add_account(other, "extensions", "+1555"), other, "300", t); // another domain's names
    const int32_t second = tables::domain_alias.create(false);
    tables::domain_alias.set(second, "domain", shared_string(d), false, false);
    tables::domain_alias.set(second, "name", "alt.example", true, false);

    // 200 is listed because its alias is bound to t, and +49301234 because it begins with a plus.
    // 100 and 101 are neither bound nor plus names and stay out, as does 300, which is bound to t
    // but lies in another domain. The plus name comes first although its alias was created later
    // than that of 200.
    EXPECT_EQ(str(trunk_numbers_text(d, t)), "+49301234 200");
    EXPECT_EQ(str(trunk_numbers_text(d, u)), "+49301234");
    EXPECT_EQ(str(domain_names_text(d)), "pbx.example alt.example");
    init_trunk(t);
    const std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].field(37), "+49301234 200");
    EXPECT_EQ(posted[0].field(44), "pbx.example alt.example");
}

// The history lines of ctrl_run_mutex (newest first) that name the label.
std::vector<std::string> lock_history(const std::string& label)
{
    // Removing the file first makes sure that the lines read below come from this report and not
    // from an earlier one.
    std::filesystem::remove("mutex.txt");
    ctrl_run_mutex.report(0, nullptr, nullptr);
    std::ifstream in("mutex.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed only, so a carriage return before it would stay at the
        // end of the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind with position 0 can match only at the start, which makes it a prefix test. Lines
        // that mention the label without the leading "  [" are not history entries and are
        // skipped.
        if (line.find(label) != std::string::npos && line.rfind("  [", 0) == 0)
            out.push_back(line);
    }
    return out;
}

TEST_F(trunks, start_up_clears_states_posts_each_trunk_once_then_installs_the_hook)
{
    const int32_t d = add_domain("pbx.example");
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(add_trunk(d, {{"status", "200"}, {"minor", "OK"}, {"staadr", "1.2.3.4:5060"}}));
    // Traced, as with the threads started: the mutex keeps its history.
    const uint32_t trace = ctrl_run_mutex.trace_level;
    const bool single = single_thread_mode;
    ctrl_run_mutex.trace_level = 1;
    single_thread_mode = false;
    init_trunks();
    const std::vector<std::string> history = lock_history("init_trunks");
    // Both globals are put back before the first ASSERT, because a failing ASSERT leaves the test
    // at once and would carry the changed values into later tests.
    single_thread_mode = single;
    ctrl_run_mutex.trace_level = trace;

    const std::vector<bus_message> posted = take_posted();
    // Three trunks give exactly three messages: clearing status, minor and staadr in each row must
    // not post anything of its own.
    ASSERT_EQ(posted.size(), 3u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(posted[i].type, 59);
        EXPECT_EQ(posted[i].field(85), id(ids[i]));
        for (const char* column : {"status", "minor", "staadr"})
            EXPECT_EQ(str(tables::trunks.get(ids[i], column)), "") << column;
        // Saved: the row file holds no state either.
        EXPECT_EQ(db_test::read_file("trunks/" + id(ids[i]) + ".xml").find("1.2.3.4"), std::string::npos);
    }
    EXPECT_EQ(tables::trunks.change_hook, &on_trunk_row_change);
    // The size check guards the two index reads below. As the newest entry comes first, section 2
    // at index 0 and section 1 at index 1 mean that 1 was entered before 2.
    ASSERT_GE(history.size(), 2u);
    EXPECT_NE(history[0].find("init_trunks:2"), std::string::npos) << history[0];
    EXPECT_NE(history[1].find("init_trunks:1"), std::string::npos) << history[1];
}

TEST_F(trunks, hook_posts_saved_trunks_and_removals_but_not_state_reports)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t t = add_trunk(d);
    init_trunks();
    // Start-up has posted one message for the trunk. Taking it here lets the checks below count
    // only what the hook posts.
    take_posted();
    table& rows = tables::trunks;

    // An editor sets many columns and saves once.
    rows.set(t, "reg_registrar", "sip.example", false, false);
    rows.set(t, "expires", "600", false, false);
    // The last two arguments are save and notify, and of the three writes only this one sets them.
    // The result is a single message 59 that already holds the values of the two earlier writes.
    rows.set(t, "reg_user", "u1", true, true);
    std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(types_of(posted), std::vector<int>{59});
    EXPECT_EQ(posted[0].field(114), "sip.example");
    EXPECT_EQ(posted[0].field(50), "600");

    // The server half's state reports are written without notify.
    rows.set(t, "status", "200", false, false);
    rows.set(t, "minor", "OK", false, false);
    rows.set(t, "staadr", "1.2.3.4", true, false);
    EXPECT_TRUE(take_posted().empty());

    // A row whose name was emptied counts as gone.
    rows.set(t, "name", "", true, true);
    posted = take_posted();
    // The row still exists at this point and only its name is empty, yet the hook posts 13, whose
    // only field is the trunk id.
    ASSERT_EQ(types_of(posted), std::vector<int>{13});
    EXPECT_EQ(posted[0].fields, (std::vector<std::pair<int, std::string>>{{85, id(t)}}));

    rows.set(t, "name", "back", true, true);
    // Getting its name back makes the trunk post again. That message is dropped so that the
    // removal below is seen alone.
    take_posted();
    rows.remove(t);
    posted = take_posted();
    ASSERT_EQ(types_of(posted), std::vector<int>{13});
    EXPECT_EQ(posted[0].field(85), id(t));
}

TEST_F(trunks, first_trunk_of_a_domain_brings_the_default_dial_plan)
{
    table& plans = tables::dial_plan;
    table& entries = tables::dial_plan_entry;
    const int32_t d = add_domain("pbx.example");
    const int32_t first = add_trunk(d);
    default_dial_plan(d, first);
    ASSERT_EQ(plans.size(), 1);
    const int32_t plan = plans.first();
    EXPECT_EQ(str(plans.get(plan, "name")), "Default");
    EXPECT_EQ(str(plans.get(plan, "domain")), id(d));
    // Three links tie the result together: the domain's default_dialplan names the plan, the
    // entry's id column also names the plan and not the entry itself, and the entry's trunk column
    // names the trunk that was passed in.
    EXPECT_EQ(str(tables::domains.get(d, "default_dialplan")), id(plan));
    ASSERT_EQ(entries.size(), 1);
    const int32_t entry = entries.first();
    EXPECT_EQ(str(entries.get(entry, "id")), id(plan));
    EXPECT_EQ(str(entries.get(entry, "preference")), "100");
    EXPECT_EQ(str(entries.get(entry, "pattern")), "*");
    EXPECT_EQ(str(entries.get(entry, "trunk")), id(first));
    EXPECT_TRUE(file_there("dial_plan_entry/" + id(entry) + ".xml"));
    EXPECT_TRUE(file_there("dial_plan/" + id(plan) + ".xml"));

    // The second trunk changes nothing.
    default_dial_plan(d, add_trunk(d));
    // The domain's default now names an existing plan, which is what stops a second one from being
    // made.
    EXPECT_EQ(plans.size(), 1);
    EXPECT_EQ(entries.size(), 1);

    // A default of another domain, kept for sharing, prevents a new plan; a
    // default that names no plan does not.
    const int32_t sharing = add_domain("sharing.example");
    tables::domains.set(sharing, "default_dialplan", shared_string(plan), true, false);
    default_dial_plan(sharing, add_trunk(sharing));
    // What counts is whether the named plan exists, not which domain owns it. The plan of
    // pbx.example therefore satisfies this domain and the count stays at 1, while 999 below names
    // no row and the count goes to 2.
    EXPECT_EQ(plans.size(), 1);
    const int32_t stale = add_domain("stale.example");
    tables::domains.set(stale, "default_dialplan", "999", true, false);
    default_dial_plan(stale, add_trunk(stale));
    EXPECT_EQ(plans.size(), 2);

    // A domain id without a row gets nothing (no row is made for it).
    default_dial_plan(4711, 1);
    EXPECT_EQ(plans.size(), 2);
    EXPECT_FALSE(tables::domains.exists(4711));
}

// True when text has the shape: 'x' a lower-case hex digit, 'v' one of
// "89ab", any other character itself.
bool has_shape(const std::string& text, const std::string& shape)
{
    // Equal lengths are required first, since the loop uses one index for both strings.
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // The shape letters x and v are reserved, so a shape cannot ask for them literally. A
        // digit such as the 4 in "4xxx" stands for itself, and upper-case hex digits fail.
        if (shape[i] == 'x' ? !hex : shape[i] == 'v' ? std::string("89ab").find(c) == std::string::npos : c != shape[i])
            return false;
    }
    return true;
}

TEST_F(trunks, uuids_are_random_version_4_in_urn_form)
{
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 1000; ++i) {
        const std::string u = str(make_uuid());
        // The length is 9 characters for "urn:uuid:" and 36 for the UUID with its four hyphens.
        ASSERT_EQ(u.size(), 45u);
        ASSERT_TRUE(has_shape(u, "urn:uuid:xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx")) << u;
        // After the 9-character prefix come 8, 4 and 4 digits with a hyphen behind each group, 19
        // characters in all. Index 28 is therefore the first digit of the fourth group, the one
        // marked v in the shape.
        variants.insert(u[9 + 19]);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(variants.size(), 4u) << "the variant digit takes all of 8, 9, a and b";

    struct case_ {
        uint32_t mask;
        uint32_t bits;
        const char* shape;
    } groups[] = {{0xffff, 0, "xxxx"}, {0x0fff, 0x4000, "4xxx"}, {0x3fff, 0x8000, "vxxx"}, {0, 0x1234, "1234"}};
    // The mask says which bits are random and the second value supplies the fixed ones. Mask
    // 0x3fff with 0x8000 gives 0x8000 to 0xbfff, so the first digit is 8, 9, a or b; mask 0 leaves
    // just 1234. Small values must keep their leading zeros, 0x0042 as "0042", or the length test
    // in has_shape fails.
    for (const case_& c : groups)
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(has_shape(str(random_hex_group(c.mask, c.bits)), c.shape)) << c.shape;
}

TEST_F(trunks, python_uuid_module_accepts_our_uuids)
{
    std::string input;
    for (int i = 0; i < 1000; ++i)
        input += str(make_uuid()) + "\n";
    // This needs python3 on the machine. The script cuts off the 9-character prefix, parses the
    // rest, and compares the module's own urn form with the whole line, so case and hyphens must
    // match as well. A failed assert ends it before the count is printed; the final 1000 shows
    // that no line was lost on the way.
    const peer::result r = peer::run(
        "python3 -c 'import sys, uuid\n"
        "n = 0\n"
        "for line in sys.stdin:\n"
        "    u = uuid.UUID(line.strip()[9:])\n"
        "    assert line.startswith(\"urn:uuid:\")\n"
        "    assert u.version == 4 and u.variant == uuid.RFC_4122, line\n"
        "    assert u.urn == line.strip(), line\n"
        "    n += 1\n"
        "print(n)'",
        input);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "1000\n");
}

} // namespace

} // namespace trunks_test_cpp
