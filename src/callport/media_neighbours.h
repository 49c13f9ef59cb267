#pragma once
// The media side of call ports as the send clock, the receive path and
// preparation reach it: fax, tone generation, SRTP, RTCP, packet capture,
// pass-through destinations, mixing groups, the port's dialog and the bus
// messages that report DTMF and the end of a play list. Each has a
// documented default under which the source is idle; wire_port_media
// assigns the ports' own and tests assign fakes. All run under
// srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class sip_message;
struct address_port;

struct media_services {
    // post_play_end: bus message 17 to the control half, the port finished
    // its play list (port index, the list text). Default: nothing.
    void (*post_play_end)(int32_t port, const shared_string& play_files);
    // Whether the port's fax receiver was started for T.38 (its local id is
    // set). Default: false.
    bool (*t38_active)(const call_port& port);
    // fax_receiver::tick: the next UDPTL packet, empty when none; failed
    // tells whether the receiver is in its failed state. Default: none,
    // not failed.
    shared_string (*t38_tick)(call_port& port, bool& failed);

    // dtmf_generator::generate of the port's tone state: 80 samples (160
    // bytes) of the DTMF pair of the event. Default: 160 zero bytes.
    shared_string (*dtmf_generate)(call_port& port, int32_t event);
    // Both phase indices of the port's tone state back to 0. Default:
    // nothing.
    void (*dtmf_reset)(call_port& port);

    // Sets up the send SRTP context from srtp_local_key. Default: nothing.
    void (*srtp_send_setup)(call_port& port);
    // Encrypts the payload of the packet in place (index from tx_seq) and
    // appends the authentication tag; the packet's bytes start at packet,
    // header_length of them are the RTP header, capacity bounds the growth.
    // Returns the new length. Default: the length unchanged (nothing
    // protected; only a port with a send key calls it).
    int32_t (*srtp_protect)(call_port& port, char* packet, int32_t length, int32_t capacity);

    // call_port::pcap_rtp_packet: one sent or received packet for the
    // port's capture (its pcap_id is above 0), with both ends and the
    // performance-counter time. Default: nothing.
    void (*pcap_rtp_packet)(call_port& port, const shared_string& packet, const address_port& source,
                            const address_port& destination, int64_t ticks);

    // call_port::rtcp_timer_expired: the port's RTCP report timer fired on
    // rtp_timer_queue. Default: nothing (the timer is not armed again).
    void (*rtcp_timer_expired)(int32_t port);

    // Whether the port has pass-through destinations (extra media lines
    // relayed as they are). Default: false.
    bool (*has_pass_through_destinations)(const call_port& port);

    // ---- the receive path, preparation and clearing of a port ----

    // post_dtmf: bus message 15 to the control half, a key ("0"-"9", "*",
    // "#", "F", "R", "S") found on the port. Default: nothing.
    void (*post_dtmf)(int32_t port, const shared_string& key);

    // The receive SRTP context of the port (srtp_rx): its tag length, its
    // roll-over counter, whether the tag fits the bytes (header and
    // encrypted payload) under a candidate counter, and the decryption that
    // makes the counter the context's own and decrypts the payload in
    // place for the sequence number. Defaults: tag 0, counter 0, no tag
    // fits (a port with a receive key drops every packet as a MAC
    // failure), nothing decrypted.
    int32_t (*srtp_rx_tag_length)(const call_port& port);
    uint32_t (*srtp_rx_roc)(const call_port& port);
    bool (*srtp_rx_verify)(call_port& port, const char* bytes, int32_t length, uint32_t roc, const char* tag,
                           int32_t tag_length);
    void (*srtp_rx_decrypt)(call_port& port, uint32_t roc, uint32_t seq, shared_string& payload);
    // call_port::set_srtp_rx_keys: keys srtp_rx from srtp_remote_key (its
    // counter from 0). Default: nothing.
    void (*set_srtp_rx_keys)(call_port& port);
    // call_port::set_srtp_tx_keys: keys srtp_tx from srtp_local_key and
    // ssrc (its counter from 0). Default: nothing (srtp_tx stays as it is;
    // an unkeyed context sends nothing).
    void (*set_srtp_tx_keys)(call_port& port);
    // mixing_group::put_frame: one received 160-byte frame of the port for
    // its mixing group, given only while the port is a member that is not
    // muted; the group drops it when it does not exist or is muted without
    // the port's group_talk. Default: nothing.
    void (*mix_put_frame)(call_port& port, const shared_string& frame);
    // The port's group_member entry emptied at the end of a received
    // telephone event (queue and levels). Default: nothing.
    void (*mix_event_end)(call_port& port);
    // Arms the port's audit timer (callback call_port::forced_cleanup) on
    // the SIP timer queue to fire after ms milliseconds. Default: nothing.
    void (*schedule_audit)(call_port& port, int32_t ms);
    // call_port::set_rtp_timeout: the RTP inactivity time-out in seconds,
    // armed on the audit timer. Default: only sets rtp_timeout.
    void (*set_rtp_timeout)(call_port& port, int32_t seconds);

    // call_port::send_request: sends a request of the port's dialog (route
    // and CSeq from the dialog). Default: nothing.
    void (*send_request)(call_port& port, sip_message& request);
    // call_port::expand_route: rebuilds the port's own SIP URI from its
    // stored route text (the placeholder form when there is none).
    // Default: nothing.
    void (*expand_route)(call_port& port);
    // The SIP side of a port for a new call: stage 1 resets the dialog's
    // flags, counters and texts (peer_update among them), stage 2 its
    // timing fields. Default: nothing.
    void (*prepare_sip_side)(call_port& port, int32_t stage);
    // The SIP side of a port at its end: stage 1 empties the dialog's
    // request texts, credentials, routes, stored messages and queued
    // requests, stage 2 zeroes its time, stage 3 empties the outbound
    // proxy texts and the port's own SIP URI. Default: nothing.
    void (*clear_sip_side)(call_port& port, int32_t stage);
    // fax_modem::start with the identity, the file name and the port's
    // domain_id and port_index: a fax received as audio (start_fax without
    // T.38). Default: nothing (no modem runs; the port stays an audio
    // port). Wired by the audio fax modem.
    void (*fax_modem_start)(call_port& port, const shared_string& identity, const shared_string& file_name);
};

extern media_services media_neighbours;

} // namespace pbx
