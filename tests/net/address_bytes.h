#pragma once
// Test helpers of the network tests: address bytes from a text through the
// platform's own parser, and a string's bytes as std::string.
#include <string>

#include <arpa/inet.h>

#include "core/shared_string.h"

namespace net_test {

inline pbx::shared_string bytes_of(const char* text)
{
    unsigned char b[16];
    if (inet_pton(AF_INET, text, b) == 1)
        return pbx::shared_string(reinterpret_cast<const char*>(b), 4);
    if (inet_pton(AF_INET6, text, b) == 1)
        return pbx::shared_string(reinterpret_cast<const char*>(b), 16);
    return pbx::shared_string();
}

inline std::string str(const pbx::shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace net_test
