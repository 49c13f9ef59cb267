/*
 * Each request first passes the access check; then the query's "number" is turned into the
 * conversation key that "chist" stores in its n column, and the method picks the action.
 * Conversations are looked up by owner and key together, and a single message is reached through
 * the owner of its conversation, so an account sees only its own rows. Sending is handed to
 * send_chat_message, whose row id decides the answer. The history call pages through the owner's
 * conversations and adds names to the stored keys.
 */
#include "rest/user/chat_resource.h"

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "rest/user/chat_delivery.h"
#include "rest/user/number_display_name.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr const char* chat_unsupported = "REST: Unsupported call for user chat";

struct chat_resource_names {
    shared_string n{"n"}, l{"l"}, r{"r"}, i{"i"}, c{"c"}, t{"t"}, m{"m"};
    shared_string yes{"true"}, no{"false"};
    shared_string json{"application/json"};
};

// Built once on first use and shared by the functions below.
const chat_resource_names& chat_res()
{
    static const chat_resource_names names;
    return names;
}

// Sends a finished JSON text with status 200. A failed send is answered this way too, as the body
// "false", so clients have to read the body and not just the status.
void chat_answer(http_request& c, const char* body)
{
    c.send_rest_response(200, shared_string("Ok"), chat_res().json, shared_string(body));
}

void chat_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), chat_res().json, body);
}

// The conversation key of a number: "@" and the account id for a local
// alias that the number conversion leaves without "+", else its global form.
shared_string chat_conversation_key(int32_t domain, const shared_string& number)
{
    const shared_string global = to_global_number(domain, 0, number);
    // If "40" comes back without "+" and is an alias of account 12, the key is "@12". A result
    // with "+" is never looked up as an alias. A number that is neither is used as converted.
    if (!global.left(1).equals("+")) {
        if (const int32_t local = find_account(domain, number)) {
            shared_string key;
            format_text(key, "@%d", 1, format_arg_int(local));
            return key;
        }
    }
    return global;
}

// Whether a conversation key names a party the account may write to: a
// number, or "@" and the id of an account of the domain.
bool chat_party_of_domain(const shared_string& key, int32_t domain)
{
    if (!key.left(1).equals("@"))
        return true;
    const shared_string id = key.substr_from(1);
    // The id has to pass as a number before it is converted, and the account has to be in the
    // domain. A key like "@abc" is refused.
    return id.is_number() && account_domain(id.to_int()) == domain;
}

// The log line depends on the log level; the refusal is sent in either case.
void chat_refuse_party(http_request& c, int32_t domain, int32_t account, const shared_string& key)
{
    if (server_log_on(log_category_webserver, domain, 4)) {
        shared_string line;
        format_text(line, "REST: Chat of %s to %s refused: no account of its domain", 2,
                    format_arg_string(account_name_addr(account)), format_arg_string(key));
        server_log(log_category_webserver, domain, 4, line);
    }
    send_permission_denied(c);
}

// Whether the message row belongs to the account: its conversation's l.
bool chat_message_of(int32_t row, int32_t account)
{
    const chat_resource_names& k = chat_res();
    indexed_table& chat = tables::chat;
    // The checks run from message to conversation to owner, and each row is known to exist before
    // it is read. A message row does not name its owner itself, so one whose conversation is gone
    // belongs to nobody.
    if (row <= 0 || !chat.exists(row))
        return false;
    const int32_t conversation = chat.get(row, k.r).to_int();
    return conversation > 0 && tables::chist.exists(conversation) &&
           tables::chist.get(conversation, k.l).equals(shared_string(account));
}

