#pragma once
// Paging groups: live, recorded, stored and triggered pages of a paging
// account ("hoots"), the queue of page messages played one at a time by
// call objects without a source leg, the group's action URL and page
// e-mail, and the announcement of incoming calls over a paging group.
//
// A paging call's state lives in its call object row (class hoot in
// apps/common/call_app.h); each entry below builds the object for one event.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct leg_event;

// ---- call events of a call owned by a paging account ----
void hoot_start_call(int32_t call);
void hoot_audio_end_of_call(int32_t call);
void hoot_member_audio_end_of_call(int32_t call, int32_t leg);
void hoot_timeout_of_call(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument);
void hoot_member_answer_of_call(int32_t call, const leg_event& event);
void hoot_member_ended_of_call(int32_t call, int32_t code, const leg_event& event);
void hoot_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg);

// ---- page requests and the queue ----

// Whether a requested play list may become a page message's file: every
// blank-separated item is a prompt ("$a/..." or "$m/..."), a pause
// ("space" and digits) or a relative path, none with a ".." component.
bool hoot_request_file_valid(const shared_string& file);
// Queues the file for the paging account named destination in the domain
// on behalf of account and starts the queue; true when queued. flags bit 0:
// urgent; hoot_requester_file (call/neighbours.h): the requester chose the
// file (a web page request), so every item must be a prompt, a pause or a file account may
// hear: one of its messages, a recording of its domain it may play, an
// audio file of its domain or of the system. A file refused by
// hoot_request_file_valid or by the requester's rights is logged ("Hoot %s:
// Refused file %s", with ", which %s may not play" for the rights) and
// nothing is queued.
bool hoot_request(int32_t account, int32_t domain, const shared_string& destination, const shared_string& file,
                  int32_t flags);
// Starts the next page message of the account unless a queued page of the
// account (other than current) is playing.
void hoot_play_queued(int32_t account, int32_t current);
// Tells the administrators that the message could not be played and
// deletes it.
void hoot_playback_failed(int32_t domain, int32_t message);
// Stops the queued page the account is playing; the message is marked to
// be deleted. A requested file (new "permanent") keeps its file: the
// message forgets the file name before it is marked.
void hoot_stop(int32_t account, int32_t message);
// "recordings/pag<account>.wav" for the field "wavfile", else empty.
shared_string hoot_recording_name(int32_t account, const shared_string& name);

// Announces the incoming call over the paging account of the name.
void announce_call(int32_t call, const shared_string& paging_account);

} // namespace pbx
