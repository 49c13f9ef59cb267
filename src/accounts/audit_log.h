#pragma once
// The audit log of an account: who changed its settings (login name and
// client address of the session), when (to the millisecond) and what (a
// short text of the caller's). Rows of the indexed table "extlog", columns
// in this order: "u" the account id (value-indexed), "t" the time as
// time_ms::to_text writes it ("12.5" is 12 s and 5 ms), "a" the session's
// "ipadr", "w" its "login_name", "m" the text. Each account keeps the
// entries of the last seven days: writing an entry removes the account's
// older ones.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Seven days in milliseconds.
constexpr int64_t audit_retention_ms = 604'800'000;

// Purges the account's old entries and writes one new row with the current
// system time. A session without the variables gives empty "a" and "w".
void add_audit_log(int32_t account, const web_session& session, const shared_string& text);
// The same entry for a change made without a web session: the client
// address ("a") and login name ("w") as given.
void add_audit_log_entry(int32_t account, const shared_string& address, const shared_string& login_name,
                         const shared_string& text);

// Deletes the account's entries older than audit_retention_ms before now_ms,
// oldest first, stopping at the first that is young enough. An entry whose
// time cannot be read counts as written at 0.
void purge_audit_log(int32_t account, uint64_t now_ms);

} // namespace pbx
