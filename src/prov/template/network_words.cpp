/*
 * Answers template words with addresses, ports, URLs and system settings for the phone that is
 * asking. Each handler gets the render state and the split arguments, looks its answer up and
 * appends it to the output through r; a handler that writes nothing leaves the placeholder empty.
 * The phone's address from the request goes into the lookups, so that the answer can depend on
 * where the phone is. The outbound words share one path: the account's own server data first, then
 * a transport picked by pnp_choose_value, then the system's server list for that transport. The
 * engine finds the handlers by name in its word table, so register_network_words must run before a
 * template that uses them is rendered.
 */
#include "prov/template/network_words.h"

#include "accounts/account_accessors.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "net/udp_socket.h"
#include "prov/delivery/network_values.h"
#include "prov/template/template_engine.h"
#include "sip/packet_assembly.h"
#include "web/web_logins.h"

namespace pbx {

namespace {

// The phone's address as bytes: the TFTP server hands the bytes, the web
// server and the FTP server the address text.
shared_string phone_ip(const pnp_render& r)
{
    // The attributes belong to the request, so the address is read again for each word; a request
    // without it gives an empty address, which the lookups then receive.
    auto it = r.attributes->find(shared_string("ip"));
    if (it == r.attributes->end())
        return shared_string();
    // Address text is turned into bytes here; anything else is taken to be bytes already and
    // passes unchanged. Callers therefore get one form whichever server took the request.
    return is_ip_text(it->second) ? ip_text_to_bytes(it->second) : it->second;
}

// The domain follows the current account, which use-account and loops change during a render, and
// not r.domain. Without an account it is 0, and no account row is read.
int32_t current_domain(const pnp_render& r) { return r.account == 0 ? 0 : account_domain(r.account); }

// An unknown name gives the same empty text as a setting without a value, so callers can test for
// empty only.
shared_string setting(const char* name)
{
    const int index = ctrl_find_setting(shared_string(name));
    return index == setting_not_found ? shared_string() : ctrl_read_registry(index);
}

// The outbound server stored for an account, in three separate parts. Any of them may be empty, so
// the words below test host, port and transport one by one.
struct transport_data {
    shared_string host, port, transport;
};

// The call fills its last three arguments in the order host, port, transport; swapping them would
// compile, as all three have the same type.
transport_data transport_of(const pnp_render& r)
{
    transport_data t;
    get_transport_layer(current_domain(r), r.account, phone_ip(r), t.host, t.port, t.transport);
    return t;
}

// The value when it is set and allowed by spec ("default[:a/b/...]"),
// else the default.
shared_string pnp_choose_value(const shared_string& value, const shared_string& spec)
{
    // With the spec "udp:udp/tcp" the value "tcp" is kept, "tls" gives "udp" and an empty value
    // gives "udp". With the spec "udp" alone, "tls" is kept.
    const shared_string lower = spec.to_lower();
    const int colon = lower.find(":");
    const shared_string fallback = colon < 0 ? lower : lower.left(colon);
    if (value.empty())
        return fallback;
    // A spec without a colon names only a default and restricts nothing.
    if (colon < 0)
        return value;
    for (const shared_string& allowed : split(lower.substr_from(colon + 1), '/'))
        if (allowed.equals(value))
            return value;
    // The value is set but not in the list, so the phone gets the default rather than a transport
    // the template does not allow for.
    return fallback;
}

void encoded_number(pnp_render& r, int32_t n) { r.encoded(shared_string(n)); }

// The domain takes part in this answer; the raw variant below goes by the phone's address alone.
void ip_adr(pnp_render& r, const string_vector&) { r.encoded(get_pbx_address(current_domain(r), phone_ip(r))); }
void ip_adr_raw(pnp_render& r, const string_vector&)
{
    // The local address for the phone is made into text first and then brought into the form that
    // SIP messages use.
    r.encoded(sip_ip_representation(ip_to_string(utils::get_ip_adr(phone_ip(r)), true)));
}
void sip_udp_port(pnp_render& r, const string_vector&)
{
    encoded_number(r, pnp_server_list_for_transport("udp", phone_ip(r)).port);
}
void sip_tcp_port(pnp_render& r, const string_vector&)
{
    encoded_number(r, pnp_server_list_for_transport("tcp", phone_ip(r)).port);
}
void sip_tls_port(pnp_render& r, const string_vector&)
{
    encoded_number(r, pnp_server_list_for_transport("tls", phone_ip(r)).port);
}
void sip_port(pnp_render& r, const string_vector& args)
{
    const shared_string t = pnp_argument(args, 1).to_lower();
    // Only these three names reach the server list: a missing or unknown argument counts as "udp".
    const char* name = t.equals("tls") ? "tls" : t.equals("tcp") ? "tcp" : "udp";
    encoded_number(r, pnp_server_list_for_transport(name, phone_ip(r)).port);
}
void rtp_port_begin(pnp_render& r, const string_vector&) { r.encoded(setting("port_begin")); }
void rtp_port_end(pnp_render& r, const string_vector&) { r.encoded(setting("port_end")); }
void url(pnp_render& r, const string_vector& args, bool secure)
{
    // Without an argument the path is "prov". A single "/" asks for the root, which is passed on
    // as an empty path.
    shared_string path = args.size() < 2 ? shared_string("prov") : args[1];
    if (path.equals("/"))
        path = shared_string();
    r.encoded(get_provisioning_url(current_domain(r), *r.attributes, path, secure));
}
void http_url(pnp_render& r, const string_vector& args) { url(r, args, false); }
void https_url(pnp_render& r, const string_vector& args) { url(r, args, true); }
void http_port(pnp_render& r, const string_vector&) { encoded_number(r, get_http_port(false, phone_ip(r))); }
void https_port(pnp_render& r, const string_vector&) { encoded_number(r, get_http_port(true, phone_ip(r))); }
void ldap_port(pnp_render& r, const string_vector&)
{
    // The port comes back as text through the first argument, so it is written directly and not
    // through encoded_number. The flag separates this word from ldaps-port.
    shared_string port;
    get_ldap_port(port, false, phone_ip(r));
    r.encoded(port);
}
void ldaps_port(pnp_render& r, const string_vector&)
{
    shared_string port;
    get_ldap_port(port, true, phone_ip(r));
    r.encoded(port);
}
void syslog_port(pnp_render& r, const string_vector&)
{
    encoded_number(r, pnp_server_list(setting_ip_syslog_port, phone_ip(r)).port);
}
void backup_ip(pnp_render& r, const string_vector&)
{
    const shared_string backup = setting("backup_server");
    // The setting holds a host with an optional port, and only the part before the first colon is
    // written: "host:5070" gives "host". Phones without an account get nothing.
    if (r.account != 0 && !backup.empty())
        r.encoded(backup.field(0, ':'));
}
void backup_port(pnp_render& r, const string_vector& args)
{
    const shared_string backup = setting("backup_server");
    if (r.account == 0 || backup.empty())
        return;
    // The account's own transport comes first; the argument only stands in when the account has
    // none.
    shared_string transport = transport_of(r).transport;
    if (transport.empty())
        transport = pnp_argument(args, 1).to_lower();
    shared_string mapped = transport;
    // The arguments from the third word on are FROM=TO pairs that rename the transport. The loop
    // does not stop at a match, so the last matching pair wins.
    for (size_t i = 2; i < args.size(); ++i) {
        const int eq = args[i].find("=");
        if (eq >= 0 && args[i].left(eq).to_lower().equals(transport))
            mapped = args[i].substr_from(eq + 1).to_lower();
    }
    // A port in the setting wins over everything else; the mapped transport only picks the
    // default. "host:5070" gives 5070 for any transport, while "host" alone gives 5061 when the
    // transport is "tls" or was mapped to it, and 5060 otherwise.
    const string_vector fields = split(backup, ':');
    if (fields.size() >= 2)
        r.encoded(fields[1]);
    else
        r.encoded(mapped.equals("tls") ? "5061" : "5060");
}
void outbound_ip(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    const transport_data t = transport_of(r);
    // The account's own host comes first; without one the phone is sent to the system's address as
    // it is seen from the phone.
    r.encoded(!t.host.empty() ? t.host : get_pbx_address(current_domain(r), phone_ip(r)));
}
void outbound_port(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const transport_data t = transport_of(r);
    // A port stored with the account is written as it is, and the argument with the allowed
    // transports then plays no part.
    if (!t.port.empty()) {
        r.encoded(t.port);
        return;
    }
    // Without a stored port the transport decides it. The argument restricts the choice, so the
    // port belongs to a transport that the template allows.
    const shared_string chosen = pnp_choose_value(t.transport, pnp_argument(args, 1));
    encoded_number(r, pnp_server_list_for_transport(chosen, phone_ip(r)).port);
}
void outbound_layer(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    // The transport is settled before the renaming pairs are read, so the pairs must be written
    // for the allowed names and for the default.
    const shared_string chosen = pnp_choose_value(transport_of(r).transport, pnp_argument(args, 1));
    shared_string answer = chosen;
    // Each KEY=TEXT pair gives the phone's own spelling of a transport. With the arguments
    // "udp:udp/tcp udp=0 tcp=1" an account on "tcp" gets "1", and one on "tls" falls back to "udp"
    // and gets "0". The last matching pair wins, and without one the transport's name is written.
    for (size_t i = 2; i < args.size(); ++i) {
        const int eq = args[i].find("=");
        if (eq >= 0 && args[i].left(eq).equals(chosen))
            answer = args[i].substr_from(eq + 1);
    }
    r.encoded(answer);
}
void outbound_secure(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string chosen = pnp_choose_value(transport_of(r).transport, pnp_argument(args, 1));
    // Both answers are text of the template itself, so they are written without escaping. The
    // second argument is for "tls", the third for any other transport.
    r.raw(chosen.equals("tls") ? pnp_argument(args, 2) : pnp_argument(args, 3));
}
void outbound_proxy(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const transport_data t = transport_of(r);
    shared_string uri("sip:");
    // A host stored with the account gives the whole URI, and the port and the transport are added
    // only where they are stored. The result may be as short as "sip:host" or as long as
    // "sip:host:5080;transport=tcp".
    if (!t.host.empty()) {
        uri.append(t.host);
        if (!t.port.empty()) {
            uri.append(":");
            uri.append(t.port);
        }
        if (!t.transport.empty()) {
            uri.append(";transport=");
            uri.append(t.transport);
        }
        r.encoded(uri);
        return;
    }
    const shared_string chosen = pnp_choose_value(t.transport, pnp_argument(args, 1));
    // From here on the system's own server is used, so address and port both come from the entry
    // for the chosen transport.
    const server_entry e = pnp_server_list_for_transport(chosen, phone_ip(r));
    shared_string address = sip_ip_representation(ip_port_to_string(address_port(e.address, e.port)));
    // The setting swaps the numeric address for the domain's name. The port must be taken from the
    // text before it is overwritten, as the name carries none.
    if (setting("provision_domain_name").equals("true")) {
        const shared_string port = get_port_part(address);
        address = domain_name(current_domain(r));
        if (!port.empty()) {
            address.append(":");
            address.append(port);
        }
    }
    uri.append(address);
    uri.append(";transport=");
    uri.append(chosen);
    r.encoded(uri);
}
// The settings that never leave the exchange: the key of the stored
// secrets, and the digest that the main administrator's login takes.
bool never_given_out(int index) { return index == setting_random || index == setting_pw_pass; }

// Two checks come before the value is read: some settings are refused to all templates, and the
// encrypted ones to templates that the system does not own. A refusal leaves a log line and an
// empty place in the file.
void global(pnp_render& r, const string_vector& args)
{
    const shared_string name = pnp_argument(args, 1).to_lower();
    const int index = ctrl_find_setting(name);
    // An unknown name writes nothing and is not logged.
    if (index == setting_not_found)
        return;
    // A domain's administrators read none of the system's secrets through
    // their copy of a template.
    if (never_given_out(index) || (ctrl_is_encrypted_setting(index) && r.owner != pnp_text_owner::system)) {
        // Both format strings take the setting's name and the template's name in that order, which
        // the count of 2 has to match.
        log_global_and_domain(r.domain, log_category_prov, 4, [&] {
            shared_string line;
            return format_text(line, never_given_out(index) ? "PnP: Setting %s is never written into %s"
                                                             : "PnP: Setting %s is not written into a domain's %s",
                               2, format_arg_string(name), format_arg_string(r.template_name));
        });
        return;
    }
    shared_string value = ctrl_read_registry(index);
    // The "int" form applies to these two settings only, whose stored text parse_tos turns into a
    // number; with other names the argument has no effect.
    if (pnp_argument(args, 2).to_lower().equals("int") && (name.equals("tos_rtp") || name.equals("tos_sip")))
        value = shared_string(parse_tos(value));
    // A setting stored encrypted is a secret in every copy of the file.
    if (ctrl_is_encrypted_setting(index))
        r.secret(value);
    else
        r.encoded(value);
}

} // namespace

// A row here is the only way to reach a handler above. The engine lowers a word before it looks it
// up, so the names must be in lower case, and registering a name again replaces its handler.
void register_network_words()
{
    static constexpr struct {
        const char* word;
        pnp_word_handler handler;
    } words[] = {
        {"ip-adr", ip_adr},
        {"ip-adr-raw", ip_adr_raw},
        {"sip-udp-port", sip_udp_port},
        {"sip-tcp-port", sip_tcp_port},
        {"sip-tls-port", sip_tls_port},
        {"sip-port", sip_port},
        {"rtp-port-begin", rtp_port_begin},
        {"rtp-port-end", rtp_port_end},
        {"http-url", http_url},
        {"https-url", https_url},
        {"http-port", http_port},
        {"https-port", https_port},
        {"ldap-port", ldap_port},
        {"ldaps-port", ldaps_port},
        {"syslog-port", syslog_port},
        {"backup-ip", backup_ip},
        {"backup-port", backup_port},
        {"outbound-ip", outbound_ip},
        {"outbound-port", outbound_port},
        {"outbound-layer", outbound_layer},
        {"outbound-secure", outbound_secure},
        {"outbound-proxy", outbound_proxy},
        {"global", global},
    };
    for (const auto& w : words)
        pnp_register_word(w.word, w.handler);
}

} // namespace pbx
