// Answers to the requests of a call port: the transactions they close, the
// marks of the first ringing answer, the media audit, and for the INVITE the
// PRACK, ACK, BYE, redirect and the report to the control half.
#include <string>

#include "bus/call_setup.h"
#include "bus/notice_msgs.h"
#include "callport/call_port.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "callport/travel.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

void log_port_line(const call_port& port, bool media, int level, const char* format)
{
    if (media ? !port.log_on(level) : !port.sip_log_on(level))
        return;
    shared_string line;
    format_text(line, format, 1, format_arg_int(port.port_index));
    if (media)
        port.log(level, line);
    else
        port.sip_log(level, line);
}

// The host of a proxy text ("sip:host:port;params", "host:port" or
// "udp host port" lines are not expected here), lower case.
shared_string proxy_host(const shared_string& proxy)
{
    if (proxy.empty())
        return shared_string();
    const shared_string lower = proxy.to_lower();
    if (lower.left(4).equals("sip:") || lower.left(5).equals("sips:"))
        return sip_uri::from_text(proxy).host().to_lower();
    shared_string host = proxy.field(0, ';');
    // "[v6]:port" keeps its brackets; "host:port" loses the port.
    if (host.at(0) != '[')
        host = host.field(0, ':');
    return host.to_lower();
}

// Whether the redirect target stays with the hosts the dialog's INVITE went
// to: the host of its request URI, of a proxy of its route set, or of the
// outbound proxy. Only then do the dialog's credentials follow it.
bool same_redirect_host(const call_port& port, const sip_uri& target)
{
    const shared_string host = target.host().to_lower();
    if (host.empty())
        return false;
    const auto found = port.route_sets.find(shared_string());
    if (found != port.route_sets.end())
        for (const name_addr& entry : found->second.list)
            if (entry.uri().host().to_lower().equals(host))
                return true;
    return proxy_host(port.outbound_proxy).equals(host);
}

// The direction of the remote's first audio section; "sendrecv" when it
// has none.
shared_string remote_direction(const call_port& port)
{
    const shared_string direction = port.remote_sdp.audio_direction();
    return direction.empty() ? shared_string("sendrecv") : direction;
}

bool has_sdp_body(const sip_message& message)
{
    const std::vector<sip_body_part>& body = message.body();
    return !body.empty() && !body.front().sdp.empty();
}

} // namespace

void call_port::handle_response(sip_message& response)
{
    response.trace_received(domain_id, port_index);
    const int32_t code = response.status;

    // The first ringing or answering response after the INVITE.
    if (code >= 180 && code <= 299 && progress_mark.equals("NR")) {
        request_delay = int32_t(ms_from_ticks(ticks_now() - invite_time));
        progress_mark = "RG";
        if (!trunk_name.empty() && !trunk_name.equals("0")) {
            const bool counted = !trunk_name.equals("lo") &&
                                 callport_trunk("get_service_access_fail_count", trunk_name) != nullptr;
            service_fail_count = counted ? callport_neighbours.service_access_fail_count(trunk_name) : 0;
            if (counted && callport_trunk("reset_service_access_fail_count", trunk_name))
                callport_neighbours.reset_service_access_fail_count(trunk_name);
        }
    }
    if (code >= 180 && code <= 299)
        request_count = 0;

    if (audit_pending) {
        if (code == 404 || code == 408 || code > 479 || response.local_response) {
            bye_reason = "Preemption;cause=3;text=\"Media Timeout\"";
            log_port_line(*this, true, 5, "Port %d: RTP timeout");
            shared_string text;
            format_text(text,
                        "The call between %s and %s has been disconnected because of media timeout (%d seconds), "
                        "%d/%d packets have been received/sent\r\n",
                        5, format_arg_string(local_party.uri().to_string()),
                        format_arg_string(remote_party.uri().to_string()), format_arg_int(rtp_timeout),
                        format_arg_int(int32_t(rx_packets)), format_arg_int(int32_t(tx_packets)));
            post_admin_email(domain_id, "email_rtp_timeout", "RTP timeout", text, shared_string());
            hangup("oneway");
            return;
        }
        audit_pending = false;
        last_rx_time = ticks_now();
        log_port_line(*this, false, 8, "Port %d: Received response for audit");
    }

    if (code >= 200) {
        const shared_string method = response.cseq_method();
        if (!last_request.method.empty() && method.equals(last_request.cseq_method())) {
            log_port_line(*this, false, 7, "Port %d: Clear last request");
            last_request.clear();
            // A CANCEL that timed out: the INVITE ends as if the far end
            // had answered it 408.
            if (code >= 400 && response.local_response && method.equals("CANCEL") && !last_invite.method.empty()) {
                // The CANCEL's answer carries the INVITE's Via, Call-ID and
                // CSeq number; the stored INVITE is the copy before sending.
                sip_message timeout = response;
                timeout.status = 408;
                timeout.reason = "Request Timeout";
                timeout.cseq_method() = "INVITE";
                timeout.local_response = true;
                timeout.port = port_index;
                travel_backward(timeout);
                return;
            }
        } else if (!last_invite.method.empty() && method.equals(last_invite.cseq_method())) {
            log_port_line(*this, false, 7, "Port %d: Clear last INVITE");
            last_invite.clear();
        } else if (!response.local_response) {
            log_port_line(*this, false, 8, "Port %d: Response does not correspond to open request");
        }
    }

    take_sdp(response);
    learn_peer_capabilities(response);

    const shared_string info = response.get_header("Authentication-Info", shared_string());
    if (!info.empty()) {
        const shared_string next = get_list_parameter(info, "nextnonce", ',');
        if (!next.empty())
            digest.auth_nonce = next;
    }

    if (response.cseq_method().equals("INVITE"))
        handle_invite_response(response);
    else
        last_request.clear();
}

