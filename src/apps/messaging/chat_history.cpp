/*
 * Stores one incoming chat message and pushes it to the account's open websockets. A message
 * belongs to a conversation row in chist, found by sender, recipient and domain or created on
 * first contact, and becomes its own row in chat that points back to it. Both rows are written
 * before the push, so a client that follows the pushed URL at once can find the message.
 */
#include "apps/messaging/chat_history.h"

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "core/logging.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/websocket.h"

namespace pbx {

int32_t chat_add_message(int32_t account, int32_t agent, const shared_string& from, const shared_string& to,
                         const shared_string& text, const shared_string& content_type,
                         const shared_string& content)
{
    const int32_t domain = account_domain(account);
    // One reading of the clock serves both the stored JSON and the pushed frame, so a live message
    // and its reloaded copy carry the same date.
    const int64_t now = int64_t(time_ms::now().value);
    shared_string json;
    format_text(json, "{\"type\":\"text\",\"text\":%j,\"date\":%d}", 2, format_arg_string(text),
                format_arg_int64(now));

    indexed_table& chist = tables::chist;
    const shared_string domain_text(domain);
    // The direction matters: the same two parties with from and to exchanged are looked up as
    // another conversation.
    int32_t conversation = chist.find3(shared_string("n"), from, shared_string("e"), to, shared_string("d"),
                                       domain_text);
    if (conversation <= 0) {
        log_call_line(domain, log_category_app, 7, "Create new chat history for %s to %s ", from, to);
        conversation = chist.create(false);
        if (conversation <= 0)
            return 0;
        chist.set(conversation, shared_string("n"), from, false);
        chist.set(conversation, shared_string("e"), to, false);
        chist.set(conversation, shared_string("u"), shared_string(account), false);
        chist.set(conversation, shared_string("d"), domain_text, false);
    }
    // Set for old and new conversations alike: the agent of the latest message replaces the
    // earlier one, while the account in "u" stays as first stored.
    chist.set(conversation, shared_string("l"), shared_string(agent), false);
    chist.set(conversation, shared_string("r"), shared_string("true"), false);
    chist.write_row(conversation);

    if (log_enabled(log_category_app, 9)) {
        shared_string line;
        format_text(line, "Add new chat entry for %s to %s (user=%s, agent=%s)", 4, format_arg_string(from),
                    format_arg_string(to), format_arg_string(account_name(account)),
                    format_arg_string(account_name(agent)));
        log_add_message_global(0, line, json, log_category_app, 9);
    }

    indexed_table& chat = tables::chat;
    const int32_t row = chat.create(false);
    // On this failure the conversation row is already written and stays; nothing is pushed.
    if (row <= 0)
        return 0;
    chat.set(row, shared_string("r"), shared_string(conversation), false);
    chat.set(row, shared_string("i"), shared_string("in"), false);
    chat.set(row, shared_string("c"), content_type, false);
    chat.set(row, shared_string("t"), content, false);
    chat.set(row, shared_string("m"), json, false);
    chat.write_row(row);

    shared_string url;
    // Only a message with a content type gets a link, for row 17 one ending in "/chat?id=17";
    // otherwise the frame carries an empty url. The row id is needed, so this cannot move above
    // the create.
    if (!content_type.empty())
        format_text(url, "/rest/user/%r@%r/chat?id=%d", 3, format_arg_string(account_name(account)),
                    format_arg_string(domain_name(domain)), format_arg_int(row));
    shared_string frame;
    // "dest" carries the sender, not the recipient.
    format_text(frame, "{\"action\":\"chat\",\"dest\":%j,\"text\":%j,\"date\":%d,\"content-type\":%j,\"url\":%j}", 5,
                format_arg_string(from), format_arg_string(text), format_arg_int64(now),
                format_arg_string(content_type), format_arg_string(url));
    // Matches by account, so several open connections each get the frame. With none open the
    // message is still stored and its row returned.
    for_each_websocket([&](http_request& c) {
        if (c.account == account)
            c.send_websocket(websocket_text, frame);
    });
    return row;
}

} // namespace pbx
