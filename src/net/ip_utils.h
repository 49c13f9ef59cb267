#pragma once
// The IP utilities: the system's picture of its own host (interface
// addresses and netmasks, hardware addresses, DNS servers) and the choice of
// the local address that a peer at a given destination sees (the explicit
// routing list, the public address and the platform's routing, with a
// cache). Every table here is guarded by utils_mutex.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/shared_string.h"
#include "plat/net_info.h"

namespace pbx {

// Start-up options "--ipv4" and "--ipv6" (both true by default); set by the
// command-line parser.
extern bool ipv4_option;
extern bool ipv6_option;
// Whether listening ports are opened on IPv4 and IPv6: set at start-up from
// the options and the IPv6 probe, and again by add_interface_address.
extern std::atomic<bool> ipv4_enabled;
extern std::atomic<bool> ipv6_enabled;

// Start-up: ipv4_enabled takes the IPv4 option; ipv6_enabled the IPv6
// option, and when that is on, whether an IPv6 socket opens on port 0 of ::.
void set_ip_families_from_options();

// The platform version check of start-up: every Linux kernel we run on
// offers the interface and routing queries.
constexpr bool windows_version_ok() { return true; }

struct interface_record {
    uint32_t index = 0;
    shared_string address;
    shared_string netmask;
    // The first four bytes of address AND netmask, and of the netmask, as
    // they lie in memory.
    uint32_t network = 0;
    uint32_t mask = 0;
};

struct route_entry {
    shared_string network;
    shared_string mask;
    shared_string local;
};

extern mutex utils_mutex;
// Under utils_mutex:
extern std::multimap<uint32_t, interface_record> interface_table;
extern std::map<shared_string, shared_string> interface_addresses; // index text -> IPv4 text
extern std::map<shared_string, shared_string> interface_netmasks;  // index text -> netmask text
extern std::set<shared_string> mac_addresses;
extern std::vector<shared_string> system_dns_servers;
extern shared_string default_domain;
extern shared_string dns_servers_text;
extern std::vector<route_entry> routing_list;
extern std::map<shared_string, shared_string> local_address_cache;
extern shared_string public_address;

// The caches of local addresses are emptied when they reach this many
// destinations: every source that makes the system reply adds one.
constexpr std::size_t address_cache_limit = 4096;

// The platform queries behind utils::init_ip and utils::get_ip_adr. The
// defaults are the platform layer's; tests assign fakes.
struct host_query_functions {
    int (*list_interface_addresses)(std::vector<plat::interface_address>& out);
    int (*list_hardware_addresses)(std::vector<std::array<uint8_t, 6>>& out);
    int (*read_name_servers)(const char* path, std::vector<std::string>& out);
    int (*source_address_toward)(const uint8_t* destination, std::size_t length, uint8_t out[16],
                                 std::size_t& out_length);
};
extern host_query_functions host_queries;
// The resolver configuration read by utils::init_ip.
extern const char* resolver_config_path;

// The caller holds utils_mutex.
void add_interface_address(uint32_t index, const shared_string& address, const shared_string& netmask);
void add_dns_server(const shared_string& address);
void parse_ip_routing_list(const shared_string& text);

// 0.0.0.0, 10/8, 172.16/12, 192.168/16, 169.254/16 and 255.255.255.255.
bool is_private_address(const shared_string& address);
// "public" (any case): the public address, read from "publicip.txt" while
// unknown; any other text: its address bytes. Takes no lock.
shared_string get_public_ip(const shared_string& text);
// Stores a newly learnt public address in "publicip.txt" and rebuilds the
// routing list; false when it is the stored one. Control side only.
bool set_public_ip(const shared_string& address);

namespace utils {

// Rebuilds the host picture. Control side only (reads the routing setting).
void init_ip();
std::map<shared_string, shared_string> get_system_ip_addresses();
// Upper-case hex of each hardware address, separated by single blanks.
shared_string get_mac_info();
void set_dns_servers(const shared_string& text);
std::vector<shared_string> get_dns_servers();
shared_string get_default_domain();

bool update_ip_routing_list(const shared_string& text);
// The local address presented toward destination (empty when unknown).
shared_string get_ip_adr(const shared_string& destination);
// The explicit routing answer for destination, or default_address.
shared_string get_ip_replacement(const shared_string& destination, const shared_string& default_address);

} // namespace utils

} // namespace pbx
