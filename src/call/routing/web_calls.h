#pragma once
// The call operations of web clients ("make-call", "blind-transfer",
// "hold-call"; the WebSocket command front end admits them), and the
// call-state notification of the call objects, which raises the screen pop
// of the web clients and reports calls to the accounts' CRM links.
//
// Every operation does nothing when its call, leg, account or target is
// missing. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The validity marker of a CRM link object that has been set up.
constexpr int32_t crm_link_valid = 123456;

// Starts a click-to-dial call for the account at the address (completed
// with "@localhost" when it has no "@"): under a new Call-ID the user is
// rung first, then the number is dialled. Nothing for an empty number.
void web_make_call(const shared_string& address, const shared_string& number);

// Transfers the other party of the user's call (the leg with the Call-ID)
// to the target: the last other party's leg becomes the call's primary
// leg, every other leg ends 486 "Busy Here", and the target, normalised for
// the user's domain, is dialled for the call with that party's account (0
// for an outside party) and its dial plan. The from text is not used.
void web_blind_transfer(int32_t user, const shared_string& call_id, const shared_string& from,
                        const shared_string& target);

// Asks the phone of the user's leg in the call of the leg with the Call-ID
// to hold the call ("hold"), or to resume it when that leg is "holding"
// ("talk"). The leg's state is left to the phone's own re-INVITE.
void web_call_hold(int32_t user, const shared_string& call_id);

// Of the legs of the given leg's call, in ascending id order: the last one
// of the account (other false) or the last one not of the account (other
// true); 0 when none.
int32_t find_call_leg(int32_t account, int32_t leg, bool other);

// A call object's state change (duration "0", end false, the new state) or
// the end of its accounting (the talk time in milliseconds, end true, empty
// state). Reports an inbound call from outside (type not "extcall", the
// caller no alias of the domain) to the serving account, and an outbound
// trunk call (type "extcall") from a local alias to the alias's account;
// other calls are not reported.
void notify_call_state(int32_t domain, const shared_string& from, const shared_string& to, const shared_string& type,
                       int32_t serving, const shared_string& duration, const shared_string& cmc, bool end,
                       const shared_string& state);

// Reports a call to the account (0: nothing). The number is the To's for an
// outbound call, the From's for an inbound one. While the call rings (state
// "dr", duration "0") the account's WebSocket connections of the domain get
// the screen pop {"action": "crmcall", "direction": ..., "number": ...};
// an extension with a CRM address tells its CRM link.
void crm_call_event(int32_t domain, int32_t account, bool outbound, const shared_string& from,
                    const shared_string& to, const shared_string& duration, const shared_string& cmc, bool end,
                    const shared_string& state);

// Reports the call to the account's CRM when its "crm_username",
// "crm_password" and "crm_address" are set: on a copy of the registry's
// link for "domain:account" when that link is valid, else on a new link.
void crm_notify_account(int32_t account, const shared_string& number, int32_t domain,
                        const shared_string& direction, const shared_string& duration, const shared_string& cmc,
                        bool end);

} // namespace pbx
