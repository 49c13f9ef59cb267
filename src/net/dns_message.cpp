/*
 * Translates between DNS wire format and the resolver's strings. dns_build_query writes one
 * question; dns_parse_response reads a reply into a dns_response whose records keep only an offset
 * to their data, so dns_record_text needs the same message again to turn a record into text. Both
 * readers go through dns_message_view, where a position past the end reads as zero, which is why
 * the parsing code can follow lengths and counts from the message without checking each one.
 */
#include "net/dns_message.h"

#include <cstring>

#include "core/byte_order.h"
#include "net/address.h"

namespace pbx {

namespace {

bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Changes ASCII letters alone, independent of the locale; other bytes pass unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The decimal digits of v (at most 5 for 16-bit fields); returns their count.
int put_decimal(char* out, unsigned v)
{
    char digits[10];
    int n = 0;
    // The loop body runs once even for 0, which gives "0". Digits come out lowest first, 5060 as
    // 0, 6, 0, 5, and are reversed below.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

// The cast matters where char is signed: the byte 0xC3 would otherwise compare as -61 and go
// unnoticed.
bool has_high_character(const shared_string& s)
{
    for (int i = 0; i < s.length(); i++)
        if (static_cast<unsigned char>(s.at(i)) >= 0xC0)
            return true;
    return false;
}

} // namespace

shared_string dns_type_name(int type)
{
    switch (type) {
    case dns_type_a: return "A";
    case dns_type_srv: return "SRV";
    case dns_type_cname: return "CNAME";
    case dns_type_naptr: return "NAPTR";
    case dns_type_aaaa: return "AAAA";
    default: return shared_string();
    }
}

int dns_query_type(int type)
{
    switch (type) {
    case dns_type_srv: return dns_wire_srv;
    case dns_type_naptr: return dns_wire_naptr;
    case dns_type_aaaa: return dns_wire_aaaa;
    default: return dns_wire_a;
    }
}

shared_string dns_build_query(const shared_string& name, int query_id, int type)
{
    shared_string out;
    // 18 is the 12-byte header, 4 bytes of type and class, the first length octet and the closing
    // zero; the dots become the other length octets. "sip.example" has 11 characters and makes a
    // query of 29 bytes.
    out.reserve(name.length() + 18);
    append_be16(out, unsigned(query_id) & 0xFFFF);
    // Flags with only "recursion desired" set; then come the four section counts, one question and
    // nothing else.
    append_be16(out, 0x0100);
    append_be16(out, 1);
    append_be16(out, 0);
    append_be16(out, 0);
    append_be16(out, 0);
    const int n = name.length();
    // pos may equal n, after a trailing dot, and then finds one empty field. An empty name writes
    // no label, just the closing zero.
    for (int pos = 0; pos <= n;) {
        int end = pos;
        while (end < n && name.at(end) != '.')
            end++;
        int first = pos, last = end;
        pos = end + 1;
        if (first == last)
            continue;  // empty field: leading, trailing or doubled dot
        while (first < last && is_trim_char(name.at(first)))
            first++;
        while (last > first && is_trim_char(name.at(last - 1)))
            last--;
        // A field of blanks ends the name, unlike an empty one: "a. .b" is sent as "a".
        if (first == last)
            break;
        int label = last - first;
        if (label > 255)
            label = 255;  // the length octet cannot say more
        out.append(char(label));
        for (int i = 0; i < label; i++)
            out.append(lower_ascii(name.at(first + i)));
    }
    out.append(char(0));
    append_be16(out, unsigned(dns_query_type(type)));
    append_be16(out, 1);
    return out;
}

int dns_message_view::read_name(int offset, shared_string& name) const
{
    // Collected here and stored once: at most 255 characters, a dot and a
    // label of up to 191 octets.
    char out[256 + 1 + 192];
    int used = 0;
    int pos = offset;
    // Stays -1 until the end of the name in the original run is known, at its first pointer or its
    // closing zero. Labels read after a jump lie elsewhere and must not move it.
    int next = -1;
    int jumps = 0;
    int limit = offset;  // where the current run of labels began
    for (;;) {
        // Running off the message ends the name, just as a zero octet would.
        if (pos < 0 || pos >= size) {
            if (next < 0)
                next = pos + 1;
            break;
        }
        unsigned len = bytes[pos];
        if (len == 0) {
            if (next < 0)
                next = pos + 1;
            break;
        }
        if (len >= 0xC0) {
            // The low 14 bits are an offset from the start of the message: 0xC0 0x0C leads to 12,
            // the first byte after the header.
            int target = int((len & 0x3F) << 8 | u8(pos + 1));
            if (next < 0)
                next = pos + 2;
            // A pointer must lead before every byte this name has read so
            // far, and a name follows only so many.
            if (target >= limit || ++jumps > dns_max_pointer_jumps)
                break;
            // Lowering limit with each jump makes the targets strictly fall. A name at 40 may jump
            // to 12; a pointer met there must lead below 12, so no cycle can form.
            pos = limit = target;
            continue;
        }
        // With used at most 255 here, a dot and a label of 191 bytes end at 447, within the
        // buffer.
        if (used >= 256)
            break;
        if (used > 0)
            out[used++] = '.';
        // A label wholly inside the message is copied in one go; one that is cut off is filled
        // with zeros through u8.
        if (pos + 1 + int(len) <= size) {
            memcpy(out + used, bytes + pos + 1, len);
            used += int(len);
        } else {
            for (unsigned i = 0; i < len; i++)
                out[used++] = char(u8(int64_t(pos) + 1 + i));
        }
        pos += 1 + int(len);
    }
    if (next < 0)
        next = pos + 1;
    name = shared_string(out, used);
    return next;
}

int dns_message_view::read_character_string(int offset, shared_string& text) const
{
    unsigned len = u8(offset);
    if (len == 0) {
        text = "-";
        return offset + 1;
    }
    text = shared_string();
    char* w = text.extend(int(len));
    for (unsigned i = 0; i < len; i++)
        w[i] = char(u8(int64_t(offset) + 1 + i));
    return offset + 1 + int(len);
}

void dns_read_name(const shared_string& message, int offset, shared_string& name, int& next_offset)
{
    next_offset = dns_message_view(message).read_name(offset, name);
}

bool dns_parse_response(const shared_string& message, dns_response& response)
{
    dns_message_view m(message);
    response = dns_response();
    // Keeps the response bit and the four opcode bits and ignores the rest: 0x81 and 0x84 pass, a
    // query's 0x01 does not.
    if ((m.u8(2) & 0xF8) != 0x80)
        return false;
    const int rcode = int(m.u8(3) & 0x0F);
    // No error, server failure, no such name and refused settle a query; for other codes the
    // caller leaves the request waiting.
    if (rcode != 0 && rcode != 2 && rcode != 3 && rcode != 5)
        return false;
    response.id = int(m.u16(0));
    response.rcode = rcode;
    response.truncated = (m.u8(2) & 0x02) != 0;
    const int qdcount = int(m.u16(4)), ancount = int(m.u16(6)), nscount = int(m.u16(8));
    int pos = 12;
    for (int i = 0; i < qdcount; i++) {
        if (pos >= m.length()) {
            // The remaining questions read as zeros: an empty name of type 0.
            response.question_name = shared_string();
            response.question_type = 0;
            break;
        }
        pos = m.read_name(pos, response.question_name);
        response.question_type = int(m.u16(pos));
        pos += 4;
    }
    // The count is only the message's claim and may be 65535, so it does not decide how much is
    // reserved.
    response.answers.reserve(size_t(ancount < 16 ? ancount : 16));
    for (int i = 0; i < ancount && pos < m.length(); i++) {
        dns_record r;
        pos = m.read_name(pos, r.owner);
        r.wire_type = int(m.u16(pos));
        r.record_class = int(m.u16(pos + 2));
        r.ttl = int32_t(m.u32(pos + 4));
        r.rdata_length = int(m.u16(pos + 8));
        r.rdata_offset = pos + 10;
        // The next record is found by the stated data length, whatever the type. An owner given as
        // a pointer at 29 puts the type at 31, the data length at 39 and the data at 41; 4 bytes
        // of address lead to 45.
        pos = r.rdata_offset + r.rdata_length;
        response.answers.push_back(r);
    }
    for (int i = 0; i < nscount && pos < m.length(); i++) {
        shared_string owner, mname, rname;
        pos = m.read_name(pos, owner);
        int32_t ttl = int32_t(m.u32(pos + 4));
        int rdlength = int(m.u16(pos + 8));
        int rdata = pos + 10;
        int after = m.read_name(rdata, mname);
        after = m.read_name(after, rname);
        // SERIAL, REFRESH, RETRY, EXPIRE, MINIMUM follow the two names.
        int32_t minimum = int32_t(m.u32(int64_t(after) + 16));
        response.has_authority = true;
        // The smaller value wins: a TTL of 3600 with a minimum of 300 gives 300.
        response.negative_ttl = ttl < minimum ? ttl : minimum;
        pos = rdata + rdlength;
    }
    return true;
}

dns_record_status dns_record_text(const shared_string& message, const dns_record& record, shared_string& text,
                                  shared_string& target)
{
    dns_message_view m(message);
    const int at = record.rdata_offset;
    text = shared_string();
    target = shared_string();
    switch (record.wire_type) {
    case dns_wire_a:
    case dns_wire_aaaa: {
        const int n = record.wire_type == dns_wire_a ? 4 : 16;
        char b[16];
        for (int i = 0; i < n; i++)
            b[i] = char(m.u8(at + i));
        text = ip_to_string(shared_string(b, n), n == 16);
        return dns_record_status::usable;
    }
    case dns_wire_cname:
        // Read from the whole message, since a compressed target may point to bytes outside its
        // record.
        m.read_name(at, target);
        if (target.empty() || has_high_character(target))
            return dns_record_status::invalid_target;
        text = target;
        return dns_record_status::usable;
    case dns_wire_srv: {
        unsigned priority = m.u16(at), weight = m.u16(at + 2), port = m.u16(at + 4);
        m.read_name(at + 6, target);
        if (port == 0)
            return dns_record_status::zero_port;
        if (target.empty() || has_high_character(target))
            return dns_record_status::invalid_target;
        // Sized for 16-bit numbers: head needs at most 12 characters and tail 8. Priority 10,
        // weight 60 and port 5060 give "10 60 " and " 5060\r\n" around the target.
        char head[16], tail[10];
        int h = put_decimal(head, priority);
        head[h++] = ' ';
        h += put_decimal(head + h, weight);
        head[h++] = ' ';
        int t = 0;
        tail[t++] = ' ';
        t += put_decimal(tail + t, port);
        tail[t++] = '\r';
        tail[t++] = '\n';
        char* w = text.extend(h + target.length() + t);
        memcpy(w, head, size_t(h));
        memcpy(w + h, target.data(), size_t(target.length()));
        memcpy(w + h + target.length(), tail, size_t(t));
        return dns_record_status::usable;
    }
    case dns_wire_naptr: {
        unsigned order = m.u16(at), preference = m.u16(at + 2);
        shared_string flags, services, regexp, replacement;
        // Each string begins where the one before ended, so the order of these reads is the order
        // on the wire.
        int pos = m.read_character_string(at + 4, flags);
        pos = m.read_character_string(pos, services);
        pos = m.read_character_string(pos, regexp);
        m.read_name(pos, replacement);
        text = shared_string(int(order));
        text.append(' ');
        text.append(shared_string(int(preference)));
        for (const shared_string* part : {&flags, &services, &regexp, &replacement}) {
            text.append(' ');
            text.append(*part);
        }
        // The line end lets the resolver append several records into one list.
        text.append("\r\n");
        return dns_record_status::usable;
    }
    default:
        return dns_record_status::skipped;
    }
}

} // namespace pbx
