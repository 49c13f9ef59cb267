#pragma once
// The normal form of a typed phone number, used wherever the control half
// stores or compares numbers (routing, dial plans, trunks, applications,
// address books, provisioning, CSTA, SMS).
//
// One scan over the text: digits are kept; blanks and "(", ")", "-", ".",
// "/" are skipped; a "+" is kept only as the very first byte. Any other
// byte (a later "+", a letter, "*", "#", a tab, a control byte, a byte of
// 128 or above) says the text is no number: the result is then the whole
// text with the ASCII capitals lowered ("Room 12" -> "room 12", "*72"
// stays "*72"). A text that is already in normal form comes back as it is,
// without a copy.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The scanned number turned into the international form by the domain's
// country and area codes (to_global_number; a domain of 0, or one that
// does not exist, converts nothing). A number that begins with "+" is never
// converted.
shared_string normalize_phone_number(int32_t domain, const shared_string& number);

// The scan alone, without any conversion.
shared_string clean_phone_number(const shared_string& number);

} // namespace pbx
