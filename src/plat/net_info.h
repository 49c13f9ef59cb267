#pragma once
// What the host knows about its own network: the addresses of its
// interfaces, their hardware addresses, the configured DNS servers, the
// source address it would use toward a destination, and its name.
// Addresses are raw bytes in network order: 4 for IPv4, 16 for IPv6.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pbx::plat {

struct interface_address {
    uint32_t index = 0;      // interface index (if_nametoindex)
    uint8_t length = 0;      // 4 or 16
    uint8_t address[16] = {};
    uint8_t netmask[16] = {}; // the interface's netmask (IPv4 only; zeros for IPv6)
};

// Appends the addresses of the host's interfaces to out, in the order the
// kernel lists them: every IPv4 address of an interface that is up, with its
// netmask, then (in the same walk) the IPv6 unicast addresses of interfaces
// that are up and running. Returns 0 or the errno value of getifaddrs.
int list_interface_addresses(std::vector<interface_address>& out);

// Appends the 6-byte hardware addresses of the host's interfaces (every
// interface, up or not, once each). Returns 0 or the errno value.
int list_hardware_addresses(std::vector<std::array<uint8_t, 6>>& out);

// The address texts of the "nameserver" lines of a resolver configuration
// text, in order, each without a "%scope" suffix; entries that are not an
// IPv4 or IPv6 address literal are left out.
void parse_name_servers(const char* text, std::size_t n, std::vector<std::string>& out);
// The same read from the file at path (normally "/etc/resolv.conf").
// Returns 0 or the errno value of reading the file.
int read_name_servers(const char* path, std::vector<std::string>& out);

// The source address the host would use toward destination (4 or 16 bytes),
// asked from the kernel's routing by connecting a datagram socket; no packet
// is sent. Writes 4 or 16 bytes to out and their count to out_length.
// Returns 0 or the errno value (EINVAL for a length other than 4 or 16,
// ENETUNREACH and the like when there is no route).
int source_address_toward(const uint8_t* destination, std::size_t length, uint8_t out[16],
                          std::size_t& out_length);

// The host's name (gethostname). Returns 0 or the errno value.
int host_name(std::string& out);

} // namespace pbx::plat
