#pragma once
// Number-rewriting rule sets: which caller number (and display name) an
// outbound trunk call presents.
//
// A rule set is a text of rules separated by single blanks (two blanks make
// an empty rule, which yields nothing). A rule is split at every ":"; the
// last part is its placeholder, the parts before it its conditions, tested
// left to right. The first rule whose conditions all hold and whose
// placeholder yields a non-empty number decides.
//
//   clip:anonymous ext-ani       restricted callers show "anonymous"
//   !from-ext:dom-ani ext-ani    calls not made by an extension show the
//                                domain's number
//   var=ext-ani:length=12:ext-ani
//                                the extension's number when it has 12
//                                characters
//   7*:+15550100                 aliases beginning with 7 show that number
//
// Conditions are compared in lower case ("!" negates); a "var=" condition
// fills the rule's one variable, which "length=", "ge=", "le=", "gt=", "lt="
// and "eq=" test in byte order (so "+9" is greater than "+10"); any other
// text is a dial pattern tested against the account's alias. Placeholders
// are compared exactly: one that is not a known name is a literal number.
//
// A trunk keeps its rule sets in "ani_regular" and "ani_emergency"; without
// them the built-in sets apply. ANI lists (users "ani", the account setting
// "eani", domains "ani" and "e911_ani") hold blank-separated entries: a
// number, "+prefix:number" for destinations beginning with the prefix, or
// "trunk-name:number" for one trunk.
//
// Control half, under ctrl_run_mutex: the EPID's uniqueness test and its
// write rely on that.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Evaluates the trunk's rule set (trunk 0: none; call 0: no call object)
// for the account's call to the destination (global form, may be empty).
// True when a rule yielded a number: number and display are then set; false
// leaves them untouched. An emergency evaluation that yields nothing falls
// back to the regular rule set. Logs in TRUNK to the system log and the
// domain's.
bool apply_rule_set(int32_t domain, int32_t account, int32_t trunk, int32_t call, bool emergency, bool clip,
                    const shared_string& destination, shared_string& number, shared_string& display);

// The first usable number of an ANI list for the trunk (0: none) and the
// destination (a bare number or a URI); empty when no entry gives one.
shared_string format_rule_number(int32_t domain, int32_t trunk, const shared_string& list,
                                 const shared_string& destination);

// Ten random decimal digits that no users row has as its "epid".
shared_string generate_epid();

} // namespace pbx
