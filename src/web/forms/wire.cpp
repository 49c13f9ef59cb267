#include "web/forms/wire.h"

#include "db/neighbours.h"
#include "web/forms/phone_number.h"

namespace pbx {

void wire_web_forms()
{
    db_neighbours.normalize_phone_number = normalize_phone_number;
}

} // namespace pbx
