#pragma once
// A user's chat over REST: /rest/user/<user>/chat reads one conversation,
// fetches an attachment, sends a message (send_chat_message) and deletes
// messages or a conversation; /rest/user/<user>/chat-history lists the
// user's conversations page by page. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET, POST and DELETE of the account's conversation with the query's
// "number"; GET or DELETE with "id" for one message of the account.
// Attachments are served with "X-Content-Type-Options: nosniff", and as
// "Content-Disposition: attachment" unless they are PNG, JPEG, GIF or
// WebP images.
void rest_user_chat(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                    const shared_string& content_type, const shared_string& query);
// GET: the account's conversations ("page", "size", "new").
void rest_user_chat_history(http_request& c, int32_t account, const shared_string& method,
                            const shared_string& query);
// One message as a chat entry {"id","meta","dir"[,"url","content-type"]}.
shared_string chat_item_json(int32_t row, int32_t domain, int32_t account);

} // namespace pbx
