// The requests of a call port's dialog: retransmissions and loops are
// filtered, an incoming call's requests wait until the control half has
// accepted the caller (held_requests) and taken the dialog over
// (queued_requests), sources and digests are checked, and the request is
// dispatched by its method.
#include "callport/requests.h"

#include "bus/call_setup.h"
#include "callport/audit_vq.h"
#include "callport/call_port.h"
#include "callport/midcall.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "sip/dialog_keys.h"
#include "sip/digest_auth.h"
#include "sip/packet_sending.h"
#include "sip/transactions.h"

namespace pbx {

namespace {

// Requests an incoming call keeps while the control half decides.
constexpr size_t held_request_limit = 10;
// Seconds a refused or challenged port waits for a new request.
constexpr int32_t refused_port_seconds = 10;

const shared_string requests_line_trim(" \t\r\n");

// The timer carries the slot's index, not a pointer to its record, so a timer left running would
// hit whichever call holds the slot by then.
void erase_refused_port(int32_t index) { call_port::erase_call_port(index); }

// The CSeq number a sent request went out with: its own, or, while the send
// path numbered only its copy, the one the dialog key gave it.
uint32_t sent_cseq(const call_port& port, const sip_message& sent)
{
    if (sent.cseq() != 0)
        return sent.cseq();
    const dialog_entry* entry = find_dialog_entry(port.call_id, port.local_party.tag());
    if (!entry)
        return 0;
    // next_cseq is the number the next request will get, so the last one sent had one less: with
    // next_cseq at 8 it was 7. The INVITE's number is kept apart because later requests move
    // next_cseq on.
    return sent.method.equals("INVITE") ? entry->invite_cseq : entry->next_cseq - 1;
}

// A request this port sent came back: same CSeq number, method and From tag.
bool same_sent_request(const call_port& port, const sip_message& received, const sip_message& sent)
{
    // An empty method marks a stored message as unused, so a port that has sent nothing cannot
    // match.
    if (sent.method.empty())
        return false;
    return received.method.equals(sent.method) && received.cseq() == sent_cseq(port, sent) &&
           received.from().tag().equals(sent.from().tag());
}

// Answers the request directly, outside the port's stored transactions.
void answer_directly(const sip_message& request, int code, const char* reason)
{
    sip_message response = sip_message::make_response(code, reason, request);
    send_packet(response);
}

shared_string plain_text(const name_addr& in)
{
    // Rebuilding from the URI and the display name leaves out the header's parameters, such as the
    // tag.
    name_addr out = name_addr::from_uri(in.uri());
    if (!in.display_name().empty())
        out.set_display_name(in.display_name());
    return out.to_string();
}

shared_string called_party(const sip_message& request)
{
    // P-Called-Party-ID wins over the request URI when both are there.
    const shared_string called = request.get_header("P-Called-Party-ID", shared_string());
    if (!called.empty())
        return name_addr::from_text(called).uri().to_string();
    return request.request_uri().to_string();
}

// An empty value is not zero, so a parameter without a value does not ask for auto answer.
bool is_zero(const shared_string& value) { return !value.empty() && value.is_number() && value.to_int() == 0; }

} // namespace

bool privacy_asks_for_id(const shared_string& value)
{
    // Privacy values are separated by ";" (RFC 3323); blanks separate them
    // too in what phones send.
    int from = 0;
    const int n = value.length();
    // The loop runs one step past the last character so that the final word is compared too. In
    // "user;id" the semicolon at 4 closes "user" and sets from to 5, and the end at 7 closes "id",
    // which matches.
    for (int i = 0; i <= n; ++i) {
        const char c = value.at(i);
        if (i == n || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (value.substr(from, i - from).equals("id"))
                return true;
            from = i + 1;
        }
    }
    return false;
}

// Three headers can ask for it: Alert-Info, Call-Info and Answer-Mode. Only a delay of zero counts
// in the first two, so "answer-after=0" matches and "answer-after=5" does not.
bool asks_for_auto_answer(const sip_message& request)
{
    std::vector<name_addr> entries;
    for (const shared_string& value : request.get_headers("Alert-Info", shared_string(), false))
        parse_name_addr_list(entries, value);
    for (const name_addr& entry : entries) {
        const bool alert = entry.get_parameter("info").to_lower().equals("alert-autoanswer");
        if ((alert && is_zero(entry.get_parameter("delay"))) || is_zero(entry.get_parameter("auto-answer")) ||
            is_zero(entry.get_parameter("answer-after")))
            return true;
    }
    entries.clear();
    for (const shared_string& value : request.get_headers("Call-Info", shared_string(), false))
        parse_name_addr_list(entries, value);
    for (const name_addr& entry : entries)
        if (is_zero(entry.get_parameter("auto-answer")) || is_zero(entry.get_parameter("answer-after")))
            return true;
    const shared_string mode = request.get_header("Answer-Mode", shared_string());
    // Parameters after the semicolon are cut off before the comparison, so "Auto;require" counts
    // as "auto".
    const int semicolon = mode.find(";");
    return (semicolon < 0 ? mode : mode.left(semicolon)).trim_set(requests_line_trim).to_lower().equals("auto");
}

void fill_new_call_report(const call_port& port, const sip_message& request, new_call_report& out)
{
    out.port = port.port_index;
    out.call_id = port.call_id;
    out.from = plain_text(request.from());
    out.to = plain_text(request.to());
    out.called = called_party(request);
    out.trunk = port.trunk_name;
    out.preferred_identity = request.get_header("P-Preferred-Identity", shared_string());
    out.registration = callport_neighbours.registration_of_request(request);
    out.source_text = transport_ip_port_to_string(request.transport, request.source);
    out.asserted_identity = request.get_header("P-Asserted-Identity", shared_string());
    out.remote_party_id = request.get_header("Remote-Party-ID", shared_string());
    out.received = request.text();
    out.source = request.source;
    out.connection = port.connection;
    out.contact = request.contact().empty() ? shared_string() : request.contact().front().text();
    // For post_incoming_call the offer has already been read by take_sdp; for post_authenticate it
    // has not, so the codec is then whatever the port held before.
    out.codec = port.send_codec;
    out.replaces = request.get_header("Replaces", shared_string());
    out.privacy = privacy_asks_for_id(request.get_header("Privacy", shared_string()));
    out.auto_answer = asks_for_auto_answer(request) ? shared_string("true") : shared_string();
    out.diversion = request.get_header("Diversion", shared_string());
    // The list is emptied first because the loop appends, so a report that is filled again does
    // not keep old entries.
    out.history.clear();
    for (const name_addr& h : request.history_info())
        out.history.push_back(h.text());
}

shared_string call_port::end_report(const shared_string& hangup, const shared_string& release)
{
    // Both marks are stored before the port is handed to vq_session_report, so the report is built
    // from a port that already carries them.
    hangup_reason = hangup;
    release_mark = release;
    return vq_session_report(*this);
}

// Reads the first SDP of the first body part. A message without one succeeds, while an SDP with an
// empty origin user fails, which handle_request answers with 415.
bool parse_message_sdp(call_port& port, sip_message& message, bool secure)
{
    const std::vector<sip_body_part>& body = message.body();
    if (body.empty() || body.front().sdp.empty())
        return true;
    const sdp_session& session = body.front().sdp.front();
    if (session.origin_user.empty())
        return false;
    return port.parse_sdp(session, secure);
}

bool call_port::take_sdp(sip_message& message)
{
    const std::vector<sip_body_part>& body = message.body();
    const bool has_sdp = !body.empty() && !body.front().sdp.empty();
    if (has_sdp) {
        const bool ok = parse_message_sdp(*this, message, message.transport == 3);
        // While an SDP is being relayed the request gets a 100 at once, whether or not the parse
        // succeeded. The state is tested after the parse so that a relay started by this very SDP
        // counts.
        if (message.is_request && sdp_relay_state != 0)
            answer_directly(message, 100, "Trying");
        return ok;
    }
    if (message.is_request) {
        // An INVITE without SDP leaves the offer to this side, so the remote's earlier SDP must
        // not stay in force. handle_request can take the remote's SDP from the ACK.
        if (message.method.equals("INVITE"))
            remote_sdp.reset();
        return true;
    }
    // A relayed re-INVITE was refused by this port's remote. The relay ends here and on the
    // listening ports, and the refusal goes to whichever of them still has an open INVITE.
    if (message.status >= 300 && sdp_relay_state == 2) {
        if (sip_log_on(5))
            sip_log(5, shared_string("Re-INVITE was rejected"));
        // The indexes are copied so that the walk does not depend on listen_targets staying
        // unchanged while responses are sent.
        std::vector<int32_t> others(listen_targets.begin(), listen_targets.end());
        sdp_relay_state = 0;
        if (!invite.method.empty())
            send_invite_response(message.status, message.reason);
        for (int32_t l : others) {
            call_port* other = port_at(l);
            if (!other)
                continue;
            other->sdp_relay_state = 0;
            if (!other->invite.method.empty())
                other->send_invite_response(message.status, message.reason);
        }
    }
    return true;
}

// Filters, checks and routes one request of the dialog. An incoming call's requests go to
// held_requests until authenticated is set, then to queued_requests until dialog_taken is set, and
// from then on straight to dispatch_request.
void call_port::handle_request(sip_message& received, bool replay)
{
    received.trace_received(domain_id, port_index);
    const shared_string& method = received.method;
    // A replayed request has been through this block before and is stored in invite or request;
    // running the filter again would drop it as its own retransmission.
    if (!replay) {
        learn_peer_capabilities(received);
        remote_source = received.source;
        remote_transport = received.transport;
        if (method.equals("ACK")) {
            // An ACK is never answered; one of the open INVITE may bring a
            // late answer's SDP.
            if (!invite.method.empty() && invite.cseq() == received.cseq()) {
                // Clearing the stored INVITE closes the transaction: a repeated ACK, or a CANCEL
                // that comes too late, no longer finds a match.
                invite.clear();
                take_sdp(received);
            }
            return;
        }
        if (method.equals("INVITE")) {
            // The same CSeq as the open INVITE means a retransmission. After the ACK has cleared
            // invite, this test no longer applies.
            if (!invite.method.empty() && invite.cseq() == received.cseq())
                return;
        } else if (method.equals("CANCEL")) {
            // A CANCEL carries the CSeq number of the INVITE it ends, so one that matches no open
            // INVITE is dropped unanswered.
            if (invite.method.empty() || invite.cseq() != received.cseq())
                return;
        } else if (!request.method.empty() && request.cseq() >= received.cseq()) {
            return;
        }
        if (method.equals("INVITE"))
            invite = received;
        else
            request = received;
        if (same_sent_request(*this, received, last_invite) || same_sent_request(*this, received, last_request)) {
            answer_directly(received, 482, "Loop Detected");
            return;
        }
    }

    if (authenticated || !incoming) {
        // auth_cancel and auth_bye bring those two methods into the check, but only while the
        // initial INVITE is not done or auth_all is set. An already trusted request skips it.
        const bool checked = !received.trusted && (!initial_invite_done || auth_all) && !method.equals("ACK") &&
                             (!method.equals("CANCEL") || auth_cancel) && (!method.equals("BYE") || auth_bye);
        if (checked) {
            bool refused = check_allowed_address(received, allowed_addresses);
            // The digest is asked for only when the address check did not refuse, the request is
            // still untrusted and the port has no trunk name.
            if (!refused && !received.trusted && trunk_name.empty())
                refused = check_authorization(received, nonces, realm, credentials);
            if (refused) {
                // The port waits a while for the retry, which forms its dialog
                // under a fresh local tag.
                erase_timer.callback(srv_timer_queue, ticks_from_seconds(refused_port_seconds),
                                     callback_argument(erase_refused_port, port_index));
                const shared_string old_tag = local_party.tag();
                const shared_string new_tag = random_token(10);
                // The dialog key has to move along with the tag, or a lookup under the new tag
                // would miss this dialog. Returning here also keeps a refused request from opening
                // sockets or having its SDP read.
                rekey_dialog_id(call_id, old_tag, new_tag);
                local_party.set_tag(new_tag);
                return;
            }
        }
        // An earlier refusal may have left the erase timer running; unless it is stopped, it would
        // end the accepted call. The trusted mark goes along with the copy in queued_requests, so
        // the checks are not repeated for it.
        erase_timer.clear();
        received.trusted = true;
        // The call passed: its media sockets open before its offer is read,
        // so that the offer's address finds them.
        if (incoming)
            allocate_ports();
        if (!take_sdp(received)) {
            if (log_on(5)) {
                shared_string line;
                format_text(line, "Port %d: Process sdp returned failed", 1, format_arg_int(port_index));
                log(5, line);
            }
            if (method.equals("INVITE")) {
                // Refused like any other failed INVITE: its ACK (or the time-out
                // of the answer) ends the port.
                state_code = 415;
                state_reason = "Unsupported Media Type";
                send_invite_response(415, "Unsupported Media Type");
            } else {
                send_response(415, "Unsupported Media Type", received.cseq(), received.cseq_method(),
                              shared_string(), shared_string());
            }
            return;
        }
        if (!dialog_taken) {
            // The call is reported once, with its first INVITE that passes. Later requests are
            // only queued until the dialog is taken.
            if (method.equals("INVITE") && !call_reported) {
                new_call_report report;
                fill_new_call_report(*this, received, report);
                post_incoming_call(report);
                call_reported = true;
            }
            queued_requests.push_back(received);
        } else {
            dispatch_request(received);
            // This return skips the 100 below, since dispatch_request and what it calls see to the
            // answers.
            return;
        }
    } else {
        // One question goes to the control half per call; further requests only join the queue.
        if (!auth_requested) {
            new_call_report report;
            fill_new_call_report(*this, received, report);
            post_authenticate(report);
            auth_requested = true;
        }
        held_requests.push_back(received);
        // The new request is added before the limit is tested, so the eleventh pushes out the
        // oldest, the ten newest stay, and the log line reports 11.
        if (held_requests.size() > held_request_limit) {
            if (sip_log_on(4)) {
                shared_string line;
                format_text(line, "Security has %d pending packets", 1, format_arg_int(int32_t(held_requests.size())));
                sip_log(4, line);
            }
            held_requests.erase(held_requests.begin());
        }
    }
    // One 100 is sent per use of the port, for the first request that is held or queued.
    // prepare_dialog_fields resets the mark.
    if (!trying_sent) {
        answer_directly(received, 100, "Trying");
        trying_sent = true;
    }
}

void call_port::dispatch_request(sip_message& received)
{
    const shared_string& method = received.method;
    auto answer = [&](int code, const char* reason) {
        send_response(code, reason, received.cseq(), received.method, shared_string(), shared_string());
    };
    if (method.equals("INVITE")) {
        negotiate_sdp();
    } else if (method.equals("CANCEL")) {
        // The CANCEL gets its own 200, and the INVITE it ends is answered separately with 487. If
        // the call is already connected there is nothing left to cancel, so a BYE ends it.
        answer(200, "Ok");
        if (connected_at != 0) {
            send_bye();
        } else {
            send_invite_response(487, "Request Terminated");
            state_code = 487;
        }
        post_hangup(port_index, "cancel", vq_session_report(*this));
    } else if (method.equals("BYE")) {
        // No answer is given here: the BYE is handed to media_audit with the port.
        media_audit(*this, received);
    } else if (method.equals("INFO")) {
        handle_info(*this, received);
    } else if (method.equals("REFER")) {
        // "r" and "b" are the compact SIP names of the two headers. The CSeq goes along with the
        // posted event to tell this REFER from others.
        post_refer(port_index, received.get_header("Refer-To", "r"), received.get_header("Referred-By", "b"),
                   remote_user_agent, received.cseq());
    } else if (method.equals("PRACK")) {
        answer(200, "Ok");
        const shared_string rack = received.get_header("RAck", shared_string());
        // A PRACK confirms that a reliable provisional response has arrived, so its repetition,
        // identified by the Call-ID and fields of the RAck header, can stop.
        stop_message_repetition(call_id, rack.field(1, ' ').to_unsigned(), rack.field(2, ' '));
    } else if (method.equals("UPDATE")) {
        answer_update(*this, received);
    } else if (method.equals("OPTIONS") || method.equals("NOTIFY")) {
        answer(200, "Ok");
    } else {
        answer(501, "Not Implemented");
    }
}

// ---- the SIP side of preparing and clearing a port ----

void prepare_dialog_fields(call_port& p, int32_t stage)
{
    // Stage 2 resets only the times and delays of a call. Any other stage makes the dialog fields
    // ready for a new call.
    if (stage == 2) {
        p.invite_time = 0;
        p.bye_time = 0;
        p.connected_at = 0;
        p.request_delay = -1;
        p.disconnect_delay = 0;
        return;
    }
    // Stage 1 reaches the long reset at the end of clear_dialog_fields but not the proxy, flow and
    // contact fields, which only stage 3 clears; of those, only always_proxy is reset below.
    clear_dialog_fields(p, 1);
    p.incoming = false;
    p.authenticated = false;
    p.auth_requested = false;
    p.auth_cancel = false;
    p.auth_bye = false;
    p.auth_all = false;
    p.call_reported = false;
    p.reported_at = 0;
    p.dialog_taken = false;
    p.peer_100rel = false;
    p.peer_update = false;
    p.peer_telephone_event = false;
    p.remote_codecs.clear();
    p.applied_rx_key.clear();
    p.applied_tx_key.clear();
    p.applied_tx_ssrc.clear();
    p.completed_elsewhere = false;
    p.initial_invite_done = false;
    p.invite_pending = false;
    p.ringing_received = false;
    p.ringing_without_media = false;
    p.hung_up = false;
    p.bye_reported = false;
    p.trying_sent = false;
    p.follow_redirect = false;
    p.srtp_required = false;
    p.is_webrtc = false;
    p.dtls_started = false;
    p.audit_pending = false;
    // Slot 0 is a valid port, so "no port" has to be -1.
    p.calling_port = -1;
    p.last_final_code = 0;
    p.last_final_cseq = 0;
    p.request_count = 0;
    p.transaction_lifetime = 0;
    p.rseq = 0;
    p.rseq_cseq = 0;
    p.rseq_started = false;
    p.service_fail_count = -1;
    p.progress_mark.clear();
    p.release_mark.clear();
    p.always_proxy = false;
}

void clear_dialog_fields(call_port& p, int32_t stage)
{
    if (stage == 2) {
        p.invite_time = 0;
        p.bye_time = 0;
        p.connected_at = 0;
        return;
    }
    // Stage 3 drops just the routing of the call: proxy, flow and contact.
    if (stage == 3) {
        p.outbound_proxy.clear();
        p.always_proxy = false;
        p.flow_address.clear();
        p.flow_port = 0;
        p.contact_uri = sip_uri();
        return;
    }
    // The timer knows only the slot's index; left running, it would erase the next call in this
    // slot.
    p.erase_timer.clear();
    p.asserted_identity.clear();
    p.preferred_identity.clear();
    p.remote_party_id.clear();
    p.privacy.clear();
    p.charging_vector.clear();
    p.referred_by.clear();
    p.extra_header.clear();
    p.ringtone.clear();
    p.web_addresses.clear();
    p.remote_user_agent.clear();
    p.diversion.clear();
    p.history_info.clear();
    p.in_reply_to.clear();
    p.geolocation.clear();
    p.spam_score.clear();
    p.bye_reason.clear();
    p.realm.clear();
    p.allowed_addresses.clear();
    p.credentials.clear();
    p.nonces.clear();
    p.digest = sip_auth_challenge();
    p.route_sets.clear();
    p.prack_keys.clear();
    // A default message has an empty method, which the filters in handle_request and
    // same_sent_request read as "none". A leftover INVITE could make a new call's first one look
    // like a retransmission.
    p.last_invite = sip_message();
    p.last_request = sip_message();
    p.invite = sip_message();
    p.request = sip_message();
    p.held_requests.clear();
    p.queued_requests.clear();
    p.ice_remote_ufrag.clear();
    p.ice_remote_pwd.clear();
    p.ice_local_ufrag.clear();
    p.ice_local_pwd.clear();
    p.remote_source = address_port();
    p.remote_transport = 0;
}

} // namespace pbx
