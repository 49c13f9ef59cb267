#include "call/routing/pending.h"

#include "call/call_log.h"
#include "call/dialplan/outbound.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

void extcall_start(int32_t call, int32_t leg, const shared_string& number)
{
    const int32_t domain = tables::cobjs.get(call, shared_string("domain")).to_int();
    log_call_line(domain, log_category_app, 5, "Call %d: Outside call to %s waits for the trunk call leg", call,
                  number);
    if (number.empty())
        return;
    const int32_t caller_leg = leg != 0 ? leg : tables::cobjs.get(call, shared_string("leg")).to_int();
    shared_string account = tables::cobjs.get(call, shared_string("ia"));
    if (account.empty())
        account = tables::cobjs.get(call, shared_string("iu"));
    int32_t out_leg = 0;
    const int result =
        start_outbound_call(out_leg, call, caller_leg, account.to_int(), number, outbound_first_preference, false);
    if (result != outbound_started)
        log_call_line(domain, log_category_app, 5, "Call %d: Outside call to %s not started (%d)", call, number,
                      result);
}

} // namespace pbx
