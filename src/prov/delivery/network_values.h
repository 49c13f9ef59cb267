#pragma once
// The network values of a phone being provisioned: the address by which it
// reaches the system, the SIP and syslog address and port it is given, its
// outbound proxy and transport, the URL of further files, and the data of
// the multicast paging groups it listens to. Every call reads the current
// settings and tables; nothing is cached. Phone addresses are the raw 4 or
// 16 address bytes.

#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

struct server_entry {
    shared_string address;  // 4 or 16 bytes, or empty
    int32_t port = 0;
};

// The host text the phone or peer uses for the system in the domain.
shared_string get_pbx_address(int32_t domain, const shared_string& peer);
// The entry of an address-list setting (ip_sip_*_port, ip_syslog_port)
// that suits the peer.
server_entry pnp_server_list(int setting, const shared_string& peer);
// pnp_server_list of ip_sip_tls_port for "tls", ip_sip_tcp_port for "tcp",
// ip_sip_udp_port otherwise.
server_entry pnp_server_list_for_transport(const shared_string& transport, const shared_string& peer);
// Outbound proxy host and port, and transport name; outputs stay as given
// when nothing applies.
void get_transport_layer(int32_t domain, int32_t account, const shared_string& peer, shared_string& host,
                         shared_string& port, shared_string& transport);
// The absolute URL of path on the web server for the phone of attributes.
shared_string get_provisioning_url(int32_t domain, const std::map<shared_string, shared_string>& attributes,
                                   const shared_string& path, bool secure);
// One value (kind 0..5: address, port, address:port, packet size, display,
// name) of the index-th multicast paging group of the account's domain that
// the account listens to; fallback when there is none.
shared_string pnp_multicast_groups(int32_t account, int index, int kind, const shared_string& fallback);

} // namespace pbx
