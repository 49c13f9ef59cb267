// Address texts of settings and peers: host and port parts of a setting such
// as syslog_server_ip, DSCP names of tos_sip, and the texts written for any
// address bytes.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/address.h"
#include "net/udp_socket.h"

namespace address_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    shared_string host = get_host_part(input), port = get_port_part(input);
    if (host.length() > input.length() || port.length() > input.length())
        __builtin_trap();
    int tos = parse_tos(input);
    if (tos < 0 || tos > 224)
        __builtin_trap();
    // The compressed IPv6 text reads back to the same bytes.
    if (size >= 16) {
        shared_string bytes(reinterpret_cast<const char*>(data), 16);
        shared_string text = ipv6_compressed_text(bytes);
        std::string s(text.data(), size_t(text.length()));
        unsigned char back[16];
        if (inet_pton(AF_INET6, s.c_str(), back) != 1 || memcmp(back, data, 16) != 0)
            __builtin_trap();
    }
    ip_port_to_string(address_port(input, int32_t(size)));
    return 0;
}

} // namespace address_fuzz_cpp
