/*
 * Sends the system's own mails and text messages. An administrator notice passes a switch and an
 * hourly limit, then goes to the configured mail list, the configured SMS list and the matching
 * administrator records. Both the notices and the domain notification end in send_mail, which
 * picks the plain or the multipart helper; these look up the sender, build the headers and hand
 * over one message per valid address. The limit's counters are shared state without a lock, so
 * callers have to be serialised.
 */
#include "mail/reports/admin_notice.h"

#include <set>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "mail/neighbours.h"
#include "mail/smtp/send_email.h"

namespace pbx {

std::map<shared_string, admin_mail_counter> admin_mail_counters;
int64_t (*admin_notice_clock)() = ticks_now;

namespace {

const shared_string notice_blanks(" \t\r\n");
constexpr int64_t window_seconds = 3600;

// The sender of every mail of this part; empty (with the log line) when
// email_from holds no address.
shared_string text_mail_sender()
{
    const shared_string sender = format_email_address(ctrl_read_registry(setting_email_from));
    if (sender.empty() && email_log_on(0, 8))
        email_log(0, 8, shared_string("No from address for sending text email"));
    return sender;
}

// With the system name PBX1, the subject "CPU high" becomes "PBX1: CPU high"; without a name it
// stays as it is.
shared_string with_system_name(const shared_string& subject)
{
    const shared_string name = ctrl_read_registry(notice_setting::sys_name);
    if (name.empty())
        return subject;
    shared_string out = name;
    out.append(": ");
    out.append(subject);
    return out;
}

// One message per valid address of the ';'-separated list.
void send_to_each(const shared_string& to, const shared_string& sender, const shared_string& body,
                  const mail_header_list& headers)
{
    for (const shared_string& entry : split_words(to, ';')) {
        shared_string name, address;
        // An entry that does not parse is passed over, and the rest of the list still gets its
        // mail.
        if (!parse_email_address(entry, name, address))
            continue;
        // Rebuilt from the parsed parts, so a bare address without a name goes out in angle
        // brackets alone.
        shared_string recipient = name;
        recipient.append('<');
        recipient.append(address);
        recipient.append('>');
        send_email(0, sender, recipient, body, headers);
    }
}

// An entry of an SMS list that is an e-mail-to-SMS address: it has a
// non-empty field after its first run of at signs (leading ones skipped).
bool is_mail_entry(const shared_string& entry)
{
    const std::string_view v = view_of(entry);
    size_t i = 0;
    while (i < v.size() && v[i] == '@')
        ++i;
    i = v.find('@', i);
    if (i == std::string_view::npos)
        return false;
    while (i < v.size() && v[i] == '@')
        ++i;
    return i < v.size();
}

// Counts the notice in its type's window; false when the type's limit for
// the hour is reached.
bool within_rate_limit(const shared_string& type_name)
{
    const int64_t now = admin_notice_clock();
    auto found = admin_mail_counters.find(type_name);
    // A type's first notice opens its window with a count of 0 and is then counted by the common
    // path below.
    if (found == admin_mail_counters.end())
        found = admin_mail_counters.emplace(type_name, admin_mail_counter{0, now}).first;
    admin_mail_counter& counter = found->second;
    // Guards the division below against a frequency of 0.
    const int64_t frequency = counter_frequency > 0 ? counter_frequency : 1;
    // Adding half the frequency rounds to the nearest second. At 10 ticks per second, 36004 ticks
    // give 3600 and stay in the window, while 36005 give 3601 and start a new one.
    const int64_t elapsed = (now - counter.window_start + frequency / 2) / frequency;
    if (elapsed > window_seconds) {
        // The new window begins with this notice, not on a fixed hour.
        counter.window_start = now;
        counter.count = 0;
    }
    // Counted before the comparison: with a limit of 5 the fifth notice passes and the sixth is
    // refused. A limit of 0 refuses every notice.
    ++counter.count;
    const int32_t limit = ctrl_read_registry(notice_setting::email_rate_limit).trim_char_left(' ').to_int();
    if (counter.count <= limit)
        return true;
    if (email_log_on(0, 8)) {
        shared_string line;
        email_log(0, 8,
                  format_text(line, "Already sent %d emails within one hour for type %s", 2, format_arg_int(limit),
                              format_arg_string(type_name)));
    }
    return false;
}

// The ids of the administrators a notice of the domain reaches, ascending.
std::set<int32_t> notice_administrators(int domain)
{
    std::set<int32_t> ids;
    const shared_string own(domain);
    for (int32_t id = tables::admins.first(); id != 0; id = tables::admins.next(id)) {
        const shared_string row_domain = tables::admins.get(id, "domain");
        // A record without a domain matches whatever the argument. For domain 7 the records
        // holding "7" are added, for 0 none are, and a negative domain takes every record.
        if (row_domain.empty() || domain < 0 || (domain > 0 && row_domain.equals(own)))
            ids.insert(id);
    }
    return ids;
}

// Serves one administrator: a mail with the attachment to the address, then the phone entries one
// by one. The domain used here is the administrator's own, not that of the notice.
void notify_administrator(int32_t id, const shared_string& subject, const shared_string& body,
                          const shared_string& attachment)
{
    const shared_string email = tables::admins.get(id, "email");
    if (!email.empty())
        send_mail(email, subject, body, attachment);
    const int32_t domain = tables::admins.get(id, "domain").to_int();
    shared_string text;
    // The SMS has no subject, so the domain's display name is put in front to show where the
    // notice belongs. A mail sent to a phone entry goes without this prefix and without the
    // attachment.
    if (domain != 0 && tables::domains.exists(domain)) {
        text = tables::domains.get(domain, "display");
        if (!text.empty())
            text.append(": ");
    }
    text.append(body);
    for (const shared_string& entry : split_words(tables::admins.get(id, "phone"), ' ')) {
        if (is_mail_entry(entry))
            send_mail(entry, subject, body, shared_string());
        else
            mail_neighbours.sms_notify_numbers(domain, entry, text);
    }
}

} // namespace

// For example, "aé" is the bytes 61 C3 A9. With a limit of 2 the cut falls on A9, moves back to C3
// and leaves "a".
shared_string utf8_prefix(const shared_string& text, int limit)
{
    if (limit <= 0)
        return shared_string();
    // This return also keeps the index in the loop below inside the text, because from here on
    // limit is less than the length.
    if (text.length() <= limit)
        return text;
    int cut = limit;
    // A byte 10xxxxxx at the cut continues the character before it: that
    // character is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(text.at(cut)) & 0xC0) == 0x80)
        --cut;
    return text.left(cut);
}

void notify_admin(int domain, int type, const shared_string& subject, const shared_string& body,
                  const shared_string& attachment)
{
    // The type indexes both the settings and setting_catalogue, so the range check has to come
    // first.
    if (type < 0 || type >= setting_count)
        return;
    if (ctrl_read_registry(type).equals("false"))
        return;
    // Stands after the switch, so that a disabled type uses up none of its allowance, and before
    // the sending, so that a notice counts once however many people receive it.
    if (!within_rate_limit(shared_string(setting_catalogue[type].name)))
        return;

    send_mail(ctrl_read_registry(notice_setting::email_list_performance), subject, body, attachment);

    // The SMS path does not go through send_mail, so the system name is added to its text here.
    const shared_string name = ctrl_read_registry(notice_setting::sys_name);
    shared_string sms_text;
    if (!name.empty()) {
        sms_text = name;
        sms_text.append(": ");
    }
    sms_text.append(body);
    for (const shared_string& entry : split_words(ctrl_read_registry(notice_setting::sms_admin), ' ')) {
        // These mails end up as text messages, so subject and body are cut to 16 and 140 bytes,
        // and the subject gets no system name that would use up that space.
        if (is_mail_entry(entry))
            send_text_mail(entry, utf8_prefix(subject, 16), utf8_prefix(body, 140), shared_string("text/plain"),
                           false);
        else
            mail_neighbours.sms_notify_numbers(0, entry, sms_text);
    }

    // The set holds an id once, but it is not compared with the lists above: an address found in
    // both gets two mails.
    for (int32_t id : notice_administrators(domain))
        notify_administrator(id, subject, body, attachment);
}

// Neither the switch nor the hourly limit of notify_admin applies here. An unknown domain sends
// nothing.
void send_domain_notification(int32_t domain, const shared_string& subject, const shared_string& body)
{
    if (!tables::domains.exists(domain))
        return;
    const shared_string list = tables::domains.get(domain, "e911_emails");
    for (const shared_string& entry : split_words(list, ';')) {
        shared_string name, address;
        // Blanks and line breaks around an entry are trimmed first, so the stored list may be
        // spread over several lines.
        if (!parse_email_address(entry.trim_set(notice_blanks), name, address))
            continue;
        shared_string recipient = name;
        recipient.append('<');
        recipient.append(address);
        recipient.append('>');
        if (email_log_on(domain, 6)) {
            shared_string line;
            email_log(domain, 6,
                      format_text(line, "Sending domain notification email to %s", 1, format_arg_string(recipient)));
        }
        send_mail(recipient, subject, body, shared_string());
    }
}

void send_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
               const shared_string& attachment)
{
    // Wrapping is done just for the plain mail; in the multipart mail Base64 carries the body with
    // its line lengths unchanged.
    if (attachment.empty()) {
        send_text_mail(to, subject, wrap_text(body), shared_string("text/plain"), true);
        return;
    }
    mail_header_list headers;
    send_multipart_mail(to, subject, body, shared_string("text/plain"), attachment, shared_string("text/plain"),
                        headers);
}

