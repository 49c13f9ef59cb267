#pragma once
// The bus-encoded SIP packet and its assembly into wire text.
//
// The server half writes messages (sip_message::write) without knowing the
// socket a packet will leave by, so the local values in it are
// placeholders: "{x-pre-trans}" (transport), "{x-pre-adr}" (local address,
// IPv6 in brackets), "{x-pre-port}" (local port), "{x-pre-adrs}" (media
// address), "{x-pre-lport}" (media port), "{x-pre-cport}" (media port + 1)
// and "{x-pre-ipv}" ("IP4" or "IP6"). The control half's senders call
// assemble_sip_packet with the values of the chosen socket.
//
// The packet is a run of bus elements: 54 the start line, 61 a header line
// whose placeholders are expanded, 59 a header line taken as it is, 60 the
// name Content-Length is written under, 15 the body (expanded only when a
// media port is given) and 88 the CSeq method.
//
// Two tables give the text SIP shows for a local IPv4 address (another
// address or a host name), both from the setting "ip_replacement_list"
// ("address/text" pairs separated by blanks). The control half's table
// expands the placeholders; it is loaded on first use and keeps that
// value until a restart. The server half's table serves the PBX address of
// provisioning and routing; it follows changes of the setting.
#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

constexpr int packet_tag_body = 15;
constexpr int packet_tag_start_line = 54;
constexpr int packet_tag_plain_line = 59;
constexpr int packet_tag_length_name = 60;
constexpr int packet_tag_expanded_line = 61;
constexpr int packet_tag_cseq_method = 88;

// ---- control half, under ctrl_run_mutex ----

// The wire text of a packet leaving by the socket local, with the media
// port text (empty when the packet has none) and the transport text
// ("udp", "tcp" or "tls"); method receives the CSeq method. The
// Content-Length written is that of the body after expansion. A packet
// without element 60 gives the start line and header lines only.
shared_string assemble_sip_packet(const shared_string& packet, const address_port& local,
                                  const shared_string& media_port, const shared_string& transport,
                                  shared_string& method);

// The text with its placeholders expanded for the socket local. A '{' that
// starts no placeholder stays; the scan goes on behind each inserted value.
shared_string insert_replacement(const shared_string& text, const address_port& local,
                                 const shared_string& media_port, const shared_string& transport);

// The control half's text for a local address text (the text itself when
// the table has no entry), and the loading of its table.
shared_string ctrl_sip_ip_representation(const shared_string& ip);
void ctrl_load_sip_ip_representations();
// Forgets the control half's table (tests; the running system keeps it).
void ctrl_reset_sip_ip_representations();

// ---- server-side table: any thread ----

// The server-side table's text for a local address text. The table has a
// lock of its own; the answer is a copy. Loaded on first use from the
// setting (before the server half has reported a change, the control
// half's value, which the server copy mirrors) and again after a change.
shared_string sip_ip_representation(const shared_string& ip);
// Fills the server-side table from the text of "ip_replacement_list":
// entries up to runs of blanks, address and text cut at the first run of
// '/' and trimmed; only IPv4 addresses with a text count.
void load_sip_ip_representations(const shared_string& setting_text);

// Server half, under srv_run_mutex (the reaction to a changed
// "ip_replacement_list" after the initial settings): hands the server
// copy's new value to the table, which reloads on its next use.
void srv_reload_sip_ip_representations();
// Forgets the server-side table and any value handed to it (tests).
void reset_sip_ip_representations();

} // namespace pbx
