#pragma once
// The reading of shared_string::to_int for bytes that are no string (the
// values of a packed table row): blanks and tabs, one optional "+", then
// one optional "-", then digits (32-bit, wrapping); no digit gives 0.
#include <cstdint>

namespace pbx {

int32_t decimal_int(const char* bytes, int length);

} // namespace pbx
