/*
 * Works out which local address to use toward a destination, and keeps the host's interface, DNS
 * server and hardware address lists behind it. init_ip fills the shared tables from the registry
 * and the host queries; update_ip_routing_list and set_public_ip later rebuild the routes. A
 * lookup tries the address cache, then the routing list, and in get_ip_adr finally the kernel. The
 * tables are shared under utils_mutex, and the getters return copies. Where ctrl_run_mutex is
 * needed too, the caller already holds it before utils_mutex is taken.
 */
#include "net/ip_utils.h"

#include <cstring>

#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

bool ipv4_option = true;
bool ipv6_option = true;
// The effective state, derived from the options above and from what the host turns out to support.
// Atomic, so it can be read without utils_mutex.
std::atomic<bool> ipv4_enabled{true};
std::atomic<bool> ipv6_enabled{true};

// Guards the tables below. The file-local helpers, parse_ip_routing_list and get_public_ip take no
// lock themselves and rely on the caller holding it.
mutex utils_mutex;
// A multimap, because one interface index may carry several addresses. The two text maps below
// hold one IPv4 address per index, so the last one added wins.
std::multimap<uint32_t, interface_record> interface_table;
std::map<shared_string, shared_string> interface_addresses;
std::map<shared_string, shared_string> interface_netmasks;
std::set<shared_string> mac_addresses;
std::vector<shared_string> system_dns_servers;
shared_string default_domain;
shared_string dns_servers_text;
std::vector<route_entry> routing_list;
// Destination bytes to local address bytes. Entries depend on routing_list, so whoever rebuilds
// the list must clear this as well.
std::map<shared_string, shared_string> local_address_cache;
shared_string public_address;

// Host queries go through this table, so they can be swapped without touching the callers. The
// calls checked below report success as 0.
host_query_functions host_queries = {
    plat::list_interface_addresses,
    plat::list_hardware_addresses,
    plat::read_name_servers,
    plat::source_address_toward,
};
const char* resolver_config_path = "/etc/resolv.conf";

namespace {

const char public_ip_file[] = "publicip.txt";

void ip_utils_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

unsigned char byte_at(const shared_string& s, int i) { return static_cast<unsigned char>(s.at(i)); }

// Copies the bytes as they lie in memory, without swapping. Words made this way can be ANDed and
// compared with each other on any byte order, but are not numeric address values.
uint32_t first_word(const shared_string& s)
{
    unsigned char b[4] = {byte_at(s, 0), byte_at(s, 1), byte_at(s, 2), byte_at(s, 3)};
    uint32_t w;
    memcpy(&w, b, 4);
    return w;
}

void assert_control_mutex(const char* label)
{
    ctrl_run_mutex.must_own(label, 0);
}

// Remembers an answer; the caller holds utils_mutex.
void cache_local_address(const shared_string& destination, const shared_string& local)
{
    // A full cache is emptied as a whole, which bounds its size without tracking age; dropped
    // answers are simply looked up again.
    if (local_address_cache.size() >= address_cache_limit)
        local_address_cache.clear();
    local_address_cache[destination] = local;
}

// Does destination fall into the entry's network? Byte-wise AND over the
// longer of destination and mask, missing bytes 0.
bool route_matches(const route_entry& e, const shared_string& destination)
{
    // Keeps the families apart: an all-zero IPv4 network and mask matches every 4-byte destination
    // but no 16-byte one.
    if (destination.length() != e.network.length())
        return false;
    int n = destination.length() > e.mask.length() ? destination.length() : e.mask.length();
    for (int i = 0; i < n; ++i)
        if ((byte_at(destination, i) & byte_at(e.mask, i)) != byte_at(e.network, i))
            return false;
    return true;
}

// The first matching entry's local address; the caller holds utils_mutex.
bool find_route(const shared_string& destination, shared_string& local)
{
    // List order decides, not mask length: a catch-all entry placed early hides the more specific
    // ones after it.
    for (const route_entry& e : routing_list)
        if (route_matches(e, destination)) {
            local = e.local;
            return true;
        }
    return false;
}

// The local address toward destination as the cache or the routing list
// knows it (a routed answer joins the cache), under utils_mutex with the
// caller's lock label; false when neither knows one.
bool known_local_address(const shared_string& destination, shared_string& answer, const char* label)
{
    utils_mutex.lock(label, 1);
    auto cached = local_address_cache.find(destination);
    if (cached != local_address_cache.end()) {
        answer = cached->second;
        utils_mutex.unlock(label, 2);
        return true;
    }
    if (find_route(destination, answer)) {
        // An empty local address is still returned as the route's answer, but is not remembered.
        if (!answer.empty())
            cache_local_address(destination, answer);
        utils_mutex.unlock(label, 3);
        return true;
    }
    utils_mutex.unlock(label, 4);
    return false;
}

void add_route(const shared_string& network, const shared_string& mask, const shared_string& local)
{
    routing_list.push_back(route_entry{network.bitwise_and(mask), mask, local});
}

shared_string ip_utils_bytes_of(const uint8_t* p, std::size_t n)
{
    return shared_string(reinterpret_cast<const char*>(p), int(n));
}

} // namespace

