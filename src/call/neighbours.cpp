#include "call/neighbours.h"

namespace pbx {

namespace {

void account_nothing(int32_t) {}
void event_nothing(const char*, int32_t, int32_t, int32_t) {}
void gauges_nothing(int64_t, int32_t, int32_t) {}
void domain_gauges_nothing(int64_t, int32_t, int32_t, int32_t) {}

} // namespace

call_object_services call_neighbours = {
    account_nothing,
    account_nothing,
    event_nothing,
    gauges_nothing,
    domain_gauges_nothing,
};

} // namespace pbx
