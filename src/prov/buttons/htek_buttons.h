#pragma once
// Function keys as Htek P-value settings: elements named "P" and a
// parameter id, whose "para" attribute names the setting. The key's number
// carries its name and the ids, consecutive or listed one by one.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account, every key written. A number
// "name,f1" gives the ids f1 to f1 + 4; "name,f1,...,f6" with f6 not 0 the
// six listed ids.
shared_string htek_buttons(int32_t account, const shared_string& mac);

} // namespace pbx
