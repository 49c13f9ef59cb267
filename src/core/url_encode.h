#pragma once
// Form encoding of HTML forms and URL query values.
#include "core/shared_string.h"

namespace pbx {

// Letters, digits, '-', '.' and '_' are copied, a blank becomes '+', every
// other byte becomes '%' and its two lower-case hex digits.
shared_string url_encode(const shared_string& text);

// Form-encoded text as lines of name, ':' and value: '+' becomes a blank,
// '&' a line feed, '=' a ':', and "%xy" the byte of the two hex digits (a
// digit that is not hex counts as 32). A '%' with fewer than two bytes
// behind it stays.
shared_string form_decode(const shared_string& text);

// The byte of a "%xy" escape as form_decode reads it: a digit that is not
// hex counts as 32.
char form_escape_byte(char high, char low);

} // namespace pbx
