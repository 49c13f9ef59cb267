#include "call/routing/pending.h"

#include "call/neighbours.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number)
{
    call_neighbours.dial_number(account, dial_plan, call, number);
}

bool check_call_limits(int32_t, int32_t, bool) { return true; }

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

} // namespace pbx
