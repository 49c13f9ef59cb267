#pragma once
// The NTP responder: answers client requests (mode 3) with the host's wall
// clock as a stratum-2 server, version 3, from the IPv4 or the IPv6 NTP
// socket of the main loop. No state, no reference clock of its own; the
// answer is as large as the request's minimum, so nothing is amplified.
//
// Main loop thread, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class udp_socket;
struct address_port;

// Answers one datagram from sender; socket is the NTP socket it came in
// on (the answer leaves from the socket of the sender's address family).
void ntp_server(udp_socket& socket, const shared_string& data, const address_port& sender);

// The 48-byte answer to request at the wall-clock time now_ms, with the
// local address toward the client (4 bytes: the reference identifier; any
// other length: "IPv6"); empty when the request gets no answer. The
// originate timestamp is the request's transmit timestamp, which clients
// check against their own.
shared_string ntp_answer(const shared_string& request, uint64_t now_ms, const shared_string& local_address);

} // namespace pbx
