#pragma once
// Services the SIP-side registrar takes from subsystems that are built later
// or in parallel. Each has a documented default; the owner assigns its own
// where the process starts and tests assign fakes.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class sip_message;

struct presence_services {
    // ---- the SIP core's digest checks (the SIP transaction layer wires
    // them with its check_allowed_address and check_authorization) ----

    // An empty pattern allows every source and returns false. A source
    // inside the list of addresses and networks marks the request trusted
    // and returns false. Otherwise 403 "Forbidden" is sent and the result
    // is true. Default: false, the request untouched (no address rule).
    bool (*check_allowed_address)(sip_message& request, const shared_string& pattern);
    // False when the request answers a current nonce of nonces with a valid
    // digest for one of the credentials (or an empty password passes by the
    // setting allow_empty_passwords). Otherwise the answer is sent (401
    // with a challenge whose nonce joins nonces, 401 with the 399 Warning,
    // or 403) and the result is true. Default: 403 "Forbidden" is sent and
    // the result is true, so that nothing registers without a digest check.
    bool (*check_authorization)(sip_message& request, std::set<shared_string>& nonces, const shared_string& realm,
                                const std::vector<std::pair<shared_string, shared_string>>& credentials);

    // ---- the call ports' SIP side (they wire it) ----

    // The system's User-Agent and Server text (setting app_ua followed by
    // the version, or the product default). Default: "telmond" and the
    // build's version.
    shared_string (*user_agent)();

    // ---- phone provisioning (it wires it) ----

    // The current UTC time as an RFC 1123 date: "Sun, 06 Nov 1994 08:49:37
    // GMT". Default: that text made from the system clock.
    shared_string (*format_rfc1123_date)();
};

extern presence_services presence_neighbours;

} // namespace pbx
