#pragma once
// call_port: the server half's record of one SIP dialog that carries media,
// with its RTP/RTCP sockets, SDP and codec state, the links to the ports it
// talks to or that listen to it, its timers and its counters. The records
// live in the port table (port_table.h); a port's slot number, its
// port_index, is the call port reference that both halves use.
//
// The record is made once per slot at start-up and reused call after call:
// preparing a port for a dialog and clearing it afterwards set the per-call
// fields again. Every access runs with srv_run_mutex held.
//
// Members whose types come with the SIP dialog, codec, file, fax, SRTP and
// RTCP units join the record with those units.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/shared_string.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/timeout.h"
#include "media/codec_registry.h"
#include "media/dtmf_tones.h"
#include "media/fax_modem.h"
#include "media/fax_receiver.h"
#include "media/music_on_hold.h"
#include "callport/pass_through.h"
#include "media/play_sources.h"
#include "callport/rtp_receive.h"
#include "callport/pcap_capture.h"
#include "media/srtp_context.h"
#include "media/transcoder.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "sip/name_addr.h"
#include "sip/sdp_session.h"
// SIP side of the record
#include "callport/dialog.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

namespace pbx {

// Number of slots of the port table; a call port reference is below it.
constexpr int32_t port_table_size = 1024;

// True for an index of a slot of the port table.
inline bool is_port_index(int32_t index) { return uint32_t(index) < uint32_t(port_table_size); }

// Kinds of a source slot.
constexpr int32_t slot_kind_talk = 0;   // the holder talks to this port (in its media_targets)
constexpr int32_t slot_kind_listen = 1; // this port listens to the holder (in its listen_targets)
constexpr int32_t slot_kind_group = 2;  // the port's own mixing-group mix, held by the port itself

// Entries of the frame rings; at most frame_ring_size - 1 are queued.
constexpr int32_t frame_ring_size = 16;

// One way for another port (the holder) to feed audio into this port: a
// ring of queued payloads in timestamp order.
struct source_slot {
    // An RFC 4733 event of this slot is being relayed; false in a free slot.
    bool relaying_event = false;
    // Port index of the feeding port; -1 while the slot is free.
    int32_t holder = -1;
    // slot_kind_*; -1 while the slot is free.
    int32_t kind = -1;
    // Positions in the ring, counted modulo frame_ring_size.
    int32_t read_position = 0;
    int32_t write_position = 0;
    shared_string frames[frame_ring_size];
    int32_t frame_codecs[frame_ring_size] = {};
    int32_t frame_stamps[frame_ring_size] = {};

    bool is_free() const { return holder == -1; }
    // Makes the slot free: positions 0, no holder, no kind, no event.
    void release();
};

// The last decoded received frames (10 ms, 80 samples, 160 bytes each).
struct frame_ring {
    int32_t read_position = 0;
    int32_t write_position = 0;
    shared_string frames[frame_ring_size];
};

class call_port {
public:
    call_port();
    // Only when the process ends: leaves the mixing group and cancels the
    // timers; the media sockets are closed last.
    ~call_port();
    call_port(const call_port&) = delete;
    call_port& operator=(const call_port&) = delete;

    // Takes the port in slot `index` out of use: ends the monitoring by its
    // listeners (each is hung up with "bye"), unlinks it from the ports it
    // talks to, removes its own Call-ID map entry, clears it, unregisters
    // its dialog key and reports the end to the control half (bus message
    // 16). An index outside the table does nothing.
    static void erase_call_port(int32_t index);

    // The first source slot with this holder and kind becomes free; nothing
    // when no slot matches.
    void release_source_slot(int32_t holder, int32_t kind);

    // Whether a MEDIA line of this level counts, in the global log or in
    // the log of the port's domain; log writes it where it counts. Callers
    // test first and build the text only then.
    bool log_on(int level) const;
    void log(int level, const shared_string& text) const;

    // ---- RTP sockets and destinations (callport/rtp_ports.cpp) ----
    // Opens the RTP and RTCP sockets of the enabled families on a random
    // even port pair, unless the port has them already; rtp_port stays 0
    // when no pair could be opened in 10 tries.
    void allocate_ports();
    // Chooses where RTP goes (the learned source with symmetric RTP, else
    // the SDP address) and closes the sockets of the other family; false
    // when no usable destination is known.
    bool update_rtp_destination();
    // Replaces media_targets: the ports left free this port's talk slot,
    // the new ones give it a free slot. A set with an index outside the
    // table changes nothing.
    void set_rtp_dest(const std::set<int32_t>& targets);
    // rtp_local and rtcp_local: the address the host presents toward
    // remote, with the ports of the sockets of remote's family.
    void set_local_media_address(const shared_string& remote);
    // The socket the port's RTP of a family leaves through: the connected
    // one while it is connected to the RTP socket's destination, else the
    // RTP socket. The connected one is opened with the first packet toward
    // a destination (a call without media never has one).
    udp_socket& rtp_out_socket4()
    {
        if (!rtp_peer_socket4.is_open())
            return open_peer_socket(rtp_peer_socket4, rtp_socket4);
        return rtp_peer_socket4.destination == rtp_socket4.destination ? rtp_peer_socket4 : rtp_socket4;
    }
    udp_socket& rtp_out_socket6()
    {
        if (!rtp_peer_socket6.is_open())
            return open_peer_socket(rtp_peer_socket6, rtp_socket6);
        return rtp_peer_socket6.destination == rtp_socket6.destination ? rtp_peer_socket6 : rtp_socket6;
    }
    // Opens peer beside owner, connected to the port's RTP destination,
    // once per destination; the socket to send through.
    udp_socket& open_peer_socket(udp_socket& peer, udp_socket& owner);
    // Closes the RTP and RTCP sockets of both families and their connected
    // companions.
    void close_media_sockets();

