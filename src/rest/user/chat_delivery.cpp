/*
 * Sending a message reads the body by its content type, finds or creates the sender's conversation
 * in "chist", stores the sender's copy in "chat", trims the conversation and then delivers. In a
 * local chat the receiver gets a conversation and a message copy of its own, so one side can
 * delete without touching the other. The conversation must exist before a message is stored, since
 * the message row carries its id. Columns are set first and written together by the last call. A
 * row id of 0 or less stands for failure. Only a JSON "type" of "text" is delivered; other
 * messages stay stored with the sender.
 */
#include "rest/user/chat_delivery.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/mime.h"
#include "core/random.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/url_encode.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/web_client.h"
#include "rest/neighbours.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Numbers of the settings as ctrl_read_registry takes them. An attachment to an outside number
// needs both the address and the prefix.
constexpr int chat_setting_sms_recv_prefix = 361;
constexpr int chat_setting_sms_recv_address = 362;
constexpr int chat_setting_history_length = 391;
constexpr int chat_setting_push_url = 397;
// Characters of a push token that a log line shows.
constexpr int chat_token_log_length = 8;

// Column names and values as ready-made strings, so that table calls build none. The letter r has
// two uses: in "chist" it is the "true"/"false" mark for new messages, in "chat" it is the id of
// the conversation row the message belongs to.
struct chat_names {
    shared_string n{"n"}, e{"e"}, u{"u"}, l{"l"}, d{"d"}, r{"r"};
    shared_string i{"i"}, c{"c"}, t{"t"}, p{"p"}, m{"m"};
    shared_string user{"user"}, token{"token"};
    shared_string yes{"true"};
};

// The strings are built on the first call and live until the program ends, so callers may keep the
// reference.
const chat_names& chat_col()
{
    static const chat_names names;
    return names;
}

// What a message body holds once its content type is read.
struct chat_parts {
    // The message JSON, kept as text. With an "application/json" body the three attachment members
    // below stay empty, and that is how the later steps tell a plain message from one with an
    // attachment.
    shared_string json;
    shared_string attachment_type;
    shared_string attachment;
    shared_string attachment_name;
};

// The content of one MIME part: what follows the blank line that ends its
// header block (empty when the block does not end), without the CR LF in
// front of the next delimiter, which belongs to the delimiter.
shared_string chat_part_content(const shared_string& part, shared_string& header_block)
{
    int body_at = -1;
    // A part that starts with CR LF has no headers at all: its blank line comes at once, and a
    // search for the double CR LF would miss it or hit one inside the content.
    if (part.left(2).equals("\r\n")) {
        header_block = shared_string();
        body_at = 2;
    } else {
        const int blank = part.find("\r\n\r\n");
        if (blank < 0) {
            header_block = part;
            return shared_string();
        }
        // The block keeps the CR LF of its last header line. For "Content-Type: x", CR LF, CR LF,
        // "hi" the search gives 15: the header block is the first 17 characters and the content
        // starts at 19.
        header_block = part.left(blank + 2);
        body_at = blank + 4;
    }
    shared_string content = part.substr_from(body_at);
    if (content.right(2).equals("\r\n"))
        content = content.left(content.length() - 2);
    return content;
}

// Splits the body at the boundary and sorts the parts by type: an "application/json" part becomes
// the message, another part the attachment. The order of the parts does not matter. If several
// parts of one kind come, the last one wins. Without a boundary out is left as it was.
void chat_read_multipart(const shared_string& content_type, const shared_string& body, chat_parts& out)
{
    static const shared_string blanks(" \t\r\n");
    static const shared_string header_trim(" \t");
    const int semicolon = content_type.find(";");
    // The media type in front of the first semicolon is cut off, so the parameter search sees only
    // pairs such as boundary=abc.
    const shared_string parameters = semicolon < 0 ? shared_string() : content_type.substr_from(semicolon + 1).trim_set(blanks);
    const shared_string boundary = get_list_parameter(parameters, "boundary", ';').trim_set(blanks);
    if (boundary.empty())
        return;
    for (const shared_string& part : mime_split_parts(body, boundary)) {
        shared_string headers;
        const shared_string content = chat_part_content(part, headers);
        const shared_string type = headers.get_parameter(shared_string("Content-Type"), ':', header_trim);
        // Only the text before a semicolon is compared, so "application/json; charset=utf-8"
        // counts as the message part too.
        if (type.field(0, ';').trim_set(header_trim).equals("application/json")) {
            out.json = content;
            continue;
        }
        const shared_string encoding =
            headers.get_parameter(shared_string("Content-Transfer-Encoding"), ':', header_trim);
        out.attachment_type = type;
        // The name is made here and not taken from the sender's headers, since it becomes part of
        // the address that chat_deliver_outside builds.
        out.attachment_name = random_token(16);
        // Content under another transfer encoding than "base64" is kept just as it came.
        out.attachment = encoding.equals("base64") ? base64_decode(content) : content;
    }
}

