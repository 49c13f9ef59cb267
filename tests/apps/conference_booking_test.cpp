// Booked conferences: making a booking (PINs, times, refusals, dial-outs),
// its status over time, planning again at start-up and deleting it; the
// iCalendar meeting requests and download, read back by python3-icalendar
// and python3's e-mail package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "apps/wire.h"
#include "mail/groupware/groupware_neighbours.h"
#include "web/forms/neighbours.h"
#include "core/logging.h"
#include "crypto/hash.h"
#include "messaging_fixture.h"
#include "support/log_capture.h"

namespace conference_booking_test_cpp {

using namespace messaging_test;
using pbx::tables::schedules;

// 2027-03-15 09:30 and 21:30 UTC.
constexpr uint32_t at_0930 = 1805103000;
constexpr uint32_t at_2130 = 1805146200;

// Holds the hook that was installed before the fixture's own one. SetUp fills it while it is null
// and not again, because saving a replacement still in place would make that replacement call
// itself without end.
uint32_t (*utc_get_time)(const char*, const pbx::plat::broken_time&) = nullptr;

// Fixture for a moderator, extension 41, whose clock runs one hour ahead of UTC, and a room 801 of
// type "scheduled". The outward hooks are replaced: planned() shows what still waits in the
// wake-up list, placed() what was handed over for calling. The tests therefore check dial-outs as
// plain strings and no call is made.
class booking : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        // The path is relative, so it lies under the working directory. Recording names such as
        // "recordings/conference1234.wav" resolve against it, and the removal test could not write
        // its file without the directory.
        std::filesystem::create_directories("recordings");
        if (utc_get_time == nullptr)
            utc_get_time = pbx::accounts_neighbours.get_time;
        // The moderator lives one hour east of UTC.
        pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("east"); };
        // Wraps the saved hook and moves only the zone "east": 10:30 there is first read as
        // 1805106600, then lowered by 3600 to 1805103000, which is 09:30 UTC. A result of 0 stands
        // for an unreadable time and must stay 0; subtracting from it would wrap round to
        // 4294963696, a seemingly valid time.
        pbx::accounts_neighbours.get_time = [](const char* zone, const pbx::plat::broken_time& local) {
            const uint32_t utc = utc_get_time(zone, local);
            return std::string(zone) == "east" && utc != 0 ? utc - 3600 : utc;
        };
        // Numbers come back unchanged, so the dial-out strings can be compared with the very
        // digits a test passed in, such as 201.
        pbx::db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
        // The list is a function static and outlives a test, so entries from the test before must
        // go first.
        placed().clear();
        // Records a call as "kind account number extra", for example "conf_join", the moderator's
        // id, "203" and the booking's row id. The three unnamed strings are left out of the
        // record, so no test here checks them.
        pbx::apps_neighbours.caller_start_scheduled = [](const shared_string& kind, int32_t account,
                                                        const shared_string&, const shared_string&,
                                                        const shared_string&, const shared_string& number,
                                                        const shared_string& extra) {
            placed().push_back(str(kind) + " " + num(account) + " " + str(number) + " " + str(extra));
        };
        moderator_ = extension("41", {{"email_address", "Mo <mo@a.example.com>; other@a.example.com"}});
        room_ = account(d_, "conferences", "801", {{"name", "Blue"}, {"type", "scheduled"}});
        pbx::scheduled_calls_load();
    }
    void TearDown() override
    {
        // The wake-up list is global to the process, so bookings left by a test would show up in
        // the next one's planned(). The entry's extra is the booking's row id; together with
        // account and kind it names what to remove. This runs before the base class takes down its
        // own state.
        for (const auto& entry : pbx::scheduled_calls_list())
            pbx::scheduled_calls_remove(entry.second.account, entry.second.kind, entry.second.extra.to_int());
        messaging_fixture::TearDown();
    }
    // The recording hook captures nothing, so it needs a place it can reach without the fixture
    // object. The returned reference lets callers both append and clear.
    static std::vector<std::string>& placed()
    {
        static std::vector<std::string> list;
        return list;
    }
    // The conference settings sit in a table of their own. The account's row in the users table
    // gives the row id there through its "id" column, so passing the account id straight to the
    // conferences table would address the wrong row.
    static void room_field(int32_t room, const std::string& name, const std::string& value)
    {
        pbx::tables::conferences.set(pbx::tables::users.get(room, "id").to_int(), text(name), text(value), false,
                                     false);
    }
    // Books "Weekly" with recording off. Date and times are in the moderator's zone, so "10:30" is
    // stored as 09:30 UTC. An empty moderator selects extension 41; a test that wants none must
    // pass "0". Returns the new row's id, or 0 when the booking was refused.
    int32_t create(const std::string& date, const std::string& start, const std::string& end,
                   const std::string& emails = "", const std::string& numbers = "",
                   const std::string& initiate = "false", const std::string& room_name = "801",
                   const std::string& moderator = "")
    {
        return pbx::conference_create(text(moderator.empty() ? num(moderator_) : moderator), text(room_name),
                                      text(date), text(start), text(end), text("Weekly"), text(emails),
                                      text(numbers), shared_string("false"), shared_string(), shared_string(),
                                      text(initiate));
    }
    static std::string col(int32_t row, const char* name) { return str(schedules.get(row, name)); }
    // The list keeps due times in milliseconds, while bookings store seconds; dividing by 1000
    // makes the two comparable. One booking with two numbers gives two strings that differ only in
    // the number.
    static std::vector<std::string> planned()
    {
        std::vector<std::string> out;
        for (const auto& [due, entry] : pbx::scheduled_calls_list())
            out.push_back(num(int64_t(due / 1000)) + " " + str(entry.kind) + " " + num(entry.account) + " " +
                          str(entry.number) + " " + str(entry.extra));
        return out;
    }

    int32_t moderator_ = 0;
    int32_t room_ = 0;
};

