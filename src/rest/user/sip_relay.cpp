/*
 * Passes a SIP message from an HTTP body to the SIP engine and returns the engine's final response
 * on the same HTTP connection. rest_user_sip marks the connection as waiting, starts a guard timer
 * and posts the packet under a reference made of the connection id. Later sip_over_rest_answer or
 * the guard finds the connection by that id; whichever comes first clears sip_rest_waiting, so the
 * other one sends nothing.
 */
#include "rest/user/sip_relay.h"

#include "accounts/account_accessors.h"
#include "bus/sip_packets.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/address.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "sip/packet_assembly.h"
#include "sip/packet_log.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void sip_rest_answer_empty(http_request& c)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("text/plain"), shared_string());
}

// The guard of a relayed request whose final response did not come.
void sip_rest_guard_fired(int32_t id)
{
    // The timer carries the id and not a pointer, because the connection can be gone when it
    // fires.
    http_request* c = find_connection(id);
    if (c == nullptr || !c->sip_rest_waiting)
        return;
    c->sip_rest_waiting = false;
    send_refusal(*c, 408, "Request Timeout", "timeout", shared_string("No final SIP response came in time"));
}

// A connection without a socket record yields a default address, here and in sip_rest_local.
address_port sip_rest_remote(const http_request& c)
{
    return c.socket.record ? c.socket.record->remote : address_port();
}

address_port sip_rest_local(const http_request& c)
{
    return c.socket.record ? c.socket.record->local : address_port();
}

} // namespace

void rest_user_sip(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                   const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call for user chat", account_domain(account));
        return;
    }
    shared_string async;
    get_form_field(query, "async", async);
    const json_value document(body);
    // A body that is not a JSON string leaves the message empty, and then nothing is posted.
    const shared_string message = document.type == json_string ? document.string : shared_string();
    // Nothing relayed, or an ACK: no final response will come back.
    const bool waits = async.empty() && !message.empty() && !message.left(4).equals("ACK ");
    // Set up before the packet is posted, so that a response finds the connection waiting however
    // soon it comes.
    if (waits) {
        c.sip_rest_waiting = true;
        c.sip_rest_guard.callback(ctrl_timer_queue, ticks_from_seconds(sip_rest_guard_seconds),
                                  callback_argument(sip_rest_guard_fired, c.id));
    }
    if (!message.empty()) {
        c.account = account;
        shared_string reference;
        format_text(reference, "rest:%d", 1, format_arg_int(c.id));
        post_incoming_packet(reference, message, sip_rest_remote(c), sip_rest_local(c),
                             shared_string(c.tls ? "tls" : "tcp"));
    }
    if (!async.empty())
        c.sip_rest_async = true;
    if (!waits)
        sip_rest_answer_empty(c);
}

void sip_over_rest_answer(int32_t domain, int32_t request, const shared_string& packet,
                          const shared_string& media_port)
{
    http_request* c = find_connection(request);
    if (c == nullptr || c->sip_rest_async || !c->sip_rest_waiting)
        return;
    const address_port local = sip_rest_local(*c);
    shared_string method;
    const shared_string wire = assemble_sip_packet(packet, local, media_port, shared_string("tcp"), method);
    // The status code stands right after the eight characters "SIP/2.0 ": "SIP/2.0 180 Ringing"
    // gives 180 and is dropped while the request goes on waiting, "SIP/2.0 486 Busy Here" gives
    // 486 and passes. A request starts with its method and fails the first test.
    if (!wire.left(8).equals("SIP/2.0 ") || wire.substr(8, 3).to_int() < 200)
        return;
    c->sip_rest_waiting = false;
    c->sip_rest_guard.clear();
    shared_string answer;
    format_text(answer, "%j", 1, format_arg_string(wire));
    // The HTTP status is 200 for a SIP failure too; the client reads the SIP status from the JSON
    // text.
    c->send_rest_response(200, shared_string("Ok"), shared_string("application/json"), answer);
    log_sip_packet(domain, -1, wire, method, "Tx", local, sip_rest_remote(*c));
}

} // namespace pbx
