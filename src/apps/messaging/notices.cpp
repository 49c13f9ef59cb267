#include "apps/messaging/notices.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/attendant/attendant.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/send_email.h"
#include "net/web_client.h"
#include "presence/feature_neighbours.h"
#include "presence/live_contacts.h"
#include "presence/user_state.h"
#include "sip/name_addr.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr int msgn_setting_app_doc = 229;
constexpr int msgn_setting_recovery_duration = 120;
constexpr int msgn_setting_status_url = 300;
// 18 groups of four base64 characters: lines of 72.
constexpr int msgn_base64_groups = 18;

const char* const msgn_multipart_preamble = "This is a multi-part message in MIME format.\r\n";

// What a delivery mode allows.
struct msgn_mode {
    bool mail;
    bool sms;
};

msgn_mode msgn_mode_of(const shared_string& mode)
{
    if (mode.equals("false"))
        return {false, false};
    if (mode.equals("email"))
        return {true, false};
    if (mode.equals("sms"))
        return {false, true};
    return {true, true};
}

shared_string msgn_setting(int32_t account, const char* name) { return get_account_setting(account, shared_string(name)); }

void msgn_set(template_variables& v, const char* name, const shared_string& value) { v[shared_string(name)] = value; }

shared_string msgn_decimal(int32_t value) { return shared_string(value); }

shared_string msgn_domain_name(int32_t domain) { return tables::domains.get(domain, shared_string("name")); }

// Mails the single-part body to the account's addresses.
bool msgn_mail_user(int32_t account, const notice_text& text, mail_header_list& headers)
{
    notice_html_headers(headers, text.subject);
    notice_clean_headers(headers);
    return send_email_to_user(account, text.body, headers);
}

// The common steps of the mailbox-full and blacklist notices: expand, SMS
// and mail as the mode allows.
void msgn_account_notice(int32_t account, const char* page, const msgn_mode& mode, template_variables& v)
{
    const int32_t domain = account_domain(account);
    mail_header_list headers;
    const notice_text text = notice_expand(read_web_file(shared_string(page), domain), domain, v, page, headers);
    if (mode.sms)
        send_template_sms(account, headers, shared_string());
    if (mode.mail)
        msgn_mail_user(account, text, headers);
}

// The variables the mailbox-full, blacklist and password-reset notices
// share.
void msgn_account_variables(int32_t account, template_variables& v)
{
    msgn_set(v, "extension", account_name(account));
    msgn_set(v, "name", account_display_name(account));
    msgn_set(v, "help", ctrl_read_registry(msgn_setting_app_doc));
    msgn_set(v, "lang", get_account_web_language(account));
}

// "%d %s %s %s:%s:%s %d" without the weekday: year, month, day and time.
shared_string msgn_local_start(const shared_string& seconds, const shared_string& zone)
{
    const shared_string numeric =
        accounts_neighbours.format_local_time_numeric(uint32_t(seconds.field(0, '.').to_unsigned()), zone);
    return numeric.left(numeric.length() - 1).trim_char(' ');
}

// The multipart/related mail of the HTML body and the images of the page
// store.
void msgn_mail_with_images(int32_t account, const notice_text& text, mail_header_list& headers,
                           const string_list& images)
{
    const shared_string boundary = mime_make_boundary();
    shared_string body(msgn_multipart_preamble);
    mime_add_boundary(body, boundary);
    mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
    mime_add_part(body, shared_string("text/html;charset=\"utf-8\""), text.body, false);
    for (const shared_string& name : images) {
        shared_string modified;
        const shared_string picture = web_pages::get_file(name, modified);
        shared_string id;
        format_text(id, "<%s>", 1, format_arg_string(name));
        mime_add_boundary(body, boundary);
        mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
        mime_add_header(body, shared_string("Content-Id"), notice_header_value(id));
        mime_add_part(body, shared_string("image/png"), base64_encode(picture, msgn_base64_groups), false);
    }
    mime_end_boundary(body, boundary);
    shared_string type;
    format_text(type, "multipart/related;boundary=\"%s\"", 1, format_arg_string(boundary));
    header_list_set(shared_string("Content-Type"), type, headers, true);
    header_list_set(shared_string("Subject"), notice_header_value(text.subject), headers, false);
    notice_clean_headers(headers);
    send_email_to_user(account, body, headers);
}

} // namespace

// ---- shared helpers ----

