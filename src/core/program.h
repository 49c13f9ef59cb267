#pragma once
// The program's version, and the timer value that start-up measures for
// the folders that keep media time. Start-up sets the value before the
// threads start; afterwards it is only read.
#include <cstdint>

namespace pbx {

// The version and machine of this program ("66.0", "x86_64").
const char* program_version();
const char* program_machine();

// The granted timer period in microseconds less 500: the media clock's
// tolerance. Linux grants 1 ms, so 500.
extern int32_t timer_resolution_us;

} // namespace pbx
