#include "sip/transactions.h"

#include <vector>

#include "bus/call_setup.h"
#include "bus/queues.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "net/address.h"
#include "sip/digest_auth.h"
#include "sip/finished_answers.h"
#include "sip/neighbours.h"
#include "sip/next_hop.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/receive_filter.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

sip_pending_packet* transactions_new_reference(sip_pending_packet* packet)
{
    return sip_pending_packet::of(pending_packet::add_reference(packet));
}

void drop(sip_pending_packet* packet)
{
    pending_packet* head = packet;
    pending_packet::release(head);
}

// "%s %s %d %s": transport name, destination address, port, connection:
// a preset route step that sends to where the packet went.
shared_string same_destination(const sip_pending_packet* packet)
{
    shared_string step;
    format_text(step, "%s %s %d %s", 4, format_arg_string(transport_name(packet->transport)),
                format_arg_string(ip_to_string(packet->destination_address, true)),
                format_arg_int(packet->destination_port), format_arg_string(packet->connection));
    return step;
}

// The ACK of a final response to the stored INVITE: the response's From, To
// and Call-ID, the stored request's route, request URI, call port, domain and
// connection.
sip_message ack_of(const sip_message& response, const sip_message& stored)
{
    sip_message ack = sip_message::make_request("ACK", response.from(), response.to(), response.call_id(), "ACK");
    ack.route() = stored.route();
    ack.strict_route = stored.strict_route;
    ack.request_uri() = stored.request_uri();
    ack.port = stored.port;
    ack.domain = stored.domain;
    ack.invite_transaction = true;
    ack.connection = stored.connection;
    return ack;
}

// The ACK of a final error response, sent where the INVITE went.
void send_ack(const sip_message& response, const sip_pending_packet* packet)
{
    sip_message ack = ack_of(response, packet->message);
    if (packet->transport != 0)
        ack.destination = same_destination(packet);
    send_packet(ack);
}

// The top Via of a received request as the answer to it carries it back:
// corrected for the sender's address when that is known. A repeat is the
// same transaction only when this matches the Via of the stored answer
// (same branch, same sender).
shared_string arrival_via(const sip_message& request)
{
    if (request.via().empty())
        return shared_string();
    if (request.source.address.empty())
        return request.via().front();
    sip_message probe;
    probe.via().push_back(request.via().front());
    apply_via_received(probe, request.source);
    return probe.via().front();
}

} // namespace

void resend_packet(pending_packet* head)
{
    srv_run_mutex.must_own("resend_packet", 1);
    sip_pending_packet* packet = sip_pending_packet::of(head);
    const sip_message& m = packet->message;
    const bool discover = m.method.equals("DISCOVER");
    if (packet->needs_retransmission && !packet->destination_address.empty() && packet->transport == 1 && !discover) {
        if ((m.is_request && m.method.equals("INVITE")) || packet->retransmit_factor < 8)
            packet->retransmit_factor *= 2;
        send_a_packet(transactions_new_reference(packet));
        arm_retransmit_timer(packet);
        drop(packet);
        return;
    }
    // No destination yet, or not UDP: the remaining steps are tried.
    while (!packet->route_steps.empty()) {
        const shared_string step = packet->route_steps.front();
        const shared_string kind = step.field(0, ' ');
        if (!kind.equals_nocase("udp") && !kind.equals_nocase("tcp") && !kind.equals_nocase("tls")) {
            route_pending_packet(packet);
            return;
        }
        packet->route_steps.pop_front();
        const shared_string address = ip_text_to_bytes(step.field(1, ' '));
        if (address.empty())
            continue;
        packet->transport = transport_from_name(kind);
        packet->destination_address = address;
        packet->destination_port = step.field(2, ' ').to_int();
        if (!discover) {
            send_a_packet(transactions_new_reference(packet));
            if (packet->needs_retransmission && packet->transport == 1) {
                packet->retransmit_factor = 1;
                arm_retransmit_timer(packet);
            }
            break;
        }
        sip_neighbours.add_to_trusted(m.trunk_name, packet->transport, packet->destination_address,
                                      packet->destination_port);
    }
    drop(packet);
}

