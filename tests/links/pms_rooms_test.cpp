/*
 * Checks what a check-in, a check-out and a room move do to an extension: its settings, its
 * mailbox, its message rows, the audit lines and the phone resyncs. The functions are called
 * directly with the fixture's domain and room numbers, without a connection. Outside effects are
 * read from accounts_test::calls, a shared list that a test clears before the step it wants to
 * count. Audit lines are not cleared with it, so their counts add up over a test.
 */
#include "links/pms/pms_rooms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "pms_fixture.h"

namespace pms_rooms_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

TEST(pms_split_name, names_split_into_first_names_and_last_name)
{
    struct case_ {
        const char* full;
        const char* first;
        const char* last;
    };
    // The last word is the last name and the words before it are the first names, joined by single
    // blanks. A single word is a last name.
    const case_ cases[] = {
        {"  Alpha   Beta    Gamma ", "Alpha Beta", "Gamma"},
        {"Gamma", "", "Gamma"},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const case_& c : cases) {
        // Filled with "x" beforehand, so that an output left untouched would show up where an
        // empty string is expected.
        std::string first = "x", last = "x";
        pms_split_name(c.full, first, last);
        EXPECT_EQ(first, c.first) << c.full;
        EXPECT_EQ(last, c.last) << c.full;
    }
}

// The room extensions of the fixture with message rows owned by them.
class pms_rooms : public pms_fixture {
protected:
    void SetUp() override
    {
        pms_fixture::SetUp();
        // Puts each message lamp update into the call list, where called() can count it per
        // account.
        accounts_neighbours.mwi_update = [](int32_t account) {
            accounts_test::record("mwi_update " + std::to_string(account));
        };
    }
    static int32_t add_message(int32_t account)
    {
        const int32_t row = tables::messages.create(false);
        // The owner is kept as the account id in text form, which is why the tests compare the
        // column with std::to_string of a room.
        tables::messages.set(row, "user", shared_string(account), true, false);
        return row;
    }
    static std::string setting(int32_t account, const char* column)
    {
        return str(get_account_setting(account, shared_string(column)));
    }
    static void set(int32_t account, const char* column, const char* value)
    {
        set_account_setting(account, shared_string(column), shared_string(value));
    }
    // Counts only lines that match in full, so account 1 is not mixed up with account 10.
    static int resyncs(int32_t account)
    {
        const std::string line = "phones " + std::to_string(account);
        return int(std::count(accounts_test::calls.begin(), accounts_test::calls.end(), line));
    }
    static int called(const std::string& line)
    {
        return int(std::count(accounts_test::calls.begin(), accounts_test::calls.end(), line));
    }
};

// First name, last name, mailbox and checked-in state are compared together, and one difference is
// enough to write all four again.
TEST_F(pms_rooms, a_check_in_writes_only_what_differs)
{
    pms_check_in_station(domain, "Ann Lee", "101");
    EXPECT_EQ(audits(room101), (std::vector<std::string>{"Setting name from UHLL", "Enable mailbox from UHLL",
                                                         "Room check in from UHLL"}));
    EXPECT_EQ(setting(room101, "first_name"), "Ann");
    EXPECT_EQ(setting(room101, "display_name"), "Lee");
    EXPECT_EQ(setting(room101, "mb_enable"), "true");
    EXPECT_EQ(setting(room101, "checked_in"), "true");
    const int resynced = resyncs(room101);
    // Checked as at least one, since the exact number of resyncs is not part of what the check-in
    // promises.
    EXPECT_GE(resynced, 1);

    // The same guest again: nothing.
    accounts_test::calls.clear();
    pms_check_in_station(domain, "Ann Lee", "101");
    // The three audit lines of the first check-in are still there, and no new one has come.
    EXPECT_EQ(audits(room101).size(), 3u);
    EXPECT_EQ(resyncs(room101), 0);

    // Only the mailbox differs: all four again, and a resync.
    set(room101, "mb_enable", "false");
    accounts_test::calls.clear();
    pms_check_in_station(domain, "Ann Lee", "101");
    // Three lines from the first check-in and three from this one. The name lines are written
    // again although the name is the same.
    EXPECT_EQ(audits(room101).size(), 6u);
    EXPECT_EQ(setting(room101, "mb_enable"), "true");
    EXPECT_GE(resyncs(room101), 1);
}

