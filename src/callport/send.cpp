// Requests, answers and hangups of a call port: everything the port sends
// leaves through these operations.
#include <map>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/local_sdp.h"
#include "callport/midcall.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/regex.h"
#include "core/time_ms.h"
#include "net/web_client.h"
#include "sip/packet_sending.h"
#include "callport/siprec.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

// Requests without an answer from 180 to 299 before the next is refused.
constexpr int32_t request_limit = 20;
// Seconds of the audit after a hangup and of the forced clean-up after a
// second one.
constexpr int32_t hangup_audit_seconds = 8;
constexpr int32_t forced_cleanup_seconds = 30;

// The port's trunk allows reliable provisional answers: no trunk, no trunk
// record, or its "prack" setting on.
bool prack_allowed(const shared_string& key, const char* label)
{
    if (key.empty())
        return true;
    const trunk* record = callport_trunk(label, key);
    return !record || record->prack;
}

// The clean-up timer's expiry.
void forced_cleanup_expiry(int32_t port) { call_port::forced_cleanup(port); }

// A first RSeq: random in 1 .. 2^31 - 1.
uint32_t first_rseq()
{
    const shared_string bytes = random_bytes(4);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes.at(i));
    value &= 0x7fffffffu;
    return value == 0 ? 1 : value;
}

} // namespace

void call_port::send_request(sip_message& request)
{
    const int32_t sent_before = request_count;
    ++request_count;
    if (sent_before > request_limit) {
        if (sip_log_on(5)) {
            shared_string line;
            format_text(line, "Port %d: Too many failed requests (%d)", 2, format_arg_int(port_index),
                        format_arg_int(request_count));
            sip_log(5, line);
        }
        return;
    }

    // Identity headers, in their fixed order.
    const struct {
        const char* name;
        const shared_string& value;
    } identities[] = {
        {"P-Asserted-Identity", asserted_identity}, {"P-Preferred-Identity", preferred_identity},
        {"Remote-Party-ID", remote_party_id},       {"Privacy", privacy},
        {"P-Charging-Vector", charging_vector},
    };
    for (const auto& identity : identities)
        if (!identity.value.empty() && header_value_fits(identity.name, identity.value))
            request.add_header(identity.name, identity.value);
    if (request.method.equals("INVITE") && !referred_by.empty() && header_value_fits("Referred-By", referred_by)) {
        const bool compact = srv_read_registry(setting_callport_short_header).to_lower().equals("true");
        request.add_header(compact ? "b" : "Referred-By", referred_by);
    }
    if (!extra_header.empty() && header_value_fits("extra", extra_header)) {
        const int colon = extra_header.find(":");
        if (colon > 0)
            request.add_header(extra_header.left(colon), extra_header.substr_from(colon + 1));
    }

    // The route set of the To tag; an ACK may take the initial one.
    bool outside_dialog = false;
    auto found = route_sets.find(request.to().tag());
    if (found == route_sets.end()) {
        if (!request.method.equals("ACK"))
            return;
        found = route_sets.find(shared_string());
        if (found == route_sets.end())
            return;
        outside_dialog = true;
    }
    const std::vector<name_addr>& routes = found->second.list;
    if (routes.empty())
        return;
    request.route() = routes;
    if (routes.front().uri().has_parameter("lr")) {
        request.request_uri() = routes.back().uri();
        request.route().pop_back();
    } else {
        request.request_uri() = routes.front().uri();
        request.route().erase(request.route().begin());
        request.strict_route = true;
    }

    set_contact(request, contact_user(request.from().uri()));
    if (request.to().tag().empty() || always_proxy || outside_dialog)
        request.next_hop = outbound_proxy;
    if (!flow_address.empty() && flow_port != 0) {
        request.destination.clear();
        format_text(request.destination, "udp %s %d", 2, format_arg_string(ip_to_string(flow_address, false)),
                    format_arg_int(flow_port));
    }
    request.connection = connection;
    request.credentials = credentials;
    request.port = port_index;
    request.domain = domain_id;
    request.trunk_name = trunk_name;
    if (!digest.auth_header.empty()) {
        const shared_string value = digest.make_authorization(request.method, request.request_uri().to_string());
        if (!value.empty())
            request.add_header(digest.auth_header, value);
    }

    if (request.method.equals("INVITE")) {
        if (!last_invite.method.empty() && sip_log_on(5)) {
            shared_string line;
            format_text(line, "Port %d: Last INVITE request not finished", 1, format_arg_int(port_index));
            sip_log(5, line);
        }
        last_invite = request;
    } else if (!request.method.equals("ACK")) {
        if (!last_request.method.empty() && sip_log_on(5)) {
            shared_string line;
            format_text(line, "Port %d: Sending %s before the last request %s is finished", 3,
                        format_arg_int(port_index), format_arg_string(request.method),
                        format_arg_string(last_request.method));
            sip_log(5, line);
        }
        last_request = request;
    }
    send_packet(request);
}

