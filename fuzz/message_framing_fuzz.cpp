// Received HTTP and SIP streams through the framing functions.
#include "core/message_framing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shared_string stream(reinterpret_cast<const char*>(data), static_cast<int>(size));
    shared_string expect;
    const shared_string message = complete_message_expect(stream, expect);
    const shared_string plain = complete_message(stream);
    if (!message.equals(plain)) __builtin_trap();
    const int end = find_header_end(stream);
    if (end < 0 || end > stream.length()) __builtin_trap();
    if (!message.empty()) {
        // A message is never shorter than its header block and lies inside
        // the stream.
        const shared_string headers = message_headers(stream);
        if (message.length() < headers.length() || message.length() > stream.length()) __builtin_trap();
        if (memcmp(message.data(), headers.data(), static_cast<size_t>(headers.length())) != 0) __builtin_trap();
    }
    (void)message_body(stream);
    return 0;
}
