#pragma once
// Wrong PINs of a mailbox across its calls. A call may end after its own
// wrong PINs (`mb_fail_count`), but a guesser who calls again starts afresh
// there; so the mailbox counts the wrong PINs of all its calls. The count
// forgets failures older than pin_failures_forgotten_ms since the last one,
// and a right PIN clears it. When it passes the limit (the domain's
// `mb_fail_count` when above 0, else default_pin_failure_limit) the mailbox
// is locked for pin_lock_ms: no PIN is checked meanwhile, the owner gets a
// notice, and each attempt still counts against the calling source in the
// access list (unless the call came through a trunk).
//
//     if (mailbox_lock_left_ms(account, now) > 0) ... refuse
//     if (mailbox_pin_failed(account, limit, now)) ... just locked
//
// Control half, under ctrl_run_mutex. The counts live in memory only.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

constexpr int32_t default_pin_failure_limit = 5;
constexpr int64_t pin_failures_forgotten_ms = 15 * 60 * 1000;
constexpr int64_t pin_lock_ms = 15 * 60 * 1000;
// The weight of a wrong PIN in the access list (a failed registration's).
constexpr int32_t pin_failure_weight = 16;

// The limit of wrong PINs across calls for a domain's mailboxes.
int32_t mailbox_pin_limit(int32_t domain);
// Milliseconds the account's mailbox stays locked after now; 0 when it is
// not locked.
int64_t mailbox_lock_left_ms(int32_t account, int64_t now_ms);
// Counts one wrong PIN at now; true when it locked the mailbox.
bool mailbox_pin_failed(int32_t account, int32_t limit, int64_t now_ms);
// A right PIN: the count starts again.
void mailbox_pin_passed(int32_t account);
// Forgets every count and lock (tests, start-up).
void mailbox_pin_records_clear();
// The clock of the counts, in milliseconds; tests replace it.
extern int64_t (*mailbox_pin_clock)();

// A wrong PIN for the account's mailbox on the leg's call: logs "Wrong PIN
// for the mailbox of %s from %s" (the mailbox and the leg's source,
// "udp:192.0.2.1:5060", legs column "source"; application level 4) and
// reports it, with that line, to the access list against the source under
// the mailbox's name; nothing is reported for a leg without a SIP source,
// nor for a trunk's leg (its source is the provider).
void report_pin_failure(int32_t domain, int32_t leg, int32_t account);
// Mails the owner that the mailbox was locked after the wrong PINs.
void notice_mailbox_locked(int32_t account, int32_t failures);

} // namespace pbx
