#include "app/snmp.h"

#include <climits>

#include "app/metrics.h"
#include "app/options.h"
#include "bus/notice_msgs.h"
#include "call/cdr.h"
#include "sip/receive_filter.h"
#include "bus/sip_packets.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "net/address.h"
#include "mail/smtp/smtp_client.h"
#include "net/udp_socket.h"

#ifndef PBX_SNMP_ENTERPRISE_NUMBER
#define PBX_SNMP_ENTERPRISE_NUMBER 32473
#endif

namespace pbx {

const uint32_t snmp_enterprise_number = PBX_SNMP_ENTERPRISE_NUMBER;

namespace {

constexpr unsigned char tag_sequence = 0x30;
constexpr unsigned char tag_integer = 0x02;
constexpr unsigned char tag_octets = 0x04;
constexpr unsigned char tag_oid = 0x06;
constexpr unsigned char tag_get = 0xA0;
constexpr unsigned char tag_response = 0xA2;

constexpr uint64_t subid_too_large = uint64_t(1) << 32;
constexpr int highest_id = 19;

void log_snmp(int level, const shared_string& text, const shared_string& extra = shared_string())
{
    log_add_message_global(0, text, extra, log_category_snmp, level);
}

void log_malformed()
{
    if (log_enabled(log_category_snmp, 5))
        log_snmp(5, shared_string("SNMP: Malformed packet (packet ignored)"));
}

shared_string hex_of(std::string_view bytes)
{
    return hex_encode(shared_string(bytes.data(), int(bytes.size())), false);
}

// One element read from the front of a byte range: its tag, its content,
// and the whole element as it stands.
struct ber_element {
    unsigned char tag = 0;
    std::string_view content;
    std::string_view whole;
};

// Reads the element at the front of bytes and removes it. False when the
// length is indefinite, longer than four bytes, or runs past the end.
bool read_element(std::string_view& bytes, ber_element& out)
{
    if (bytes.size() < 2)
        return false;
    out.tag = static_cast<unsigned char>(bytes[0]);
    std::size_t at = 1;
    std::size_t length = static_cast<unsigned char>(bytes[at++]);
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || bytes.size() - at < count)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(bytes[at++]);
    }
    if (bytes.size() - at < length)
        return false;
    out.content = bytes.substr(at, length);
    out.whole = bytes.substr(0, at + length);
    bytes.remove_prefix(at + length);
    return true;
}

void append_element(std::string& out, unsigned char tag, std::string_view content)
{
    out.push_back(char(tag));
    snmp_append_length(out, content.size());
    out.append(content);
}

// The value an INTEGER carries here: counters past the 32-bit range stay at
// its largest value.
int64_t clamp_32(int64_t value) { return value > INT32_MAX ? INT32_MAX : value; }

enum class oid_result { taken, unknown, malformed };

