#pragma once
// The call ports' side of browser calls' DTLS handshakes (the messages:
// bus/wrtc_dtls_msgs.h): the records that arrive on a port's RTP socket go
// to the control half, and what the handshake produces comes back to the
// port. Server half, under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// A DTLS record that arrived on the RTP socket of port index port, as
// message 25 "dtlsinput". Nothing for a port outside the table.
void post_wrtc_dtls_input(int32_t port, const shared_string& datagram);

// soap_wrtc_dtls_output: message 26 for the call port of the Call-ID:
// "send" a DTLS record from its RTP socket, "keys" for its SRTP contexts,
// "reset" so that the next ICE check starts a new handshake.
void soap_wrtc_dtls_output(const shared_string& body);

// Registers soap_wrtc_dtls_output with the bus (wire_callport).
void register_wrtc_dtls_output();

} // namespace pbx
