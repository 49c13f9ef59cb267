#pragma once
// Wildcard patterns that administrators type into agent lists, allow and block
// lists, watcher lists, rewriting conditions and service-flag callers.
//
//   ?        exactly one character of any kind
//   $        exactly one dial character (0-9 # * + -)
//   *        any run of characters, the empty run included
//   %        any run of dial characters, the empty run included
//   [list]   one character the list accepts: members and ranges such as 1-3
//   \c       the character c literally
//   other    itself (exact bytes, case matters)
//
// The whole text must match the whole pattern. A list that is empty, has no
// closing ']' or holds a range whose end is not above its start makes the
// match false.

#include "core/shared_string.h"

namespace pbx {

bool dial_pattern_match(const shared_string& text, const shared_string& pattern);

}  // namespace pbx
