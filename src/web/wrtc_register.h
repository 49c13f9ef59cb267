#pragma once
// The browser phone's registration: the connection writes the REGISTER that
// a SIP phone in the browser's place would send, with a Contact that points
// back to this WebSocket connection ("wrtc=true"), and posts it to the SIP
// side. The mobile app's push token goes into "fcmregs", and a call held for
// the woken app is handed over. Runs under the control half's mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// Registers the connection's user (account and domain must be set); both
// texts may be empty. The caller has checked them (no separators).
void webrtc_register(http_request& c, const shared_string& push_token, const shared_string& device);
// Removes what the connection registered: its browser registration (only a
// contact with "wrtc=true"), a CSTA connection's session, and the line token
// and registration Call-ID.
void drop_webrtc_registrations(http_request& c);

// The first blank-separated word of the User-Agent marks the mobile app.
bool is_mobile_app(const shared_string& user_agent);

} // namespace pbx
