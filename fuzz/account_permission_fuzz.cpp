// Account lists of the permission settings (ranges, patterns, "*") against
// account names: the first byte gives the length of the list, the rest is
// list then name.
//
// Never a crash; a list holding the entry "*" takes every name, an empty
// list answers the value for an empty list, and a list that names the
// (plain) name itself takes it.
#include "apps/flags/permissions.h"

#include <cstddef>
#include <cstdint>

namespace account_permission_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t list_length = data[0] < size - 1 ? data[0] : size - 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const shared_string list(bytes, static_cast<int>(list_length));
    const shared_string name(bytes + list_length, static_cast<int>(size - 1 - list_length));
    const bool matched = name_matches_list(name, list, false);
    if (list.empty() && (matched || !name_matches_list(name, list, true)))
        __builtin_trap();
    shared_string with_star = list;
    with_star.append(" *");
    if (!name_matches_list(name, with_star, false))
        __builtin_trap();
    bool plain = !name.empty();
    for (int i = 0; i < name.length(); ++i) {
        const char c = name.at(i);
        if (c == '?' || c == '$' || c == '*' || c == '%' || c == '[' || c == '\\' || c == '-' || c == ' ' ||
            c == '\t' || c == '\r' || c == '\n' || c == 0)
            plain = false;
    }
    if (plain && !name_matches_list(name, name, false))
        __builtin_trap();
    return 0;
}

} // namespace account_permission_fuzz_cpp
