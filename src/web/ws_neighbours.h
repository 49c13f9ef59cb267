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
    // hang_up_call_from_web (call object): lets the call's owning feature
    // end its part. Default: null, nothing.
    void (*hang_up_call_from_web)(int32_t call);
};

extern ws_command_neighbours ws_neighbours;

} // namespace pbx
