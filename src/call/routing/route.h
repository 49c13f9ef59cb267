#pragma once
// Routing a new call: route_call turns an admitted incoming call into a
// call object with its first leg and hands it on, or refuses it with a SIP
// answer; the helpers decide where it goes and in which language it is
// greeted, and join a call that replaces another.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct call_request;

// Routes the admitted call. screening_class is stored as the call's score
// ("0", "anonymous", "white", "black", a number ...), melody as its ring
// melody. On return the call has been refused with a SIP answer to its call
// port (and no table row exists), or a call object and its first leg exist
// and the call has been handed on.
void route_call(const call_request& request, const shared_string& screening_class, const shared_string& melody);

// The answer to a trunk call when the trunk's CO lines are all taken, from
// the trunk's "cobusy" text: its first blank-separated field is the status
// (400 to 699, else 500), the rest the reason ("Line Unavailable" when
// empty).
void co_lines_busy_status(const shared_string& cobusy, int32_t& code, shared_string& reason);

// The leg a Replaces header names: a leg of the domain with that Call-ID,
// else the first outgoing leg of the domain's call object with that
// Call-ID; 0 when none. Legs of other domains are never found.
int32_t find_replaced_leg(int32_t domain, const shared_string& call_id);

// Joins leg, which came in a call object of its own, to other_leg of call,
// then hangs up leg's old call object with 486 "Busy Here".
void drop_after_connect(int32_t call, int32_t leg, int32_t other_leg);

// Whether the number is, byte for byte, one of the blank-separated entries
// of the domain's "e911" column; false for an empty number or list.
bool is_emergency_number(int32_t domain, const shared_string& number);

// The audio language of a caller: for a "+" number, the language (lower
// case) of the first "prefix:language" entry of the domain's
// "lang_patterns" whose prefix follows the "+"; otherwise, and when none
// matches, the domain's "lang_audio".
shared_string language_for_number(int32_t domain, const shared_string& number);

} // namespace pbx
