/*
 * Holds the last profile request of a device under its key, so that the answers can be built from
 * the stored copy once the provisioning address comes back. take_pnp_request announces the device
 * and stores the request, and end_subscription later finds the entry by the same key. The flags
 * ended and response_pending decide when the 200 goes out: on delivery of the address the first
 * time, at once for requests stored after that. Both answers leave through post_reply. A timer
 * started with the stored request removes the entry.
 */
#include "callport/pnp_subscribe.h"

#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "sip/packet_sending.h"

namespace pbx {

std::map<shared_string, pnp_subscription> pnp_subscription_map;

namespace {

constexpr int32_t pnp_subscription_seconds = 30;
// Messages without a call port name port 1024.
constexpr int32_t no_call_port = 1024;

// Answers go to the source of the stored request over its connection.
void post_reply(const pnp_subscription& entry, sip_message& message, const shared_string& method)
{
    const shared_string packet = message.write("udp");
    if (packet.empty())
        return;
    post_packet_send_reply(0, no_call_port, entry.subscribe.connection, entry.subscribe.source, packet, method, 0,
                           false);
}

void send_ok(pnp_subscription& entry)
{
    // The method named to post_reply comes from the stored CSeq, since the request may be a
    // SUBSCRIBE or a REGISTER. Clearing Contact first leaves exactly one in the answer.
    sip_message ok = sip_message::make_response(200, "Ok", entry.subscribe);
    ok.contact().clear();
    ok.contact().push_back(name_addr::from_uri(entry.contact));
    post_reply(entry, ok, entry.subscribe.cseq_method());
}

void send_final_notify(pnp_subscription& entry, const shared_string& address)
{
    const sip_message& s = entry.subscribe;
    // To comes before From because the NOTIFY runs the other way, from the subscribed side back to
    // the phone. The caller must have checked that the request has a Contact, as front() below
    // needs one.
    sip_message notify = sip_message::make_request("NOTIFY", s.to(), s.from(), s.call_id(), "NOTIFY");
    notify.cseq() = 1;
    notify.contact().push_back(name_addr::from_uri(entry.contact));
    notify.add_header("Subscription-State", "terminated;reason=timeout");
    notify.add_header("Event", entry.event);
    notify.request_uri() = s.contact().front().uri();
    notify.body().push_back(sip_body_part(address, "application/url"));
    // The branch of this answer goes out bare, without the usual prefix.
    shared_string via;
    format_text(via, "SIP/2.0/UDP %s:%s;branch=%s", 3, format_arg_string(entry.contact.host().to_lower()),
                format_arg_string(entry.contact.port()), format_arg_string(via_branch(notify)));
    notify.via().push_back(via);
    post_reply(entry, notify, "NOTIFY");
}

} // namespace

shared_string pnp_device_key(const sip_message& request)
{
    const shared_string& user = request.request_uri().number();
    // For example, "uuid-00aabbccddee" gives "00AABBCCDDEE"; a user part of 12 characters or fewer
    // is taken whole. One case for all keys lets a later lookup find the same entry.
    return (user.length() > 12 ? user.right(12) : user).to_upper();
}

void take_pnp_request(const sip_message& request, const shared_string& event)
{
    shared_string key = pnp_device_key(request);
    key.isolate();
    post_pnp_request(ip_to_string(request.source.address, true), key, get_list_parameter(event, "vendor", ';'),
                     get_list_parameter(event, "model", ';'), get_list_parameter(event, "version", ';'));
    pnp_subscription_refresh(key, request, event);
}

void pnp_subscription_refresh(const shared_string& key, const sip_message& request, const shared_string& event)
{
    shared_string own_key = key;
    own_key.isolate();
    // An existing entry is kept, so its ended flag survives a repeated request and decides below
    // whether the 200 is sent now or owed.
    pnp_subscription& entry = pnp_subscription_map.try_emplace(own_key).first->second;
    entry.subscribe = request;
    entry.timer.callback(srv_timer_queue, ticks_from_seconds(pnp_subscription_seconds),
                         callback_argument(pnp_subscription_expired, own_key));
    entry.event = event;
    entry.event.isolate();
    entry.contact = sip_uri::from_parts("sip", shared_string(), "{x-pre-adr}");
    entry.contact.set_port("{x-pre-port}");
    entry.contact.set_parameter("transport", "{x-pre-trans}");
    entry.response_pending = !entry.ended;
    if (entry.ended)
        send_ok(entry);
}

void end_subscription(const shared_string& key, const shared_string& address)
{
    const auto it = pnp_subscription_map.find(key);
    if (it == pnp_subscription_map.end())
        return;
    pnp_subscription& entry = it->second;
    entry.ended = true;
    if (entry.response_pending) {
        entry.response_pending = false;
        send_ok(entry);
    }
    // Without a Contact there is no request URI for a NOTIFY, so such a phone gets just the 200.
    if (!entry.subscribe.contact().empty())
        send_final_notify(entry, address);
}

// A 200 still owed at this moment is dropped together with the stored request.
void pnp_subscription_expired(const shared_string& key) { pnp_subscription_map_erase(key); }

int32_t pnp_subscription_map_erase(const shared_string& key)
{
    // The key may be a view of the entry that goes.
    const shared_string own_key = key;
    return int32_t(pnp_subscription_map.erase(own_key));
}

} // namespace pbx
