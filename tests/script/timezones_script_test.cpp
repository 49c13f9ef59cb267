// The built-in timezones.js through its hook: the POSIX rule it writes for
// a zone makes the C library (python3's time module with TZ set to the
// rule) show the same local time as the exchange's own zones at every
// instant of a year, for zones east and west, north and south, with half
// and quarter hours, with a half-hour daylight saving and with fixed days;
// and the phone formats carry the zone's rules in each maker's terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prov/timezone/timezone_entry.h"
#include "script/hooks/app_hooks.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace timezones_script_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Offsets are seconds east of Greenwich, and dst_offset is what daylight saving adds to
// gmt_offset. Day of week 1 is Sunday, as Europe/Berlin's rule shows when it comes out as weekday
// 0 in POSIX terms. A change is given either by weekday and week of month, with "last" for the
// final week, or by a plain day, as in Fixed/Day. The two zones without dst_offset have no
// daylight saving.
const char zones_xml[] = R"(<timezones>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>
  <zone name="America/New_York"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>
  <zone name="America/St_Johns"><gmt_offset>-12600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>
  <zone name="Australia/Sydney"><gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>
  <zone name="Australia/Lord_Howe"><gmt_offset>37800</gmt_offset><dst_offset>1800</dst_offset>
    <dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>
  <zone name="Pacific/Chatham"><gmt_offset>45900</gmt_offset></zone>
  <zone name="Asia/Kolkata"><gmt_offset>19800</gmt_offset></zone>
  <zone name="Fixed/Day"><gmt_offset>7200</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>21</dst_start_day><dst_start_time>2:30</dst_start_time>
    <dst_stop_month>9</dst_stop_month><dst_stop_day>21</dst_stop_day><dst_stop_time>3:00</dst_stop_time></zone>
</timezones>)";

// Runs the shipped timezones.js against the table above. The two members are built before SetUp
// and destroyed after TearDown, so the log capture also covers the loading of the script and the
// zones.
class timezones_script : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        put_file("timezones.js", asset("timezones.js"));
        // TearDown deletes system.timezones from a context that outlives the test. The remembered
        // text of the file has to go as well, or it would stand for a script whose hook is no
        // longer there.
        loaded_script_texts[script_context].erase(ss("timezones.js"));
        fill_timezones(ss(zones_xml));
    }
    void TearDown() override
    {
        // The log is checked before the cleanup, so lines from the cleanup don't count. It holds
        // for the unknown formats and zones too: they must give an empty answer without a line in
        // the script log.
        EXPECT_EQ(log_.lines(), std::vector<std::string>{}) << log_.all();
        // The zones and system.timezones are global state that would otherwise reach the next
        // test. The zones are refilled from a default-constructed string.
        fill_timezones(shared_string());
        eval("delete system.timezones;");
        script_fixture::TearDown();
    }
    // The format goes first and the zone last. An empty result is how the tests see that a format
    // or a zone is unknown.
    static std::string zone_text(const char* format, const char* zone)
    {
        return str(jsTimezones(ss(format), ss(""), ss(zone)));
    }
    test_support::log_capture log_{log_category_script, 9};
    // system.date reads the exchange's zones, as the program wires it.
    test_support::seam_override<decltype(web_neighbours.get_localtime3)> local_{web_neighbours.get_localtime3,
                                                                                localtime_broken};
};

