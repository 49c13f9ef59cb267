#pragma once
// The browser phone gateway, browser side: a browser (the web interface's
// phone or a visitor's click-to-call page) sends small JSON actions over its
// WebSocket connection, and for each the gateway writes the SIP text that a
// SIP phone in the browser's place would have sent and hands it to the SIP
// side as a packet received from the browser's address over that
// connection (transport "ws"). The texts always name TLS as transport,
// except INFO, whose Via names UDP; the SIP side relies on both.
//
// Each WebSocket connection keeps one wrtc_call per browser call in its
// wrtc_calls map, keyed by Call-ID. The server-to-browser half (SIP to
// JSON, and DTLS-SRTP) works on the same records.
//
// Everything here runs under the control half's mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

class http_request;

struct wrtc_call {
    // The SIP Call-ID; also the key in wrtc_calls.
    shared_string call_id;
    // The last SDP the browser gave for this call (its offer or answer).
    shared_string sdp;
    // ICE user fragment (16) and password (24) of the system's end.
    shared_string ice_ufrag;
    shared_string ice_pwd;
    // Name-addr of the far party, with its tag once known.
    shared_string remote_party;
    // Name-addr of the browser user, with the browser-side tag.
    shared_string local_party;
    // Via branch token drawn by "180 Ringing" and reused by the 200.
    shared_string branch;
    // "idle", "seized", "ringback" or "connected".
    shared_string state = shared_string("idle");
    // The CSeq number the next text uses.
    int32_t cseq = 0;
    // The DTLS endpoint of the browser's media (DTLS-SRTP).
    tls_connection dtls;

    // All texts emptied, state "idle", cseq 0, DTLS ready for a new
    // handshake.
    void reset();
    // Gives local_party a random 6-character tag when it has none.
    void add_local_tag();
    // A fresh DTLS endpoint for a new offer: reset, with the domain's
    // number and its name as both certificate names, and the fingerprint
    // of its certificate. Every INVITE, either way, starts with it.
    void new_dtls(int32_t domain);

    // "180 Ringing" with a newly drawn branch, which is stored.
    void send_ringing(const shared_string& user, http_request& conn);
    // "200 Ok" to the INVITE, reusing branch; starts DTLS as server.
    void send_ok(const shared_string& user, const shared_string& answer, http_request& conn);
    // "486 Busy Here".
    void send_busy(http_request& conn);
    // "200 Ok" to the CANCEL, then "487 Request Terminated", one branch.
    void send_request_terminated(http_request& conn);
    // "CANCEL" of the call to the browser (CSeq 1).
    void send_cancel(http_request& conn);
};

// "200 Ok" to a BYE with the record's cseq.
void wrtc_send_bye_ok(wrtc_call& call, http_request& conn);
// Prepares and posts an INVITE: sets call_id, counts cseq, rewrites the SDP
// for a hold direction (posting one SRTP key reset per direction line when
// holding) or for a media address and port, resets DTLS, draws new ICE
// credentials. line, hold, media_address and media_port may be empty.
void wrtc_send_invite(wrtc_call& call, const shared_string& sdp, const shared_string& from,
                      const shared_string& request_uri, const shared_string& to, const shared_string& call_id,
                      http_request& conn, const shared_string& hold, const shared_string& line,
                      const shared_string& media_address, const shared_string& media_port);
// "ACK" with the record's cseq.
void wrtc_send_ack(wrtc_call& call, http_request& conn);
// "BYE" (CSeq 4) with the line as URI parameter.
void wrtc_send_bye(wrtc_call& call, const shared_string& line, http_request& conn);
// "INFO" (CSeq 6) carrying the DTMF text.
void wrtc_send_info(wrtc_call& call, const shared_string& line, const shared_string& dtmf, http_request& conn);
// Setting "app_ua" and "/66.0", or "Zantro-WebRTC/66.0" when it is empty.
shared_string get_wrtc_user_agent();

// Hands one gateway text to the SIP side as received over the connection:
// connection name "tls:<id>" or "tcp:<id>", the browser's address as
// source, transport "ws".
void wrtc_post_text(http_request& conn, const shared_string& text);
// The connection name of the texts and of post_update_socket.
shared_string wrtc_connection_name(const http_request& conn);
// The browser's remote address as the texts write it (IPv6 in brackets).
shared_string wrtc_remote_ip(const http_request& conn);

} // namespace pbx
