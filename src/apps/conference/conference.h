#pragma once
// Conference rooms: the calls of a conference account (the `conference`
// call object of apps/common/call_app.h), the mixing groups of the rooms,
// the booked conferences ("schedules") with their PINs, times and
// dial-outs, the iCalendar invitations and the statistics mail.
//
// A room is the set of "conference" call objects with the same account
// (`iu`) and the same room key (`i4`): "-" and the account id for an
// ordinary room, a booking's moderator PIN for a booked one. The server
// half mixes by an integer group; the control half hands out a positive
// group id per room (account and key) when the first caller enters the
// conversation and takes it back when the last one leaves, so that rooms
// of different accounts never share a group whatever their keys.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class conference;

// ---- the call events (call_applications) ----
void conference_start_of_call(int32_t call);
void conference_dtmf_of_call(int32_t call, const shared_string& key);
void conference_audio_end_of_call(int32_t call);
void conference_hangup_of_call(int32_t call);
void conference_timeout_of_call(int32_t call);

// The languages a room offers in its language menu: the words of its
// `conflangs` that are also audio languages of the system, in order.
std::vector<shared_string> conference_languages(int32_t room_account);

// ---- mixing groups ----
// The group of the room, made when it has none yet.
int32_t conference_group(int32_t room_account, const shared_string& room);
// The group of the room; 0 when it has none.
int32_t conference_group_find(int32_t room_account, const shared_string& room);
// The room empties: its group is free again.
void conference_group_release(int32_t room_account, const shared_string& room);
// Forgets every group and name-recording number (tests).
void conference_reset_process_state();

// ---- bookings ----
// "recordings/conference<pin>.wav".
shared_string conference_recording_name(const shared_string& pin);
// A booking; its id, or 0 (logged) when it cannot be made.
int32_t conference_create(const shared_string& moderator, const shared_string& room_name, const shared_string& date,
                          const shared_string& start_time, const shared_string& end_time, const shared_string& name,
                          const shared_string& emails, const shared_string& numbers, const shared_string& record,
                          const shared_string& mod_enter, const shared_string& mod_exit,
                          const shared_string& initiate_call);
// The digits of a scheduled room's PINs: the room's "length", or 6 when
// that is empty or below 4. Bookings are made with it and callers enter
// that many digits.
int32_t scheduled_pin_length(const shared_string& length);
// A PIN of the digits that no booking uses as participant or moderator
// PIN; empty when twenty tries all collided.
shared_string schedule_new_pin(int32_t digits, int32_t room_account);
// The local date ("m/d/y", empty: today) and time ("h:m[:s]" with an
// optional "AM"/"PM", "a"/"p") in the zone as UTC seconds; 0 when invalid.
uint32_t parse_conference_time(const shared_string& zone, const shared_string& date, const shared_string& time);
// Start-up: plans the dial-outs of every booking that asks for them.
void schedule_restore();
// Keep-alive tick: "pending", "underway", "expired".
void schedule_check();
// The same at the time (UTC seconds).
void schedule_check_at(int64_t now);
// Deletes a booking with its recording and its planned dial-outs.
void schedule_remove(int32_t schedule);

// ---- invitations and the statistics mail ----
// "YYYYMMDDThhmmssZ" of the UTC seconds.
shared_string conference_ics_time(const shared_string& utc_seconds);
// The text as an iCalendar TEXT value, folded.
shared_string ics_escape_text(const shared_string& text);
// Mails the booking's meeting requests.
void conference_send_invitation(int32_t schedule);
// The booking as an iCalendar text of method PUBLISH; empty on failure.
shared_string conference_invitation_ics(int32_t schedule);
// Mails the list of the room's calls to the account.
void conference_statistics_email(const conference& call, int32_t recipient);

} // namespace pbx
