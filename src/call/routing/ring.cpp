#include "call/routing/ring.h"

#include <arpa/inet.h>

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/call_setup.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "bus/sip_packets.h"
#include "core/call_id.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/incall_ctrl.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/listen_ports.h"
#include "presence/dialog_state.h"
#include "presence/reg_policy.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// The port of the HTTP (tls false) or HTTPS (tls true) listener that serves
// a phone at the address, found by the family of the address: its bytes as
// the sockets hold them. A text that is no address has no listener (0).
int32_t http_port_toward(bool tls, const shared_string& address)
{
    const std::string text(view_of(address));
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return get_http_port(tls, shared_string(reinterpret_cast<const char*>(bytes), 4));
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return get_http_port(tls, shared_string(reinterpret_cast<const char*>(bytes), 16));
    return 0;
}

// The number of codecs a rung leg may offer: all it has.
constexpr int32_t all_codecs = 256;

shared_string cobj(int32_t call, const char* column) { return tables::cobjs.get(call, column); }

// The caller's account as the called phone sees it, when the domain sends
// identity headers: empty when the caller leg has no account.
shared_string asserted_identity(int32_t caller_leg)
{
    const int32_t caller = tables::legs.get(caller_leg, "ext").to_int();
    return caller == 0 ? shared_string() : account_name_addr(caller);
}

// The hosts of a ring melody's URL for a phone whose registration came
// from adr (transport, address and port joined by ':'): the system's
// address toward the phone with the HTTP port, a blank, the same with the
// HTTPS port; a standard port is left out. Empty when adr has fewer than
// three parts.
shared_string melody_hosts(int32_t domain, const shared_string& adr)
{
    const string_vector parts = split(adr, ':');
    if (parts.size() < 3)
        return shared_string();
    // The address between the transport and the port; an IPv6 address
    // keeps its colons.
    shared_string address;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        if (i > 1)
            address.append(':');
        address.append(parts[i]);
    }
    const shared_string pbx_address = call_control.get_pbx_address(domain, address);
    shared_string hosts;
    const int ports[2] = {http_port_toward(false, address), http_port_toward(true, address)};
    const int standard[2] = {80, 443};
    for (int i = 0; i < 2; ++i) {
        if (i == 1)
            hosts.append(' ');
        hosts.append(pbx_address);
        if (ports[i] != standard[i]) {
            hosts.append(':');
            hosts.append(shared_string(ports[i]));
        }
    }
    return hosts;
}

shared_string ring_angle(const shared_string& uri)
{
    shared_string out("<");
    out.append(uri);
    out.append('>');
    return out;
}

// The highest trunk of the domain whose "teams" is exactly "true"; 0 when
// none.
int32_t teams_trunk_of(int32_t domain)
{
    int32_t found = 0;
    for (int32_t trunk : tables::trunks.list("domain", shared_string(domain)))
        if (tables::trunks.get(trunk, "teams").equals("true"))
            found = trunk;
    return found;
}

// Finishes a leg whose request went out: the gauge of the account's legs,
// then the row to disk.
void leg_sent(int32_t leg, int32_t account, const shared_string& registration)
{
    tables::legs.set(leg, "ext", shared_string(account), false, false);
    usage_count_extension_legs(account);
    if (!registration.empty())
        tables::legs.set(leg, "reg", registration, false, false);
    tables::legs.write_row(leg, false);
}

} // namespace

