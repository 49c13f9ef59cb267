#pragma once
// The chat history: one `chist` row per conversation (remote number, own
// number, owning account, domain, last agent, unread flag) and one `chat`
// row per message. A stored incoming message goes at once to every web
// client connected over a web socket as the owning account.
//
// Control half, under ctrl_run_mutex; the tables are written at once.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Stores the incoming message (content type and content empty for an SMS)
// in the conversation of from and to in the account's domain, started
// when there is none, with the agent as its last agent; returns the chat
// row.
int32_t chat_add_message(int32_t account, int32_t agent, const shared_string& from, const shared_string& to,
                         const shared_string& text, const shared_string& content_type,
                         const shared_string& content);

} // namespace pbx
