#include "call/routing/dial.h"

#include "call/neighbours.h"

namespace pbx {

void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number)
{
    call_neighbours.dial_number(account, dial_plan, call, number);
}

int32_t get_dial_plan(int32_t) { return 0; }

bool redirect_limit_reached(int32_t) { return false; }

bool is_star_code_number(int32_t, const shared_string&, int32_t&) { return false; }

bool find_emergency_number(int32_t, const shared_string&, int32_t&) { return false; }

} // namespace pbx