resultset ring_extension(const account_contacts& contacts, int32_t call, int32_t caller_leg, const name_addr& from,
                         const name_addr& to, const shared_string& preferred_identity, int32_t account, bool secure,
                         bool keep_identity)
{
    resultset rung;
    const int32_t domain = cobj(call, "domain").to_int();
    const shared_string score = cobj(call, "score");
    const bool identity_headers = tables::domains.get(domain, "extn_pai").equals("true");
    const bool restricted = !keep_identity && cobj(call, "clip").equals("true");
    const shared_string from_text = from.to_string();
    const shared_string to_text = to.to_string();
    const shared_string peer_port = tables::legs.get(caller_leg, "id");
    const bool codec_lock = ctrl_read_registry(setting_codec_lock).equals("true");
    const shared_string codecs = get_account_setting(account, "codecs");
    const bool pcap = get_account_setting(account, "pcap").equals("true");

    // Every request of this ringing carries the same identity and media
    // choices; each kind of leg fills in the rest.
    start_dialog common;
    common.domain = domain;
    common.calling_port = peer_port;
    common.secure = secure;
    common.from = restricted ? shared_string(anonymous_from) : from_text;
    common.to = to_text;
    if (restricted)
        common.privacy = "id";
    common.referred_by = cobj(call, "referred_by");
    common.diversion = cobj(call, "diversion");
    common.codecs = codecs;
    common.codec_lock = codec_lock;
    common.codec_limit = all_codecs;

    if (!contacts.teams.empty()) {
        const shared_string call_id = make_call_id();
        const int32_t trunk = teams_trunk_of(domain);
        if (trunk != 0) {
            start_dialog d = common;
            d.call_id = call_id;
            d.trunk = shared_string(trunk);
            shared_string target("sip:");
            target.append(account_name(account));
            target.append('@');
            target.append(tables::trunks.get(trunk, "reg_registrar"));
            target.append(";user=phone");
            d.target = ring_angle(target);
            d.outbound_proxy = tables::trunks.get(trunk, "outbound_proxy");
            trunk_leg_credentials(trunk, d.credentials);
            // The Teams leg's row keeps the caller's own From; only the
            // request withholds it.
            const int32_t leg = create_leg(false, shared_string(), call_id, from_text, to_text, call, secure);
            if (identity_headers) {
                d.preferred_identity = preferred_identity;
                d.asserted_identity = asserted_identity(caller_leg);
            }
            post_start_dialog(d);
            if (pcap)
                post_set_pcap(call_id, call);
            tables::legs.set(leg, "trunk", shared_string(trunk), false, false);
            leg_sent(leg, account, shared_string());
            rung.insert(leg);
        }
    }

    if (contacts.registrations.empty() && contacts.push_tokens.empty())
        return rung;

    if (identity_headers) {
        common.preferred_identity = preferred_identity;
        common.asserted_identity = asserted_identity(caller_leg);
    }
    const bool disable_app = get_account_setting(account, "disable_app").equals("true");
    const bool disable_voip = get_account_setting(account, "disable_voip").equals("true");
    const shared_string melody = cobj(call, "melody");

    table& registrations = tables::registrations;
    for (int32_t registration : contacts.registrations) {
        // A binding that expired since the set was made has nowhere to go.
        if (!registrations.exists(registration))
            continue;
        const shared_string contact = registrations.get(registration, "contact");
        if (disable_app || disable_voip) {
            const bool browser = name_addr::from_text(contact).uri().get_parameter("wrtc").equals("true");
            if ((disable_app && browser) || (disable_voip && !browser))
                continue;
        }
        start_dialog d = common;
        d.call_id = make_call_id();
        d.registration = registrations.get(registration, "callid");
        d.connection = registrations.get(registration, "socket");
        const int32_t owner = registrations.get(registration, "fuser").to_int();
        account_credentials(owner, account_name(owner), d.credentials);
        d.target = contact;
        d.spam_score = score;
        const int32_t leg = create_leg(false, shared_string(), d.call_id, d.from, to_text, call, secure);
        if (!melody.empty()) {
            d.ringtone = melody;
            d.web_addresses = melody_hosts(domain, registrations.get(registration, "adr"));
        }
        post_start_dialog(d);
        if (pcap)
            post_set_pcap(d.call_id, call);
        leg_sent(leg, account, d.registration);
        rung.insert(leg);
    }

    if (!disable_app) {
        shared_string domain_uri("sip:");
        domain_uri.append(domain_name(domain));
        for (int32_t token_row : contacts.push_tokens) {
            if (!tables::fcmregs.exists(token_row))
                continue;
            start_dialog d = common;
            const shared_string token = tables::fcmregs.get(token_row, "token");
            d.call_id = make_call_id();
            d.connection = "fcm:";
            d.connection.append(token);
            const int32_t owner = tables::fcmregs.get(token_row, "user").to_int();
            account_credentials(owner, account_name(owner), d.credentials);
            const int32_t leg = create_leg(false, shared_string(), d.call_id, d.from, to_text, call, secure);
            log_call_global(log_category_sip, 5, "Create app leg %d for user %s", leg, account_name(account));
            d.target = ring_angle(domain_uri);
            d.spam_score = score;
            post_start_dialog(d);
            if (pcap)
                post_set_pcap(d.call_id, call);
            leg_sent(leg, account, shared_string());
            rung.insert(leg);
        }
    }

    calculate_dialog_state(account);
    return rung;
}

