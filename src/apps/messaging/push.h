#pragma once
// Push notifications of new voicemail to the account's mobile apps: one
// JSON request per push token to the relay of setting `push_url`. No relay
// address and no installation code are built in: without `push_url`
// nothing is sent, and the code is empty. The request body holds the
// token and is kept out of the log.
//
// Control half, under ctrl_run_mutex; the request is queued, never waited
// for, and its answer is not used.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The notification (a JSON object) for the token, as the relay forwards it.
shared_string push_notification_json(const shared_string& token, const shared_string& text,
                                     const shared_string& sender);
// The request body: the installation code and the notification as a JSON
// string.
shared_string push_request_body(const shared_string& token, const shared_string& text,
                                const shared_string& sender);
// Posts the notification of a new voicemail; an empty token sends nothing.
void push_voicemail(int32_t domain, const shared_string& token, const shared_string& text,
                    const shared_string& sender);

} // namespace pbx