    // ---- links between ports (callport/port_links.cpp) ----
    // On the feeding port: index receives this port's media (talk), or
    // listens to its conversation. Indices outside the table are ignored.
    void add_media_target(int32_t index);
    void add_listen_target(int32_t index);
    void remove_listen_target(int32_t index);
    // On the receiving port: empties the talk slot of holder.
    void reset_source_slot(int32_t holder);
    // On the receiving port: one unit of the holder's stream into its talk
    // slot, in timestamp order; dropped when 15 entries wait.
    void queue_source_frame(int32_t holder, int32_t codec, uint32_t stamp, const shared_string& payload);
    // On the listening port: one linear frame into the slot of holder and
    // kind, 80 samples after the previous one.
    void push_listen_frame(int32_t holder, int32_t kind, const shared_string& frame);
    // The frame to every port of listen_targets.
    void feed_listeners(const shared_string& frame);
    // The oldest decoded received frame; empty when none waits.
    shared_string pop_rx_frame();
    // Plays the blank-separated list (nothing when it is the list playing).
    void set_play_files(const shared_string& list, bool open_flag);
    // Starts (file not empty) or stops the recording under key; size_value
    // limits it in seconds.
    void set_recording(const shared_string& key, const shared_string& file, bool gsm, int32_t size_value,
                       bool append);

    // ---- RTP packets (callport/rtp_packet.cpp) ----
    // One voice packet with the payload under payload_type; an empty
    // payload sends nothing.
    void send_payload(const shared_string& payload, int32_t payload_type);
    void send_payload(const char* payload, int32_t length, int32_t payload_type);
    // A finished packet through every multicast socket of the
    // destination's family.
    void send_rtp_packet(const char* packet, int32_t length);
    // A telephone-event packet of the current event; unprotected receives
    // the packet before SRTP (for captures).
    shared_string build_event_packet(int32_t event, int32_t duration, bool end, shared_string& unprotected);
    // Relays the event that a source slot carries, one packet per packet
    // time, and its three end packets.
    void relay_event();
    // One packet of generated tone for the event.
    void send_inband_dtmf(int32_t event);
    // One comfort-noise keep-alive packet.
    void send_comfort_noise();

    // ---- the 10 ms send clock (callport/rtp_clock.cpp) ----
    // The clock's tick: every sending port whose packet time is due
    // produces its packet; reschedules itself or stops.
    static void next_rtp_batch();
    // Starts sending (and the clock when it stands); never for a port
    // whose INVITE ended with 300 or more.
    void start_sending();
    // What the port owes for one packet time.
    void produce_rtp();
    void mix_and_send();
    // One 10 ms frame mixed from the port's sources, encoded with codec.
    shared_string mix_audio(int32_t codec);
    // Adds frame (music on hold) to the 80 samples of accumulator with the
    // music gain and its ramp.
    void mix_moh(int16_t* accumulator, const shared_string& frame);

    // ---- mixing groups, re-INVITE and moving call state
    // (callport/mixing_group.cpp, callport/state_copy.cpp) ----
    // Moves the port into the group (created when missing), out of its
    // current group, or out of any group with 0; then sets the media
    // time-out of a conference.
    void join_mix_group(int32_t id);
    // Renegotiates the media of the call with its one media target: the new
    // offer goes to the leg that did not make the last answer, never toward
    // a trunk from a non-trunk, between two trunks only with
    // "trunk_reinvite" true. Every refusal is logged.
    void send_reinvite();
    // Takes over what source plays (prompts and music with their
    // positions), its mixing group and its ring timer; the ports this port
    // fed are let go.
    void copy_state(call_port& source);

