#pragma once
// The fixed date and time texts of the system: HTTP and e-mail date
// headers, the numeric local time of logs, files and templates, and the
// eight-digit date (year, month, day) with its day-before and day-after
// arithmetic. The day and month abbreviations are English, never
// translated. All take UTC seconds (unsigned 32-bit) and read the local
// time through timezone_entry::get_localtime3.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// "Sun".."Sat" for 1..7 (a local_time's weekday + 1); any other index "Sun".
const char* weekday_name(int index);
// "Jan".."Dec" for 1..12; any index outside 1..11 gives "Dec".
const char* month_name(int index);

// "1994 11 06 08:49:37 1": year, two-digit month, day, hour, minute and
// second, then the weekday + 1, in the named zone.
shared_string format_local_time_numeric(uint32_t utc_seconds, const shared_string& zone);
// "Sun, 6 Nov 1994 08:49:37 GMT".
shared_string format_rfc1123_date(uint32_t utc_seconds);
// The same text, for modification times of stored pages.
shared_string format_gmt_month_date(uint32_t utc_seconds);
// format_rfc1123_date of the current time.
shared_string format_rfc1123_date_now();
// "Sun, 06 Nov 1994 08:49:37 -0000".
shared_string format_rfc2822_date(uint32_t utc_seconds);
// "19941106": the local date in the named zone (seconds read as unsigned
// 32-bit).
shared_string format_yyyymmdd(int64_t utc_seconds, const shared_string& zone);
// The day before and the day after an eight-digit date. The text is not
// checked: its fields are read leniently, a day past the month's end moves
// to the first of the next month (next) or one day back (previous).
shared_string previous_day_yyyymmdd(const shared_string& date);
shared_string next_day_yyyymmdd(const shared_string& date);

} // namespace pbx
