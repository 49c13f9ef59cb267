// Level settings texts and the repeat check of the logging calls.
#include <cstddef>
#include <cstdint>

#include "core/logging.h"

namespace logging_fuzz_cpp {

using namespace pbx;

// The same bytes serve first as level text and then as message text, in both the global and the
// domain calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    // The signed cast reaches negative categories too: byte 0xFF gives -1, 0x7F gives 127.
    int category = size > 0 ? int(int8_t(data[0])) : 0;
    log_set_level(category, input);
    log_set_domain_level(1, category, input);
    log_set_length(4);
    logging_on = true;
    if (log_enabled(category, 0))
        log_add_message_global(size % 3, input, input.substr(0, int(size / 2)), category, 0);
    // Made whatever log_enabled returned above.
    log_add_message_domain(1, input, shared_string(), category, 1);
    plat::broken_time t;
    format_log_line(category, input, input, t);
    return 0;
}

} // namespace logging_fuzz_cpp