    // ---- fax (callport/fax_port.cpp) ----
    // Switches the port to fax reception into file_name: over T.38 (own
    // sockets or the RTP sockets, a T.38-only re-INVITE) when use_t38, else
    // through the audio fax modem. A running fax only takes the new name.
    void start_fax(const shared_string& file_name, bool use_t38);
    // Makes local_sdp a T.38-only session with a new version.
    void t38_sdp();
    // An SDP answer while the fax runs: a new remote T.38 address restarts
    // T.30 from idle.
    void fax_answer(const sdp_session& sdp);
    // A T.38 offer: starts a fax when none runs and answers 200 with the
    // offered media on our port; true when the T.38 destination changed.
    bool fax_offer(const sdp_session& sdp);
    // One datagram of a T.38 socket; false when it is taken for RTP (the
    // reader then hands it to receive_rtp).
    bool receive_t38(const shared_string& packet, const address_port& source, int64_t ticks);
    // The port announced for T.38: t38_socket4's when open, else t38_socket6's.
    int32_t t38_port() const;
    // Whether the fax receiver was started for T.38 (its local id is set).
    bool t38_active() const { return !fax.local_id.empty(); }
    // t38_destination and the destination of the socket of its family.
    void set_t38_destination(const address_port& destination);

    // ---- receiving (callport/rtp_receive.cpp) ----
    // One datagram of the port's RTP sockets from source, received at
    // ticks (performance counter).
    void receive_rtp(const shared_string& datagram, const address_port& source, int64_t ticks);
    // The same for the datagram of nearly every call, handled without a
    // string or an allocation: plain RTP (a 12-byte header) of the accepted
    // stream from where it comes from, on a port that only passes it on,
    // to targets that relay it in the same codec and packet time. False,
    // with nothing changed, for any other datagram: receive_rtp handles it.
    bool relay_plain_rtp(const char* bytes, int32_t length, const udp_sender& source, int64_t ticks);
    // Sends payload behind a header of the port's own send state (marker 0
    // or 0x80); an empty payload sends nothing.
    void relay_rtp(const shared_string& payload, int32_t marker, int32_t payload_type, int64_t ticks);
    void relay_rtp(const char* payload, int32_t n, int32_t marker, int32_t payload_type, int64_t ticks);
    // Sends a packet unchanged toward the port's destination.
    void send_raw_rtp(const shared_string& packet, int64_t ticks);
    // The reorder buffer in front of the decoder: the samples decoded on
    // this arrival (may be empty).
    shared_string reorder_and_decode(int32_t number, int32_t codec, const shared_string& payload, bool new_ssrc);
    // Decodes the first n entries of the reorder buffer.
    shared_string decode_buffered(int32_t n);
    // A DTMF code (0-9, 10 "*", 11 "#", 16 "R", 31 "S") or key character
    // ("0"-"9", "*", "#", "F") to the control half; others are not reported.
    void report_dtmf(int32_t code);
    // The key by SIP INFO to every target that wants DTMF by INFO and has
    // no telephone-event payload type.
    void send_info_dtmf(int32_t code);

    // ---- preparation and clearing (callport/port_prepare.cpp) ----
    // Readies the slot for a new dialog with the Call-ID: links of the last
    // call cut, every per-call field at its starting value, fresh SDP, SSRC,
    // keys, sequence number and timestamp.
    void prepare(const shared_string& new_call_id);
    // Frees the slot at the end of a call: sockets closed, timers
    // cancelled, links cut, every per-call field emptied.
    void clear();
    // Ends the port's packet capture.
    void stop_pcap();

    // ---- SRTP keys from DTLS, STUN (callport/srtp_port.cpp) ----
    // The DTLS-SRTP result: 60 bytes of keying material, the protection
    // profile (2 bytes), the MKI text ("value:length") and the role
    // ("client" or the server).
    void dtls_output(const shared_string& material, const shared_string& profile, const shared_string& mki,
                     const shared_string& role);
    // Answers a STUN Binding Request that arrived on the RTP socket.
    void answer_stun(const shared_string& request, const address_port& source, int64_t ticks);

    // ---- packet capture (callport/pcap_capture.cpp) ----
    // Joins the capture id (leaving another first); the file is
    // "<base>-%04x.pcap". Held SIP messages go in with their times.
    void start_pcap(int32_t id, const shared_string& base);
    // A SIP message of the dialog: captured, or held until the capture
    // starts.
    void pcap_sip_packet(const shared_string& packet, const address_port& source, const address_port& destination);
    // A media packet seen at ticks, and one stamped now; nothing while the
    // port does not capture.
    void pcap_rtp_packet(const shared_string& packet, const address_port& source, const address_port& destination,
                         int64_t ticks);
    void pcap_packet(const shared_string& packet, const address_port& source, const address_port& destination);

    // ---- RTCP (callport/rtcp.cpp) ----
    // The report timer of the port in slot index: a report, the relay
    // keep-alive, the next run 5 s later.
    static void rtcp_timer_expired(int32_t index);
    // The compound report (sender report, source description, XR); nothing
    // while no stream is received, T.38 or pass-through destinations exist.
    void send_rtcp_report();
    // A finished compound: SRTCP with a send key, to rtcp_destination,
    // captured unprotected.
    void send_rtcp(const shared_string& packet);
    // One BYE per start of sending.
    void send_rtcp_bye(const shared_string& reason);
    // A datagram of the port's RTCP sockets; ticks: performance counter.
    void receive_rtcp(const shared_string& packet, const address_port& sender, int64_t ticks);
    // A sender report of the received stream, arrived at now (wall-clock
    // milliseconds).
    void rtt_from_sender_report(const shared_string& packet, int64_t now);