void call_port::handle_invite_response(sip_message& response)
{
    learn_route_set(response);
    const int32_t code = response.status;
    const shared_string to_tag = response.to().tag();
    if (code >= 180 && code <= 199)
        ringing_received = true;

    // Reliable provisional answers (and any other that requires 100rel):
    // one PRACK per To tag and RAck.
    for (const shared_string& value : response.get_headers("Require", shared_string(), true)) {
        if (!value.trim_set(" \t\r\n").equals_nocase(shared_string("100rel")))
            continue;
        const shared_string rseq_text = response.get_header("RSeq", shared_string()).trim_set(" \t");
        std::string rack(rseq_text.data(), size_t(rseq_text.length()));
        rack += " " + std::to_string(response.cseq()) + " ";
        rack.append(response.cseq_method().data(), size_t(response.cseq_method().length()));
        const shared_string rack_text(rack.data(), int(rack.size()));
        shared_string key = to_tag;
        key.append(" ");
        key.append(rack_text);
        if (prack_keys.insert(key).second) {
            sip_message prack = sip_message::make_request("PRACK", local_party, remote_party, call_id, "PRACK");
            prack.to().set_tag(to_tag);
            prack.set_header("RAck", rack_text);
            remote_party.set_tag(to_tag);
            send_request(prack);
        }
        break;
    }

    if (code >= 200 && code <= 299) {
        ring_timer.clear();
        if (hung_up) {
            log_port_line(*this, true, 7, "Port %d: Call disconnected, sending BYE");
            send_ack(to_tag);
            send_bye();
        } else {
            connected_at = ticks_now();
            remote_party.set_tag(to_tag);
            send_ack(to_tag);
            if (srtp_required && srtp_remote_key.empty()) {
                send_bye();
                log_port_line(*this, true, 5, "Port %d: Did not receive a SRTP key, sending 415 Unsupported Media Type");
                post_leg_response(port_index, 415, "Unsupported Media Type", response.cseq(), response.cseq_method(),
                                  shared_string(), shared_string(), false);
            }
            log_port_line(*this, true, 7, "Port %d: Determine pass-through mode after receiving response");
            determine_pt_mode();
            std::set<int32_t> others(media_targets);
            others.insert(listen_targets.begin(), listen_targets.end());
            for (const int32_t index : others) {
                call_port* other = port_at(index);
                if (other && other->port_index == index)
                    other->determine_pt_mode();
            }
        }
        invite_pending = false;
    } else if (code >= 300) {
        if (!response.local_response) {
            sip_message ack = sip_message::make_request("ACK", local_party, remote_party, call_id, "ACK");
            ack.connection = connection;
            ack.invite_transaction = true;
            if (remote_party.tag().empty())
                ack.to().set_tag(to_tag);
            send_request(ack);
        }
        invite_pending = false;
        if (follow_redirect && response.contact().size() == 1 && code < 400) {
            if (sip_log_on(5))
                sip_log(5, shared_string("Redirecting call"));
            response.status = 299;
            invite_pending = true;
            initial_invite_done = false;
            remote_party.set_tag(shared_string());
            const sip_uri target = response.contact().front().uri();
            // A redirect elsewhere must not collect answers to the dialog's
            // credentials: the new host gets the INVITE without them.
            if (!same_redirect_host(*this, target)) {
                credentials.clear();
                digest = sip_auth_challenge();
            }
            route_set& initial = route_sets[shared_string()];
            initial.list.clear();
            initial.list.push_back(name_addr::from_uri(target));
            log_route_set(shared_string());
            outbound_proxy.clear();
            send_invite();
            return;
        }
    }

    post_leg_response(port_index, code, response.reason, response.cseq(), response.cseq_method(),
                      remote_direction(*this),
                      response.contact().size() == 1 ? response.contact().front().text() : shared_string(),
                      has_sdp_body(response));
}

void call_port::send_ack(const shared_string& remote_tag)
{
    remote_party.set_tag(remote_tag);
    sip_message ack = sip_message::make_request("ACK", local_party, remote_party, call_id, "ACK");
    ack.connection = connection;
    send_request(ack);
}

} // namespace pbx
