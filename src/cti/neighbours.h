#pragma once
// Services that the CSTA server takes from parts of the system that are not
// built yet. Each has a documented default; the owner assigns its own where
// the process starts and tests assign fakes. A null member means its
// default.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct cti_neighbours_record {
    // csta_trusted_peer (peer address as 4 or 16 bytes, out domain name, out
    // user name): whether an entry of the setting "csta_trusted_ip" admits
    // the peer without a login; fills the entry's user and domain. Default:
    // no peer is trusted, every client logs in with StartApplicationSession.
    bool (*csta_trusted_peer)(const shared_string& address, shared_string& domain_name,
                              shared_string& user_name);
    // Click-to-dial (click_to_dial, click_to_dial2: Call-ID, account,
    // calling name, destination, caller-ID number): starts the call that
    // rings the account first (ring melody "internal", or "intercom" for the
    // second form), then dials the destination; true when the call was
    // started. Default: no call is started (false).
    bool (*click_to_dial)(const shared_string& call_id, int32_t account, const shared_string& calling_name,
                          const shared_string& destination, const shared_string& caller_number);
    bool (*click_to_dial2)(const shared_string& call_id, int32_t account, const shared_string& calling_name,
                           const shared_string& destination, const shared_string& caller_number);
    // Agent groups (acd_agent_csta_state: domain, agent group, device text):
    // the agent state word of the extension in the group ("agentReady",
    // "agentBusy", "agentWorkingAfterCall", "agentNull", "dnd", "not
    // registered"). Default: "agentNull".
    shared_string (*acd_agent_csta_state)(int32_t domain, int32_t group, const shared_string& device);
};

extern cti_neighbours_record cti_neighbours;

} // namespace pbx