    // ---- SDP, codecs, handling mode and media timers (callport/local_sdp.cpp,
    // codec_choice.cpp, media_mode.cpp, media_timers.cpp) ----
    // Replaces the first a=crypto line of every audio section of local_sdp
    // by one of the current key, suite and tag.
    void update_sdp_crypto();
    // The preference list from a codec text (empty: the system list), at
    // most limit codecs before telephone-event; stores the strict flag and
    // the in-band DTMF mode.
    void set_codec_preference(const shared_string& text, bool strict, const shared_string& mode, int32_t limit);
    // codec_list for the next SDP: the preferences that the remote side
    // (once it sent an SDP) and the model port's remote side both list
    // first, then the rest, telephone-event last.
    void build_codec_list();
    // The codec to send with; reported to the control half (message 49).
    void set_send_codec(int32_t codec);
    // RTP pass-through or media-aware handling, after any change of what
    // the port plays, records, relays or hears.
    void determine_pt_mode();
    // Arms the audit timer that many seconds ahead (not once a hang-up tone
    // was recognised).
    void set_rtp_timeout(int32_t seconds);
    // Arms the audit timer ms milliseconds ahead, rtp_timeout unchanged.
    void schedule_audit(int32_t ms);
    // The audit timer's expiry: a call without media, with a hang-up tone
    // or a forced clean-up due is ended.
    static void forced_cleanup(int32_t index);
    // A positive number of seconds ends the call after that time.
    void set_max_duration(int32_t seconds);
    static void max_duration_timeout(int32_t index);
    // Timer callback that erases the port.
    static void erase_later(int32_t index);
    // Ends the call because the RTP thread is overloaded.
    static void preempt_for_cpu(int32_t index, int32_t usage, int32_t limit, int32_t count);

    // ---- what every relayed packet reads and writes ----
    // Kept together at the start of the port, so that a packet passed on
    // from one port to another touches a few cache lines of each rather
    // than lines spread over the whole port.
    // Receive side.
    int32_t rx_ext_seq = 32768;
    uint32_t rx_packets = 0;
    // Octets received (whole packets); payload octets sent.
    uint32_t rx_octets = 0;
    uint32_t tx_octets = 0;
    uint32_t tx_packets = 0;
    // Codec id of the last received payload type; -1 when unknown.
    int32_t rx_codec = -1;
    // Packet capture the port writes to; positive while capturing.
    int32_t pcap_id = 0;
    // Payload type of received RFC 4733 events; -1 until the first one.
    int32_t rx_event_payload = -1;
    // Mixing group, 0 when none, and the port's permissions in it.
    int32_t mix_group = 0;
    bool group_talk = false;
    bool muted = false;
    bool play_started = false;
    bool detect_busy_tone = false;
    bool inband_dtmf_needed = false;
    bool decode_always = false;
    // Relays its source's packets instead of producing its own.
    bool rtp_pass_through = false;
    bool codec_prefs_strict = false;
    // Performance-counter times of the last accepted RTP packet, and of the
    // last packet of a pass-through destination or a T.38 socket.
    int64_t last_rx_time = 0;
    int64_t last_pt_rx_time = 0;
    // Send side.
    int32_t packet_time = 0;
    // Codec id used for sending; -1 while not set.
    int32_t send_codec = -1;
    // Sequence number (16 bits) of the next sent RTP packet.
    uint32_t tx_seq = 0;
    int32_t srtcp_index = 0;
    uint32_t tx_timestamp = 0;
    bool relay_offsets_valid = false;
    int64_t last_tx_time = 0;
    int32_t relay_seq_offset = 0;
    int32_t relay_ts_offset = 0;
    // Own SSRC, 4 bytes in network order.
    shared_string ssrc;
    // SSRC (4 bytes) of the accepted received stream.
    shared_string rx_ssrc;
    address_port rtp_source;
    address_port rtp_local;
    // Master key and salt, 30 bytes each.
    shared_string srtp_remote_key;
    shared_string srtp_local_key;
    // Payload types of the dialog, both ways.
    payload_map payloads;
    // Ports that receive this port's media (talk).
    std::set<int32_t> media_targets;
    // Ports that listen to this port (monitoring, recording).
    std::set<int32_t> listen_targets;
    std::map<shared_string, recording> recordings;
    rtcp_stats rx_stats;

