#pragma once
// Feature changes requested by phones: a phone subscribed to
// "as-feature-event" may send, in the body of its SUBSCRIBE, requests to
// set do-not-disturb, call forwarding or its agent state. They are applied
// to the account's settings, each with an audit entry attributed to the
// phone's address; the settings send the resulting feature events.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Applies the requests of the body to the account; "registrations" row of
// the subscription that carried it. Element names are compared without a
// namespace prefix and in lower case; forwarding wins over do-not-disturb
// and the agent state.
void apply_phone_feature_event(int32_t account, int32_t registration, const shared_string& body);

} // namespace pbx
