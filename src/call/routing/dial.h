#pragma once
// Dialling a number: the one way a call object is sent on to a dialled
// number. Routing of a new call ends here, and every application that moves
// a call on (auto attendants, hunt and agent groups, park orbits, star-code
// features, transfers, web clients) calls dial_number with the dialling
// account (0 when none), that account's dial plan (get_dial_plan), the call
// object and the number. It decides, in a fixed order, whether the number is
// a star code, an internal account (and then which application takes the
// call), a mailbox prefix, or an outside number for a trunk call leg.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The system setting with the most redirections one call object may take.
constexpr int setting_max_loop = 72;

// Sends the call (cobjs row) on to the number on behalf of the account (0:
// none) with the dial plan (dial_plan row, stored in the call's `dialplan`
// for the outbound call start). When it returns the call has a new owner
// and application, has been handed to a trunk call leg, has been hung up,
// or (a park orbit dialled without an account) is unchanged.
void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number);

// The dial plan in force for the account: its agent plan while it is a
// logged-in agent that asks for one ("use_acd_dp"), a checked-in hotel
// room's plan by its access level, else its own; a plan that no longer
// exists gives the domain's default. 0 when nothing names one.
int32_t get_dial_plan(int32_t account);

// True when the call has been redirected more often than the system setting
// max_loop allows (the call's `loop` is left as it is); otherwise counts one
// more redirection and answers false.
bool redirect_limit_reached(int32_t call);

// Whether the number dialled in the domain needs star-code treatment; when
// it is one of the domain's emergency numbers, emergency_index is set to its
// position in the list (it is left alone otherwise).
bool is_star_code_number(int32_t domain, const shared_string& number, int32_t& emergency_index);

// Whether the number is one of the domain's emergency numbers (its "e911"
// list, each entry in the domain's normal form); index is set to its
// position. The list ends at its first empty entry.
bool find_emergency_number(int32_t domain, const shared_string& number, int32_t& index);

// The default of call_applications.attendant_start until the auto attendant
// is built: with flag 0 the extension's live contacts ring for the call's
// caller leg (From and To of the call object) and, when one rang, the
// call's state word "is" becomes "noise" (the caller waits; the first
// ringing rings back to it); an auto attendant's own answer (flag 1) does
// nothing.
void ring_dialled_extension(int32_t call, int32_t account, int32_t flag, int32_t alias);

} // namespace pbx
