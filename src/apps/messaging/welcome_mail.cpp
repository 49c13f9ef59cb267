#include "apps/messaging/welcome_mail.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/neighbours.h"
#include "apps/messaging/notices.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/send_email.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr int welc_setting_app_doc = 229;
constexpr int welc_setting_provision_domain_name = 258;
constexpr int welc_setting_http_scheme = 214;
constexpr int welc_setting_qrcode = 394;
constexpr int welc_setting_password = 395;

// The account's numbers worth showing: aliases that begin with "+" or are
// longer than five characters, in local form, in row order.
shared_string welc_numbers(int32_t account, int32_t domain)
{
    string_list numbers;
    const resultset aliases = tables::user_alias.list(shared_string("user"), shared_string(account));
    for (resultset::iterator it = aliases.begin(); *it >= 0; it.next()) {
        const shared_string name = tables::user_alias.get(*it, shared_string("name"));
        if (name.at(0) == '+' || name.length() > 5)
            numbers.push_back(global_to_local_number(domain, name));
    }
    return join_list(numbers, ' ');
}

shared_string welc_help(const char* page, const shared_string& language)
{
    return get_help_link(shared_string(page), language, true);
}

} // namespace

void email_welcome(int32_t account, const shared_string& web_address)
{
    if (get_account_setting(account, shared_string("email_address")).empty())
        return;
    const int32_t domain = account_domain(account);
    const shared_string domain_name = tables::domains.get(domain, shared_string("name"));
    const shared_string web_pass = get_account_setting(account, shared_string("web_pass"));
    // The password and the PIN are mailed only where the system allows
    // showing the password.
    const bool show_secrets = ctrl_read_registry(welc_setting_password).equals("true");
    const bool qrcode = ctrl_read_registry(welc_setting_qrcode).equals("true");

    template_variables v;
    const auto set = [&](const char* name, const shared_string& value) { v[shared_string(name)] = value; };
    const shared_string language = get_account_web_language(account);
    set("extension", account_name(account));
    set("name", account_display_name(account));
    set("domain", domain_name);
    set("lang", language);
    set("password", show_secrets ? web_pass : shared_string());
    set("pin", show_secrets ? get_account_setting(account, shared_string("mb_pin")) : shared_string());
    set("did", welc_numbers(account, domain));
    set("link", mailbox_neighbours.web_base_url(domain));
    set("help", ctrl_read_registry(welc_setting_app_doc));
    notice_email_source(domain, v);
    set("narrow", shared_string("true"));
    set("getting_start_link", welc_help("getting_start_link", language));
    set("pbx_uguide_link", welc_help("pbx_uguide_link", language));
    set("pw_pin_change_link", welc_help("pw_pin_change_link", language));
    set("qrcode", shared_string(qrcode ? "true" : "false"));
    set("showpass", shared_string(show_secrets ? "true" : "false"));

    shared_string modified;
    mail_header_list headers;
    const notice_text text = notice_expand(web_pages::get_file(shared_string("email_welcome.htm"), modified, domain),
                                           domain, v, "email_welcome.htm", headers);
    send_template_sms(account, headers, shared_string());

    shared_string picture;
    if (qrcode) {
        shared_string url = web_address;
        if (ctrl_read_registry(welc_setting_provision_domain_name).equals("true")) {
            const char* scheme = ctrl_read_registry(welc_setting_http_scheme).equals("https") ? "https" : "http";
            format_text(url, "%s://%s", 2, format_arg_text(scheme), format_arg_string(domain_name));
        }
        shared_string user, code;
        format_text(user, "%s@%s", 2, format_arg_string(account_name(account)), format_arg_string(domain_name));
        format_text(code, "{\"url\":%j,\"user\":%j,\"pass\":%j}", 3, format_arg_string(url), format_arg_string(user),
                    format_arg_string(md5_hex(web_pass)));
        picture = messaging_neighbours.jsQrcode(code);
    }
    if (picture.empty()) {
        notice_html_headers(headers, text.subject);
        notice_clean_headers(headers);
        send_email_to_user(account, text.body, headers);
        return;
    }
    const shared_string boundary = mime_make_boundary();
    shared_string body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
    mime_add_part(body, shared_string("text/html;charset=\"utf-8\""), text.body, false);
    mime_add_boundary(body, boundary);
    mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
    mime_add_header(body, shared_string("Content-Id"), shared_string("<code.png>"));
    mime_add_part(body, shared_string("image/png"), base64_encode(picture, 18), false);
    mime_end_boundary(body, boundary);
    shared_string type;
    format_text(type, "multipart/related;boundary=\"%s\"", 1, format_arg_string(boundary));
    header_list_set(shared_string("Content-Type"), type, headers, true);
    header_list_set(shared_string("Subject"), notice_header_value(text.subject), headers, true);
    notice_clean_headers(headers);
    send_email_to_user(account, body, headers);
}

} // namespace pbx
