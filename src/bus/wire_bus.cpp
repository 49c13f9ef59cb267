#include "bus/wire_bus.h"

#include "bus/dns_bus.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "db/neighbours.h"

namespace pbx {

void wire_bus()
{
    // Every changed setting, and the whole set at start, reaches the
    // server half's copy as message 58.
    db_neighbours.post_setting = post_setting;

    // Name lookups: message 23 reaches the resolver, message 24 the
    // loopback pair toward the main loop.
    srv_commands.soap_dns_request = soap_dns_request;
    ctrl_handlers.dispatch_dns_answer = forward_dns_answer;
}

} // namespace pbx
