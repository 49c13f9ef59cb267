#include "presence/wire.h"

#include "bus/neighbours.h"
#include "callport/neighbours.h"
#include "presence/reg_in.h"

namespace pbx {

namespace {

// What a call port ringing a registration reads of its binding.
bool registration_of_port(const shared_string& call_id, registration_view& out)
{
    binding_route route;
    if (!read_binding_route(call_id, route))
        return false;
    out.connection = route.socket;
    out.source = route.source;
    out.transport = route.transport;
    out.flow = route.use_flow;
    out.user_agent = route.user_agent;
    return true;
}

} // namespace

void wire_presence()
{
    callport_neighbours.find_registration = registration_of_port;
    // The binding commands of the control half: its policy (74), its
    // answers (44), new passwords (69), NOTIFYs (52) and other requests (51)
    // to registered phones, and the reset (48) that empties the maps.
    bus_neighbours.set_register_policy = set_register_policy;
    bus_neighbours.register_response = registration_response;
    bus_neighbours.set_registration_credentials = set_registration_credentials;
    bus_neighbours.registration_send_notify = registration_send_notify;
    bus_neighbours.registration_send_request = registration_send_request;
    bus_neighbours.clear_registrations = clear_registrations;
}

} // namespace pbx
