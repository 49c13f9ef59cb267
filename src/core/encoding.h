#pragma once
// Hexadecimal and Base64 texts of byte strings, big-endian bytes as a number,
// and the text forms of IPv4 and IPv6 addresses. Bad input gives an empty or
// partial result, never an error.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The value 0..15 of a hexadecimal digit (either case); -1 for any other
// character.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits to bytes; a non-digit in a pair empties the result; a
// last odd character is ignored.
shared_string hex_decode(const shared_string& text);
shared_string hex_encode(const shared_string& bytes, bool upper_case);
// Big-endian, 32 bits: only the last four bytes count.
uint32_t bytes_to_uint(const shared_string& bytes);

// Standard alphabet with "=" padding; "\r\n" before every group that follows
// groups_per_line groups. groups_per_line <= 0: one unbroken line.
shared_string base64_encode(const shared_string& bytes, int groups_per_line);
// Stops at the first "="; every character outside the alphabet is skipped.
shared_string base64_decode(const shared_string& text);
// URL-safe alphabet; "=" is skipped like every other foreign character.
shared_string base64url_decode(const shared_string& text);

// Fields 0..3 at "." are numbers 0..255 and field 4 is empty.
bool is_ipv4_text(const shared_string& text);
// An address literal rather than a host name: a dotted IPv4 text or any
// text holding ':' (IPv6, bracketed or not).
bool is_ip_text(const shared_string& text);
// 4 bytes for a dotted text, 16 for a text with ":" before any "."; brackets
// are removed. Nothing is validated: callers check the length or use
// is_ipv4_text first.
shared_string ip_text_to_bytes(const shared_string& text);
// Eight groups of lower-case hex without leading zeros, no compression.
shared_string ipv6_to_text(const shared_string& bytes);

} // namespace pbx
