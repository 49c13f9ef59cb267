#pragma once
// Pass-through destinations: the media lines of a call's SDP beyond the
// audio line, whose RTP and RTCP the server relays unchanged between the two
// sides of the call. A call port keeps one entry per such line, keyed by the
// line's number in the SDP, until the port is cleared.
#include <cstdint>

#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

struct pt_destination {
    // Socket pair of the media line, of the line's address family.
    udp_socket rtp_socket;
    udp_socket rtcp_socket;
    // Performance-counter time of the last packet from the current RTP
    // destination; 0 while none came.
    int64_t last_heard = 0;
    // Where RTP and RTCP of this line go.
    address_port rtp_dest;
    address_port rtcp_dest;
    // The RTP loop's source tracking: the time of the last RTCP packet from
    // rtcp_dest, and per direction a new sender that is taking over from a
    // silent source with the number of its datagrams in a row.
    int64_t rtcp_last_heard = 0;
    address_port rtp_candidate;
    address_port rtcp_candidate;
    int32_t rtp_candidate_count = 0;
    int32_t rtcp_candidate_count = 0;

    // Sets the destination (and the socket's) to to. Without force an
    // established destination (address and port set) stays. The port index
    // names the call port in the log line only.
    void set_passthrough_rtp_dest(int32_t port, const address_port& to, bool force);
    void set_passthrough_rtcp_dest(int32_t port, const address_port& to, bool force);
};

} // namespace pbx
