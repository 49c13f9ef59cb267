#pragma once
// Two read-only presentations of accounts: the JSON list of a domain's
// accounts that the REST user list answers with, and the one-line text by
// which a caller (a From or To value) is shown in call lists, queue tables,
// CDR lines, mailbox lists and e-mails.
//
// The caller text is plain text, not markup: pages and e-mails that show it
// escape it for their format.
//
// Control half, under ctrl_run_mutex; nothing here writes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Whether domain administrators may change accounts ("change" of the
// account list).
constexpr int setting_ac_dom_admin = 207;

// {"action":"domain-list","accounts":[ one object per account of the domain
// (ascending id, separated by ",\r\n"), ],"change":<ac_dom_admin>}. A non-empty
// filter keeps only accounts of that type; "extensions" adds the extension
// details, "srvflags" the flag's "state". now is the reading of the
// performance counter (CLOCK_MONOTONIC ticks) the provisioning windows are
// measured from.
shared_string domain_account_list_json(int32_t domain, const shared_string& filter, int64_t now);
// The same at the present counter reading.
shared_string domain_account_list_json(int32_t domain, const shared_string& filter);

// Seconds left, rounded, of a provisioning window whose close is stored as
// 16 hex digits (8 bytes of counter ticks, least significant first); 0 for
// a closed, empty or undecodable one.
int64_t provisioning_seconds_left(const shared_string& pnp_open, int64_t now);

// The caller of a name-address as the domain shows it: the display name
// with the formatted number (local) or number "@" host (elsewhere), the
// number alone, or the translated "anonymous" ("Unknown" without one).
// extra is added in brackets to a local caller without display name.
shared_string caller_display_text(const shared_string& name_addr_text, int32_t domain, const shared_string& extra);

} // namespace pbx
