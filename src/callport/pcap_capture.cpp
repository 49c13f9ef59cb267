/*
 * Records the packets of calls and turns them into PCAP files. SIP and media packets reach the
 * port's methods, which find the capture by the port's pcap_id and add them to its writer; SIP
 * messages that come before a capture starts wait in the port and are replayed by start_pcap. The
 * writer sorts packets by time and, when enough are buffered or the capture ends, builds one block
 * of framed records and hands it to the media file worker in chunks. Ports with the same id share
 * one writer through pcap_captures, and the last one to leave closes the file.
 */
#include "callport/pcap_capture.h"

#include <cstdio>
#include <cstring>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "media/media_files.h"

namespace pbx {

namespace {

int64_t wall_ms() { return int64_t(time_ms::now().value); }

constexpr int32_t flush_threshold = 20000;
constexpr int32_t frame_room = 62; // Ethernet, IPv6 and UDP headers

// The packets of a capture's writer as one block: the global header when a
// new file starts, then each record header and frame in time order.
shared_string build_block(pcap_writer& w)
{
    shared_string block;
    // Without packets there is no block even if the header is still due, so a capture that saw
    // nothing creates no file.
    if (w.pending.empty())
        return block;
    // An upper bound to avoid regrowing the block: every frame is counted with the 62 header bytes
    // of IPv6, though IPv4 needs only 42.
    int32_t total = w.needs_header ? 24 : 0;
    for (const auto& entry : w.pending)
        total += 16 + frame_room + entry.second.packet.length();
    block.reserve(total);
    if (w.needs_header) {
        static const char header[24] = {char(0xd4), char(0xc3), char(0xb2), char(0xa1), 2, 0, 4, 0, 0, 0, 0, 0,
                                        0,          0,          0,          0,          char(0xff), char(0xff),
                                        0,          0,          1,          0,          0,          0};
        char* p = block.extend(24);
        std::memcpy(p + block.length() - 24, header, 24);
    }
    for (const auto& entry : w.pending) {
        // The record header is reserved first and filled in after the frame, when its length is
        // known. An offset is kept instead of a pointer because appending can move the buffer.
        const int32_t at = block.length();
        char* p = block.extend(16);
        (void)p;
        if (!append_pcap_frame(block, entry.second.packet.data(), entry.second.packet.length(), entry.second.source,
                               entry.second.destination)) {
            // Dropped again: the record header goes with it.
            block = block.left(at);
            continue;
        }
        // Extending by nothing fetches the current start of the buffer, which the frame may have
        // moved.
        char* bytes = block.extend(0);
        const uint32_t captured = uint32_t(block.length() - at - 16);
        // The key is in microseconds: 1700000000123456 becomes 1700000000 seconds and 123456
        // microseconds. The length is then written twice, as captured and as original length,
        // because packets are stored whole.
        store_le32(bytes + at, uint32_t(entry.first / 1000000));
        store_le32(bytes + at + 4, uint32_t(entry.first % 1000000));
        store_le32(bytes + at + 8, captured);
        store_le32(bytes + at + 12, captured);
    }
    return block;
}

} // namespace

// An entry is created by the first port that starts with its id and erased by stop_pcap when the
// last member leaves.
std::map<int32_t, pcap_capture> pcap_captures;
int64_t (*pcap_wall_clock)() = wall_ms;
int64_t (*pcap_counter)() = ticks_now;

// Left unfolded so that sums of several pieces can be added before ip_checksum. Only the last
// piece may have an odd length: bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402.
uint32_t ip_word_sum(const char* bytes, int32_t length)
{
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += load_be16(bytes + i);
    if (i < length)
        sum += uint32_t(uint8_t(bytes[i])) << 8;
    return sum;
}

uint16_t ip_checksum(uint32_t sum)
{
    // Adding the carry can produce another carry, hence the loop. A sum of 0x1FFFE folds to
    // 0xFFFF, whose complement is 0 and is returned as 0xFFFF, because a UDP checksum of 0 means
    // that there is none.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t result = uint16_t(~sum);
    return result == 0 ? 0xFFFF : result;
}

bool append_pcap_frame(shared_string& out, const char* payload, int32_t length, const address_port& source,
                       const address_port& destination)
{
    const int32_t family = source.address.length();
    if ((family != 4 && family != 16) || destination.address.length() != family)
        return false;
    // Ethernet takes 14 bytes and UDP 8, with 20 for IPv4 or 40 for IPv6 between them: 42 or 62.
    const int32_t headers = family == 4 ? 42 : 62;
    const int32_t at = out.length();
    char* base = out.extend(headers + length);
    char* p = base + at;
    // Everything starts at zero, so only non-zero fields are set below. The Ethernet addresses
    // and, for IPv4, the UDP checksum simply stay zero.
    std::memset(p, 0, size_t(headers));
    const uint32_t udp_length = uint32_t(length + 8);
    char* udp = p + headers - 8;
    if (family == 4) {
        p[12] = 0x08;
        char* ip = p + 14;
        ip[0] = 0x45;
        // The IPv4 total length includes its own 20 bytes and the UDP header: a payload of 172
        // bytes gives 200 here and 180 in the UDP header.
        store_be16(ip + 2, uint32_t(length + 28));
        ip[6] = 0x40;
        ip[8] = 64;
        ip[9] = 17;
        std::memcpy(ip + 12, source.address.data(), 4);
        std::memcpy(ip + 16, destination.address.data(), 4);
        // Comes last in the IPv4 header, since the sum must cover the finished fields while the
        // checksum field itself is still zero.
        store_be16(ip + 10, ip_checksum(ip_word_sum(ip, 20)));
    } else {
        p[12] = char(0x86);
        p[13] = char(0xdd);
        char* ip = p + 14;
        ip[0] = 0x60;
        // Unlike IPv4, the IPv6 length field leaves out the IP header, so it equals the UDP
        // length.
        store_be16(ip + 4, udp_length);
        ip[6] = 17;
        ip[7] = 1;
        std::memcpy(ip + 8, source.address.data(), 16);
        std::memcpy(ip + 24, destination.address.data(), 16);
    }
    store_be16(udp, uint32_t(source.port));
    store_be16(udp + 2, uint32_t(destination.port));
    store_be16(udp + 4, udp_length);
    std::memcpy(p + headers, payload, size_t(length));
    if (family == 16) {
        // Pseudo-header (addresses, length, next header), UDP header with a
        // zero checksum, payload.
        uint32_t sum = ip_word_sum(p + 22, 32) + udp_length + 17;
        // The payload has to be in place before this sum. It may have an odd length because it is
        // the last piece added.
        sum += ip_word_sum(udp, 8 + length);
        store_be16(udp + 6, ip_checksum(sum));
    }
    return true;
}

shared_string pcap_frame(const shared_string& payload, const address_port& source, const address_port& destination)
{
    shared_string out;
    append_pcap_frame(out, payload.data(), payload.length(), source, destination);
    return out;
}

void pcap_writer::add(const shared_string& packet, const address_port& source, const address_port& destination,
                      int64_t ticks)
{
    // The wall clock is read once per file; later times are the counter's distance from this
    // point, so a change of the system clock cannot disturb the order.
    if (!based) {
        based = true;
        base_ms = pcap_wall_clock();
        base_ticks = ticks;
    }
    const int64_t f = counter_frequency;
    // Half the frequency is added to round to the nearest microsecond. At 10000000 ticks per
    // second, 25 ticks are 2.5 microseconds and become 3.
    int64_t time = base_ms * 1000 + ((ticks - base_ticks) * 1000000 + f / 2) / f;
    if (source.address.empty() || destination.address.empty())
        return;
    // Packets with the same time move to the next free microsecond. Without this the later one
    // would replace the earlier in the map.
    while (pending.count(time))
        ++time;
    pending[time] = record{packet, source, destination};
    buffered += packet.length();
    if (buffered > flush_threshold)
        flush(false);
}

void pcap_writer::add_now(const shared_string& packet, const address_port& source, const address_port& destination)
{
    add(packet, source, destination, pcap_counter());
}

void pcap_writer::flush(bool finish)
{
    if (file_name.empty())
        return;
    const shared_string block = build_block(*this);
    if (!block.empty() || finish) {
        // The worker takes chunks of a bounded size: create on the first,
        // finish on the last.
        int32_t at = 0;
        // The file is created only together with its first data, so an empty block never asks for
        // it.
        bool create = needs_header && !block.empty();
        do {
            const int32_t n = block.length() - at > media_chunk_bytes ? media_chunk_bytes : block.length() - at;
            const bool last = at + n >= block.length();
            // An empty chunk is sent only to finish a file that already exists. A block of two and
            // a half chunks makes three calls: the first creates the file if it is new, the last
            // finishes it when asked.
            if (n > 0 || (finish && !needs_header))
                append_something(shared_string(), file_name, block.substr(at, n), 0, create, finish && last, 0);
            create = false;
            at += n;
        } while (at < block.length());
        if (!block.empty())
            needs_header = false;
    }
    pending.clear();
    buffered = 0;
}

void pcap_writer::reset_to(const shared_string& name)
{
    // Must run while the old name is still set, so that the remaining packets go to the old file
    // and close it.
    flush(true);
    based = false;
    base_ms = 0;
    base_ticks = 0;
    // The flush does nothing without a file name, so packets added before the first name are
    // dropped here.
    pending.clear();
    buffered = 0;
    file_name = name;
    needs_header = true;
}

void call_port::start_pcap(int32_t id, const shared_string& base)
{
    if (id == pcap_id)
        return;
    // Leaves the old capture before the new id is stored, since stop_pcap works on pcap_id and
    // sets it to 0. It also drops the held SIP messages.
    if (pcap_id > 0)
        stop_pcap();
    pcap_id = id;
    if (id <= 0)
        return;
    pcap_capture& capture = pcap_captures[id];
    shared_string text;
    // A port that joins a running capture uses the existing file, and its own base path is
    // ignored.
    if (!capture.members.empty()) {
        if (sip_log_on(8))
            sip_log(8, format_text(text, "Port %d: Join PCAP for %d", 2, format_arg_int(port_index), format_arg_int(id)));
    } else {
        if (sip_log_on(8))
            sip_log(8,
                    format_text(text, "Port %d: Start PCAP for %d", 2, format_arg_int(port_index), format_arg_int(id)));
        // The id in lower-case hexadecimal (the format's %x writes upper case).
        char hex_id[16];
        // Four digits are the minimum, not a limit: 26 gives "001a" and 70000 gives "11170".
        std::snprintf(hex_id, sizeof hex_id, "%04x", unsigned(id));
        shared_string name = base;
        name.append("-");
        name.append(hex_id);
        name.append(".pcap");
        if (!name.equals(capture.writer.file_name))
            capture.writer.reset_to(name);
    }
    capture.members.insert(port_index);
    // Held messages keep the counter value of the moment they were seen, so they sort by that time
    // and not by the time of the start.
    for (const pcap_held& held : pcap_pending)
        capture.writer.add(held.packet, held.source, held.destination, held.ticks);
    pcap_pending.clear();
}

void call_port::stop_pcap()
{
    if (pcap_id > 0) {
        const auto found = pcap_captures.find(pcap_id);
        if (found != pcap_captures.end()) {
            found->second.members.erase(port_index);
            if (found->second.members.empty()) {
                // The last packets must be flushed before the erase, which destroys the writer
                // along with them.
                found->second.writer.flush(true);
                pcap_captures.erase(found);
                if (!pcap_captures.empty() && sip_log_on(8)) {
                    shared_string text;
                    sip_log(8, format_text(text, "%d open PCAP recordings", 1,
                                           format_arg_int(int32_t(pcap_captures.size()))));
                }
            }
        }
    }
    pcap_id = 0;
    pcap_pending.clear();
}

void call_port::pcap_sip_packet(const shared_string& packet, const address_port& source,
                                const address_port& destination)
{
    if (pcap_id > 0) {
        const auto found = pcap_captures.find(pcap_id);
        if (found != pcap_captures.end())
            found->second.writer.add_now(packet, source, destination);
        return;
    }
    // Until a capture starts, the message waits with its counter value. Media packets are not
    // held: pcap_rtp_packet drops them while the port has no capture.
    pcap_pending.push_back(pcap_held{packet, source, destination, pcap_counter()});
}

void call_port::pcap_rtp_packet(const shared_string& packet, const address_port& source,
                                const address_port& destination, int64_t ticks)
{
    if (pcap_id <= 0)
        return;
    const auto found = pcap_captures.find(pcap_id);
    if (found != pcap_captures.end())
        found->second.writer.add(packet, source, destination, ticks);
}

void call_port::pcap_packet(const shared_string& packet, const address_port& source, const address_port& destination)
{
    pcap_rtp_packet(packet, source, destination, pcap_counter());
}

void pcap_port_sip_packet(int32_t index, const shared_string& packet, const address_port& source,
                          const address_port& destination)
{
    call_port* port = port_at(index);
    // A table slot can exist without being in use under this number, so the index is compared
    // before the port is touched.
    if (port && port->port_index == index)
        port->pcap_sip_packet(packet, source, destination);
}

void start_port_pcap(int32_t index, int32_t call_row, const shared_string& path)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->start_pcap(call_row, path);
}

