#pragma once
// Night service: while one of a domain's service flags is set (or always,
// with "#t"), calls that arrive over a trunk go to the destination paired
// with that flag instead of the trunk's own rules.
//
// Control half, under ctrl_run_mutex; reads tables and flag states only.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The destination for a trunk call in the domain, from the domain's flag
// text (blank-separated service-flag names, or "#t" for always) and night
// text (blank-separated destinations, the i-th for the i-th flag). Both are
// split at single blanks and empty entries keep their place; pairs with an
// empty side are skipped. The first pair whose flag is "#t" (any case) or a
// service flag of the domain whose state is "true" gives its destination,
// normalised as a phone number of the domain. A name that is no service
// flag of the domain logs a warning and is skipped. Empty when no pair is
// active.
shared_string night_mode_destination(int32_t domain, const shared_string& flag, const shared_string& night);

} // namespace pbx
