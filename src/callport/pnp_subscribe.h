#pragma once
// Plug-and-play profile subscriptions. A desk phone looking for its
// configuration subscribes (or registers) with the event package
// "ua-profile" and its hardware address as the user of the request URI.
// The server half tells the control half about the phone (message 80),
// keeps the request for 30 seconds, and when the control half returns the
// phone's provisioning address (message 79) sends the owed 200 and a final
// NOTIFY whose body is that address. No registration and no call port is
// involved; answers go to the request's source, never to its Contact.
//
// Server half, under srv_run_mutex, on the SIP timer thread.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

namespace pbx {

struct pnp_subscription {
    pnp_subscription() = default;
    pnp_subscription(const pnp_subscription&) = delete;
    pnp_subscription& operator=(const pnp_subscription&) = delete;
    ~pnp_subscription() { timer.clear(); }

    // The last request of this device.
    sip_message subscribe;
    // "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", filled in by
    // the sending side.
    sip_uri contact;
    // The whole Event value, parameters included.
    shared_string event;
    // Fires pnp_subscription_expired with the device key.
    timeout timer;
    // The provisioning address was delivered.
    bool ended = false;
    // The 200 to the stored request is still owed.
    bool response_pending = false;
};

// Device key -> subscription, keys in byte order.
extern std::map<shared_string, pnp_subscription> pnp_subscription_map;

// The last 12 characters of the request URI's user part (a tel URI's
// number), in upper case.
shared_string pnp_device_key(const sip_message& request);

// A recognised profile request (event "ua-profile", a user part of at least
// 12 characters): message 80 with the source address, the device key and
// the vendor, model and version parameters of the Event value, then
// pnp_subscription_refresh. Nothing else answers the request.
void take_pnp_request(const sip_message& request, const shared_string& event);

// Stores or refreshes the subscription for 30 seconds; answers 200 at once
// only when the address was delivered before.
void pnp_subscription_refresh(const shared_string& key, const sip_message& request, const shared_string& event);

// Message 79: the owed 200, then (when the request had a Contact) the
// NOTIFY with the address as "application/url" body. Nothing for an unknown
// key.
void end_subscription(const shared_string& key, const shared_string& address);

// The timer's end: the entry goes.
void pnp_subscription_expired(const shared_string& key);
// Removes every entry of the key; returns how many.
int32_t pnp_subscription_map_erase(const shared_string& key);

} // namespace pbx
