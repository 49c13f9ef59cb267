#pragma once
// Hunt groups and alert calls.
//
// A hunt group ("hunts") rings its members in up to three stages, each with
// its own member list (`st1_ext` ...), duration (`st1_dur` ...) and missed
// rule (`st1_miss` ...); after stage 3 the call goes to the first word of
// `st4_ext` or ends with 486. Before stage 1 the group screens the caller
// for SPAM and tries its conditional destinations (`flag` / `night`).
// Member lists are ordered sets of names: members ring in name order.
//
// The call's state lives in the `hunt` object of apps/common/call_app.h:
// `state` ("stage0" ... "stage3", "connected") and `click_number` (the
// number of a click-to-hunt call). The methods are in hunt.cpp (start and
// stages), hunt_ring.cpp (ringing members, round robin) and hunt_events.cpp
// (answers, failures, keys, hold, click-to-hunt).
//
// An alert account ("alerts") plays the names of the call object's `if`
// one after another on the primary leg (alert.cpp); a key, or the end of
// the list, resets the call's redirection counter. Handing a call to an
// alert plays nothing: the first end of playback or key starts it.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "apps/common/call_app.h"
#include "core/shared_string.h"

namespace pbx {

struct leg_event;

// A stage duration as the stages use it: a decimal integer (blanks and a
// sign allowed) unchanged, the empty text empty (no stage timer), anything
// else "10".
shared_string hunt_duration_text(const shared_string& text);
// The account whose registrations count for a member: the target of its
// "cfr" (registration forward) when that names an account, else itself.
int32_t hunt_contacts_account(int32_t member);

// The play list a cell phone member hears until he presses a key.
shared_string hunt_connect_prompt();

// Starts a call from the hunt group to the number: the first member who
// answers becomes the caller's side and the number is dialled from there.
// False, with nothing dialled, for a number that is empty or holds CR, LF,
// "<" or ">".
bool click_to_hunt(int32_t group, const shared_string& number);

// The entries of the call handling: each builds the call's object and runs
// one method.
void hunt_start_call(int32_t call, const shared_string& click);
void hunt_next_stage_of_call(int32_t call);
bool hunt_connected_of_call(int32_t call, const leg_event& event, bool internal);
void hunt_member_error_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
shared_string hunt_audio_end_of_call(int32_t call);
void hunt_dtmf_of_call(int32_t call, const shared_string& port, const shared_string& digits);
void hunt_hold_of_call(int32_t call, int32_t domain, shared_string& source, shared_string& seek, int32_t& volume,
                       int32_t& moh_row);

void alert_start_call(int32_t call);
bool alert_play_next(int32_t call);
// Makes the announcement the play list, then plays its first name.
bool alert_play_announcement(int32_t call, const shared_string& announcement);
void alert_dtmf_of_call(int32_t call, const shared_string& digits);

} // namespace pbx
