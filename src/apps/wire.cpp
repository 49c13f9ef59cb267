#include "apps/wire.h"

#include "apps/common/say.h"
#include "call/neighbours.h"

namespace pbx {

void wire_apps()
{
    call_neighbours.say_characters = say_characters;
    call_neighbours.say_decimal = say_decimal;
}

} // namespace pbx