    // ---- sockets (destroyed last) ----
    bool zrtp_secure = false;
    bool send_ipv4 = true;
    bool send_ipv6 = true;
    // Sends to its multicast groups; the unicast sockets are closed.
    bool multicast = false;
    // Local RTP port (RTCP is rtp_port + 1); 0 while no sockets are open.
    int32_t rtp_port = 0;
    // Range of the random RTP port; 0 stands for the setting's value.
    int32_t rtp_port_begin = 0;
    int32_t rtp_port_end = 0;
    // Beside each RTP socket, on the same port, a socket connected to the
    // RTP destination (callport/rtp_ports.cpp): the kernel hands it what the
    // destination sends, and the port's RTP leaves through it without a
    // route lookup per packet. Closed while there is no destination.
    udp_socket rtp_socket4;
    udp_socket rtp_peer_socket4;
    udp_socket rtcp_socket4;
    udp_socket rtp_socket6;
    udp_socket rtp_peer_socket6;
    udp_socket rtcp_socket6;
    // The connected socket was tried for the current destination.
    bool rtp_peer_tried = false;

    // ---- identity ----
    // SIP Call-ID of the dialog.
    shared_string call_id;
    // Own slot number; -1 while the slot is free.
    int32_t port_index = -1;
    // The audit timer found no media in time.
    bool media_timeout_hit = false;
    // The local side (the To of a received INVITE, the From of own
    // requests) and the remote side; their tags identify the dialog.
    name_addr local_party;
    name_addr remote_party;

    // ---- SIP side read by media code ----
    // Ring time limit of the INVITE the port sends, and its timer.
    int32_t ring_limit = 0;
    timeout ring_timer;
    // Trunk of the dialog; empty when it runs over none.
    shared_string trunk_name;
    // Set when prepared, cleared by the hangup; read by the audit timer.
    bool call_active = true;
    // Performance-counter time of the answer; 0 before.
    int64_t connected_at = 0;

    // ---- playing ----
    shared_string play_files;
    string_list play_list;
    bool play_loop = false;
    bool play_report_end = false;
    bool play_open_flag = false;
    bool play_end_pending = false;
    // Music-on-hold gain in 16.16 fixed point and its ramp.
    int32_t moh_gain = 0;
    int32_t moh_gain_step = 0;
    int32_t moh_gain_target = 0;
    // The source of the play list playing now.
    read_file play_file;
    moh_file moh;
    // The audio fax modem; its state is 0 while it does not run.
    fax_modem fax_modem_state;

    // ---- recording ----
    // The port's own audio is left out of its recordings.
    bool mute_recording = false;
    frame_ring rx_frame_ring;

    // ---- dialog outcome ----
    // Status of the last INVITE transaction: below 200 in progress, 200 to
    // 299 answered, 300 and above ended.
    int32_t state_code = 0;
    shared_string state_reason;
    // "Reason" header value when the server half ends the call itself.
    shared_string hangup_reason;
    // Text given with the port's last hangup ("bye", "timeout",
    // "forced_cleanup", ...).
    shared_string hangup_text;

    source_slot source_slots[2];

    // ---- receive path ----
    int32_t underrun_count = 0;
    int32_t silent_packets = 0;
    // SIP messages seen before the capture started.
    std::vector<pcap_held> pcap_pending;
    bool tx_talkspurt = false;
    bool tx_event_marked = false;
    int32_t srtp_mac_failures = 0;
    int32_t rx_event_rendered = 0;
    // Codec preference list from the control half.
    std::vector<int32_t> codec_prefs;
    // "false": never detect in-band DTMF; "true": always; else only without
    // telephone-event in the remote SDP.
    shared_string dtmf_detect_mode;
    bool events_from_inband = false;
    // DTMF goes out as SIP INFO requests.
    bool info_dtmf = false;
    int32_t inband_event_duration = 0;
    int32_t inband_event_digit = -1;
    uint32_t inband_event_timestamp = 0;
    // The remote side holds: only keep-alive packets are sent.
    bool send_held = false;
    int32_t keep_alive_count = 0;
    int32_t keep_alive_limit = 0;
    bool detect_inband_dtmf = true;
    uint32_t rx_event_timestamp = 0;
    bool busy_tone_detected = false;

    // ---- links ----
    // Port whose codec choice guides this port's codec list; -1 when none.
    int32_t codec_model_port = -1;
    bool symmetric_rtp = true;
    address_port rtp_destination;
    address_port rtcp_source;
    address_port rtcp_destination;
    address_port rtcp_local;
    int32_t ignored_packets = 0;

    // ---- RTCP ----
    bool rtcp_active = false;
    timeout rtcp_timer;
    shared_string rtcp_cname;
    // Middle 32 bits of the NTP time of the last sender report received,
    // and its arrival in wall-clock milliseconds.
    shared_string last_sr_ntp;
    int32_t last_sr_time = 0;
    int32_t remote_jitter = 0;
    shared_string remote_voip_metrics;
    shared_string local_vq_block;

