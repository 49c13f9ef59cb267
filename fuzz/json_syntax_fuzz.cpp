// Request bodies from outside through the strict JSON check: its refusal
// is empty exactly when it takes the text, and a refusal names a byte of
// the text.
#include "rest/json_syntax.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json_syntax_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string why = json_syntax_error(text);
    if (why.empty() != is_json_text(text))
        __builtin_trap();
    const size_t at = why.rfind("at byte ");
    if (at != std::string::npos) {
        const unsigned long byte = std::stoul(why.substr(at + 8));
        if (byte < 1 || byte > size)
            __builtin_trap();
    }
    return 0;
}

} // namespace json_syntax_fuzz_cpp