// Audit lines from index before onward belong to the check-out. The reset comes first, then the
// mailbox and the room state are written. Lines in between are allowed, which is why the last two
// are found from the end.
TEST_F(pms_rooms, a_check_out_resets_the_room)
{
    pms_check_in_station(domain, "Ann Lee", "101");
    const int32_t message = add_message(room101);
    const std::size_t before = audits(room101).size();
    accounts_test::calls.clear();
    pms_check_out_station(domain, "101", "101");
    const std::vector<std::string> all = audits(room101);
    ASSERT_GE(all.size(), before + 3);
    EXPECT_EQ(all[before], "Reset extension settings from UHLL");
    EXPECT_EQ(all[all.size() - 2], "Disable mailbox from UHLL");
    EXPECT_EQ(all.back(), "Room check out from UHLL");
    EXPECT_FALSE(tables::messages.exists(message)) << "the voicemail goes with the reset";
    EXPECT_EQ(setting(room101, "mb_enable"), "false");
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_EQ(setting(room101, "first_name"), "") << "the personal settings are reset";
    EXPECT_GE(resyncs(room101), 1);
}

// The log lines are written even though the room does not exist, so they tell that a request came,
// not that it was carried out. No audit line may appear under account 0 either.
TEST_F(pms_rooms, unknown_rooms_change_nothing)
{
    test_support::log_capture log(log_category_bill, 9);
    pms_check_in_station(domain, "Ann Lee", "999");
    pms_check_out_station(domain, "999", "999");
    pms_set_access_level(domain, "999", "2");
    EXPECT_TRUE(log.has("6 PMS: checking in station 999 with name Ann Lee, voice mail enabled")) << log.all();
    EXPECT_TRUE(log.has("6 PMS: checking out station 999 at room 999, voice mail disabled")) << log.all();
    EXPECT_TRUE(audits(0).empty());

    set(room101, "checked_in", "true");
    set(room101, "access_level", "3");
    const int32_t message = add_message(room101);
    accounts_test::calls.clear();
    // A move needs both rooms. With an unknown new room the guest, the messages and the access
    // level stay in 101; with an unknown old room 101 is not written to.
    pms_move_guest(domain, "101", "999", "Ann Lee");
    pms_move_guest(domain, "999", "101", "Ann Lee");
    EXPECT_EQ(setting(room101, "checked_in"), "true");
    EXPECT_EQ(setting(room101, "access_level"), "3");
    EXPECT_EQ(str(tables::messages.get(message, "user")), std::to_string(room101));
    EXPECT_TRUE(audits(room101).empty());
    EXPECT_EQ(resyncs(room101), 0);
}

// A check-out deletes the messages of a room, so they must have left 101 before it is reset. The
// message of room 103 shows that only the old room's rows are moved.
TEST_F(pms_rooms, a_move_takes_messages_and_access_level_along)
{
    pms_check_in_station(domain, "Ann Lee", "101");
    set(room101, "access_level", "2");
    const int32_t first = add_message(room101), second = add_message(room101);
    const int32_t others = add_message(room103);
    pms_move_guest(domain, "101", "102", "Ann Lee");
    EXPECT_EQ(str(tables::messages.get(first, "user")), std::to_string(room102));
    EXPECT_EQ(str(tables::messages.get(second, "user")), std::to_string(room102));
    EXPECT_EQ(str(tables::messages.get(others, "user")), std::to_string(room103));
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_EQ(setting(room102, "checked_in"), "true");
    EXPECT_EQ(setting(room102, "display_name"), "Lee");
    EXPECT_EQ(setting(room102, "access_level"), "2");
    // One lamp update for the new room covers both messages.
    EXPECT_EQ(called("mwi_update " + std::to_string(room102)), 1);
}

// The parking value is never an account id, even when the number of
// accounts equals the old room's id.
TEST_F(pms_rooms, parked_messages_survive_when_the_count_matches_the_id)
{
    const int32_t count = tables::users.size();
    const int32_t old_room = room103;
    // The test proves something only while this holds. If the fixture gets another account, this
    // line fails instead of letting the test pass without checking the case.
    ASSERT_EQ(old_room, count) << "the fixture's last account has the id of the count";
    const int32_t message = add_message(old_room);
    pms_move_guest(domain, "103", "101", "Ann Lee");
    EXPECT_EQ(str(tables::messages.get(message, "user")), std::to_string(room101));
}

} // namespace

} // namespace pms_rooms_test_cpp
