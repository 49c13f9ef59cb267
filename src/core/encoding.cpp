/*
 * Converts byte strings to and from hex, Base64 and IP address text. The hex and Base64 routines
 * work out an output size first, create a string of that size and fill it through the pointer from
 * extend(0), so each size formula must cover everything its loop writes. Both Base64 decoders
 * share one loop and differ in the lookup table and in how they treat "=". The address parser
 * picks IPv4 or IPv6 by the first separator it meets, and builds the IPv6 form group by group
 * before filling the gap.
 */
#include "core/encoding.h"

#include <cstring>

#include "core/string_bytes.h"

namespace pbx {

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit values of one alphabet (62 and 63 vary), -1 elsewhere.
struct base64_table {
    signed char value[256];
    constexpr base64_table(char c62, char c63) : value()
    {
        // Zero is the value of 'A', so without this fill every foreign character would decode as
        // 'A' instead of being skipped.
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 62; ++i)
            value[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>(c62)] = 62;
        value[static_cast<unsigned char>(c63)] = 63;
    }
};
constexpr base64_table standard_table('+', '/');
constexpr base64_table url_table('-', '_');

shared_string base64_decode_with(const shared_string& text, const base64_table& table, bool stop_at_pad)
{
    const char* p = string_bytes::of(text);
    const int len = text.length();
    // An upper bound, cut to the real length at the end: 7 characters hold 42 bits, so 5 bytes,
    // and 6 are reserved.
    shared_string out(nullptr, len / 4 * 3 + 3);
    char* w = out.extend(0);
    int n = 0;
    uint32_t bits = 0;
    int count = 0;
    for (int i = 0; i < len; ++i) {
        if (stop_at_pad && p[i] == '=')
            break;
        const int v = table.value[static_cast<unsigned char>(p[i])];
        if (v < 0)
            continue;
        // Old bits may fall off the top, since only the lowest count bits are still unread. For
        // "TWE=", 19 and 22 give 1238 with count 12; shifting by 4 yields 77, 'M'. Adding 4 then
        // yields 97, 'a', and the 2 bits left over are dropped.
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            w[n++] = char(bits >> count);
        }
    }
    return out.left(n);
}

} // namespace

shared_string hex_decode(const shared_string& text)
{
    const char* p = string_bytes::of(text);
    const int pairs = text.length() / 2;
    if (pairs == 0)
        return shared_string();
    shared_string out(nullptr, pairs);
    char* w = out.extend(0);
    for (int i = 0; i < pairs; ++i) {
        const int hi = hex_value(p[2 * i]);
        const int lo = hex_value(p[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return shared_string();
        w[i] = char(hi << 4 | lo);
    }
    return out;
}

shared_string hex_encode(const shared_string& bytes, bool upper_case)
{
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    const char* p = string_bytes::of(bytes);
    const int len = bytes.length();
    if (len == 0)
        return shared_string();
    shared_string out(nullptr, len * 2);
    char* w = out.extend(0);
    for (int i = 0; i < len; ++i) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index into
        // digits.
        const auto b = static_cast<unsigned char>(p[i]);
        w[2 * i] = digits[b >> 4];
        w[2 * i + 1] = digits[b & 15];
    }
    return out;
}

uint32_t bytes_to_uint(const shared_string& bytes)
{
    const char* p = string_bytes::of(bytes);
    uint32_t value = 0;
    // Earlier bytes shift out at the top: 01 02 gives 258, 01 00 00 00 02 gives 2, and an empty
    // string gives 0.
    for (int i = 0; i < bytes.length(); ++i)
        value = value << 8 | static_cast<unsigned char>(p[i]);
    return value;
}

shared_string base64_encode(const shared_string& bytes, int groups_per_line)
{
    const auto* p = reinterpret_cast<const unsigned char*>(string_bytes::of(bytes));
    const int64_t len = bytes.length();
    if (len == 0)
        return shared_string();
    const int64_t groups = (len + 2) / 3;
    // No break follows the last group: 4 groups at 2 per line need one break, so 4 * 4 + 2 = 18
    // characters. The sums are 64-bit so that the limit check below comes before the narrowing to
    // int.
    const int64_t breaks = groups_per_line > 0 ? (groups - 1) / groups_per_line : 0;
    const int64_t total = groups * 4 + breaks * 2;
    if (total > INT32_MAX)
        pool_out_of_memory(size_t(total));
    shared_string out(nullptr, int(total));
    char* w = out.extend(0);
    const int64_t per_line = groups_per_line > 0 ? groups_per_line : groups;
    int64_t i = 0;
    int64_t in_line = 0;
    for (; i + 3 <= len; i += 3) {
        // The break is written only once another group is known to follow, which keeps the output
        // in step with the count in breaks. Without a line limit per_line equals groups, so this
        // never fires.
        if (in_line == per_line) {
            *w++ = '\r';
            *w++ = '\n';
            in_line = 0;
        }
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        w[0] = base64_alphabet[v >> 18];
        w[1] = base64_alphabet[(v >> 12) & 63];
        w[2] = base64_alphabet[(v >> 6) & 63];
        w[3] = base64_alphabet[v & 63];
        w += 4;
        ++in_line;
    }
    // One or two bytes remain, and the absent ones count as zero bits: the single byte 'M' (77)
    // becomes "TQ==".
    if (i < len) {
        if (in_line == per_line) {
            *w++ = '\r';
            *w++ = '\n';
        }
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < len ? uint32_t(p[i + 1]) << 8 : 0);
        w[0] = base64_alphabet[v >> 18];
        w[1] = base64_alphabet[(v >> 12) & 63];
        w[2] = i + 1 < len ? base64_alphabet[(v >> 6) & 63] : '=';
        w[3] = '=';
    }
    return out;
}

