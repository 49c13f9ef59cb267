#pragma once
// CSTA queries about the devices of a domain: the list of switching-function
// devices (the domain's extensions), the agent state of an extension in the
// agent groups and a presence summary of an account.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct csta_request;

// The SwitchingFunctionDevices message (not framed) with every extension of
// the domain, in byte order of the alias names.
shared_string csta_device_list(int32_t domain, const shared_string& service_ref);

// The device list framed under "9999". A list too long for one frame goes
// out as several segments (segmentID from 1, lastSegment "false" until the
// last), each within the frame's 16-bit length.
std::vector<shared_string> csta_device_list_frames(int32_t domain, const shared_string& service_ref);

void csta_get_agent_state(csta_request& request);
void csta_get_presence_state(csta_request& request);

} // namespace pbx
