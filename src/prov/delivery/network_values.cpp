#include "prov/delivery/network_values.h"

#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "prov/neighbours.h"
#include "sip/packet_assembly.h"

namespace pbx {

namespace {

constexpr int setting_siptrans = 98;
constexpr int setting_packet_size = 158;
constexpr int setting_provision_domain_name = 258;
constexpr int setting_provredirect = 352;
constexpr int setting_provaddress = 353;

bool is_wildcard(const shared_string& address)
{
    if (address.length() != 4 && address.length() != 16)
        return false;
    for (char c : view_of(address))
        if (c != 0)
            return false;
    return true;
}

// Leading decimal digits of the text, 0 without any.
int32_t leading_number(const shared_string& text)
{
    int32_t n = 0;
    for (char c : view_of(text)) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The address bytes of a host text, empty when it is no address literal.
shared_string address_bytes(const shared_string& host)
{
    if (is_ipv4_text(host))
        return ip_text_to_bytes(host);
    if (host.find(":") >= 0) {
        const shared_string bytes = ip_text_to_bytes(host);
        return bytes.length() == 16 ? bytes : shared_string();
    }
    return shared_string();
}

void log_transport(int32_t domain, const char* format, const shared_string& value)
{
    log_global_and_domain(domain, log_category_prov, 9, [&] {
        shared_string line(format);
        return line.replace_all("%s", value);
    });
}

shared_string network_values_attribute(const std::map<shared_string, shared_string>& attributes, const char* key)
{
    auto it = attributes.find(shared_string(key));
    return it == attributes.end() ? shared_string() : it->second;
}

} // namespace

shared_string get_pbx_address(int32_t domain, const shared_string& peer)
{
    if (ctrl_read_registry(setting_provision_domain_name).equals("true")) {
        const shared_string address = ctrl_read_registry(setting_provaddress);
        if (!address.empty())
            return address;
        if (domain > 0 && tables::domains.exists(domain))
            return tables::domains.get(domain, "name");
        const std::string_view redirect = view_of(ctrl_read_registry(setting_provredirect));
        const size_t colon = redirect.find(':');
        if (colon != std::string_view::npos) {
            size_t from = redirect.find_first_not_of(':', colon);
            from = from == std::string_view::npos ? redirect.size() : redirect.find_first_not_of('/', from);
            if (from != std::string_view::npos && from < redirect.size())
                return shared_string(redirect.data() + from, int(redirect.size() - from));
        }
    }
    return sip_ip_representation(ip_to_string(utils::get_ip_adr(peer), true));
}

server_entry pnp_server_list(int setting, const shared_string& peer)
{
    const string_vector elements = split_words(ctrl_read_registry(setting), ' ');
    std::vector<server_entry> entries;
    for (const shared_string& element : elements) {
        const shared_string port = get_port_part(element);
        if (port.empty()) {
            const int32_t number = leading_number(element);
            if (ipv4_enabled)
                entries.push_back(server_entry{ipv4_any_address(), number});
            if (ipv6_enabled)
                entries.push_back(server_entry{ipv6_unspecified_address(), number});
            continue;
        }
        server_entry entry{address_bytes(get_host_part(element)), port.to_int()};
        if (elements.size() == 1)
            return entry;
        entries.push_back(entry);
    }
    if (entries.empty())
        return server_entry{};
    const shared_string local = utils::get_ip_adr(peer);
    for (const server_entry& e : entries)
        if (!is_wildcard(e.address) && e.address.equals(local))
            return e;
    for (const server_entry& e : entries)
        if (is_wildcard(e.address) && e.address.length() == local.length())
            return server_entry{local, e.port};
    return entries.front();
}

server_entry pnp_server_list_for_transport(const shared_string& transport, const shared_string& peer)
{
    if (transport.equals("tls"))
        return pnp_server_list(setting_ip_sip_tls_port, peer);
    if (transport.equals("tcp"))
        return pnp_server_list(setting_ip_sip_tcp_port, peer);
    return pnp_server_list(setting_ip_sip_udp_port, peer);
}

void get_transport_layer(int32_t domain, int32_t account, const shared_string& peer, shared_string& host,
                         shared_string& port, shared_string& transport)
{
    const shared_string proxies = tables::domains.get(domain, "prov_proxy").trim_set(" \t\r\n");
    for (const shared_string& element : split(proxies, ' ')) {
        const string_vector fields = split(element, '/');
        if (fields.size() < 3)
            continue;
        const shared_string network = join(string_vector{fields[0], fields[1]}, '/');
        if (!ip_in_network_list(peer, network))
            continue;
        host = get_host_part(fields[2]);
        port = get_port_part(fields[2]);
        transport = fields.size() > 3 ? fields[3].to_lower() : shared_string();
        log_transport(domain, "Setting transport layer to %s", transport);
        return;
    }
    if (account != 0) {
        const shared_string own = get_account_setting(account, "siptrans");
        if (!own.empty()) {
            transport = own.to_lower();
            log_transport(domain, "Setting user transport layer to %s", transport);
            return;
        }
    }
    if (domain != 0) {
        const shared_string of_domain = tables::domains.get(domain, "siptrans");
        if (!of_domain.empty()) {
            transport = of_domain.to_lower();
            log_transport(domain, "Setting domain transport layer to %s", transport);
            return;
        }
    }
    const shared_string system = ctrl_read_registry(setting_siptrans);
    if (!system.empty()) {
        transport = system.to_lower();
        log_transport(domain, "Setting system transport layer to %s", transport);
    }
}

shared_string get_provisioning_url(int32_t domain, const std::map<shared_string, shared_string>& attributes,
                                   const shared_string& path, bool secure)
{
    const shared_string scheme = network_values_attribute(attributes, "http_scheme");
    const shared_string ip = network_values_attribute(attributes, "ip");
    shared_string url;
    if (scheme.equals("https://") || (scheme.equals("http://") && !secure)) {
        url = scheme;
        url.append(network_values_attribute(attributes, "http_host"));
    } else if (scheme.equals("http://")) {
        shared_string host = network_values_attribute(attributes, "host");
        const shared_string literal = address_bytes(host);
        if (!literal.empty() && !is_wildcard(literal))
            host = get_pbx_address(domain, ip);
        const int port = get_http_port(true, ip);
        url = "https://";
        url.append(host);
        if (port != 443) {
            url.append(":");
            url.append(shared_string(port));
        }
    } else {
        url = secure ? "https://" : "http://";
        url.append(get_pbx_address(domain, ip));
        url.append(":");
        url.append(shared_string(get_http_port(secure, ip)));
    }
    url.append("/");
    url.append(path);
    return url;
}

shared_string pnp_multicast_groups(int32_t account, int index, int kind, const shared_string& fallback)
{
    const int32_t domain = account_domain(account);
    const resultset groups = search_users("domain", shared_string(domain), "type", "hoots");
    int skip = index;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const int32_t group = int32_t(*it);
        const int32_t row = tables::users.get(group, "id").to_int();
        table& hoots = tables::hoots;
        if (!hoots.get(row, "mode").equals("multicast"))
            continue;
        if (skip-- > 0)
            continue;
        const shared_string ext = hoots.get(row, "ext");
        if (!ext.empty() && !prov_neighbours.account_matches_list(account, ext))
            return fallback;
        const shared_string ip = hoots.get(row, "ip");
        switch (kind) {
        case 0:
            return ip.field(0, ':');
        case 1:
            return ip.field(1, ':');
        case 2:
            return ip;
        case 3:
            return ctrl_read_registry(setting_packet_size);
        case 4:
            return hoots.get(row, "display");
        case 5:
            return account_name(group);
        default:
            return fallback;
        }
    }
    return fallback;
}

} // namespace pbx
