#pragma once
// CRC-32 as Ethernet, zlib and STUN's FINGERPRINT use it: the reflected
// polynomial 0xEDB88320, initial value all ones, final complement.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The CRC-32 of n bytes continued from crc (0 for a fresh start), so that
// crc32(crc32(0, a), b) is the CRC-32 of a followed by b.
uint32_t crc32(uint32_t crc, const uint8_t* bytes, std::size_t n);
uint32_t crc32(const shared_string& bytes);

} // namespace pbx
