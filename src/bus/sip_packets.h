#pragma once
// SIP packets across the bus. The control half owns every SIP socket and
// connection, the server half the SIP engine, so every packet crosses twice:
// a received one as message 38 (control to server), one to send as message
// 57 (server to control, sent by send_sip_packet, sip/sip_send.h).
//
//   38  4-byte/16-byte addresses in groups: 66 connection, 73 the packet as
//       received, 134 source group (4, 101), 45 destination group, 145
//       transport
//   57  three field orders, one per builder (below); 73 is the packet as a
//       group of elements (start line, header lines, placeholders, body)
//    0  64 call port, 73 wire text, 134 source group, 45 destination group:
//       a copy for the call's packet capture
//   70  19 call port reference, 96 call object row, 111 capture path (only
//       with a row above 0)
//   82  19 call port number, 132 new connection name
//   75  43 domain, 159 the domain's log-level text (its SIP log filter),
//       read by the SIP core
//
// Connection names: "udp:<socket number>", "tcp:"/"tls:" and an accepted
// connection's id, "trunk:<local port>", "fcm:<push token>",
// "ctcp:"/"ctls:" and the remote address ("host:port", "[v6]:port") of an
// outbound client connection, "rest:<request>", "tud:<tunnel>:<hex
// address>:<port>", "ttc"/"ttl" with four more fields.
#include <atomic>
#include <cstdint>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// Fields shared by the packet messages.
constexpr int tag_packet_port = 64;
constexpr int tag_packet_domain = 43;
constexpr int tag_packet_media_port = 126;
constexpr int tag_packet_connection = 66;
constexpr int tag_packet_text = 73;
constexpr int tag_packet_method = 88;
constexpr int tag_packet_transport = 145;
constexpr int tag_packet_host = 128;
constexpr int tag_packet_admit = 127;
constexpr int tag_packet_display = 85;
constexpr int tag_packet_number = 17;
constexpr int tag_packet_call_id = 19;
constexpr int tag_packet_source = 134;
constexpr int tag_packet_destination = 45;
// Message 38: when the packet arrived, on the tick counter (ticks_now).
constexpr int tag_packet_arrived = 170;
// The fields of message 70 beside the call port reference.
constexpr int tag_pcap_call_row = 96;
constexpr int tag_pcap_path = 111;
// The fields of message 75.
constexpr int tag_filter_domain = 43;
constexpr int tag_filter_text = 159;

// Call port number of a packet that belongs to no call port.
constexpr int32_t no_call_port = 1024;

// Packets handed to the control half for sending (message 57 built); the
// system status and SNMP read it.
extern std::atomic<uint64_t> sip_packets_sent;

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// Message 38, and the message it posts. An arrival time (tick counter) of
// 0 leaves its field out: the server half then takes the packet as just
// arrived.
shared_string incoming_packet_message(const shared_string& connection, const shared_string& packet,
                                      const address_port& source, const address_port& destination,
                                      const shared_string& transport, int64_t arrived = 0);
void post_incoming_packet(const shared_string& connection, const shared_string& packet, const address_port& source,
                          const address_port& destination, const shared_string& transport, int64_t arrived = 0);
// The same in the network base's order (label, packet, local end, remote
// end, transport): the remote end is the source.
void post_packet_received(const shared_string& connection, const shared_string& packet, const address_port& local,
                          const address_port& remote, const shared_string& transport);
void post_packet_received_at(const shared_string& connection, const shared_string& packet, const address_port& local,
                             const address_port& remote, const shared_string& transport, int64_t arrived);
// Message 0.
void post_packet_capture(int32_t port, const shared_string& text, const address_port& source,
                         const address_port& destination);
// Message 70. With a row above 0 the capture path is the row's "pcap"
// column, or a new pcap_path stored there first, so every leg of a call
// shares one capture.
void post_set_pcap(const shared_string& reference, int32_t call_row);
// "pcap/YYYYMMDD/hhmm" of now in the zone of setting "timezone".
shared_string pcap_path();
// Message 82.
void post_update_socket(const shared_string& port, const shared_string& connection);
// Message 75.
void post_sip_filter(int domain, const shared_string& log_level);

// ---- server half, under srv_run_mutex (out_post) ----

// Message 57 for a packet of a known connection. Port 1024 (no call port),
// domain 0, media port 0 and empty texts leave their fields out.
void post_packet_send(int32_t domain, int32_t port, const shared_string& connection, const shared_string& packet,
                      const shared_string& method, int32_t media_port, bool admit, const shared_string& call_id,
                      const shared_string& number, const shared_string& display);
// Message 57 for a destination without a connection name.
void post_packet_send_to(int32_t domain, int32_t port, const address_port& destination,
                         const shared_string& transport, const shared_string& packet, const shared_string& method,
                         int32_t media_port, bool admit, const shared_string& host);
// Message 57 with both a connection name and a destination.
void post_packet_send_reply(int32_t domain, int32_t port, const shared_string& connection,
                            const address_port& destination, const shared_string& packet,
                            const shared_string& method, int32_t media_port, bool admit);

} // namespace pbx
