#pragma once
// The WebSocket client commands: each text or binary message of a web
// client, browser phone or mobile app is one JSON object whose "action"
// names the command. The processor admits each command by its rule (logged
// in, bound to an account, owner or administrator of the call, the
// click-to-call line check), runs it, and answers only where a command
// answers. Browser-supplied values that end up in SIP texts are checked
// before anything is posted.
//
// Runs on the main thread under the control half's mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// One text or binary message of the connection; it may delete the
// connection.
void process_websocket_command(http_request& c, const shared_string& message);

// One text frame to every WebSocket connection bound to the account
// (call_control.send_websocket_to_account).
void send_websocket_to_account(int32_t account, const shared_string& payload);
// The same, only to the account's connections in the domain
// (call_control.send_websocket_to_account_in_domain: the screen pops).
void send_websocket_to_account_in_domain(int32_t account, int32_t domain, const shared_string& payload);

// Checks of browser-supplied values that go into SIP texts.
// An RFC 3261 Call-ID (word ["@" word]) of at most 128 bytes.
bool wrtc_valid_call_id(const shared_string& value);
// A called number: letters, digits and - _ . ! ~ * ' ( ) + #.
bool wrtc_valid_number(const shared_string& value);
// Empty or decimal digits (at most 9).
bool wrtc_valid_cseq(const shared_string& value);
// 1 to 32 of 0-9 A-D a-d * #.
bool wrtc_valid_dtmf(const shared_string& value);
// A push token or device id: no CR, LF, blank, tab, ';', ',', '<', '>',
// '"' or other control byte.
bool wrtc_valid_token(const shared_string& value);

} // namespace pbx
