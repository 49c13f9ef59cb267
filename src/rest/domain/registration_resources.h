#pragma once
// The registrations over REST: the live SIP bindings of a domain for its
// administrators; an account's own bindings, subscriptions and push
// registrations, which its user may add to (a contact to notify, without
// SIP) and delete from; and an account's registration history. Times come
// from the performance counter the registrar writes them with. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the domain's bindings (rows without "event"), in ascending row id,
// with their remaining and elapsed seconds at now. Domain administrators.
void rest_domain_registrations(http_request& c, int32_t domain, const shared_string& method);
// The array itself, for the handler and the benchmarks.
shared_string domain_registrations_json(int32_t domain, int64_t now);

// GET lists the account's rows (removing bindings with less than a second
// left) and then its push registrations; POST adds a record from
// {"adr","event"}; DELETE removes the row "id" of the account, or its push
// registration when "event" is "wakeup". The account's user.
void rest_user_registration(http_request& c, int32_t account, const shared_string& method,
                            const shared_string& query, const shared_string& body);

// Whether a contact and an event name may be stored for notifications:
// the contact a "sip:", "sips:", "http://" or "https://" address, the event
// a token, neither with a control character.
bool registration_record_is_safe(const shared_string& adr, const shared_string& event);

// GET: the account's registration history over "duration" seconds with
// interruptions shorter than "gap" hidden, as a list or ("format" summary)
// as a summary. The account's user.
void rest_user_reghist(http_request& c, int32_t account, const shared_string& method, const shared_string& query);

} // namespace pbx