void pending_packet_timeout(pending_packet* head)
{
    srv_run_mutex.must_own("pending_packet_timeout", 1);
    sip_pending_packet* packet = sip_pending_packet::of(head);
    const sip_message& m = packet->message;
    const shared_string call_id = m.call_id();
    if (!packet->completed) {
        if (m.is_request && !m.method.equals("ACK")) {
            sip_message timeout_answer = sip_message::make_response(408, "Request Timeout", m);
            timeout_answer.local_response = true;
            sip_neighbours.travel_backward(timeout_answer);
        } else if (!m.is_request && m.cseq_method().equals("INVITE") && m.status >= 200 && m.port >= 0 &&
                   m.port < 1024) {
            const int32_t port = m.port;
            if (log_enabled(log_category_sip, 5)) {
                shared_string line;
                format_text(line, "Did not receive ACK, disconnecting call %s", 1, format_arg_string(call_id));
                log_add_message_global(0, line, shared_string(), log_category_sip, 5);
            }
            if (sip_neighbours.call_port_connected_at(port) != 0) {
                sip_neighbours.hangup_call_port(port, "timeout");
            } else {
                const shared_string report = sip_neighbours.vq_session_report(port, "timeout", "OR");
                post_hangup(port, "timeout", report);
                sip_neighbours.erase_call_port(port);
            }
        }
    }
    if (m.method.equals("DISCOVER") && !m.trunk_name.empty())
        sip_neighbours.set_trunk_state(m.trunk_name, trunk_request_timed_out);
    erase_pending_packet(packet, call_id);
}

bool message_repetition(sip_message& message)
{
    srv_run_mutex.must_own("message_repetition", 1);
    // Read in place: nothing here changes the message's keys.
    const shared_string& call_id = message.call_id();
    const shared_string& from_tag = message.from().tag();
    const uint32_t cseq = message.cseq();
    const shared_string& cseq_method = message.cseq_method();
    std::vector<sip_pending_packet*> same;
    sip_pending_packet* older = nullptr;
    auto [first, last] = pending_packets_of(call_id);
    for (auto it = first; it != last; ++it) {
        sip_pending_packet* packet = it->second.packet;
        const sip_message& stored = packet->message;
        if (!stored.from().tag().equals(from_tag))
            continue;
        message.trace_received(stored.domain, stored.port);
        if (!message.is_request && stored.cseq() > cseq && stored.cseq_method().equals(cseq_method)) {
            older = transactions_new_reference(packet);
            break;
        }
        if (stored.cseq() == cseq)
            same.push_back(transactions_new_reference(packet));
    }
    // The finished transactions of the Call-ID (answers already sent) come
    // after the pending ones.
    if (!older)
        for (finished_answer* a = first_finished_answer(call_id); a; a = next_finished_answer(a, call_id)) {
            if (!a->tag_equals(from_tag))
                continue;
            message.trace_received(a->domain, a->port);
            if (!message.is_request && a->cseq > cseq && a->method_equals(cseq_method)) {
                // An answer to an older transaction, never an INVITE one:
                // consumed without an ACK.
                for (sip_pending_packet* packet : same)
                    drop(packet);
                return true;
            }
        }
    if (older) {
        // An answer to an older transaction; a late error answer of an
        // INVITE still gets its ACK.
        if (cseq_method.equals("INVITE") && message.status >= 300)
            send_ack(message, older);
        drop(older);
        for (sip_pending_packet* packet : same)
            drop(packet);
        return true;
    }

    // The Via as it arrived, made only when a stored transaction of the
    // same keys is there to compare it with (most requests meet none).
    const bool repeat_request = message.is_request && !message.method.equals("ACK");
    shared_string arrived;
    bool arrived_made = false;
    auto via = [&]() -> const shared_string& {
        if (!arrived_made && repeat_request)
            arrived = arrival_via(message);
        arrived_made = true;
        return arrived;
    };
    bool consumed = false;
    size_t i = 0;
    for (; i < same.size(); ++i) {
        sip_pending_packet* packet = same[i];
        const sip_message& stored = packet->message;
        if (message.is_request && message.method.equals("ACK")) {
            if (!stored.is_request && stored.cseq_method().equals("INVITE")) {
                packet->completed = true;
                packet->retransmit_timer.clear();
            }
            continue;
        }
        if (message.is_request) {
            if (!stored.is_request && stored.cseq_method().equals(cseq_method) && !packet->retransmit_timer.armed() &&
                !stored.via().empty() && stored.via().front().equals_nocase(via())) {
                // A repeated request: the stored answer goes out again.
                if (packet->transport == 1)
                    send_a_packet(transactions_new_reference(packet));
                consumed = true;
                break;
            }
            continue;
        }
        if (stored.is_request && stored.method.equals("ACK") && cseq_method.equals("INVITE")) {
            // A repeated 2xx: the ACK goes out again.
            send_a_packet(transactions_new_reference(packet));
            consumed = true;
            break;
        }
        if (stored.cseq_method().equals(cseq_method)) {
            if (message.status >= 200)
                packet->completed = true;
            packet->retransmit_timer.clear();
            consumed = answer_challenge(message, packet) || message.status < 180;
            break;
        }
    }
    const bool ack = message.is_request && message.method.equals("ACK");
    if (i == same.size() && !ack)
        for (finished_answer* a = first_finished_answer(call_id); a; a = next_finished_answer(a, call_id)) {
            if (!a->tag_equals(from_tag) || a->cseq != cseq || !a->method_equals(cseq_method))
                continue;
            // The same keys from another sender or with another branch are
            // a request of its own.
            if (message.is_request && !a->via_equals(via()))
                continue;
            // A repeated request: the answer goes out again. A response
            // like it is consumed as for a pending answer.
            if (message.is_request)
                resend_finished_answer(*a);
            consumed = message.is_request || message.status < 180;
            break;
        }
    for (sip_pending_packet* packet : same)
        drop(packet);
    return consumed;
}

