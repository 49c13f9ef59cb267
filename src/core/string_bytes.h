#pragma once
// For the foundation's own converters (encodings, escapes): the bytes of a
// string without pinning its buffer. The pointer is good only while this
// thread changes no viewer of the buffer; everyone else uses at() or data().
#include "core/shared_string.h"

namespace pbx {

struct string_bytes {
    static const char* of(const shared_string& s) { return s.bytes(); }
};

} // namespace pbx
