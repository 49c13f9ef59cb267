#include "sip/stun_message.h"

#include <string>

#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/string_bytes.h"
#include "crypto/hmac.h"
#include "net/address.h"

namespace pbx {

namespace {

constexpr uint32_t fingerprint_xor = 0x5354554E;
constexpr int header_size = 20;
constexpr int integrity_type = 0x0008;
constexpr int fingerprint_type = 0x8028;
constexpr int use_candidate_type = 0x0025;

// The byte at i, 0 past the end. g++ at -O2 follows an empty message's
// bytes to the shared zero area and warns about reads that the length check
// already rules out.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
inline uint32_t byte_at(const char* p, int n, int i) { return i >= 0 && i < n ? uint8_t(p[i]) : 0u; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
inline uint32_t u16_at(const char* p, int n, int i) { return byte_at(p, n, i) << 8 | byte_at(p, n, i + 1); }

// The slot of an attribute type; -1 for an unknown type.
int slot_of(uint32_t type)
{
    if (type == 0x0001)
        return stun_slot_mapped_address;
    if (type == 0x0020)
        return stun_slot_xor_mapped_address;
    if (type >= 0x0002 && type <= 0x0015)
        return int(type);
    switch (type) {
    case 0x0024: return stun_slot_priority;
    case 0x0025: return stun_slot_use_candidate;
    case 0x8029: return stun_slot_ice_controlled;
    case 0x802A: return stun_slot_ice_controlling;
    case 0x8028: return stun_slot_fingerprint;
    default: return -1;
    }
}

void set_length(std::string& out, std::size_t length)
{
    store_be16(&out[2], uint32_t(length));
}

void append_attribute(std::string& out, int type, const char* value, int n)
{
    append_be16(out, uint32_t(type));
    append_be16(out, uint32_t(n));
    out.append(value, std::size_t(n));
    out.append(std::size_t((4 - n % 4) % 4), '\0');
}

void append_attribute(std::string& out, int type, const shared_string& value)
{
    append_attribute(out, type, string_bytes::of(value), value.length());
}

inline const uint8_t* unsigned_bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

} // namespace

stun_message::stun_message(uint16_t message_type, const shared_string& id, bool cookie)
    : type(message_type), transaction_id(id), with_cookie(cookie)
{
    if (transaction_id.empty())
        transaction_id = random_token(with_cookie ? 12 : 16);
}

stun_message stun_message::from_bytes(const shared_string& received, bool cookie)
{
    stun_message m;
    m.bytes = received;
    m.with_cookie = cookie;
    m.decode();
    return m;
}

void stun_message::decode()
{
    const char* p = string_bytes::of(bytes);
    const int n = bytes.length();
    type = uint16_t(u16_at(p, n, 0));
    const int declared = int(u16_at(p, n, 2));
    for (shared_string& slot : attribute_slots)
        slot.clear();

    // The transaction id fills what lies between the fixed header and the
    // declared attributes: 12 or 16 bytes when the message is well formed,
    // and never more than was received.
    const int id_start = with_cookie ? 8 : 4;
    int id_length = n - declared - id_start;
    if (id_length < 0 || id_start >= n)
        id_length = 0;
    if (id_length > n - id_start)
        id_length = n - id_start;
    transaction_id = id_length > 0 ? bytes.substr(id_start, id_length) : shared_string();

    // The declared length does not bound the walk: the datagram does.
    int pos = with_cookie ? header_size : id_start + id_length;
    std::string unknown;
    while (pos < n) {
        const uint32_t attribute = u16_at(p, n, pos);
        const int length = int(u16_at(p, n, pos + 2));
        const int value_start = pos + 4;
        int available = n - value_start;
        if (available < 0)
            available = 0;
        const int take = length < available ? length : available;
        const int slot = slot_of(attribute);
        if (slot == stun_slot_use_candidate) {
            attribute_slots[slot] = "use-candidate";
        } else if (slot >= 0) {
            attribute_slots[slot] = take > 0 ? bytes.substr(value_start, take) : shared_string();
        } else {
            if (log_enabled(log_category_sip, 8)) {
                shared_string text;
                format_text(text, "STUN: Unknown message attribute type %d", 1, format_arg_int(int32_t(attribute)));
                log_add_message_global(0, text, shared_string(), log_category_sip, 8);
            }
            if (attribute < 0x8000)
                append_be16(unknown, attribute);
        }
        pos = value_start + length + (4 - length % 4) % 4;
    }
    if (!unknown.empty())
        attribute_slots[stun_slot_unknown] = shared_string(unknown.data(), int(unknown.size()));
}

shared_string stun_message::encode()
{
    std::string out;
    out.reserve(std::size_t(header_size + 64));
    append_be16(out, type);
    append_be16(out, 0);
    if (with_cookie)
        append_be32(out, stun_magic_cookie);
    out.append(string_bytes::of(transaction_id), std::size_t(transaction_id.length()));

    static constexpr int order[] = {0x000F, 0x0001, 0x0020, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
                                    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x0010, 0x0011, 0x0012,
                                    0x0013, 0x0014, 0x0015, 0x8029};
    for (int attribute : order) {
        const shared_string& value = attribute_slots[slot_of(uint32_t(attribute))];
        if (!value.empty())
            append_attribute(out, attribute, value);
    }
    if (!attribute_slots[stun_slot_use_candidate].empty())
        append_attribute(out, use_candidate_type, nullptr, 0);

    // The length field counts everything after the 20-byte header (the
    // classic form's header is 20 bytes too when its id has 16).
    auto after_header = [&out]() { return out.size() > std::size_t(header_size) ? out.size() - header_size : 0; };
    if (!integrity_key.empty()) {
        set_length(out, after_header() + 24);
        uint8_t mac[sha1_size];
        hmac_sha1(unsigned_bytes(string_bytes::of(integrity_key)), std::size_t(integrity_key.length()),
                  unsigned_bytes(out.data()), out.size(), mac);
        append_attribute(out, integrity_type, reinterpret_cast<const char*>(mac), sha1_size);
    } else {
        set_length(out, after_header());
    }
    if (fingerprint_flag.equals("true")) {
        set_length(out, after_header() + 8);
        const uint32_t crc = crc32(0, unsigned_bytes(out.data()), out.size()) ^ fingerprint_xor;
        std::string value;
        append_be32(value, crc);
        append_attribute(out, fingerprint_type, value.data(), 4);
    }
    bytes = shared_string(out.data(), int(out.size()));
    return bytes;
}

bool stun_message::check_integrity(const shared_string& key) const
{
    const int n = bytes.length();
    const int pos = n - (attribute_slots[stun_slot_fingerprint].empty() ? 24 : 32);
    if (pos < header_size)
        return false;
    const char* p = string_bytes::of(bytes);
    if (u16_at(p, n, pos) != integrity_type || u16_at(p, n, pos + 2) != 20)
        return false;
    const shared_string& stored = attribute_slots[stun_slot_message_integrity];
    if (stored.length() != sha1_size)
        return false;
    // The MAC covers the message up to the attribute, with a length field
    // that ends behind it.
    std::string covered(p, std::size_t(pos));
    set_length(covered, std::size_t(pos - header_size + 24));
    uint8_t mac[sha1_size];
    hmac_sha1(unsigned_bytes(string_bytes::of(key)), std::size_t(key.length()), unsigned_bytes(covered.data()),
              covered.size(), mac);
    return ct_equals(mac, unsigned_bytes(string_bytes::of(stored)), sha1_size);
}

bool stun_message::check_fingerprint() const
{
    const int n = bytes.length();
    if (n < 28)
        return false;
    const char* p = string_bytes::of(bytes);
    if (u16_at(p, n, n - 8) != uint32_t(fingerprint_type) || u16_at(p, n, n - 6) != 4)
        return false;
    const uint32_t crc = crc32(0, unsigned_bytes(p), std::size_t(n - 8)) ^ fingerprint_xor;
    return attribute_slots[stun_slot_fingerprint].equals(put_u32_be(crc));
}

void stun_message::add_attribute(const shared_string& value, int attribute)
{
    std::string out;
    append_attribute(out, attribute, value);
    bytes.append(shared_string(out.data(), int(out.size())));
}

shared_string stun_address_value(int family, const shared_string& address, int port)
{
    std::string out;
    out.push_back('\0');
    out.push_back(char(family));
    append_be16(out, uint32_t(port) & 0xFFFF);
    out.append(string_bytes::of(address), std::size_t(address.length()));
    return shared_string(out.data(), int(out.size()));
}

shared_string put_u32_be(uint32_t number)
{
    std::string out;
    append_be32(out, number);
    return shared_string(out.data(), 4);
}

bool stun_binding_response(const shared_string& datagram, const address_port& mapped, shared_string& answer)
{
    const stun_message request = stun_message::from_bytes(datagram, false);
    if (request.type != stun_binding_request)
        return false;
    stun_message response(stun_binding_success, request.transaction_id, false);
    response.attribute_slots[stun_slot_mapped_address] =
        stun_address_value(mapped.address.length() == 16 ? 2 : 1, mapped.address, mapped.port);
    answer = response.encode();
    return true;
}

} // namespace pbx
