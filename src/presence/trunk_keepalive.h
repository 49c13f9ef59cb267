#pragma once
// Keep-alives of registered trunks: small packets to the registrar that last
// answered, so that NAT bindings and TCP or TLS connections stay open. The
// outbound proxy URI may ask for them ("keepalive=stun" or "crlf", with
// "interval"), a registrar over TCP or TLS gets CRLF every 30 s, and a
// registrar that supports the firewall option gets CRLF every 10 s.
//
// Server half, under srv_run_mutex; keep_timer runs on srv_timer_queue.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_message;
struct trunk;

// keep_mode of a trunk (its keepalive_state).
constexpr int32_t keep_mode_none = 0;
constexpr int32_t keep_mode_stun = 2;
constexpr int32_t keep_mode_crlf = 3;

// The option tag of registrars that want the firewall keep-alive.
constexpr const char* firewall_option_tag = "com.nortelnetworks.firewall";

// Looks for the firewall option tag in the response's Supported headers
// (only while the trunk does not know it yet).
void trunk_parse_supported(trunk& t, const sip_message& response);
// The last step of a successful registration: chooses the keep-alive and
// starts its timer.
void trunk_setup_keep_alive(trunk& t);
// Callback of keep_timer: sends one keep-alive and re-arms the timer.
void send_keep_alive(const shared_string& key);

} // namespace pbx