void notice_email_source(int32_t domain, template_variables& variables)
{
    shared_string name, address;
    if (!parse_email_address(domain_email_sender(domain), name, address))
        address = shared_string();
    msgn_set(variables, "email_source", address);
    msgn_set(variables, "domain", msgn_domain_name(domain));
}

shared_string notice_header_value(const shared_string& text)
{
    if (text.find("\r") < 0 && text.find("\n") < 0)
        return text;
    shared_string out;
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) != '\r' && text.at(i) != '\n')
            out.append(text.at(i));
    return out;
}

shared_string notice_number_of(const shared_string& name_addr_text)
{
    return name_addr::from_text(name_addr_text).uri().number();
}

notice_text notice_expand(const shared_string& templ, int32_t domain, template_variables& variables,
                          const char* page, mail_header_list& headers)
{
    notice_text out;
    out.html = expand_template(templ, domain, variables, shared_string(page), headers);
    out.subject = html_title(out.html);
    out.body = base64_encode(html_char_refs(out.html), msgn_base64_groups);
    return out;
}

void notice_html_headers(mail_header_list& headers, const shared_string& subject)
{
    header_list_set(shared_string("Content-Type"), shared_string("text/html;charset=\"utf-8\""), headers, true);
    header_list_set(shared_string("Content-Transfer-Encoding"), shared_string("base64"), headers, true);
    header_list_set(shared_string("Subject"), notice_header_value(subject), headers, false);
}

void notice_clean_headers(mail_header_list& headers)
{
    for (mail_header& h : headers)
        h.second = notice_header_value(h.second);
}

void send_template_sms(int32_t account, mail_header_list& headers, const shared_string& link)
{
    if (is_extension(account) && msgn_setting(account, "sms_enabled").equals("false"))
        return;
    const shared_string sender = messaging_neighbours.sms_sender_number(account_domain(account), 0);
    if (sender.empty())
        return;
    const resultset phones = tables::cells.list(shared_string("user"), shared_string(account));
    for (auto it = headers.begin(); it != headers.end();) {
        if (!it->first.equals("sms") || it->second.empty()) {
            ++it;
            continue;
        }
        for (resultset::iterator p = phones.begin(); *p >= 0; p.next()) {
            const shared_string number = tables::cells.get(*p, shared_string("number"));
            if (link.empty())
                messaging_neighbours.jsSendSmsNoResult(sender, number, it->second);
            else
                messaging_neighbours.jsSendSmsWav(sender, number, it->second, link);
        }
        it = headers.erase(it);
    }
}

// ---- the notices ----

void email_missed_call(int32_t account, int32_t call)
{
    const int32_t domain = account_domain(account);
    shared_string address, mode, zone, language;
    if (tables::users.get(account, shared_string("type")).equals("hunts")) {
        address = tables::hunts.get(tables::users.get(account, shared_string("id")).to_int(), shared_string("email"));
        mode = shared_string("email");
        zone = db_neighbours.get_domain_timezone(domain);
        language = get_domain_web_language(domain);
    } else if (is_extension(account)) {
        address = msgn_setting(account, "email_address");
        mode = msgn_setting(account, "email_missed");
        zone = accounts_neighbours.get_account_timezone(account);
        language = get_account_web_language(account);
    }
    if ((address.empty() && mode.equals("email")) || mode.equals("false"))
        return;
    const msgn_mode allowed = msgn_mode_of(mode);

    template_variables v;
    const shared_string from = tables::cobjs.get(call, shared_string("from"));
    msgn_set(v, "from", html_escape(caller_display_text(from, domain, shared_string())));
    msgn_set(v, "to", html_escape(caller_display_text(tables::cobjs.get(call, shared_string("to")), domain,
                                                      shared_string())));
    msgn_set(v, "dest", html_escape(notice_number_of(from)));
    const shared_string started = tables::cobjs.get(call, shared_string("ss"));
    if (!started.empty())
        msgn_set(v, "start", msgn_local_start(started, zone));
    msgn_set(v, "user", msgn_decimal(account));
    msgn_set(v, "ext", account_name(account));
    msgn_set(v, "lang", language);
    notice_email_source(domain, v);
    msgn_set(v, "narrow", shared_string("true"));

    mail_header_list headers;
    const notice_text text =
        notice_expand(read_web_file(shared_string("email_missed.htm"), domain), domain, v, "email_missed.htm", headers);
    if (allowed.sms)
        send_template_sms(account, headers, shared_string());
    if (!allowed.mail || address.empty())
        return;
    const string_list images = split_list(v[shared_string("images")].trim_set(shared_string(" \t\r\n")), ' ');
    if (images.empty())
        msgn_mail_user(account, text, headers);
    else
        msgn_mail_with_images(account, text, headers, images);
}

