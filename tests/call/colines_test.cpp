/*
 * Exercises how a CO line is picked for a call, how a seizure ends, and how a trunk's lines follow
 * a typed list. The fixture gives each test a domain, two trunks, a fixed clock and a recorder in
 * place of the admin notice, so expected results are exact strings and row ids. Tests build lines
 * as a colines row plus a users account that points to it, call the function under test, then read
 * back the columns and the recorded calls. State shared through global tables, hooks and the clock
 * has to be set up before the call that reads it.
 */
#include "call/dialplan/colines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "wiring_snapshot.h"
#include "web/web_session.h"

namespace colines_test_cpp {

using namespace pbx;
using call_test::calls;
using call_test::record;
using call_test::ss;
using call_test::str;

namespace {

// Clock ticks in one second. The stamps below are formed by adding and subtracting multiples of
// it.
constexpr int64_t second = 1'000'000'000;

// A counter value as a seizure stamps it: 16 hex digits, least significant
// byte first.
std::string stamp(int64_t ticks)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte order is little-endian, but within a byte the high digit comes first: 0x1234 ticks
    // give "3412" followed by twelve zeros. The unsigned cast keeps the shift free of sign
    // extension.
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = (uint64_t(ticks) >> (8 * i)) & 0xff;
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Fixture whose helpers hide the account and row bookkeeping, so that a test states just the
// columns it cares about.
class colines_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since the hooks, rows and clock value below are laid on top
        // of it.
        routing_fixture::SetUp();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            record("notify " + std::to_string(domain) + " " + std::to_string(setting) + " " + str(subject) + " | " +
                   str(body));
        };
        // Names stay as typed, so line names read back as given.
        db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
        d_ = domain("example.com");
        trunk_ = trunk(d_, {{"name", "carrier"}});
        other_trunk_ = trunk(d_, {{"name", "second"}});
        // Far enough from zero that a stamp 100 s in the past is still a positive tick count.
        call_test::clock_ticks = 1000 * second;
    }

    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    // A CO line of the trunk with its account; returns the colines row.
    int32_t line(int32_t trunk, const std::string& name, const std::map<std::string, std::string>& values = {})
    {
        // The account is made first because the colines row is reached through it. The trunk is
        // written after the given values, so a "trunk" entry among them would be overwritten.
        const int32_t account = add_account(d_, "colines", name);
        const int32_t row = type_row(account);
        set_row(tables::colines, row, values);
        tables::colines.set(row, "trunk", shared_string(trunk), false, false);
        return row;
    }

    static int32_t account_of(int32_t line)
    {
        // Both columns are needed for the match: the id is a row number within the table of the
        // account's type, so the number alone could also fit an account of another type.
        return tables::users.find2("id", shared_string(line), "type", "colines");
    }

    // allocate_coline with a request URI, To and Contact.
    int32_t allocate(int32_t trunk, const char* excluded, bool* chosen = nullptr, int32_t account = 0,
                     const char* request_uri = "sip:202@example.com", const char* to = "<sip:202@example.com>",
                     const char* contact = "<sip:carrier@192.0.2.1>")
    {
        // Starts at -1, which no test expects, so a result of 0 shows that allocate_coline wrote
        // it. The line number alone does not tell success from refusal, as both can give 0; tests
        // that care pass chosen.
        int32_t out = -1;
        const bool ok = allocate_coline(trunk, ss(excluded), out, account, sip_uri::from_text(ss(request_uri)),
                                        name_addr::from_text(ss(to)), name_addr::from_text(ss(contact)));
        if (chosen)
            *chosen = ok;
        return out;
    }

    // Row ids that stay 0 until SetUp creates the rows.
    int32_t d_ = 0;
    int32_t trunk_ = 0;
    // Lies in the same domain as trunk_, to show which operations stop at the trunk and which
    // reach past it.
    int32_t other_trunk_ = 0;
    // Built with the fixture object, hence before SetUp puts the recorder into notify_admin, and
    // destroyed after TearDown.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

} // namespace

TEST_F(colines_test, a_trunk_without_lines_always_gives_line_0)
{
    bool chosen = false;
    EXPECT_EQ(allocate(trunk_, "i", &chosen), 0);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(allocate(trunk_, "o", &chosen), 0);
    EXPECT_TRUE(chosen);
}

