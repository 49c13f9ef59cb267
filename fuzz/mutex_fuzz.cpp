// The thread_level setting text that gives the mutexes their trace levels.
#include <cstddef>
#include <cstdint>

#include "core/mutex.h"

namespace mutex_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    for (const char* name : {"ctrl", "srv", "log", "ip", ""})
        thread_level_of(input, name);
    return 0;
}

} // namespace mutex_fuzz_cpp
