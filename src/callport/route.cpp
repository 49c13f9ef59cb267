// Route sets, the Contact and the trunk binding of a call port.
#include <atomic>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "core/format_text.h"
#include "core/mutex.h"
#include "net/address.h"
#include "sip/receive_filter.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

// "sip:<address>;transport=udp" with the port of a flow.
sip_uri flow_contact(const shared_string& address, int32_t port)
{
    sip_uri uri = sip_uri::from_parts("sip", shared_string(), ip_to_string(address, true));
    uri.set_parameter("transport", "udp");
    uri.set_port(shared_string(port));
    return uri;
}

// The held value of "log_sip_routing": read while it is empty.
shared_string routing_log_setting;

} // namespace

void call_port::set_initial_route(const std::vector<name_addr>& routes, const shared_string& proxy,
                                  const shared_string& registration_key)
{
    route_sets[shared_string()].list = routes;
    outbound_proxy = proxy;

    registration_view registration;
    if (!registration_key.empty() && callport_neighbours.find_registration(registration_key, registration)) {
        if (remote_user_agent.empty())
            remote_user_agent = registration.user_agent;
        if (registration.flow) {
            connection = registration.connection;
            if (registration.transport == 1) {
                shared_string address;
                format_text(address, "%s:%d", 2, format_arg_string(ip_to_string(registration.source.address, true)),
                            format_arg_int(registration.source.port));
                outbound_proxy.clear();
                format_text(outbound_proxy, "sip:%s;transport=%s", 2, format_arg_string(address),
                            format_arg_string(transport_name(registration.transport)));
                always_proxy = true;
                if (sip_log_on(9)) {
                    shared_string line;
                    format_text(line, "Using outbound proxy %s because of flow-label", 1,
                                format_arg_string(outbound_proxy));
                    sip_log(9, line);
                }
            }
        } else {
            const shared_string kind = registration.connection.field(0, ':');
            if (kind.equals("ttc") || kind.equals("ttl") || kind.equals("tud"))
                connection = registration.connection;
        }
    } else if (!trunk_name.empty()) {
        const trunk* record = callport_trunk("call_port::set_initial_route", trunk_name);
        int32_t transport = 0;
        shared_string address;
        if (record && callport_neighbours.trunk_registration_address(trunk_name, transport, address) &&
            transport != 0) {
            outbound_proxy.clear();
            format_text(outbound_proxy, "sip:%s;transport=%s", 2, format_arg_string(address),
                        format_arg_string(transport_name(transport)));
            if (sip_log_on(9)) {
                shared_string line;
                format_text(line, "Using outbound proxy %s because of registration trunk", 1,
                            format_arg_string(record->outbound_proxy));
                sip_log(9, line);
            }
        }
    }
    log_route_set(shared_string());
}

void call_port::learn_route_set(const sip_message& message)
{
    if (message.is_request) {
        if (message.contact().empty())
            return;
        const shared_string tag = message.from().tag();
        route_set& set = route_sets[tag];
        if (set.fixed) {
            // A target refresh changes only the remote target.
            if (message.method.equals("INVITE")) {
                if (set.list.empty())
                    set.list.push_back(message.contact().front());
                else
                    set.list.back() = message.contact().front();
            }
        } else {
            set.list = message.record_route();
            set.list.push_back(message.contact().front());
        }
        set.fixed = true;
        log_route_set(tag);
        return;
    }
    if (message.status >= 300) {
        log_route_set(shared_string());
        return;
    }
    const shared_string tag = message.to().tag();
    name_addr target;
    if (!message.contact().empty()) {
        target = message.contact().front();
    } else {
        auto known = route_sets.find(tag);
        if (known == route_sets.end() || known->second.list.empty())
            known = route_sets.find(shared_string());
        if (known == route_sets.end() || known->second.list.empty())
            return;
        target = known->second.list.back();
    }
    route_set& set = route_sets[tag];
    if (!set.fixed) {
        const std::vector<name_addr>& entries = message.record_route();
        set.list.assign(entries.rbegin(), entries.rend());
        set.list.push_back(target);
        set.fixed = message.status >= 200;
    }
    log_route_set(tag);
}

