#include "callport/neighbours.h"

#include "callport/call_port.h"

namespace pbx {

namespace {

void register_nothing(const shared_string&, const shared_string&, int) {}
void unregister_nothing(const shared_string&, const shared_string&) {}
void hangup_nothing(call_port&, const shared_string&) {}
void free_slot(call_port& port) { port.port_index = -1; }
void port_nothing(call_port&) {}

} // namespace

callport_services callport_neighbours = {
    nullptr,
    register_nothing,
    unregister_nothing,
    hangup_nothing,
    free_slot,
    port_nothing,
    port_nothing,
};

} // namespace pbx
