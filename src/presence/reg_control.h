#pragma once
// The registrar's control side: the decision on every REGISTER and SUBSCRIBE
// that the SIP side forwards (bus message 42), the refreshes it accepted on
// its own (43), and the table "registrations" that records each binding.
//
// A row of "registrations" is one binding: a registered contact of an
// account (empty "event") or a subscription of an account to an event of a
// target ("message-summary", "dialog", "as-feature-event"). "start" and
// "date" hold performance-counter values (creation and expiry) as the 16
// hex digits of their 8 little-endian bytes; "ad" holds the wall-clock
// expiry in the stored time form and is written, together with the row's
// file, only when the setting save_registration is "true", so that saved
// bindings come back after a restart. Rows are removed lazily: the first
// reader that finds one expired deletes it (registration_is_alive).
//
// Control half, on the control timer thread, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct register_request_record;

// The request record that bus message 42 fills.
using register_request = register_request_record;

// Setting indexes read here.
constexpr int setting_email_regstatus = 45;
constexpr int setting_min_expires = 150;
constexpr int setting_max_expires = 151;
constexpr int setting_sub_expires = 152;
constexpr int setting_save_registration = 153;
constexpr int setting_max_regs = 166;
constexpr int setting_pnp_after = 193;
constexpr int setting_upgrade_check_sync = 383;
constexpr int setting_reg_grace = 400;

// The lifetime bounds last computed by registration_request (min_expires,
// 30 when below 1; max_expires, at least the minimum); refreshes use them.
extern int32_t min_expires_value;
extern int32_t max_expires_value;

// Decides one REGISTER or SUBSCRIBE and answers it exactly once with
// post_register_response (bus message 44).
void registration_request(const register_request& request);

// Refreshes the binding whose "callid" is the Call-ID after the SIP side
// accepted an unchanged refresh itself; sends no answer. An unknown Call-ID
// refreshes the detected phone registered with it, if any.
void registration_request_update(const shared_string& call_id, const shared_string& expires,
                                 const shared_string& body);

// False, after deleting the row, from one and a half seconds after its
// expiry on, and for a row whose "date" is not 8 bytes of hex; an empty
// "date" is alive. now is a performance-counter reading.
bool registration_is_alive(int32_t row, int64_t now);

// Deletes the binding of the first row with that Call-ID (bus message 41
// and the browser phones); nothing when there is none.
void remove_registration_by_callid(const shared_string& call_id);
// Message 41 from the server half: the binding with the Call-ID of the
// reference field (tag 19) is gone; registered by wire_presence.
void on_registration_gone(const shared_string& body);

// Deletes every binding whose target ("tuser") is the account.
void remove_registrations_of_account(int32_t account);

// The granted lifetime in seconds for the requested one (R) of a binding of
// the event ("" for a registration), with the given bounds; a browser or app
// contact ("wrtc=true") gets a day. Reads sub_expires for "dialog".
int32_t granted_lifetime(const shared_string& event, int32_t requested, bool browser, int32_t minimum,
                         int32_t maximum);

// The user and host of a From or To value's URI (the host as written, or
// the number of a "tel" URI in both), read without the whole name-addr
// parse when the value starts "<sip:user@host>" or "<sips:...>" (a port
// allowed) with user and host of letters, digits and "-._+" only: the
// parts the parse gives. Any other value is parsed.
struct uri_party {
    shared_string user;
    shared_string host;
    bool tel = false;
};
uri_party uri_party_of(const shared_string& value);

// The account a From or To value names: the user part of its URI as
// written, the host in lower case, the account's name (the user, or the
// number of a "tel" URI), the domain of the host and the enabled account of
// that name in it (0 when none).
//
// The policy and the request of one REGISTER name the same account: the
// answers are kept by value, for thousands of values, with the change
// numbers of "domain_alias", "user_alias" and "users" (what the look-ups
// read) and given again while none of the three changed. Values that agree up to the
// '>' that closes their URI, with nothing quoted before it, share an answer
// (tags differ, the URI does not).
struct named_account {
    shared_string user;
    shared_string host;
    shared_string name;
    int32_t domain = 0;
    int32_t account = 0;
    // Both numbers in decimal, as the binding rows hold them.
    shared_string domain_text;
    shared_string account_text;
    // "user@host" in lower case, the name failures at a source are kept
    // under; empty when the URI has neither.
    shared_string party_name;
};
// The answer stays valid until the next call.
const named_account& named_account_of(const shared_string& value);

} // namespace pbx
