/*
 * Loads the time zones from XML text into one process-wide map and converts between UTC seconds
 * and local time with them. fill_timezones builds the map through read_zone; later, compute and
 * get_time look a zone up, ask get_dst_days for the year's string of day codes, and let in_dst
 * decide from the day's code and the time of day. The map and the cached code strings are shared
 * between threads under timezone_mutex. fill_timezones does not take that lock itself, so it has
 * to run before other threads use the map.
 */
#include "prov/timezone/timezone_entry.h"

#include <atomic>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/xml_element.h"
#include "db/settings_store.h"
#include "links/cdr/cdr_time.h"
#include "web/web_pages.h"

namespace pbx {

// Even a plain time conversion needs this lock, because get_dst_days may insert a new year into
// the entry it reads.
mutex timezone_mutex;

namespace {

constexpr int gmt_id = 999999;

bool timezone_entry_is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12: it indexes the table unchecked, and the callers here keep to that
// range.
int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && timezone_entry_is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to 1 January of the year.
int64_t days_to_year(int year)
{
    // A year of 1970 or earlier gives 0. For 1973 the sum is 365 + 365 + 366 = 1096.
    int64_t days = 0;
    for (int y = 1970; y < year; ++y)
        days += timezone_entry_is_leap(y) ? 366 : 365;
    return days;
}

timezone_map& zone_map()
{
    // Built on first use and never deleted, so the reference stays valid even while other static
    // objects are being destroyed. "GMT" is present before any file has been read.
    static timezone_map* map = [] {
        auto* m = new timezone_map;
        (*m)["GMT"].id = gmt_id;
        return m;
    }();
    return *map;
}

shared_string& dictionary_name()
{
    static shared_string* name = new shared_string("timezones.xml");
    return *name;
}

// The day of the year (0-based) that a rule names in the year whose first
// day has weekday first_weekday (1 Sunday .. 7 Saturday); fallback when no
// day of the month matches.
int rule_day(int year, int first_weekday, int month, int day, int day_of_week, int week, int fallback)
{
    // Holds the latest matching weekday, so a week number higher than the month has matches gives
    // the last one. Example for 2024, which begins on a Monday (first_weekday 2): 1 March is day
    // 60, and the second Sunday is found at day 69, since (2 - 1 + 69) % 7 + 1 = 1. With week 9
    // the count never reaches 0 and the last Sunday, day 90, is returned.
    int remembered = fallback;
    int count = week;
    int yday = 0;
    for (int m = 1; m <= 12; ++m) {
        const int length = days_in_month(year, m);
        if (m != month) {
            yday += length;
            continue;
        }
        for (int d = 1; d <= length; ++d, ++yday) {
            const int weekday = (first_weekday - 1 + yday) % 7 + 1;
            // A fixed day of the month wins over weekday and week. If the month has no such day,
            // the loop runs out and the fallback is returned.
            if (day > 0) {
                if (d == day)
                    return yday;
                continue;
            }
            if (weekday != day_of_week)
                continue;
            remembered = yday;
            if (--count == 0)
                return remembered;
        }
        break;
    }
    return remembered;
}

// Whether the day's code puts the seconds of the (standard) day into DST.
bool in_dst(const timezone_entry& zone, char code, int64_t day_seconds)
{
    // day_seconds counts in standard time, but dst_stop_time is given in DST time, so the offset
    // is taken off it first. With a stop at 3:00 (10800) and an offset of 3600, DST ends at
    // standard second 7200: 7199 is still DST, 7200 is not. The start time is already in standard
    // time and is compared as it is.
    switch (code) {
    case '1':
        return true;
    case '2':
        return day_seconds >= zone.dst_start_time;
    case '3':
        return day_seconds < int64_t(zone.dst_stop_time) - zone.dst_offset;
    default:
        return false;
    }
}

int decimal(const shared_string& text) { return text.to_int(); }

// "h:mm" as seconds.
int clock_seconds(const shared_string& text)
{
    // "2:30" gives 9000; a text without a colon is read as whole hours, so "2" gives 7200.
    const int colon = text.find(":");
    const int hours = (colon < 0 ? text : text.left(colon)).to_int();
    const int minutes = colon < 0 ? 0 : text.substr_from(colon + 1).to_int();
    // Whatever the file holds: wrapped like the other 32-bit values.
    return int(uint32_t(int64_t(hours) * 3600 + int64_t(minutes) * 60));
}

// 9 is more than the five times a weekday can occur in a month, so rule_day runs to the last
// match.
int week_of_month(const shared_string& text) { return text.equals_nocase(shared_string("last")) ? 9 : text.to_int(); }

void read_zone(const xml_element& zone_element, timezone_entry& zone)
{
    // Elements are taken off this copy one by one until it is empty. A field whose element is
    // absent keeps the value it had, and a repeated element overwrites the earlier one.
    shared_string rest = zone_element.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        if (child.name.empty())
            continue;
        const shared_string value = child.decoded_text();
        const std::string_view name = view_of(child.name);
        if (name == "gmt_offset")
            zone.gmt_offset = decimal(value);
        else if (name == "dst_offset")
            zone.dst_offset = decimal(value);
        else if (name == "dst_start_month")
            zone.dst_start_month = decimal(value);
        else if (name == "dst_start_day")
            zone.dst_start_day = decimal(value);
        else if (name == "dst_start_day_of_week")
            zone.dst_start_day_of_week = decimal(value);
        else if (name == "dst_start_week_of_month")
            zone.dst_start_week_of_month = week_of_month(value);
        else if (name == "dst_start_time")
            zone.dst_start_time = clock_seconds(value);
        else if (name == "dst_stop_month")
            zone.dst_stop_month = decimal(value);
        else if (name == "dst_stop_day")
            zone.dst_stop_day = decimal(value);
        else if (name == "dst_stop_day_of_week")
            zone.dst_stop_day_of_week = decimal(value);
        else if (name == "dst_stop_week_of_month")
            zone.dst_stop_week_of_month = week_of_month(value);
        else if (name == "dst_stop_time")
            zone.dst_stop_time = clock_seconds(value);
        else
            zone.parameters[child.name] = value;
    }
}

// Whether the zone has the host's rule (biases in minutes, UTC = local +
// bias; the host counts weekdays from 0 = Sunday).
bool matches_host(const timezone_entry& zone, const plat::zone_rule& host)
{
    // The host's biases have the opposite sign and count minutes: a bias of -60 matches a
    // gmt_offset of 3600.
    if (zone.gmt_offset != -60 * host.utc_bias_minutes || zone.dst_offset != -60 * host.dst_bias_minutes ||
        zone.dst_start_month != host.start_month)
        return false;
    if (zone.dst_start_day > 0)
        return zone.dst_start_day == host.start_day;
    if (zone.dst_start_day != 0 || zone.dst_start_day_of_week != host.start_weekday + 1)
        return false;
    // The host may call the last week 4 or 5, so either one also accepts a zone week above 4, such
    // as the 9 for "last".
    return zone.dst_start_week_of_month == host.start_week ||
           ((host.start_week == 4 || host.start_week == 5) && zone.dst_start_week_of_month > 4);
}

} // namespace

