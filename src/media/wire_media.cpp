#include "media/wire_media.h"

#include "bus/neighbours.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "media/codec_registry.h"
#include "media/neighbours.h"
#include "media/play_sources.h"
#include "media/port_prepare.h"
#include "media/rtp_ports.h"

namespace pbx {

namespace {

shared_string port_tone(call_port& port, int32_t event) { return port.dtmf_tone.generate(event); }
void port_tone_reset(call_port& port) { port.dtmf_tone.reset(); }

// Fax calling tones are reported as the key "F" while the port decodes
// all it receives.
void fax_detection(int32_t index, bool on)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->decode_always = on;
}

} // namespace

void wire_media()
{
    // The settings copy rebuilds the enabled codecs when the transfer at
    // start is finished and whenever "codec_preference" changes.
    bus_neighbours.load_codec_setting = load_codec_setting;
    // ... and reopens the multicast RTP sockets then and whenever
    // "mcast_addresses" or "mcast_ttl" changes.
    bus_neighbours.setup_multicast_ports = setup_multicast_ports;
    bus_neighbours.set_fax_detection = fax_detection;
    // Events that leave as audio use the port's tone generator.
    media_neighbours.dtmf_generate = port_tone;
    media_neighbours.dtmf_reset = port_tone_reset;
    // Erasing a port clears it.
    callport_neighbours.clear = clear_call_port;
    // Play sources, recordings and the media file worker.
    wire_media_files();
}

} // namespace pbx