    // ---- SDP and codecs ----
    // The local SDP, and the last SDP received from the remote side.
    sdp_session local_sdp = sdp_session::from_text(shared_string());
    sdp_session remote_sdp = sdp_session::from_text(shared_string());
    // The codecs offered or answered.
    std::vector<int32_t> codec_list;
    // The codecs of the remote's audio line, in its order, each once.
    std::vector<int32_t> remote_codecs;
    // 0 none, 1 offer received, 2 answer received, 3 offer sent, 4 answered
    // in a provisional response, 5 answered in a final response.
    int32_t sdp_state = 0;
    // Connection address and media port of the remote SDP.
    address_port sdp_address;
    // Encodes what the port sends; decodes what its sources queue.
    transcoder tx_transcoder;
    int32_t tx_payload_size = 0;
    // A remote offer that the port does not answer itself, kept to be
    // passed on to the other leg.
    sdp_session relayed_sdp = sdp_session::from_text(shared_string());
    // 0 normally; 2 or 3 while a remote offer passes between the legs.
    int32_t sdp_relay_state = 0;
    udp_socket t38_socket4;
    udp_socket t38_socket6;
    address_port t38_destination;
    address_port t38_local;
    // The T.38 fax receiver; a fax runs while its local_id is set.
    fax_receiver fax;

    // ---- SRTP ----
    // What the port receives and what it sends.
    srtp_context srtp_rx;
    srtp_context srtp_tx;
    shared_string srtp_suite;
    int32_t crypto_tag = 1;
    shared_string media_profile;
    // The keys (and the send SSRC) last given to the receive and send
    // contexts.
    shared_string applied_rx_key;
    shared_string applied_tx_key;
    shared_string applied_tx_ssrc;

    // ---- sending ----
    shared_string remote_ptime;
    shared_string tos;
    // The RTCP-XR blocks offered: loss RLE, duplicate RLE, receipt times,
    // receiver reference time, statistics summary, VoIP metrics.
    bool rtcp_loss_rle = true;
    bool rtcp_dup_rle = true;
    bool rtcp_rcpt_times = true;
    bool rtcp_rcvr_rtt = true;
    bool rtcp_stat_summary = true;
    bool rtcp_voip_metrics = true;
    // The local SDP carries an a=rtcp-xr line.
    bool rtcp_xr_offer = true;
    // SRTP setting of the call's trunk; "false" keeps a=crypto out.
    shared_string srtp_mode;
    bool sending = false;
    int32_t send_elapsed_ms = 0;
    // The telephone event being sent or relayed.
    uint32_t event_timestamp = 0;
    int32_t event_code = -1;
    int32_t event_duration = 0;
    shared_string event_stamp;

    // ---- timers ----
    // Audit timer (callback call_port::forced_cleanup).
    timeout audit_timer;
    // RTP inactivity time-out in seconds.
    int32_t rtp_timeout = 0;
    timeout max_duration_timer;
    shared_string max_duration_reason;
    // Domain of the call: log lines of the port also go to its log.
    int32_t domain_id = 0;
    // Extra media lines of the SDP relayed as they are, by line number.
    std::map<int32_t, pt_destination> pt_destinations;

    // ================= SIP side: the dialog =================
    // The dialog's identity is call_id, local_party and remote_party above;
    // its trunk is trunk_name ("lo" marks a local trunk), its log domain
    // domain_id, its answer time connected_at, the other side's UPDATE
    // support peer_update, its ring timer ring_timer. The port keeps
    // no CSeq: the SIP core numbers its requests from Call-ID and local tag.

    // ---- operations (callport/dialog.cpp, route.cpp, send.cpp) ----
    // The one way the control half moves the dialog: code is the status to
    // send or the progress to make, plus 1000 when the call was completed
    // elsewhere. Ended calls and answered calls going back are ignored.
    void set_state(int32_t code, const shared_string& reason);
    // Sends request in the dialog: identity headers, routing through the
    // route set of its To tag, Contact, credentials and the open
    // transaction. Nothing goes out for a To tag without a route set or for
    // the 22nd request since the last answer from 180 to 299.
    void send_request(sip_message& request);
    // The INVITE of the dialog with local_sdp as offer.
    void send_invite();
    // Answers the stored request when cseq and method are its own.
    void send_response(int32_t code, const shared_string& reason, uint32_t cseq, const shared_string& method,
                       const shared_string& header_name, const shared_string& header_value);
    // Answers the stored INVITE, with sdp as body when given; the same
    // final code goes out once per INVITE.
    void send_invite_response(int32_t code, const shared_string& reason, const sdp_session* sdp = nullptr);
    // Connects an incoming call (415 and hangup when no codec fits).
    void answer();
    // Ends the dialog as its state requires (BYE, final response or
    // CANCEL); the second call arms the forced clean-up, the third logs.
    void hangup(const shared_string& reason);
    // A BYE in the dialog, with bye_reason as Reason.
    void send_bye();
    // An INFO with an advice-of-charge document.
    void send_info(const shared_string& body);
    // Adds "Supported" and "Allow" as the trunk's "prack" setting allows.
    void supported_list(sip_message& message) const;
    // Expiry of ring_timer.
    static void ring_timeout(int32_t port);

