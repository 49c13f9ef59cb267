// The stored text form of time values, as read back from table columns.
#include <cstddef>
#include <cstdint>

#include "core/time_ms.h"

namespace time_ms_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    time_ms t = time_ms::parse(input);
    // Every text that to_text writes reads back to the same value (for values
    // whose seconds fit the 32-bit text form).
    if (t.value / 1000 <= UINT32_MAX && time_ms::parse(t.to_text()).value != t.value)
        __builtin_trap();
    if (size >= 8) {
        int64_t ticks;
        __builtin_memcpy(&ticks, data, 8);
        int64_t ms = ms_from_ticks(ticks);
        if ((ticks >= 0) != (ms >= 0) && ms != 0)
            __builtin_trap();
    }
    return 0;
}

} // namespace time_ms_fuzz_cpp
