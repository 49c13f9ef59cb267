/*
 * Builds the messages that the two halves of the process exchange about a call's set-up, answers
 * and end. Each function fills a tlv_builder with tagged fields and hands the finished message to
 * a queue: out_post towards the control half, pbxsrv_post towards the server half. Nothing is kept
 * between calls, and no function here waits for an answer. Fields added directly are written even
 * when empty, while add_when_set leaves an empty one out.
 */
#include "bus/call_setup.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace pbx {

namespace call_setup_f = call_setup_fields;

namespace {

// Lets the reader take a missing tag to mean that the value is not set. Using it for a field that
// the reader expects in each message would change that message's layout.
void add_when_set(tlv_builder& b, int tag, const shared_string& value)
{
    if (!value.empty())
        b.add(tag, value);
}

} // namespace

// ---- server half ----

void post_authenticate(const new_call_report& r)
{
    // The whole INVITE travels in this message, so its length is added to the allowance for the
    // other fields: an INVITE of 1200 bytes gives 1456.
    tlv_builder b(256 + r.received.length());
    b.add_int(tag_reference, r.port);
    b.add(call_setup_f::tag_from, r.from);
    b.add(call_setup_f::tag_to, r.to);
    b.add(call_setup_f::tag_called, r.called);
    b.add(call_setup_f::tag_source_text, r.source_text);
    b.add(call_setup_f::tag_connection, r.connection);
    add_when_set(b, call_setup_f::tag_trunk, r.trunk);
    add_when_set(b, call_setup_f::tag_preferred, r.preferred_identity);
    add_when_set(b, call_setup_f::tag_registration, r.registration);
    add_when_set(b, call_setup_f::tag_asserted, r.asserted_identity);
    add_when_set(b, call_setup_f::tag_remote_party_id, r.remote_party_id);
    b.add(call_setup_f::tag_received, r.received);
    // The source goes out twice: as one text in tag_source_text, and here as separate address and
    // port, so the reader need not take the text apart.
    b.add(tag_address, r.source.address);
    b.add_int(tag_port, r.source.port);
    out_post(b.message(to_control::authenticate));
}

void post_incoming_call(const new_call_report& r)
{
    tlv_builder b(512);
    b.add_int(tag_reference, r.port);
    b.add(call_setup_f::tag_call_id, r.call_id);
    b.add(call_setup_f::tag_from, r.from);
    b.add(call_setup_f::tag_to, r.to);
    b.add(call_setup_f::tag_contact, r.contact);
    b.add(call_setup_f::tag_called, r.called);
    b.add(call_setup_f::tag_source_text, r.source_text);
    b.add(call_setup_f::tag_connection, r.connection);
    // Written without a check, so a report whose codec was not set carries the default of -1.
    b.add_int(call_setup_f::tag_codec, r.codec);
    add_when_set(b, call_setup_f::tag_trunk, r.trunk);
    add_when_set(b, call_setup_f::tag_replaces, r.replaces);
    add_when_set(b, call_setup_f::tag_preferred, r.preferred_identity);
    add_when_set(b, call_setup_f::tag_registration, r.registration);
    // The tag's presence is the signal: a call without privacy has no such field, not one that
    // says "false".
    if (r.privacy)
        b.add(call_setup_f::tag_privacy, "true");
    add_when_set(b, call_setup_f::tag_alerting, r.auto_answer);
    add_when_set(b, call_setup_f::tag_asserted, r.asserted_identity);
    add_when_set(b, call_setup_f::tag_remote_party_id, r.remote_party_id);
    add_when_set(b, call_setup_f::tag_diversion, r.diversion);
    // Repeats one tag for each entry, in the order of the list, so the order of the diversions
    // survives. An empty list adds no field.
    for (const shared_string& h : r.history)
        b.add(call_setup_f::tag_history, h);
    out_post(b.message(to_control::incoming_call));
}

void post_dialog_allocated(const shared_string& call_id, int32_t port)
{
    // Has no tag_reference. Call-ID and port travel side by side under tags of their own, which
    // lets the reader match the port to the dialog it asked for by Call-ID.
    tlv_builder b;
    b.add(call_setup_f::tag_allocated_call_id, call_id);
    b.add_int(call_setup_f::tag_allocated_port, port);
    out_post(b.message(to_control::dialog_allocated));
}

