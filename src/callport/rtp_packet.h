#pragma once
// RTP packets of call ports: the 12-byte fixed header (version 2, no
// extension, no contributing sources) with the port's sequence number,
// timestamp and SSRC, voice, comfort-noise and RFC 4733 telephone-event
// payloads. The call_port operations of this unit (send_payload,
// send_rtp_packet, build_event_packet, relay_event, send_inband_dtmf,
// send_comfort_noise) are declared in callport/call_port.h.
//
// Runs on the RTP thread under srv_run_mutex, from the send clock only.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class udp_socket;

constexpr int32_t rtp_header_bytes = 12;
// Static payload type of comfort noise, and the noise level the keep-alive
// packets carry (40, as RFC 3389 codes it).
constexpr int32_t rtp_cn_payload_type = 13;
constexpr char rtp_cn_level = 0x28;

// Writes the fixed header: 0x80, marker | payload type, the low 16 bits
// of seq, timestamp and the first four bytes of ssrc (missing ones 0).
void write_rtp_header(char* packet, bool marker, int32_t payload_type, uint32_t seq, uint32_t timestamp,
                      const shared_string& ssrc);

// The platform send of a finished packet on a socket (udp_socket::send to
// its destination). Benchmarks replace it with a counter.
extern bool (*rtp_socket_send)(udp_socket& socket, const char* bytes, int32_t length);

} // namespace pbx