// Two independent calculations are compared as text: python3 prints the instants and its local
// times, then system.date is asked about the very same instants. A change of the output format on
// one side needs the same change on the other.
TEST_F(timezones_script, posix_rules_keep_the_local_times_of_the_zones)
{
    // The C library's local times of 2025 under the rule: every six hours,
    // and the last second before and the first second of each change of
    // offset, which it finds by bisection. Each line: the instant and the
    // local time; the exchange's zones (system.date) must show the same.
    const char* python = "import time\n"
                         "def local(t):\n"
                         "    l = time.localtime(t)\n"
                         "    print(t, l.tm_year, l.tm_mon, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec)\n"
                         "def offset(t):\n"
                         "    return time.localtime(t).tm_gmtoff\n"
                         "for t in range(1735689600, 1767225600, 21600):\n"
                         "    local(t)\n"
                         "    if offset(t) != offset(t + 21600):\n"
                         "        a, b = t, t + 21600\n"
                         "        while b - a > 1:\n"
                         "            m = (a + b) // 2\n"
                         "            a, b = (m, b) if offset(m) == offset(t) else (a, m)\n"
                         "        local(a)\n"
                         "        local(b)\n";
    // The number of changes sets how many lines python must print, so a rule that lost its
    // daylight saving is noticed by the count as well as by the times.
    struct zone_case {
        const char* zone;
        int changes;  // changes of offset in 2025
    } cases[] = {{"Europe/Berlin", 2},    {"America/New_York", 2},    {"America/St_Johns", 2},
                 {"Australia/Sydney", 2}, {"Australia/Lord_Howe", 2}, {"Pacific/Chatham", 0},
                 {"Asia/Kolkata", 0},     {"Fixed/Day", 2}};
    for (const zone_case& c : cases) {
        const std::string rule = zone_text("posix", c.zone);
        ASSERT_FALSE(rule.empty()) << c.zone;
        // The quotes are needed because the rule contains < and >, which the shell would take for
        // redirections. The program text goes to python3 on its standard input, which the lone
        // dash asks for.
        const peer::result theirs = peer::run("TZ='" + rule + "' exec python3 -", python);
        ASSERT_TRUE(theirs.ok) << theirs.out.substr(0, 500);
        // The joined fields have the order and the single spaces of python's print, and a newline
        // is added after the last line, so equal times give equal texts.
        const std::string ours = eval("(function (list) { return list.map(function (t) {"
                                      " var d = system.date('" + std::string(c.zone) + "', t);"
                                      " return [t, d.year, d.month, d.day, d.hours, d.minutes, d.seconds].join(' ');"
                                      " }).join('\\n') + '\\n'; })([" +
                                      [&] {
                                          std::string list;
                                          // Takes the first word of each line, the instant, and
                                          // joins them with commas into a JavaScript array. The
                                          // loop relies on the newline that ends python's output:
                                          // without it find would give npos, and npos + 1 is 0,
                                          // which would start the list again from the top.
                                          for (size_t at = 0; at < theirs.out.size();
                                               at = theirs.out.find('\n', at) + 1)
                                              list += (list.empty() ? "" : ",") +
                                                      theirs.out.substr(at, theirs.out.find(' ', at) - at);
                                          return list;
                                      }() +
                                      "])");
        // The year has 365 * 4 = 1460 six-hour steps, and each change adds two lines, so Berlin
        // has 1464. A change that falls on a step is printed twice but still counts right:
        // Fixed/Day stops at 3:00 at an offset of +3 hours, which is 00:00 UTC.
        EXPECT_EQ(std::count(theirs.out.begin(), theirs.out.end(), '\n'), 1460 + 2 * c.changes) << c.zone;
        // The first line where the two differ, if any.
        size_t at = 0;
        while (at < ours.size() && at < theirs.out.size() && ours[at] == theirs.out[at])
            ++at;
        // The search starts one before the difference, because the differing character may itself
        // be the newline of a longer line. At position 0 there is nothing before it, and at - 1
        // would wrap around.
        const size_t line = at == 0 ? std::string::npos : ours.rfind('\n', at - 1);
        // Comparing one line keeps a failure readable. If the texts are equal, at is their size,
        // from lands just after the last newline and both pieces are empty. As from is never
        // beyond at, neither substr can start past the end.
        const size_t from = line == std::string::npos ? 0 : line + 1;
        EXPECT_EQ(ours.substr(from, ours.find('\n', from) - from),
                  theirs.out.substr(from, theirs.out.find('\n', from) - from))
            << c.zone << ": " << rule;
    }
    // POSIX counts offsets west of Greenwich, so +1 hour is written -1, while the name in angle
    // brackets keeps the usual sign. M3.5.0/2 is the last Sunday of March at 2:00. The summer
    // offset is left out because one hour ahead is the POSIX default.
    EXPECT_EQ(zone_text("posix", "Europe/Berlin"), "<+01>-1<+02>,M3.5.0/2,M10.5.0/3");
    // Half an hour of daylight saving is not that default, so the summer offset must be written:
    // 37800 + 1800 = 39600 seconds, which is 11 hours, hence <+11>-11.
    EXPECT_EQ(zone_text("posix", "Australia/Lord_Howe"), "<+1030>-10:30<+11>-11,M10.1.0/2,M4.1.0/2");
}

