#include "call/routing/pending.h"

#include "call/call_log.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

int check_call_credit(int32_t, int32_t, int32_t, bool, const shared_string&, const shared_string&,
                      shared_string& connection_charge, int32_t& interval, shared_string& price,
                      shared_string& rate_name)
{
    connection_charge = shared_string();
    interval = 0;
    price = shared_string();
    rate_name = shared_string();
    return 0;
}

void extcall_start(int32_t call, int32_t, const shared_string& number)
{
    log_call_line(tables::cobjs.get(call, shared_string("domain")).to_int(), log_category_app, 5,
                  "Call %d: Outside call to %s waits for the trunk call leg", call, number);
}

} // namespace pbx
