// Received HTTP and SIP streams through the framing functions.
#include "core/message_framing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace message_framing_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shared_string stream(reinterpret_cast<const char*>(data), static_cast<int>(size));
    shared_string expect;
    const shared_string message = complete_message_expect(stream, expect);
    const shared_string plain = complete_message(stream);
    if (!message.equals(plain)) __builtin_trap();
    const int end = find_header_end(stream);
    if (end < 0 || end > stream.length()) __builtin_trap();
    const shared_string headers = message_headers(stream);
    if (headers.empty() != (end == 0)) __builtin_trap();
    (void)message_body(stream);
    if (headers.empty()) {
        if (!message.empty()) __builtin_trap();
        return 0;
    }
    // The body length is what the string type's header look-up reads from
    // the header block, and a message lies at the front of the rest.
    const int announced = headers.get_parameter("Content-Length", "l", ':', " \t\r\n").to_int();
    const int64_t expected = int64_t{headers.length()} + (announced > 0 ? announced : 0);
    const int start = end - headers.length();
    const bool complete = int64_t{stream.length()} - start >= expected;
    if (complete != !message.empty()) __builtin_trap();
    if (complete && (message.length() != expected || memcmp(message.data(), headers.data(), headers.length()) != 0))
        __builtin_trap();
    return 0;
}

} // namespace message_framing_fuzz_cpp