// IPv6 counts as enabled only if a socket can really be opened on the unspecified address. The
// result is gathered in a local first, so other threads never see IPv6 briefly enabled while the
// probe runs.
void set_ip_families_from_options()
{
    ipv4_enabled = ipv4_option;
    bool v6 = ipv6_option;
    if (v6) {
        udp_socket probe;
        v6 = probe.open(0, ipv6_unspecified_address(), false);
    }
    ipv6_enabled = v6;
}

bool is_private_address(const shared_string& address)
{
    unsigned char a = byte_at(address, 0), b = byte_at(address, 1), c = byte_at(address, 2),
                  d = byte_at(address, 3);
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return true;
    if (a == 10)
        return true;
    if (a == 172 && b >= 16 && b <= 31)
        return true;
    if (a == 192 && b == 168)
        return true;
    if (a == 169 && b == 254)
        return true;
    return a == 255 && b == 255 && c == 255 && d == 255;
}

void add_interface_address(uint32_t index, const shared_string& address, const shared_string& netmask)
{
    if (address.length() == 4 && is_unspecified_address(address))
        return;
    if (log_enabled(log_category_general, 8)) {
        shared_string line;
        ip_utils_log_general(8, format_text(line, "Found interface on %s with netmask %s", 2,
                                   format_arg_string(ip_to_string(address, false)),
                                   format_arg_string(ip_to_string(netmask, false))));
    }
    interface_record r;
    r.index = index;
    r.address = address;
    r.netmask = netmask;
    // For IPv6 only the first four bytes enter; init_ip passes an all-zero mask there, so network
    // and mask both become 0.
    r.network = first_word(address) & first_word(netmask);
    r.mask = first_word(netmask);
    interface_table.emplace(index, r);
    if (address.length() == 16) {
        // Finding an address of a family sets its flag from the option alone, replacing what the
        // socket probe decided.
        ipv6_enabled = ipv6_option;
    } else {
        ipv4_enabled = ipv4_option;
        // Both maps get the same key, since the "private" routing entry pairs an address with its
        // netmask through it.
        shared_string key{int(index)};
        interface_addresses[key] = ip_to_string(address, false);
        interface_netmasks[key] = ip_to_string(netmask, false);
    }
}

// Keeps the order of first arrival and drops duplicates, so running init_ip again does not add the
// same servers twice.
void add_dns_server(const shared_string& address)
{
    utils_mutex.must_own("add_dns_server", 0);
    for (const shared_string& s : system_dns_servers)
        if (s.equals(address))
            return;
    system_dns_servers.push_back(address);
    if (log_enabled(log_category_general, 1)) {
        shared_string line;
        ip_utils_log_general(1, format_text(line, "Adding DNS server %s to the dns server list", 1,
                                   format_arg_string(ip_to_string(address, true))));
    }
}

void parse_ip_routing_list(const shared_string& text)
{
    for (const shared_string& item : split(text, ' ')) {
        if (item.empty())
            continue;
        shared_string entry = item.to_lower();
        if (entry.equals("private")) {
            for (const auto& [key, address_text] : interface_addresses) {
                shared_string address = ip_text_to_bytes(address_text);
                auto mask = interface_netmasks.find(key);
                if (is_private_address(address) && mask != interface_netmasks.end()) {
                    shared_string netmask = ip_text_to_bytes(mask->second);
                    add_route(address, netmask, address);
                }
            }
        } else if (entry.equals("public")) {
            shared_string local = get_public_ip(entry);
            if (!is_unspecified_address(local))
                add_route(ipv4_any_address(), ipv4_any_address(), local);
        } else {
            string_vector parts = split(entry, '/');
            // With fewer than three parts only the first one counts, as a catch-all local address.
            if (parts.size() < 3) {
                shared_string local = ip_text_to_bytes(parts[0]);
                if (!is_unspecified_address(local))
                    add_route(ipv4_any_address(), ipv4_any_address(), local);
            } else {
                shared_string local = get_public_ip(parts[2]);
                if (!is_unspecified_address(local))
                    add_route(ip_text_to_bytes(parts[0]), ip_text_to_bytes(parts[1]), local);
            }
        }
    }
}

