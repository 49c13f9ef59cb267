#include "links/wire.h"

#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "links/cdr/cdr_time.h"
#include "links/cdr/cdr_writer.h"

namespace pbx {

void wire_links()
{
    accounts_neighbours.set_lastcall = set_lastcall;
    db_neighbours.cdr_day_text = cdr_day_text;
    call_neighbours.write_cdr = write_cdr;
}

} // namespace pbx
