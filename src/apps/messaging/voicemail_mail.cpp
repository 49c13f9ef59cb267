#include "apps/messaging/voicemail_mail.h"

#include <map>
#include <set>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/mailbox/message_store.h"
#include "apps/messaging/neighbours.h"
#include "apps/messaging/notices.h"
#include "call/call_log.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/timeout.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/send_email.h"
#include "media/wav_files.h"
#include "net/web_client.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr int vmail_setting_key = 367;
constexpr int vmail_setting_default = 368;
constexpr int vmail_setting_transcode_url = 384;
constexpr int vmail_base64_groups = 18;

shared_string vmail_column(int32_t message, const char* name)
{
    return tables::messages.get(message, shared_string(name));
}

int32_t vmail_owner(int32_t message) { return vmail_column(message, "user").to_int(); }

// Messages waiting for their transcript, with their fallback timers, and
// those mailed without it because the answer came too late.
std::map<int32_t, timeout>& vmail_waiting()
{
    static std::map<int32_t, timeout>* map = new std::map<int32_t, timeout>;
    return *map;
}
std::set<int32_t>& vmail_given_up()
{
    static std::set<int32_t>* set = new std::set<int32_t>;
    return *set;
}

// After the transcript (or without one): the MP3 request or the mail.
void vmail_continue(int32_t message)
{
    const shared_string url = ctrl_read_registry(vmail_setting_transcode_url);
    if (url.empty()) {
        voicemail_email(message);
        return;
    }
    const int32_t domain = account_domain(vmail_owner(message));
    const std::vector<std::pair<shared_string, shared_string>> variables{
        {shared_string("domain"), tables::domains.get(domain, shared_string("name"))}};
    shared_string scheme, address, path;
    split_url(substitute_variables(url, variables), scheme, address, path);
    webclient_request(domain, shared_string(message), scheme, address, path, shared_string("POST"),
                      load_file(vmail_column(message, "filename"), true),
                      header_list(shared_string("Content-Type: audio/wav\r\n")), voicemail_mp3_answer, 15000,
                      15000, 1, 1, 0);
}

// "recordings/msg5.wav" -> "recordings/msg5.mp3"; no "." -> "mp3".
shared_string vmail_mp3_name(const shared_string& wav)
{
    for (int i = wav.length() - 1; i >= 0; --i) {
        if (wav.at(i) == '.') {
            shared_string out = wav.left(i + 1);
            out.append("mp3");
            return out;
        }
    }
    return shared_string("mp3");
}

// The text after the first "/" up to the next one; the path without "/".
shared_string vmail_shown_name(const shared_string& path)
{
    const int slash = path.find("/");
    if (slash < 0)
        return path;
    const shared_string rest = path.substr_from(slash + 1);
    const int next = rest.find("/");
    return next < 0 ? rest : rest.left(next);
}

// The value of the first entry named exactly name; every entry named
// exactly "Recording" or "Subject" leaves the list.
shared_string vmail_take_subject(mail_header_list& headers, const char* name)
{
    shared_string subject;
    bool found = false;
    for (auto it = headers.begin(); it != headers.end();) {
        const bool ours = it->first.equals("Recording") || it->first.equals("Subject");
        if (ours && !found && it->first.equals(name)) {
            subject = it->second.trim_set(shared_string(" \t\r\n"));
            found = true;
        }
        it = ours ? headers.erase(it) : it + 1;
    }
    return subject;
}

// The mail with the audio attached to one address; true when it was
// queued.
bool vmail_send_attached(int32_t domain, const shared_string& address, const shared_string& html_body,
                         const shared_string& audio, const shared_string& part_type,
                         const shared_string& disposition, mail_header_list headers)
{
    const shared_string boundary = mime_make_boundary();
    shared_string body("This is a multi-part message in MIME format.\r\n\r\n");
    // Room for the whole mail at once: the attachment is copied once, not
    // again at every growth of the text.
    body.reserve(body.length() + html_body.length() + audio.length() + part_type.length() + disposition.length() +
                 512);
    mime_add_boundary(body, boundary);
    mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
    mime_add_part(body, shared_string("text/html;charset=\"utf-8\""), html_body, false);
    mime_add_boundary(body, boundary);
    mime_add_header(body, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
    mime_add_header(body, shared_string("Content-Disposition"), disposition);
    mime_add_part(body, part_type, audio, false);
    mime_end_boundary(body, boundary);
    shared_string type;
    format_text(type, "multipart/mixed;boundary=\"%s\"", 1, format_arg_string(boundary));
    header_list_set(shared_string("Content-Type"), type, headers, true);
    return send_email_to_address(domain, address, body, headers);
}

} // namespace

