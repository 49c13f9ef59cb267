#pragma once
// The caller identity a group shows on the phone of the member it rings (a
// hunt group member, an agent, an extension the auto attendant calls): the
// From of the member's leg, built by the group's mode from the call object's
// `from`, `to`, `ofrom`, `oto` and `cmc`.
//
//     mode          the member sees
//     "display"     the group's display text and the caller's name:
//                   "Sales (Reception)"; the display text alone when the
//                   caller withheld his identity
//     "name"        the display text, with the caller's local number
//     "number"      the display text and the local number: "Sales (301)"
//     "cmc1"/"cmc2" the caller's name (cmc1) or number (cmc2) with the
//                   client matter code
//     "original"    the caller as the call came in (`ofrom`)
//     "anonymous"   "anonymous" with the dictionary's word for it
//     "id", ""      the caller as he is
//     anything else a template: "$g: $f" says "Support: 301"
//
// The caller as he is means his address-book form: the number in the
// domain's local form and, when the member's (else the domain's) address
// book knows the number, its name.
//
// Every mode except "original", "id" and the empty one empties the call
// object's `clip`, so that what is built here is what the member sees; a
// caller that needs the withheld flag afterwards keeps it and puts it back.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "sip/name_addr.h"

namespace pbx {

name_addr ring_display_name(int32_t domain, int32_t call, int32_t member, const shared_string& display,
                            const shared_string& mode);

// The template with "$" placeholders of one character expanded from the
// map: "$$" gives "$", "$" and a character of the map gives its text, "$"
// and any other character gives nothing, a "$" at the end vanishes.
shared_string hunt_replace_words(const shared_string& text, const std::map<char, shared_string>& words);

} // namespace pbx
