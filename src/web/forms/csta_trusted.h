#pragma once
// CSTA clients trusted by their address: the system setting
// "csta_trusted_ip" (136) holds blank-separated entries
// user@domain:network, the network one address or address/bits. A client
// whose address an entry covers acts as that account without opening an
// application session. IPv6 networks cannot be written there (the entry is
// cut at colons).
//
// Control half, under "ctrl_run_mutex"; it only reads the setting.
#include "core/shared_string.h"

namespace pbx {

constexpr int setting_csta_trusted_ip = 136;

// True when an entry covers the address (4 or 16 bytes); the first such
// entry gives the domain (its text after the "@", empty without one) and
// the user (before it). Without a match the outputs are left as they are.
bool csta_trusted_address(const shared_string& address, shared_string& domain, shared_string& user);
// The same service under the name the CSTA dispatcher gives it.
inline bool csta_trusted_peer(const shared_string& address, shared_string& domain, shared_string& user)
{
    return csta_trusted_address(address, domain, user);
}

} // namespace pbx
