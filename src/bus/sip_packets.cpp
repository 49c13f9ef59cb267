/*
 * Builds the messages that carry SIP packets and their side information between the halves.
 * Received packets, captures and control orders go to the server half through pbxsrv_post; packets
 * to be sent go the other way, and the three functions for them share add_packet_owner for the
 * leading fields and post_packet_message for counting and posting. Fields holding a default value
 * are mostly left out, so a reader must treat a missing field as that default. The capture path is
 * the one value made here and stored, in the call's row.
 */
#include "bus/sip_packets.h"

#include <string>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "plat/clock.h"

namespace pbx {

// Counts send messages handed to the control half, not packets that reached the network.
std::atomic<uint64_t> sip_packets_sent{0};

namespace {

constexpr int setting_timezone = 242;

constexpr int tag_new_connection = 132;

// The fields every message 57 begins with.
void add_packet_owner(tlv_builder& b, int32_t domain, int32_t port, int32_t media_port)
{
    // A port of no_call_port or above means that the packet belongs to no call, and the field is
    // left out. Domain 0 and a media port of 0 or less are left out in the same way.
    if (port < no_call_port)
        b.add_int(tag_packet_port, port);
    if (domain != 0)
        b.add_int(tag_packet_domain, domain);
    if (media_port > 0)
        b.add_int(tag_packet_media_port, media_port);
}

void post_packet_message(tlv_builder& b)
{
    // All three send functions end here, so a new one must do so too for the count to stay right.
    ++sip_packets_sent;
    out_post(b.message(to_control::packet_send));
}

// The size given to the builder: both texts plus 96 bytes for the remaining fields. A packet of
// 500 bytes with a connection of 20 gives 616. Callers with further texts add those lengths
// themselves.
int room_for(const shared_string& packet, const shared_string& more) { return packet.length() + more.length() + 96; }

} // namespace

// ---- control half ----

shared_string incoming_packet_message(const shared_string& connection, const shared_string& packet,
                                      const address_port& source, const address_port& destination,
                                      const shared_string& transport, int64_t arrived)
{
    tlv_builder b(room_for(packet, connection) + transport.length() + 24);
    b.add(tag_packet_connection, connection);
    b.add(tag_packet_text, packet);
    b.add_address_group(tag_packet_source, source);
    b.add_address_group(tag_packet_destination, destination);
    b.add(tag_packet_transport, transport);
    // An arrival time of 0 stands for unknown and is not sent.
    if (arrived != 0)
        b.add_int(tag_packet_arrived, arrived);
    return b.message(to_server::receive_packet);
}

void post_incoming_packet(const shared_string& connection, const shared_string& packet, const address_port& source,
                          const address_port& destination, const shared_string& transport, int64_t arrived)
{
    pbxsrv_post(incoming_packet_message(connection, packet, source, destination, transport, arrived));
}

void post_packet_received(const shared_string& connection, const shared_string& packet, const address_port& local,
                          const address_port& remote, const shared_string& transport)
{
    // Local and remote change places: for a received packet the remote end is the source and the
    // local end the destination.
    post_incoming_packet(connection, packet, remote, local, transport);
}

void post_packet_received_at(const shared_string& connection, const shared_string& packet, const address_port& local,
                             const address_port& remote, const shared_string& transport, int64_t arrived)
{
    // The same exchange of ends as in post_packet_received, with the arrival time passed along.
    post_incoming_packet(connection, packet, remote, local, transport, arrived);
}

void post_packet_capture(int32_t port, const shared_string& text, const address_port& source,
                         const address_port& destination)
{
    // Here source and destination are taken as given, with no exchange, so the caller must name
    // them in the packet's own direction. The port is written unconditionally.
    tlv_builder b(room_for(text, shared_string()));
    b.add_int(tag_packet_port, port);
    b.add(tag_packet_text, text);
    b.add_address_group(tag_packet_source, source);
    b.add_address_group(tag_packet_destination, destination);
    pbxsrv_post(b.message(to_server::capture_packet));
}

shared_string pcap_path()
{
    const shared_string zone = ctrl_read_registry(setting_timezone);
    plat::broken_time t;
    // Copied because the call below needs a text ending in a zero byte, while zone is read by
    // pointer and length.
    const std::string zone_name(zone.data(), size_t(zone.length()));
    bus_neighbours.get_localtime3(time_ms::now().seconds(), zone_name.c_str(), t);
    shared_string path;
    // Zero padding keeps the parts at a fixed width: hour 9 and minute 7 end the path in 0907.
    // Nothing finer than the minute goes into it, and the time is local to the configured zone.
    format_text(path, "pcap/%04d%02d%02d/%02d%02d", 5, format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute));
    return path;
}