// Reads the body by its content type; false for a type that is not taken.
bool chat_read_body(const shared_string& content_type, const shared_string& body, chat_parts& out)
{
    static const shared_string blanks(" \t\r\n");
    // "Application/JSON; charset=utf-8" becomes "application/json". Only this copy is lowered:
    // chat_read_multipart gets the original value, because a boundary is case-sensitive.
    const shared_string media_type = content_type.field(0, ';').to_lower().trim_set(blanks);
    if (media_type.equals("multipart/related")) {
        chat_read_multipart(content_type, body, out);
        return true;
    }
    if (media_type.equals("application/json")) {
        out.json = body;
        return true;
    }
    return false;
}

// "@" and the account id: a local party of a conversation.
shared_string chat_account_ref(int32_t account)
{
    shared_string out;
    // Account 42 gives "@42", the form in which "chist" holds a local party in its n and e
    // columns.
    format_text(out, "@%d", 1, format_arg_int(account));
    return out;
}

// The highest "chist" row whose l is owner and whose n is other; 0 for none.
int32_t chat_last_conversation(int32_t owner, const shared_string& other)
{
    const chat_names& k = chat_col();
    const resultset rows = tables::chist.list2(k.l, shared_string(owner), k.n, other);
    resultset::iterator it = rows.end();
    // The end position lies behind the last row, so one step back reaches the highest id. In an
    // empty set there is no row to reach, and the test below turns that into 0.
    it.prev();
    return *it > 0 ? *it : 0;
}

// Marks the conversation as holding new messages. Its row is written only
// when it changed: a new row, columns set just before, or r not yet "true"
// (a file write with its sync per message of a busy conversation saved).
void chat_mark_new(int32_t conversation, bool changed)
{
    const chat_names& k = chat_col();
    indexed_table& chist = tables::chist;
    if (changed || !chist.get(conversation, k.r).equals(k.yes))
        chist.set(conversation, k.r, k.yes, true);
}

// Creates one message row, fills its columns without writing and then writes them all with a
// single write_row. The conversation id in r is the message's only link to its owner. The result
// is the new row id, or 0 if no row could be created, in which case nothing is stored.
int32_t chat_store_message(int32_t conversation, const char* direction, const shared_string& json,
                           const chat_parts& parts)
{
    const chat_names& k = chat_col();
    indexed_table& chat = tables::chat;
    const int32_t row = chat.create(false);
    if (row <= 0)
        return 0;
    chat.set(row, k.r, shared_string(conversation), false);
    chat.set(row, k.i, shared_string(direction), false);
    chat.set(row, k.c, parts.attachment_type, false);
    chat.set(row, k.t, parts.attachment, false);
    chat.set(row, k.p, parts.attachment_name, false);
    chat.set(row, k.m, json, false);
    chat.write_row(row);
    return row;
}

// Writes the text to the global log and, for a domain above 0, to that domain's log as well. Each
// log has its own level check, so one may take the line while the other does not.
void chat_log_webserver(int32_t domain, const shared_string& text)
{
    if (log_enabled(log_category_webserver, 4))
        log_add_message_global(domain, text, shared_string(), log_category_webserver, 4);
    if (domain > 0 && log_domain_enabled(domain, log_category_webserver, 4))
        log_add_message_domain(domain, text, shared_string(), log_category_webserver, 4);
}

