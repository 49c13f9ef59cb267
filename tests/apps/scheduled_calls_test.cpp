// Scheduled calls: the list's order and limits, the due time of a wake-up,
// removal, the start-up load and what placing each kind hands to the
// system-made call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/flags/scheduled_calls.h"
#include "call/dialplan/languages.h"
#include "core/clock_source.h"
#include "core/logging.h"
#include "db/neighbours.h"

namespace scheduled_calls_test_cpp {

namespace {

using apps_test::num;
using apps_test::str;
using apps_test::text;
using pbx::shared_string;

// 2026-03-02 06:59:40 UTC; the fake zones are UTC.
constexpr uint64_t scheduled_test_start = 1772434780000ull;
// Kept at namespace scope so that the captureless lambda installed in SetUp can read it. Tests
// move time forward by adding milliseconds; nothing is placed by that alone until
// scheduled_calls_run is called.
uint64_t scheduled_test_now = scheduled_test_start;
// One line for each call handed over, in the order of placing; SetUp empties it because it
// outlives the fixture object.
std::vector<std::string> scheduled_test_placed;

// Runs the real list against a clock that stands still and against replaced neighbour operations.
// Settings, list and placing are connected as in use, and only the last step, the start of the
// call, is recorded instead of done.
class scheduled_calls_test : public apps_test::app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        scheduled_test_now = scheduled_test_start;
        scheduled_test_placed.clear();
        saved_clock_ = pbx::wall_clock;
        pbx::wall_clock = [] { return scheduled_test_now; };
        pbx::account_neighbours& a = pbx::accounts_neighbours;
        a.get_account_timezone = [](int32_t) { return text("UTC"); };
        // Derives the time of day from the seconds alone: the start value gives 6:59:40. The
        // remaining fields keep their value-initialised contents, so a test must not depend on a
        // date from here.
        a.get_localtime3 = [](uint32_t seconds, const char*, pbx::plat::broken_time& out) {
            out = pbx::plat::broken_time{};
            out.hour = int(seconds / 3600 % 24);
            out.minute = int(seconds / 60 % 60);
            out.second = int(seconds % 60);
            return true;
        };
        // Returns the arguments themselves, so an expected text shows which page, entry and
        // language were asked for, as in "[g/wakeup/...]".
        a.dict_translate = [](const shared_string& page, const shared_string& entry, const shared_string& language) {
            return text("[" + str(page) + "/" + str(entry) + "/" + str(language) + "]");
        };
        // The real function is connected here, so that a change of the "wakeup" setting reaches
        // the list that the tests inspect.
        a.scheduled_calls_add = pbx::scheduled_calls_add;
        // The operation has no parameter for a schedule, and the real function does. Id 0 stands
        // for "no particular schedule" and takes the first entry of that account and kind.
        a.scheduled_calls_remove = [](int32_t account, const shared_string& kind) {
            pbx::scheduled_calls_remove(account, kind, 0);
        };
        // The added "+1" marks a normalised number. The waiting list still shows "55510" where the
        // placed call shows "+15550", so the tests can tell that numbers are normalised at placing
        // and not when they are added.
        pbx::db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            return text("+1" + str(number));
        };
        // Both parties are kept apart by " | " in the recorded line, because their order differs
        // by kind. The call id is required to be non-empty but is left out of the line, so
        // expected texts need not know it.
        pbx::apps_neighbours.caller_start_scheduled =
            [](const shared_string& kind, int32_t account, const shared_string& first, const shared_string& second,
               const shared_string& call_id, const shared_string& number, const shared_string& extra) {
                EXPECT_FALSE(call_id.empty());
                scheduled_test_placed.push_back(str(kind) + " " + num(account) + " " + str(first) + " | " +
                                                str(second) + " | " + str(number) + " " + str(extra));
            };
        d_ = domain("wake.example.com");
        e201_ = account(d_, "extensions", "201");
        e202_ = account(d_, "extensions", "202");
        // Loading replaces the list with the wake-up calls found in the settings. The new accounts
        // have no such setting, so entries of an earlier test cannot carry over.
        pbx::scheduled_calls_load(); // an empty list
    }
    void TearDown() override
    {
        // The list is rebuilt while the test's clock is still in place; the saved clock returns
        // before the base fixture is torn down.
        pbx::scheduled_calls_load();
        pbx::wall_clock = saved_clock_;
        app_fixture::TearDown();
    }

    // The list as "due-offset account kind number extra", due relative to
    // the test's start in seconds.
    static std::vector<std::string> waiting()
    {
        std::vector<std::string> out;
        // The cast to signed makes an entry due before the start show a negative offset. The
        // division drops milliseconds, so entries due at 3600000 and 3600001 both read "3600". A
        // wake-up has neither number nor extra, which is why its expected text ends in two spaces.
        for (const auto& [due, entry] : pbx::scheduled_calls_list())
            out.push_back(num(int64_t(due - scheduled_test_start) / 1000) + " " + num(entry.account) + " " +
                          str(entry.kind) + " " + str(entry.number) + " " + str(entry.extra));
        return out;
    }

    pbx::wall_clock_source saved_clock_ = nullptr;
    // Initialised with the fixture object, hence before SetUp replaces normalize_phone_number, so
    // it holds the operations as they were.
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
    int32_t d_ = 0, e201_ = 0, e202_ = 0;
};

