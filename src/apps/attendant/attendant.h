#pragma once
// The auto attendant's helpers that stand beside its call object (the
// `attendant` class of apps/common/call_app.h, whose methods live in this
// folder): releasing a call to a bare attendant owner, the ringing states,
// the conditional greetings, pause codes, menu announcements, the ringing
// code of a leg, the file names of recorded greetings, and the reachability
// tests of extensions' cell phones that the hunt and agent groups share.
//
// An auto attendant's settings are its row of "attendants" (users `id`),
// read by column name; every empty column has a meaning of its own (see the
// methods that read it). Log lines go to APP (3) and begin "Attendant: ".
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "net/neighbours.h"

namespace pbx {

struct leg_event;

// A column of the attendant's settings row; empty for row 0.
shared_string attendant_setting(int32_t settings_row, const char* column);

// Makes the call a bare attendant-owned call on the leg: the action URL of
// the call goes out, the owner becomes "attendant" without an account, the
// slots are emptied, the row's `leg` becomes the leg and its music stops.
void attendant_release(int32_t call, int32_t leg);
// noise, ringing and redirecting.
bool attendant_state_ringing(const shared_string& state);
// The greeting of the column when it is to be used: true with the column's
// text in out when it is set and either no condition column is named or
// the condition names a service flag of the domain that is "true".
bool attendant_setting_if_unset(int32_t domain, int32_t settings_row, const char* column,
                                const char* condition_column, shared_string& out);
// The pause entries of a pause code: 0 "space5", 1 "space10", 3 "space20
// space10", 4 "space20 space20", 5 "space20 space20 space10", anything else
// (the empty code included) "space20".
shared_string attendant_gap_prompt(const shared_string& code);
// The announcement of one menu entry (its prompt, input and pause columns
// in the settings row), in the call's language; empty when the entry
// announces nothing.
shared_string attendant_language_prompts(int32_t call, int32_t settings_row, const char* prompt_column,
                                         const char* input_column, const char* pause_column);
// 180 or 183 for ringing on the leg: a trunk leg by its trunk's `ring180`,
// a leg of neither trunk nor extension 183, else the system's "ring180".
int32_t ringing_code_for_leg(int32_t leg);

// The files recorded greetings of the account live in: "wavfile" gives
// "recordings/att<account>.wav", "wf<N>" "recordings/att<N>_<account>.wav";
// any other column, or an N that is not a decimal number, the empty text.
shared_string attendant_recording_name(int32_t account, const shared_string& column);
shared_string attendant_recording_name1(int32_t account, const shared_string& number);
shared_string attendant_recording_name2(int32_t account);

// The caller's number of a call object's From (the user part, the number of
// a "tel" URI) in the domain's global form; empty when it has none.
shared_string attendant_caller_number(int32_t call, int32_t domain);

// An extension with a mailbox: `mb_enable` neither "false" nor "fax".
bool has_mailbox(int32_t account);
// Seconds of ringing before the mailbox takes over: the account's
// `mb_timeout`, else the domain's, else 30; 100000 (no timer) without a
// mailbox.
int32_t mailbox_timeout(int32_t account);
// Seconds of ringing before forwarding on no answer: `cfn_timeout` of the
// account, else of the domain, else 30.
int32_t cfn_timeout_of(int32_t account);
// Whether the extension could take a call now: no leg, no do-not-disturb,
// a live contact and room for a call.
bool extension_is_free(int32_t account);

// ---- cell phones and working hours ----

// The domain's canonical To header: on unless `canon` is "false".
bool domain_canon_enabled(int32_t domain);
// Whether the number matches one of the blank-separated dial patterns.
bool match_any_pattern(const shared_string& number, const shared_string& patterns);
// Whether the extension's cell phone may ring for the caller's number
// (global form): never with `disable_cell`, always for `cell_always`,
// never for `cell_never`, else yes.
bool cell_phone_allowed(int32_t account, const shared_string& number);
// Whether the extension is inside its working hours now (`cell_night`).
bool cell_phone_in_hours(int32_t account);
// The account of the domain that owns the number (global form) as its cell
// phone; with the domain's `seven_digits` also by the last seven
// characters. 0 when none.
int32_t find_cell_phone_owner(int32_t domain, const shared_string& number);

// The attendant's operations on a call object row, for the call handling:
// each builds the attendant of the call, runs one method and writes back.
// start: flag 0 rings the extension account for the caller (alias: the
// user_alias row it was reached by); flag 1 lets the auto attendant that
// owns the call answer it (account 0).
void attendant_start_call(int32_t call, int32_t account, int32_t flag, int32_t alias);
void attendant_play_state_of_call(int32_t call, const shared_string& state);
void attendant_audio_end_of_call(int32_t call);
shared_string attendant_prompts_of_call(int32_t call);
void attendant_timeout_of_call(int32_t call, const shared_string& name, const shared_string& argument);
bool attendant_answer_of_call(int32_t call, const leg_event& event, bool internal);
void attendant_response_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
void attendant_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg);
void attendant_hold_of_call(int32_t call, int32_t leg, int32_t domain, shared_string& source, shared_string& seek,
                            int32_t& volume, int32_t& moh_row);
