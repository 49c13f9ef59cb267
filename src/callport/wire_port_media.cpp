// The media side of the call ports reaches the bus's commands, the SIP
// core and its own hooks through the functions assigned here.
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "callport/call_port.h"
#include "callport/local_sdp.h"
#include "callport/mixing_group.h"
#include "callport/neighbours.h"
#include "callport/pcap_capture.h"
#include "callport/port_prepare.h"
#include "callport/port_table.h"
#include "callport/rtp_ports.h"
#include "callport/secure_media.h"
#include "callport/wiring.h"
#include "media/music_on_hold.h"
#include "callport/media_neighbours.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

// The SDP, handling mode and timer operations of a port, for the seams of
// the SIP side and the bus.
void codec_list_of(call_port& port) { port.build_codec_list(); }
void pt_mode_of(call_port& port) { port.determine_pt_mode(); }
void rtp_timeout_of(call_port& port, int32_t seconds) { port.set_rtp_timeout(seconds); }
void audit_in(call_port& port, int32_t ms) { port.schedule_audit(ms); }
bool has_pt_destinations(const call_port& port) { return !port.pt_destinations.empty(); }
shared_string port_tone(call_port& port, int32_t event) { return port.dtmf_tone.generate(event); }
void port_tone_reset(call_port& port) { port.dtmf_tone.reset(); }

// The SIP side opens a port's RTP sockets before it writes the port's
// media address into an offer; a free slot is left alone.
void allocate_ports_of(int32_t index)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->allocate_ports();
}

// The SIP side's SDES keys: the port's suite (when it is one the contexts
// know; a DTLS result has set it already) and the keys, tag length and
// key id of a context.
void set_context_keys(call_port& port, bool receive, const shared_string& master_key, const shared_string& salt,
                      const shared_string& ssrc)
{
    srtp_context& context = receive ? port.srtp_rx : port.srtp_tx;
    if (srtp_suite_tag_length(port.srtp_suite) >= 0)
        context.set_suite(port.srtp_suite);
    context.set_keys(master_key, salt, ssrc);
}

void set_tag_length(call_port& port, int32_t bytes)
{
    port.srtp_rx.tag_length = bytes;
    port.srtp_tx.tag_length = bytes;
}

void set_rx_mki(call_port& port, uint32_t value, int32_t length)
{
    port.srtp_rx.mki_value = int32_t(value);
    port.srtp_rx.mki_length = length;
}

} // namespace

void wire_port_media()
{
    // The settings copy reopens the multicast RTP sockets when the transfer
    // at start is finished and whenever "mcast_addresses" or "mcast_ttl"
    // changes.
    bus_neighbours.setup_multicast_ports = setup_multicast_ports;
    // Erasing a port clears it.
    callport_neighbours.clear = clear_call_port;
    // Offers and answers take the port's codec list and SDP; a change of
    // links chooses the handling mode again.
    callport_neighbours.build_codec_list = codec_list_of;
    callport_neighbours.build_sdp = build_sdp;
    callport_neighbours.determine_pt_mode = pt_mode_of;
    // A new call's codec preference and maximum duration, from the ports'
    // entry.
    callport_neighbours.set_codec_preference = [](call_port& port, const shared_string& codecs, bool lock,
                                                  const shared_string& inband_dtmf, int32_t limit) {
        port.set_codec_preference(codecs, lock, inband_dtmf, limit);
    };
    callport_neighbours.set_max_duration = [](call_port& port, int32_t seconds) { port.set_max_duration(seconds); };
    // The media time-out, the hang-up tone and the forced clean-up run on
    // the port's audit timer.
    callport_neighbours.set_rtp_timeout = rtp_timeout_of;
    sip_neighbours.allocate_ports = allocate_ports_of;
    // An overloaded RTP thread drops calls.
    bus_neighbours.preempt_for_cpu = call_port::preempt_for_cpu;
    // Fax reception: message 77 starts it; a T.38 offer or answer on the
    // SIP side goes to the port's fax while one runs.
    media_cmd_neighbours.start_fax = [](call_port& port, const shared_string& file, bool t38) {
        port.start_fax(file, t38);
    };
    callport_neighbours.fax_offer = [](call_port& port, const sdp_session& sdp) { return port.fax_offer(sdp); };
    // The music-on-hold command opens and closes the port's source.
    media_cmd_neighbours.moh_source_open = [](int32_t index, const shared_string& source, const shared_string& seek) {
        call_port* port = port_at(index);
        if (port && port->port_index == index)
            port->moh.open(index, source, seek);
    };
    media_cmd_neighbours.moh_source_close = [](int32_t index) {
        call_port* port = port_at(index);
        if (port && port->port_index == index)
            port->moh.close();
    };
    // Mixing groups: a port that is cleared or destroyed leaves its group,
    // and the settings copy's reset empties them.
    callport_neighbours.leave_mix_group = mix_group_leave;
    bus_neighbours.clear_mix_groups = clear_mix_groups;
    media_cmd_neighbours.play_conference_announcement = [](int32_t id, const shared_string& list) {
        mixing_group* group = find_mix_group(id);
        if (group)
            group->play_announcement(list);
        return group != nullptr;
    };
    // The send clock and the receive path: tones, timers, pass-through
    // destinations, T.38 and the audio fax modem, mixing groups.
    media_neighbours.dtmf_generate = port_tone;
    media_neighbours.dtmf_reset = port_tone_reset;
    media_neighbours.set_rtp_timeout = rtp_timeout_of;
    media_neighbours.schedule_audit = audit_in;
    media_neighbours.has_pass_through_destinations = has_pt_destinations;
    media_neighbours.t38_active = [](const call_port& port) { return !port.fax.local_id.empty(); };
    media_neighbours.t38_tick = [](call_port& port, bool& failed) {
        const shared_string packet = port.fax.tick();
        failed = port.fax.state == fax_failed;
        return packet;
    };
    media_neighbours.fax_modem_start = [](call_port& port, const shared_string& identity,
                                          const shared_string& file_name) {
        port.fax_modem_state.start(identity, file_name, port.domain_id, port.port_index);
    };
    media_neighbours.mix_put_frame = mix_group_put_frame;
    media_neighbours.mix_event_end = mix_group_event_end;
    // Keys found on a port and the end of its play list go to the control
    // half as bus messages 15 and 17.
    media_neighbours.post_dtmf = post_dtmf;
    media_neighbours.post_play_end = post_play_end;
    // SRTP: the send context is keyed when sending starts or the keys
    // change (by the SIP side's call_port::set_srtp_tx_keys).
    media_neighbours.srtp_send_setup = [](call_port& port) { media_neighbours.set_srtp_tx_keys(port); };
    media_neighbours.srtp_protect = srtp_protect_rtp;
    media_neighbours.srtp_rx_tag_length = srtp_rx_tag_bytes;
    media_neighbours.srtp_rx_roc = srtp_rx_counter;
    media_neighbours.srtp_rx_verify = srtp_rx_check;
    media_neighbours.srtp_rx_decrypt = srtp_rx_decrypt_payload;
    callport_neighbours.srtp_set_keys = set_context_keys;
    callport_neighbours.srtp_set_tag_length = set_tag_length;
    callport_neighbours.srtp_set_rx_mki = set_rx_mki;
    // RTCP reports and the BYE.
    wire_rtcp();
    // Packet capture of media and SIP messages, and its start by the bus.
    wire_pcap();
    bus_neighbours.pcap_sip_packet = pcap_port_sip_packet;
    bus_neighbours.start_pcap = start_port_pcap;
}

} // namespace pbx
