#pragma once
// Indexes of the system settings the SIP core reads: the control half
// through ctrl_read_registry, the server half its copy through
// srv_read_registry.
namespace pbx {

// Packet log selection ("false" leaves the packets out, anything else
// selects them) and the watch list of addresses.
constexpr int setting_log_sip_register = 3;
constexpr int setting_log_sip_subnot = 4;
constexpr int setting_log_sip_other = 5;
constexpr int setting_log_sip_dialog = 6;
constexpr int setting_log_sip_watchlist = 7;
// The receive filter: "true" drops requests of unlisted sources for
// unknown domains; the user-agent product names whose requests are dropped.
constexpr int setting_ignore_wrong_domain = 63;
constexpr int setting_blacklist_user_agent = 64;
// "address/text ..." pairs: the text SIP shows for a local IPv4 address.
constexpr int setting_ip_replacement_list = 86;
// The media addresses of IPv4 and IPv6 sockets.
constexpr int setting_port_bind4 = 105;
constexpr int setting_port_bind6 = 106;
// "true" in any letter case: compact header names.
constexpr int setting_short_header = 168;

} // namespace pbx
