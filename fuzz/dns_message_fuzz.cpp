// Datagrams received on the resolver's sockets: header, names with
// compression pointers, answer and authority records, record texts.
#include <cstddef>
#include <cstdint>

#include "net/dns_message.h"

namespace dns_message_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string message(reinterpret_cast<const char*>(data), int(size));
    dns_response response;
    if (dns_parse_response(message, response)) {
        if (response.answers.size() > size)
            __builtin_trap();
        for (const dns_record& record : response.answers) {
            shared_string text, target;
            dns_record_text(message, record, text, target);
            // Names stop near 256 characters; a text holds at most a few.
            if (record.owner.length() > 256 + 256 || text.length() > 6 * 512)
                __builtin_trap();
        }
    }
    // Names read from every offset end, whatever the bytes.
    for (size_t offset = 0; offset < size && offset < 64; offset++) {
        shared_string name;
        int next = 0;
        dns_read_name(message, int(offset), name, next);
        if (next <= int(offset) || name.length() > 256 + 256)
            __builtin_trap();
    }
    return 0;
}

} // namespace dns_message_fuzz_cpp