oid_result read_value(std::string_view oid_element, std::string& bindings)
{
    std::string_view rest = oid_element;
    ber_element oid;
    if (!read_element(rest, oid) || !rest.empty())
        return oid_result::malformed;
    if (oid.tag != tag_oid)
        return oid_result::unknown;
    std::string_view subids = oid.content;
    bool complete = true;
    const uint64_t prefix[] = {43, 6, 1, 4, 1, snmp_enterprise_number, 1};
    for (uint64_t expected : prefix) {
        if (subids.empty())
            return oid_result::malformed;
        if (snmp_read_subid(subids, complete) != expected)
            return complete ? oid_result::unknown : oid_result::malformed;
    }
    if (subids.empty())
        return oid_result::malformed;
    const uint64_t id = snmp_read_subid(subids, complete);
    if (!complete)
        return oid_result::malformed;
    if (id > highest_id)
        return oid_result::unknown;
    if (id == 0) {
        if (log_enabled(log_category_snmp, 8)) {
            shared_string text;
            format_text(text, "SNMP: Unknown ID %d", 1, format_arg_int(0));
            log_snmp(8, text);
        }
        return oid_result::taken;
    }
    int32_t trunk = 0;
    if (id == 14 || id == 15) {
        const uint64_t t = snmp_read_subid(subids, complete);
        if (!complete)
            return oid_result::malformed;
        trunk = t > uint64_t(INT32_MAX) ? 0 : int32_t(t);
        if (trunk <= 0 || !tables::trunks.exists(trunk)) {
            if (log_enabled(log_category_snmp, 8)) {
                shared_string text;
                format_text(text, "SNMP: Invalid trunk %d for SNMP id %d", 2,
                            format_arg_uint64(t > subid_too_large ? subid_too_large : t), format_arg_int(int32_t(id)));
                log_snmp(8, text);
            }
            return oid_result::unknown;
        }
        if (id == 15 && tables::trunks.get(trunk, shared_string("type")).not_equals("register")) {
            if (log_enabled(log_category_snmp, 8)) {
                shared_string text;
                format_text(text, "SNMP: Invalid trunk type for SNMP id %d", 1, format_arg_int(int32_t(id)));
                log_snmp(8, text);
            }
            return oid_result::unknown;
        }
    }
    int64_t value = 0;
    switch (id) {
    case 1: value = tables::cobjs.size(); break;
    case 2: value = tables::registrations.size(); break;
    case 3: value = tables::messages.size(); break;
    case 4: value = call_stats.unanswered_calls.load(); break;
    case 5: value = call_stats.answered_calls.load(); break;
    case 6: value = metrics_cpu_sample_next(); break;
    case 7: value = email_sent; break;
    case 8: value = email_rejected; break;
    case 9: value = 0; break;
    case 10: value = int64_t(sip_packets_received.load(std::memory_order_relaxed)); break;
    case 11: value = int64_t(sip_packets_sent.load() & INT64_MAX); break;
    case 12: value = int64_t(pool_heap_bytes.load() & INT64_MAX); break;
    case 13: value = tables::legs.size(); break;
    case 14: value = tables::legs.count(shared_string("trunk"), shared_string(trunk)); break;
    case 15: value = tables::trunks.get(trunk, shared_string("status")).to_int(); break;
    case 16:
        value = counter_frequency > 0 ? (ticks_now() + counter_frequency / 2 - start_counter) / counter_frequency : 0;
        break;
    case 17: value = rtp_timeout_notices.load(); break;
    case 18: value = call_timeout_notices.load(); break;
    case 19: value = tables::registrations.count(shared_string("event"), shared_string()); break;
    default: break;
    }
    snmp_encode_varbind(bindings, oid_element, clamp_32(value));
    return oid_result::taken;
}

} // namespace

uint64_t snmp_read_subid(std::string_view& bytes, bool& complete)
{
    uint64_t value = 0;
    complete = false;
    while (!bytes.empty()) {
        const unsigned char b = static_cast<unsigned char>(bytes[0]);
        bytes.remove_prefix(1);
        value = value >= subid_too_large ? subid_too_large : (value << 7) | (b & 0x7F);
        if (value > subid_too_large)
            value = subid_too_large;
        if ((b & 0x80) == 0) {
            complete = true;
            break;
        }
    }
    return value;
}

std::string snmp_encode_integer(int64_t value)
{
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(char((uint64_t(value) >> shift) & 0xFF));
    std::size_t first = 0;
    while (first + 1 < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[first]);
        const unsigned char next = static_cast<unsigned char>(bytes[first + 1]);
        if ((b == 0x00 && !(next & 0x80)) || (b == 0xFF && (next & 0x80)))
            ++first;
        else
            break;
    }
    return bytes.substr(first);
}

void snmp_append_length(std::string& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(char(length));
        return;
    }
    int count = 0;
    for (std::size_t l = length; l != 0; l >>= 8)
        ++count;
    out.push_back(char(0x80 | count));
    for (int i = count - 1; i >= 0; --i)
        out.push_back(char((length >> (8 * i)) & 0xFF));
}

void snmp_encode_varbind(std::string& bindings, std::string_view oid_element, int64_t value)
{
    std::string varbind(oid_element);
    append_element(varbind, tag_integer, snmp_encode_integer(value));
    append_element(bindings, tag_sequence, varbind);
}

