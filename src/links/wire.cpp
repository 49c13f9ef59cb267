#include "links/wire.h"

#include "accounts/neighbours.h"
#include "db/neighbours.h"
#include "links/cdr/cdr_time.h"

namespace pbx {

void wire_links()
{
    accounts_neighbours.set_lastcall = set_lastcall;
    db_neighbours.cdr_day_text = cdr_day_text;
}

} // namespace pbx