bool extension_available(int32_t account, bool apply_call_waiting, bool only_when_idle, bool internal_call)
{
    if (account == 0)
        return true;
    const shared_string account_text(account);
    const shared_string call_waiting = get_account_setting(account, "cw");
    const bool no_call_waiting = apply_call_waiting &&
                                 (call_waiting.equals("false") || (call_waiting.equals("external") && internal_call) ||
                                  (call_waiting.equals("internal") && !internal_call));
    if (no_call_waiting) {
        shared_string outside_call;
        const shared_string until = get_account_setting(account, "extts");
        if (!until.empty()) {
            // Eight bytes of the counter, least significant first; anything
            // else is time 0.
            const shared_string bytes = hex_decode(until);
            uint64_t deadline = 0;
            if (bytes.length() == 8)
                for (int i = 7; i >= 0; --i)
                    deadline = deadline << 8 | static_cast<unsigned char>(bytes.at(i));
            if (ticks_now() >= static_cast<int64_t>(deadline))
                set_account_setting(account, "extts", shared_string());
            else
                outside_call = get_account_setting(account, "extcall");
        }
        if (!outside_call.empty())
            return false;
        return tables::legs.count("ext", account_text) == 0;
    }

    const shared_string lines = get_account_setting(account, "lines");
    if (lines.empty())
        return true;
    const resultset legs = tables::legs.list("ext", account_text);
    if (only_when_idle)
        return legs.empty();
    // "lines" counts calls, not legs: the distinct call objects of the legs.
    const int32_t limit = lines.to_int();
    std::vector<shared_string> calls;
    for (int32_t leg : legs) {
        if (int32_t(calls.size()) >= limit)
            break;
        const shared_string ref = tables::legs.get(leg, "ref");
        bool seen = false;
        for (const shared_string& c : calls)
            seen = seen || c.equals(ref);
        if (!seen)
            calls.push_back(ref);
    }
    return int32_t(calls.size()) < limit;
}

void trunk_leg_credentials(int32_t trunk, credential_list& list)
{
    shared_string user = tables::trunks.get(trunk, "reg_user");
    if (user.empty())
        user = tables::trunks.get(trunk, "reg_account");
    list.emplace_back(user, tables::trunks.get(trunk, "reg_pass"));
}

void bridge_legs(const shared_string& port_a, const shared_string& port_b)
{
    // The music of each port fades; an empty reference names no port.
    if (!port_b.empty())
        post_set_moh(port_b, shared_string(), shared_string(), 0, -512);
    if (!port_a.empty())
        post_set_moh(port_a, shared_string(), shared_string(), 0, -512);
    const int32_t leg_a = tables::legs.find("id", port_a);
    const int32_t leg_b = tables::legs.find("id", port_b);
    post_dialog_state(leg_b, port_b, shared_string(), false, false, false, shared_string(), 200, "Ok", false);
    post_dialog_state(leg_a, port_a, shared_string(), false, false, false, shared_string(), 200, "Ok", false);
    post_connect_calls(port_b, port_a);
}

int32_t find_other_leg(int32_t call, int32_t leg)
{
    if (leg == 0)
        leg = cobj(call, "leg").to_int();
    for (int32_t other : tables::legs.list("ref", shared_string(call)))
        if (other != leg && tables::legs.get(other, "state").not_equals("terminated"))
            return other;
    return 0;
}

shared_string get_call_language(int32_t call)
{
    if (call != 0) {
        const shared_string language = cobj(call, "lang");
        if (!language.empty())
            return language;
    }
    return domain_audio_language(call == 0 ? 0 : cobj(call, "domain").to_int());
}

shared_string expand_account_template(const shared_string& text, int32_t account)
{
    shared_string out;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c != '$') {
            out.append(c);
            continue;
        }
        if (++i >= text.length())
            break;
        shared_string value;
        switch (text.at(i)) {
        case '$':
            out.append('$');
            continue;
        case '1':
        case '2':
        case '3': {
            const char column[] = {'p', 'a', 'r', 'a', 'm', text.at(i), 0};
            value = account == 0 ? shared_string() : tables::users.get(account, column);
            break;
        }
        case 'a':
        case 'A':
            value = account == 0 ? shared_string() : account_ani(account);
            break;
        case 'u':
        case 'U':
            value = account == 0 ? shared_string() : account_name(account);
            break;
        case 'f':
        case 'F':
            return shared_string();
        default:
            continue;
        }
        if (value.empty())
            return shared_string();
        out.append(value);
    }
    return out;
}

} // namespace pbx