TEST_F(booking, a_booking_gets_unused_pins_of_the_room_s_length_and_the_moderator_s_times)
{
    struct length_case {
        const char* length;
        size_t digits;
    };
    std::vector<std::string> pins;
    // An empty length and the too short "3" both fall back to six digits, whereas "4" and "9" are
    // taken as they are. The four rounds add to the same table, so the uniqueness check below
    // covers eight PINs from bookings of differing lengths.
    for (const length_case& c : {length_case{"", 6}, {"3", 6}, {"4", 4}, {"9", 9}}) {
        SCOPED_TRACE(c.length);
        room_field(room_, "length", c.length);
        const int32_t b = create("3/15/27", "10:30", "11:30");
        ASSERT_NE(b, 0);
        for (const char* column : {"upin", "mpin"}) {
            EXPECT_EQ(col(b, column).size(), c.digits);
            EXPECT_EQ(col(b, column).find_first_not_of("0123456789"), std::string::npos);
            pins.push_back(col(b, column));
        }
        EXPECT_EQ(col(b, "start"), num(at_0930));
        EXPECT_EQ(col(b, "end"), num(at_0930 + 3600));
        EXPECT_EQ(col(b, "status"), "pending");
        EXPECT_EQ(col(b, "id"), num(room_));
        EXPECT_EQ(col(b, "moderator"), num(moderator_));
    }
    // std::unique drops only neighbouring duplicates, hence the sort. It returns the end of the
    // range exactly when no two PINs are equal, whether they are user or moderator PINs.
    std::sort(pins.begin(), pins.end());
    EXPECT_EQ(std::unique(pins.begin(), pins.end()), pins.end());
}

// PINs are unique over the bookings of all rooms. With every four-digit PIN
// taken by another room's bookings, a booking of a four-digit room gives
// up after its twenty draws, with a log line and no row, instead of
// sharing a PIN (and with it the other booking's room and recording).
TEST_F(booking, a_booking_fails_when_every_pin_of_its_length_is_taken)
{
    test_support::log_capture log(pbx::log_category_app);
    room_field(room_, "length", "4");
    const int32_t other_room = account(d_, "conferences", "802", {{"type", "scheduled"}});
    // Pads to four digits, so 7 becomes "0007". The loop below gives row 10000 + n / 2 the PINs n
    // and n + 1: n = 9998 fills row 14999 with "9998" and "9999", n = 0 fills row 10000 with
    // "0000" and "0001". These 5,000 rows use up all 10,000 PINs.
    const auto four = [](int n) {
        std::string pin = std::to_string(n);
        return std::string(4 - pin.size(), '0') + pin;
    };
    // Rows written from the highest id down: the table stores its next id
    // once, not once a row.
    for (int n = 9998; n >= 0; n -= 2)
        set_columns(schedules, 10000 + n / 2, {{"id", num(other_room)}, {"upin", four(n)}, {"mpin", four(n + 1)}});
    // Counted after the table is filled, so the comparison after the failed booking shows that it
    // left no half-made row behind.
    const int32_t rows = schedules.size();

    EXPECT_EQ(create("3/15/27", "10:30", "11:30"), 0);
    EXPECT_TRUE(log.has("5 Setup conference: No unused PIN found")) << log.all();
    EXPECT_EQ(schedules.size(), rows);

    // Five-digit PINs are all free: the room books again once it asks for
    // them.
    room_field(room_, "length", "5");
    const int32_t b = create("3/15/27", "10:30", "11:30");
    ASSERT_NE(b, 0);
    EXPECT_EQ(col(b, "mpin").size(), 5u);
}

