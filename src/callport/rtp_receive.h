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
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Settings read by this unit.
constexpr int setting_time_before_dtmf = 36;

// A received packet of the RTCP XR log: copies received, RTP timestamp,
// arrival in 1/8000 s.
struct logged_packet {
    int32_t count = 0;
    uint32_t timestamp = 0;
    int32_t arrival = 0;
};

// The packets received in one report interval by extended sequence
// number, in a ring indexed by the number: at most ring_size consecutive
// numbers are kept (a newer number pushes the oldest out; a number that far
// behind the newest is counted in a scratch entry and not kept). The ring
// is allocated with the first packet.
class xr_packet_log {
public:
    static constexpr int32_t ring_size = 1024;

    // The entry of a number, empty (count 0) when new.
    logged_packet& operator[](int32_t seq);
    // The entry of a kept number; nullptr when there is none.
    const logged_packet* find(int32_t seq) const;
    bool empty() const { return kept_ == 0; }
    size_t size() const { return size_t(kept_); }
    // Lowest and highest kept numbers (only when not empty).
    int32_t first() const;
    int32_t last() const { return high_; }
    void clear();
    // Calls f(seq, entry) for every kept number in ascending order.
    template <class F>
    void for_each(F f) const
    {
        if (kept_ == 0)
            return;
        for (int64_t seq = low_; seq <= high_; ++seq) {
            const slot& s = ring_[size_t(seq) & size_t(ring_size - 1)];
            if (s.used && s.seq == int32_t(seq))
                f(int32_t(seq), s.entry);
        }
    }

private:
    struct slot {
        bool used = false;
        int32_t seq = 0;
        logged_packet entry;
    };
    void drop_below(int64_t seq);
    std::vector<slot> ring_;
    int32_t low_ = 0;
    int32_t high_ = 0;
    int32_t kept_ = 0;
    logged_packet scratch_;
};

// Receive statistics of a port that RTCP and the voice-quality reports
// read: interarrival transit and jitter, and the log of received packets
// kept while RTCP XR is on.
struct rtcp_stats {
    using logged_packet = pbx::logged_packet;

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
    // Loss of the received stream for the report block (RFC 3550
    // appendix A.3): the first extended sequence number of the stream, the
    // packets counted before it, and the values at the last report.
    bool have_base = false;
    int32_t base_seq = 0;
    uint32_t base_packets = 0;
    int32_t expected_prior = 0;
    uint32_t received_prior = 0;
    xr_packet_log packet_log;
    int64_t arrival_sum = 0;
    int64_t timestamp_sum = 0;
    int32_t logged_packets = 0;

    // ---- RTCP XR and reports (callport/rtcp_xr.cpp, callport/rtcp.cpp) ----
    // Size limits in bytes of the loss RLE, duplicate RLE and receipt-times
    // blocks (0: not sent), and the two fixed blocks asked for.
    int32_t loss_rle_max = 0;
    int32_t dup_rle_max = 0;
    int32_t rcpt_times_max = 0;
    bool want_stat_summary = false;
    bool want_voip_metrics = false;
    // Last extended sequence number covered by the previous report.
    int32_t report_base_seq = 0;
    bool report_base_set = false;
    // Middle 32 bits of the NTP time of the last receiver reference time
    // block received, and its arrival in wall-clock milliseconds.
    shared_string lrr;
    int64_t lrr_time = 0;
    // Smoothed round trip in 1/65536 s over at most 16 samples.
    int32_t round_trip = 0;
    int32_t round_trip_samples = 0;
    // Burst/gap loss model: received (1) and lost (0) positions, newest in
    // bit 0, and their arrival times, newest last.
    bool in_burst = false;
    int32_t loss_history = -1;
    int32_t arrival_line[18] = {};
    int32_t packets_seen = 0;
    int32_t lost_packets = 0;
    int32_t discarded_packets = 0;
    int32_t burst_start = 0;
    int32_t burst_lost = 0;
    int32_t burst_packets = 0;
    int32_t gap_lost = 0;
    int32_t gap_packets = 0;
    int32_t burst_time = 0;
    int32_t gap_time = 0;
    int32_t last_seq = 0;
    int32_t first_arrival = 0;
    int32_t last_arrival = 0;
    int32_t bursts = 0;
    uint16_t mean_burst = 0;
    uint16_t mean_gap = 0;
    int32_t loss_rate = 0;
    int32_t discard_rate = 0;
    int32_t burst_density = 0;
    int32_t gap_density = 0;
    shared_string stat_summary_block;
    shared_string voip_metrics_block;
    int32_t mean_transit_ms = 0;

    // Everything back to its starting value.
    void reset() { *this = rtcp_stats(); }
    // The "a=rtcp-xr" attribute of the remote SDP: which blocks to send.
    void parse_xr_attribute(const shared_string& value);
    // Builds voip_metrics_block and stat_summary_block for the reported
    // SSRC (4 bytes, else zeros); codec id and packet time in ms.
    void voip_metrics_block_for(const shared_string& ssrc, int32_t codec, int32_t packet_time);
    void stat_summary_block_for(const shared_string& ssrc, int32_t clock_rate);
    // The XR packet of the report (empty when nothing was logged); starts
    // the next interval. now: wall-clock milliseconds.
    shared_string xr_packet(const shared_string& reported_ssrc, const shared_string& own_ssrc, int64_t now);
    // A round-trip sample from a DLRR block (with its 4-byte header) about
    // own_ssrc, received at now (wall-clock milliseconds).
    void rtt_from_dlrr(const shared_string& own_ssrc, const shared_string& block, int64_t now);
    // One round-trip sample: LSR and DLRR of a report, received at now.
    void add_round_trip(uint32_t lsr, uint32_t dlrr, int64_t now);
};

// Run-length encoding of a bit sequence (RFC 3611 section 4.1.1).
struct xr_rle {
    bool vector_mode = false;
    int32_t count = 0;
    bool run_bit = false;
    uint16_t vector = 0;
    shared_string chunks;
    int32_t begin_seq = -1;
    int32_t end_seq = -1;

    void add(bool bit, int32_t seq);
    void finish();
};

// The MOS base value of a codec (0: unknown).
int32_t codec_mos_base(int32_t codec);
// The voice-quality report lines of a VoIP metrics block (with its header)
// and the interarrival jitter in ms.
shared_string vq_metric_lines(const shared_string& block, int32_t jitter_ms);
// Middle 32 bits of the NTP time of a wall-clock instant in milliseconds.
uint32_t ntp_middle(int64_t ms);

// A received payload waiting for the decoder.
struct reorder_entry {
    int32_t number = 0;  // extended sequence number
    int32_t codec = -1;
    shared_string payload;
};

constexpr int32_t reorder_capacity = 4;

// Asks the processor for the memory that a datagram on an RTP socket of
// the port in slot index will touch: the port's relay fields, and those of
// the port it last passed a packet on to. The reader calls it before the
// read, so that the lines arrive during the system call rather than one
// after another while the packet is handled. Changes nothing; an index
// outside the table does nothing.
void prefetch_relay_lines(int32_t index);

} // namespace pbx
