#pragma once
// CSTA message waiting, do not disturb and forwarding: the Get and Set
// requests on a device's settings "vm_indicator", "dnd", "cfa", "cfr",
// "cfb", "cfn" and "cfn_timeout", and the events that tell the device's
// monitors of a changed setting or registration. A forwarding ring count
// stands for six seconds of ringing.
//
// An account login may set the features of its own account only; other
// devices answer "privilegeViolation".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class resultset;
struct csta_request;

void csta_get_message_waiting_indicator(csta_request& request);
void csta_set_mwi(csta_request& request);
void csta_get_do_not_disturb(csta_request& request);
void csta_set_dnd(csta_request& request);
void csta_get_forwarding(csta_request& request);
void csta_set_forwarding(csta_request& request);

// A forward list item with forwardStatus "true"; a ring count of 0 is left
// out.
shared_string csta_forward_list_item(const shared_string& type, const shared_string& destination, int32_t ring_count);

// The event of a changed account setting ("dnd", "cfa", "cfb", "cfn",
// "cfn_timeout") or registration ("REGISTER", "true" when registered) to
// every monitor of the account. The domain selects the domain's log.
void csta_notify_feature(int32_t domain, int32_t account, const shared_string& name, const shared_string& value);

void csta_do_not_disturb_event(const resultset& monitors, const shared_string& value);
void csta_forwarding_event(const resultset& monitors, const shared_string& type, const shared_string& status,
                           const shared_string& destination, int32_t ring_count);
void csta_out_of_service_event(const resultset& monitors);
void csta_back_in_service_event(const resultset& monitors);

} // namespace pbx
