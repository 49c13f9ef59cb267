#pragma once
// Random (version 4) UUIDs in the text form of RFC 4122. The caller supplies
// the random bytes (random_bytes(16)).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// 36 characters: groups of 8, 4, 4, 4 and 12 lower-case hex digits joined by
// '-', from the first 16 bytes, with the version (4) and the variant (binary
// 10) forced. Missing bytes read as 0.
shared_string format_uuid_v4(const shared_string& bytes);

// Removes the first two bytes from bytes and gives (their big-endian value
// AND mask) OR bits as 4 lower-case hex digits.
shared_string uuid_hex_group(shared_string& bytes, uint32_t mask, uint32_t bits);

} // namespace pbx
