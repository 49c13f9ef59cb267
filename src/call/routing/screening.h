#pragma once
// Screening a caller: whether an application that takes a call treats it as
// SPAM, from the class routing stored in the call object. (The address-book
// view of a caller, apply_adrbook_name, joins this file next.)
//
// Control half, under ctrl_run_mutex; reads tables and settings only.
#include <cstdint>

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

} // namespace pbx
