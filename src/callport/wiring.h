#pragma once
// Assigns the call port table's operations to the hooks of the subsystems
// that reach it. Called once by the start-up.

namespace pbx {

void wire_callport();

// The media side of the ports: the bus's port commands (mute, fax
// detection, moving call state, playback speed, music on hold, fax,
// mixing groups, capture, multicast sockets, the CPU guard), the SIP core's
// RTP sockets of an offer, and SRTP, RTCP and capture of the ports.
void wire_port_media();

} // namespace pbx
