#pragma once
// Services that the WebSocket client commands take from subsystems built
// after them. A null member means its documented default; the owner assigns
// its own at start-up and tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct ws_command_neighbours {
    // domain_state_json (account): the JSON object with "action"
    // "domain-state" and its "messages", "calls" and "accounts" lists, as
    // the account sees them. Default: null, and "get-users" only sets the
    // subscription.
    shared_string (*domain_state_json)(int32_t account);
    // web_make_call (caller address, number): starts the click-to-dial call
    // of the account that the address names. Default: null, no call.
    void (*web_make_call)(const shared_string& from, const shared_string& to);
    // web_blind_transfer (account, Call-ID of a leg, from, to): transfers
    // the remaining party to "to" and releases the account's leg. Default:
    // null, nothing happens.
    void (*web_blind_transfer)(int32_t account, const shared_string& call_id, const shared_string& from,
                               const shared_string& to);
    // web_call_hold (account, Call-ID of the call's main leg): holds the
    // account's own leg, or resumes it when it is holding. Default: null.
    void (*web_call_hold)(int32_t account, const shared_string& call_id);
    // hang_up_call_from_web (call object): lets the call's owning feature
    // end its part. Default: null, nothing.
    void (*hang_up_call_from_web)(int32_t call);
};

extern ws_command_neighbours ws_neighbours;

} // namespace pbx