// The receiver's side of a local text message: its conversation, its copy,
// the WebSocket event to its web clients and the pushes to its apps.
void chat_deliver_local(int32_t domain, int32_t sender, int32_t receiver, const json_value& message,
                        const chat_parts& parts)
{
    const chat_names& k = chat_col();
    indexed_table& chist = tables::chist;
    const shared_string sender_ref = chat_account_ref(sender);
    // The receiver's conversation mirrors the sender's. When account 12 writes to "@15", the
    // sender's row has l 12 and n "@15", and the row looked for here has l 15 and n "@12".
    int32_t conversation = chat_last_conversation(receiver, sender_ref);
    const bool created = conversation == 0;
    if (created) {
        conversation = chist.create(false);
        // Without a conversation the receiver gets neither copy, event nor push. The sender's copy
        // is already stored by then, and send_chat_message still returns its row.
        if (conversation <= 0)
            return;
        chist.set(conversation, k.u, shared_string(receiver), false);
        chist.set(conversation, k.l, shared_string(receiver), false);
        chist.set(conversation, k.d, shared_string(domain), false);
        chist.set(conversation, k.n, sender_ref, false);
        chist.set(conversation, k.e, sender_ref, false);
    }
    chat_mark_new(conversation, created);
    // The receiver's copy holds the parsed message written out again, while the sender's copy
    // holds the JSON text as it arrived. A row of 0 does not stop the delivery: it only leaves the
    // attachment address out of the event.
    const int32_t row = chat_store_message(conversation, "in", message.to_text(), parts);
    trim_chat_history(conversation);

    table& regs = tables::fcmregs;
    const resultset registered = regs.list(k.user, shared_string(receiver));
    // The tokens are copied out because the WebSocket round below strikes some of them before the
    // pushes go out.
    std::vector<shared_string> tokens;
    for (resultset::iterator it = registered.begin(); *it > 0; it.next())
        tokens.push_back(regs.get(*it, k.token));

    const shared_string sender_name = account_name(sender);
    const shared_string text = message.get_string("text");
    const auto date_member = message.object.find(std::string_view("date"));
    // Only a JSON number is taken as the date, with any fraction cut off. A missing date, or one
    // sent as a string, becomes 0.
    const int64_t date = message.type == json_object && date_member != message.object.end() &&
                                 date_member->second.type == json_number
                             ? int64_t(date_member->second.number)
                             : 0;
    shared_string event;
    // The object stays open here so that the attachment members can still be added; the closing
    // brace follows after them. %j writes the quotes itself.
    format_text(event, "{\"action\":\"chat\",\"dest\":%j,\"text\":%j,\"date\":%d", 3, format_arg_string(sender_name),
                format_arg_string(text), format_arg_int64(date));
    if (!parts.attachment_type.empty() && !parts.attachment.empty() && row > 0) {
        shared_string more;
        format_text(more, ",\"content-type\":%j,\"url\":%j", 2, format_arg_string(parts.attachment_type),
                    format_arg_string(chat_attachment_url(receiver, domain, row)));
        event.append(more);
    }
    event.append("}");

    for_each_websocket([&](http_request& c) {
        if (c.account != receiver)
            return;
        // An app whose token equals the registration call id of an open socket gets the event
        // there, so its token is struck and no push follows for the same message. This must be
        // finished before the push loop. erase returns the next position, hence the step forward
        // only in the other branch.
        for (auto it = tokens.begin(); it != tokens.end();) {
            if (!c.wrtc_reg_callid.empty() && it->equals(c.wrtc_reg_callid))
                it = tokens.erase(it);
            else
                ++it;
        }
        c.send_websocket(1, event);
    });
    const shared_string display = account_display_name(sender);
    for (const shared_string& token : tokens)
        send_chat_push(token, text, sender_name, display);
}

