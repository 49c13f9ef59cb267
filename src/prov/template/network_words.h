#pragma once
// The template words that tell a phone where and how it reaches the system:
// addresses, SIP, RTP, HTTP, LDAP and syslog ports, provisioning URLs, the
// outbound proxy and transport, the backup server, and system settings.

namespace pbx {

// Enters the words in the template engine's word table.
void register_network_words();

} // namespace pbx
