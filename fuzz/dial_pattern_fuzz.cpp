// Administrator patterns against dialled numbers: the first byte gives the
// length of the pattern, the rest is pattern then text.
#include "core/dial_pattern.h"

#include <cstddef>
#include <cstdint>

namespace dial_pattern_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pattern_length = data[0] < size - 1 ? data[0] : size - 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const shared_string pattern(bytes, static_cast<int>(pattern_length));
    const shared_string text(bytes + pattern_length, static_cast<int>(size - 1 - pattern_length));
    const bool matched = dial_pattern_match(text, pattern);
    // A lone '*' matches everything; a text matches itself when it holds no
    // pattern characters.
    if (!dial_pattern_match(text, shared_string("*"))) __builtin_trap();
    bool plain = true;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c == '?' || c == '$' || c == '*' || c == '%' || c == '[' || c == '\\') plain = false;
    }
    if (plain && !dial_pattern_match(text, text)) __builtin_trap();
    (void)matched;
    return 0;
}

} // namespace dial_pattern_fuzz_cpp
