#pragma once
// Which of the system's trunks sent an incoming request. A "line" parameter
// in the Request-URI names the trunk alone; otherwise the trunks are
// compared with the request (DID, From, Request-URI user, source address
// and port, domain names) and the strongest kind of match wins:
// DID > from > user > port+domain > IP+domain > port > IP > domain, the last
// trunk in key order within a kind. A match by domain name alone never
// counts for the receive filter, and no trust decision rests on it.
//
// The trunks' peer addresses are collected while the SIP core routes their
// requests (add_to_trusted) and while a discovery runs (add_to_inbound);
// finish_trusted_address makes them the trunk's live sets, asks the control
// half to trust them, reports them and starts the registration.
//
// Server half, under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_message;

// The key of the trunk that sent the request, or empty. without_domain:
// the receive filter's call, where a domain-only match does not count.
shared_string find_trunk(const sip_message& request, bool without_domain);
// The pending trusted set of the trunk takes "transport:ip:port".
void add_to_trusted(const shared_string& key, int32_t transport, const shared_string& address, int32_t port);
// The pending inbound set of the trunk takes the text ("ip" or "ip:port").
void add_to_inbound(const shared_string& key, const shared_string& text);
// Commits the gathered addresses and acts on them (see above).
void finish_trusted_address(const shared_string& key);

} // namespace pbx
