#include "call/routing/emergency.h"

#include "db/schema.h"

namespace pbx {

void emergency_call(int32_t, int32_t, int32_t, int32_t, int32_t, shared_string&) {}

bool is_priority_911(int32_t call) { return tables::cobjs.get(call, shared_string("priority")).equals("911"); }

} // namespace pbx
