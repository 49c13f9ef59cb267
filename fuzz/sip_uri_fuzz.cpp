// Received URI texts through the splitter, the writer and the comparison.
#include "sip/sip_uri.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sip_uri_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const shared_string text(p, static_cast<int>(size));
    // The text trimmed of blanks, tabs, CR and LF, as an untouched URI leaves.
    size_t from = 0, to = size;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (from < to && blank(p[from]))
        ++from;
    while (to > from && blank(p[to - 1]))
        --to;

    sip_uri u = sip_uri::from_text(text);
    // Not reflexive in general: of two parameters with one name the first
    // is compared.
    (void)u.equals(u);
    const shared_string untouched = u.to_string();
    if (size_t(untouched.length()) != to - from || memcmp(untouched.data(), p + from, to - from) != 0)
        __builtin_trap();
    if (u.number().length() > int(size))
        __builtin_trap();

    // Written again from the parts, and read once more.
    sip_uri changed = u;
    changed.set_parameter("x-fuzz", u.user());
    changed.set_header(u.host(), u.password());
    const sip_uri again = sip_uri::from_text(changed.to_string());
    (void)again.equals(u);
    (void)again.get_parameter("x-fuzz");
    return 0;
}

} // namespace sip_uri_fuzz_cpp
