#pragma once
// fax_receiver: the called side of a T.30 fax (non-ECM, receiving only)
// carried over T.38 UDPTL. It answers with CSI and DIS, takes DCS and TSI,
// accepts the training with CFR, takes the page data into its fax_page,
// answers MPS and EOP with MCF and, at EOP, writes the PDF document.
// The UDPTL side: incoming packets are put in sequence (lost ones taken
// from the redundant copies of later packets) and their IFPs decoded;
// outgoing IFPs are framed with up to three redundant copies. The port's
// send clock calls tick once per 20 ms. Runs on the RTP thread under
// srv_run_mutex; a new destination from SDP (state back to idle) comes
// from the SIP timer thread under the same lock.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "media/fax_page.h"

namespace pbx {

enum fax_state : int32_t {
    fax_idle = 0,
    fax_send_dis = 1,
    fax_receive_dcs = 2,
    fax_receive_training = 3,
    fax_send_cfr = 4,
    fax_receive_fax = 5,
    fax_receive_next = 6,
    fax_send_mcf = 7,
    fax_receive_dcn = 8,
    fax_failed = 9,
};

// The next "fax-%d.pdf" of the process-wide counter (from 1) for a fax that
// a T.38 offer starts; names of files that exist already (from before a
// restart) are skipped, so no earlier fax is overwritten.
shared_string next_fax_file_name();

// Whether a datagram of a T.38 socket is taken for RTP: more than 12
// octets starting with 0x80..0xBF while the expected UDPTL sequence number
// is below 0x7F00 (where a UDPTL packet could start the same way).
bool fax_packet_looks_like_rtp(const shared_string& packet, int32_t rx_seq);

// The state's name for log lines; above 8 "failed".
const char* fax_state_name(int32_t state);

// The performance counter the DCS time-out reads; tests replace it.
extern int64_t (*fax_clock)();

class fax_receiver : public fax_page {
public:
    int32_t state = fax_idle;
    // Ticks in the current state.
    int32_t ticks = 0;
    // The next UDPTL sequence number to send, and the one expected next.
    int32_t tx_seq = 0;
    int32_t rx_seq = 0;
    // Received HDLC octets not yet consumed (at most hdlc_buffer_limit).
    shared_string hdlc_buffer;
    // The sender's identity from TSI.
    shared_string remote_id;
    // The identity sent in CSI; not empty while a T.38 fax runs.
    shared_string local_id;
    shared_string file_name;
    // Sent IFPs (with their length octet) by the sequence number after
    // theirs, for the redundancy of the next packets.
    std::map<int32_t, shared_string> redundancy_history;
    // The UDPTL packet tick hands out.
    shared_string out_packet;
    int32_t redundancy_depth = 3;
    // HDLC fields to send (each as its field octets) by send time in
    // microseconds.
    std::map<int32_t, shared_string> tx_queue;
    int32_t tx_clock = 0;
    int32_t preamble_ticks = 0;
    bool in_preamble = false;
    // Counter time at which waiting for DCS fails; 0: not armed.
    int64_t dcs_deadline = 0;
    int32_t dis_retries = 0;
    // The buffer overflowed since its last frame end (logged once).
    bool hdlc_overflow = false;

    void set_state(int32_t new_state);
    // The UDPTL packet of this tick (empty when none; always empty once
    // failed).
    shared_string tick();
    // HDLC octets; end: the field ended a frame.
    void receive_hdlc(const shared_string& octets, bool end);
    void t4_data(const shared_string& octets);
    void t4_end(const shared_string& octets);
    void reset();

    // ---- UDPTL ----
    // False when the packet looks like RTP and is refused.
    bool receive_udptl(const shared_string& packet);
    void receive_ifp(int32_t sequence, const shared_string& ifp);
    void send_indicator(int32_t value);
    void send_hdlc_field(const shared_string& field);
    void send_ifp(const shared_string& ifp_with_length);

private:
    void queue_frames(const shared_string* frames, int count);
    // One tick of sending from tx_queue; true when all has gone.
    bool send_from_queue();
    void handle_dcs(const shared_string& fif);
    void handle_tsi(const shared_string& fif);
    void handle_eop(const shared_string& rest);
    void log_line(int level, const char* format, const shared_string& argument) const;
};

// Octets cap of the HDLC buffer; beyond it octets are dropped until the
// next frame end. Frames of a valid fax are far shorter.
constexpr int32_t hdlc_buffer_limit = 512;

} // namespace pbx
