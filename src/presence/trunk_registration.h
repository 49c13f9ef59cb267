#pragma once
// Registration of the system's SIP trunks at their providers. The server
// half's trunk records (sip/trunk_table.h, set up by message 59) are
// registered here: a trunk learns the addresses of its peers (a DISCOVER
// that the SIP core only routes), registers when it has an account, keeps
// the registration fresh, keeps NAT bindings and connections open and
// reports every change of state to the control half (message 78).
//
// A trunk's registration dialog has one Call-ID for the trunk's life; the
// Contact of its REGISTER carries the line token (the first 8 hex digits of
// the MD5 of the key) that incoming requests repeat, and the response finds
// its trunk through the Call-ID. The refresh interval is the granted expiry
// times fraction / 256, at least "minimum" and never below 1 s; a failure
// retries after 60 s with a new discovery.
//
// Server half, under srv_run_mutex; the timers run on srv_timer_queue.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

class sip_message;
struct trunk;

// Line token -> trunk key (registering trunks; the WebRTC trunks' tokens
// are in wrtc_trunk_ids).
extern std::map<shared_string, shared_string> trunk_line_index;
// Call-ID of a registration dialog -> trunk key.
extern std::map<shared_string, shared_string> trunk_callid_index;

// The trunk whose key the index files under text; null when the text or
// the trunk is unknown.
trunk* trunk_find_from_index(const std::map<shared_string, shared_string>& index, const shared_string& text);
// The trunk of that key; null when none.
trunk* trunk_of_key(const shared_string& key);
// "name (key)" of the trunk, or the key alone when no trunk has it.
shared_string trunk_label(const shared_string& key);

// Makes the registration dialog (Call-ID, tag, line token) once.
void trunk_ensure_call_id(trunk& t);
// Starts or restarts registration: discovery, then REGISTER.
void trunk_start_registration(const shared_string& key);
// Learns the peer addresses, then registers (finish_trusted_address).
void trunk_send_discover(const shared_string& key);
// Builds and sends the REGISTER.
void trunk_send_registration(trunk& t);
// A final response to the trunk's REGISTER.
void trunk_on_register_response(const shared_string& key, sip_message& response);
// Timer callback, also run by the refresh-after-timeout command.
void trunk_refresh_procedure(const shared_string& key);
// The SIP core's mark: 3 DISCOVER sent, 4 timed out, 5 REGISTER sent.
void trunk_set_request_state(const shared_string& key, int32_t state);

// The registration Call-ID goes with its trunk: indexes and dialog key.
void trunk_forget_registration(const shared_string& call_id);
// Empties the trunk map with the indexes (server reset).
void trunk_clear_all();

// Assigns the trunk operations to the hooks of the SIP core, the call
// ports and the message bus. Called from wire_presence().
void wire_trunks();

} // namespace pbx
