#include "core/program.h"

// The build passes both (cmake/folders.cmake).
#ifndef PBX_VERSION
#define PBX_VERSION "66.0"
#endif
#ifndef PBX_MACHINE
#define PBX_MACHINE "x86_64"
#endif

namespace pbx {

int32_t timer_resolution_us = 0;

const char* program_version() { return PBX_VERSION; }
const char* program_machine() { return PBX_MACHINE; }

} // namespace pbx
