#include "presence/wire.h"

#include "bus/neighbours.h"
#include "presence/reg_in.h"

namespace pbx {

void wire_presence()
{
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