// Any text but "public" is parsed as an address. The stored file is read only while no public
// address is in memory; if it yields nothing, the result is empty and the next call tries again.
shared_string get_public_ip(const shared_string& text)
{
    if (!text.to_lower().equals("public"))
        return ip_text_to_bytes(text);
    if (public_address.empty()) {
        shared_string stored = load_file(shared_string(public_ip_file), true);
        if (!stored.empty())
            public_address = ip_text_to_bytes(stored);
    }
    return public_address;
}

bool set_public_ip(const shared_string& address)
{
    assert_control_mutex("set_public_ip");
    utils_mutex.lock("set_public_ip", 1);
    // An unchanged address returns false and leaves both the file and the routes alone.
    if (address.equals(public_address)) {
        utils_mutex.unlock("set_public_ip", 2);
        return false;
    }
    public_address = address;
    save_file(ip_to_string(address, true), shared_string(public_ip_file));
    // Released before the rebuild, because update_ip_routing_list takes utils_mutex itself. The
    // new address is already in place by then, so "public" entries pick it up.
    utils_mutex.unlock("set_public_ip", 3);
    utils::update_ip_routing_list(ctrl_read_registry(setting_ip_routing_list));
    return true;
}

namespace utils {

void init_ip()
{
    utils_mutex.lock("utils::init_ip", 1);
    routing_list.clear();
    // Reading the registry setting below needs the control mutex, which the caller must bring.
    assert_control_mutex("init_explicit_routing");
    shared_string routes = ctrl_read_registry(setting_ip_routing_list);
    if (!routes.empty())
        parse_ip_routing_list(routes);

    std::vector<std::string> servers;
    if (host_queries.read_name_servers(resolver_config_path, servers) != 0) {
        if (log_enabled(log_category_general, 0))
            ip_utils_log_general(0, shared_string("Cannot find IP address"));
    }
    for (const std::string& s : servers)
        add_dns_server(ip_text_to_bytes(shared_string(s.data(), int(s.size()))));

    interface_table.clear();
    local_address_cache.clear();

    std::vector<plat::interface_address> found;
    if (host_queries.list_interface_addresses(found) != 0) {
        if (log_enabled(log_category_general, 0))
            ip_utils_log_general(0, shared_string("Could not get IP address"));
    }
    // IPv4 rows first, as the address table lists them, then IPv6 unicast.
    for (int pass = 0; pass < 2; ++pass)
        for (const plat::interface_address& a : found) {
            // Pass 0 takes the 4-byte addresses, pass 1 all others.
            if ((a.length == 4) != (pass == 0))
                continue;
            add_interface_address(a.index, ip_utils_bytes_of(a.address, a.length),
                                  a.length == 4 ? ip_utils_bytes_of(a.netmask, 4) : ipv6_unspecified_address());
        }

    mac_addresses.clear();
    std::vector<std::array<uint8_t, 6>> macs;
    if (int e = host_queries.list_hardware_addresses(macs); e != 0) {
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            ip_utils_log_general(0,
                                 format_text(line, "Error reading the MAC addresses, code %d", 1, format_arg_int(e)));
        }
    }
    // Hardware addresses starting with one of these three-byte prefixes are left out.
    static const uint8_t excluded[][3] = {{0x00, 0x00, 0x00}, {0x00, 0x1A, 0x1B}, {0x00, 0x2A, 0x2B}};
    for (const auto& m : macs) {
        bool skip = false;
        for (const auto& prefix : excluded)
            skip = skip || memcmp(m.data(), prefix, 3) == 0;
        if (!skip)
            mac_addresses.insert(ip_utils_bytes_of(m.data(), 6));
    }

    // Must follow the interface loop, which can still change ipv6_enabled. These are the
    // well-known site-local DNS server addresses, used only when no server was found.
    if (system_dns_servers.empty() && ipv6_enabled) {
        for (const char* fallback : {"FEC0:0:0:FFFF::1", "FEC0:0:0:FFFF::2", "FEC0:0:0:FFFF::3"})
            add_dns_server(ip_text_to_bytes(shared_string(fallback)));
    }
    utils_mutex.unlock("utils::init_ip", 2);
}

