#pragma once
// The builders of dialog lists, one per kind of account: they read the call
// objects ("cobjs") and legs ("legs") of the control half and decide what a
// busy lamp shows: when an extension rings or is busy, which ringing calls
// offer a pick-up target with which feature code, how a parked call is
// retrieved and in which order the calls of a group appear.
//
// Every builder first empties the list's entries and cache; the version
// stays. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "presence/dialog_state.h"

namespace pbx {

// Chooses the builder by the account's "users" type; a type without builder
// (and a missing account) leaves the list untouched.
void dialog_state_for_account_type(int32_t domain, int32_t account, dialog_list& list);

void dialog_state_extension(int32_t domain, int32_t extension, dialog_list& list);
void dialog_state_acd(int32_t domain, int32_t account, dialog_list& list);
void dialog_state_hunt(int32_t domain, int32_t account, dialog_list& list);
void dialog_state_attendant(int32_t domain, int32_t account, dialog_list& list);
void dialog_state_orbit(int32_t domain, int32_t account, dialog_list& list);
void dialog_state_conference(int32_t account, dialog_list& list);
void dialog_state_ivrnode(int32_t account, dialog_list& list);
void dialog_state_coline(int32_t account, dialog_list& list);

// A party from a name-addr text: display name, URI text and tag (without
// tag when with_tag is false).
dialog_party dialog_party_from(const shared_string& name_addr_text, bool with_tag);
// The URI of the name-addr text with its user part replaced by the code
// followed directly by the name; scheme, host, port and parameters stay.
shared_string pickup_target(const shared_string& name_addr_text, const shared_string& code,
                            const shared_string& name);

} // namespace pbx
