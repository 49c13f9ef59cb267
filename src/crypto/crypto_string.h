#pragma once
// The crypto code works on raw bytes; these carry shared_string values in
// and out of it.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx::crypto_string {

// The bytes of a string (data() pins its buffer; the pointer is good until
// the string changes).
inline const uint8_t* bytes_of(const shared_string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline size_t size_of(const shared_string& s) { return size_t(s.length()); }

// A new string of n bytes for the caller to fill through *out.
inline shared_string make(size_t n, uint8_t** out)
{
    shared_string s(nullptr, int(n));
    *out = reinterpret_cast<uint8_t*>(s.extend(0));
    return s;
}

inline shared_string copy_of(const uint8_t* p, size_t n) { return shared_string(reinterpret_cast<const char*>(p), int(n)); }

} // namespace pbx::crypto_string