void send_text_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
                    const shared_string& content_type, bool add_system_name)
{
    const shared_string sender = text_mail_sender();
    // Without a sender nothing is sent, and the caller gets no result that tells it so.
    if (sender.empty())
        return;
    mail_header_list headers;
    header_list_set("Content-Type", content_type, headers, true);
    header_list_set("Subject", add_system_name ? with_system_name(subject) : subject, headers, true);
    send_to_each(to, sender, body, headers);
}

void send_multipart_mail(const shared_string& to, const shared_string& subject, const shared_string& body,
                         const shared_string& body_type, const shared_string& attachment,
                         const shared_string& attachment_type, mail_header_list& headers)
{
    const shared_string sender = text_mail_sender();
    if (sender.empty())
        return;
    // The same boundary has to appear in the Content-Type header and between the parts, or a mail
    // reader cannot separate them.
    const shared_string boundary = mime_make_boundary();
    shared_string content_type("multipart/mixed;boundary=\"");
    content_type.append(boundary);
    content_type.append('"');

    shared_string mime("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(mime, boundary);
    // The transfer encoding belongs to the part's own header block, so it is written after the
    // boundary and before the part's content.
    mime_add_header(mime, "Content-Transfer-Encoding", "base64");
    mime_add_part(mime, body_type, base64_encode(body, 18), false);
    mime_add_boundary(mime, boundary);
    mime_add_header(mime, "Content-Transfer-Encoding", "base64");
    mime_add_part(mime, attachment_type, base64_encode(attachment, 18), false);
    mime_end_boundary(mime, boundary);

    header_list_set("Content-Type", content_type, headers, true);
    header_list_set("Subject", with_system_name(subject), headers, true);
    send_to_each(to, sender, mime, headers);
}

} // namespace pbx
