#pragma once
// The messages of browser calls' DTLS handshakes: the handshake runs in the
// control half (web/wrtc_gateway.h), while its datagrams travel on the call
// port's RTP socket in the server half (callport/wrtc_dtls.h).
//
//   25  server -> control  a datagram, or the start or clean-up signal
//   26  control -> server  a record to send, the SRTP keys, or a reset
#include "core/shared_string.h"

namespace pbx {

class tls_connection;

// Field tags of messages 25 and 26.
constexpr int tag_wrtc_call_id = 19;
constexpr int tag_wrtc_dtls_data = 73;
constexpr int tag_wrtc_dtls_kind = 74;
// Further tags of message 26 "keys".
constexpr int tag_wrtc_dtls_role = 33;
constexpr int tag_wrtc_dtls_mki = 78;
constexpr int tag_wrtc_dtls_profile = 104;

// Message 25 toward the control half: the DTLS datagram (empty for the
// signals), the port's SIP Call-ID and the command ("dtlsstart",
// "dtlsinput" or "dtlsclean"). Server half, under srv_run_mutex.
void post_wrtc_dtls_packet(const shared_string& datagram, const shared_string& call_id, const char* command);

// Message 26 toward the server half for the call port of the Call-ID: the
// command ("send" a record, "reset") with its data. Control half, under
// ctrl_run_mutex.
void post_wrtc_dtls_output(const shared_string& call_id, const char* command, const shared_string& data);
// Message 26 "keys": the SRTP keying material, profile, MKI and role of the
// completed handshake.
void post_wrtc_dtls_keys(const shared_string& call_id, const tls_connection& dtls);

} // namespace pbx
