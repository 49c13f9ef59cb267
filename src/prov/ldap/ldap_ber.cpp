/*
 * Takes BER elements off the front of a buffer, builds new ones, and converts the name in a DN to
 * and from its escaped form. Reading consumes: each successful call shortens the buffer, so a
 * caller loops until false to walk a list and reads from a value to go one level down. Writing
 * goes from the inside out, because an element's length stands before its content and must be
 * known first.
 */
#include "prov/ldap/ldap_ber.h"

namespace pbx {

bool ber_read_tlv(shared_string& buffer, int& tag, shared_string& value)
{
    const int available = buffer.length();
    if (available < 2)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
    tag = p[0];
    uint64_t length = p[1];
    int header = 2;
    if (length >= 0x80) {
        const int count = int(length & 7);
        // Checked before the loop reads p[2 + i]. It also keeps available - header below from
        // going negative, which the cast to unsigned would turn into a huge number.
        if (available < 2 + count)
            return false;
        length = 0;
        // Big-endian: the bytes 82 01 00 give count 2, length 256 and header 4.
        for (int i = 0; i < count; ++i)
            length = (length << 8) | p[2 + i];
        header = 2 + count;
    }
    // At most seven length bytes: 56 bits, compared without any addition
    // that could wrap.
    if (length > uint64_t(available - header))
        return false;
    // length fits an int here, being at most available - header.
    buffer.take_front(header, int(length), value);
    return true;
}

shared_string ber_write_tlv(int tag, const shared_string& value)
{
    const uint32_t n = uint32_t(value.length());
    shared_string out;
    // Six covers the tag and the longest length form, 0x84 with four bytes.
    out.reserve(int(n) + 6);
    out.append(char(tag));
    if (n < 128) {
        out.append(char(n));
    } else if (n < 256) {
        out.append(char(0x81));
        out.append(char(n));
    } else if (n < 65536) {
        out.append(char(0x82));
        out.append(char(n >> 8));
        out.append(char(n));
    } else {
        out.append(char(0x84));
        out.append(char(n >> 24));
        out.append(char(n >> 16));
        out.append(char(n >> 8));
        out.append(char(n));
    }
    out.append(value);
    return out;
}

shared_string ldap_result_message(const shared_string& message_id, int operation_tag, int result,
                                  const shared_string& diagnostic)
{
    shared_string body = ber_write_tlv(ber_tag_enumerated, shared_string(char(result), 1));
    body.append(ber_write_tlv(ber_tag_octet_string, shared_string()));
    body.append(ber_write_tlv(ber_tag_octet_string, diagnostic));
    shared_string message = ber_write_tlv(ber_tag_integer, message_id);
    message.append(ber_write_tlv(operation_tag, body));
    return ber_write_tlv(ber_tag_sequence, message);
}

namespace {

bool ldap_dn_special(char c)
{
    switch (c) {
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '>':
    case '\\':
        return true;
    default:
        return false;
    }
}

} // namespace

shared_string ldap_dn_escape(const shared_string& value)
{
    const int n = value.length();
    if (n == 0)
        return value;
    const char* p = value.data();
    bool needed = p[0] == ' ' || p[0] == '#' || p[n - 1] == ' ';
    for (int i = 0; i < n && !needed; ++i)
        needed = ldap_dn_special(p[i]) || p[i] == '\0';
    if (!needed)
        return value;
    shared_string out;
    out.reserve(n * 2);
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        const bool edge_blank = c == ' ' && (i == 0 || i == n - 1);
        // "a=b, c" becomes "a\=b\, c", while "a=b" alone was already returned unchanged above.
        if (edge_blank || (c == '#' && i == 0) || ldap_dn_special(c) || c == '=')
            out.append('\\');
        out.append(c);
    }
    return out;
}

shared_string ldap_dn_unescape(const shared_string& text)
{
    const int n = text.length();
    const char* p = text.data();
    bool any = false;
    for (int i = 0; i < n && !any; ++i)
        any = p[i] == '\\';
    if (!any)
        return text;
    shared_string out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Stepping over the backslash and copying the next byte unseen makes a doubled backslash
        // yield one literal backslash.
        if (p[i] == '\\' && i + 1 < n)
            ++i;
        out.append(p[i]);
    }
    return out;
}

} // namespace pbx
