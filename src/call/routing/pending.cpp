#include "call/routing/pending.h"

#include "call/call_log.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

<<<<<<< HEAD
bool check_call_limits(int32_t, int32_t, bool) { return true; }
=======
void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number)
{
    call_neighbours.dial_number(account, dial_plan, call, number);
}

bool allocate_coline(int32_t, const shared_string&, int32_t& line, int32_t, const sip_uri&, const name_addr&,
                     const name_addr&)
{
    line = 0;
    return true;
}

bool coline_check_seize_timeout(int32_t) { return false; }
>>>>>>> R7P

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

int32_t choose_agent_dialplan(int32_t, int32_t) { return 0; }

} // namespace pbx
