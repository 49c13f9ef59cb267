#pragma once
// The WebRTC gateway: SIP toward browsers as JSON on their WebSocket
// connections, and the DTLS handshake of browser calls, which runs in the
// control half while its datagrams travel on the call port's RTP socket in
// the server half (the messages: bus/wrtc_dtls_msgs.h; the ports' side:
// callport/wrtc_dtls.h).
#include <cstdint>

#include <vector>

#include "core/shared_string.h"

namespace pbx {

class http_request;
class stream_connection;
class tls_connection;

// A browser call's DTLS side as the gateway drives it: the DTLS endpoint of
// the wrtc_call that a WebSocket connection keeps for the Call-ID, with the
// connection's domain and the browser's last SDP.
struct wrtc_dtls_call {
    tls_connection* dtls = nullptr;
    int32_t domain = 0;          // the connection's domain number
    shared_string domain_name;   // that domain's name (the certificate name)
    shared_string browser_sdp;   // the last SDP the browser sent
};

// ---- the DTLS handshake (control half, under ctrl_run_mutex) ----

// on_wrtc_dtls: message 25. "dtlsstart" starts the DTLS client of every
// browser call of the Call-ID that has none running, "dtlsclean" resets
// it, "dtlsinput" feeds it a datagram; pending output then goes out.
void on_wrtc_dtls(const shared_string& body);
// post_wrtc_dtls: the pending flight of each browser call of the Call-ID
// as message 26 "send", one record each; once the handshake is complete
// the SRTP keys ("keys"), when the browser's certificate matches the
// fingerprint of its SDP. Otherwise the flight is sent again after 1, 2,
// 4, 8, 16 and 32 seconds (this function on ctrl_timer_queue).
void post_wrtc_dtls(const shared_string& call_id);

// Whether the peer's certificate fingerprint ("AB:CD:...", sha-256) is the
// one the browser's SDP announces with "a=fingerprint:sha-256" (ignoring
// letter case). A fingerprint of another hash, or none, does not match.
bool wrtc_fingerprint_matches(const shared_string& peer_fingerprint, const shared_string& sdp);

// ---- SIP toward the browser ----

// The SDP of a SIP text (behind its first blank line) rewritten for a
// browser: the media lines take the profile "UDP/TLS/RTP/SAVPF", rtcp-xr
// and crypto attributes go, and before "a=sendrecv" come the bundle group,
// "a=setup:" setup ("actpass" in requests, "active" in responses),
// rtcp-mux, the ICE user fragment and password and the certificate's
// sha-256 fingerprint. An SDP without "a=sendrecv" (hold) carries none of
// them. media_address and media_port receive the third word of the c= line
// and the second word of the m= line. Empty when the text has no SDP.
shared_string wrtc_rewrite_sdp(const shared_string& sip_text, const char* setup, const shared_string& ufrag,
                               const shared_string& pwd, const shared_string& fingerprint,
                               shared_string& media_address, shared_string& media_port);

// The ICE candidate of the system's media address and port that follows an
// INVITE (after_invite) or a response.
shared_string wrtc_candidate(bool after_invite, const shared_string& media_address, const shared_string& media_port);

// wrtc_send_request: a SIP request (wire text) for a browser as the
// gateway's JSON on the WebSocket connection. An INVITE gets or makes the
// connection's browser call of its Call-ID, resets its DTLS endpoint for
// the connection's domain and, when it carries SDP, goes out as an
// "invitesdp" frame (with new ICE credentials) and a candidate frame; BYE,
// CANCEL and INFO of a known call go out as their frames; anything else
// sends nothing. Control half, under ctrl_run_mutex.
void wrtc_send_request(stream_connection& connection, const shared_string& text);
// wrtc_send_response: a SIP response for a browser. Below 180 and to
// REGISTER nothing; 180..299 to a CANCEL of a known call "cancelresponse"
// (the call goes idle), otherwise with SDP an "sdp" frame and, when the
// SDP is sendrecv, a candidate frame (the call is connected); 300 and
// above a "bye" frame for a known call (the call goes idle).
void wrtc_send_response(stream_connection& connection, const shared_string& text);

// The browser calls of every WebSocket connection whose call map holds the
// Call-ID: their DTLS endpoints, the connection's domain and its name, the
// browser's last SDP. Control half, under ctrl_run_mutex.
void wrtc_dtls_calls_of_connections(const shared_string& call_id, std::vector<wrtc_dtls_call>& out);

// Registers on_wrtc_dtls with the bus (wire_web).
void register_wrtc_gateway();

} // namespace pbx