    // ---- received requests (callport/requests.cpp) ----
    // A request of the dialog; replay is true for a request that waited in
    // held_requests or queued_requests and is handed in again.
    void handle_request(sip_message& request, bool replay);
    // The method's handling of an accepted request of a taken dialog.
    void dispatch_request(sip_message& request);
    // Takes the SDP of a request or an answer; false only when an SDP was
    // there and it was rejected.
    bool take_sdp(sip_message& message);
    // The port's quality report text, with the hang-up reason and the
    // release mark of the report set first.
    shared_string end_report(const shared_string& hangup, const shared_string& release);

    // ---- answers to the port's requests (callport/responses.cpp) ----
    // An answer to one of the port's requests, received or made by the SIP
    // core (local_response): closes the transaction, measures the first
    // ringing answer, ends a failed media audit, hands INVITE answers on.
    void handle_response(sip_message& response);
    // An answer to the port's INVITE: PRACK, ACK, BYE, redirect, report.
    void handle_invite_response(sip_message& response);
    // Stores the remote tag and sends ACK in the dialog.
    void send_ack(const shared_string& remote_tag);

    // ---- offer and answer (callport/offer_answer.cpp) ----
    // Takes in a remote SDP; secure when it came over TLS (only then are
    // a=crypto keys taken). Always true.
    bool parse_sdp(const sdp_session& sdp, bool secure);
    // Finishes the offer/answer step of an INVITE or re-INVITE.
    void negotiate_sdp();
    // The send codec from the first format of the port's own audio line;
    // the payload map rebuilt from that line.
    void choose_codec();
    // Notes what the other side announces (100rel, UPDATE, telephone-event,
    // its User-Agent); never clears a flag.
    void learn_peer_capabilities(const sip_message& message);

    // ---- SDES keys (callport/sdes.cpp) ----
    // The remote key of the first usable a=crypto line of the audio section.
    void take_sdes_keys(const sdp_media& audio);
    // srtp_remote_key to the receive context, srtp_local_key with ssrc to
    // the send context; nothing when they were applied already.
    void set_srtp_rx_keys();
    void set_srtp_tx_keys();

    // The initial route set (the target first, then the proxy with "lr"),
    // the outbound proxy and the registration being rung (its Call-ID, or
    // empty) of an outgoing dialog.
    void set_initial_route(const std::vector<name_addr>& routes, const shared_string& proxy,
                           const shared_string& registration_key);
    // Learns the route set of a fork from the first INVITE or from an
    // answer to the port's INVITE.
    void learn_route_set(const sip_message& message);
    // Logs every route set when "log_sip_routing" is "true".
    void log_route_set(const shared_string& tag);
    // contact_uri without a trunk flow, from connection.
    void expand_route();
    // The port's Contact (user part user) into an outgoing message.
    void set_contact(sip_message& message, const shared_string& user);
    void set_response_contact(sip_message& response);
    // The user part of the Contact: the credentials' user name, else the
    // user (or tel number) of uri.
    shared_string contact_user(const sip_uri& uri) const;
    // Binds the port to a trunk key; the empty key binds it to none.
    void set_trunk(const shared_string& key);

    // SIP log lines of the port, to the global log and its domain's log.
    bool sip_log_on(int level) const;
    void sip_log(int level, const shared_string& text, const shared_string& extra = shared_string()) const;
    // False, with the line "Header %s dropped (line break)", when value
    // holds CR or LF.
    bool header_value_fits(const char* name, const shared_string& value) const;

    // ---- who the port is ----
    // The port answers an INVITE it received.
    bool incoming = false;

    // ---- headers of its requests (empty: not sent) ----
    shared_string asserted_identity;
    shared_string preferred_identity;
    shared_string remote_party_id;
    shared_string privacy;
    shared_string charging_vector;
    // Referred-By, on INVITE only.
    shared_string referred_by;
    // "Name:value" of one more header.
    shared_string extra_header;
    // Select and fill the alerting header of the INVITE.
    shared_string ringtone;
    shared_string web_addresses;
    shared_string remote_user_agent;
    shared_string diversion;
    std::vector<shared_string> history_info;
    shared_string in_reply_to;
    shared_string geolocation;
    shared_string spam_score;
    // A 3xx with one Contact is followed; also lets Diversion go out on a
    // trunk.
    bool follow_redirect = false;
    bool srtp_required = false;

