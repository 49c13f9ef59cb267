#include "presence/trunk_registration.h"

#include <algorithm>
#include <vector>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/trunk_msgs.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "net/address.h"
#include "presence/neighbours.h"
#include "presence/trunk_identification.h"
#include "presence/trunk_keepalive.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/packet_sending.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

namespace pbx {

std::map<shared_string, shared_string> trunk_line_index;
std::map<shared_string, shared_string> trunk_callid_index;

namespace {

constexpr int32_t retry_seconds = 60;
// The largest expiry taken from a registrar: far beyond any real grant, and
// small enough that every product with the fraction fits in 64 bits and the
// refresh interval in 32.
constexpr int64_t max_granted_expiry = 0x7fffffff;

shared_string owned(const shared_string& text)
{
    shared_string out = text;
    out.isolate();
    return out;
}

void log_line(int category, int level, int domain, const shared_string& text)
{
    if (log_enabled(category, level))
        log_add_message_global(0, text, shared_string(), category, level);
    if (domain > 0 && log_domain_enabled(domain, category, level))
        log_add_message_domain(domain, text, shared_string(), category, level);
}

bool wanted(int category, int level, int domain)
{
    return log_enabled(category, level) || (domain > 0 && log_domain_enabled(domain, category, level));
}

void refresh_callback(const shared_string& key) { trunk_refresh_procedure(key); }

void schedule_refresh(trunk& t, int64_t seconds)
{
    seconds = std::clamp<int64_t>(seconds, 1, max_granted_expiry);
    t.registration_timer.callback(srv_timer_queue, ticks_from_seconds(int32_t(seconds)),
                                  callback_argument(refresh_callback, t.key));
}

void forget_pin(trunk& t)
{
    t.pinned_transport = 0;
    t.pinned_address = address_port();
    t.pinned_socket = shared_string();
}

// Digits as a 64-bit number, saturating; leading blanks and tabs skipped.
// Anything but a digit ends the number; none gives 0.
int64_t expiry_value(const shared_string& text)
{
    const shared_string s = text.trim_set(" \t");
    int64_t value = 0;
    for (int i = 0; i < s.length(); ++i) {
        const char c = s.at(i);
        if (c < '0' || c > '9')
            break;
        value = std::min<int64_t>(value * 10 + (c - '0'), max_granted_expiry);
    }
    return value;
}

// The granted expiry E of a 2xx, clamped to max_granted_expiry.
int64_t granted_expiry(const trunk& t, const sip_message& s)
{
    const std::vector<name_addr>& contacts = s.contact();
    if (contacts.empty())
        return 0;
    if (contacts.size() == 1) {
        const shared_string e = contacts.front().get_parameter("expires");
        return expiry_value(e.empty() ? s.expires() : e);
    }
    if (!t.line.empty())
        for (const name_addr& c : contacts)
            if (c.uri().get_parameter("line").equals(t.line))
                return expiry_value(c.get_parameter("expires"));
    if (wanted(log_category_sip, 4, 0)) {
        shared_string text;
        format_text(text, "Registrar returned %d bindings, but line parameter has been erased", 1,
                    format_arg_int(int32_t(contacts.size())));
        log_line(log_category_sip, 4, 0, text);
    }
    // A Contact without "expires" counts as 0 until a later one replaces it.
    int64_t smallest = 0;
    bool have = false;
    for (const name_addr& c : contacts) {
        const int64_t e = expiry_value(c.get_parameter("expires"));
        if (!have || smallest == 0 || e < smallest)
            smallest = e;
        have = true;
    }
    return smallest;
}

// The "nextnonce" of an Authentication-Info value (comma-separated
// name=value pairs, the value possibly quoted); empty when absent.
shared_string next_nonce(const shared_string& info)
{
    for (int i = 0;; ++i) {
        const shared_string pair = info.field(i, ',').trim_set(" \t");
        if (pair.empty())
            return shared_string();
        const int eq = pair.find("=");
        if (eq < 0 || !pair.left(eq).trim_set(" \t").to_lower().equals("nextnonce"))
            continue;
        shared_string value = pair.substr_from(eq + 1).trim_set(" \t");
        if (value.length() >= 2 && value.at(0) == '"' && value.at(value.length() - 1) == '"')
            value = value.substr(1, value.length() - 2);
        return value;
    }
}

shared_string status_text(const sip_message& s)
{
    shared_string out;
    format_text(out, "%d %s", 2, format_arg_int(s.status), format_arg_string(s.reason));
    return out.trim_set(" ");
}

void report(trunk& t, const shared_string& status, const shared_string& detail, const shared_string& metrics)
{
    post_trunk_status(t.key, status, detail, metrics, t.aadr.empty() ? t.trusted : t.inbound);
}

} // namespace

trunk* trunk_of_key(const shared_string& key)
{
    auto it = trunk_map.find(key);
    return it == trunk_map.end() ? nullptr : &it->second;
}

trunk* trunk_find_from_index(const std::map<shared_string, shared_string>& index, const shared_string& text)
{
    auto it = index.find(text);
    return it == index.end() ? nullptr : trunk_of_key(it->second);
}

shared_string trunk_label(const shared_string& key)
{
    const trunk* t = trunk_of_key(key);
    if (!t)
        return key;
    shared_string out;
    format_text(out, "%s (%s)", 2, format_arg_string(t->name), format_arg_string(key));
    return out;
}

void trunk_ensure_call_id(trunk& t)
{
    if (!t.registration_call_id.empty())
        return;
    t.registration_call_id = owned(shared_string::concat(random_token(8), "@pbx"));
    t.tag = owned(shared_string(random_int()));
    t.line = owned(md5_hex(t.key).left(8));
    trunk_line_index[t.line] = t.key;
    trunk_callid_index[t.registration_call_id] = t.key;
    register_dialog_id(t.registration_call_id, t.tag, 0);
}

void trunk_start_registration(const shared_string& key)
{
    trunk* t = trunk_of_key(key);
    if (!t)
        return;
    if (t->disabled) {
        if (wanted(log_category_trunk, 5, t->domain)) {
            shared_string text;
            format_text(text, "Trunk %s is disabled. Not sending registration", 1, format_arg_string(t->name));
            log_line(log_category_trunk, 5, t->domain, text);
        }
        return;
    }
    trunk_ensure_call_id(*t);
    trunk_send_discover(key);
}

void trunk_send_discover(const shared_string& key)
{
    trunk* found = trunk_of_key(key);
    if (!found)
        return;
    trunk& t = *found;
    trunk_ensure_call_id(t);
    t.pending_trusted.clear();
    t.pending_inbound.clear();
    if (t.outbound_proxy.empty() && t.aadr.empty()) {
        if (wanted(log_category_trunk, 8, t.domain)) {
            shared_string text;
            format_text(text, "Trunk %s: no need to send discover message", 1, format_arg_string(t.key));
            log_line(log_category_trunk, 8, t.domain, text);
        }
        finish_trusted_address(t.key);
        return;
    }
    // The anonymous URI of RFC 3261 for both ends; the SIP core routes the
    // request to learn the peers and never puts it on the wire.
    const name_addr anonymous = name_addr::from_text("<sip:anonymous@anonymous.invalid>");
    sip_message m = sip_message::make_request("DISCOVER", anonymous, anonymous, t.registration_call_id, "DISCOVER");
    m.next_hop = t.outbound_proxy;
    sip_uri uri = sip_uri::from_parts("sip", shared_string(), get_host_part(t.reg_registrar));
    const shared_string port = get_port_part(t.reg_registrar);
    if (!port.empty())
        uri.set_port(port);
    m.request_uri() = uri;
    m.trunk_name = t.key;
    m.domain = t.domain;
    shared_string lines;
    for (int i = 0;; ++i) {
        const shared_string host = t.aadr.field(i, ' ');
        if (host.empty())
            break;
        shared_string line;
        format_text(line, "discover %s\r\n", 1, format_arg_string(host));
        lines.append(line);
    }
    m.destination = lines;
    t.request_state = trunk_request_discover;
    if (wanted(log_category_trunk, 8, t.domain)) {
        shared_string text;
        format_text(text, "Trunk %s: sending discover message for %s", 2, format_arg_string(t.key),
                    format_arg_string(t.reg_registrar));
        log_line(log_category_trunk, 8, t.domain, text);
    }
    send_packet(m);
}

void trunk_send_registration(trunk& t)
{
    if (t.disabled) {
        if (wanted(log_category_trunk, 5, t.domain)) {
            shared_string text;
            format_text(text, "Trunk %s is disabled. Not sending registration", 1, format_arg_string(t.name));
            log_line(log_category_trunk, 5, t.domain, text);
        }
        return;
    }
    trunk_ensure_call_id(t);
    // R: the registrar URI with the account and the display name.
    sip_uri r_uri = sip_uri::from_parts("sip", t.reg_account, get_host_part(t.reg_registrar));
    const shared_string r_port = get_port_part(t.reg_registrar);
    if (!r_port.empty())
        r_uri.set_port(r_port);
    name_addr from = name_addr::from_uri(r_uri);
    if (!t.reg_display.empty())
        from.set_display_name(t.reg_display);
    name_addr to = from;
    from.set_tag(t.tag);

    t.last_register = sip_message::make_request("REGISTER", from, to, t.registration_call_id, "REGISTER");
    sip_message& m = t.last_register;
    m.domain = t.domain;
    const shared_string agent = pbx::user_agent();
    if (!agent.empty())
        m.add_header("User-Agent", agent);

    const bool plain_user = !t.reg_user.empty() && t.reg_user.find("@") < 0;
    sip_uri contact_uri = sip_uri::from_parts("sip", plain_user ? t.reg_user : t.reg_account, "{x-pre-adr}");
    contact_uri.set_port("{x-pre-port}");
    contact_uri.set_parameter("transport", "{x-pre-trans}");
    contact_uri.set_parameter("line", t.line);
    name_addr contact = name_addr::from_uri(contact_uri);
    if (!t.suppress_instance && !t.uuid.empty()) {
        // Written as a quoted string, as the value's angle brackets require.
        contact.set_parameter("+sip.instance", shared_string::concat(shared_string::concat("<", t.uuid), ">"));
        contact.mark_changed();
    }
    m.contact().push_back(contact);
    m.expires() = t.expires.empty() ? shared_string("3600") : t.expires;

    if (!t.require.empty())
        m.add_header("Proxy-Require", t.require);
    if (t.firewall)
        m.add_header("Proxy-Require", firewall_option_tag);

    m.next_hop = t.outbound_proxy;
    if (!t.outbound_proxy.empty() && sip_uri::from_text(t.outbound_proxy).has_parameter("lr"))
        m.route().push_back(name_addr::from_text(
            shared_string::concat(shared_string::concat("<", t.outbound_proxy), ">")));

    sip_uri request_uri = sip_uri::from_parts("sip", shared_string(), r_uri.host().to_lower());
    if (!r_uri.port().empty())
        request_uri.set_port(r_uri.port());
    m.request_uri() = request_uri;

    m.trunk_name = t.key;
    if (t.pinned_transport != 0) {
        shared_string route;
        format_text(route, "%s %s %d", 3, format_arg_string(transport_name(t.pinned_transport)),
                    format_arg_string(ip_to_string(t.pinned_address.address, true)),
                    format_arg_int(t.pinned_address.port));
        m.destination = route;
    }
    m.credentials.clear();
    m.credentials.emplace_back(t.reg_user, t.reg_pass);
    m.add_header("Supported", "outbound");
    if (!t.challenge.auth_header.empty()) {
        const shared_string answer = t.challenge.make_authorization("REGISTER", request_uri.to_string());
        if (!answer.empty())
            m.add_header(t.challenge.auth_header, answer);
    }
    t.metrics.start(request_uri.host());
    t.request_state = trunk_request_register;
    if (wanted(log_category_trunk, 8, t.domain)) {
        shared_string text;
        format_text(text, "Trunk %s: Sending registration to %s", 2, format_arg_string(t.name),
                    format_arg_string(t.outbound_proxy));
        log_line(log_category_trunk, 8, t.domain, text);
    }
    send_packet(m);
}

void trunk_on_register_response(const shared_string& key, sip_message& s)
{
    if (s.status < 200)
        return;
    trunk* found = trunk_of_key(key);
    if (!found)
        return;
    trunk& t = *found;

    const dialog_entry* dialog = find_dialog_entry(s.call_id(), s.from().tag());
    if (dialog && dialog->next_cseq != s.cseq() + 1) {
        if (wanted(log_category_register, 5, 0)) {
            shared_string text;
            format_text(text, "Received out of sequence response on trunk %s (%s)", 2, format_arg_string(t.key),
                        format_arg_string(t.name));
            log_line(log_category_register, 5, 0, text);
        }
        return;
    }

    if (s.status >= 300 || t.reregister_dns) {
        if (t.pinned_transport != 0) {
            if (wanted(log_category_register, 5, 0)) {
                shared_string text;
                format_text(text, "Clearing outbound proxy for trunk %s (%s)", 2, format_arg_string(t.key),
                            format_arg_string(t.name));
                log_line(log_category_register, 5, 0, text);
            }
            forget_pin(t);
        }
    } else if (t.pinned_transport == 0 && s.transport != 0) {
        t.pinned_transport = s.transport;
        t.pinned_address = address_port(owned(s.source.address), s.source.port);
        t.pinned_socket = owned(s.connection);
    }
    if (s.status >= 300)
        t.challenge = sip_auth_challenge();
    trunk_parse_supported(t, s);

    const shared_string next = next_nonce(s.get_header("Authentication-Info", shared_string()));
    if (!next.empty())
        t.challenge.auth_nonce = owned(next);

    const shared_string status = status_text(s);
    if (s.status < 200 || s.status > 299) {
        t.registered = false;
        if (wanted(log_category_trunk, 5, t.domain)) {
            shared_string text;
            format_text(text, "Registration on trunk %s (%s) failed with code %d. Retry in 60 seconds", 3,
                        format_arg_string(t.key), format_arg_string(t.name), format_arg_int(s.status));
            log_line(log_category_trunk, 5, t.domain, text);
        }
        const shared_string metrics = t.metrics.record_response(s.status, 0);
        report(t, status, "Registration failed, retry after 60 seconds", metrics);
        t.keepalive_timer.clear();
        schedule_refresh(t, retry_seconds);
        return;
    }

    int64_t e = granted_expiry(t, s);
    if (e < 1) {
        t.registered = false;
        const shared_string metrics = t.metrics.record_response(s.status, 0);
        report(t, status, "No refresh interval", metrics);
        schedule_refresh(t, retry_seconds);
        return;
    }
    if (t.keepalive_interval > 0 && t.keepalive_state == keep_mode_none)
        e = std::min<int64_t>(2 * int64_t(t.keepalive_interval), max_granted_expiry);
    // The fraction is applied in 64 bits (a registrar may grant any number)
    // and the minimum holds for both branches, so no grant makes the trunk
    // re-register in a tight loop.
    int64_t f = t.fraction.empty() ? e / 2 : expiry_value(t.fraction) * e / 256;
    f = std::max<int64_t>(f, expiry_value(t.minimum));
    f = std::clamp<int64_t>(f, 1, max_granted_expiry);

    const shared_string metrics = t.metrics.record_response(s.status, e);
    shared_string detail;
    format_text(detail, "%d s", 1, format_arg_int(int32_t(f)));
    report(t, status, detail, metrics);
    t.registered = true;
    schedule_refresh(t, f);
    if (wanted(log_category_trunk, 8, t.domain)) {
        shared_string text;
        format_text(text, "Trunk %s: setup callback to send re-registration after %d seconds", 2,
                    format_arg_string(t.key), format_arg_int(int32_t(f)));
        log_line(log_category_trunk, 8, t.domain, text);
    }
    trunk_setup_keep_alive(t);
}

void trunk_refresh_procedure(const shared_string& key)
{
    srv_run_mutex.must_own("trunk::refresh_procedure", 1);
    trunk* t = trunk_of_key(key);
    if (!t) {
        if (wanted(log_category_trunk, 1, 0)) {
            shared_string text;
            format_text(text, "Refresh Procedure: could not find the trunk %s", 1, format_arg_string(key));
            log_line(log_category_trunk, 1, 0, text);
        }
        return;
    }
    if (wanted(log_category_trunk, 8, t->domain)) {
        shared_string text;
        format_text(text, "Trunk %s: Preparing for re-registration", 1, format_arg_string(key));
        log_line(log_category_trunk, 8, t->domain, text);
    }
    if (t->registered && t->pinned_transport != 0)
        trunk_send_registration(*t);
    else
        trunk_send_discover(t->key);
}

void trunk_set_request_state(const shared_string& key, int32_t state)
{
    if (trunk* t = trunk_of_key(key))
        t->request_state = state;
}

void trunk_forget_registration(const shared_string& call_id)
{
    auto it = trunk_callid_index.find(call_id);
    if (it == trunk_callid_index.end())
        return;
    if (trunk* t = trunk_of_key(it->second)) {
        auto line = trunk_line_index.find(t->line);
        if (line != trunk_line_index.end() && line->second.equals(t->key))
            trunk_line_index.erase(line);
        unregister_dialog_id(call_id, t->tag);
    }
    trunk_callid_index.erase(it);
}

void trunk_clear_all()
{
    for (const auto& [call_id, key] : trunk_callid_index)
        if (const trunk* t = trunk_of_key(key))
            unregister_dialog_id(call_id, t->tag);
    trunk_line_index.clear();
    trunk_callid_index.clear();
    trunk_map_clear();
}

} // namespace pbx

