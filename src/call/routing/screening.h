#pragma once
// Screening a caller: whether an application that takes a call treats it as
// SPAM, from the class routing stored in the call object; and how a caller
// is shown to an extension (its local number, its address-book name).
//
// Control half, under ctrl_run_mutex; reads tables and settings only.
#include <cstdint>

#include "core/shared_string.h"
#include "sip/name_addr.h"

namespace pbx {

// System settings of the SPAM screening.
constexpr int setting_spam_threshold = 378;       // default "75"
constexpr int setting_anonymous_spam_score = 379; // default "50"

// Whether the call (cobjs row) is SPAM for the account (0: none) in the
// domain. Score "black" always is, "white" and "adrbook" never; an
// "anonymous" caller's score comes from the account, the domain, the system
// or "50". The score is compared with the threshold of the account, the
// domain, the system or "75" as whole numbers; equal counts as SPAM, which
// is logged (TRUNK 5).
bool is_spam_call(int32_t call, int32_t account, int32_t domain);

// The display name of an address-book row: its "first" and "name" joined
// by a blank, trimmed of blanks, tabs, CR and LF.
shared_string adrbook_display_name(int32_t entry);

// The caller as an extension sees it: for an extension, a copy whose user
// is the number in the domain's local form and whose display name is the
// address-book name the extension's (else the domain's) entries give for
// the number. Any other account, and a caller without a user part, get an
// unchanged copy.
name_addr apply_adrbook_name(int32_t domain, int32_t account, const name_addr& caller);

} // namespace pbx
