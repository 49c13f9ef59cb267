// Hours lists, holiday lists, overrides and requested page files as
// administrators and web or REST callers write them: the input is split at
// the first two newlines into time text, list and override.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/flags/time_ranges.h"
#include "apps/paging/paging.h"

namespace time_ranges_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t a = all.find('\n');
    const size_t b = a == std::string_view::npos ? a : all.find('\n', a + 1);
    const std::string_view t = all.substr(0, a);
    const std::string_view l = a == std::string_view::npos ? std::string_view() : all.substr(a + 1, b - a - 1);
    const std::string_view o = b == std::string_view::npos ? std::string_view() : all.substr(b + 1);
    const shared_string time(t.data(), int(t.size()));
    const shared_string list(l.data(), int(l.size()));
    const shared_string over(o.data(), int(o.size()));

    const bool holiday = time_in_ranges(time, list, over);
    const bool outside = time_outside_ranges(time, list, over);
    const shared_string days[7] = {list, list, list, list, list, list, list};
    // Without invert the week is closed on a holiday or outside the hours.
    const bool closed = week_hours_match(time, list, days, false);
    if (week_hours_match(time, list, days, true) == closed)
        __builtin_trap();
    (void)holiday;
    (void)outside;
    (void)parse_clock_time(list);
    (void)clock_digits_valid(list, true);

    // An accepted page file never leaves the data directory.
    if (hoot_request_file_valid(list)) {
        if (l.find("..") != std::string_view::npos && l.find("/../") != std::string_view::npos)
            __builtin_trap();
        if (!l.empty() && l.front() == '/')
            __builtin_trap();
    }
    return 0;
}

} // namespace time_ranges_fuzz_cpp
