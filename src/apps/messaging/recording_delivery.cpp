#include "apps/messaging/recording_delivery.h"

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/mwi.h"
#include "apps/messaging/notices.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/reports/admin_notice.h"
#include "mail/smtp/send_email.h"
#include "media/wav_files.h"
#include "net/web_client.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr int rd_setting_email_new_recording = 47;
constexpr int rd_setting_soap_mailbox_file = 184;
constexpr int rd_setting_send_recording = 211;
constexpr int rd_base64_groups = 18;

shared_string rd_column(int32_t message, const char* name) { return tables::messages.get(message, shared_string(name)); }
void rd_set(int32_t message, const char* name, const shared_string& value)
{
    tables::messages.set(message, shared_string(name), value, true, false);
}

// Whole seconds from the row's `start` to now.
shared_string rd_seconds_since_start(int32_t message)
{
    const uint64_t started = time_ms::parse(rd_column(message, "start")).value;
    const uint64_t now = time_ms::now().value;
    return shared_string(int32_t(now > started ? (now - started) / 1000 : 0));
}

bool rd_is_capture(const shared_string& file)
{
    const int n = file.length();
    return n >= 5 && file.left(5).equals("pcap/") && n >= 10 && file.right(5).equals(".pcap");
}

// The copies of a new voicemail for the accounts of one list.
void rd_copies(int32_t owner, int32_t domain, int32_t message, const shared_string& list, bool linked,
               const shared_string& delcopy, bool mail_copies)
{
    for (const shared_string& name : split_list(list, ' ')) {
        if (name.empty())
            continue;
        const int32_t target = find_account(domain, name);
        if (target <= 0 || target == owner || !is_extension(target))
            continue;
        const int32_t copy = message_add(target, message, linked, delcopy);
        if (copy <= 0)
            continue;
        if (mail_copies)
            mailbox_neighbours.voicemail_send_check(copy);
        accounts_neighbours.mwi_update(target);
    }
}

void rd_message_received(int32_t message, const shared_string& note, const shared_string& file)
{
    const int32_t owner = rd_column(message, "user").to_int();
    const int32_t domain = account_domain(owner);
    rd_set(message, "avail", shared_string("true"));
    soap_mailbox_file(domain, rd_column(message, "callid"), file, shared_string("mailbox"));
    if (rd_column(message, "when").equals("send")) {
        mailbox_neighbours.voicemail_send_check(message);
        if (tables::messages.exists(message))
            rd_set(message, "when", shared_string());
        accounts_neighbours.mwi_update(owner);
    }
    if (!tables::messages.exists(message))
        return;
    const shared_string type = rd_column(message, "type");
    if (type.equals("rec")) {
        rd_set(message, "new", shared_string("false"));
        rd_set(message, "duration", rd_seconds_since_start(message));
        if (ctrl_read_registry(rd_setting_send_recording).equals("true")) {
            mailbox_neighbours.voicemail_send_check(message);
            accounts_neighbours.mwi_update(owner);
        }
    } else if (type.equals("msg")) {
        rd_set(message, "duration", rd_seconds_since_start(message));
    } else if (type.equals("fax")) {
        fax_email(note.to_int(), message);
    } else if (type.equals("page")) {
        rd_set(message, "duration", rd_seconds_since_start(message));
        rd_set(message, "new", shared_string("to_be_played"));
        call_neighbours.hoot_play_queued(owner, 0);
    } else if (type.equals("vmail")) {
        const bool mail_copies = get_account_setting(owner, shared_string("email_address")).empty();
        rd_copies(owner, domain, message, get_account_setting(owner, shared_string("mailbox_access")), true,
                  get_account_setting(owner, shared_string("delcopies")), mail_copies);
        rd_copies(owner, domain, message, get_account_setting(owner, shared_string("mailbox_group")), false,
                  shared_string(), mail_copies);
    }
}

// The text after the first "/" up to the next one; the path without "/".
shared_string rd_shown_name(const shared_string& path)
{
    const int slash = path.find("/");
    if (slash < 0)
        return path;
    const shared_string rest = path.substr_from(slash + 1);
    const int next = rest.find("/");
    return next < 0 ? rest : rest.left(next);
}

} // namespace

void recording_received(const shared_string& note, const shared_string& file)
{
    if (rd_is_capture(file)) {
        log_call_global(log_category_general, 5, "Received PCAP file %s", file);
        return;
    }
    if (file.empty())
        return;
    table& messages = tables::messages;
    const int32_t message = messages.find(shared_string("filename"), file);
    if (message > 0) {
        rd_message_received(message, note, file);
        return;
    }
    const int32_t commented = messages.find(shared_string("comment"), file);
    if (commented > 0) {
        const shared_string target = rd_column(commented, "filename");
        wav_append(target, target, file);
        remove_file(file, true);
        rd_set(commented, "comment", shared_string());
    }
    const int32_t wiper = tables::wipers.find(shared_string("name"), file);
    if (wiper <= 0)
        return;
    if (!tables::wipers.get(wiper, shared_string("context")).equals("record"))
        return;
    const int32_t domain = tables::wipers.get(wiper, shared_string("domain")).to_int();
    const shared_string call_id = tables::wipers.get(wiper, shared_string("info"));
    tables::wipers.remove(wiper);
    soap_mailbox_file(domain, call_id, file, shared_string("record"));
    shared_string body;
    format_text(body, "The call with the Call-ID %s has been recorded. The file was written to %s.\r\n", 2,
                format_arg_string(call_id), format_arg_string(file));
    notify_admin(domain, rd_setting_email_new_recording, shared_string("Recording available"), body,
                 shared_string());
}