TEST_F(scheduled_calls_test, ten_calls_are_placed_per_run)
{
    // One call more than a run may place. The running number goes into both the phone number and
    // the extra value, so each entry can be recognised later.
    for (int i = 0; i < 11; ++i)
        pbx::scheduled_calls_add(scheduled_test_start + 5000, e201_, text("callback"), text("555" + num(i)),
                                 text(num(i)));
    EXPECT_TRUE(scheduled_test_placed.empty());
    EXPECT_EQ(waiting().size(), 11u);

    // The clock now equals the due time exactly, which already counts as due.
    scheduled_test_now += 5000;
    pbx::scheduled_calls_run();
    // ASSERT rather than EXPECT, because front() below needs at least one element.
    ASSERT_EQ(scheduled_test_placed.size(), 10u);
    // Equal due times keep the order in which they were added.
    EXPECT_EQ(scheduled_test_placed.front().substr(scheduled_test_placed.front().rfind('|')), "| +15550 0");
    EXPECT_EQ(waiting(), std::vector<std::string>{"5 " + num(e201_) + " callback 55510 10"});

    // The clock has not moved: the eleventh call was due before as well and was held back only by
    // the limit of the first run.
    pbx::scheduled_calls_run();
    EXPECT_EQ(scheduled_test_placed.size(), 11u);
    EXPECT_TRUE(waiting().empty());
}

TEST_F(scheduled_calls_test, a_wake_up_is_due_when_its_minute_comes_round)
{
    struct case_ {
        int hour, minute; // local time now (the seconds stay 40)
        const char* wakeup;
        int64_t due_seconds; // from now
    };
    // The wait is the difference in minutes, taken modulo a day of 1440: 7:00 minus 6:59 is 1,
    // 6:58 minus 6:59 is -1 and becomes 1439, and 0:15 minus 23:30 becomes 45.
    const case_ cases[] = {
        {6, 59, "7:0", 60},              // 7:00 set at 6:59:40 is due at 7:00:40
        {6, 59, "6:59", 0},              // the current minute: at once
        {6, 59, "6:58", 1439 * 60},      // earlier than now: tomorrow
        {23, 30, "0:15", 45 * 60},       // across midnight
        {0, 0, "23:59", 1439 * 60},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.wakeup);
        // This instant need not agree with the hour and minute of the row. The function takes the
        // local time from its arguments and adds whole minutes to now, so the seconds of now are
        // carried into the due time.
        const uint64_t now = 1000000000ull;
        EXPECT_EQ(pbx::scheduled_wakeup_due(now, c.hour, c.minute, text(c.wakeup)), now + c.due_seconds * 1000);
    }
}

TEST_F(scheduled_calls_test, the_wake_up_setting_plans_replaces_and_places_the_call)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    pbx::set_account_setting(e201_, text("wakeup"), text("7:00"));
    EXPECT_EQ(waiting(), std::vector<std::string>{"60 " + num(e201_) + " wakeup  "});
    // A second value replaces the planned call, so one entry remains and not two. From 6:59 to
    // 8:15 are 76 minutes.
    pbx::set_account_setting(e201_, text("wakeup"), text("8:15"));
    EXPECT_EQ(waiting(), std::vector<std::string>{num(76 * 60) + " " + num(e201_) + " wakeup  "});
    // An empty value withdraws the wake-up and plans nothing.
    pbx::set_account_setting(e201_, text("wakeup"), shared_string());
    EXPECT_TRUE(waiting().empty());

    // A restart rebuilds the wake-up calls from the settings.
    pbx::set_account_setting(e201_, text("wakeup"), text("7:00"));
    pbx::set_account_setting(e202_, text("wakeup"), text("6:00"));
    // Both entries were already planned by the settings above; finding each of them once
    // afterwards shows that loading does not add to what is there. 6:00 has passed at 6:59, so it
    // is due after 1440 - 59 = 1381 minutes and comes second.
    pbx::scheduled_calls_load();
    const std::vector<std::string> rebuilt = {"60 " + num(e201_) + " wakeup  ",
                                              num(1381 * 60) + " " + num(e202_) + " wakeup  "};
    EXPECT_EQ(waiting(), rebuilt);

    // Reaches 7:00:40, exactly the due time of the first account, while the second account's call
    // is still almost a day away.
    scheduled_test_now += 60000;
    pbx::scheduled_calls_run();
    ASSERT_EQ(scheduled_test_placed.size(), 1u);
    // Read from the account instead of written out, so the expected caller name does not depend on
    // the default language.
    const std::string language = str(pbx::get_account_web_language(e201_));
    EXPECT_EQ(scheduled_test_placed[0], "wakeup " + num(e201_) + " " + str(pbx::account_name_addr(e201_)) + " | " +
                                            "\"[g/wakeup/" + language + "]\" <sip:wakeup@wake.example.com> |  ");
    EXPECT_TRUE(log.has("5 Wakeup call for " + str(pbx::account_address(e201_)))) << log.all();
    // One-shot: the setting is cleared.
    EXPECT_EQ(str(pbx::get_account_setting(e201_, text("wakeup"))), "");
    // The entry left is that of the second account. Clearing the first account's setting neither
    // planned a new call nor touched the other one.
    EXPECT_EQ(waiting().size(), 1u);
}

