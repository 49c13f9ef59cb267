#include "net/listen_ports.h"

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "net/ip_utils.h"
#include "net/plain_connection.h"
#include "plat/clock.h"

namespace pbx {

std::list<listen_port_entry> listener_list;
std::list<udp_socket> snmp_sockets;
std::list<udp_socket> tftp_sockets;
std::list<udp_socket> syslog_sockets;
std::map<int, udp_socket> sip_udp_sockets;
timeout http_port_timer;

namespace {

constexpr int http_port_interval_seconds = 120;
// The receive buffer asked for a SIP UDP socket (the kernel caps it at
// net.core.rmem_max). The default holds about a hundred datagrams: a
// burst of calls overflows it while the server half is busy, and every
// lost request or answer costs a retransmission half a second later.
constexpr int sip_receive_buffer_bytes = 4 * 1024 * 1024;

shared_string snmp_applied, tftp_applied, syslog_applied, sip_applied;

void listen_ports_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

void log_number(int level, const char* format, int value)
{
    if (!log_enabled(log_category_general, level))
        return;
    shared_string text;
    listen_ports_log_general(level, format_text(text, format, 1, format_arg_int(value)));
}

void log_invalid(const char* format, int given, int taken)
{
    if (!log_enabled(log_category_general, 0))
        return;
    shared_string text;
    listen_ports_log_general(0, format_text(text, format, 2, format_arg_int(given), format_arg_int(taken)));
}

void must_own(const char* label)
{
    ctrl_run_mutex.must_own(label, 1);
}

// Address and port of an "address/port" entry, the port unchecked.
void split_entry(const shared_string& entry, shared_string& address, int& port)
{
    const int slash = entry.find("/");
    address = ip_text_to_bytes(slash < 0 ? entry : entry.left(slash));
    port = slash < 0 ? 0 : entry.substr_from(slash + 1).to_int();
}

struct udp_instance {
    int setting;
    std::list<udp_socket>* sockets;
    shared_string* applied;
    int fallback;
    const char* invalid;
    const char* open_failed;
};

void udp_set_port(const udp_instance& u)
{
    const shared_string text = ctrl_read_registry(u.setting);
    if (text.equals(*u.applied))
        return;
    *u.applied = text;
    u.sockets->clear();
    std::vector<shared_string> binds;
    port_bind_list(text, binds);
    for (const shared_string& entry : binds) {
        shared_string address;
        int port;
        split_entry(entry, address, port);
        if (port < 1 || port > 65535) {
            log_invalid(u.invalid, port, u.fallback);
            port = u.fallback;
        }
        u.sockets->emplace_back();
        if (!u.sockets->back().open(port, address, true))
            log_number(0, u.open_failed, port);
        if (!u.sockets->back().is_open())
            u.sockets->pop_back();
    }
}

// The address the host uses toward the internet is asked for toward this
// public address (a route lookup; nothing is sent).
const char public_probe_address[4] = {char(198), char(41), char(0), char(4)};

} // namespace

void port_bind_list(const shared_string& text, std::vector<shared_string>& out)
{
    for (int i = 0;; ++i) {
        const shared_string entry = text.field(i, ' ');
        if (entry.empty())
            break;
        const shared_string host = get_host_part(entry);
        const shared_string port = get_port_part(entry);
        shared_string line;
        if (port.empty() && entry.find("[") < 0) {
            if (ipv4_enabled)
                out.push_back(format_text(line, "0.0.0.0/%s", 1, format_arg_string(entry)));
            if (ipv6_enabled)
                out.push_back(format_text(line, "[::]/%s", 1, format_arg_string(entry)));
        } else {
            out.push_back(format_text(line, "%s/%s", 2, format_arg_string(host), format_arg_string(port)));
        }
    }
}

void parse_port_entry(address_port& out, const shared_string& entry, bool tls)
{
    split_entry(entry, out.address, out.port);
    if (out.port <= 0 || out.port > 65535) {
        const int taken = tls ? 443 : 80;
        log_invalid("HTTP: Port number %d is invalid, taking %d instead", out.port, taken);
        out.port = taken;
    }
}

void http_set_port2(const shared_string& text, bool tls, int kind)
{
    std::vector<shared_string> binds;
    port_bind_list(text, binds);
    std::vector<address_port> wanted(binds.size());
    for (std::size_t i = 0; i < binds.size(); ++i)
        parse_port_entry(wanted[i], binds[i], tls);

    auto same = [](const listen_port_entry& e, const address_port& ap) {
        const listen_socket* s = e.listener.record;
        return s && s->port == ap.port && s->address.equals(ap.address);
    };
    for (auto it = listener_list.begin(); it != listener_list.end();) {
        if (it->kind != kind || it->tls != (tls ? 1 : 0)) {
            ++it;
            continue;
        }
        bool keep = false;
        for (const address_port& ap : wanted)
            keep = keep || same(*it, ap);
        if (keep) {
            ++it;
            continue;
        }
        log_number(0, "Removing TCP port %d", it->listener.record ? it->listener.record->port : 0);
        it = listener_list.erase(it);
    }
    for (const address_port& ap : wanted) {
        bool exists = false;
        for (const listen_port_entry& e : listener_list)
            exists = exists || (e.kind == kind && e.tls == (tls ? 1 : 0) && same(e, ap));
        if (exists)
            continue;
        must_own("http_set_port2");
        listener_list.emplace_back();
        listen_port_entry& e = listener_list.back();
        e.tls = tls ? 1 : 0;
        e.kind = kind;
        if (!e.listener.open(ap.port, ap.address))
            log_number(0, "Could not open TCP port %d", ap.port);
        if (e.listener.handle() < 0)
            listener_list.pop_back();
    }
}

void http_set_port()
{
    must_own("http_set_port");
    const shared_string http = ctrl_read_registry(setting_ip_http_port);
    const shared_string https = ctrl_read_registry(setting_ip_https_port);
    const shared_string ldap = ctrl_read_registry(setting_ip_ldap_port);
    const shared_string ldaps = ctrl_read_registry(setting_ip_ldaps_port);
    const shared_string sip_tcp = ctrl_read_registry(setting_ip_sip_tcp_port);
    const shared_string sip_tls = ctrl_read_registry(setting_ip_sip_tls_port);
    const shared_string ftp = ctrl_read_registry(setting_ip_ftp_port);
    if (http.empty() && https.empty() && log_enabled(log_category_general, 0))
        listen_ports_log_general(0, shared_string("Web access(HTTP/HTTPS) to the PBX is not available"));
    if (ldap.empty() && log_enabled(log_category_general, 1))
        listen_ports_log_general(1, shared_string("LDAP to the PBX is not available"));
    http_set_port2(http, false, listen_kind_web);
    http_set_port2(https, true, listen_kind_web);
    http_set_port2(ldap, false, listen_kind_ldap);
    http_set_port2(ldaps, true, listen_kind_ldap);
    http_set_port2(sip_tcp, false, listen_kind_sip);
    http_set_port2(sip_tls, true, listen_kind_sip);
    http_set_port2(ftp, false, listen_kind_ftp);
    http_port_timer.callback(ctrl_timer_queue, int64_t(http_port_interval_seconds) * plat::counter_frequency,
                             callback_argument(&http_set_port));
}

void snmp_set_port()
{
    udp_set_port({setting_ip_snmp_port, &snmp_sockets, &snmp_applied, 161,
                  "SNMP: Port number %d is invalid, taking %d instead", "Could not open UDP port %d for SNMP"});
}

void tftp_set_port()
{
    udp_set_port({setting_ip_tftp_port, &tftp_sockets, &tftp_applied, 69,
                  "TFTP: Port number %d is invalid, taking %d instead", "Could not open UDP port %d for TFTP"});
}

void syslog_set_port()
{
    udp_set_port({setting_ip_syslog_port, &syslog_sockets, &syslog_applied, 514,
                  "SYSLOG: Port number %d is invalid, taking %d instead", "Could not open UDP port %d for SYSLOG"});
}

void sip_set_udp_ports()
{
    const shared_string text = ctrl_read_registry(setting_ip_sip_udp_port);
    if (text.equals(sip_applied))
        return;
    sip_applied = text;
    sip_udp_sockets.clear();
    const shared_string tos = ctrl_read_registry(setting_tos_sip);
    const bool dhcp_monitor = ctrl_read_registry(setting_ip_dhcp_monitor).equals("67");
    std::vector<shared_string> binds;
    port_bind_list(text, binds);
    for (int position = 0; position < int(binds.size()); ++position) {
        shared_string address;
        int port;
        split_entry(binds[std::size_t(position)], address, port);
        if (port <= 0 || port > 65535) {
            log_invalid("SIP: Port number %d is invalid, taking %d instead", port, 5060);
            port = 5060;
        }
        udp_socket& s = sip_udp_sockets[position];
        if (s.open(port, address, true)) {
            s.set_tos(tos);
            s.set_receive_buffer(sip_receive_buffer_bytes);
            // How long each request waited before it was read decides,
            // past capacity, whether a new call is refused.
            s.stamp_arrivals();
            if (port == 5060 && dhcp_monitor && address.length() == 4)
                s.join_multicast(shared_string("\xE0\x00\x01\x4B", 4), address);
        } else {
            log_number(0, "Could not open UDP port %d for SIP", port);
        }
        if (!s.is_open())
            sip_udp_sockets.erase(position);
    }
}

shared_string http_identity(bool tls)
{
    must_own("http_identity");
    const int default_port = tls ? 443 : 80;
    int port = 0;
    for (const listen_port_entry& e : listener_list)
        if ((e.kind == 0 || e.kind == 1) && e.tls == (tls ? 1 : 0) && e.listener.record)
            port = e.listener.record->port;
    const shared_string address = utils::get_ip_adr(shared_string(public_probe_address, 4));
    shared_string out;
    if (address.empty()) {
        if (port == default_port)
            return shared_string("localhost");
        return format_text(out, "localhost:%d", 1, format_arg_int(port));
    }
    if (port == default_port)
        return ip_to_string(address, true);
    return ip_port_to_string(address_port(address, port));
}

namespace {

int first_port_number(int setting, int fallback)
{
    const shared_string text = ctrl_read_registry(setting);
    for (int i = 0;; ++i) {
        // Entries are separated by single blanks; empty ones are skipped.
        int start = 0, n = 0;
        for (int k = 0; k < text.length() && n < i; ++k)
            if (text.at(k) == ' ') {
                ++n;
                start = k + 1;
            }
        if (n < i)
            break;
        int end = start;
        while (end < text.length() && text.at(end) != ' ')
            ++end;
        const shared_string entry = text.substr(start, end - start);
        if (entry.empty())
            continue;
        bool digits = true;
        for (int k = 0; k < entry.length(); ++k)
            digits = digits && entry.at(k) >= '0' && entry.at(k) <= '9';
        if (digits)
            return entry.to_int();
        const int port = get_port_part(entry).to_int();
        if (port != 0)
            return port;
    }
    return fallback;
}

} // namespace

int http_port_number()
{
    must_own("http_port_number");
    return first_port_number(setting_ip_http_port, 80);
}

int https_port_number()
{
    must_own("https_port_number");
    return first_port_number(setting_ip_https_port, 443);
}

void open_configured_tunnel()
{
    const shared_string server = ctrl_read_registry(setting_tunnel_server);
    if (server.empty())
        return;
    const shared_string host = get_host_part(server);
    if (host.empty())
        return;
    int port = get_port_part(server).to_int();
    if (port <= 0 || port > 65535)
        port = 80;
    tunnel_connect(host, port);
}

void listen_ports_reset()
{
    listener_list.clear();
    snmp_sockets.clear();
    tftp_sockets.clear();
    syslog_sockets.clear();
    sip_udp_sockets.clear();
    snmp_applied.clear();
    tftp_applied.clear();
    syslog_applied.clear();
    sip_applied.clear();
    http_port_timer.clear();
}

namespace {

// The first listener of the kinds whose bound address has the length of
// address and whose TLS flag is tls; null without one.
const listen_port_entry* find_listener(bool ldap, bool tls, const shared_string& address)
{
    for (const listen_port_entry& e : listener_list) {
        const bool kind = ldap ? e.kind == listen_kind_ldap : (e.kind == 0 || e.kind == 1);
        const listen_socket* s = e.listener.record;
        const int length = s && s->handle >= 0 ? s->address.length() : 0;
        if (kind && length == address.length() && (e.tls != 0) == tls)
            return &e;
    }
    return nullptr;
}

} // namespace

int listener_port(const listen_port_entry* e)
{
    return e && e->listener.record && e->listener.record->handle >= 0 ? e->listener.record->port : 0;
}

int get_http_port(bool tls, const shared_string& address)
{
    ctrl_run_mutex.must_own("get_http_port", 1);
    return listener_port(find_listener(false, tls, address));
}

void get_ldap_port(shared_string& out, bool tls, const shared_string& address)
{
    ctrl_run_mutex.must_own("get_ldap_port", 1);
    const listen_port_entry* e = find_listener(true, tls, address);
    out = e ? shared_string(listener_port(e)) : shared_string();
}

} // namespace pbx
