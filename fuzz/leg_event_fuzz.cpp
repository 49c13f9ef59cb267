// The body of bus message 22 (a leg's response) as the control half reads
// it into a leg_event.
#include <cstddef>
#include <cstdint>

#include "call/leg_event.h"

namespace leg_event_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string body(reinterpret_cast<const char*>(data), int(size));
    leg_event event;
    event.code = 7;
    if (read_leg_event(body, event)) {
        // Every value is a piece of the body.
        if (event.port.length() > body.length() || event.contact.length() > body.length())
            __builtin_trap();
    } else if (!event.port.empty() || event.code != 0 || !event.direction.empty() || event.has_body) {
        // A body cut short leaves the record empty.
        __builtin_trap();
    }
    return 0;
}

} // namespace leg_event_fuzz_cpp
