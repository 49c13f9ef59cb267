#pragma once
// The listening ports of the system: TCP for the web server (HTTP, HTTPS),
// LDAP and LDAPS, SIP over TCP and TLS and FTP; UDP for SIP, SNMP, TFTP and
// syslog. Each is configured by a setting holding a list of ports separated
// by blanks, each a bare port (every address of each enabled family) or an
// address with a port ("192.168.1.2:5060", "[2001:db8::1]:5061"). The
// lists here are polled by the main loop; TCP listeners are reconciled with
// the settings every 120 seconds, which also retries ports that failed to
// open. UDP ports are rebuilt only when their setting's text changed.
//
// Ports below 1024 need root or CAP_NET_BIND_SERVICE (the service unit
// grants the capability).
//
// Control half only, under ctrl_run_mutex.
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"

namespace pbx {

// Setting indexes of the ports.
constexpr int setting_ip_http_port = 75;
constexpr int setting_ip_https_port = 76;
constexpr int setting_ip_sip_udp_port = 77;
constexpr int setting_ip_sip_tcp_port = 78;
constexpr int setting_ip_sip_tls_port = 79;
constexpr int setting_ip_snmp_port = 80;
constexpr int setting_ip_tftp_port = 82;
constexpr int setting_ip_ftp_port = 83;
constexpr int setting_ip_ldap_port = 84;
constexpr int setting_ip_ldaps_port = 85;
constexpr int setting_ip_dhcp_monitor = 90;
constexpr int setting_tos_sip = 249;
constexpr int setting_ip_syslog_port = 386;

// Kinds of listening ports (the accept code takes the kind of a new
// connection from its entry).
constexpr int listen_kind_web = 0;
constexpr int listen_kind_ftp = 3;
constexpr int listen_kind_ftp_data = 4;
constexpr int listen_kind_ldap = 5;
constexpr int listen_kind_sip = 7;

struct listen_port_entry {
    tcp_listener listener;
    uint8_t tls = 0;
    shared_string identity; // empty for every port opened from the settings
    int kind = listen_kind_web;
};

extern std::list<listen_port_entry> listener_list;
extern std::list<udp_socket> snmp_sockets;
extern std::list<udp_socket> tftp_sockets;
extern std::list<udp_socket> syslog_sockets;
// Position number -> SIP UDP socket; the SIP transport names its sockets by
// these numbers. A position whose socket did not open is missing.
extern std::map<int, udp_socket> sip_udp_sockets;
// The 120-second timer of http_set_port.
extern timeout http_port_timer;

// "0.0.0.0/<port>" and "[::]/<port>" for a bare port (by the enabled
// families), "<host>/<port>" for an address with a port.
void port_bind_list(const shared_string& text, std::vector<shared_string>& out);
// The address and port of an "address/port" text; a port outside 1..65535
// becomes 443 (tls) or 80, logged "HTTP: Port number %d is invalid, taking
// %d instead".
void parse_port_entry(address_port& out, const shared_string& entry, bool tls);

void http_set_port();
void http_set_port2(const shared_string& text, bool tls, int kind);
void snmp_set_port();
void tftp_set_port();
void syslog_set_port();
void sip_set_udp_ports();

// The web server's address for links: the address the host uses toward the
// internet, with the port of the last web listener of that tls flag (0
// without one) unless it is the default.
shared_string http_identity(bool tls);
int http_port_number();
int https_port_number();

// Opens the tunnel of the setting tunnel_server (a port that is missing or
// outside 1..65535 becomes 80).
void open_configured_tunnel();

// Forgets what was applied (tests): closes every socket of the lists and
// clears the remembered UDP texts and the timer.
void listen_ports_reset();

// The port of the entry's open listening socket; 0 without an entry or an
// open socket.
int listener_port(const listen_port_entry* e);
// The port of the first web (kind 0 or 1) listener whose socket's bound
// address has the length of address (4: IPv4, 16: IPv6) and whose TLS flag
// is tls; 0 without one. Control half, under ctrl_run_mutex.
int get_http_port(bool tls, const shared_string& address);
// The same over the LDAP listeners, as decimal text; empty without one.
void get_ldap_port(shared_string& out, bool tls, const shared_string& address);

} // namespace pbx
