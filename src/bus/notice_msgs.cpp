/*
 * Packs SIP messages, NOTIFY requests and administrator notices into tagged fields for the other
 * half of the process, and unpacks two of these kinds on arrival. Control-half builders end in
 * pbxsrv_post, where the entry waits for the next pbxsrv_flush; server-half builders end in
 * out_post, which arms the drain itself or leaves that to out_flush at the end of a timer pass.
 * Writer and reader agree only through tag numbers, so both ends have to change together. The only
 * state kept here is the pair of counters that soap_admin_email raises.
 */
#include "bus/notice_msgs.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "net/neighbours.h"

namespace pbx {

// Atomic, so a reader can load them without holding ctrl_run_mutex. Being unsigned 32-bit, each
// wraps to 0 after 4294967295.
std::atomic<uint32_t> rtp_timeout_notices{0};
std::atomic<uint32_t> call_timeout_notices{0};

namespace {

// Compared with the index that ctrl_find_setting returns, so both must stay in step with the
// settings catalogue. If the entries moved, notices would still be delivered but counted wrongly
// or not at all.
constexpr int setting_email_rtp_timeout = 51;
constexpr int setting_email_call_timeout = 52;

namespace notice_f = notice_fields;

constexpr int tag_subject = 140;
// A tag number has meaning only within its message type: 64 is a registration here but a
// destination key in post_send_message, and 149 is a setting name below but a content type in a
// MESSAGE.
constexpr int tag_registration = 64;
constexpr int tag_authenticated = 13;
constexpr int tag_setting = 149;
constexpr int tag_domain = 43;
constexpr int tag_attachments = 12;

} // namespace

// ---- control half ----

void post_send_message(const std::set<shared_string>& keys, const shared_string& from, const shared_string& to,
                       const shared_string& call_id, const shared_string& content_type, const shared_string& body,
                       const std::map<shared_string, shared_string>& headers)
{
    tlv_builder b(from.length() + to.length() + body.length() + 128);
    // The set yields each key once, in sorted order. An empty set still posts a message, just
    // without a destination field.
    for (const shared_string& key : keys)
        b.add(notice_f::destination, key);
    b.add(notice_f::call_id, call_id);
    b.add(notice_f::from, from);
    b.add(notice_f::to, to);
    b.add(notice_f::method, "MESSAGE");
    b.add(notice_f::content_type, content_type);
    b.add(notice_f::body, body);
    // Each header gets a nested group, so a name stays tied to its value without relying on
    // position: two headers give two groups of one name and one value.
    for (const auto& [name, value] : headers) {
        tlv_builder group(name.length() + value.length() + 8);
        group.add(notice_f::header_name, name);
        group.add(notice_f::header_value, value);
        b.add(notice_f::header, group.body());
    }
    pbxsrv_post(b.message(to_server::send_message));
}

void post_send_notify(const shared_string& call_id, const shared_string& event, const shared_string& content_type,
                      const shared_string& body)
{
    tlv_builder b(call_id.length() + event.length() + content_type.length() + body.length() + 16);
    b.add(notice_f::call_id, call_id);
    b.add(notice_f::event, event);
    b.add(notice_f::content_type, content_type);
    b.add(notice_f::body, body);
    pbxsrv_post(b.message(to_server::send_notify));
}

void post_send_notify_talk(const shared_string& reference, const shared_string& event)
{
    tlv_builder b(reference.length() + event.length() + 8);
    b.add(notice_f::call_id, reference);
    b.add(notice_f::event, event);
    pbxsrv_post(b.message(to_server::send_notify_talk));
}

instant_message_fields read_instant_message(const shared_string& body)
{
    // Order in the body does not matter: a repeated tag keeps its last value, an unknown one is
    // skipped, and a missing one leaves the default, so authenticated stays false unless the
    // sender wrote it.
    instant_message_fields f;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case notice_f::from: f.from = v; break;
        case notice_f::to: f.to = v; break;
        case notice_f::content_type: f.content_type = v; break;
        case notice_f::body: f.body = v; break;
        case tag_subject: f.subject = v; break;
        case tag_registration: f.registration = v; break;
        case tag_authenticated: f.authenticated = tlv_flag(v); break;
        default: break;
        }
    });
    return f;
}

void soap_admin_email(const shared_string& body)
{
    shared_string setting, subject, text, attachments;
    int32_t domain = 0;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_setting: setting = v; break;
        case tag_domain: domain = tlv_int(v); break;
        case tag_subject: subject = v; break;
        case notice_f::body: text = v; break;
        case tag_attachments: attachments = v; break;
        default: break;
        }
    });
    // A notice without a subject, or with a setting name the catalogue does not know, ends here or
    // just below: neither delivered nor counted.
    if (subject.empty())
        return;
    const int index = ctrl_find_setting(setting);
    if (index == setting_not_found)
        return;
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(domain, index, subject, text, attachments);
    ctrl_run_mutex.must_own("soap_admin_email", 1);
    // Counts even when no notify_admin hook is set. Index 51 raises the first counter, 52 the
    // second, and other settings raise neither.
    if (index == setting_email_rtp_timeout)
        ++rtp_timeout_notices;
    else if (index == setting_email_call_timeout)
        ++call_timeout_notices;
}

// ---- server half ----

void post_instant_message(const shared_string& from, const shared_string& to, const shared_string& content_type,
                          const shared_string& body, const shared_string& subject,
                          const shared_string& registration, bool transport_authenticated)
{
    tlv_builder b(from.length() + to.length() + body.length() + subject.length() + registration.length() + 64);
    b.add(notice_f::from, from);
    b.add(notice_f::to, to);
    b.add(notice_f::content_type, content_type);
    b.add(notice_f::body, body);
    b.add(tag_subject, subject);
    b.add(tag_registration, registration);
    // Written only when true; read_instant_message takes its absence as false.
    if (transport_authenticated)
        b.add_flag(tag_authenticated, true);
    out_post(b.message(to_control::instant_message));
}

void post_admin_email(int32_t domain, const shared_string& setting, const shared_string& subject,
                      const shared_string& body, const shared_string& attachments)
{
    tlv_builder b(setting.length() + subject.length() + body.length() + attachments.length() + 32);
    b.add(tag_setting, setting);
    b.add_int(tag_domain, domain);
    b.add(tag_subject, subject);
    b.add(notice_f::body, body);
    b.add(tag_attachments, attachments);
    out_post(b.message(to_control::admin_email));
}

} // namespace pbx
