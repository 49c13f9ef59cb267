#pragma once
// CSTA devices and monitors: a device is an account named by its alias
// (optionally followed by "@" and anything), a call by a callID and a
// device. MonitorStart adds a monitor through which the client receives
// the device's events; GetLogicalDeviceInformation describes a device and
// the phones registered for it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class resultset;
struct csta_request;

// The first "legs" row with that Call-ID whose call object belongs to the
// domain, 0 when none.
int32_t csta_leg_of_domain(int32_t domain, const shared_string& call_id);

// The "legs" row of the call and device in the domain, 0 when none: for
// an extension the first leg with that Call-ID, for an IVR node only when
// the leg's call object is handled by it. Legs of calls of other domains
// do not count.
int32_t csta_find_connection(int32_t domain, const shared_string& call_id, const shared_string& device);

// Whether a session that acts for own_account only (0: a session of the
// whole domain) may control the leg as the device's (account): the whole
// domain any leg found for the device; an account login only its own
// calls, for an extension its own leg of the call, for an IVR node a call
// that the node handles. A Call-ID that a client learnt of another user's
// call thus reaches nothing, whatever device it is named with.
bool csta_may_control_leg(int32_t own_account, int32_t account, int32_t leg);

// Whether the account has a SIP or app registration or a push token.
bool csta_has_live_contact(int32_t account);

void csta_monitor_start(csta_request& request);
void csta_get_logical_device_information(csta_request& request);

// The GetLogicalDeviceInformationResponse of the account (not framed).
shared_string csta_logical_device_info(int32_t account);
// One deviceID element per registration, in ascending order of row id.
shared_string csta_device_id_xml(const resultset& registrations, int32_t account);

} // namespace pbx
