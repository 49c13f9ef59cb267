#pragma once
// The desk phones of an account and its registration rows.
//
// Phones are rows of "macs", keyed by "adr" (the MAC as 12 upper-case hex
// digits); "user" lists the account ids a phone serves, blank-separated, in
// text order, without duplicates. A phone that loses its last account is
// deleted. The index of phones per account and the phone vendor's redirect
// service are kept in step.
//
// Rows of "registrations" are the SIP bindings of phones (empty "event")
// and subscriptions; deleting a binding accounts for it in the account's
// registration history, the usage counters and its total registered time.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

// Replaces the phones of the account by those of the list. A text counts
// when it is 12 characters once upper-cased and rid of ":"; other texts are
// ignored. A phone already serving an extension of another domain is not
// taken over. The account's phones are asked to resync in every case.
// True when any "macs" row changed.
bool set_account_phones(int32_t account, int32_t domain, const string_vector& macs);

// Deletes the "registrations" row with its "regidx" rows; for a binding,
// first mails and logs the removal, stores the account's last call, adds a
// history entry and counts it, and afterwards sets the usage gauges. A row
// that does not exist is left alone.
void delete_registration(int32_t id);

// delete_registration for every row whose column holds the value, in
// ascending row order.
void delete_registrations_where(const shared_string& column, const shared_string& value);

// Brings "extensions.total_reg" of an extension up to date with the time
// its bindings have been registered, rounded to whole seconds, and answers
// it; 0 for other accounts. The total never decreases: a binding whose
// start lies ahead of the counter (stored before a restart) or whose
// elapsed time is below what it already added adds nothing.
int64_t update_registered_time(int32_t account);

} // namespace pbx
