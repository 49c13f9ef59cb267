// Formats of outside origin (the scripting engine passes its own) with a
// fixed set of arguments, and the URL form encoding of raw bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/format_text.h"
#include "core/url_encode.h"

namespace format_text_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    shared_string out;
    std::vector<int> args = {
        format_arg_int(-42),
        format_arg_string(input),
        format_arg_unsigned(0xDEADBEEF),
        format_arg_bool(true),
        format_arg_list({input, input}),
        format_arg_char('x'),
        format_arg_text("text"),
        format_arg_int64(INT64_MIN),
        format_arg_uint64(UINT64_MAX),
        300,
        -5,
    };
    format_text_from(out, input, args);
    if (format_slots_in_use() != 0)
        __builtin_trap();

    shared_string encoded = url_encode(input);
    if (encoded.length() < input.length() || encoded.length() > 3 * input.length())
        __builtin_trap();
    return 0;
}

} // namespace format_text_fuzz_cpp
