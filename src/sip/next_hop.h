#pragma once
// Next-hop resolution: a pending packet carries its route steps, one line
// of text each (a kind word and fields separated by blanks), and the driver
// runs the front step until one of them hands the packet to the transport
// or waits for DNS, or until none is left.
//
//   url <uri>                       first steps from a URI
//   naptr <domain> [udp|tcp|tls]    NAPTR query, or the SRV/A fallback
//   enum <domain>                   ENUM NAPTR query
//   srv <udp|tcp|tls> <name>        SRV query
//   a|aaaa <udp|tcp|tls> <host> <port>  address query
//   udp|tcp|tls <address> <port>    the destination: send_a_packet
//   discover <host>[:<port>]        a trunk's inbound addresses (DISCOVER)
//
// Every DNS answer comes from the resolver's cache; on a miss the step
// stays at the front, the resolver is asked, and its callback runs the
// driver again (both runs count toward route_limit). When the list runs
// out, a request gets a local 404 through travel_backward (not an ACK), and
// a DISCOVER finishes its trunk's addresses.
//
// Server half, under srv_run_mutex (asserted by the driver).
#include <string_view>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct sip_pending_packet;

// Runs the steps; drops the reference it is given.
void route_pending_packet(sip_pending_packet* packet);

// The step routines: true to stop (the packet was handed to the transport,
// or a DNS answer is awaited with the step left at the front), false to go
// on (the step was removed first). Each takes its own reference and drops
// it.
bool route_send(const shared_string& step, sip_pending_packet* packet);
bool route_from_url(const shared_string& step, sip_pending_packet* packet);
bool route_naptr(const shared_string& step, sip_pending_packet* packet);
bool route_a(const shared_string& step, sip_pending_packet* packet);
bool route_aaaa(const shared_string& step, sip_pending_packet* packet);
bool route_srv(const shared_string& step, sip_pending_packet* packet);
bool route_discover(const shared_string& step, sip_pending_packet* packet);

// The lines of a DNS answer (up to the first empty one), ordered by field 0
// then field 1 ascending (NAPTR order and preference); with randomise
// (SRV), by field 0 ascending, then by the weight drawn from field 1
// descending, so that a weight of 0 comes last. Equal keys keep the
// answer's order; no line is dropped.
std::vector<shared_string> order_dns_records(const shared_string& answer, bool randomise);

// Not empty, only digits and '.', exactly three '.'.
bool has_ipv4_form(const shared_string& text);
bool has_ipv4_form(std::string_view text);
// has_ipv4_form and not is_host_name, in one pass over the text: four
// decimal numbers at single dots, each at most 255 as to_int reads it
// (wrapping at 32 bits).
bool is_ipv4_literal(const shared_string& text);
bool is_ipv4_literal(std::string_view text);
// Not empty, only hex digits and ':', at least one ':'.
bool has_ipv6_form(const shared_string& text);

// The random source of the SRV weight draws (0..65535): the secure
// source; tests replace it.
extern uint32_t (*srv_weight_random)();

} // namespace pbx
