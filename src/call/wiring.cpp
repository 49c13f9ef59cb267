#include "call/wiring.h"

#include "call/dialplan/number_display.h"
#include "db/neighbours.h"

namespace pbx {

void wire_call()
{
    // The repair pass fills an alias's empty display text with the number
    // as the alias's domain shows it.
    db_neighbours.format_phone_number = format_phone_number;
}

} // namespace pbx
