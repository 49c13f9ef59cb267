#pragma once
// Who a new call is from and which domain it belongs to: the system's own
// loopback trunk, an extension of the system, or a trunk; for a trunk call
// also the caller's identity, the caller's account when the caller is a
// trusted cell phone or a Teams user, and the destination that the trunk's
// destination rules ("dial_extension") give.
//
// A destination rule list is a text of entries separated by blanks. An entry
// that is a valid alias, has three characters or fewer, or lacks an
// expression or a replacement is a plain destination. Any other entry is a
// substitution rule: delimiter, expression, delimiter, replacement,
// delimiter, flags, and optionally delimiter and a fallback destination. The
// flags choose the input: t (To), f (From), i (Diversion; i over t over f),
// with n the header's display name (the expression then URL form encoded),
// with d the header URI's host in lower case, else the header's number; c
// the count of the trunk's legs; none of them the Request-URI's number. An
// empty list is the one rule "!(.*)!\1!u!".
//
// Reads tables only; logs in the TRUNK category at level 8 (the system log
// and the domain's). Control half, under ctrl_run_mutex.
#include <cstdint>

#include "accounts/account_accessors.h"
#include "core/shared_string.h"
#include "sip/name_addr.h"

namespace pbx {

struct call_request;
class sip_uri;

// The system setting that names the header identifying an extension caller
// ("from": the From; otherwise P-Preferred-Identity before the From).
constexpr int setting_ext_field = 171;

// What find_call_source learned about a new call. Everything starts as 0,
// false or empty and stays so when it could not be determined.
struct call_source {
    int32_t domain = 0;
    // The calling account; 0 when the caller is no account of the system.
    int32_t account = 0;
    // The trunk the call came in on.
    int32_t trunk = 0;
    // The call comes from the system's own loopback trunk.
    bool loopback = false;
    // The caller's name-address and where it was taken from: "from",
    // "extension", "pai", "ppi" or "rpi".
    name_addr identity;
    shared_string identity_source;
};

// The domain and the source of a new call from its request.
void find_call_source(const call_request& request, call_source& out);

// The name-address that names an extension caller: the From, or the
// P-Preferred-Identity when the setting ext_field says so and there is one.
name_addr extension_identity(const call_request& request);

// The same for a call on the trunk: its domain (a global trunk's from its
// destination rules), the caller's identity and the caller's account. Sets
// domain, account, identity and identity_source of out.
void trunk_call_source(int32_t trunk, const call_request& request, call_source& out);

// The caller's identity by the trunk's "from_source" ("pai", "ppi", "rpi"),
// else the From; source names the header used.
name_addr trunk_caller_identity(int32_t trunk, const call_request& request, shared_string& source);

// The caller's own account: the owner of the cell-phone number when the
// owner is of the domain and the domain trusts caller ids, else the Teams
// user with that name when the trunk is a Teams trunk; 0 otherwise.
int32_t trunk_caller_account(int32_t domain, const shared_string& number, int32_t trunk);

// The destination of a call that arrives on the trunk, by its destination
// rules: the domain of the account found (the trunk's domain for an
// inter-office destination that is no account; 0 when nothing was found),
// the account with its alias row ({0, 0} when none) and the destination
// text (empty when none).
void match_dial_plan_ere(int32_t trunk, const sip_uri& request_uri, const name_addr& to, const name_addr& from,
                         const name_addr& diversion, int32_t& domain, account_alias& alias,
                         shared_string& destination);

} // namespace pbx