void post_hangup(int32_t port, const shared_string& reason, const shared_string& report)
{
    tlv_builder b(64 + report.length());
    b.add_int(tag_reference, port);
    b.add(call_setup_f::tag_hangup_reason, reason);
    b.add(call_setup_f::tag_report, report);
    out_post(b.message(to_control::hangup));
}

void post_hangup_reference(const shared_string& reference, const shared_string& reason)
{
    // Here tag_reference holds a text, where post_hangup writes a port number under the same tag
    // and message type. The reader has to cope with both.
    tlv_builder b(64 + reference.length());
    b.add(tag_reference, reference);
    b.add(call_setup_f::tag_hangup_reason, reason);
    // The empty report is written on purpose, so both forms of the hangup message have the same
    // three fields.
    b.add(call_setup_f::tag_report, shared_string());
    out_post(b.message(to_control::hangup));
}

void post_leg_response(int32_t port, int32_t status, const shared_string& reason, uint32_t cseq,
                       const shared_string& method, const shared_string& direction, const shared_string& contact,
                       bool has_sdp)
{
    // Tags of message 22.
    constexpr int leg_tag_status = 26;
    // These numbers are local and not in call_setup_fields, so the reader of the message has to be
    // changed along with them.
    constexpr int leg_tag_reason = 51;
    constexpr int leg_tag_has_sdp = 58;
    constexpr int leg_tag_method = 75;
    constexpr int leg_tag_contact = 110;
    constexpr int leg_tag_direction = 135;
    tlv_builder b(128 + reason.length() + contact.length());
    b.add_int(tag_reference, port);
    b.add_int(leg_tag_status, status);
    // Widening to 64 bits keeps large unsigned numbers positive: 4294967295 stays as it is, where
    // a signed 32-bit value would turn it into -1.
    b.add_int(call_setup_f::tag_report_cseq, int64_t(cseq));
    b.add(leg_tag_reason, reason);
    b.add_flag(leg_tag_has_sdp, has_sdp);
    b.add(leg_tag_method, method);
    b.add(leg_tag_contact, contact);
    b.add(leg_tag_direction, direction);
    out_post(b.message(to_control::leg_response));
}

void post_refer(int32_t port, const shared_string& refer_to, const shared_string& referred_by,
                const shared_string& user_agent, uint32_t cseq)
{
    tlv_builder b(128);
    b.add_int(call_setup_f::tag_report_cseq, int64_t(cseq));
    b.add_int(tag_reference, port);
    b.add(call_setup_f::tag_refer_to, refer_to);
    b.add(call_setup_f::tag_referred_by, referred_by);
    b.add(call_setup_f::tag_user_agent, user_agent);
    out_post(b.message(to_control::refer));
}

void post_message_answered(const shared_string& call_id)
{
    tlv_builder b;
    // The reference is a Call-ID here, not a port number.
    b.add(tag_reference, call_id);
    out_post(b.message(to_control::message_answered));
}

// ---- control half ----

void post_call_authenticated(bool allowed, bool from_trunk, int32_t domain, const shared_string& reference,
                             const shared_string& allowed_addresses, const shared_string& realm,
                             const std::vector<std::pair<shared_string, shared_string>>& credentials,
                             int32_t max_duration)
{
    tlv_builder b(256);
    b.add(tag_reference, reference);
    b.add_flag(call_setup_f::tag_allowed, allowed);
    // A refusal ends after the reference and the flag, so no realm, credentials or limits go out
    // for a call that is not allowed.
    if (allowed) {
        b.add(call_setup_f::tag_allowed_addresses, allowed_addresses);
        b.add(call_setup_f::tag_realm, realm);
        for (const auto& [user, password] : credentials) {
            // User and password are paired only by their order: two accounts give user, password,
            // user, password. Both are written even when empty, as leaving one out would shift the
            // pairs after it.
            b.add(call_setup_f::tag_user, user);
            b.add(call_setup_f::tag_password, password);
        }
        // A flag here, whereas the same tag holds the trunk's text in the new-call and
        // start-dialog messages. Its meaning depends on the message type.
        b.add_flag(call_setup_f::tag_trunk, from_trunk);
        b.add_int(call_setup_f::tag_domain, domain);
        b.add_int(call_setup_f::tag_max_duration, max_duration);
    }
    pbxsrv_post(b.message(to_server::call_authenticated));
}

