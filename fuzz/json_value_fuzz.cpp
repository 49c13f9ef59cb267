// JSON texts from outside (REST bodies, WebSocket commands) through the
// lenient parser and back to text.
#include "core/json_value.h"

#include <cstddef>
#include <cstdint>

namespace json_value_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const json_value value(text);
    const shared_string written = value.to_text();
    // What we write parses again into a value of the same type.
    const json_value again(written);
    if (again.type != (value.type >= json_null && value.type <= json_object ? value.type : json_null))
        __builtin_trap();
    // From the second writing on, the text stays the same.
    const shared_string rewritten = again.to_text();
    if (!json_value(rewritten).to_text().equals(rewritten))
        __builtin_trap();
    (void)value.get_string("a");
    (void)value.get_object("b").get_array("c");
    json_token_list tokens = json_value::tokenize(text);
    for (int i = 0; i < 64 && !tokens.empty(); ++i) {
        (void)tokens.front();
        tokens.pop_front();
    }
    (void)json_unescape(text);
    return 0;
}

} // namespace json_value_fuzz_cpp
