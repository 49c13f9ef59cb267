#pragma once
// The frames of the tunnel between the system and a tunnel server: one type
// byte, the payload length as a 24-bit big-endian number, the payload. The
// web server's accepted tunnels and the tunnel client share these helpers.
#include <cstdint>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// Payloads are limited by the 24-bit length field.
constexpr int tunnel_max_payload = 0xFFFFFF;

// The frame of type and payload. A payload longer than tunnel_max_payload
// gives the empty string (it cannot be framed).
shared_string make_tunnel_frame(int type, const shared_string& payload);

// Takes one complete frame from the front of buffer; false (buffer
// unchanged) while fewer than 4 bytes or fewer than the announced length
// are there.
bool read_tunnel_frame(shared_string& buffer, int& type, shared_string& payload);

// The address record of a frame: 4 or 16 address bytes, then the port as
// two bytes, high byte first.
shared_string address_record_bytes(const address_port& ap);
// Reads an address record: 18 bytes give an IPv6 address and port; anything
// else is an IPv4 address followed by the port (missing bytes count as 0).
address_port address_record_from_bytes(const shared_string& bytes);

} // namespace pbx
