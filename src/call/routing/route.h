#pragma once
// Routing a new call: the helpers that decide where it goes and in which
// language it is greeted. (route_call, find_replaced_leg and
// drop_after_connect join this file next.)
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Whether the number is, byte for byte, one of the blank-separated entries
// of the domain's "e911" column; false for an empty number or list.
bool is_emergency_number(int32_t domain, const shared_string& number);

// The audio language of a caller: for a "+" number, the language (lower
// case) of the first "prefix:language" entry of the domain's
// "lang_patterns" whose prefix follows the "+"; otherwise, and when none
// matches, the domain's "lang_audio".
shared_string language_for_number(int32_t domain, const shared_string& number);

} // namespace pbx
