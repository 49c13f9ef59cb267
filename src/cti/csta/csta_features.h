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
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class resultset;
struct csta_request;
struct web_session;

void csta_get_message_waiting_indicator(csta_request& request);
void csta_set_mwi(csta_request& request);
void csta_get_do_not_disturb(csta_request& request);
void csta_set_dnd(csta_request& request);
void csta_get_forwarding(csta_request& request);
void csta_set_forwarding(csta_request& request);

// The settings behind the requests, for every transport (TCP and SOAP).
// Stores write their audit line with the session and notify the account's
// monitors through the setting.
bool csta_do_not_disturb_on(int32_t account);
void csta_store_do_not_disturb(int32_t account, const web_session& session, const shared_string& value);
// One active forwarding: immediate ("cfr" before "cfa") alone, else on
// busy ("cfb") and on no answer ("cfn", with its ring count).
struct csta_forwarding {
    shared_string type;
    shared_string destination;
    int32_t ring_count = 0;
};
std::vector<csta_forwarding> csta_read_forwarding(int32_t account);
// forwardImmediate, forwardBusy or forwardNoAns switched on (to the
// destination, the ring count in units of six seconds) or off; false, with
// nothing stored, for any other type.
bool csta_store_forwarding(int32_t account, const web_session& session, const shared_string& type, bool on,
                           const shared_string& destination, const shared_string& ring_count);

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
