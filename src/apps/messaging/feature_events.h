#pragma once
// Feature events for desk phones: the do-not-disturb state and the three
// call-forwarding settings of an extension as CSTA events, sent in a
// NOTIFY of the event package "as-feature-event" to the extension's
// subscriptions. A single changed feature goes as one XML body; several
// (a new subscription gets all four) as one multipart/mixed body with the
// parts in the order DND, forward all, forward on busy, forward on no
// answer.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The content type of one event.
inline constexpr const char* csta_feature_content_type = "application/x-as-feature-event+xml";

// Sends the flagged events of the extension to the registration (0: to
// every subscription of the extension). Other accounts get nothing.
void csta_feature_event(int32_t account, bool dnd, bool forward_always, bool forward_busy, bool forward_no_answer,
                        int32_t registration);

// The XML document of one event: 0 DND, 1 forward all, 2 forward on busy,
// 3 forward on no answer.
shared_string csta_feature_part(int32_t account, int part);

} // namespace pbx
