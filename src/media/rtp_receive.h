#pragma once
// The receive path of call ports: every datagram of a port's RTP sockets
// is sorted (STUN, DTLS, ZRTP, RTP), its stream accepted or ignored by SSRC
// and source, SRTP removed, counted, searched for DTMF (RFC 4733 events and
// in-band tones), decoded where a detector, recording, listener, mixing
// group or transcoding target needs the audio, and passed on to the ports
// of media_targets: relayed with a rewritten header (pass-through) or
// queued as codec units in their source slots. The call_port operations of
// this unit (receive_rtp, relay_rtp, send_raw_rtp, reorder_and_decode,
// decode_buffered, report_dtmf, send_info_dtmf) are declared in
// callport/call_port.h.
//
// Runs on the RTP thread under srv_run_mutex; report_dtmf and
// send_info_dtmf also on the SIP timer thread (DTMF received by INFO).
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// Settings read by this unit.
constexpr int setting_time_before_dtmf = 36;

// Receive statistics of a port that RTCP and the voice-quality reports
// read: interarrival transit and jitter, and the log of received packets
// kept while RTCP XR is on.
struct rtcp_stats {
    struct logged_packet {
        int32_t count = 0;
        uint32_t timestamp = 0;
        int32_t arrival = 0;
    };

    bool have_transit = false;
    // Arrival in 1/8000 s and RTP timestamp of the previous packet.
    int32_t prev_arrival = 0;
    uint32_t prev_timestamp = 0;
    int32_t transit_min = 0;
    int32_t transit_max = 0;
    int32_t transit_count = 0;
    int64_t transit_sum = 0;
    int64_t transit_square_sum = 0;
    int32_t jitter = 0;
    // RTCP XR is on: received packets are logged by extended sequence number.
    bool xr_enabled = false;
    std::map<int32_t, logged_packet> packet_log;
    int64_t arrival_sum = 0;
    int64_t timestamp_sum = 0;
    int32_t logged_packets = 0;

    // Everything back to its starting value.
    void reset() { *this = rtcp_stats(); }
};

// A received payload waiting for the decoder.
struct reorder_entry {
    int32_t number = 0;  // extended sequence number
    int32_t codec = -1;
    shared_string payload;
};

constexpr int32_t reorder_capacity = 4;

} // namespace pbx