void attendant_call_extension_of_call(int32_t call, const shared_string& number_text);
void attendant_call_extension_direct_of_call(int32_t call, const shared_string& number_text);
// A blind transfer from the extension of the name: the call comes back to
// it when the transfer fails (`return_extension`).
void attendant_set_transfer_back(int32_t call, const shared_string& extension_name);

// The mailbox a number beginning with the domain's `mb_prefix` names: the
// extension after the prefix ("8123"), or the caller's own (account) for
// the bare prefix ("8", "8*"); a number after a "*" is the option ("8123*2"),
// "0" without one. 0 when it names no mailbox, or when the domain uses an
// external voicemail.
int32_t attendant_mailbox_prefix(int32_t domain, const shared_string& number, shared_string& option,
                                 int32_t account);

// Whether the extension's do-not-disturb holds for the calling account (0:
// the "dnd" flag alone): not for a caller with the permission "disturb",
// nor for a class-room extension of a class-room domain.
bool extension_dnd_active(int32_t account, int32_t caller);
// The address-book row of the number: the user's own entries first
// (number, mobile, fax), then the domain's shared ones; 0 when none.
int32_t adrbook_find_number(int32_t domain, int32_t user, const shared_string& number);

// ---- camp-on requests (table "autocallback", memory only) ----

// The first request with the account as requester (as_requester) or as
// the extension camped on that has not expired; expired requests (camp-on
// switched off for the domain, or older than its `camp_enabled` seconds)
// are deleted on the way. 0 when none.
int32_t auto_callback_find(int32_t account, bool as_requester);
// Starts a pending request that involves the account when both parties
// are free (the account's dialog state was recalculated, or the star code).
void check_auto_callback(int32_t account);
// Starts the call-back of the request row.
void auto_callback_start(int32_t row);

// The number of a call object's From as written: the number of a "tel"
// URI, else the user part.
shared_string written_caller_number(int32_t call);
// A forwarding destination of the target (column name: cfa, cfb, cfn) for
// the caller's leg: normalised, and empty unless its time condition holds
// and it does not lead back to the caller's own extension.
shared_string attendant_forwarding(int32_t domain, int32_t target, int32_t caller_leg, const char* name);

// The caller's and the called party's keys, for the call handling.
void attendant_dtmf_of_call(int32_t call, const shared_string& digits);
void attendant_dtmf_digit_of_call(int32_t call, const shared_string& port, const shared_string& digits);
// Moves the leg of the call into a call object of its own (a copy of every
// column of the call's row) and, when the domain has a `code_cm`, hands it
// to the leg's extension to run that feature code.
void star_code_from_call(int32_t domain, int32_t call, int32_t leg);
// The answer to a door opener's GET (context: the extension that opened):
// "Door was opened by %s" for 2xx, else "Door opening by %s failed with
// code %d", level 5 in the system log.
void attendant_door_opener(const shared_string& context, const shared_string& address,
                           const shared_string& upload_file, int status, const shared_string& body,
                           const header_list& headers);

// ---- dial by name ----

// The keypad digit of a character: "0" 0, letters and 2-9 by the keypad,
// every other byte 1.
char attendant_keypad_digit(char c);
// Accounts (row -> the keypad digits of the word that matched, the last
// one when several match) of the domain's visible extensions with a name
// word that begins with the typed digits, filtered by the attendant's
// `excluded` and `limited`.
using attendant_name_map = std::map<int32_t, shared_string>;
void attendant_name_directory(int32_t settings_row, int32_t domain, attendant_name_map& out,
                              const shared_string& typed);
// The map's account rows in decimal, joined with single blanks.
void join_words(shared_string& out, const attendant_name_map& candidates);

// Counter of the name recordings "recordings/anonymous<N>.wav": the next
// N (from 1 after the start).
int32_t attendant_next_name_recording();

} // namespace pbx