shared_string base64_decode(const shared_string& text) { return base64_decode_with(text, standard_table, true); }

shared_string base64url_decode(const shared_string& text) { return base64_decode_with(text, url_table, false); }

bool is_ipv4_text(const shared_string& text)
{
    for (int i = 0; i < 4; ++i) {
        const shared_string f = text.field(i, '.');
        if (!f.is_number())
            return false;
        const int v = f.to_int();
        if (v < 0 || v > 255)
            return false;
    }
    return text.field(4, '.').empty();
}

bool is_ip_text(const shared_string& text) { return is_ipv4_text(text) || text.find(":") >= 0; }

shared_string ip_text_to_bytes(const shared_string& address)
{
    shared_string text = address;
    const int full = text.length();
    if (full > 2 && text.at(0) == '[' && text.at(full - 1) == ']')
        text = text.substr(1, full - 2);
    // Taken after the brackets are gone, because text may have been reassigned above.
    const char* p = string_bytes::of(text);
    const int len = text.length();

    int kind = 0;  // ':' or '.' whichever comes first
    for (int i = 0; i < len && !kind; ++i)
        if (p[i] == ':' || p[i] == '.')
            kind = p[i];

    // Text with neither separator also lands here, so this branch returns four bytes whatever the
    // input. Each field keeps its low 8 bits: 300 becomes 44.
    if (kind != ':') {
        char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = char(text.field(i, '.').to_int() & 0xFF);
        return shared_string(b, 4);
    }

    // IPv6: groups of their last four characters; a non-hex character is 0.
    shared_string out;
    int group_from = 0;
    int remembered = -1;  // index of the empty group of a double colon
    int groups = 0;
    auto append_group = [&](int from, int to) {
        uint32_t v = 0;
        // An empty group skips the loop and appends two zero bytes; "12345" is read as 2345.
        for (int k = to - from > 4 ? to - 4 : from; k < to; ++k) {
            const int h = hex_value(p[k]);
            v = v << 4 | uint32_t(h < 0 ? 0 : h);
        }
        out.append(char(v >> 8));
        out.append(char(v & 0xFF));
        ++groups;
    };
    for (int i = 0; i < len; ++i) {
        if (p[i] != ':')
            continue;
        append_group(group_from, i);
        // The empty group was just appended, so its index is one less than the count.
        if (i > 0 && p[i - 1] == ':')
            remembered = groups - 1;
        group_from = i + 1;
    }
    append_group(group_from, len);

    // Eight or more groups need no filling and are returned as they are, so the result can exceed
    // 16 bytes.
    const int missing = 16 - out.length();
    if (missing <= 0)
        return out;
    // The zeros go right behind the empty group: "1::2" gives 0001 0000 0002 with remembered 1, so
    // 10 zero bytes are inserted after byte 4. Without a double colon they go behind the first
    // group.
    const int behind = 2 * ((remembered >= 0 ? remembered : 0) + 1);
    return shared_string::concat(shared_string::concat(out.left(behind), shared_string('\0', missing)),
                                 out.substr_from(behind));
}

shared_string ipv6_to_text(const shared_string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    // Eight groups of at most 4 digits and 7 colons take 39 characters.
    char text[40];
    int n = 0;
    for (int g = 0; g < 8; ++g) {
        if (g)
            text[n++] = ':';
        const unsigned v = unsigned(static_cast<unsigned char>(bytes.at(2 * g))) << 8 |
                           static_cast<unsigned char>(bytes.at(2 * g + 1));
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 15;
            // Leading zeros are dropped but inner ones stay, and the last digit is always written:
            // 0x0100 gives "100" and 0 gives "0".
            if (d || started || shift == 0) {
                text[n++] = digits[d];
                started = true;
            }
        }
    }
    return shared_string(text, n);
}

} // namespace pbx
