#pragma once
// Function keys of the Grandstream phones, in the two syntaxes of their
// configuration files: numbered P values (key mode, account, name, value)
// and named "pks." items whose key mode is a word. Every key is written.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Four P values per key. The number holds one to four P numbers; missing
// ones follow the one before. The key mode depends on the key family named
// by the key's mode (1 to 8).
shared_string grandstream_buttons(int32_t account, const shared_string& mac);

// One "pks.<number>" item per key, separated by an empty line.
shared_string grandstream2_buttons(int32_t account, const shared_string& mac);

} // namespace pbx