// The expected texts pin down the conversions. Week 2 becomes date 8 for polycom and spa, the
// first day on which a second Sunday can fall, and spa writes "last" as -1. Sunday stays 1 for
// polycom but is 7 for yealink and spa. An offset of -12600 seconds must become GMT-03:30, with
// the sign kept apart from the hours and minutes.
TEST_F(timezones_script, phone_formats_in_each_makers_terms)
{
    struct format_case {
        // SPA and spa are both accepted, so case does not matter there. The format "constructor"
        // is a name that plain JavaScript objects inherit, so a bare lookup by name would find
        // something; it must be refused like any unknown format.
        const char *format, *zone, *expected;
    } cases[] = {
        {"yealink", "Europe/Berlin",
         "local_time.time_zone = +1\nlocal_time.ntp_server1 = pool.ntp.org\nlocal_time.summer_time = 1\nlocal_time.dst_time_type = 1\n"
         "local_time.start_time = 3/9/7/2\nlocal_time.end_time = 10/9/7/3\nlocal_time.offset_time = 60\n"},
        {"yealink", "Asia/Kolkata", "local_time.time_zone = +5:30\nlocal_time.ntp_server1 = pool.ntp.org\nlocal_time.summer_time = 0\n"},
        {"yealink", "Fixed/Day",
         "local_time.time_zone = +2\nlocal_time.ntp_server1 = pool.ntp.org\nlocal_time.summer_time = 1\nlocal_time.dst_time_type = 0\n"
         "local_time.start_time = 3/21/2\nlocal_time.end_time = 9/21/3\nlocal_time.offset_time = 60\n"},
        {"polycom", "America/New_York",
         "tcpIpApp.sntp.address=\"pool.ntp.org\" tcpIpApp.sntp.gmtOffset=\"-18000\" tcpIpApp.sntp.daylightSavings.enable=\"1\""
         " tcpIpApp.sntp.daylightSavings.fixedDayEnable=\"0\" tcpIpApp.sntp.daylightSavings.start.month=\"3\""
         " tcpIpApp.sntp.daylightSavings.start.date=\"8\" tcpIpApp.sntp.daylightSavings.start.time=\"2\""
         " tcpIpApp.sntp.daylightSavings.start.dayOfWeek=\"1\""
         " tcpIpApp.sntp.daylightSavings.start.dayOfWeek.lastInMonth=\"0\""
         " tcpIpApp.sntp.daylightSavings.stop.month=\"11\" tcpIpApp.sntp.daylightSavings.stop.date=\"1\""
         " tcpIpApp.sntp.daylightSavings.stop.time=\"2\" tcpIpApp.sntp.daylightSavings.stop.dayOfWeek=\"1\""
         " tcpIpApp.sntp.daylightSavings.stop.dayOfWeek.lastInMonth=\"0\""},
        {"polycom", "Pacific/Chatham", "tcpIpApp.sntp.address=\"pool.ntp.org\" tcpIpApp.sntp.gmtOffset=\"45900\" tcpIpApp.sntp.daylightSavings.enable=\"0\""},
        {"SPA", "Europe/Berlin",
         "<Time_Zone ua=\"na\">GMT+01:00</Time_Zone>\n<Daylight_Saving_Time_Enable ua=\"na\">Yes</Daylight_Saving_Time_Enable>\n"
         "<Daylight_Saving_Time_Rule ua=\"na\">start=3/-1/7/2:00:00;end=10/-1/7/3:00:00;save=1</Daylight_Saving_Time_Rule>\n"
         "<Primary_NTP_Server ua=\"na\">pool.ntp.org</Primary_NTP_Server>\n"},
        {"spa", "America/St_Johns",
         "<Time_Zone ua=\"na\">GMT-03:30</Time_Zone>\n<Daylight_Saving_Time_Enable ua=\"na\">Yes</Daylight_Saving_Time_Enable>\n"
         "<Daylight_Saving_Time_Rule ua=\"na\">start=3/8/7/2:00:00;end=11/1/7/2:00:00;save=1</Daylight_Saving_Time_Rule>\n"
         "<Primary_NTP_Server ua=\"na\">pool.ntp.org</Primary_NTP_Server>\n"},
        {"json", "Asia/Kolkata", "{\"offset\":19800,\"dst\":0,\"start\":{\"month\":0,\"day\":0,\"weekday\":0,\"week\":0,"
                                 "\"time\":0},\"stop\":{\"month\":0,\"day\":0,\"weekday\":0,\"week\":0,\"time\":0},"
                                 "\"server\":\"pool.ntp.org\"}"},
        // The time server is the exchange's setting (here the default).
        // No such format, no such zone.
        {"snom", "Europe/Berlin", ""},
        {"constructor", "Europe/Berlin", ""},
        {"posix", "Mars/Olympus", ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message names
    // the row by format and zone.
    for (const format_case& c : cases)
        EXPECT_EQ(zone_text(c.format, c.zone), c.expected) << c.format << " " << c.zone;
}

} // namespace

} // namespace timezones_script_test_cpp
