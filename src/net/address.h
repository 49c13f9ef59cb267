#pragma once
// Addresses of the network base: address bytes (a shared_string of 4 bytes
// for IPv4, 16 for IPv6, 0 for "no address", network order) with a port,
// and their texts.
#include <cstdint>

#include "core/shared_string.h"

struct sockaddr_in;
struct sockaddr_in6;

namespace pbx {

// An IP address with a port: an end of every socket. Empty: no address
// bytes, port 0.
struct address_port {
    shared_string address;
    int32_t port = 0;

    address_port() = default;
    address_port(const shared_string& a, int32_t p) : address(a), port(p) {}
    bool empty() const { return address.empty() && port == 0; }
    bool operator==(const address_port& other) const
    {
        return port == other.port && address.equals(other.address);
    }
};

// The two unspecified addresses.
shared_string ipv4_any_address();          // 0.0.0.0
shared_string ipv6_unspecified_address();  // ::
// 0.0.0.0, :: or no address at all.
bool is_unspecified_address(const shared_string& address);

// 4 bytes: dotted decimal. 16 bytes: compressed IPv6, "[...]" with
// brackets. Any other length: "0.0.0.0".
shared_string ip_to_string(const shared_string& address, bool brackets);
// 16 bytes as IPv6 text with the longest run of zero groups (the first of
// equal runs) written as "::".
shared_string ipv6_compressed_text(const shared_string& address);
// "a.b.c.d:port" or "[v6]:port".
shared_string ip_port_to_string(const address_port& ap);
// "udp:a.b.c.d:port", "tls:[v6]:port"...
shared_string transport_ip_port_to_string(int transport, const address_port& ap);
// 1 "udp", 2 "tcp", 3 "tls", anything else "".
const shared_string& transport_name(int transport);
// The reverse: "udp" 1, "tcp" 2, "tls" 3 in any letter case, any other
// name 0.
int transport_from_name(const shared_string& name);

// Socket addresses for the platform calls. IPv4: an empty address is the
// any address; otherwise the first four bytes (missing ones 0). IPv6: the
// 16 bytes when there are exactly 16, else the unspecified address.
void make_sockaddr(const address_port& ap, sockaddr_in& out);
void make_sockaddr(const address_port& ap, sockaddr_in6& out);

// "host:port", "[v6]" or "[v6]:port": the host without brackets, trimmed
// of blanks, tabs, CR and LF. A text whose host no ':' and no ']' ends
// ("host", "[v6") comes back unchanged.
shared_string get_host_part(const shared_string& text);
// The port text after the first ':' outside brackets, trimmed of blanks,
// tabs, CR and LF; "" if none.
shared_string get_port_part(const shared_string& text);

// The bytes of a text that is a whole IPv4 or IPv6 address (IPv6 with or
// without brackets) and the longest prefix length of its family (32 or
// 128); empty, with max_bits unchanged, for any other text.
shared_string whole_ip_address_bytes(const shared_string& text, int& max_bits);

} // namespace pbx