// Runs the whole of init_ip first, so the caller needs ctrl_run_mutex and must not hold
// utils_mutex.
std::map<shared_string, shared_string> get_system_ip_addresses()
{
    init_ip();
    utils_mutex.lock("utils::get_system_ip_addresses", 1);
    std::map<shared_string, shared_string> copy = interface_addresses;
    utils_mutex.unlock("utils::get_system_ip_addresses", 2);
    return copy;
}

// The set is ordered, so the text does not depend on the order in which the host lists its
// adapters.
shared_string get_mac_info()
{
    utils_mutex.lock("utils::get_mac_info", 1);
    shared_string out;
    for (const shared_string& m : mac_addresses) {
        if (!out.empty())
            out.append(' ');
        out.append(hex_encode(m, true));
    }
    utils_mutex.unlock("utils::get_mac_info", 2);
    return out;
}

void set_dns_servers(const shared_string& text)
{
    utils_mutex.lock("utils::set_dns_servers", 1);
    if (text.equals(dns_servers_text)) {
        utils_mutex.unlock("utils::set_dns_servers", 2);
        return;
    }
    dns_servers_text = text;
    // Empty text is remembered but keeps the current servers and domain. Other text replaces the
    // list; host names in it are skipped, as the list holds address bytes.
    if (!text.empty()) {
        default_domain.clear();
        system_dns_servers.clear();
        for (const shared_string& entry : split(text, ' '))
            if (!entry.empty() && !is_host_name(entry))
                add_dns_server(ip_text_to_bytes(entry));
    }
    utils_mutex.unlock("utils::set_dns_servers", 3);
}

std::vector<shared_string> get_dns_servers()
{
    utils_mutex.lock("utils::get_dns_servers", 1);
    std::vector<shared_string> copy = system_dns_servers;
    utils_mutex.unlock("utils::get_dns_servers", 2);
    return copy;
}

shared_string get_default_domain()
{
    utils_mutex.lock("utils::get_default_domain", 1);
    shared_string copy = default_domain;
    utils_mutex.unlock("utils::get_default_domain", 2);
    return copy;
}

bool update_ip_routing_list(const shared_string& text)
{
    utils_mutex.lock("utils::update_ip_routing_list", 1);
    routing_list.clear();
    local_address_cache.clear();
    if (!text.empty())
        parse_ip_routing_list(text);
    utils_mutex.unlock("utils::update_ip_routing_list", 2);
    return true;
}

// Returns an empty string when neither the tables nor the kernel give an address. That failure is
// not cached, so the next call asks again.
shared_string get_ip_adr(const shared_string& destination)
{
    shared_string answer;
    if (known_local_address(destination, answer, "utils::get_ip_adr"))
        return answer;

    // The kernel's routing answers for every destination; the interface
    // table is never needed as a fallback here.
    uint8_t to[16] = {};
    // Any length other than 16 is treated as IPv4: shorter input is padded with zeros, longer
    // input is cut to four bytes.
    std::size_t to_length = destination.length() == 16 ? 16 : 4;
    for (int i = 0; i < int(to_length) && i < destination.length(); ++i)
        to[i] = byte_at(destination, i);
    uint8_t source[16];
    std::size_t source_length = 0;
    // Asked without holding utils_mutex, so a slow query does not block other users of the tables.
    // Two threads may ask for the same destination; the later answer overwrites the earlier one.
    if (host_queries.source_address_toward(to, to_length, source, source_length) == 0 && source_length) {
        answer = ip_utils_bytes_of(source, source_length);
        // Numbering continues at 5 because known_local_address uses 1 to 4 with the same label.
        utils_mutex.lock("utils::get_ip_adr", 5);
        cache_local_address(destination, answer);
        utils_mutex.unlock("utils::get_ip_adr", 6);
    }
    return answer;
}

// Unlike get_ip_adr this never asks the kernel, but a kernel answer that get_ip_adr has cached is
// found here too and takes precedence over default_address.
shared_string get_ip_replacement(const shared_string& destination, const shared_string& default_address)
{
    if (is_unspecified_address(destination))
        return default_address;
    shared_string answer;
    if (known_local_address(destination, answer, "utils::get_ip_replacement"))
        return answer;
    return default_address;
}

} // namespace utils

} // namespace pbx