timezone_map& timezones() { return zone_map(); }

shared_string timezone_dictionary() { return dictionary_name(); }

// Builds the year's codes on the first request and keeps them in day_codes. The returned reference
// points into that map; adding other years leaves it valid, but clearing the zone map ends it.
const std::string& timezone_entry::get_dst_days(int year)
{
    timezone_mutex.must_own("timezone_entry::get_dst_days", 1);
    auto found = day_codes.find(year);
    if (found != day_codes.end())
        return found->second;

    const int length = timezone_entry_is_leap(year) ? 366 : 365;
    std::string codes(size_t(length), '0');
    if (dst_offset != 0) {
        // When the stop month comes before the start month, the year opens in DST, so the days
        // before the stop must begin as '1'.
        if (dst_stop_month < dst_start_month)
            codes.assign(size_t(length), '1');
        // 1 January 1970 was a Thursday, hence the 4. For 2024 there are 19723 days before the
        // year, (19723 + 4) % 7 + 1 = 2, a Monday.
        const int first_weekday = int((days_to_year(year) + 4) % 7) + 1;
        const int start = rule_day(year, first_weekday, dst_start_month, dst_start_day, dst_start_day_of_week,
                                   dst_start_week_of_month, 0);
        codes[size_t(start)] = '2';
        // Everything after the start becomes DST first, and the stop then cuts it off. With the
        // last Sundays of March and October in 2024, day 90 is '2', 91 to 299 are '1', 300 is '3'
        // and the rest '0'. When the stop comes first in the year, the loop below ends at the '2',
        // so the DST days after the start survive.
        for (int d = start + 1; d < length; ++d)
            codes[size_t(d)] = '1';
        const int stop = rule_day(year, first_weekday, dst_stop_month, dst_stop_day, dst_stop_day_of_week,
                                  dst_stop_week_of_month, start);
        codes[size_t(stop)] = '3';
        for (int d = stop + 1; d < length && codes[size_t(d)] != '2'; ++d)
            codes[size_t(d)] = '0';
    }
    return day_codes.emplace(year, std::move(codes)).first->second;
}

