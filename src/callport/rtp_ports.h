#pragma once
// RTP ports of call ports: the random even port of a socket pair, the local
// addresses the media sockets bind to, and the process-wide multicast
// sockets that paging calls send through. The call_port operations of this
// unit (allocate_ports, update_rtp_destination, set_rtp_dest,
// set_local_media_address) are declared in callport/call_port.h.
//
// Everything here runs under srv_run_mutex.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "net/udp_socket.h"

namespace pbx {

// Settings read by this unit.
constexpr int setting_port_begin = 103;
constexpr int setting_port_end = 104;
constexpr int setting_port_bind4 = 105;
constexpr int setting_port_bind6 = 106;
constexpr int setting_mcast_addresses = 174;
constexpr int setting_mcast_ttl = 175;

// A random even port from low to high (0: the setting "port_begin" /
// "port_end"). Missing values become 49152 and 57344, and so does a range
// whose low end is not below its high end. With an odd low the result may
// be low - 1.
int32_t random_rtp_port(int32_t low, int32_t high);
// The even port after port's pair in the same range, back at the range's
// first even port past its end.
int32_t next_rtp_port(int32_t port, int32_t low, int32_t high);
// The even ports (pairs) of the range low..high, read as random_rtp_port
// reads it.
int32_t rtp_pair_count(int32_t low, int32_t high);

// The addresses the media sockets bind to: 4 and 16 raw bytes, taken from
// "port_bind4" and "port_bind6" each time a port allocates its sockets. An
// empty or unusable setting binds to the any-address again.
extern shared_string media_bind4;
extern shared_string media_bind6;

// The sockets multicast RTP leaves through, per family.
extern std::vector<udp_socket> multicast_sockets4;
extern std::vector<udp_socket> multicast_sockets6;

// Rebuilds both multicast socket lists from "mcast_addresses" (one socket
// per address, bound to it, leaving through its interface; none set: one
// socket per enabled family on the any-address) and gives every socket the
// time-to-live / hop limit of "mcast_ttl" when that is above 0.
void setup_multicast_ports();

} // namespace pbx
