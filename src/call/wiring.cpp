#include "call/wiring.h"

#include "accounts/neighbours.h"
#include "call/dialplan/number_display.h"
#include "call/dialplan/number_forms.h"
#include "db/neighbours.h"

namespace pbx {

void wire_call()
{
    // The repair pass fills an alias's empty display text with the number
    // as the alias's domain shows it.
    db_neighbours.format_phone_number = format_phone_number;
    // The accounts show a local caller's number in the domain's dialable form.
    accounts_neighbours.global_to_local_number = global_to_local_number;
}

} // namespace pbx