// A text message to a number, or to an account that is not an extension:
// the SMS script hook. The result is row, or 0 when the message was dropped.
int32_t chat_deliver_outside(int32_t domain, const shared_string& own, const shared_string& destination,
                             const json_value& message, const chat_parts& parts, int32_t row)
{
    // There is no sender number to send from, so the copy stored a moment ago is taken back and
    // the caller sees 0.
    if (own.empty()) {
        tables::chat.remove(row);
        return 0;
    }
    const shared_string to = to_global_number(domain, 0, destination);
    const shared_string text = message.get_string("text");
    // A message counts as plain text only if both type and content are missing. Otherwise it takes
    // the path below, where the script gets an address instead of the data.
    if (parts.attachment_type.empty() && parts.attachment.empty()) {
        if (rest_hooks.jsSendSmsNoResult)
            rest_hooks.jsSendSmsNoResult(own, to, text);
        return row;
    }
    const shared_string address = ctrl_read_registry(chat_setting_sms_recv_address);
    const shared_string prefix = ctrl_read_registry(chat_setting_sms_recv_prefix);
    // Both settings are needed to form the address. If one is missing, the stored copy is removed
    // again, as for a missing sender number.
    if (address.empty() || prefix.empty()) {
        chat_log_webserver(domain, shared_string("REST: Need address and prefix for sending MMS"));
        tables::chat.remove(row);
        return 0;
    }
    shared_string url;
    // Row 12 with an "image/png" attachment gives address/prefix/12/name.png, where name is the
    // random name stored with the message. Any other type gets the ending jpg.
    format_text(url, "%s/%s/%d/%s.%s", 5, format_arg_string(address), format_arg_string(prefix),
                format_arg_int(row), format_arg_string(parts.attachment_name),
                format_arg_string(shared_string(parts.attachment_type.equals("image/png") ? "png" : "jpg")));
    if (rest_hooks.jsSendSms)
        rest_hooks.jsSendSms(own, to, text, parts.attachment_type, url);
    return row;
}

} // namespace

// The account must be the owner of the conversation that holds the row, since rest_user_chat looks
// up the message under the account named in the path. Encoding keeps characters such as "/" or "@"
// inside a name from breaking the path apart.
shared_string chat_attachment_url(int32_t account, int32_t domain, int32_t row)
{
    shared_string url;
    format_text(url, "/rest/user/%s@%s/chat?id=%r", 3, format_arg_string(url_encode(account_name(account))),
                format_arg_string(url_encode(domain_name(domain))), format_arg_string(shared_string(row)));
    return url;
}

// Counts the conversation's messages and removes as many as exceed the limit. With 103 messages
// and a limit of 100, the three lowest row ids go. Callers run it after storing, so the new
// message is counted. A negative setting is treated as 0.
void trim_chat_history(int32_t conversation)
{
    const chat_names& k = chat_col();
    indexed_table& chat = tables::chat;
    int32_t limit = ctrl_read_registry(chat_setting_history_length).to_int();
    if (limit < 0)
        limit = 0;
    const resultset rows = chat.list(k.r, shared_string(conversation));
    int32_t excess = rows.size() - limit;
    if (excess <= 0)
        return;
    // The oldest first: the lowest row ids. The set is copied, since the
    // index's own set changes as rows go.
    std::vector<int32_t> oldest;
    oldest.reserve(size_t(excess));
    for (resultset::iterator it = rows.begin(); *it > 0 && excess > 0; it.next(), --excess)
        oldest.push_back(*it);
    for (const int32_t row : oldest)
        chat.remove(row);
}

// Builds the notification, wraps it for the relay and posts it to the "push_url" address. It
// returns nothing, so the callers do not learn whether the push arrived.
void send_chat_push(const shared_string& token, const shared_string& text, const shared_string& sender_name,
                    const shared_string& sender_display)
{
    if (token.empty())
        return;
    const shared_string url = ctrl_read_registry(chat_setting_push_url);
    if (url.empty()) {
        // No relay is built in: chat texts go to no one's service but the
        // relay this installation names.
        static bool told = false;
        // The hint is logged once per run, not per message. The flag is set only when the line is
        // really logged, so raising the log level later still brings it out.
        if (!told && log_enabled(log_category_general, 4)) {
            told = true;
            log_add_message_global(0, shared_string("Chat push skipped: no push_url set"), shared_string(),
                                   log_category_general, 4);
        }
        return;
    }
    if (log_enabled(log_category_general, 7)) {
        // The token is the app's credential toward the relay: only its
        // beginning is logged.
        shared_string shown = token.left(chat_token_log_length);
        if (token.length() > chat_token_log_length)
            shown.append("...");
        shared_string line;
        format_text(line, "Chat push from %s to token %s", 2, format_arg_string(sender_name),
                    format_arg_string(shown));
        log_add_message_global(0, line, shared_string(), log_category_general, 7);
    }
    shared_string notification;
    // The title shows the display name, while "chatdest" carries the account name, the same value
    // that the WebSocket event sends as "dest".
    format_text(notification,
                "{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"zantro\"},"
                "\"data\":{\"message\":{\"action\":\"chat\",\"chatdest\":%j}},\"to\":%j}",
                4, format_arg_string(sender_display), format_arg_string(text), format_arg_string(sender_name),
                format_arg_string(token));
    // The exchange holds no installation code.
    const shared_string code;
    shared_string body;
    // The notification goes in through %j, so "message" is a string that contains JSON, not a
    // nested object: the relay has to parse it a second time.
    format_text(body, "{\"code\":%j,\"message\":%j}", 2, format_arg_string(code), format_arg_string(notification));
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    // The body holds the token and the text: it is not logged.
    webclient_request(0, shared_string(), scheme, address, path, shared_string("POST"), body,
                      header_list(shared_string("Content-Type"), shared_string("application/json")), nullptr, 15000,
                      15000, 10, 1, 0);
}