TEST_F(booking, times_are_read_on_the_twelve_hour_clock)
{
    struct time_case {
        const char* date;
        const char* time;
        uint32_t utc;
    };
    // Without a suffix the hour is taken as written, and a lone "p" counts as PM. Twelve is the
    // special hour: 12:30 PM is three hours after 09:30, and 12:30 am is 00:30, nine hours before
    // it. A result of 0 means refused: hour 24, 30 February, a date without slashes, an empty
    // time, or the year 1999. GMT passes the fixture's time hook unshifted.
    const time_case cases[] = {
        {"3/15/27", "9:30", at_0930},         {"3/15/2027", "9:30:00", at_0930},
        {"3/15/27", "9:30PM", at_2130},       {"3/15/27", "9:30p", at_2130},
        {"3/15/27", "12:30 PM", at_0930 + 3 * 3600}, {"3/15/27", "12:30 am", at_0930 - 9 * 3600},
        {"3/15/27", "24:00", 0},              {"2/30/27", "9:30", 0},
        {"15", "9:30", 0},                    {"3/15/27", "", 0},
        {"3/15/1999", "9:30", 0},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        EXPECT_EQ(pbx::parse_conference_time(shared_string("GMT"), text(c.date), text(c.time)), c.utc);
    }
}

TEST_F(booking, refused_bookings_log_why_and_leave_no_row)
{
    test_support::log_capture log(pbx::log_category_app);
    struct refusal {
        std::string moderator, room, date, line;
    };
    // An empty moderator here means extension 41, so the rows after the first fail for the room or
    // the date alone. Room "41" does exist but is an extension, which is a different refusal from
    // an unknown name.
    const refusal cases[] = {
        {"0", "801", "3/15/27", "5 Creating conference: User not found"},
        {"", "nope", "3/15/27", "5 Conference room nope not found"},
        {"", "41", "3/15/27", "5 Account 41 is not a conference"},
        {"", "801", "15", "5 Setup conference: Time specification not okay"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, a line logged by an earlier case could satisfy the check of a later one.
        log.clear();
        EXPECT_EQ(create(c.date, "9:30", "10:30", "", "", "false", c.room, c.moderator), 0);
        EXPECT_TRUE(log.has(c.line)) << log.all();
        EXPECT_EQ(schedules.size(), 0);
    }
}

TEST_F(booking, dial_outs_are_planned_at_the_start_and_again_after_a_restart)
{
    // The number list is split at blanks and tabs, and surplus ones give no empty numbers: " 201\t
    // 202 " yields just 201 and 202. The "true" asks for the dial-outs; the default of create() is
    // "false".
    const int32_t b = create("3/15/27", "10:30", "11:30", "", " 201\t 202 ", "true");
    ASSERT_NE(b, 0);
    // The due time is the start in UTC, and the extra is the booking's row id, which is what later
    // ties a planned call to its booking for removal.
    const std::vector<std::string> expected = {num(at_0930) + " conf_join " + num(moderator_) + " 201 " + num(b),
                                               num(at_0930) + " conf_join " + num(moderator_) + " 202 " + num(b)};
    EXPECT_EQ(planned(), expected);

    // A room that calls its numbers itself plans nothing.
    const int32_t calling = account(d_, "conferences", "802", {{"type", "call"}});
    ASSERT_NE(create("3/15/27", "10:30", "11:30", "", "301", "true", "802"), 0);
    EXPECT_EQ(planned(), expected);

    // A past booking is planned again too (and placed at once).
    const int32_t past = add(schedules, {{"id", num(room_)}, {"moderator", num(moderator_)}, {"start", "1000.250"},
                                         {"end", "2000"}, {"numbers", "203"}, {"initiate_call", "true"}});
    // Like the past booking, this row is written straight into the table, so nothing is planned
    // for it until the restore. Its room has the type "call", so 302 must appear in neither the
    // planned nor the placed list.
    add(schedules, {{"id", num(calling)}, {"moderator", num(moderator_)}, {"start", num(at_0930)},
                    {"numbers", "302"}, {"initiate_call", "true"}});

    // The restart: the wake-up list is rebuilt after the database load,
    // which planned the dial-outs again through its hook.
    pbx::scheduled_calls_remove(moderator_, shared_string("conf_join"), b);
    // One removal by account, kind and booking id took out both 201 and 202, so whatever is
    // planned after this comes from the restore.
    EXPECT_TRUE(planned().empty());
    // Wired as the program is, but the calls are only recorded.
    const auto record_call = pbx::apps_neighbours.caller_start_scheduled;
    pbx::wire_apps();
    pbx::apps_neighbours.caller_start_scheduled = record_call;
    // The restore hook has to run before the load, as at a real start. The check below also shows
    // that the load neither loses nor doubles what the hook planned.
    pbx::db_neighbours.schedule_restore();
    pbx::scheduled_calls_load();
    EXPECT_EQ(planned(), expected);
    // Booking 203 started at second 1000, long past, so its call is handed over at once and does
    // not stay in the wake-up list.
    EXPECT_EQ(placed(), std::vector<std::string>{"conf_join " + num(moderator_) + " 203 " + num(past)});
}

TEST_F(booking, the_web_form_and_a_calendar_item_book_through_the_wired_booking)
{
    // Wiring installs the program's own hooks over the fixture's, so the recorder is kept here and
    // put back afterwards. Without that, a dial-out would go to the real caller.
    const auto record_call = pbx::apps_neighbours.caller_start_scheduled;
    pbx::wire_apps();
    pbx::apps_neighbours.caller_start_scheduled = record_call;

    // The form: the moderator's id, then room, date, start, end, name,
    // e-mails, numbers, record, entering and leaving, initiate.
    pbx::web_forms.conference_create({text(num(moderator_)), shared_string("801"), shared_string("3/15/27"),
                                      shared_string("10:30"), shared_string("11:30"), shared_string("Weekly"),
                                      shared_string(), shared_string(), shared_string("false"), shared_string(),
                                      shared_string(), shared_string("false")});
    const int32_t from_form = schedules.find(shared_string("name"), shared_string("Weekly"));
    ASSERT_NE(from_form, 0);
    EXPECT_EQ(col(from_form, "start"), num(at_0930));
    EXPECT_EQ(col(from_form, "id"), num(room_));
    // A form short of fields books nothing.
    pbx::web_forms.conference_create({text(num(moderator_)), shared_string("801")});
    // Still one row: two of the twelve fields are refused as a whole and not filled up with
    // defaults.
    EXPECT_EQ(schedules.size(), 1);

    pbx::groupware_conference item;
    item.moderator = text(num(moderator_));
    item.room = shared_string("801");
    item.date = shared_string("3/15/27");
    // Again the moderator's clock: 22:30 in the zone "east" is 21:30 UTC, the value expected in
    // the row below.
    item.start_time = shared_string("22:30");
    item.end_time = shared_string("23:00");
    item.name = shared_string("Review");
    item.record = shared_string("false");
    item.initiate_call = shared_string("false");
    pbx::groupware_neighbours.conference_create(item);
    const int32_t from_calendar = schedules.find(shared_string("name"), shared_string("Review"));
    ASSERT_NE(from_calendar, 0);
    EXPECT_EQ(col(from_calendar, "start"), num(at_2130));
    // This hook takes the zone as its last argument, while pbx::parse_conference_time takes it
    // first. All three are strings, so a swap would compile.
    EXPECT_EQ(pbx::groupware_neighbours.parse_conference_time(shared_string("3/15/27"), shared_string("22:30"),
                                                              shared_string("east")),
              int64_t(at_2130));

    // The name is built from the PIN alone; no booking with the PIN 1234 exists here.
    EXPECT_EQ(str(pbx::web_forms.conference_recording_name(shared_string("1234"))), "recordings/conference1234.wav");
    EXPECT_NE(str(pbx::web_forms.conference_invitation_ics(from_form)).find("BEGIN:VCALENDAR"), std::string::npos);
}

TEST_F(booking, the_status_follows_the_clock)
{
    const int32_t b = add(schedules, {{"start", "1000"}, {"end", "2000"}, {"status", "pending"}});
    // With no end time the booking is left alone by the clock and stays "pending" even after its
    // start.
    const int32_t open_ended = add(schedules, {{"start", "1000"}, {"status", "pending"}});
    struct tick {
        int64_t now;
        const char* status;
    };
    // Both limits are exclusive. At 1000, the start itself, the booking is still pending and turns
    // to underway at 1001; at 2000 it is still underway and expires at 2001. The ticks must rise,
    // as each one works on the status the last one left.
    for (const tick& t : {tick{999, "pending"}, {1000, "pending"}, {1001, "underway"}, {2000, "underway"},
                          {2001, "expired"}}) {
        SCOPED_TRACE(t.now);
        pbx::schedule_check_at(t.now);
        EXPECT_EQ(col(b, "status"), t.status);
        EXPECT_EQ(col(open_ended, "status"), "pending");
    }
}

TEST_F(booking, removing_a_booking_takes_its_recording_and_dial_outs)
{
    const int32_t b = create("3/15/27", "10:30", "11:30", "", "201", "true");
    // Same room, moderator and start as the first booking, so only the row id tells their
    // dial-outs apart. It proves that the removal does not take a neighbour's call along.
    const int32_t kept = create("3/15/27", "10:30", "11:30", "", "202", "true");
    const std::string file = str(pbx::conference_recording_name(schedules.get(b, "mpin")));
    EXPECT_EQ(file, "recordings/conference" + col(b, "mpin") + ".wav");
    std::ofstream(file) << "audio";
    // The removal is reached through the accounts hook, so the program's wiring must be in place
    // before the call.
    pbx::wire_apps();
    pbx::accounts_neighbours.schedule_remove(b);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(schedules.exists(b));
    EXPECT_EQ(planned(), std::vector<std::string>{num(at_0930) + " conf_join " + num(moderator_) + " 202 " +
                                                  num(kept)});
}

// ---- iCalendar ----

TEST_F(booking, calendar_values_are_escaped_and_times_written_in_utc)
{
    // Zero is formatted as a real time, the epoch, and not as an empty value.
    EXPECT_EQ(str(pbx::conference_ics_time(shared_string("0"))), "19700101T000000Z");
    EXPECT_EQ(str(pbx::conference_ics_time(text(num(at_2130)))), "20270315T213000Z");
    EXPECT_EQ(str(pbx::ics_escape_text(shared_string("a, b, c\nd"))), "a\\, b\\, c\\nd");
    EXPECT_EQ(str(pbx::ics_escape_text(shared_string("x;y\\z\r"))), "x\\;y\\\\z\\r");
    // Long values fold at 75 octets with one blank.
    const std::string folded = str(pbx::ics_escape_text(text(std::string(100, 'a'))));
    // The 100 letters become 75, then a line break and one blank, then the remaining 25. The blank
    // marks the continuation line and is not part of the value.
    EXPECT_EQ(folded, std::string(75, 'a') + "\r\n " + std::string(25, 'a'));
}

// Adds a mail template and a booking with a mixed invitee list. Creating the booking already
// queues the invitations, so a test finds them in mails() without sending anything itself.
class invitation : public booking {
protected:
    void SetUp() override
    {
        booking::SetUp();
        // The lines of the page are split by their name, in any of the letter cases used here: the
        // subject goes into the mail's header, the other three into the calendar event. The comma
        // and semicolon in the values are there to be escaped.
        page("email_conference.txt", "SUBJECT: Meet {ssi variable name}\n"
                                     "summary: {ssi variable name}, {ssi variable room}\n"
                                     "DESCRIPTION: Dial {ssi variable number}; PIN {ssi variable pin}, "
                                     "as {ssi variable role}\n"
                                     "LOCATION: Room {ssi variable room}\n");
        // This extension has no e-mail address, so as an invitee it is known but cannot be written
        // to.
        extension("42");
        // Entries are separated by semicolons, blanks around them are trimmed and empty ones
        // dropped. 41 resolves to the moderator's address and bob's is used as it is. The others
        // get no mail: an unknown name, 42 without an address, an entry with line breaks inside
        // and one with a blank inside.
        b_ = create("3/15/27", "10:30", "11:30",
                    " 41 ;bob@b.example.com;;nobody; 42;evil@x.org>\r\nRCPT TO:<y@z.org;x@y z.org");
        ASSERT_NE(b_, 0);
        upin_ = col(b_, "upin");
        mpin_ = col(b_, "mpin");
        // The event's identifier is the upper-case MD5 of domain, room and moderator PIN. It
        // depends on nothing that differs between recipients, so both requests and the download
        // carry the same one.
        uid_ = str(pbx::md5_hex(text("a.example.com:801:" + mpin_)).to_upper());
    }
    // The calendar text with its DTSTAMP line taken out (checked apart).
    static std::string without_stamp(const std::string& ics, std::string& stamp)
    {
        // The stamp follows the clock and cannot be compared literally. The 8 skips "DTSTAMP:" and
        // the 2 the line break. Text without the line comes back whole with the stamp untouched,
        // so the caller's length check then fails.
        const size_t at = ics.find("DTSTAMP:");
        if (at == std::string::npos)
            return ics;
        const size_t end = ics.find("\r\n", at);
        stamp = ics.substr(at + 8, end - at - 8);
        return ics.substr(0, at) + ics.substr(end + 2);
    }
    // The part shared by request and download, from DTSTART to the end; PIN and role are all that
    // varies. The times are UTC, 09:30 to 10:30 for a booking made as 10:30 to 11:30.
    std::string event_lines(const std::string& pin, const std::string& role) const
    {
        return "DTSTART:20270315T093000Z\r\nDTEND:20270315T103000Z\r\n"
               "SUMMARY:Weekly\\, Blue\r\n"
               "DESCRIPTION:Dial 801\\; PIN " + pin + "\\, as " + role + "\r\n"
               "LOCATION:Room Blue\r\n"
               "UID:" + uid_ + "\r\nSTATUS:CONFIRMED\r\nSEQUENCE:1\r\nTRANSP:OPAQUE\r\nCLASS:PUBLIC\r\nPRIORITY:5\r\n"
               "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n";
    }
    static pbx::json_value read_calendar(const std::string& ics)
    {
        // Debian's interpreter, which has the package.
        const peer::result r =
            peer::run("timeout 60 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/apps/peers/ics_parse.py", ics);
        // A fatal ASSERT needs a function returning void, so a failed run is reported here and
        // whatever the script printed is still parsed.
        EXPECT_TRUE(r.ok) << r.out;
        return pbx::json_value(shared_string(r.out.data(), int(r.out.size())));
    }

    int32_t b_ = 0;
    std::string upin_, mpin_, uid_;
};

TEST_F(invitation, invitees_get_a_meeting_request_with_their_pin)
{
    const std::vector<queued_mail> sent = mails();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, "mo@a.example.com");
    EXPECT_EQ(sent[1].to, "bob@b.example.com");
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nPRODID:-//PBX/66.0//EN\r\n"
                             "BEGIN:VEVENT\r\nORGANIZER:MAILTO:mo@a.example.com\r\n"
                             "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:mo@a.example.com\r\n"
                             "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:bob@b.example.com\r\n";
    const std::string pins[] = {mpin_, upin_};
    const std::string roles[] = {"moderator", "user"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(sent[i].to);
        std::string stamp;
        EXPECT_EQ(without_stamp(sent[i].body, stamp), head + event_lines(pins[i], roles[i]));
        // The form is 20270315T213000Z: eight digits, T, six digits and Z, 16 in all.
        EXPECT_EQ(stamp.size(), 16u);
        EXPECT_EQ(sent[i].header("Content-Type"), "text/calendar; method=REQUEST; charset=\"utf-8\"");
        EXPECT_EQ(sent[i].header("Content-Transfer-Encoding"), "8bit");
        EXPECT_EQ(sent[i].header("Subject"), "Meet Weekly");

        const pbx::json_value mail = parse_mail(sent[i]);
        EXPECT_EQ(s_of(mail.get_string("type")), "text/calendar");
        EXPECT_EQ(s_of(mail.get_string("subject")), "Meet Weekly");

        // The second reading goes through a real parser, which undoes the escapes: "Dial 801\;
        // PIN" in the text must come back as "Dial 801; PIN".
        const pbx::json_value cal = read_calendar(sent[i].body);
        EXPECT_EQ(s_of(cal.get_string("method")), "REQUEST");
        const std::vector<pbx::json_value>& events = cal.get_array("events").array;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(s_of(events[0].get_string("start")), num(at_0930));
        EXPECT_EQ(s_of(events[0].get_string("end")), num(at_0930 + 3600));
        EXPECT_EQ(s_of(events[0].get_string("description")), "Dial 801; PIN " + pins[i] + ", as " + roles[i]);
        EXPECT_EQ(s_of(events[0].get_string("summary")), "Weekly, Blue");
        EXPECT_EQ(s_of(events[0].get_string("organizer")), "MAILTO:mo@a.example.com");
        const std::vector<pbx::json_value>& attendees = events[0].get_array("attendees").array;
        ASSERT_EQ(attendees.size(), 2u);
        EXPECT_EQ(s_of(attendees[0].string), "MAILTO:mo@a.example.com CHAIR");
        EXPECT_EQ(s_of(attendees[1].string), "MAILTO:bob@b.example.com REQ-PARTICIPANT");
        const std::vector<pbx::json_value>& triggers = events[0].get_array("triggers").array;
        ASSERT_EQ(triggers.size(), 1u);
        EXPECT_EQ(s_of(triggers[0].string), "-PT15M");
    }
}

