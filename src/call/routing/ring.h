#pragma once
// Ringing an account: for one call, a leg for every live contact of the
// called account (each SIP or browser registration, the domain's Teams
// trunk for a Teams user, each push token of the phone app), each sent to
// the server half as a start-dialog request that makes the INVITE. Beside
// it the small services around ringing: whether an account can take another
// call, the credentials of a trunk leg, joining two answered legs, the other
// live leg of a call, the audio language of a call and the "$" placeholders
// of an account's destination template.
//
// Control half, under ctrl_run_mutex; the requests take effect on the server
// half later, in the order posted.
#include <cstdint>

#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class name_addr;

// The system setting that locks the codec list of the legs rung here
// ("true": locked).
constexpr int setting_codec_lock = 173;

// The From of a call whose caller withholds the identity.
constexpr const char* anonymous_from = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

// Rings the account's contacts for the call. caller_leg is the leg the new
// legs will be bridged with (its port is each request's peer port); from
// and to go into each leg and its INVITE; preferred_identity is sent as
// P-Preferred-Identity when the domain's "extn_pai" asks for identity
// headers; secure asks for SRTP. When the call's "clip" is "true" the
// caller's identity is withheld (anonymous From, Privacy "id") unless
// keep_identity is set. Each leg row is written after its request has been
// posted. The result holds every leg created and sent, in the order rung:
// the Teams leg, the registrations, the push tokens; empty when the account
// has no contact.
resultset ring_extension(const account_contacts& contacts, int32_t call, int32_t caller_leg, const name_addr& from,
                         const name_addr& to, const shared_string& preferred_identity, int32_t account, bool secure,
                         bool keep_identity);

// Whether the account can take another call now. With apply_call_waiting,
// an account whose call waiting ("cw") does not cover this call (internal
// or not) is available only when it has no leg and no outside call on
// another device ("extcall" until the deadline "extts"); otherwise its
// "lines" counts the calls it may have at once (empty: no limit), and with
// only_when_idle any leg makes it unavailable. Account 0 is available.
bool extension_available(int32_t account, bool apply_call_waiting, bool only_when_idle, bool internal_call);

// Appends the trunk's digest credentials: "reg_user" (else "reg_account")
// with "reg_pass". Trunk 0 gives one pair of empty texts.
void trunk_leg_credentials(int32_t trunk, credential_list& list);

// Joins the media of two answered legs by their call port references:
// music on hold off on b then a (an empty reference has no music to
// fade), both answered 200 "Ok" (b first), then
// the connect of b with a.
void bridge_legs(const shared_string& port_a, const shared_string& port_b);

// The first leg of the call, in row order, that is not the given leg (0:
// the call's primary leg) and not "terminated"; 0 when none.
int32_t find_other_leg(int32_t call, int32_t leg);

// The audio language of the call: its "lang", its domain's, the system's,
// else "en". Call 0 gives the system's or "en".
shared_string get_call_language(int32_t call);

// The template with each "$" and the character after it replaced from the
// account: "$$" one "$", "$1" to "$3" its param1 to param3, "$a" its
// caller-id number, "$u" its name; any other character drops both, a last
// "$" is dropped. The whole result is empty when a value is empty, when the
// account is 0 and a value is asked for, or at "$f".
shared_string expand_account_template(const shared_string& text, int32_t account);
// The name the mailbox and the scripts use for the same expansion.
inline shared_string expand_account_placeholders(const shared_string& text, int32_t account)
{
    return expand_account_template(text, account);
}

} // namespace pbx