namespace {

// compute_localtime; dst tells whether DST applied.
void compute(local_time& out, uint32_t utc_seconds, std::string_view zone_name, bool& dst)
{
    dst = false;
    timezone_map& map = zone_map();
    auto found = map.find(zone_name);
    if (found == map.end())
        found = map.find(std::string_view("GMT"));
    if (found == map.end()) {
        out = local_time{};
        return;
    }
    timezone_entry& zone = found->second;

    int offset = zone.gmt_offset;
    // Unsigned addition makes a negative offset work as a subtraction modulo 2^32.
    uint32_t local = utc_seconds + uint32_t(zone.gmt_offset);
    int64_t days = local / 86400;
    int64_t day_seconds = local % 86400;

    // Four years of 365, 365, 366 and 365 days from 1970.
    int year = 1970 + 4 * int(days / 1461);
    // The branches test the highest bound first; 1096 is 365 + 365 + 366. Day 19723 is 13 full
    // cycles (1970 + 52 = 2022) with 730 left, which gives 2024 and day 0.
    int yday = int(days % 1461);
    if (yday >= 1096) {
        year += 3;
        yday -= 1096;
    } else if (yday >= 730) {
        year += 2;
        yday -= 730;
    } else if (yday >= 365) {
        year += 1;
        yday -= 365;
    }

    if (zone.dst_offset != 0) {
        const std::string& codes = zone.get_dst_days(year);
        // This split gives 2100 a 366th day while get_dst_days makes only 365 codes for it, so the
        // index is checked before use.
        const char code = size_t(yday) < codes.size() ? codes[size_t(yday)] : '0';
        // Must be asked before the DST offset is added, because in_dst expects standard time.
        if (in_dst(zone, code, day_seconds)) {
            dst = true;
            day_seconds += zone.dst_offset;
            offset = int(uint32_t(offset) + uint32_t(zone.dst_offset));
            local += uint32_t(zone.dst_offset);
            // Into the next day (or, for an odd negative DST offset of the
            // file, the previous one), as often as it takes.
            while (day_seconds >= 86400) {
                // 23:30 standard time plus an hour is 88200 seconds, which becomes 0:30 of the
                // next day.
                day_seconds -= 86400;
                ++days;
                if (++yday >= (year % 4 == 0 ? 366 : 365)) {
                    ++year;
                    yday = 0;
                }
            }
            while (day_seconds < 0) {
                day_seconds += 86400;
                --days;
                if (--yday < 0) {
                    --year;
                    yday = (year % 4 == 0 ? 366 : 365) - 1;
                }
            }
        }
    }

    out.offset = offset;
    out.local_seconds = local;
    out.year = year;
    // (A DST offset of the file far below zero can move the day before
    // 1970: the weekday stays 0..6.)
    out.weekday = int(((days + 4) % 7 + 7) % 7);
    // Weeks change on Sunday: 4 January 1970 is day 3 and opens week 1. The second form rounds
    // down for negative values, where plain division would round toward zero.
    out.week = int(days + 4 >= 0 ? (days + 4) / 7 : (days + 4 - 6) / 7);
    int month = 1;
    // Uses the same every-fourth-year rule as the split above; the two must agree or the day of
    // the year would land in the wrong month.
    const bool leap = year % 4 == 0;
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Stopping at 12 leaves whatever remains to December. Day 69 of 2024 loses 31 and 29, and the
    // 9 left over is 10 March.
    while (month < 12) {
        const int length = month == 2 && leap ? 29 : lengths[month - 1];
        if (yday < length)
            break;
        yday -= length;
        ++month;
    }
    out.month = month;
    out.day = yday + 1;
    out.hour = int(day_seconds / 3600);
    out.minute = int(day_seconds / 60 % 60);
    out.second = int(day_seconds % 60);
}

} // namespace

void timezone_entry::compute_localtime(local_time& out, uint32_t utc_seconds, std::string_view zone)
{
    timezone_mutex.must_own("timezone_entry::compute_localtime", 1);
    bool dst;
    compute(out, utc_seconds, zone, dst);
}

void timezone_entry::get_localtime3(local_time& out, uint32_t utc_seconds, std::string_view zone)
{
    timezone_mutex.lock("timezone_entry::get_localtime3", 1);
    bool dst;
    compute(out, utc_seconds, zone, dst);
    timezone_mutex.unlock("timezone_entry::get_localtime3", 2);
}

