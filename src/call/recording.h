#pragma once
// Call recording on the control half: whether a leg is recorded, under
// which file name, and the commands to the server half that record it.
//
// Two kinds: automatic recordings ("tape") that the answer handling and the
// applications start with start_leg_recording, named by the system template
// "record_location"; and ad-hoc recordings ("record") that a user turns on
// and off (change_leg_recording), recorded into a new message of the user's
// mailbox. Each leg keeps its recordings in `reci` (leg_lists.h) and its
// recording modes in `rm`: blank-separated words, "adhoc" while an ad-hoc
// recording runs, "mute" while the call's automatic recordings are muted.
//
// File names take caller-controlled texts (From and To numbers, the SIP
// Call-ID, account names, the client matter code, tenant-editable domain
// columns). Every such value is cleaned before it goes into a name: '/',
// '\', NUL and control characters become '_', and a run of two or more dots
// becomes one '_'. Only the template's own separators stay, and a name that
// comes out absolute from a relative template is refused.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

constexpr int setting_record_location = 216;
constexpr int setting_record_compress = 217;
constexpr int setting_rec_default_enabled = 365;

// The placeholder of a client matter code not known yet.
constexpr const char* cmc_placeholder = "%cmc%";

// Recording is enabled in the domain: its `rec_enabled` is "true", or empty
// while "rec_default_enabled" is "true". A domain id without a row counts as
// enabled.
bool recording_enabled_in_domain(int32_t domain);

// False when recording is not enabled in the domain. Otherwise the account
// column of an extension, agent group or hunt group decides when it is
// "true" or "false"; else the domain column being "true" does.
bool get_account_or_domain_flag(int32_t account, const shared_string& account_column, int32_t domain,
                                const shared_string& domain_column);

// Starts an automatic recording of the leg for the account. direction is
// "i" (the leg came in) or "o"; other is the other party's account (0:
// none); announce plays the domain's recording announcement first. Sends
// {"action":"rec-start"} to the account's web clients, also when the
// template is empty and nothing is recorded.
void start_leg_recording(int32_t call, int32_t leg, int32_t account, const shared_string& direction, int32_t other,
                         bool announce);

// The file name from the template with its "$" codes replaced (see the
// table in recording.cpp). short_name leaves out the customer and site
// identifiers. Empty (logged) when the name would be absolute although the
// template is not.
shared_string recording_file_name(const shared_string& name_template, int32_t domain, int32_t account,
                                  const shared_string& direction, const shared_string& from,
                                  const shared_string& to, const shared_string& zone, const shared_string& cmc,
                                  const shared_string& call_id, const shared_string& other_name, bool short_name);

// Fills an empty text with the current local time of the zone as "year
// month day hour:minute:second weekday" (weekday 1 for Sunday); a text
// that is not empty stays.
void recording_time_name(shared_string& time_text, const shared_string& zone);

// A caller-controlled value as it may stand in a file name.
shared_string recording_name_part(const shared_string& value);

// Appends a running recording to the leg's `reci`, stamped now; false when
// the leg already has an entry with that file name.
bool add_recording_entry(int32_t leg, int32_t account, int32_t other, const shared_string& mode,
                         const shared_string& file, const shared_string& codec);

// "$a/bi_recording.wav" when the domain's `rec_message` is "true", else
// empty.
shared_string recording_announcement(int32_t domain);

// "on" or "off" for the leg with that call port reference, else that SIP
// Call-ID. Only legs of extensions are handled; any other action only
// stores `rm` again and refreshes the agent panels.
void change_leg_recording(const shared_string& port, const shared_string& action);

// Message 20 (a call port received an INFO turning recording on or off):
// the leg of the port reference (19) takes the header value (135) as its
// ad-hoc recording action (change_leg_recording); logged at SOAP level 6. Control half, under ctrl_run_mutex.
void on_turn_recording(const shared_string& body);

// Stores the call's client matter code and puts it into the names of its
// running recordings that still hold the placeholder.
void set_client_matter_code(int32_t call, const shared_string& code);

// The clock of recording times; tests replace it. Default: time_ms::now in
// milliseconds since the epoch.
extern uint64_t (*recording_clock_ms)();

} // namespace pbx
