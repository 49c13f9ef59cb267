#pragma once
// Chat message delivery: a message an account sends is stored in the
// conversation table "chist" (one row per conversation and owner) and the
// message table "chat" (one row per copy), trimmed to the newest
// "chat_history_length" messages per conversation, and delivered: to a
// local extension's open web clients as a WebSocket event and to its phone
// apps as a push notification, or to an outside number through the SMS
// script hook. Control half, under ctrl_run_mutex; the callers are the chat
// resource, the agent groups and the call events.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Stores and delivers one message of account (in domain) to destination:
// "@" and an account id for a local account, else a number in global form.
// The receiver of an "@" destination is taken from the id alone: callers
// pass accounts of the sender's own domain (the chat resource builds ids
// only from its path's domain). content_type is the Content-Type value:
// "application/json" (the body is the message JSON) or "multipart/related"
// (a JSON part and an attachment part); anything else stores nothing. The
// result is the sender's message row id, or 0 when nothing was sent.
int32_t send_chat_message(int32_t domain, int32_t account, const shared_string& destination,
                          const shared_string& content_type, const shared_string& body);

// Deletes the oldest messages of the conversation row beyond the setting
// "chat_history_length".
void trim_chat_history(int32_t conversation);

// Posts one push notification of a chat message to the app with the token,
// through the relay of the setting "push_url"; nothing without a token or
// without "push_url" (no relay is built in).
void send_chat_push(const shared_string& token, const shared_string& text, const shared_string& sender_name,
                    const shared_string& sender_display);

// The web address of a message's attachment:
// "/rest/user/<account name>@<domain name>/chat?id=<row>", both names URL
// form-encoded.
shared_string chat_attachment_url(int32_t account, int32_t domain, int32_t row);

} // namespace pbx
