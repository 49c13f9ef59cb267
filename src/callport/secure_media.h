#pragma once
// SRTP and RTCP of call ports: the protection the send path applies, the
// checks and decryption of the receive path, and the helpers of the RTCP
// reports.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;

// The send path's protection: encrypts the payload of the RTP packet in
// place with the index tx_seq and appends the tag; the new length, 0 when
// srtp_tx is not keyed or the capacity is too small (nothing is sent).
int32_t srtp_protect_rtp(call_port& port, char* packet, int32_t length, int32_t capacity);
// The receive path's view of srtp_rx: the bytes after the payload (tag and
// key id; -1 while unkeyed, so that nothing is accepted), its roll-over
// counter, the tag check under a candidate counter, and the decryption.
int32_t srtp_rx_tag_bytes(const call_port& port);
uint32_t srtp_rx_counter(const call_port& port);
bool srtp_rx_check(call_port& port, const char* bytes, int32_t length, uint32_t roc, const char* tag,
                   int32_t tag_length);
void srtp_rx_decrypt_payload(call_port& port, uint32_t roc, uint32_t seq, shared_string& payload);

// The RTP clock rate of a codec: 48000 for Opus, 8000 otherwise.
int32_t rtp_clock_rate(int32_t codec);
// Finishes one RTCP packet: its length word, and padding to 32 bits with
// the padding bit set. An empty packet stays empty.
void rtcp_finish_packet(shared_string& packet);
// Wall-clock milliseconds for NTP times and round trips; tests replace it.
extern int64_t (*rtcp_wall_clock)();

// The voice-quality metric lines of a port (rtcp_xr_state::metrics_text):
// of its last own VoIP metrics block with the receive jitter in ms, or
// (remote) of the remote's last VoIP metrics block with the jitter the
// remote reported; the remote's are empty while it sent no such block.
shared_string port_metrics_text(const call_port& port, bool remote);

} // namespace pbx
