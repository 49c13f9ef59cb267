#pragma once
// Form encoding of HTML forms and URL query values.
#include "core/shared_string.h"

namespace pbx {

// Letters, digits, '-', '.' and '_' are copied, a blank becomes '+', every
// other byte becomes '%' and its two lower-case hex digits.
shared_string url_encode(const shared_string& text);

} // namespace pbx
