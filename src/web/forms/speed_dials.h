#pragma once
// Speed-dial codes of address-book entries ("adrbook"."speed"). A code
// leads to one entry: a domain entry's code (empty "user") is unique in the
// domain; a personal code neither repeats in its user's own book nor hides
// a domain code. Whoever saves an entry first writes the posted code into
// its "speed", then calls one of these, and for a personal entry writes
// "speed" again with the answer (empty when set_speed_dial refused).
//
// Codes are compared as texts ("011" is not "11"). Every code taken away
// is logged at WEBSERVER 5 in the global log and the domain's log.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// After a domain entry got the code: every other entry of the domain
// (domain or personal) that has it loses it, "Setting speed dial number: %s
// is ambiguous, erasing old entry". An empty code does nothing.
void clear_other_speed_dials(const shared_string& domain, int32_t entry, const shared_string& code);

// Before a personal entry of the user gets the code: true ("conflict") when
// a domain entry holds it ("Speed dial %s is already set under this domain.
// Don't overwrite it"), nothing changed; otherwise the user's other entries
// with the code lose it ("Setting speed dial number: %s is already set,
// erasing old entry") and the answer is false. An empty code answers false.
bool set_speed_dial(const shared_string& domain, const shared_string& user, int32_t entry, const shared_string& code);

} // namespace pbx
