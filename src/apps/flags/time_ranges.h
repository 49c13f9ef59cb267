#pragma once
// Time ranges and week hours as administrators write them into table
// columns: hours lists ("8:00-12:00 13:00-17:00"), holiday lists ("12/25",
// "12/24/2025-1/2/2026;12:00") and the override of the current day
// ("2025 12 24 true"). Times are the numeric local-time texts
// "<year> <month> <day> <h>:<m>:<s> <weekday>" (weekday 1 = Sunday).
// Nothing is parsed in advance or cached; every test reads the texts.
#include "core/shared_string.h"

namespace pbx {

// "sun" .. "sat" for 1 .. 7; the empty text for any other number.
shared_string weekday_word(int weekday);
// Seconds since midnight of "h[:m[:s]]" with an optional "am"/"a"/"pm"/"p".
int32_t parse_clock_time(const shared_string& text);
// The date of the time is a holiday by the list (or by the override).
bool time_in_ranges(const shared_string& time, const shared_string& list, const shared_string& override_day);
// The time of day lies in none of the ranges of the hours list (or the
// override says so).
bool time_outside_ranges(const shared_string& time, const shared_string& list, const shared_string& override_day);
// Closed: a holiday or outside the weekday's hours (days: Sunday first);
// invert turns the answer round.
bool week_hours_match(const shared_string& time, const shared_string& holidays, const shared_string (&days)[7],
                      bool invert);

// Keys of a time entry: 3 or 4 digits, tens of minutes 0-5, hours at most
// 23 with 4 digits; 3 digits are complete after "#" (hash) or when the
// first digit is 3 to 9.
bool clock_digits_valid(const shared_string& digits, bool hash);

} // namespace pbx