void stop_message_repetition(const shared_string& call_id, uint32_t number, const shared_string& method)
{
    srv_run_mutex.must_own("stop_message_repetition", 1);
    auto [first, last] = pending_packets_of(call_id);
    for (auto it = first; it != last; ++it) {
        sip_pending_packet* packet = it->second.packet;
        const sip_message& m = packet->message;
        if (m.is_request || m.status >= 200 || m.cseq() != number || !m.cseq_method().equals(method))
            continue;
        packet->retransmit_timer.clear();
        return;
    }
}

bool answer_challenge(const sip_message& response, sip_pending_packet* packet)
{
    if (response.status < 400 || response.status > 499)
        return false;
    const std::vector<shared_string> www = response.get_headers("WWW-Authenticate", shared_string(), false);
    const std::vector<shared_string> proxy = response.get_headers("Proxy-Authenticate", shared_string(), false);
    sip_message& stored = packet->message;
    if ((www.empty() && proxy.empty()) || stored.auth_attempts > 0 || stored.credentials.empty())
        return false;
    const auto& [user, password] = stored.credentials.front();
    if (log_enabled(log_category_sip, 8)) {
        shared_string line;
        format_text(line, "Answer challenge with username %s", 1, format_arg_string(user));
        log_add_message_global(0, line, shared_string(), log_category_sip, 8);
    }
    sip_message request = stored;
    request.via().clear();
    request.branch = shared_string();
    request.remove_header("Authorization");
    request.remove_header("Proxy-Authorization");
    ++stored.auth_attempts;
    request.auth_attempts = stored.auth_attempts;
    if (!build_challenge_answer(request, www, proxy, user, password, request.port))
        return false;
    if (packet->transport != 0)
        request.destination = same_destination(packet);
    if (!request.cseq_method().equals("CANCEL"))
        ++request.cseq();
    if (request.method.equals("INVITE")) {
        sip_message ack = ack_of(response, stored);
        ack.destination = request.destination;
        send_packet(ack);
    }
    send_packet(request);
    return true;
}

} // namespace pbx