bool snmp_value(std::string_view oid_element, std::string& bindings)
{
    return read_value(oid_element, bindings) == oid_result::taken;
}

bool snmp_build_response(const shared_string& data, std::string& response)
{
    if (data.empty())
        return false;
    std::string_view bytes(data.data(), std::size_t(data.length()));
    if (static_cast<unsigned char>(bytes[0]) != tag_sequence) {
        if (log_enabled(log_category_snmp, 5))
            log_snmp(5, shared_string("SNMP: Not a SNMP PDU (packet ignored)"));
        return false;
    }
    ber_element message;
    if (!read_element(bytes, message)) {
        log_malformed();
        return false;
    }

    // Version 0 (SNMPv1) and the community, byte for byte.
    const shared_string community = ctrl_read_registry(setting_ip_snmp_community);
    std::string header("\x02\x01\x00", 3);
    append_element(header, tag_octets, std::string_view(community.data(), std::size_t(community.length())));
    std::string_view rest = message.content;
    if (rest.substr(0, header.size()) != header) {
        if (log_enabled(log_category_snmp, 5)) {
            shared_string text;
            format_text(text, "SNMP: Expecting SNMPv1 community %s (packet ignored)", 1,
                        format_arg_string(community));
            log_snmp(5, text);
        }
        return false;
    }
    rest.remove_prefix(header.size());

    if (rest.empty()) {
        log_malformed();
        return false;
    }
    if (static_cast<unsigned char>(rest[0]) != tag_get) {
        if (log_enabled(log_category_snmp, 5))
            log_snmp(5, shared_string("SNMP: Expecting GET (packet ignored)"),
                     log_enabled(log_category_snmp, 9) ? hex_encode(data, false) : shared_string());
        return false;
    }
    ber_element pdu, request_id, error_status, error_index, list;
    if (!read_element(rest, pdu)) {
        log_malformed();
        return false;
    }
    std::string_view fields = pdu.content;
    if (!read_element(fields, request_id) || !read_element(fields, error_status) ||
        !read_element(fields, error_index) || !read_element(fields, list)) {
        log_malformed();
        return false;
    }

    std::string bindings;
    std::string_view elements = list.content;
    while (!elements.empty()) {
        ber_element element;
        if (!read_element(elements, element)) {
            log_malformed();
            return false;
        }
        if (element.tag != tag_sequence)
            continue;
        if (element.content.size() < 2) {
            log_malformed();
            return false;
        }
        // The OID element, without the NULL value of a GET.
        const std::string_view oid = element.content.substr(0, element.content.size() - 2);
        switch (read_value(oid, bindings)) {
        case oid_result::taken: break;
        case oid_result::unknown:
            if (log_enabled(log_category_snmp, 8)) {
                shared_string text;
                format_text(text, "SNMP: Received unknown object identifier %s", 1, format_arg_string(hex_of(oid)));
                log_snmp(8, text);
            }
            break;
        case oid_result::malformed: log_malformed(); return false;
        }
    }

    std::string pdu_out(request_id.whole);
    pdu_out.append("\x02\x01\x00\x02\x01\x00", 6);
    append_element(pdu_out, tag_sequence, bindings);
    std::string content(header);
    append_element(content, tag_response, pdu_out);
    response.clear();
    append_element(response, tag_sequence, content);
    return true;
}

void snmp_receive(udp_socket& socket, const shared_string& data, const address_port& sender)
{
    usage_scope scope("SNMP", data);
    const shared_string trusted = ctrl_read_registry(setting_snmp_trusted_ip).trim_set(shared_string(" \t\r\n"));
    if (trusted.empty() || !ip_in_network_list(sender.address, trusted)) {
        if (log_enabled(log_category_snmp, 5)) {
            shared_string text;
            format_text(text, "SNMP: Received packet from non-trusted source %s", 1,
                        format_arg_string(ip_port_to_string(sender)));
            log_snmp(5, text);
        }
        return;
    }
    std::string response;
    if (!snmp_build_response(data, response))
        return;
    socket.destination = sender;
    socket.send(response.data(), int(response.size()));
}

} // namespace pbx