TEST_F(colines_test, the_direction_leaves_out_lines_of_the_other_type_and_identification_wins)
{
    // Creation order matters to the expected values. With "i" left out, 704 is passed over and 705
    // is the first fit; with "o" left out, 704 itself is first. 707 comes last, so its being
    // chosen cannot be an effect of order.
    const int32_t incoming = line(trunk_, "704", {{"type", "i"}});
    const int32_t both = line(trunk_, "705", {{"type", ""}});
    const int32_t outgoing = line(trunk_, "706", {{"type", "o"}});
    const int32_t named = line(trunk_, "707", {{"in", "line"}, {"iv", "2"}});
    (void)outgoing;

    struct case_ {
        const char* label;
        const char* excluded;
        const char* ih;
        const char* request_uri;
        const char* to;
        const char* contact;
        int32_t expected;
    };
    const case_ cases[] = {
        {"outgoing call", "i", "", "sip:202@example.com", "<sip:202@example.com>", "<sip:c@192.0.2.1>", both},
        {"incoming, no identification", "o", "", "sip:202@example.com", "<sip:202@example.com>",
         "<sip:c@192.0.2.1>", incoming},
        {"request URI line=2", "o", "", "sip:202@example.com;line=2", "<sip:202@example.com>", "<sip:c@192.0.2.1>",
         named},
        {"request URI line=3", "o", "", "sip:202@example.com;line=3", "<sip:202@example.com>", "<sip:c@192.0.2.1>",
         incoming},
        {"ih to: To URI line=2", "o", "to", "sip:202@example.com", "<sip:202@example.com;line=2>",
         "<sip:c@192.0.2.1>", named},
        {"ih to: request URI is not looked at", "o", "to", "sip:202@example.com;line=2", "<sip:202@example.com>",
         "<sip:c@192.0.2.1>", incoming},
        {"ih contact: Contact URI line=2", "o", "contact", "sip:202@example.com", "<sip:202@example.com>",
         "<sip:c@192.0.2.1;line=2>", named},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        // The same row serves all cases, so the column is written each time, the empty value
        // included; otherwise a case would inherit the setting of the one before.
        tables::colines.set(named, "ih", c.ih, false, false);
        bool chosen = false;
        EXPECT_EQ(allocate(trunk_, c.excluded, &chosen, 0, c.request_uri, c.to, c.contact), c.expected);
        EXPECT_TRUE(chosen);
    }
}

TEST_F(colines_test, a_valid_seizure_of_the_account_comes_first_on_any_trunk)
{
    const int32_t user = extension(d_, "201");
    line(trunk_, "701");
    // The seizure is 30 s old, within the 60 s limit, and lies on the other trunk, while 701 is
    // free on the trunk asked for. Getting this line therefore shows that the seizure goes before
    // the trunk.
    const int32_t seized = line(other_trunk_, "709",
                                {{"user", std::to_string(user)}, {"ts", stamp(call_test::clock_ticks - 30 * second)}});
    EXPECT_EQ(allocate(trunk_, "i", nullptr, user), seized);
    // Allocation leaves the seizure in place, which the second half of the test relies on.
    EXPECT_EQ(column(tables::colines, seized, "user"), std::to_string(user));

    // Once the seizure has run out the line is released and the trunk's own
    // line is chosen.
    call_test::clock_ticks += 60 * second;
    // The seizure is now 90 s old. Clearing the record here leaves just the busy-lamp update
    // caused by the release.
    calls.clear();
    EXPECT_NE(allocate(trunk_, "i", nullptr, user), seized);
    EXPECT_EQ(column(tables::colines, seized, "user"), "");
    EXPECT_EQ(calls, std::vector<std::string>{"dialog_state " + std::to_string(account_of(seized))});
}

TEST_F(colines_test, no_free_line_refuses_and_asks_for_the_notice_when_the_trunk_sends_mail)
{
    // No line fits an outgoing call: 701 is held by a leg, and 702 and 703 have the type that is
    // left out. 703 is otherwise free, so the type alone rules it out.
    const int32_t busy = line(trunk_, "701", {{"leg", "12"}});
    line(trunk_, "702", {{"type", "i"}, {"user", "99"}, {"ts", stamp(call_test::clock_ticks)}});
    line(trunk_, "703", {{"type", "i"}});
    (void)busy;

    // Starts true so that the refusal has to be written to be seen.
    bool chosen = true;
    EXPECT_EQ(allocate(trunk_, "i", &chosen), 0);
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(calls.empty()) << "send_email is not set";

    tables::trunks.set(trunk_, "send_email", "true", false, false);
    EXPECT_EQ(allocate(trunk_, "i", &chosen), 0);
    EXPECT_FALSE(chosen);
    ASSERT_EQ(calls.size(), 1u);
    // The notice names all three lines, the free 703 too, with the type after a colon where there
    // is one. The expected text goes through wrap_text as well, so the comparison does not depend
    // on where lines break.
    const std::string body =
        str(wrap_text(ss("All lines 701 702:i 703:i are busy. This is a notification email. Do not reply.")));
    EXPECT_EQ(calls[0], "notify " + std::to_string(d_) + " 48 CO-line allocation failed on trunk carrier | " + body);
}

