#include "media/wire_media.h"

#include "bus/neighbours.h"
#include "media/codec_registry.h"
#include "media/rtp_ports.h"

namespace pbx {

void wire_media()
{
    // The settings copy rebuilds the enabled codecs when the transfer at
    // start is finished and whenever "codec_preference" changes.
    bus_neighbours.load_codec_setting = load_codec_setting;
    // ... and reopens the multicast RTP sockets then and whenever
    // "mcast_addresses" or "mcast_ttl" changes.
    bus_neighbours.setup_multicast_ports = setup_multicast_ports;
}

} // namespace pbx