void voicemail_send_check(int32_t message)
{
    const int32_t owner = vmail_owner(message);
    const int32_t domain = account_domain(owner);
    log_call_line(domain, log_category_app, 8, "Check for sending voicemail message");
    const shared_string dom_switch = tables::domains.get(domain, shared_string("voice2text"));
    const bool domain_on = dom_switch.equals("true") ||
                           (!dom_switch.equals("false") && !ctrl_read_registry(vmail_setting_default).equals("false"));
    const bool transcribe = !ctrl_read_registry(vmail_setting_key).empty() && domain_on &&
                            !get_account_setting(owner, shared_string("voice2text")).equals("false");
    if (!transcribe) {
        log_call_line(domain, log_category_email, 8, "Sending voicemail message");
        voicemail_after_transcript(message, shared_string());
        return;
    }
    const int32_t duration = vmail_column(message, "duration").to_int();
    if (duration > voicemail_transcribe_limit) {
        log_call_line(domain, log_category_email, 8, "Voicemail message is too long for transcription: %ds",
                      duration);
        voicemail_after_transcript(message, shared_string());
        return;
    }
    bool cut = false;
    const shared_string pcm = wav_decode_to_pcm(load_file(vmail_column(message, "filename"), true), cut);
    vmail_given_up().erase(message);
    vmail_waiting()[message].callback(ctrl_timer_queue, ticks_from_seconds(voicemail_transcript_wait),
                                      callback_argument(voicemail_transcript_overdue, message));
    messaging_neighbours.systemTranscribe(message, pcm, cut, get_account_web_language(owner),
                                          tables::domains.get(domain, shared_string("country_code")));
}

bool voicemail_transcript_pending(int32_t message) { return vmail_waiting().count(message) != 0; }

void voicemail_transcript_overdue(int32_t message)
{
    const auto it = vmail_waiting().find(message);
    if (it == vmail_waiting().end())
        return;
    it->second.clear();
    vmail_waiting().erase(it);
    vmail_given_up().insert(message);
    log_call_line(account_domain(vmail_owner(message)), log_category_email, 6,
                  "No transcript for voicemail message %d, sending it without", message);
    vmail_continue(message);
}

void voicemail_after_transcript(int32_t message, const shared_string& transcript)
{
    if (!tables::messages.exists(message))
        return;
    if (!transcript.empty())
        tables::messages.set(message, shared_string("text"), transcript, true, false);
    const auto waiting = vmail_waiting().find(message);
    if (waiting != vmail_waiting().end()) {
        waiting->second.clear();
        vmail_waiting().erase(waiting);
    } else if (vmail_given_up().erase(message) != 0) {
        return; // mailed already without it
    }
    vmail_continue(message);
}

void voicemail_mp3_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                          const shared_string& body, const header_list&)
{
    const int32_t message = context.to_int();
    if (!tables::messages.exists(message))
        return;
    if (status >= 200 && status <= 299 && !body.empty()) {
        const shared_string name = vmail_mp3_name(vmail_column(message, "filename"));
        if (save_file(body, name)) {
            tables::messages.set(message, shared_string("mp3"), name, true, false);
            log_call_line(account_domain(vmail_owner(message)), log_category_app, 6, "Wrote %d bytes for to %s",
                          body.length(), name);
        }
    }
    voicemail_email(message);
}