TEST_F(colines_test, a_seizure_expires_after_the_timeout_or_when_stamped_in_the_future)
{
    const int64_t now = call_test::clock_ticks;
    struct case_ {
        const char* label;
        std::string ts;
        bool expired;
    };
    // The age is rounded to whole seconds and then has to exceed 60, so the edge lies at 60.5 s
    // and not at 60. A stamp that cannot be read as 16 hex digits counts as expired, which keeps a
    // damaged row from blocking its line for good.
    const case_ cases[] = {
        {"61 s old", stamp(now - 61 * second), true},
        {"60 s old", stamp(now - 60 * second), false},
        {"60.4 s old rounds to 60", stamp(now - 60 * second - 400'000'000), false},
        {"60.5 s old rounds to 61", stamp(now - 60 * second - 500'000'000), true},
        {"just now", stamp(now), false},
        {"stamped later than now", stamp(now + 5 * second), true},
        {"all bits set", "ffffffffffffffff", true},
        {"empty", "", true},
        {"not hex", "zzzzzzzzzzzzzzzz", true},
        {"odd length", stamp(now) + "0", true},
        {"too short", stamp(now).substr(0, 14), true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        // The index in the table makes the names differ, from "700" to "7010", so no two cases
        // compete for one account name.
        const int32_t l = line(trunk_, std::string("70") + std::to_string(&c - cases),
                               {{"user", "99"}, {"ts", c.ts}});
        calls.clear();
        // The check also acts: on expiry it clears user and ts and causes one recorded call, and
        // otherwise it leaves the row untouched.
        EXPECT_EQ(coline_check_seize_timeout(l), c.expired);
        EXPECT_EQ(column(tables::colines, l, "user"), c.expired ? "" : "99");
        EXPECT_EQ(column(tables::colines, l, "ts"), c.expired ? "" : c.ts);
        EXPECT_EQ(calls.size(), c.expired ? 1u : 0u);
    }

    // The timeout is the system setting.
    setting(129, "120");
    // At 100 s this would have expired under the 60 s used above, so the false result shows that
    // the new limit of 120 s is read at the time of the check.
    const int32_t l = line(trunk_, "799", {{"user", "99"}, {"ts", stamp(now - 100 * second)}});
    EXPECT_FALSE(coline_check_seize_timeout(l));
}

TEST_F(colines_test, update_colines_keeps_retypes_deletes_and_creates_lines)
{
    // Both lines start as type "o", so the kept line has to lose its type while the other has to
    // go.
    const int32_t l701 = line(trunk_, "701", {{"type", "o"}});
    const int32_t l703 = line(trunk_, "703", {{"type", "o"}});
    const int32_t a701 = account_of(l701);
    const int32_t a703 = account_of(l703);
    const int32_t other = line(other_trunk_, "801");

    shared_string list;
    shared_string permission;
    coline_accounts_of_trunk(trunk_, list, permission);
    // A list item is the line's name, with a colon and the type if the type is not empty; items
    // are separated by one space.
    EXPECT_EQ(str(list), "701:o 703:o");

    web_session session;
    session.type = 0;
    session.vars[ss("domain")] = shared_string(d_);
    accounts_neighbours.session_type = [](const web_session& s) { return int(s.type); };
    accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) { return s.get(name); };
    accounts_neighbours.set_session_variable = [](web_session& s, const shared_string& name,
                                                  const shared_string& value) { s.set(name, value); };

    test_support::log_capture log(log_category_trunk, 9);
    log_set_domain_level(d_, log_category_trunk, "7");
    // Room for the entries counted further down.
    log_domain_store(d_).max_count = 100;
    // Uneven blanks and the repeated 702:i are deliberate: the item is created once, and 701
    // without a suffix resets the type to empty.
    update_colines(trunk_, ss("  702:i 701   702:i "), ss("perm"), session);

    // The same account still points to the row, so the line was changed in place and not deleted
    // and made anew.
    EXPECT_EQ(account_of(l701), a701);
    EXPECT_EQ(column(tables::colines, l701, "type"), "");
    EXPECT_EQ(column(tables::users, a701, "dialog_subscribe"), "perm");
    EXPECT_FALSE(tables::users.exists(a703));
    EXPECT_FALSE(tables::colines.exists(l703));
    EXPECT_TRUE(tables::colines.exists(other));

    coline_accounts_of_trunk(trunk_, list, permission);
    EXPECT_EQ(str(list), "701 702:i");
    EXPECT_EQ(str(permission), "perm");
    const int32_t a702 = find_account(d_, ss("702"));
    // Stops the test here if there is no account, because the id is used as a row number below.
    ASSERT_GT(a702, 0);
    const int32_t l702 = tables::users.get(a702, "id").to_int();
    EXPECT_EQ(column(tables::colines, l702, "trunk"), std::to_string(trunk_));
    EXPECT_EQ(column(tables::colines, l702, "type"), "i");
    EXPECT_EQ(column(tables::users, a702, "dialog_subscribe"), "perm");
    EXPECT_EQ(str(tables::users.get(a702, "type")), "colines");

    EXPECT_TRUE(log.has("7 CO-line 701 already exists")) << log.all();
    EXPECT_TRUE(log.has("7 Erasing CO-line 701 from the list")) << log.all();
    EXPECT_TRUE(log.has("7 Deleting CO-line 703 (user = " + std::to_string(a703) + ") from the system"))
        << log.all();
    EXPECT_TRUE(log.has("7 coline 702 is being created, size = 1")) << log.all();
    // One entry for each step: found, taken off the list, deleted, created. A second creation of
    // 702 would make it more.
    EXPECT_EQ(domain_log(d_, log_category_trunk, 7).size(), 4u);

    // A name given twice: the first item matches the line, the second
    // cannot be created and stops the list.
    log.clear();
    // The items 701:i and 701:o differ as text, so they are not merged as the repeated 702:i was.
    // 702 is missing from this list and is still deleted, although the creation of 799 is never
    // reached.
    update_colines(trunk_, ss("701:i 701:o 799"), ss(""), session);
    EXPECT_TRUE(log.has("4 Could not create CO line 701")) << log.all();
    EXPECT_EQ(find_account(d_, ss("799")), 0);
    EXPECT_FALSE(tables::users.exists(a702));
    coline_accounts_of_trunk(trunk_, list, permission);
    EXPECT_EQ(str(list), "701:i");

    // An empty list removes every line of the trunk, and only of the trunk.
    update_colines(trunk_, ss(""), ss(""), session);
    coline_accounts_of_trunk(trunk_, list, permission);
    EXPECT_EQ(str(list), "");
    EXPECT_FALSE(tables::users.exists(a701));
    EXPECT_TRUE(tables::colines.exists(other));
}