void email_mailbox_full(int32_t account, int32_t count)
{
    if (msgn_setting(account, "email_address").empty())
        return;
    const msgn_mode mode = msgn_mode_of(msgn_setting(account, "email_mb_full"));
    if (!mode.mail && !mode.sms)
        return;
    template_variables v;
    msgn_account_variables(account, v);
    msgn_set(v, "num", msgn_decimal(count));
    notice_email_source(account_domain(account), v);
    msgn_set(v, "narrow", shared_string("true"));
    msgn_account_notice(account, "email_mb_full.htm", mode, v);
    log_call_line(account_domain(account), log_category_email, 8, "Sent mailbox full email for extension %s",
                  v[shared_string("extension")]);
}

void email_blacklist_drop(int32_t account, const shared_string& number)
{
    if (msgn_setting(account, "email_address").empty())
        return;
    const msgn_mode mode = msgn_mode_of(msgn_setting(account, "email_black_call"));
    if (!mode.mail && !mode.sms)
        return;
    template_variables v;
    msgn_account_variables(account, v);
    msgn_set(v, "num", html_escape(number));
    notice_email_source(account_domain(account), v);
    msgn_set(v, "narrow", shared_string("true"));
    msgn_account_notice(account, "email_black_call.htm", mode, v);
    log_call_line(account_domain(account), log_category_email, 8,
                  "Sent call dropped due to blacklisted number email for extension %s", v[shared_string("extension")]);
}

void email_blacklist_drop_domain(const shared_string& number, int32_t domain)
{
    const shared_string address = tables::domains.get(domain, shared_string("email_cdr"));
    if (address.empty() || tables::domains.get(domain, shared_string("email_dom_black_call")).equals("false"))
        return;
    template_variables v;
    msgn_set(v, "help", ctrl_read_registry(msgn_setting_app_doc));
    msgn_set(v, "num", html_escape(number));
    msgn_set(v, "lang", get_domain_web_language(domain));
    notice_email_source(domain, v);
    msgn_set(v, "narrow", shared_string("true"));
    mail_header_list headers;
    const notice_text text = notice_expand(read_web_file(shared_string("email_dom_black_call.htm"), domain), domain,
                                           v, "email_dom_black_call.htm", headers);
    notice_html_headers(headers, text.subject);
    notice_clean_headers(headers);
    send_email_to_address(domain, address, text.body, headers);
    log_call_line(domain, log_category_email, 8, "Sent call dropped due to blacklisted number email for domain %s",
                  v[shared_string("domain")]);
}

bool email_password_reset(int32_t account, const shared_string& code)
{
    if (msgn_setting(account, "email_address").empty())
        return false;
    const int32_t domain = account_domain(account);
    template_variables v;
    msgn_account_variables(account, v);
    msgn_set(v, "domain", msgn_domain_name(domain));
    msgn_set(v, "password", code);
    msgn_set(v, "link", mailbox_neighbours.web_base_url(domain));
    shared_string recovery = ctrl_read_registry(msgn_setting_recovery_duration);
    const int32_t seconds = recovery.trim_char(' ').empty() ? 3600 : recovery.to_int();
    msgn_set(v, "minutes", msgn_decimal(seconds / 60));
    notice_email_source(domain, v);
    msgn_set(v, "narrow", shared_string("true"));
    msgn_account_notice(account, "email_pwreset.htm", msgn_mode{true, true}, v);
    return true;
}