TEST_F(scheduled_calls_test, placing_hands_each_kind_its_parties)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    // The row's id travels as the extra value of "conf_join"; the log line takes the conference's
    // name from this row.
    const int32_t booking = add(pbx::tables::schedules, {{"name", "Weekly"}});
    const std::string own = str(pbx::account_name_addr(e201_));
    const std::string address = str(pbx::account_address(e201_));
    struct case_ {
        const char* kind;
        const char* extra;
        std::string placed; // empty: nothing placed
        std::string line;   // empty: nothing logged
    };
    const case_ cases[] = {
        {"callback", "7", "callback " + num(e201_) + " " + own + " | \"+15550100\" <sip:+15550100@wake.example.com> | +15550100 7",
         "5 Callback call for " + address + " to +15550100"},
        {"cell_callback", "3",
         "cell_callback " + num(e201_) + " " + own + " | \"+15550100\" <sip:+15550100@wake.example.com> | +15550100 3",
         "5 Callback call for " + address + " to +15550100"},
        {"conf_join", "", "", ""}, // extra is filled in below
        {"page", "1", "", ""},     // unknown kinds are dropped silently
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.kind);
        scheduled_test_placed.clear();
        log.clear();
        const bool conference = std::string(c.kind) == "conf_join";
        const std::string extra = conference ? num(booking) : c.extra;
        // The due time equals now, so the call is placed by the add itself; no run follows in this
        // test. A due time in the future would only enter the list.
        pbx::scheduled_calls_add(scheduled_test_start, e201_, text(c.kind), text("5550100"), text(extra));
        std::string placed = c.placed, line = c.line;
        // The parties are the other way round than for a callback: the dialled number comes first
        // and the account second. The expected texts are built here from the id of the booking.
        if (conference) {
            placed = "conf_join " + num(e201_) + " \"+15550100\" <sip:+15550100@wake.example.com> | " + own +
                     " | +15550100 " + extra;
            line = "5 Conference: Weekly (" + address + ") calling +15550100";
        }
        // The whole vector is compared, so a call placed twice would fail as well as a missing
        // one.
        EXPECT_EQ(scheduled_test_placed, placed.empty() ? std::vector<std::string>{} : std::vector<std::string>{placed});
        if (line.empty())
            EXPECT_TRUE(log.lines().empty()) << log.all();
        else
            EXPECT_TRUE(log.has(line)) << log.all();
        // Holds for the unknown kind too: it is dropped and does not stay behind to be tried
        // again.
        EXPECT_TRUE(waiting().empty());
    }
}

TEST_F(scheduled_calls_test, removal_by_schedule_takes_only_that_schedules_dial_outs)
{
    const uint64_t later = scheduled_test_start + 3600000;
    const char* join = "conf_join";
    pbx::scheduled_calls_add(later, e201_, text(join), text("1"), text("5"));
    pbx::scheduled_calls_add(later, e201_, text(join), text("2"), text("6"));
    pbx::scheduled_calls_add(later, e202_, text(join), text("3"), text("5"));
    pbx::scheduled_calls_add(later, e201_, text("callback"), text("4"), text("5"));
    // A second match with a later due time: removal by schedule must go on through the list after
    // the first hit. The other entries each differ from the request in one respect only, the
    // schedule (6), the account or the kind.
    pbx::scheduled_calls_add(later + 1, e201_, text(join), text("5"), text("5"));
    pbx::scheduled_calls_remove(e201_, text(join), 5);
    const std::vector<std::string> left = {"3600 " + num(e201_) + " conf_join 2 6",
                                           "3600 " + num(e202_) + " conf_join 3 5",
                                           "3600 " + num(e201_) + " callback 4 5"};
    EXPECT_EQ(waiting(), left);
    // Id 0: only the first entry of the account and kind.
    pbx::scheduled_calls_add(later, e202_, text(join), text("6"), text("5"));
    // Two entries of this account now match, "3 5" and "6 5", with the same due time. The one
    // added earlier goes and the other stays.
    pbx::scheduled_calls_remove(e202_, text(join), 0);
    EXPECT_EQ(waiting(), (std::vector<std::string>{"3600 " + num(e201_) + " conf_join 2 6",
                                                   "3600 " + num(e201_) + " callback 4 5",
                                                   "3600 " + num(e202_) + " conf_join 6 5"}));
}

} // namespace

} // namespace scheduled_calls_test_cpp
