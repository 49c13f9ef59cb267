#pragma once
// Relayed SDP and transparent media ports. When a remote's SDP holds media
// that a call port does not handle itself (a video line beside the audio)
// and the port is connected to other ports, the SDP is relayed: the port
// keeps a copy, opens a socket pair (RTP and RTCP) for every media line on
// itself and on each connected port, and each connected port sends the SDP
// on to its own remote with the addresses and ports replaced by its own.
// The audio line keeps the ports' normal RTP path; every other line goes
// through the pairs, which the RTP loop relays. Server half, under
// srv_run_mutex.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class sdp_session;
class udp_socket;

// At most this many media lines of one SDP are relayed; later lines get no
// pair and are refused with port "0". Each line costs a socket pair on this
// port and on every connected port.
constexpr int32_t relayed_media_line_limit = 16;

// A media line's addresses from the lines of its section: the RTP address
// from a media-level c= line (kept as given otherwise), the RTCP port and
// address from "a=rtcp:". An empty RTCP address becomes the RTP address, an
// RTCP port of 0 the RTP port plus 1.
void parse_media_address(shared_string& rtp_address, shared_string& rtcp_address, int32_t& rtcp_port,
                         int32_t rtp_port, const std::vector<shared_string>& lines);

// Opens rtp (on an even port of owner's range) and rtcp (the port above)
// bound to bind_address, up to 10 tries, with owner's TOS; the log line
// names port log_port. Nothing when rtp is already open. False when the
// pair stays closed.
bool open_transparent_ports(const call_port& owner, int32_t log_port, const shared_string& bind_address,
                            udp_socket& rtp, udp_socket& rtcp);

// The relay branch of taking in a remote SDP: keeps the copy, opens the
// pairs here and on the connected ports, and has each connected port send
// it on (update_port_sdp).
void take_relayed_sdp(call_port& port, const sdp_session& sdp);

// Turns a relayed SDP into the one this port sends: its addresses become
// the transport's placeholders, the audio line the port's own RTP port,
// every other line its pair's ports ("0" without a pair).
void rewrite_relayed_sdp(const call_port& port, sdp_session& sdp);

// call_port::relay_sdp: the SDP this port sends while relaying: the first
// connected port's relayed SDP, with this port's origin (its version
// counted up and kept in local_sdp), rewritten for this port.
sdp_session relay_sdp(call_port& port);

} // namespace pbx
