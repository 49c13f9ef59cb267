#pragma once
// Services that the send path of call ports (RTP sockets, port links,
// packets and the 10 ms send clock) takes from the media units built after
// it: play sources and recording files, music on hold, fax, tone
// generation, SRTP, RTCP, packet capture, pass-through destinations, and
// the bus message that reports the end of a play list. Each has a
// documented default under which the source is idle; the owner assigns its
// own at start-up and tests assign fakes. All run under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class read_file;
class write_file;
struct address_port;

struct media_services {
    // post_play_end: bus message 17 to the control half, the port finished
    // its play list (port index, the list text). Default: nothing.
    void (*post_play_end)(int32_t port, const shared_string& play_files);

    // The play source of a name (read_open: a prompt file through the media
    // file worker, "space<n>" silence, "dtmf:<digit>[:<ms>]" a tone). It
    // sets the source's name when something plays. Default: nothing opens.
    void (*read_open)(read_file& file, const shared_string& name, bool long_cache);
    // The next 10 ms (160 bytes); shorter or empty at the end. Default:
    // empty.
    shared_string (*read_frame)(read_file& file);
    // read_close: stops the source and releases its cached file. Default:
    // nothing (the source forgets its name).
    void (*read_close)(read_file& file);

    // A recording file takes one frame of linear audio. Default: nothing.
    void (*write_frame)(write_file& file, const shared_string& frame);
    // write_file::close: the file is finished (renamed, reported). Default:
    // nothing.
    void (*write_close)(write_file& file);

    // moh_file::read: the next 160 bytes of the port's music on hold
    // (called while its source text is set). Default: empty.
    shared_string (*moh_read)(call_port& port);

    // fax_modem::tick: the 80 samples the audio fax modem sends while its
    // state is not 0. Default: 160 zero bytes.
    shared_string (*fax_modem_tick)(call_port& port);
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
};

extern media_services media_neighbours;

} // namespace pbx