    // ---- routing and contact ----
    // Route sets by remote tag; the empty key holds the initial route set.
    std::map<shared_string, route_set> route_sets;
    shared_string outbound_proxy;
    bool always_proxy = false;
    // Connection name the port's requests leave on.
    shared_string connection;
    // A trunk's fixed flow (address bytes and port); used when both are set.
    shared_string flow_address;
    int32_t flow_port = 0;
    sip_uri contact_uri;
    // Source and transport number of the last request received.
    address_port remote_source;
    int32_t remote_transport = 0;
    // The challenge the SIP core answered for one of the port's requests,
    // kept so that later requests carry a fresh answer.
    sip_auth_challenge digest;
    std::vector<std::pair<shared_string, shared_string>> credentials;

    // ---- open transactions (open: method or status set) ----
    sip_message last_invite;
    sip_message last_request;
    sip_message invite;
    sip_message request;
    int32_t last_final_code = 0;
    uint32_t last_final_cseq = 0;
    // Requests sent since the last answer from 180 to 299, refused included.
    int32_t request_count = 0;
    bool trying_sent = false;
    // "To-tag RSeq CSeq method" of each PRACK sent for the current INVITE.
    std::set<shared_string> prack_keys;
    // Seconds of the first INVITE's transaction and of the INVITE answers;
    // 0 for the SIP core's 32.
    int32_t transaction_lifetime = 0;
    // RSeq of the last reliable provisional answer and the CSeq of the
    // INVITE it answered; a new INVITE starts at a random RSeq.
    uint32_t rseq = 0;
    uint32_t rseq_cseq = 0;
    bool rseq_started = false;

    // ---- authentication of an incoming call ----
    bool authenticated = false;
    bool auth_requested = false;
    shared_string realm;
    shared_string allowed_addresses;
    bool auth_cancel = false;
    bool auth_bye = false;
    bool auth_all = false;
    std::set<shared_string> nonces;
    // At most 10 requests that came before authenticated.
    std::vector<sip_message> held_requests;
    bool call_reported = false;
    // When call_reported was set, on the clock of the admission of new
    // calls (travel.h): an incoming call waits for the exchange from then,
    // not from its first INVITE, whose challenge and the caller's retry are
    // the caller's time.
    int64_t reported_at = 0;
    bool dialog_taken = false;
    // Requests waiting for dialog_taken; set_state replays them.
    std::vector<sip_message> queued_requests;
    timeout erase_timer;
    // "100rel" in the other side's Supported.
    bool peer_100rel = false;
    // "UPDATE" in the other side's Allow, "telephone-event" in its
    // Allow-Events; never cleared during the dialog.
    bool peer_update = false;
    bool peer_telephone_event = false;

    // ---- the peer's media session (read by the RTP thread's STUN) ----
    shared_string ice_remote_ufrag;
    shared_string ice_remote_pwd;
    shared_string ice_local_ufrag;
    shared_string ice_local_pwd;
    // The other side is a WebSocket client; DTLS was started for it.
    bool is_webrtc = false;
    bool dtls_started = false;
    // Port of the calling leg of an outgoing dialog; -1 when none.
    int32_t calling_port = -1;
    // Milliseconds from the BYE to its answer; 0 until measured.
    int32_t disconnect_delay = 0;

    // ---- progress ----
    bool completed_elsewhere = false;
    bool initial_invite_done = false;
    bool invite_pending = false;
    bool ringing_received = false;
    bool ringing_without_media = false;
    bool hung_up = false;
    // The control half was told of the BYE that ended the dialog: the end
    // of the port tells it no second time.
    bool bye_reported = false;
    shared_string bye_reason;
    int64_t invite_time = 0;
    int64_t bye_time = 0;
    // Milliseconds from the INVITE to the first answer from 180 to 299; -1
    // until measured.
    int32_t request_delay = -1;
    // "NR" at the INVITE, "RG" at the first answer from 180 to 299.
    shared_string progress_mark;
    // "OR" once the port hung up itself.
    shared_string release_mark;
    // The trunk's failed service accesses read at the first answer; -1 when
    // none was read.
    int32_t service_fail_count = -1;
    bool audit_pending = false;
    // Media settings of the trunk ("analog", "dtmf"), kept for the media
    // side; set_trunk copies them.
    bool trunk_analog = false;
    bool trunk_dtmf = false;

    // ---- receive path and tones ----
    // Decodes received payloads.
    transcoder rx_transcoder;
    // Received payloads waiting for the decoder, in number order after the
    // first, and the numbers of the last decoded ones, oldest first.
    reorder_entry reorder_entries[reorder_capacity];
    int32_t reorder_count = 0;
    int32_t decoded_history[reorder_capacity] = {};
    int32_t decoded_count = 0;
    // In-band DTMF on received audio.
    dtmf_detector inband_detector;
    // Busy, disconnect and constant tones (with detect_busy_tone), and its
    // settings "tone_repeat" and "tone_thres".
    tone_detector tone_state;
    int32_t tone_repeat_limit = 5;
    int32_t tone_threshold = 50;
    // Tone of events the port sends as audio; tone of received events
    // rendered into the decoded audio.
    dtmf_generator dtmf_tone;
    dtmf_generator rx_event_tone;
};

} // namespace pbx
