#include "call/neighbours.h"

namespace pbx {

namespace {

void account_nothing(int32_t) {}
void event_nothing(const char*, int32_t, int32_t, int32_t) {}
void gauges_nothing(int64_t, int32_t, int32_t) {}
void domain_gauges_nothing(int64_t, int32_t, int32_t, int32_t) {}
void dialog_state_nothing(int32_t, const shared_string&, const shared_string&, bool, bool, bool,
                          const shared_string&, int32_t, const shared_string&, bool)
{
}
void call_leg_nothing(int32_t, int32_t) {}
void notify_nothing(int32_t, const shared_string&, const shared_string&, const shared_string&, int32_t,
                    const shared_string&, const shared_string&, bool, const shared_string&)
{
}
void action_url_nothing(int32_t, const shared_string&, const action_url_fields&) {}
shared_string no_zone(int32_t, int32_t) { return shared_string(); }
void call_text_nothing(int32_t, const shared_string&) {}
void tick_nothing(int32_t, int32_t, const shared_string&, bool) {}

void call_two_texts_nothing(int32_t, const shared_string&, const shared_string&) {}
void call_leg_two_texts_nothing(int32_t, int32_t, const shared_string&, const shared_string&) {}
void call_two_texts_leg_nothing(int32_t, const shared_string&, const shared_string&, int32_t) {}
int32_t no_next_call(int32_t, int32_t) { return 0; }

} // namespace

call_object_services call_neighbours = {
    account_nothing,
    account_nothing,
    event_nothing,
    gauges_nothing,
    domain_gauges_nothing,
    dialog_state_nothing,
    account_nothing,
    call_leg_nothing,
    account_nothing,
    account_nothing,
    notify_nothing,
    action_url_nothing,
    no_zone,
    call_text_nothing,
    tick_nothing,
};

call_application_services call_applications = {
    call_two_texts_nothing,
    account_nothing,
    call_leg_two_texts_nothing,
    call_two_texts_leg_nothing,
    account_nothing,
    call_two_texts_nothing,
    call_text_nothing,
    call_leg_nothing,
    call_text_nothing,
    call_text_nothing,
    no_next_call,
    account_nothing,
};

} // namespace pbx
