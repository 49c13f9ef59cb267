#pragma once
// HTTP authentication: Digest and Basic credentials of phones, users and
// domains (http_request::check_digest), the challenge that asks for them
// (http_request::send_unauthorized), and the trust test of SOAP and JSON
// callers. Successful logins trust the peer in the IP access list for a
// while; failures are slowed down and counted there, so that guessing is
// throttled and ends in the blacklist.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"

namespace pbx {

// Setting indexes read here.
constexpr int setting_soap_trusted_ip = 135; // default "localhost"
constexpr int setting_app_product = 231;     // the realm of Digest checks

// A nonce handed out with a Digest challenge.
struct digest_nonce {
    // The opaque value sent with the nonce.
    shared_string opaque;
    // The nonce count a request must exceed; stays 0 (a nonce is used once).
    uint32_t count = 0;
    // Erases the entry 8 seconds after the challenge.
    timeout expiry;
};

// Nonce -> entry. An entry lives until the first request that presents it
// or for 8 seconds, whichever comes first.
extern std::map<shared_string, digest_nonce>& digest_nonces;

// Whether a SOAP or JSON caller is trusted: an item of soap_trusted_ip
// (blank-separated) equals the Base64-decoded credentials of a Basic
// Authorization value, or matches the peer address as an address, a
// network or "localhost".
bool check_basic_auth(const address_port& peer, const shared_string& authorization);

} // namespace pbx
