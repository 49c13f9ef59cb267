// Responses of HTTP servers through the web client's parser, as they
// arrive: the first byte picks the method and whether the connection has
// closed; the rest is the receive buffer.
#include "net/web_client.h"

#include <cstddef>
#include <cstdint>

namespace webclient_response_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const shared_string method(data[0] & 1 ? "HEAD" : "GET");
    const bool closed = (data[0] & 2) != 0;
    shared_string buffer(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    for (int round = 0; round < 64 && !buffer.empty(); ++round) {
        const shared_string before = buffer;
        shared_string head, body;
        const webclient_parse_result result = webclient_parse_response(method, buffer, closed, head, body);
        if (result != webclient_complete) {
            if (!buffer.equals(before))
                __builtin_trap();
            break;
        }
        if (buffer.length() >= before.length() && !before.empty())
            __builtin_trap();
        if (head.length() + buffer.length() > before.length())
            __builtin_trap();
        header_list headers(head);
        (void)headers.find(shared_string("connection"));
        (void)headers.to_text();
    }
    return 0;
}

} // namespace webclient_response_fuzz_cpp
