#pragma once
// The trunk call leg: the application that owns a call object of type
// "extcall", a caller inside or outside the system reaching an outside
// number through a trunk. It dials directly (after a customer id or an
// access PIN when the dial-plan entry asks for one) or leads the caller
// through a prompt dialogue (DISA and calling cards: extension and PIN, the
// credit announcement, number entry, call-back offers, do-not-call
// requests), starts the outside call, follows its responses (early media,
// ringback, failover to the next trunk and to alternative numbers, busy)
// and ends or resumes the dialogue when a party hangs up or a timer runs
// out.
//
// An extcall lives for one event: it is built from the call object's row
// (cobjs) and the caller's leg, one operation runs, and the destructor
// writes back the columns that changed with one save. Nothing is kept
// outside the rows.
//
//     extcall(call, 0).on_prompt_end();
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class extcall {
public:
    // Loads the snapshot of the call object `call`; leg 0 means the call's
    // caller leg (cobjs "leg").
    extcall(int32_t call, int32_t leg);
    // Writes back the changed columns among "is", "if", "i1", "i2", "i3",
    // "i5", "i6" and "i7" with one row save; nothing when `call` is 0 (the
    // call was handed on) or the row is gone.
    ~extcall();
    extcall(const extcall&) = delete;
    extcall& operator=(const extcall&) = delete;

    // ---- entry points ----

    // Begins the leg's work on a call object handed to it: an empty text
    // starts the prompt dialogue, a number is dialled (after a customer id
    // or an access PIN when the dial plan asks for one).
    void start(const shared_string& dialled);
    // Begin the dialogue at the owner's PIN or at number entry.
    void ask_for_pin();
    void ask_for_number();

    // ---- dialling ----

    // Dials the number on behalf of the owning account; a talk limit that
    // is a number limits the outside call to that many seconds.
    void dial_number(const shared_string& number, const shared_string& limit);
    // Starts the outside call from the dial-plan entries above the
    // priority (extcall_first_priority: all of them). True when the outcome
    // was handled (the call started, or the caller was told why not), false
    // when nothing was done.
    bool dial(const shared_string& number, int32_t priority, bool cell_leg);

    // ---- states and prompts ----

    // Enters the state: sets the call's timing state and plays its prompts.
    void set_state(const shared_string& new_state);
    // The prompt list of the current state (file names joined by blanks).
    shared_string get_prompts();
    // Sends the next prompt file to the caller; false when none was left.
    bool play_prompts();
    // Stops the running prompt (the caller started typing).
    void send_progress();

    // ---- events ----

    // A provisional response of the outside leg; has_sdp when it carried SDP.
    void on_provisional(bool flag, bool has_sdp);
    // A final failure (300 and above) of the leg with the call port
    // reference `port`.
    void on_final_response(int32_t status, const shared_string& reason, const shared_string& port);
    // The leg `hung_up` ended; primary is the caller's leg (cobjs "leg").
    void on_hangup(int32_t hung_up, int32_t primary);
    // A call timer ran out.
    void on_timeout(const shared_string& name, const shared_string& argument, int32_t timer_leg);
    // The caller's prompt ended.
    void on_prompt_end();
    // A key the caller pressed (one character; anything else is logged and
    // ignored). Lives in extcall_keys.cpp.
    void on_dtmf(const shared_string& key);

    // ---- what the call's rows say ----

    // The owning account is a calling card (users "type" "callingcards").
    bool owner_is_calling_card() const;
    // The owning calling card's "callingcards" row; 0 when the owner is no
    // calling card or has no row.
    int32_t calling_card_row() const;
    // The caller's number from cobjs "from": the number of a tel URI, else
    // the user part of the SIP URI.
    shared_string caller_number() const;

    // ---- the snapshot ----

    shared_string port_ref; // legs "id" of the caller's leg
    int32_t call = 0;       // cobjs row; 0 once the call was handed on
    int32_t leg = 0;        // the caller's leg
    int32_t account = 0;    // cobjs "iu": the owning account
    int32_t domain = 0;     // cobjs "domain"
    shared_string state;    // cobjs "is"
    shared_string prompts;  // cobjs "if": files still to play
    shared_string dial_alias; // cobjs "i1": whom the outside call is for
    shared_string pin;        // cobjs "i2": the PIN to type (also the break-off code)
    shared_string number;     // cobjs "i3" up to its first blank
    shared_string alternatives; // cobjs "i3" after its first blank
    shared_string talk_limit; // cobjs "i5": seconds, when a number
    shared_string digits;     // cobjs "i6": keys collected
    // cobjs "i7": wrong PINs typed in a row in this call. The third ends
    // the call; a right PIN, start, ask_for_pin and ask_for_number clear it.
    int32_t wrong_pins = 0;
    static constexpr int32_t max_wrong_pins = 3;

private:
    // The spoken credit that "numw" begins with for a calling card below
    // its balance threshold; empty otherwise.
    shared_string credit_announcement() const;
    // The caller's leg still exists and is not terminated: prompts to a
    // leg that is going away are dropped.
    bool caller_leg_alive() const;

    // The loaded values, for the write-back.
    shared_string loaded_is_, loaded_if_, loaded_i1_, loaded_i2_, loaded_i3_, loaded_i5_, loaded_i6_;
    int32_t loaded_i7_ = 0;
};

// The start preference that admits every dial-plan entry.
constexpr int32_t extcall_first_priority = INT32_MIN;

// The dispatchers' entries: each builds the leg of the call (leg 0), runs
// one operation and writes back.
void extcall_on_provisional(int32_t call, bool has_body);
void extcall_set_state(int32_t call, const shared_string& state);
void extcall_on_final_response(int32_t call, int32_t code, const shared_string& reason, const shared_string& port);
void extcall_on_hangup(int32_t call, int32_t leg, int32_t main_leg);
void extcall_on_prompt_end(int32_t call);
void extcall_on_dtmf(int32_t call, const shared_string& key);
void extcall_on_timeout(int32_t call, const shared_string& name, const shared_string& argument, int32_t leg);

} // namespace pbx
