#pragma once
// The DNS wire format of the resolver: query messages, domain names with
// compression, and a bounds-checked view of a response. Every read past the
// end of a message yields zero bytes; nothing here can read outside it.
// Name reading follows at most dns_max_pointer_jumps compression pointers,
// each of which must lead before every byte the name has used so far, so a
// pointer loop ends.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The resolver's own record types.
enum dns_type : int { dns_type_a = 0, dns_type_srv = 1, dns_type_cname = 2, dns_type_naptr = 3, dns_type_aaaa = 4 };

// Wire record types.
enum : int { dns_wire_a = 1, dns_wire_cname = 5, dns_wire_aaaa = 28, dns_wire_srv = 33, dns_wire_naptr = 35 };

constexpr int dns_max_pointer_jumps = 16;

// "A", "SRV", "CNAME", "NAPTR", "AAAA"; empty for any other number.
shared_string dns_type_name(int type);
// The QTYPE sent for a dns_type: CNAME and unknown numbers ask for A.
int dns_query_type(int type);

// A standard query (flags 0x0100, one question, class IN) for the name,
// labels trimmed and lower-cased, empty labels skipped.
shared_string dns_build_query(const shared_string& name, int query_id, int type);

// Read-only access to a message; out-of-range reads give 0.
class dns_message_view {
public:
    explicit dns_message_view(const shared_string& message)
        : bytes(reinterpret_cast<const unsigned char*>(message.data())), size(message.length())
    {
    }
    dns_message_view(const char* data, int n) : bytes(reinterpret_cast<const unsigned char*>(data)), size(n) {}

    int length() const { return size; }
    unsigned u8(int64_t pos) const { return pos >= 0 && pos < size ? bytes[pos] : 0u; }
    unsigned u16(int64_t pos) const { return u8(pos) << 8 | u8(pos + 1); }
    uint32_t u32(int64_t pos) const { return uint32_t(u16(pos)) << 16 | u16(pos + 2); }
    // The name at offset; returns the offset right after it (after the first
    // compression pointer when there is one). Names stop growing at 256
    // characters.
    int read_name(int offset, shared_string& name) const;
    // A character-string (length octet and bytes) at offset, "-" when empty;
    // returns the offset after it.
    int read_character_string(int offset, shared_string& text) const;

private:
    const unsigned char* bytes;
    int size;
};

// The name at offset of the message; next_offset is the position after it.
void dns_read_name(const shared_string& message, int offset, shared_string& name, int& next_offset);

// One resource record of the answer section; rdata_offset indexes the message.
struct dns_record {
    shared_string owner;
    int wire_type = 0;
    int record_class = 0;
    int32_t ttl = 0;
    int rdata_offset = 0;
    int rdata_length = 0;
};

// A response as the resolver reads it: header, the last question, the answer
// records, and the negative TTL from the authority section.
struct dns_response {
    int id = 0;
    int rcode = 0;
    bool truncated = false;
    shared_string question_name;  // as received (not lower-cased)
    int question_type = 0;        // wire QTYPE
    std::vector<dns_record> answers;
    bool has_authority = false;
    // The minimum of the last authority record's TTL and its SOA MINIMUM
    // field; 60 without an authority record.
    int32_t negative_ttl = 60;
};

// False when the message is not a response to a standard query or its RCODE
// is not 0, 2, 3 or 5. A truncated message is read as if padded with zeros.
bool dns_parse_response(const shared_string& message, dns_response& response);

// What a record of a response gives.
enum class dns_record_status { usable, skipped, invalid_target, zero_port };

// The answer text of one record: A dotted text, AAAA "[...]" text, CNAME the
// target, SRV "priority weight target port\r\n", NAPTR "order preference
// flags services regexp replacement\r\n". Other types are skipped. An empty
// target or one with a character of 0xC0 or more is invalid; target is the
// CNAME or SRV target as read (for the log line).
dns_record_status dns_record_text(const shared_string& message, const dns_record& record, shared_string& text,
                                  shared_string& target);

} // namespace pbx
