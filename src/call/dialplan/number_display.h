#pragma once
// Display formats of phone numbers: a global number ("+" and digits) as
// people of a domain's country read it, the trunk prefix put back and digit
// groups joined with "-". The result is for reading only; nothing converts
// it back.
//
// Rules exist for the domain countries 1, 49, 39, 45, 358, 44, 33, 61 and 64
// and one general rule for the others. Each formats the country's own
// numbers the national way and foreign numbers with its international
// prefix. The area-code tables are constants (area_code_tables.h), so any
// number of threads may format at once.
#include <cstdint>
#include <vector>

#include "call/dialplan/area_code_tables.h"
#include "core/shared_string.h"

namespace pbx {

// The number for display in the domain (domains "country_code" and
// "area_code"). Unchanged: 5 characters or fewer, no leading "+", or a
// domain whose country code is not numeric.
shared_string format_phone_number(int32_t domain, const shared_string& number);

// "0", the longest code of the set that begins the digits, "-"
// and the rest; "0" and the digits when none does. Prefixes of 5 down to 2
// digits are tried, so one-digit codes are never found.
shared_string split_by_area_codes(const area_code_set& codes, const shared_string& digits);

// Appends the subscriber digits as one group (fewer than 5), a group of 3
// and the rest (5 to 7), or a group of 4 and the rest (more than 7).
void group_subscriber_number(std::vector<shared_string>& groups, const shared_string& digits);

} // namespace pbx
