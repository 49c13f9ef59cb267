#pragma once
// The bytes of a shared_string as a std::string, for comparisons in tests
// (reads through at(), so the buffer is not pinned).
#include <string>

#include "core/shared_string.h"

inline std::string text_of(const pbx::shared_string& s)
{
    std::string out;
    out.reserve(size_t(s.length()));
    for (int i = 0; i < s.length(); ++i)
        out += s.at(i);
    return out;
}