// The attachment of a message, served so that a sender-chosen type cannot
// run as a page of this origin.
void chat_send_attachment(http_request& c, int32_t row)
{
    const chat_resource_names& k = chat_res();
    const shared_string type = tables::chat.get(row, k.c);
    // No type means that the message was stored without an attachment.
    if (type.empty()) {
        send_not_found(c);
        return;
    }
    // Only these exact values are shown in the browser. "image/svg+xml" is left out because SVG
    // can carry script, and a value with parameters such as "image/png; x=1" does not match
    // either; both are offered as downloads.
    static const char* const inline_types[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
    bool inline_type = false;
    for (const char* allowed : inline_types)
        inline_type = inline_type || type.equals(allowed);
    // Keeps the browser from guessing another type, such as HTML, out of the content.
    shared_string headers("X-Content-Type-Options: nosniff\r\n");
    if (!inline_type)
        headers.append("Content-Disposition: attachment\r\n");
    c.send_file_content(tables::chat.get(row, k.t), type, shared_string(), headers);
}

// Answers with an array of the conversation's messages, or with the newest one alone if last is
// set. An unknown conversation gives "[]" and not an error. Fetching does not by itself mark the
// conversation as read: only read clears its mark.
void chat_get(http_request& c, int32_t domain, int32_t account, const shared_string& key, bool read, bool last)
{
    const chat_resource_names& k = chat_res();
    indexed_table& chist = tables::chist;
    const int32_t conversation = chist.find2(k.l, shared_string(account), k.n, key);
    std::string out = "[";
    if (conversation > 0) {
        if (read)
            chist.set(conversation, k.r, k.no, true);
        const resultset rows = tables::chat.list(k.r, shared_string(conversation));
        std::vector<int32_t> ids;
        if (last) {
            // Row ids rise with time, so the last row of the set is the newest message.
            resultset::iterator it = rows.end();
            it.prev();
            if (*it > 0)
                ids.push_back(*it);
        } else {
            for (resultset::iterator it = rows.begin(); *it > 0; it.next())
                ids.push_back(*it);
        }
        for (size_t n = 0; n < ids.size(); ++n) {
            if (n)
                out += ',';
            const shared_string item = chat_item_json(ids[n], domain, account);
            out.append(item.data(), size_t(item.length()));
        }
    }
    out += ']';
    chat_answer(c, shared_string(out.data(), int(out.size())));
}

// The body of the answer has three forms: false if nothing was sent, true for a message without
// attachment, and otherwise the attachment's address as a JSON string.
void chat_post(http_request& c, int32_t domain, int32_t account, const shared_string& key,
               const shared_string& content_type, const shared_string& body)
{
    const int32_t row = send_chat_message(domain, account, key, content_type, body);
    if (row <= 0) {
        chat_answer(c, "false");
        return;
    }
    if (tables::chat.get(row, chat_res().c).empty()) {
        chat_answer(c, "true");
        return;
    }
    shared_string answer;
    format_text(answer, "%j", 1, format_arg_string(chat_attachment_url(account, domain, row)));
    chat_answer(c, answer);
}

// Removes the account's own conversation with all its messages; the other party's copies hang on a
// different row and stay. The messages go first, because they can be found only through the
// conversation's id.
void chat_delete_conversation(int32_t account, const shared_string& key)
{
    const chat_resource_names& k = chat_res();
    indexed_table& chist = tables::chist;
    const int32_t conversation = chist.find2(k.l, shared_string(account), k.n, key);
    if (conversation <= 0)
        return;
    const resultset rows = tables::chat.list(k.r, shared_string(conversation));
    tables::chat.remove_rows(rows);
    chist.remove(conversation);
}

} // namespace

// "meta" is the stored message JSON as a string, so the client parses it once more. "url" and
// "content-type" appear only together, when the message has an attachment. account has to be the
// owner of the row, since the address is built from its name.
shared_string chat_item_json(int32_t row, int32_t domain, int32_t account)
{
    const chat_resource_names& k = chat_res();
    indexed_table& chat = tables::chat;
    shared_string out;
    json_members item(out);
    item.number("id", row).text("meta", chat.get(row, k.m)).text("dir", chat.get(row, k.i));
    const shared_string type = chat.get(row, k.c);
    if (!type.empty())
        item.text("url", chat_attachment_url(account, domain, row)).text("content-type", type);
    item.close();
    return out;
}

