#include "sip/neighbours.h"

namespace pbx {

namespace {

void no_capture(int32_t, const shared_string&, const address_port&, const address_port&) {}

} // namespace

sip_core_neighbours sip_neighbours = {
    no_capture, // post_packet_capture
};

} // namespace pbx
