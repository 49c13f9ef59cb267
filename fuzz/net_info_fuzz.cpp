// The resolver configuration file as the host holds it.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/net_info.h"

namespace net_info_fuzz_cpp {

// Traps when a name server the parser lists is not a numeric IPv4 or IPv6 address; an empty list
// passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> servers;
    pbx::plat::parse_name_servers(reinterpret_cast<const char*>(data), size, servers);
    for (const std::string& s : servers) {
        // Sixteen bytes fit an IPv6 address, the larger of the two results; IPv4 fills just four.
        unsigned char b[16];
        if (inet_pton(AF_INET, s.c_str(), b) != 1 && inet_pton(AF_INET6, s.c_str(), b) != 1)
            __builtin_trap();
    }
    return 0;
}

} // namespace net_info_fuzz_cpp