namespace pbx {

namespace {

shared_string receive_filter_trunk(const sip_message& request) { return find_trunk(request, true); }

int32_t sip_port_of(const shared_string& key)
{
    const trunk* t = trunk_of_key(key);
    return t ? t->sip_port : 0;
}

sip_auth_challenge* challenge_of(const shared_string& call_id)
{
    trunk* t = trunk_find_from_index(trunk_callid_index, call_id);
    return t ? &t->challenge : nullptr;
}

shared_string trunk_of_registration(const shared_string& call_id)
{
    const trunk* t = trunk_find_from_index(trunk_callid_index, call_id);
    return t ? t->key : shared_string();
}

// The registrar that answered last, as the call ports send through it.
bool registration_flow(const shared_string& key, shared_string& address, int32_t& port)
{
    const trunk* t = trunk_of_key(key);
    if (!t || t->pinned_transport == 0)
        return false;
    address = t->pinned_address.address;
    port = t->pinned_address.port;
    return true;
}

bool registration_address(const shared_string& key, int32_t& transport, shared_string& address)
{
    const trunk* t = trunk_of_key(key);
    if (!t || t->pinned_transport == 0)
        return false;
    transport = t->pinned_transport;
    address = ip_port_to_string(t->pinned_address);
    return true;
}

// The call ports' count of failed service accesses; the local trunk "lo"
// and unknown keys keep none.
trunk* counted_trunk(const shared_string& key) { return key.equals("lo") ? nullptr : trunk_of_key(key); }

int32_t service_access_failures(const shared_string& key)
{
    const trunk* t = counted_trunk(key);
    return t ? t->service_access_fail_count : 0;
}

void reset_service_access_failures(const shared_string& key)
{
    if (trunk* t = counted_trunk(key))
        t->service_access_fail_count = 0;
}

void increase_service_access_failures(const shared_string& key)
{
    if (trunk* t = counted_trunk(key))
        ++t->service_access_fail_count;
}

} // namespace

void wire_trunks()
{
    // The SIP core: the receive filter's question, the local port of a
    // trunk's requests, the addresses its routing finds, the challenge its
    // REGISTER answered and the time-out mark.
    sip_neighbours.find_trunk = receive_filter_trunk;
    sip_neighbours.trunk_sip_port = sip_port_of;
    sip_neighbours.add_to_trusted = add_to_trusted;
    sip_neighbours.add_to_inbound = add_to_inbound;
    sip_neighbours.finish_trusted_address = finish_trusted_address;
    sip_neighbours.trunk_challenge = challenge_of;
    sip_neighbours.set_trunk_state = trunk_set_request_state;
    // The call ports: the trunk of a new call and the answers to REGISTER.
    callport_neighbours.find_trunk = find_trunk;
    callport_neighbours.find_trunk_of_registration = trunk_of_registration;
    callport_neighbours.trunk_registration_response = trunk_on_register_response;
    callport_neighbours.trunk_flow = registration_flow;
    callport_neighbours.trunk_registration_address = registration_address;
    callport_neighbours.service_access_fail_count = service_access_failures;
    callport_neighbours.reset_service_access_fail_count = reset_service_access_failures;
    callport_neighbours.increase_service_access_fail_count = increase_service_access_failures;
    // The trunk table's messages (59, 13, 47 and 40) and the bus's reset.
    sip_neighbours.trunk_start_registration = trunk_start_registration;
    sip_neighbours.trunk_send_discover = trunk_send_discover;
    sip_neighbours.trunk_refresh_procedure = trunk_refresh_procedure;
    sip_neighbours.forget_registration_call_id = trunk_forget_registration;
    bus_neighbours.clear_trunks = trunk_clear_all;
}

} // namespace pbx
