#pragma once
// Calls the system places itself (call objects of type "caller", the class
// caller of apps/common/call_app.h), the click-to-dial links that lead to
// them, and the instant messages the control half relays to registrations.
//
// A system-made call belongs to an account, its owner: the owner's domain,
// dial plan, language, cell phone and settings apply. Its kind (`is`) says
// what started it and what its answer leads to:
//
//     kind      first call to     on answer
//     "camp"    the requester     announcement; 1 attendant, 2 busy
//     "mwi"     a number          announcement; 1 the owner's mailbox
//     "c2d"     the own number    announcement; 1 dials the destination
//     "c2d2"    the own number    the destination is dialled at once
//     "jc"      a number          announcement; 1 joins the conference
//     "wakeup"  the room          announcement; 1 snoozes five minutes
//     "acd"     a list number     the agent group takes the call
//     "cb"      a number          2 s of silence, then a number is asked for
//     "ccb"     a number          the owner's call-back destination
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "apps/common/call_app.h"
#include "call/leg_event.h"
#include "core/shared_string.h"

namespace pbx {

// Makes the call object of a system-made call for the owner (type
// "caller", call state "idle") with the From and To texts and the Call-ID;
// the result is its row. Build the caller object on it and start a kind:
//
//     const int32_t call = caller_create(owner, from, to, make_call_id());
//     caller(call).start_camp(target);
int32_t caller_create(int32_t owner, const shared_string& from, const shared_string& to,
                      const shared_string& call_id);

// Click-to-dial: the owner's own number rings first; "c2d" announces the
// destination and dials it after "1", "c2d2" dials it as soon as the own
// phone answers. True when the first call was placed. A number holding CR
// or LF is refused (false) before any URI is built.
bool click_to_dial(const shared_string& call_id, int32_t owner, const shared_string& own_number,
                   const shared_string& destination, const shared_string& caller_number);
bool click_to_dial2(const shared_string& call_id, int32_t owner, const shared_string& own_number,
                    const shared_string& destination, const shared_string& caller_number);

// The entries for the call handling: each builds the call's caller object,
// runs one method and writes back.
void caller_response_of_call(int32_t call, const leg_event& event);
void caller_rejected_of_call(int32_t call, int32_t code, const leg_event& event, int32_t flag);
void caller_audio_end_of_call(int32_t call);
void caller_dtmf_of_call(int32_t call, const shared_string& digits);
void caller_timeout_of_call(int32_t call, int32_t leg);

// The starters other applications reach through their seams: the camp-on
// call-back (dial: the requester is an outside number), the voicemail
// call-back ("mwi") and the scheduled calls ("wakeup", "callback",
// "cell_callback", "conf_join").
void caller_camp_start(int32_t account, const shared_string& call_id, const shared_string& from,
                       const shared_string& to, const shared_string& target, bool dial);
void caller_mwi_start(int32_t account, const shared_string& from, const shared_string& to,
                      const shared_string& call_id, const shared_string& number, int32_t hangup_seconds);
void caller_scheduled_start(const shared_string& kind, int32_t account, const shared_string& first,
                            const shared_string& second, const shared_string& call_id, const shared_string& number,
                            const shared_string& extra);

// The owner's local snooze time five minutes after hour:minute, as "%d:%d"
// without leading zeros (23:57 gives "0:2").
shared_string caller_snooze_time(int hour, int minute);

// ---- links ----

// The base address of the web interface for the domain ("%s://%s"), or the
// system setting c2d_root when it is set. Holds the control mutex.
shared_string web_base_url(int32_t domain);
// The click-to-dial link of the account for the number:
// "<base>/remote_call.htm?user=<user@host>&dest=<number>", both values
// URL-encoded; relative ("remote_call.htm?...") when c2d_root is "-".
shared_string click_to_dial_url(int32_t account, const shared_string& number);

// ---- instant messages ----

// One instant message on its way.
struct pending_instant_message {
    int32_t from_account = 0;
    int32_t to_account = 0;
    std::set<shared_string> destinations; // registration Call-IDs
    shared_string from;
    shared_string to;
    shared_string call_id;
    shared_string content_type;
    shared_string body;
    std::map<shared_string, shared_string> headers;
    int64_t created = 0; // ticks_now() when made
};

// At most this many messages are handed to the server half and unanswered;
// a message is forgotten there after this many milliseconds.
constexpr size_t instant_messages_in_flight = 5;
constexpr int64_t instant_message_age_ms = 1000;
// Messages waiting for room beyond this many are dropped (and logged).
constexpr size_t instant_message_queue_limit = 1000;

// Sends the body from one account to every SIP registration of the other
// (MESSAGE requests of the server half); the subject becomes a "Subject"
// header when not empty. The result is the number of registrations. Waiting
// messages leave first, oldest first, whenever ageing makes room.
int32_t send_instant_message(int32_t from_account, int32_t to_account, const shared_string& body,
                             const shared_string& content_type, const shared_string& subject);
// The same at the counter reading now_ticks (ticks_now()).
int32_t send_instant_message_at(int32_t from_account, int32_t to_account, const shared_string& body,
                                const shared_string& content_type, const shared_string& subject, int64_t now_ticks);
// The MESSAGE with the Call-ID was answered: it leaves the messages on
// their way, and waiting messages move up into the room.
void instant_message_answered(const shared_string& call_id);
void instant_message_answered_at(const shared_string& call_id, int64_t now_ticks);

// The messages on their way and those waiting (oldest first), and emptying
// both (tests).
const std::deque<pending_instant_message>& instant_messages_sent();
const std::deque<pending_instant_message>& instant_messages_queued();
void instant_messages_reset();

} // namespace pbx