uint32_t timezone_entry::get_time(std::string_view zone_name, int year, int month, int day, int hour, int minute,
                                  int second)
{
    timezone_mutex.must_not_own("timezone_entry::get_time", 1);
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    // Days before the year by the four-year cycle (2000 is a leap year).
    const int since = year - 1970;
    int yday = 0;
    for (int m = 1; m < month; ++m)
        yday += days_in_month(year, m);
    yday += day - 1;
    // The extra day is for the fourth year of each cycle, which follows the leap year. For 10
    // March 2024, since is 54: 13 * 1461 + 2 * 365 + 69 = 19792 days.
    const int64_t days = int64_t(since / 4) * 1461 + (since % 4) * 365 + (since % 4 == 3 ? 1 : 0) + yday;
    const int day_seconds = hour * 3600 + minute * 60 + second;
    uint32_t t = uint32_t(days * 86400 + day_seconds);

    timezone_mutex.lock("timezone_entry::get_time", 2);
    timezone_map& map = zone_map();
    auto found = map.find(zone_name);
    if (found != map.end()) {
        timezone_entry& zone = found->second;
        t -= uint32_t(zone.gmt_offset);
        if (zone.dst_offset != 0) {
            // A day past the month's end is read in the year's codes at its
            // place; past 31 December it falls into the next year's.
            int code_year = year;
            int code_day = yday;
            const int length = timezone_entry_is_leap(year) ? 366 : 365;
            if (code_day >= length) {
                code_day -= length;
                ++code_year;
            }
            const std::string& codes = zone.get_dst_days(code_year);
            // The wall time is passed as if it were standard time, which settles the ambiguous
            // hours. With a start at 2:00, 2:30 counts as DST; with a stop at 3:00 and an hour's
            // offset the limit is 2:00, so 2:30 counts as standard time.
            if (in_dst(zone, codes[size_t(code_day)], day_seconds))
                t -= uint32_t(zone.dst_offset);
        }
    }
    timezone_mutex.unlock("timezone_entry::get_time", 3);
    return t;
}

void fill_timezones(const shared_string& text)
{
    timezone_map& map = zone_map();
    // "GMT" goes back in right after the clearing, so the early returns below still leave a usable
    // map.
    map.clear();
    timezone_entry& gmt = map["GMT"];
    gmt.id = gmt_id;
    dictionary_name() = shared_string("timezones.xml");

    // The host's rule matters only while the setting is empty.
    plat::zone_rule host;
    // Starting as true switches the search off: the setting is already filled, or the host's rule
    // could not be read.
    bool matched = !ctrl_read_registry(setting_timezone).empty() ||
                   !plat::local_zone_rule(plat::system_time_ms(), host);

    if (text.empty())
        return;
    const xml_element root(text, true);
    if (!root.name.equals("timezones"))
        return;
    const shared_string dict = root.attribute(shared_string("dict"));
    if (!dict.empty())
        dictionary_name() = dict;

    shared_string list;
    int next_id = 1;
    int read = 0;
    shared_string rest = root.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        if (!child.name.equals("zone"))
            continue;
        const shared_string name = child.attribute(shared_string("name"));
        // A repeated name reuses its entry: it gets a new id, but fields the later element leaves
        // out keep their earlier values. The same holds for a "GMT" in the file.
        timezone_entry& zone = map[std::string(view_of(name))];
        zone.id = next_id++;
        read_zone(child, zone);
        ++read;
        list.append(" ");
        list.append(name);
        if (!matched && ctrl_read_registry(setting_timezone).empty() && matches_host(zone, host)) {
            matched = true;
            // Kept for the next start as well.
            ctrl_write_setting(setting_timezone, name);
            ctrl_save_settings();
            log_global_text(log_category_general, 2, "Set default timezone to %s", name);
        }
    }
    if (read > 0)
        log_global_text(log_category_general, 7, "Found time zones%s", list);
}

void load_timezones()
{
    static std::atomic<bool> loaded{false};
    // The flag is set before the work is done, so a second caller returns at once and does not
    // wait for the map to be filled.
    if (loaded.exchange(true))
        return;
    fill_timezones(web_pages::system_file(shared_string("timezones.xml")));
}

bool localtime_broken(uint32_t utc_seconds, const char* zone, plat::broken_time& out)
{
    local_time t;
    bool dst;
    timezone_mutex.lock("timezone_entry::get_localtime3", 1);
    // Calls compute directly because get_localtime3 drops the DST flag that is needed here. A null
    // zone is passed on as an empty name.
    compute(t, utc_seconds, zone ? std::string_view(zone) : std::string_view(), dst);
    timezone_mutex.unlock("timezone_entry::get_localtime3", 2);
    out = plat::broken_time{};
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    out.weekday = t.weekday;
    // Counts from 0, so 1 January gives 0.
    int yday = t.day - 1;
    for (int m = 1; m < t.month && m <= 12; ++m)
        yday += days_in_month(t.year, m);
    out.yearday = yday;
    out.dst = dst;
    // Includes the DST offset when it applies: 3600 + 3600 seconds give 120.
    out.offset_minutes = t.offset / 60;
    return true;
}

} // namespace pbx
