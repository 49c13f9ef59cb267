// The report schedules that administrators type into the domains' and
// accounts' "cdr_time": any text against any pair of times. A due report
// must cover 1, 7 or 28 to 92 days.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/maintenance.h"

namespace report_schedule_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16)
        return 0;
    uint64_t now = 0, previous = 0;
    std::memcpy(&now, data, 8);
    std::memcpy(&previous, data + 8, 8);
    // Times up to the year 2100.
    now %= 4'102'444'800'000ull;
    previous %= 4'102'444'800'000ull;
    const shared_string schedule(reinterpret_cast<const char*>(data + 16), int(size - 16));
    int32_t days = -1;
    if (report_due(schedule, now, previous, shared_string(), days)) {
        const bool sane = days == 1 || days == 7 || (days >= 28 && days <= 92);
        if (!sane || previous == 0)
            __builtin_trap();
    }
    return 0;
}

} // namespace report_schedule_fuzz_cpp
