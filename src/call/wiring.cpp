#include "call/wiring.h"

#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "call/dialplan/number_display.h"
#include "call/call_request.h"
#include "call/dialplan/number_forms.h"
#include "db/neighbours.h"

namespace pbx {

namespace {

call_request* new_call_request() { return new call_request(); }
void free_call_request(call_request* request) { delete request; }

} // namespace

void wire_call()
{
    // The repair pass fills an alias's empty display text with the number
    // as the alias's domain shows it.
    db_neighbours.format_phone_number = format_phone_number;
    // The accounts show a local caller's number in the domain's dialable form.
    accounts_neighbours.global_to_local_number = global_to_local_number;
    // Messages 31 and 32 each get a fresh record of the new call.
    bus_neighbours.new_call_request = new_call_request;
    bus_neighbours.free_call_request = free_call_request;
}

} // namespace pbx
