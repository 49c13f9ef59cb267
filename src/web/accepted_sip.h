#pragma once
// SIP packets of the control half that leave over a connection the web
// server accepted: a WebSocket connection of a browser phone, or a SIP
// connection over TCP or TLS.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The packet (domain, call port, bus-encoded packet, media port) over
// accepted connection id. A WebSocket connection frames it unless
// stream_only; a SIP connection, or any connection with stream_only, takes
// it as it is; other kinds send nothing. With admit, the connection's
// remote address is first admitted to the IP access list for TCP. No
// connection with that id: the packet is dropped.
void send_sip_on_accepted(int32_t id, bool stream_only, bool admit, int32_t domain, int32_t port,
                          const shared_string& packet, const shared_string& media_port);

} // namespace pbx