// A request that matches no branch, or whose id is not a message of the account, falls through to
// the one unsupported answer at the end. An id of someone else's message therefore looks the same
// as an id that does not exist.
void rest_user_chat(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                    const shared_string& content_type, const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    const int32_t domain = account_domain(account);
    shared_string number, id, read, last;
    get_form_fields4(query, "number", number, "id", id, "read", read, "last", last);
    const shared_string key = number.empty() ? shared_string() : chat_conversation_key(domain, number);
    // Taken from the query as it is; both uses below ask chat_message_of before they touch the
    // row.
    const int32_t row = id.to_int();

    if (method.equals("GET")) {
        if (id.empty()) {
            chat_get(c, domain, account, key, read.equals("true"), last.equals("true"));
            return;
        }
        if (chat_message_of(row, account)) {
            chat_send_attachment(c, row);
            return;
        }
    } else if (method.equals("POST") && !key.empty()) {
        // Reading and deleting touch the account's own rows only; a message
        // goes nowhere but into its own domain.
        if (!chat_party_of_domain(key, domain)) {
            chat_refuse_party(c, domain, account, key);
            return;
        }
        chat_post(c, domain, account, key, content_type, body);
        return;
    } else if (method.equals("DELETE")) {
        if (id.empty()) {
            chat_delete_conversation(account, key);
            // The answer is true even if there was no such conversation to delete.
            chat_answer(c, "true");
            return;
        }
        if (chat_message_of(row, account)) {
            // Only the one message goes; its conversation stays, even when it is now empty.
            tables::chat.remove(row);
            chat_answer(c, "true");
            return;
        }
    }
    send_unsupported_call(c, chat_unsupported, domain);
}

// Lists conversations in row order and cuts the page out of that list. An entry has the number, a
// name and the new mark, but no messages.
void rest_user_chat_history(http_request& c, int32_t account, const shared_string& method,
                            const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    const int32_t domain = account_domain(account);
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for user chat-history", domain);
        return;
    }
    const chat_resource_names& k = chat_res();
    shared_string page_text, size_text, fresh;
    get_form_fields3(query, "page", page_text, "size", size_text, "new", fresh);
    // Pages count from 1 in the query and from 0 here; anything below 1 is the first page. The
    // 64-bit type matters for the product below: a page of 2000000000 times a size of 1000 does
    // not fit in 32 bits.
    int64_t page = int64_t(page_text.to_int()) - 1;
    if (page < 0)
        page = 0;
    int64_t size = size_text.to_int();
    if (size < 1)
        size = 10;
    if (size > 1000)
        size = 1000;
    indexed_table& chist = tables::chist;
    // Any value given for "new" is compared with the r column as text: "true" lists conversations
    // with new messages, "false" those marked as read.
    const resultset rows = fresh.empty() ? chist.list(k.l, shared_string(account))
                                         : chist.list2(k.l, shared_string(account), k.r, fresh);
    // Page 3 with size 10 covers the positions 20 to 29. Earlier rows are walked over, and the
    // loop stops at 30.
    const int64_t from = page * size, to = from + size;
    std::string out = "[";
    int64_t position = 0;
    bool first = true;
    for (resultset::iterator it = rows.begin(); *it > 0 && position < to; it.next(), ++position) {
        if (position < from)
            continue;
        const shared_string n = chist.get(*it, k.n);
        shared_string number = n, name;
        // A local party is stored by id, so its current name and display name are read here and a
        // renamed account shows correctly. For a number the name comes from the address book and
        // is empty without an entry.
        if (n.left(1).equals("@")) {
            const int32_t other = n.substr_from(1).to_int();
            number = account_name(other);
            name = account_display_name(other);
        } else {
            name = number_display_name(domain, account, n, shared_string());
        }
        shared_string entry;
        json_members(entry).text("number", number).text("name", name).boolean("new", chist.get(*it, k.r).equals("true")).close();
        if (!first)
            out += ',';
        first = false;
        out.append(entry.data(), size_t(entry.length()));
    }
    out += ']';
    chat_answer(c, shared_string(out.data(), int(out.size())));
}

} // namespace pbx
