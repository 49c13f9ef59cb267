/*
 * Answers questions about the host's network: its interface and hardware addresses, the name
 * servers in a configuration text, the local address used toward a destination, and the host name.
 * The functions share no state and return 0 or an error number. The list functions append to the
 * caller's vector without clearing it or dropping duplicates, and leave it as it was when they
 * fail.
 */
#include "plat/net_info.h"

#include <algorithm>
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plat/file_system.h"

namespace pbx::plat {

namespace {

// Owner of a getifaddrs list.
struct interface_list {
    ifaddrs* head = nullptr;
    // Frees the list on every way out of the caller, including early returns; head stays null
    // until a load succeeds.
    ~interface_list()
    {
        if (head)
            freeifaddrs(head);
    }
    int load() { return getifaddrs(&head) == 0 ? 0 : errno; }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

int list_interface_addresses(std::vector<interface_address>& out)
{
    interface_list list;
    if (int e = list.load())
        return e;
    for (ifaddrs* i = list.head; i; i = i->ifa_next) {
        // An interface may come without an address, so the pointer is tested before its family is
        // read.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
            continue;
        interface_address a;
        if (i->ifa_addr->sa_family == AF_INET) {
            a.length = 4;
            memcpy(a.address, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            if (i->ifa_netmask)
                memcpy(a.netmask, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            // IPv6 addresses need a running interface, not just one that is up; IPv4 addresses
            // above are taken from both.
            if (!(i->ifa_flags & IFF_RUNNING))
                continue;
            const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_MULTICAST(&a6))
                continue;
            a.length = 16;
            memcpy(a.address, &a6, 16);
        } else {
            continue;
        }
        // Looked up by name, which gives 0 if the interface has vanished since the list was made.
        a.index = if_nametoindex(i->ifa_name);
        out.push_back(a);
    }
    return 0;
}

int list_hardware_addresses(std::vector<std::array<uint8_t, 6>>& out)
{
    interface_list list;
    if (int e = list.load())
        return e;
    for (ifaddrs* i = list.head; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // The copy below takes exactly 6 bytes, so hardware addresses of other lengths are left
        // out. Interfaces that are down still count here.
        if (ll->sll_halen != 6)
            continue;
        std::array<uint8_t, 6> mac;
        memcpy(mac.data(), ll->sll_addr, 6);
        out.push_back(mac);
    }
    return 0;
}

void parse_name_servers(const char* text, std::size_t n, std::vector<std::string>& out)
{
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t end = pos;
        while (end < n && text[end] != '\n')
            ++end;
        std::size_t p = pos;
        // Moved on before the checks, so that each continue below goes to the next line instead of
        // looping on this one.
        pos = end + 1;
        while (p < end && is_blank(text[p]))
            ++p;
        static const char keyword[] = "nameserver";
        const std::size_t k = sizeof keyword - 1;
        // The length test comes first and keeps text[p + k] inside the line: with k = 10, at least
        // 11 characters must remain. The blank after the keyword rejects longer words that begin
        // with it.
        if (end - p <= k || memcmp(text + p, keyword, k) != 0 || !is_blank(text[p + k]))
            continue;
        p += k;
        while (p < end && is_blank(text[p]))
            ++p;
        std::size_t q = p;
        // Stopping at '%' drops an IPv6 zone: "fe80::1%eth0" yields "fe80::1".
        while (q < end && !is_blank(text[q]) && text[q] != '\r' && text[q] != '%' && text[q] != '#' &&
               text[q] != ';')
            ++q;
        std::string address(text + p, q - p);
        // Sized for IPv6, the larger form; the bytes only prove that the text parses, and the text
        // itself is stored.
        unsigned char bytes[16];
        if (inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1)
            out.push_back(std::move(address));
    }
}

int read_name_servers(const char* path, std::vector<std::string>& out)
{
    file f;
    if (int e = f.open_read(path))
        return e;
    std::string text;
    char buffer[4096];
    uint64_t offset = 0;
    for (;;) {
        std::size_t got = 0;
        if (int e = f.read_at(offset, buffer, sizeof buffer, got))
            return e;
        text.append(buffer, got);
        offset += got;
        // A block that is not full marks the end of the file. The size test bounds an endless one:
        // 256 full blocks make exactly 1048576 bytes, which is not above the limit, so reading
        // stops after the 257th.
        if (got < sizeof buffer || text.size() > (1u << 20))
            break;
    }
    parse_name_servers(text.data(), text.size(), out);
    return 0;
}

int source_address_toward(const uint8_t* destination, std::size_t length, uint8_t out[16],
                          std::size_t& out_length)
{
    // Cleared first, so that every failure leaves a length of 0.
    out_length = 0;
    sockaddr_storage to{};
    socklen_t to_length;
    if (length == 4) {
        auto* s = reinterpret_cast<sockaddr_in*>(&to);
        s->sin_family = AF_INET;
        s->sin_port = htons(9); // any port will do: connect only picks the route
        memcpy(&s->sin_addr, destination, 4);
        to_length = sizeof(sockaddr_in);
    } else if (length == 16) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&to);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(9);
        memcpy(&s->sin6_addr, destination, 16);
        to_length = sizeof(sockaddr_in6);
    } else {
        return EINVAL;
    }
    // Connecting a datagram socket sends no packet; it makes the kernel choose a route and local
    // address, which getsockname then reads.
    int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int result = 0;
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), to_length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        // Saved now, because the close below may change errno.
        result = errno;
    } else if (local.ss_family == AF_INET) {
        memcpy(out, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, 4);
        out_length = 4;
    } else if (local.ss_family == AF_INET6) {
        memcpy(out, &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, 16);
        out_length = 16;
    } else {
        result = EAFNOSUPPORT;
    }
    ::close(fd);
    return result;
}

int host_name(std::string& out)
{
    // Zeroed, and the call is told one byte less, so the last byte stays 0 and ends the name.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return errno;
    out.assign(buffer, strnlen(buffer, sizeof buffer));
    return 0;
}

} // namespace pbx::plat
