#pragma once
// CSTA over TCP: the frame that carries every CSTA message in both
// directions, the sessions of CSTA clients, the monitor table and the way
// an event reaches the client that monitors a device.
//
// A frame is two zero bytes, the total length as a 16-bit big-endian number,
// a 4-character invoke id and the XML message. Messages that the exchange
// sends on its own carry the invoke id "9999".
//
// Control half only, under "ctrl_run_mutex": requests on the main thread,
// session expiry and events on the control timer thread.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class table;

// The namespaces of the messages, one per edition of the standards.
extern const char* const csta_ns_ed2;
extern const char* const csta_ns_ed3;
extern const char* const csta_ns_ed4;
extern const char* const csta_ns_ed5;
extern const char* const csta_ns_ed6;
extern const char* const csta_ns_session;
// The XML Schema instance namespace, declared as "xsi" beside the
// application-session namespace.
extern const char* const csta_ns_xsi;

// The invoke id of messages the exchange sends on its own.
extern const char* const csta_unsolicited_invoke_id;

// The monitors: a memory-only table with the columns "i" (session id,
// indexed), "u" (account id of the device, indexed), "d" (the device as
// the client named it, cut before "@") and "m" (the message playing for the
// monitor). The row id is the monitorCrossRefID.
extern table& csta_monitors;
// Defines the four columns; the start-up calls it once.
void define_csta_monitors();

// The frame of the message: 00 00, the length, the invoke id, the xml. A
// message too long for the 16-bit length is logged and gives the empty
// text: it is never sent.
shared_string csta_frame_message(const shared_string& invoke_id, const shared_string& xml);

// The CSTAErrorCode answer with that error value, framed with the invoke id
// of the request header (its bytes 4 to 7).
shared_string csta_error_answer(const shared_string& header, const char* error);

// Writes a CSTA log line into the global log and, for a domain above 0,
// into the domain's log; the text is built only when one of them takes it.
bool csta_log_on(int32_t domain, int level);
void csta_log(int32_t domain, int level, const shared_string& text, const shared_string& extra = shared_string());

// The peer's address as 4 bytes when it is an IPv4 address, also one that a
// dual-stack listener handed over as ::ffff:a.b.c.d; else as it is.
shared_string csta_peer_address(const shared_string& address);

// The lifetime of a session in seconds: "web_timeout" (60 when below 1),
// or the requested duration when one is given and it is smaller.
int32_t csta_session_lifetime(const shared_string& requested);
// Arms the session's expiry: csta_remove_session after that many seconds.
void csta_arm_session_expiry(const shared_string& session_id, int32_t seconds);

// Makes a session of access type 3 for a trusted peer: the account user_name
// of the domain domain_name, "tcp_socket" the connection id. Its id goes
// into session_id. It has no expiry: it lives as long as its connection.
// Nothing is made when the domain or the account is unknown.
void csta_create_session(const shared_string& domain_name, const shared_string& user_name,
                         shared_string& session_id, int32_t connection_id);

// Ends a CSTA session: every monitor of the session and its entry of the
// session map go. An empty id does nothing.
void csta_remove_session(const shared_string& session_id);

// Delivers an unsolicited message to the client that holds the monitor,
// framed with "9999": after the answer when the client's request is being
// handled right now, else queued at once. Failures are logged and the
// message is dropped.
void csta_send_to_monitor(int32_t monitor, const shared_string& xml);

} // namespace pbx
