#pragma once
// The voice mailbox on a call: the object itself is `mailbox`
// (apps/common/call_app.h); these are the helpers around it and the entries
// the call layer reaches.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The call object's state word for a mailbox state: "dt" while recording,
// else "dw".
shared_string mailbox_call_state_for(const shared_string& state);
// Whether a message's envelope is read: the account's `mb_play_env`
// ("true" or "false"), else the domain's `play_envelope` being "true".
bool mailbox_play_envelope(int32_t domain, int32_t account);
// Whether the caller of the call object is the account's own cell phone.
bool caller_is_owner_cell(int32_t domain, int32_t account, int32_t call);
// The mailbox settings that fall back account, domain, system.
shared_string mailbox_setting(int32_t domain, int32_t account, const char* name);

// The number key 0 of a greeting reaches: the account's `mailbox_escape`,
// else the domain's; the account's "-" means none (empty).
shared_string mailbox_escape_number(int32_t domain, int32_t account);

// The call layer's entries: each builds the call's mailbox object for one
// event. value is the greeting number the route chose ("" or "0": none).
void mailbox_audio_end_of_call(int32_t call);
void mailbox_answer_of_call(int32_t call, const shared_string& value);
void mailbox_start_of_call(int32_t call);
void mailbox_dtmf_of_call(int32_t call, const shared_string& key);
void mailbox_hangup_of_call(int32_t call);
void mailbox_timeout_of_call(int32_t call, const shared_string& name);
void mailbox_announcement_of_call(int32_t call);

} // namespace pbx