void email_extension_status(int32_t account, bool force)
{
    const int32_t domain = account_domain(account);
    send_user_state(account, domain);
    const shared_string mode = msgn_setting(account, "email_status");
    const bool sms = !mode.equals("false") && !mode.equals("email");
    const bool mail = !msgn_setting(account, "email_address").empty() && (!mode.equals("false") || force);
    const shared_string url = ctrl_read_registry(msgn_setting_status_url);
    if (!sms && !mail && url.empty())
        return;

    const message_counts counts = mailbox_count_messages(account);
    account_contacts live;
    get_account_contacts(live, account);

    template_variables v;
    msgn_set(v, "name", account_name(account));
    static const char* const fields[] = {"dnd", "cfr", "cfa", "cfd", "cfb", "cfn", "block_cid", "call_redial",
                                         "call_return"};
    for (const char* field : fields)
        msgn_set(v, field, msgn_setting(account, field));
    msgn_set(v, "login", shared_string(feature_neighbours.acd_agent_logged_in_any(account) ? "true" : "false"));
    msgn_set(v, "mb_timeout", has_mailbox(account) ? msgn_decimal(mailbox_timeout(account)) : shared_string());
    msgn_set(v, "cfn_timeout", msgn_decimal(cfn_timeout_of(account)));
    msgn_set(v, "registrations", msgn_decimal(live.registrations.size()));
    shared_string messages;
    format_text(messages, "%d/%d", 2, format_arg_int(counts.new_count), format_arg_int(counts.saved));
    msgn_set(v, "messages", messages);
    msgn_set(v, "user", msgn_decimal(account));
    msgn_set(v, "lang", get_account_web_language(account));
    notice_email_source(domain, v);
    msgn_set(v, "narrow", shared_string("true"));

    shared_string table, json;
    const int64_t now = ticks_now();
    for (resultset::iterator it = live.registrations.begin(); *it >= 0; it.next()) {
        const int32_t row = *it;
        if (!tables::registrations.get(row, shared_string("event")).empty())
            continue;
        const shared_string date = tables::registrations.get(row, shared_string("date"));
        const int64_t seconds = date.empty() ? 0 : counter_seconds_until(date, now);
        if (!date.empty() && seconds <= 0)
            continue;
        const shared_string adr = html_escape(tables::registrations.get(row, shared_string("adr")));
        const shared_string agent = html_escape(tables::registrations.get(row, shared_string("user_agent")));
        shared_string line;
        format_text(line, "<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n", 3, format_arg_string(adr),
                    format_arg_string(agent), format_arg_int(int32_t(seconds)));
        table.append(line);
        if (!json.empty())
            json.append(",\r\n");
        format_text(line, "{ \"contact\": %j, \"address\": %j, \"ua\": %j }", 3,
                    format_arg_string(html_escape(tables::registrations.get(row, shared_string("contact")))),
                    format_arg_string(adr), format_arg_string(agent));
        json.append(line);
    }
    account_contacts_release(live);
    msgn_set(v, "regtable", table);

    if (mail || sms) {
        shared_string modified;
        mail_header_list headers;
        const notice_text text = notice_expand(web_pages::get_file(shared_string("email_extstatus.htm"), modified, domain),
                                               domain, v, "email_extstatus.htm", headers);
        if (sms)
            send_template_sms(account, headers, shared_string());
        if (mail)
            msgn_mail_user(account, text, headers);
    }
    if (url.empty())
        return;
    const auto var = [&](const char* name) { return format_arg_string(v[shared_string(name)]); };
    shared_string report;
    format_text(report,
                "{\r\n\"action\": \"extension-status\",\r\n\"user\": %j,\r\n\"domain\": %j,\r\n\"dnd\": %j,\r\n"
                "\"cfr\": %j,\r\n\"cfa\": %j,\r\n\"cfd\": %j,\r\n\"cfb\": %j,\r\n\"cfn\": %j,\r\n"
                "\"mb_timeout\": %j,\r\n\"cfn_timeout\": %j,\r\n\"call_redial\": %j,\r\n\"call_return\": %j,\r\n"
                "\"registrations\": %j,\r\n\"messages\": %j,\r\n\"user\": %j,\r\n\"lang\": %j,\r\n"
                "\"regtable\": [ %s ]\r\n}\r\n",
                18, var("name"), format_arg_string(msgn_domain_name(domain)), var("dnd"), var("cfr"), var("cfa"),
                var("cfd"), var("cfb"), var("cfn"), var("mb_timeout"), var("cfn_timeout"), var("call_redial"),
                var("call_return"), var("registrations"), var("messages"), var("user"), var("lang"),
                format_arg_string(json));
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    webclient_request(domain, shared_string(), scheme, address, path, shared_string("POST"), report,
                      header_list(shared_string("Content-Type"), shared_string("application/json")), nullptr, 15000,
                      15000, 1, 1, 1);
}

} // namespace pbx