void post_start_dialog(const start_dialog& d)
{
    tlv_builder b(512);
    // The new dialog has no port yet, so the Call-ID serves as the reference.
    b.add(tag_reference, d.call_id);
    b.add_int(call_setup_f::tag_domain, d.domain);
    add_when_set(b, call_setup_f::tag_trunk, d.trunk);
    // The registration and the preferred identity use other tags here than in the new-call
    // messages: 115 and 102 instead of 64 and 65.
    add_when_set(b, call_setup_f::tag_registration_call_id, d.registration);
    add_when_set(b, call_setup_f::tag_calling_port, d.calling_port);
    if (d.secure)
        b.add(call_setup_f::tag_secure, "true");
    for (const auto& [user, password] : d.credentials) {
        b.add(call_setup_f::tag_user, user);
        b.add(call_setup_f::tag_password, password);
    }
    b.add(call_setup_f::tag_called, d.target);
    add_when_set(b, call_setup_f::tag_connection, d.connection);
    b.add(call_setup_f::tag_from, d.from);
    b.add(call_setup_f::tag_to, d.to);
    b.add(call_setup_f::tag_proxy, d.outbound_proxy);
    add_when_set(b, call_setup_f::tag_dialog_preferred, d.preferred_identity);
    add_when_set(b, call_setup_f::tag_asserted, d.asserted_identity);
    add_when_set(b, call_setup_f::tag_remote_party_id, d.remote_party_id);
    add_when_set(b, call_setup_f::tag_privacy, d.privacy);
    add_when_set(b, call_setup_f::tag_charging_vector, d.charging_vector);
    add_when_set(b, call_setup_f::tag_referred_by, d.referred_by);
    add_when_set(b, call_setup_f::tag_geolocation, d.geolocation);
    add_when_set(b, call_setup_f::tag_spam_score, d.spam_score);
    // The web addresses depend on the ring tone: without one they are dropped even if set, and
    // with one they are written even if empty.
    if (!d.ringtone.empty()) {
        b.add(call_setup_f::tag_alerting, d.ringtone);
        b.add(call_setup_f::tag_web_addresses, d.web_addresses);
    }
    add_when_set(b, call_setup_f::tag_diversion, d.diversion);
    for (const shared_string& h : d.history)
        b.add(call_setup_f::tag_history, h);
    if (d.follow_redirect)
        b.add(call_setup_f::tag_follow_redirect, "true");
    add_when_set(b, call_setup_f::tag_codec, d.codecs);
    // Lock and limit are passed on for each dialog, even when no codec list was given; unless the
    // caller sets them they are false and 256.
    b.add_flag(call_setup_f::tag_codec_lock, d.codec_lock);
    b.add_int(call_setup_f::tag_codec_limit, d.codec_limit);
    add_when_set(b, call_setup_f::tag_inband_dtmf, d.inband_dtmf);
    add_when_set(b, call_setup_f::tag_extra_header, d.extra_header);
    pbxsrv_post(b.message(to_server::start_dialog_set));
}

void post_start_dialog_simple(int32_t domain, const shared_string& call_id, const shared_string& target,
                              const shared_string& to, const shared_string& codecs, int32_t max_duration)
{
    // Posts the same message type as post_start_dialog, but with tag_rtp_target in place of
    // tag_called. It also carries a maximum duration, which the full form does not.
    tlv_builder b(128);
    b.add(tag_reference, call_id);
    b.add(call_setup_f::tag_rtp_target, target);
    b.add(call_setup_f::tag_to, to);
    add_when_set(b, call_setup_f::tag_codec, codecs);
    b.add_int(call_setup_f::tag_domain, domain);
    b.add_int(call_setup_f::tag_max_duration, max_duration);
    pbxsrv_post(b.message(to_server::start_dialog_set));
}

} // namespace pbx
