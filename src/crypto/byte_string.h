#pragma once
// Raw byte access to shared_strings for the public-key code, which works on
// unsigned bytes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

inline const uint8_t* byte_pointer(const shared_string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

inline shared_string byte_string(const uint8_t* bytes, int n)
{
    return shared_string(reinterpret_cast<const char*>(bytes), n);
}

} // namespace pbx