void voicemail_email(int32_t message)
{
    if (!tables::messages.exists(message))
        return;
    const int32_t owner = vmail_owner(message);
    const int32_t domain = account_domain(owner);
    const shared_string filename = vmail_column(message, "filename");
    const shared_string type = vmail_column(message, "type");
    const shared_string from = vmail_column(message, "from");
    const shared_string to = vmail_column(message, "to");
    const shared_string text = vmail_column(message, "text");
    const shared_string style = get_account_setting(owner, shared_string("email_vmail"));
    const shared_string option = get_account_setting(owner, shared_string("vmail_option"));

    string_list cells;
    const resultset phones = tables::cells.list(shared_string("user"), shared_string(owner));
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next())
        if (!tables::cells.get(*it, shared_string("out")).equals("false"))
            cells.push_back(global_to_local_number(domain, tables::cells.get(*it, shared_string("number"))));
    log_call_line(domain, log_category_email, 8, "Preparing to send voicemail message");

    template_variables v;
    const auto set = [&](const char* name, const shared_string& value) { v[shared_string(name)] = value; };
    notice_email_source(domain, v);
    set("from", html_escape(caller_display_text(from, domain, shared_string())));
    set("ext", account_name(owner));
    set("cell", join_list(cells, ' '));
    set("to", html_escape(account_display_name(owner)));
    set("duration", vmail_column(message, "duration"));
    set("vmail_style", style);
    set("vmail_option", option);
    set("dest", html_escape(notice_number_of(from)));
    set("did", html_escape(notice_number_of(to)));
    set("cid", html_escape(vmail_column(message, "callid")));
    set("narrow", shared_string("true"));
    for (const char* code : {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        set(code, tables::domains.get(domain, shared_string(code)));
    set("dom-adr", tables::domains.get(domain, shared_string("name")));
    set("dom-name", tables::domains.get(domain, shared_string("display")));
    set("user", shared_string(owner));
    set("lang", get_account_web_language(owner));
    set("transscript", shared_string(text.empty() ? "false" : "true"));
    set("text", html_escape(text));

    shared_string modified;
    mail_header_list headers;
    const notice_text mail = notice_expand(
        web_pages::get_file(shared_string("email_voicemail.htm"), modified, domain, owner), domain, v,
        "email_voicemail.htm", headers);
    const bool recording = type.equals("rec");
    shared_string subject = vmail_take_subject(headers, recording ? "Recording" : "Subject");
    if (subject.empty())
        subject = mail.subject;

    send_template_sms(owner, headers, message_url(domain, owner, message));
    message_action_url(domain, message, text, tables::users.get(owner, shared_string("acturl_mailbox")));
    message_action_url(domain, message, text, tables::domains.get(domain, shared_string("acturl_mailbox")));

    int32_t queued = 0;
    if (!style.equals("attach") && !recording) {
        if (!style.equals("none")) {
            notice_html_headers(headers, subject);
            notice_clean_headers(headers);
            queued += send_email_to_user(owner, mail.body, headers) ? 1 : 0;
        }
    } else {
        header_list_set(shared_string("Subject"), notice_header_value(subject), headers, false);
        notice_clean_headers(headers);
        shared_string recipients;
        if (recording)
            recipients = get_account_setting(owner, shared_string("email_recadr"));
        if (recipients.empty())
            recipients = get_account_setting(owner, shared_string("email_address"));
        const string_list addresses = split_list(recipients, ';');
        if (!addresses.empty()) {
            const shared_string mp3 = vmail_column(message, "mp3");
            const shared_string file = mp3.empty() ? filename : mp3;
            const shared_string shown = vmail_shown_name(file);
            const shared_string audio = base64_encode(load_file(file, true), vmail_base64_groups);
            shared_string part_type, disposition;
            format_text(part_type, mp3.empty() ? "audio/wav;name=\"%s\"" : "audio/mp3;name=\"%s\"", 1,
                        format_arg_string(shown));
            format_text(disposition, "attachment;filename=\"%s\"", 1, format_arg_string(shown));
            for (const shared_string& address : addresses)
                queued += vmail_send_attached(domain, address.trim_set(shared_string(" \t")), mail.body, audio,
                                              notice_header_value(part_type), notice_header_value(disposition),
                                              headers)
                              ? 1
                              : 0;
        }
    }

    if (style.equals("none"))
        return;
    if (option.equals("delete") && queued > 0) {
        message_add_attribute(message, shared_string("deleted"));
        accounts_neighbours.mwi_update(owner);
    } else if (option.equals("read")) {
        tables::messages.set(message, shared_string("new"), shared_string("false"), true, false);
        accounts_neighbours.mwi_update(owner);
    }
}

} // namespace pbx
