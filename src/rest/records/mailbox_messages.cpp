#include "rest/records/mailbox_messages.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "accounts/number_text.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/records/wave_resources.h"
#include "rest/rest_common.h"
#include "sip/name_addr.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

const char* const mailbox_list_unsupported = "REST: Unsupported call for domain admins";
const char* const mailbox_message_unsupported = "REST: Unsupported call for mailbox message retrieval";

bool mailbox_owns(int32_t account, int32_t message)
{
    return message > 0 && tables::messages.exists(message) &&
           tables::messages.get(message, shared_string("user")).to_int() == account;
}

// Digits, optionally followed by "." and digits.
bool mailbox_expiry_form(const shared_string& text)
{
    const int point = text.find(".");
    if (point < 0)
        return number_text::all_digits(text);
    return number_text::all_digits(text.left(point)) && number_text::all_digits(text.substr_from(point + 1));
}

void mailbox_log(int32_t domain, int32_t category, int level, const char* format, int32_t account)
{
    if (!server_log_on(category, domain, level))
        return;
    shared_string line;
    server_log(category, domain, level, format_text(line, format, 1, format_arg_string(account_name(account))));
}

void mailbox_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// One message as a member of the page answer.
void mailbox_list_member(shared_string& out, int32_t domain, int32_t row)
{
    table& m = tables::messages;
    const shared_string from = m.get(row, shared_string("from"));
    const name_addr parsed = name_addr::from_text(from);
    shared_string value;
    json_members(value)
        .text("start", m.get(row, shared_string("start")))
        .text("from", from)
        .text("cnam", parsed.display_name())
        .text("ani", global_to_local_number(domain, parsed.uri().number()))
        .text("duration", m.get(row, shared_string("duration")))
        .text("isnew", m.get(row, shared_string("new")))
        .text("attribute", m.get(row, shared_string("urgent")))
        .text("type", m.get(row, shared_string("type")))
        .text("text", m.get(row, shared_string("text")))
        .close();
    shared_string member;
    format_text(member, "%s%j:%s", 3, format_arg_text(out.length() > 1 ? "," : ""),
                format_arg_string(shared_string(row)), format_arg_string(value));
    out.append(member);
}

void mailbox_list(http_request& c, int32_t account, const shared_string& query)
{
    shared_string page, size;
    get_form_fields2(query, "page", page, "size", size);
    const shared_string owner(account);
    if (page.empty() && size.empty()) {
        mailbox_ok(c, shared_string(tables::messages.count(shared_string("user"), owner)));
        return;
    }
    const int64_t from = int64_t(size.to_int()) * (int64_t(page.to_int()) - 1);
    const int64_t to = int64_t(size.to_int()) * int64_t(page.to_int());
    const int32_t domain = account_domain(account);
    shared_string out("{");
    const resultset rows = tables::messages.list(shared_string("user"), owner);
    int64_t i = 0;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next(), ++i)
        if (i >= from && i < to)
            mailbox_list_member(out, domain, *it);
    out.append("}");
    mailbox_ok(c, out);
}

void mailbox_email(http_request& c, int32_t account, const shared_string& body)
{
    const json_value request(body);
    const int32_t message = request.get_string("id").to_int();
    if (!mailbox_owns(account, message)) {
        send_unsupported_call(c, mailbox_list_unsupported, account_domain(account));
        return;
    }
    if (request.type == json_object) {
        const auto email = request.object.find(shared_string("email"));
        if (email != request.object.end() && email->second.type == json_boolean && email->second.boolean &&
            rest_hooks.voicemail_email)
            rest_hooks.voicemail_email(message);
    }
    mailbox_ok(c, shared_string("true"));
}

void mailbox_download(http_request& c, int32_t account, int32_t message, const shared_string& query)
{
    const int32_t domain = account_domain(account);
    shared_string mark;
    get_form_field(query, "mark", mark);
    mailbox_log(domain, log_category_app, 7, "GET user message for %s", account);
    if (!mailbox_owns(account, message)) {
        send_unsupported_call(c, mailbox_message_unsupported, domain);
        return;
    }
    table& m = tables::messages;
    if (mark.equals("read") && m.get(message, shared_string("new")).not_equals("false")) {
        m.set(message, shared_string("new"), shared_string("false"), true, true);
        accounts_neighbours.mwi_update(account);
    }
    const shared_string file = m.get(message, shared_string("filename"));
    if (m.get(message, shared_string("type")).equals("fax")) {
        const shared_string path = usable_audio_path(file);
        c.send_rest_response(200, shared_string("Ok"), shared_string("application/pdf"),
                             path.empty() ? shared_string() : load_file(path));
        return;
    }
    if (!serve_audio_file(c, file))
        send_unsupported_call(c, mailbox_message_unsupported, domain);
}

void mailbox_delete(http_request& c, int32_t account, int32_t message)
{
    const int32_t domain = account_domain(account);
    mailbox_log(domain, log_category_app, 5, "DELETE user message for %s", account);
    if (!mailbox_owns(account, message)) {
        send_unsupported_call(c, mailbox_message_unsupported, domain);
        return;
    }
    accounts_neighbours.message_delete(message);
    accounts_neighbours.mwi_update(account);
    mailbox_ok(c, shared_string("true"));
}

} // namespace

bool message_link_valid(int32_t account, const shared_string& message, const shared_string& expiry,
                        const shared_string& signature, uint64_t now_ms)
{
    if (!number_text::all_digits(message) || !mailbox_expiry_form(expiry))
        return false;
    const shared_string password = get_account_setting(account, shared_string("web_pass"));
    if (password.empty())
        return false;
    int start = 0;
    while (signature.at(start) == '.')
        ++start;
    const shared_string digest = signature.substr_from(start).field(0, '.');
    shared_string text;
    format_text(text, "%s:%s:%s:%s", 4, format_arg_string(account_address(account)), format_arg_string(password),
                format_arg_string(message), format_arg_string(expiry));
    const shared_string expected = hex_encode(sha256(text), false);
    if (digest.length() != expected.length() || !ct_equals(digest, expected))
        return false;
    return time_ms::parse(expiry).value >= now_ms;
}

void rest_user_messages(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        mailbox_list(c, account, query);
    else if (method.equals("POST"))
        mailbox_email(c, account, body);
    else
        send_unsupported_call(c, mailbox_list_unsupported, account_domain(account));
}

void rest_user_message(http_request& c, int32_t account, const shared_string& method, const shared_string& message,
                       const shared_string& expiry, const shared_string& signature, const shared_string&,
                       const shared_string& query)
{
    if (!is_user(c, account) && !message_link_valid(account, message, expiry, signature, time_ms::now().value)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        mailbox_download(c, account, message.to_int(), query);
    else if (method.equals("DELETE"))
        mailbox_delete(c, account, message.to_int());
    else
        send_unsupported_call(c, mailbox_message_unsupported, account_domain(account));
}

} // namespace pbx
