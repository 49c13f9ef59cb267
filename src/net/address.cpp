/*
 * Converts addresses between their raw bytes, their printed texts and the socket structures of the
 * platform. The text writers choose the family by byte count alone: 16 bytes take the IPv6 path
 * through append_groups, any other length the IPv4 path, which fills a local buffer through
 * ipv4_text and append_port and makes one string at the end. The parsers go the other way, cutting
 * host and port out of a text or turning a whole address into bytes. The only state kept between
 * calls is constant tables, so the functions can be called in any order.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <string>

#include "core/encoding.h"

namespace pbx {

namespace {

const char hex_digits[] = "0123456789abcdef";

// Groups first..last-1 (two bytes each) as hex without leading zeros,
// joined by ':'.
void append_groups(shared_string& out, const unsigned char* bytes, int first, int last)
{
    for (int g = first; g < last; ++g) {
        if (g > first)
            out.append(':');
        unsigned value = unsigned(bytes[2 * g]) << 8 | bytes[2 * g + 1];
        char text[4];
        int n = 0;
        // A digit is written if it is not zero, if one was written before it, or if it is the
        // last. So 0x0db8 gives "db8", 0x1001 keeps its inner zeros, and 0 still gives "0".
        for (int shift = 12; shift >= 0; shift -= 4)
            if (unsigned digit = (value >> shift) & 15; digit || n || shift == 0)
                text[n++] = hex_digits[digit];
        out.append(shared_string(text, n));
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

shared_string trim_blanks(const shared_string& s)
{
    int from = 0, to = s.length();
    while (from < to && is_blank(s.at(from)))
        ++from;
    while (to > from && is_blank(s.at(to - 1)))
        --to;
    return s.substr(from, to - from);
}

// Position of the first ':' outside square brackets, -1 when none.
int host_port_colon(const shared_string& text)
{
    // Colons of an IPv6 address in brackets must not count: "[::1]:5060" gives 5, the colon before
    // the port. Without brackets "::1" gives 0.
    bool inside = false;
    for (int i = 0; i < text.length(); ++i) {
        char c = text.at(i);
        if (c == '[')
            inside = true;
        else if (c == ']')
            inside = false;
        else if (c == ':' && !inside)
            return i;
    }
    return -1;
}

// Dotted text of an IPv4 address (missing bytes 0) into out (16 bytes);
// returns its length.
int ipv4_text(const shared_string& address, char* out)
{
    unsigned char b[4] = {};
    if (address.length() == 4)
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<unsigned char>(address.at(i));
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i)
            out[n++] = '.';
        if (b[i] >= 100)
            out[n++] = char('0' + b[i] / 100);
        // Tests the whole byte, not the tens digit, so that 105 keeps its middle zero.
        if (b[i] >= 10)
            out[n++] = char('0' + b[i] / 10 % 10);
        out[n++] = char('0' + b[i] % 10);
    }
    return n;
}

// Appends ":" and the port's decimal text (as shared_string(int) writes it)
// to out at n (12 bytes room); returns the new length.
int append_port(char* out, int n, int32_t port)
{
    out[n++] = ':';
    // Eleven characters hold the longest int32_t, "-2147483648", so the conversion cannot run out
    // of room. No terminator is written; callers pass the length on.
    return int(std::to_chars(out + n, out + n + 11, port).ptr - out);
}

} // namespace

shared_string ipv4_any_address() { return shared_string('\0', 4); }

shared_string ipv6_unspecified_address() { return shared_string('\0', 16); }

bool is_unspecified_address(const shared_string& address)
{
    int n = address.length();
    if (n != 0 && n != 4 && n != 16)
        return false;
    for (int i = 0; i < n; ++i)
        if (address.at(i))
            return false;
    return true;
}

shared_string ip_to_string(const shared_string& address, bool brackets)
{
    if (address.length() == 16) {
        shared_string text = ipv6_compressed_text(address);
        if (!brackets)
            return text;
        shared_string out("[");
        out.append(text);
        out.append(']');
        return out;
    }
    char text[16];
    return shared_string(text, ipv4_text(address, text));
}

shared_string ipv6_compressed_text(const shared_string& address)
{
    unsigned char b[16] = {};
    for (int i = 0; i < 16 && i < address.length(); ++i)
        b[i] = static_cast<unsigned char>(address.at(i));
    int best_start = -1, best_length = 0;
    // Each pass moves g past one non-zero group or one whole run of zero groups, hence no step in
    // the loop header.
    for (int g = 0; g < 8;) {
        if (b[2 * g] || b[2 * g + 1]) {
            ++g;
            continue;
        }
        int start = g;
        while (g < 8 && !b[2 * g] && !b[2 * g + 1])
            ++g;
        // Strictly greater, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
        // "2001:db8::1:0:0:1".
        if (g - start > best_length) {
            best_start = start;
            best_length = g - start;
        }
    }
    shared_string out;
    if (best_start < 0) {
        append_groups(out, b, 0, 8);
        return out;
    }
    // Either side may be empty. Eight zero groups give start 0 and length 8, so only "::" is
    // written; append_groups puts no colon before its first group, so none is doubled.
    append_groups(out, b, 0, best_start);
    out.append("::");
    append_groups(out, b, best_start + best_length, 8);
    return out;
}

shared_string ip_port_to_string(const address_port& ap)
{
    if (ap.address.length() != 16) {
        // IPv4, the common case: the text in one step.
        char text[32];
        return shared_string(text, append_port(text, ipv4_text(ap.address, text), ap.port));
    }
    shared_string out = ip_to_string(ap.address, true);
    out.append(':');
    out.append(shared_string(int(ap.port)));
    return out;
}

shared_string transport_ip_port_to_string(int transport, const address_port& ap)
{
    const shared_string& name = transport_name(transport);
    if (ap.address.length() != 16) {
        char text[40];
        const int k = name.length();
        std::memcpy(text, name.data(), size_t(k));
        text[k] = ':';
        return shared_string(text, append_port(text, k + 1 + ipv4_text(ap.address, text + k + 1), ap.port));
    }
    shared_string out = name;
    out.append(':');
    out.append(ip_port_to_string(ap));
    return out;
}

const shared_string& transport_name(int transport)
{
    // Made once: the name goes into every packet's record and answer.
    static const shared_string names[4] = {shared_string(), shared_string("udp"), shared_string("tcp"),
                                           shared_string("tls")};
    // Numbers outside 1..3 are mapped to entry 0, which keeps the index inside the table. The
    // reference stays valid because the table is static.
    return names[transport >= 1 && transport <= 3 ? transport : 0];
}

int transport_from_name(const shared_string& name)
{
    static const shared_string names[3] = {shared_string("udp"), shared_string("tcp"), shared_string("tls")};
    // The order of the table must match the numbering of transport_name, as the result is the
    // index plus one.
    for (int i = 0; i < 3; ++i)
        if (name.equals_nocase(names[i]))
            return i + 1;
    return 0;
}

void make_sockaddr(const address_port& ap, sockaddr_in& out)
{
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(ap.port));
    unsigned char b[4] = {};
    for (int i = 0; i < 4 && i < ap.address.length(); ++i)
        b[i] = static_cast<unsigned char>(ap.address.at(i));
    // The address bytes are in network order already and are copied as they are; only the port
    // needs htons.
    memcpy(&out.sin_addr, b, 4);
}

void make_sockaddr(const address_port& ap, sockaddr_in6& out)
{
    memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(uint16_t(ap.port));
    // With any other length the zeros from memset remain, which is the unspecified address.
    if (ap.address.length() == 16)
        for (int i = 0; i < 16; ++i)
            out.sin6_addr.s6_addr[i] = static_cast<unsigned char>(ap.address.at(i));
}

shared_string get_host_part(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c == ':')
            return trim_blanks(text.left(i));
        if (c == '[') {
            // The search starts after the bracket, so close is also the length of the text inside:
            // for "[::1]:5060" it is 3, and substr(1, 3) gives "::1".
            const int close = text.substr_from(i + 1).find("]");
            if (close < 0)
                break;
            return trim_blanks(text.substr(i + 1, close));
        }
    }
    // Nothing ends the host: the text as it is.
    return text;
}

shared_string get_port_part(const shared_string& text)
{
    // The result is not checked for digits or range; that is left to the caller.
    int colon = host_port_colon(text);
    if (colon < 0)
        return shared_string();
    return trim_blanks(text.substr_from(colon + 1));
}

shared_string whole_ip_address_bytes(const shared_string& text, int& max_bits)
{
    if (is_ipv4_text(text)) {
        max_bits = 32;
        return ip_text_to_bytes(text);
    }
    std::string plain(text.data(), size_t(text.length()));
    if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']')
        plain = plain.substr(1, plain.size() - 2);
    unsigned char bytes[16];
    if (plain.find('.') == std::string::npos && inet_pton(AF_INET6, plain.c_str(), bytes) == 1) {
        max_bits = 128;
        return ip_text_to_bytes(text);
    }
    return shared_string();
}

} // namespace pbx
