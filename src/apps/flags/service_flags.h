#pragma once
// Service flags: accounts ("srvflags") whose value "true" means night
// service. A manual flag is switched by calling it; a clock flag's value
// comes from its week hours, holiday list and today's override, and its
// callers get a menu to set the end or start of today or switch the holiday.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The flag's value at the local time text (row: the srvflags row).
bool service_flag_active(const shared_string& time, int32_t row);
// "true" or "false": the flag's value now ("false", logged, for an account
// that is no service flag).
shared_string service_flag_state(int32_t account);
// Re-evaluates a clock flag at now_ms; a transition is stored and
// announced.
void service_flag_update(uint64_t now_ms, int32_t account);
// What follows a transition to value ("true"/"false").
void service_flag_announce(int32_t account, const shared_string& value);
// Pages the audio file of the column ("audio1", "audio2") to the flag's
// paging group.
void service_flag_page_audio(int32_t account, const char* column);
// Switches the DND of the domain's classroom extensions when the account is
// the domain's DND flag.
void service_flag_toggle_dnd(int32_t account, bool on);

// ---- call events of a call owned by a service flag ----
void service_flag_start_call(int32_t call);
void service_flag_dtmf_of_call(int32_t call, const shared_string& digits);
void service_flag_audio_end_of_call(int32_t call);

} // namespace pbx
