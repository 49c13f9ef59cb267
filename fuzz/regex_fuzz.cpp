// Expressions and substitution rules from outside (DNS NAPTR answers,
// administrators) against texts: input is expression, a zero byte, text.
#include "core/regex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace regex_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t split = zero ? size_t(zero - data) : size;
    shared_string expression(reinterpret_cast<const char*>(data), int(split));
    shared_string text = split < size ? shared_string(reinterpret_cast<const char*>(data) + split + 1,
                                                      int(size - split - 1))
                                      : shared_string();

    regex_captures captures;
    shared_string found = regex_find(text, expression, captures);
    // A match is a piece of the text.
    if (found.length() > 0 && text.find(found) < 0)
        abort();

    regex_replacement_map map;
    map['d'] = shared_string("0049");
    regex_substitute(text, expression, map);
    enum_domain(text, expression);
    return 0;
}

} // namespace regex_fuzz_cpp
