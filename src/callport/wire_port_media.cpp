// The bus's commands and the SIP core reach the media side of the call
// ports through the functions assigned here.
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "callport/call_port.h"
#include "callport/mixing_group.h"
#include "callport/pcap_capture.h"
#include "callport/port_prepare.h"
#include "callport/port_table.h"
#include "callport/rtp_ports.h"
#include "callport/secure_media.h"
#include "callport/wiring.h"
#include "media/music_on_hold.h"
#include "net/neighbours.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

// The SIP side opens a port's RTP sockets before it writes the port's
// media address into an offer; a free slot is left alone, and so is an
// incoming call that has not passed its checks: its 100, its challenge or
// its refusal carry no media address, and a caller who never authenticates
// holds no media socket. (The port opens them itself once the call passes.)
void allocate_ports_of(int32_t index)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index && (!port->incoming || port->call_reported))
        port->allocate_ports();
}

} // namespace

void wire_port_media()
{
    // The settings copy reopens the multicast RTP sockets when the transfer
    // at start is finished and whenever "mcast_addresses" or "mcast_ttl"
    // changes.
    bus_neighbours.setup_multicast_ports = setup_multicast_ports;
    // The media loop looks again at the port whose socket changed.
    net_neighbours.udp_socket_changed = [](const udp_socket& socket) { port_changes.note_socket(socket); };
    sip_neighbours.allocate_ports = allocate_ports_of;
    // An overloaded RTP thread drops calls.
    bus_neighbours.preempt_for_cpu = call_port::preempt_for_cpu;
    // Fax reception: message 77 starts it; a T.38 offer or answer on the
    // SIP side goes to the port's fax while one runs.
    media_cmd_neighbours.start_fax = [](call_port& port, const shared_string& file, bool t38) {
        port.start_fax(file, t38);
    };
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
    // The settings copy's reset empties the mixing groups.
    bus_neighbours.clear_mix_groups = clear_mix_groups;
    media_cmd_neighbours.play_conference_announcement = [](int32_t id, const shared_string& list) {
        mixing_group* group = find_mix_group(id);
        if (group)
            group->play_announcement(list);
        return group != nullptr;
    };
    // Packet capture: the SIP core's received messages, the copies of sent
    // ones (message 0) and the start of a port's capture (message 70).
    sip_neighbours.pcap_sip_packet = pcap_port_sip_packet;
    register_capture_handlers();
}

} // namespace pbx
