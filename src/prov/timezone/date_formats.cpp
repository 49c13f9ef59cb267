/*
 * Turns UTC seconds into fixed date texts and moves eight-digit dates by one day. The formatters
 * fill a local_time through local_of or gmt_of, and these reach get_localtime3, which takes
 * timezone_mutex, so callers must not hold that lock. The two stepping functions work on the
 * digits alone and need neither a zone nor the lock. The state kept here between calls is the
 * per-thread text of format_rfc1123_date_now.
 */
#include "prov/timezone/date_formats.h"

#include <string_view>

#include "core/format_text.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "prov/timezone/timezone_entry.h"

namespace pbx {

namespace {

local_time local_of(uint32_t utc_seconds, const shared_string& zone)
{
    local_time t;
    timezone_entry::get_localtime3(t, utc_seconds, view_of(zone));
    return t;
}

local_time gmt_of(uint32_t utc_seconds)
{
    local_time t;
    timezone_entry::get_localtime3(t, utc_seconds, std::string_view());
    return t;
}

bool date_formats_is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

shared_string eight_digits(int year, int month, int day)
{
    shared_string out;
    return format_text(out, "%04d%02d%02d", 3, format_arg_int(year), format_arg_int(month), format_arg_int(day));
}

} // namespace

const char* weekday_name(int index)
{
    // Slot 0 only pads the table, so that weekday + 1 can index it directly. An index of 1 fails
    // the range test below and gets "Sun" from the fallback, like a bad index.
    static const char* const names[8] = {"Sun", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return index >= 2 && index <= 7 ? names[index] : "Sun";
}

const char* month_name(int index)
{
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // December has no branch of its own: 12 fails the test and takes the fallback, as 0 or 13
    // would.
    return index >= 1 && index <= 11 ? names[index - 1] : "Dec";
}

shared_string format_local_time_numeric(uint32_t utc_seconds, const shared_string& zone)
{
    const local_time t = local_of(utc_seconds, zone);
    shared_string out;
    return format_text(out, "%d %02d %02d %02d:%02d:%02d %d", 7, format_arg_int(t.year), format_arg_int(t.month),
                       format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute),
                       format_arg_int(t.second), format_arg_int(t.weekday + 1));
}

shared_string format_rfc1123_date(uint32_t utc_seconds)
{
    const local_time t = gmt_of(utc_seconds);
    shared_string out;
    return format_text(out, "%s, %d %s %d %02d:%02d:%02d GMT", 7, format_arg_text(weekday_name(t.weekday + 1)),
                       format_arg_int(t.day), format_arg_text(month_name(t.month)), format_arg_int(t.year),
                       format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second));
}

shared_string format_gmt_month_date(uint32_t utc_seconds) { return format_rfc1123_date(utc_seconds); }

shared_string format_rfc1123_date_now()
{
    // The text changes once a second: the registrar dates many answers a
    // second, and each thread keeps the text of its last second.
    static thread_local uint32_t made_second = 0;
    static thread_local shared_string made_text;
    const uint32_t second = uint32_t(time_ms::now().seconds());
    // made_second starts at 0, so it is the empty text that marks a thread's first call.
    if (made_text.empty() || second != made_second) {
        made_text = format_rfc1123_date(second);
        made_second = second;
    }
    // A string of its own: the caller may hand it to another thread, and the
    // thread's copy must not share a buffer with it.
    return shared_string(made_text.data(), made_text.length());
}

shared_string format_rfc2822_date(uint32_t utc_seconds)
{
    const local_time t = gmt_of(utc_seconds);
    shared_string out;
    // The day is padded to two digits here, while format_rfc1123_date writes it without a leading
    // zero.
    return format_text(out, "%s, %02d %s %04d %02d:%02d:%02d -0000", 7,
                       format_arg_text(weekday_name(t.weekday + 1)), format_arg_int(t.day),
                       format_arg_text(month_name(t.month)), format_arg_int(t.year), format_arg_int(t.hour),
                       format_arg_int(t.minute), format_arg_int(t.second));
}

shared_string format_yyyymmdd(int64_t utc_seconds, const shared_string& zone)
{
    // The cast keeps the low 32 bits: 4294967296 becomes 0 and reads as the start of 1970.
    const local_time t = local_of(uint32_t(utc_seconds), zone);
    return eight_digits(t.year, t.month, t.day);
}

shared_string previous_day_yyyymmdd(const shared_string& date)
{
    int year = date.substr(0, 4).to_int();
    int month = date.substr(4, 2).to_int();
    int day = date.substr(6, 2).to_int();
    if (day >= 2) {
        --day;
    } else if (month < 2) {
        --year;
        month = 12;
        day = 31;
    } else {
        // The list names the months whose predecessor has 31 days, since month is still the
        // current one here. For "20240301" the month is 3 and 2024 is a leap year, so the result
        // is "20240229".
        if (month == 2 || month == 4 || month == 6 || month == 8 || month == 9 || month == 11)
            day = 31;
        else if (month == 3)
            day = date_formats_is_leap(year) ? 29 : 28;
        else
            day = 30;
        --month;
    }
    return eight_digits(year, month, day);
}

shared_string next_day_yyyymmdd(const shared_string& date)
{
    int year = date.substr(0, 4).to_int();
    int month = date.substr(4, 2).to_int();
    int day = date.substr(6, 2).to_int();
    bool next_month;
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        next_month = day > 30;
        break;
    case 2:
        next_month = date_formats_is_leap(year) ? day >= 29 : day >= 28;
        break;
    default:
        // Takes the 30-day months and also a month number outside 1..12.
        next_month = day >= 30;
        break;
    }
    if (next_month) {
        day = 1;
        // For "20231231" the day 31 is above 30, so the day becomes 1, the month 13 wraps to 1 and
        // the year moves on: "20240101".
        if (++month > 12) {
            month = 1;
            ++year;
        }
    } else {
        ++day;
    }
    return eight_digits(year, month, day);
}

} // namespace pbx