TEST_F(invitation, unusable_invitees_are_skipped_with_a_log_line)
{
    test_support::log_capture log(pbx::log_category_email);
    // Creating the booking queued two mails before the log was captured. They are dropped and the
    // invitation is sent again, so that mails and log lines belong to the same run.
    clear_mails();
    pbx::conference_send_invitation(b_);
    EXPECT_EQ(mails().size(), 2u);
    EXPECT_TRUE(log.has("5 nobody is neither a user nor a valid email address. Not sending the conf invitation"));
    EXPECT_TRUE(log.has("5 42 does not have a valid email address. Not sending the conf invitation"));
    EXPECT_EQ(log.count("5 x@y z.org is neither a user nor a valid email address. Not sending the conf invitation"),
              1);
    int refused = 0;
    for (const std::string& line : log.lines())
        refused += line.find("evil@x.org") != std::string::npos ? 1 : 0;
    // The entry with line breaks is one refusal and must give one line, not one for each piece of
    // it.
    EXPECT_EQ(refused, 1);

    // No moderator: nothing is sent.
    test_support::log_capture app_log(pbx::log_category_app);
    clear_mails();
    schedules.set(b_, "moderator", shared_string("0"), false, false);
    pbx::conference_send_invitation(b_);
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(app_log.has("5 Cannot send conference invitation because there is no moderator"));
}

TEST_F(invitation, the_download_is_a_published_event_with_the_participant_pin)
{
    const std::string ics = str(pbx::conference_invitation_ics(b_));
    std::string stamp;
    EXPECT_EQ(without_stamp(ics, stamp), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\nPRODID:-//PBX/66.0//EN\r\n"
                                         "BEGIN:VEVENT\r\n" +
                                             event_lines(upin_, "user"));
    const pbx::json_value cal = read_calendar(ics);
    EXPECT_EQ(s_of(cal.get_string("method")), "PUBLISH");
    const std::vector<pbx::json_value>& events = cal.get_array("events").array;
    ASSERT_EQ(events.size(), 1u);
    // A published event names neither organizer nor attendees, and the user PIN stands in place of
    // the moderator's.
    EXPECT_EQ(s_of(events[0].get_string("organizer")), "");
    EXPECT_TRUE(events[0].get_array("attendees").array.empty());
    EXPECT_EQ(s_of(events[0].get_string("uid")), uid_);

    // Without times there is nothing to download.
    schedules.set(b_, "end", shared_string(), false, false);
    EXPECT_EQ(str(pbx::conference_invitation_ics(b_)), "");
}

} // namespace conference_booking_test_cpp