// Checks come first and writes after: an unknown content type or a local receiver of another
// domain ends with 0 before any row is touched. From there on the sender's side is stored in full
// before delivery starts, so the delivery steps can rely on a valid row.
int32_t send_chat_message(int32_t domain, int32_t account, const shared_string& destination,
                          const shared_string& content_type, const shared_string& body)
{
    const chat_names& k = chat_col();
    chat_parts parts;
    if (!chat_read_body(content_type, body, parts))
        return 0;
    const json_value message(parts.json);
    const bool is_text = message.type == json_object && message.get_string("type").equals("text");

    // The sender's conversation.
    const bool local = destination.left(1).equals("@");
    // Stays 0 for a number, and that is what later sends the message to the script hook.
    const int32_t receiver = local ? destination.substr_from(1).to_int() : 0;
    if (local && account_domain(receiver) != domain) {
        shared_string line;
        format_text(line, "Chat message of %s to %s dropped: no account of its domain", 2,
                    format_arg_string(account_name_addr(account)), format_arg_string(destination));
        chat_log_webserver(domain, line);
        return 0;
    }
    // What the e column records as the sender's own side: "@" and the id toward a local account,
    // else the number that the hook supplies. Without that hook it stays empty, and
    // chat_deliver_outside then drops a text message.
    shared_string own;
    if (local)
        own = chat_account_ref(account);
    else if (rest_hooks.sms_sender_number)
        own = rest_hooks.sms_sender_number(account);
    const bool sender_extension = is_extension(account);
    indexed_table& chist = tables::chist;
    int32_t conversation = chat_last_conversation(account, destination);
    // A number's conversation is written each time, because e is set anew below: the sender's
    // number may differ from the last message. A known local conversation has no changed columns,
    // so only its r decides.
    const bool changed = conversation <= 0 || !local;
    if (conversation > 0) {
        if (!local) {
            chist.set(conversation, k.e, own, false);
            if (sender_extension)
                chist.set(conversation, k.l, shared_string(account), false);
        }
    } else {
        conversation = chist.create(false);
        if (conversation <= 0)
            return 0;
        chist.set(conversation, k.u, shared_string(account), false);
        if (sender_extension)
            chist.set(conversation, k.l, shared_string(account), false);
        chist.set(conversation, k.d, shared_string(domain), false);
        chist.set(conversation, k.n, destination, false);
        chist.set(conversation, k.e, own, false);
    }
    // Has to follow the column sets in both branches above, since this call writes them.
    chat_mark_new(conversation, changed);

    // The sender's copy.
    const int32_t row = chat_store_message(conversation, "out", parts.json, parts);
    if (row <= 0)
        return 0;
    trim_chat_history(conversation);

    // Messages of another type end here: the sender has its copy, and no one else is told.
    if (!is_text)
        return row;
    // A local account that is not an extension falls through to the script hook, with "@" and the
    // id as destination.
    if (receiver > 0 && is_extension(receiver)) {
        chat_deliver_local(domain, account, receiver, message, parts);
        return row;
    }
    return chat_deliver_outside(domain, own, destination, message, parts, row);
}

} // namespace pbx