void fax_email(int32_t pages, int32_t message)
{
    if (!tables::messages.exists(message))
        return;
    const int32_t owner = rd_column(message, "user").to_int();
    const int32_t domain = account_domain(owner);
    const shared_string filename = rd_column(message, "filename");
    const shared_string from = rd_column(message, "from");
    const shared_string to = rd_column(message, "to");

    template_variables v;
    const auto set = [&](const char* name, const shared_string& value) { v[shared_string(name)] = value; };
    notice_email_source(domain, v);
    set("from", html_escape(caller_display_text(from, domain, shared_string())));
    set("to", html_escape(caller_display_text(to, domain, shared_string())));
    set("pages", shared_string(pages));
    set("dest", html_escape(notice_number_of(from)));
    set("did", html_escape(notice_number_of(to)));
    set("cid", html_escape(rd_column(message, "callid")));
    for (const char* code : {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        set(code, tables::domains.get(domain, shared_string(code)));
    set("user", shared_string(owner));
    set("lang", get_account_web_language(owner));
    set("narrow", shared_string("true"));

    shared_string modified;
    mail_header_list headers;
    const notice_text mail =
        notice_expand(web_pages::get_file(shared_string("email_fax.htm"), modified, domain, owner), domain, v,
                      "email_fax.htm", headers);
    send_template_sms(owner, headers, shared_string());
    header_list_set(shared_string("Subject"), notice_header_value(mail.subject), headers, false);
    notice_clean_headers(headers);

    int32_t queued = 0;
    const string_list addresses = split_list(get_account_setting(owner, shared_string("email_address")), ';');
    if (!addresses.empty()) {
        const shared_string shown = rd_shown_name(filename);
        const shared_string pdf = base64_encode(load_file(filename, true), rd_base64_groups);
        shared_string part_type, disposition;
        format_text(part_type, "application/pdf;name=\"%s\"", 1, format_arg_string(shown));
        format_text(disposition, "attachment;filename=\"%s\"", 1, format_arg_string(shown));
        for (const shared_string& entry : addresses) {
            const shared_string address = entry.trim_set(shared_string(" \t"));
            if (address.empty())
                continue;
            const shared_string boundary = mime_make_boundary();
            shared_string body("This is a multi-part message in MIME format.\r\n\r\n");
            body.reserve(body.length() + mail.body.length() + pdf.length() + 512);
            mime_add_boundary(body, boundary);
            mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
            mime_add_part(body, shared_string("text/html;charset=\"utf-8\""), mail.body, false);
            mime_add_boundary(body, boundary);
            mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
            mime_add_header(body, shared_string("Content-Disposition"), notice_header_value(disposition));
            mime_add_part(body, notice_header_value(part_type), pdf, false);
            mime_end_boundary(body, boundary);
            shared_string type;
            format_text(type, "multipart/mixed;boundary=\"%s\"", 1, format_arg_string(boundary));
            mail_header_list own = headers;
            header_list_set(shared_string("Content-Type"), type, own, true);
            queued += send_email_to_address(domain, address, body, own) ? 1 : 0;
        }
    }

    // A fax that reached no one is kept: deleting it would lose it unseen.
    if (get_account_setting(owner, shared_string("vmail_option")).equals("delete")) {
        if (queued > 0) {
            tables::messages.remove(message);
            mailbox::check_references(filename, shared_string());
            accounts_neighbours.mwi_update(owner);
        }
    } else {
        rd_set(message, "new", shared_string("false"));
        accounts_neighbours.mwi_update(owner);
    }
}

shared_string soap_mailbox_file_envelope(const shared_string& call_id, const shared_string& file,
                                         const shared_string& purpose)
{
    shared_string body;
    format_text(body, "<sns:MailboxFile><CallID>%m</CallID><File>%m</File><Purpose>%m</Purpose></sns:MailboxFile>",
                3, format_arg_string(call_id), format_arg_string(file), format_arg_string(purpose));
    return apps_neighbours.soap_wrap_envelope(body);
}

void soap_mailbox_file(int32_t domain, const shared_string& call_id, const shared_string& file,
                       const shared_string& purpose)
{
    const shared_string url = ctrl_read_registry(rd_setting_soap_mailbox_file);
    if (url.empty())
        return;
    const shared_string envelope = soap_mailbox_file_envelope(call_id, file, purpose);
    log_global_text(log_category_soap, 9, "SOAP: File written %s", url, envelope);
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    webclient_request(domain, shared_string(), scheme, address, path, shared_string("POST"), envelope,
                      header_list(shared_string("SOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n")),
                      mailbox_web_reply, 15000, 15000, 1, 1, 0);
}

} // namespace pbx