TEST_F(colines_test, lines_without_an_account_are_left_alone_and_listed_by_nobody)
{
    // A row with a trunk but no users row. The name is kept with the account, so this line has
    // none to be listed or matched by.
    const int32_t orphan = add_row(tables::colines, {{"trunk", std::to_string(trunk_)}, {"type", "o"}});
    line(trunk_, "701", {{"type", "i"}});
    shared_string list;
    shared_string permission;
    coline_accounts_of_trunk(trunk_, list, permission);
    EXPECT_EQ(str(list), "701:i");
    web_session session;
    update_colines(trunk_, ss(""), ss(""), session);
    EXPECT_TRUE(tables::colines.exists(orphan));
    // A free orphan line still carries calls.
    EXPECT_EQ(allocate(trunk_, "i"), orphan);
}

TEST_F(colines_test, wiring_hands_the_keep_alive_check_and_the_trunk_settings_to_the_co_lines)
{
    // Has to come before wire_call, to take the hooks as they are before wiring.
    const call_test::neighbour_snapshot saved;
    wire_call();

    // One second past the limit, so the check has to release it.
    const int32_t expired = line(trunk_, "701", {{"user", "99"}, {"ts", stamp(call_test::clock_ticks - 61 * second)}});
    coline_check_seize_timeout(expired);
    EXPECT_EQ(column(tables::colines, expired, "user"), "");

    web_session session;
    // Called through the hook and not by name, so the deleted row shows that the hook leads to the
    // code that updates the lines.
    accounts_neighbours.update_colines(trunk_, ss(""), ss(""), session);
    EXPECT_FALSE(tables::colines.exists(expired));
}

} // namespace colines_test_cpp