void call_port::log_route_set(const shared_string& tag)
{
    if (routing_log_setting.empty())
        routing_log_setting = srv_read_registry(setting_callport_log_sip_routing);
    if (!routing_log_setting.equals("true") || !sip_log_on(5))
        return;
    shared_string text;
    for (const auto& [key, set] : route_sets) {
        text.append("Route");
        if (!key.empty()) {
            text.append(' ');
            text.append(key);
        }
        text.append(':');
        bool first = true;
        for (const name_addr& element : set.list) {
            if (!first)
                text.append(',');
            first = false;
            text.append(' ');
            text.append(element.to_string());
        }
        if (set.fixed)
            text.append(" (fixed)");
        text.append("\r\n");
    }
    if (!outbound_proxy.empty()) {
        text.append("Outbound Proxy: ");
        text.append(outbound_proxy);
        text.append("\r\n");
    }
    shared_string line;
    if (tag.empty())
        format_text(line, "Port %d: Route Set:", 1, format_arg_int(port_index));
    else
        format_text(line, "Port %d: Route Set (tag=%s):", 2, format_arg_int(port_index), format_arg_string(tag));
    sip_log(5, line, text);
}

void call_port::expand_route()
{
    if (!connection.empty()) {
        contact_uri = make_placeholder_uri(connection);
        return;
    }
    contact_uri.clear();
    contact_uri.set_scheme("sip");
    contact_uri.set_host("{x-pre-adr}");
    contact_uri.set_parameter("transport", "{x-pre-trans}");
    contact_uri.set_port("{x-pre-port}");
}

void call_port::set_contact(sip_message& message, const shared_string& user)
{
    contact_uri.set_user(user);
    message.contact().clear();
    if (!message.method.equals("CANCEL"))
        message.contact().push_back(name_addr::from_uri(contact_uri));
}

shared_string call_port::contact_user(const sip_uri& uri) const
{
    const shared_string user = credentials.empty() ? shared_string() : credentials.front().first;
    const int at = user.find("@");
    if (user.empty() || (at >= 0 && at + 1 < user.length()))
        return uri.number();
    return user;
}

void call_port::set_response_contact(sip_message& response)
{
    set_contact(response, contact_user(response.to().uri()));
}

void call_port::set_trunk(const shared_string& key)
{
    trunk_name = key;
    if (key.empty()) {
        flow_address.clear();
        flow_port = 0;
        expand_route();
        transaction_lifetime = srv_read_registry(setting_callport_max_ring_duration).to_int() + 32;
        rtp_port_begin = srv_read_registry(setting_callport_rtp_port_begin).to_int();
        rtp_port_end = srv_read_registry(setting_callport_rtp_port_end).to_int();
        trunk_analog = false;
        trunk_dtmf = false;
        rtcp_xr_offer = true;
        srtp_mode.clear();
        const bool symmetric = srv_read_registry(setting_callport_symmetrical_rtp).equals_nocase("true");
        if (symmetric != symmetric_rtp) {
            symmetric_rtp = symmetric;
            update_rtp_destination();
        }
        return;
    }
    if (key.equals("lo")) {
        if (flow_address.empty() || flow_port == 0)
            expand_route();
        else
            contact_uri = flow_contact(flow_address, flow_port);
        return;
    }
    const trunk* record = callport_trunk("call_port::set_trunk", key);
    if (!record)
        return;
    shared_string address;
    int32_t port = 0;
    if (callport_neighbours.trunk_flow(key, address, port)) {
        flow_address = address;
        flow_port = port;
    } else {
        flow_address.clear();
        flow_port = 0;
    }
    if (record->rfcrtp)
        symmetric_rtp = false;
    always_proxy = record->behind_nat;
    rtcp_xr_offer = record->rtcpxr;
    srtp_mode = record->use_sdes;
    trunk_analog = record->analog;
    trunk_dtmf = record->dtmf;
    rtp_port_begin = record->rtp_begin != 0 ? record->rtp_begin
                                            : srv_read_registry(setting_callport_rtp_port_begin).to_int();
    rtp_port_end = record->rtp_end != 0 ? record->rtp_end : srv_read_registry(setting_callport_rtp_port_end).to_int();
    if (flow_address.empty() || flow_port == 0) {
        if (record->contact_hdr.empty())
            expand_route();
        else
            contact_uri = sip_uri::from_text(record->contact_hdr);
    } else {
        contact_uri = flow_contact(flow_address, flow_port);
    }
}

} // namespace pbx