void post_set_pcap(const shared_string& reference, int32_t call_row)
{
    static const shared_string pcap_column("pcap");
    tlv_builder b(reference.length() + 64);
    b.add(tag_reference, reference);
    b.add_int(tag_pcap_call_row, call_row);
    // A row of 0 or less names no call, so the message goes out without a path and the table is
    // not touched.
    if (call_row > 0) {
        shared_string path = tables::cobjs.get(call_row, pcap_column);
        // The path is made once per call and stored before the message is posted. Later requests
        // for the same row find it there and reuse it, even when the minute has changed since.
        if (path.empty()) {
            path = pcap_path();
            tables::cobjs.set(call_row, pcap_column, path, true, false);
        }
        b.add(tag_pcap_path, path);
    }
    pbxsrv_post(b.message(to_server::set_pcap));
}

void post_update_socket(const shared_string& port, const shared_string& connection)
{
    tlv_builder b(port.length() + connection.length() + 16);
    // The port text travels in tag_reference, the field that post_set_pcap uses for its reference.
    b.add(tag_reference, port);
    b.add(tag_new_connection, connection);
    pbxsrv_post(b.message(to_server::update_socket));
}

void post_sip_filter(int domain, const shared_string& log_level)
{
    tlv_builder b(log_level.length() + 24);
    // Written for domain 0 too, unlike in add_packet_owner.
    b.add_int(tag_filter_domain, domain);
    b.add(tag_filter_text, log_level);
    pbxsrv_post(b.message(to_server::sip_filter));
}

// ---- server half ----

void post_packet_send(int32_t domain, int32_t port, const shared_string& connection, const shared_string& packet,
                      const shared_string& method, int32_t media_port, bool admit, const shared_string& call_id,
                      const shared_string& number, const shared_string& display)
{
    tlv_builder b(room_for(packet, connection) + call_id.length() + number.length() + display.length());
    add_packet_owner(b, domain, port, media_port);
    b.add(tag_packet_connection, connection);
    b.add(tag_packet_text, packet);
    b.add(tag_packet_method, method);
    // The flag is written only when true, so its absence means no admission check was asked for.
    if (admit)
        b.add_flag(tag_packet_admit, true);
    if (!display.empty())
        b.add(tag_packet_display, display);
    if (!number.empty())
        b.add(tag_packet_number, number);
    if (!call_id.empty())
        b.add(tag_packet_call_id, call_id);
    post_packet_message(b);
}

void post_packet_send_to(int32_t domain, int32_t port, const address_port& destination,
                         const shared_string& transport, const shared_string& packet, const shared_string& method,
                         int32_t media_port, bool admit, const shared_string& host)
{
    // Addresses the packet by destination and transport and carries no connection field, for a
    // sender that has no connection to name.
    tlv_builder b(room_for(packet, host) + transport.length());
    add_packet_owner(b, domain, port, media_port);
    b.add(tag_address, destination.address);
    b.add_int(tag_port, destination.port);
    b.add(tag_packet_transport, transport);
    b.add(tag_packet_text, packet);
    b.add(tag_packet_method, method);
    if (!host.empty())
        b.add(tag_packet_host, host);
    if (admit)
        b.add_flag(tag_packet_admit, true);
    post_packet_message(b);
}

void post_packet_send_reply(int32_t domain, int32_t port, const shared_string& connection,
                            const address_port& destination, const shared_string& packet,
                            const shared_string& method, int32_t media_port, bool admit)
{
    // Carries both the connection and the destination address, but no transport field. The address
    // and port are separate fields here, not the address group used for received packets.
    tlv_builder b(room_for(packet, connection));
    add_packet_owner(b, domain, port, media_port);
    b.add(tag_packet_connection, connection);
    b.add(tag_address, destination.address);
    b.add_int(tag_port, destination.port);
    b.add(tag_packet_text, packet);
    b.add(tag_packet_method, method);
    if (admit)
        b.add_flag(tag_packet_admit, true);
    post_packet_message(b);
}

} // namespace pbx