void register_capture_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::capture_packet, soap_capture_packet);
    register_bus_handler(bus_direction::to_server, to_server::set_pcap, soap_set_pcap);
}

void soap_capture_packet(const shared_string& body)
{
    // Ports and captures are shared state under srv_run_mutex, so the handler insists that its
    // caller holds it.
    srv_run_mutex.must_own("soap_capture_packet", 0);
    int32_t port = no_call_port;
    shared_string packet;
    address_port source, destination;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_packet_port: port = tlv_plain_decimal(v, no_call_port); break;
        case tag_packet_text: packet = v; break;
        case tag_packet_source: source = tlv_address_group(v); break;
        case tag_packet_destination: destination = tlv_address_group(v); break;
        default: break;
        }
    });
    // A missing or unreadable port number leaves no_call_port in place, which this range check
    // refuses.
    if (port >= 0 && port < no_call_port)
        pcap_port_sip_packet(port, packet, source, destination);
}

void soap_set_pcap(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_pcap", 0);
    shared_string reference, path;
    // A message without a row keeps 0, and start_pcap with 0 takes the port out of its current
    // capture.
    int32_t row = 0;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: reference = v; break;
        case tag_pcap_call_row: row = tlv_int(v); break;
        case tag_pcap_path: path = v; break;
        default: break;
        }
    });
    const int32_t port = lookup_index(reference);
    if (port >= 0)
        start_port_pcap(port, row, path);
}

} // namespace pbx