void call_port::supported_list(sip_message& message) const
{
    if (prack_allowed(trunk_name, "call_port::supported_list")) {
        message.add_header("Supported", "100rel, replaces, norefersub");
        message.add_header("Allow", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    } else {
        message.add_header("Supported", "replaces, norefersub");
        message.add_header("Allow", "INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE");
    }
}

void add_ringtone_header(sip_message& invite, const shared_string& name, const shared_string& remote_user_agent,
                         const shared_string& web_addresses)
{
    std::vector<ringtone_entry> entries;
    if (callport_neighbours.ringtone_entries(name, entries)) {
        for (const ringtone_entry& entry : entries) {
            if (!entry.pattern.empty() && regex_search(remote_user_agent, entry.pattern).empty())
                continue;
            if (entry.text.empty())
                return;
            const sip_uri& to = invite.to().uri();
            std::map<shared_string, shared_string> values;
            values["from-uri"] = invite.from().uri().to_string();
            values["to-uri"] = to.to_string();
            values["domain"] = to.host().to_lower();
            values["http-adr"] = web_addresses.field(0, ' ');
            values["https-adr"] = web_addresses.field(1, ' ');
            const shared_string value = callport_neighbours.replace_placeholders(entry.text, values);
            const char* header = entry.kind == 1 ? "Call-Info" : entry.kind == 2 ? "Answer-Mode" : "Alert-Info";
            if (!has_line_break(value))
                invite.add_header(header, value);
            return;
        }
    }
    log_global_text(log_category_sip, 3, "Could not find ringtone in ringtones.xml %s", name);
}

void call_port::send_invite()
{
    const bool initial = !initial_invite_done;
    sip_message request = sip_message::make_request("INVITE", local_party, remote_party, call_id, shared_string());
    sdp_state = 3;
    local_sdp.role = "offer";
    request.body().push_back(sip_body_part(local_sdp));

    request.add_header("Allow-Events", "refer");
    supported_list(request);
    request.add_header("Accept", "application/sdp");
    const shared_string agent = user_agent();
    if (!agent.empty())
        request.add_header("User-Agent", agent);
    if (!ringtone.empty())
        add_ringtone_header(request, ringtone, remote_user_agent, web_addresses);
    if (!diversion.empty() && (trunk_name.empty() || follow_redirect) && header_value_fits("Diversion", diversion))
        request.add_header("Diversion", diversion);
    if (!spam_score.empty() && header_value_fits("X-SPAM-Score", spam_score))
        request.add_header("X-SPAM-Score", spam_score);
    if (initial && !trunk_name.empty()) {
        const trunk* record = callport_trunk("call_port::send_invite", trunk_name);
        if (record && int64_t(history_info.size()) >= int64_t(record->history_threshold)) {
            std::vector<name_addr> entries;
            for (const shared_string& entry : history_info)
                if (header_value_fits("History-Info", entry))
                    entries.push_back(name_addr::from_text(entry));
            request.history_info() = entries;
        }
    }
    if (!in_reply_to.empty() && header_value_fits("In-Reply-To", in_reply_to))
        request.add_header("In-Reply-To", in_reply_to);
    invite_pending = true;
    if (initial) {
        const int32_t seconds = srv_read_registry(setting_callport_max_ring_duration).to_int();
        if (seconds > 0)
            ring_timer.callback(srv_timer_queue, ticks_from_seconds(seconds),
                                callback_argument(call_port::ring_timeout, port_index));
    }
    request.transaction_timeout = transaction_lifetime;
    transaction_lifetime = 0;
    const shared_string metadata = recording_metadata(*this);
    if (!metadata.empty())
        request.body().push_back(sip_body_part(metadata, "application/rs-metadata+xml"));
    if (!geolocation.empty() && header_value_fits("Geolocation", geolocation)) {
        request.add_header("Geolocation", geolocation);
        request.add_header("Geolocation-Routing", "no");
    }
    initial_invite_done = true;
    prack_keys.clear();
    send_request(request);
}

void call_port::send_response(int32_t code, const shared_string& reason, uint32_t cseq, const shared_string& method,
                              const shared_string& header_name, const shared_string& header_value)
{
    if (request.method.empty() || request.cseq() != cseq || !request.cseq_method().equals(method))
        return;
    sip_message response = sip_message::make_response(code, reason, request);
    if (response.to().tag().empty() && !local_party.tag().empty())
        response.to().set_tag(local_party.tag());
    set_response_contact(response);
    const shared_string agent = user_agent();
    if (!agent.empty())
        response.add_header("User-Agent", agent);
    if (!asserted_identity.empty() && header_value_fits("P-Asserted-Identity", asserted_identity))
        response.add_header("P-Asserted-Identity", asserted_identity);
    if (!header_name.empty() && !has_line_break(header_name) && header_value_fits("extra", header_value))
        response.add_header(header_name, header_value);
    send_packet(response);
    if (code >= 200)
        request.clear();
}

void call_port::send_invite_response(int32_t code, const shared_string& reason, const sdp_session* sdp)
{
    if (invite.method.empty())
        return;
    const uint32_t cseq = invite.cseq();
    if (code >= 200 && code == last_final_code && cseq == last_final_cseq)
        return;
    last_final_code = code;
    last_final_cseq = cseq;

    sip_message response = sip_message::make_response(code, reason, invite);
    if (code != 100 && response.to().tag().empty() && !local_party.tag().empty())
        response.to().set_tag(local_party.tag());
    set_response_contact(response);
    if (sdp)
        response.body().push_back(sip_body_part(*sdp));
    supported_list(response);
    response.add_header("Allow-Events", "refer");
    response.add_header("Accept", "application/sdp");
    const shared_string agent = user_agent();
    if (!agent.empty())
        response.add_header("User-Agent", agent);
    if (!asserted_identity.empty() && header_value_fits("P-Asserted-Identity", asserted_identity))
        response.add_header("P-Asserted-Identity", asserted_identity);
    if (code > 100 && code < 200 && peer_100rel && prack_allowed(trunk_name, "call_port::send_invite_response")) {
        // Each reliable provisional answer of an INVITE has its own RSeq:
        // the peer takes a repeated one for a retransmission.
        if (!rseq_started || rseq_cseq != cseq) {
            rseq = first_rseq();
            rseq_cseq = cseq;
            rseq_started = true;
        } else {
            rseq = rseq >= 0x7fffffffu ? 1 : rseq + 1;
        }
        response.add_header("Require", "100rel");
        response.add_header("RSeq", shared_string(rseq));
    }
    response.transaction_timeout = transaction_lifetime;
    send_packet(response);
}

void call_port::answer()
{
    if (codec_list.empty())
        build_codec_list();
    if (!codec_list.empty()) {
        if (local_sdp.media.empty() || local_sdp.media.front().formats.empty())
            build_sdp(*this);
        update_port_sdp(*this);
        connected_at = ticks_now();
        return;
    }
    state_code = 415;
    state_reason = "Unsupported Media Type";
    if (log_on(5)) {
        shared_string line;
        format_text(line, "Port %d: Available codec list is empty when trying to connect", 1,
                    format_arg_int(port_index));
        log(5, line);
    }
    hangup("bye");
}

void call_port::send_bye()
{
    sip_message bye = sip_message::make_request("BYE", local_party, remote_party, call_id, "BYE");
    if (!bye_reason.empty() && header_value_fits("Reason", bye_reason))
        bye.add_header("Reason", bye_reason);
    bye_time = ticks_now();
    send_request(bye);
}

void call_port::send_info(const shared_string& body)
{
    sip_message info = sip_message::make_request("INFO", local_party, remote_party, call_id, "INFO");
    info.body().push_back(sip_body_part(body, "application/vnd.etsi.aoc+xml"));
    send_request(info);
}

void call_port::ring_timeout(int32_t port)
{
    if (call_port* p = port_at(port))
        p->hangup("timeout");
}

void call_port::hangup(const shared_string& reason)
{
    if (hung_up) {
        if (hangup_reason.equals("forced_cleanup")) {
            if (log_on(5)) {
                shared_string line;
                format_text(line, "Port %d: Port was already in state %s", 2, format_arg_int(port_index),
                            format_arg_string(hangup_reason));
                log(5, line);
            }
            return;
        }
        audit_timer.callback(srv_timer_queue, ticks_from_seconds(forced_cleanup_seconds),
                             callback_argument(forced_cleanup_expiry, port_index));
        hangup_reason = "forced_cleanup";
        if (log_on(5)) {
            shared_string line;
            format_text(line, "Port %d: 30 seconds callback set for force cleanup", 1, format_arg_int(port_index));
            log(5, line);
        }
        return;
    }
    hung_up = true;
    if (log_on(8)) {
        shared_string line;
        format_text(line, "Port %d: Send hangup with reason %s", 2, format_arg_int(port_index),
                    format_arg_string(reason));
        log(8, line);
    }
    hangup_reason = reason;
    release_mark = "OR";

    if (connected_at != 0) {
        send_bye();
    } else if (incoming) {
        send_invite_response(state_code, state_reason);
    } else if (invite_pending) {
        if (!trunk_name.empty() && request_delay == -1 && !trunk_name.equals("lo") &&
            callport_trunk("increase_service_access_fail_count", trunk_name))
            callport_neighbours.increase_service_access_fail_count(trunk_name);
        sip_message cancel = sip_message::make_request("CANCEL", local_party, remote_party, call_id, "CANCEL");
        if (completed_elsewhere)
            cancel.add_header("Reason", "SIP;cause=200;text=\"Call completed elsewhere\"");
        cancel.to().set_tag(shared_string());
        cancel.invite_transaction = true;
        send_request(cancel);
    } else if (log_on(1)) {
        shared_string line;
        format_text(line, "Port %d: Could not cancel the call", 1, format_arg_int(port_index));
        log(1, line);
    }

    send_rtcp_bye("Disconnect Call");
    local_sdp.set_audio_direction("sendrecv");
    set_rtp_timeout(hangup_audit_seconds);
}

} // namespace pbx
