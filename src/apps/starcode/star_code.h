#pragma once
// The feature ("star") code application of a call ("starcode"). A dialled
// code runs on the call as a star_code object built on the stack from the
// call's `cobjs` row for one event, like every call application
// (apps/common/call_app.h): the destructor writes back the changed slots
// `is`, `if`, `i1` ... `i5`, in that order, and the row once; nothing after
// a hand-over (cobj 0) or when the row vanished.
//
//     star_code code(call);
//     code.process(shared_string("*78"), false);   // DND on: "dnde"
//
// The slots: `is` the state word, `if` the prompts still to play (one item
// at a time), `i1` the digits typed or the state's argument, `i2` and `i3`
// per state, `i4` the time the state was entered (time_ms text), `i5`
// per state, `i6` the wrong PINs typed in the call (the third ends it). A
// waiting state replays its prompt and ends the call when more
// than 20 whole seconds have passed since `i4`.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "apps/common/call_app.h"
#include "core/shared_string.h"

namespace pbx {

class star_code : public call_application {
public:
    explicit star_code(int32_t call);
    ~star_code();

    int32_t domain = 0;     // the row's `domain`
    shared_string state;    // `is`
    shared_string prompts;  // `if`
    shared_string i1;
    shared_string i2;
    shared_string i3;
    shared_string i4;
    shared_string i5;
    shared_string i6;       // wrong PINs typed in this call

    // Runs a dialled code on the call (flag: started for the system, or the
    // cell-phone menu of a trunk call from an extension's own cell phone):
    // the call becomes the code's alone and connected, the feature runs and
    // its state plays, or the call goes to the account's mailbox.
    void process(const shared_string& code, bool flag);
    // Enters a state: its call object state, its entry time (kept when the
    // state is entered again), its prompts.
    void set_state(const shared_string& new_state);
    // Plays the first item of the prompt queue; false when it is empty.
    bool play_next_prompt();
    // The item played last ended.
    void on_audio_end();
    // A leg of the call hung up (primary: the call's primary leg).
    void on_hangup(int32_t hung_up, int32_t primary);

    // Whether the account's calls may be forwarded to the target: always to
    // an account of the domain and from the account's own phone; from any
    // other call (a mailbox reached by its PIN, a trunk call from the
    // owner's cell phone) an outside number only when the account's
    // permission list "predir" names it. A refusal is logged.
    bool forwarding_allowed(const shared_string& target);
    // What the code does (apps/starcode/star_feature.cpp): the first state
    // word; "" or unused when the call was handed over (cobj 0).
    shared_string feature(const shared_string& code, bool flag);
    // Marks the number (empty: the last caller within 300 s) in the
    // account's address book: the column set to the value. False when
    // nothing was marked.
    bool mark_number(int32_t owner, const shared_string& number, const shared_string& column,
                     const shared_string& value);
    // The prompt list of the current state (apps/starcode/star_prompts.cpp).
    shared_string state_prompts();

    // The call's language (`cobjs` `lang`).
    shared_string language() const;

    // One key of the caller ("0" to "9", "*", "#")
    // (apps/starcode/star_keypad.cpp).
    void on_dtmf(const shared_string& key);

    // ---- the features on calls, agents and recordings
    // (apps/starcode/star_call_features.cpp); each gives true with the
    // state word when it applied ----
    bool agent_feature(const shared_string& code, shared_string& word);
    bool recordings_feature(const shared_string& code, shared_string& word);
    bool intercom_feature(const shared_string& code, shared_string& word);
    bool mailbox_feature(const shared_string& code, bool flag, shared_string& word);
    bool park_feature(const shared_string& code, shared_string& word);
    bool call_feature(const shared_string& code, shared_string& word);
    bool room_feature(const shared_string& code, shared_string& word);

    // ---- recordings (apps/starcode/star_recordings.cpp) ----

    // Steps from the current recording (i2) among the unheard recordings
    // of the account (i1, empty: the user's own): "rec_play2", "not_exist"
    // or "not_allowed".
    shared_string play_recording(int32_t step);
    // Marks the current recording heard (or not heard).
    void recording_mark(bool heard);
    // Mails the follow-up of the current recording; false when its call
    // is not in the call records.
    bool recording_followup();
    // Restores the column the recording went into and deletes the file.
    void delete_recording();
    // Starts recording the greeting of the descriptor in i1.
    void start_greeting_recording();

    // ---- the cell-phone call menu (apps/starcode/star_menu.cpp) ----

    // Moves the parked call into the conference of the account: "trans",
    // or "unavail" when it cannot.
    shared_string join_conference(int32_t parked, int32_t room);

private:
    void keypad_hash();
    void keypad_star();
    void keypad_digit(const shared_string& key);
    void keypad_wrong_pin();
    void keypad_hot_desk_pin(const shared_string& key);
    void keypad_number();
    void keypad_redirect(const shared_string& destination, bool by_hash);
    void recording_key(const shared_string& key);
    void menu_key(const shared_string& key);
    void menu_number_key(const shared_string& key);
    void menu_list_key(const shared_string& key);
    void stop_prompt();
};

// Whether the list of ANI words ("number" or "label:number", blank
// separated) holds the number, each word's number normalised for the
// domain; words with more than one colon hold none.
bool number_in_pair_list(int32_t domain, const shared_string& list, const shared_string& number);
// Puts the number first in the account's `ani` list, once and bare; the
// other words keep their order and labels. Saved.
void ani_list_put_first(int32_t domain, int32_t account, const shared_string& number);
// Tells the domain's PMS link of a DND change of the room; nothing without
// a link.
void star_code_pms_dnd(const shared_string& account_name, int32_t domain, bool on);
// E-mails the account's last call record; false when it has none.
bool send_last_cdr_email(int32_t account);

// Pushes (destination) or pops (empty) the night-service redirection of
// the target (a row of attendants, hunts or acds): 1 done, 0 refused.
int32_t star_code_redirection(int32_t domain, int32_t user, int32_t target, const shared_string& table_name,
                              const shared_string& flag_column, const shared_string& night_column,
                              const shared_string& destination);
// The same for every account of the table's kind in the domain: the number
// of accounts the user could redirect.
int32_t star_code_redirect_all(int32_t user, int32_t domain, const shared_string& table_name,
                               const shared_string& flag_column, const shared_string& night_column,
                               const shared_string& destination);
// Stores the wake-up time typed as 3 or 4 digits (empty: none) and tells
// the action URLs; the stored text ("7:45", "07:45").
shared_string star_code_set_wakeup(int32_t account, const shared_string& digits);
// Sends the leg a caller-ID update naming the account (display name and
// SIP URI).
void star_code_post_cid(int32_t leg, int32_t account);
// The n-th number (from 0) of the extension's call-back list; empty for
// other accounts.
shared_string callback_setting_field(int32_t account, int index);

// The call layer's entries: each builds the call's object for one event.
void star_code_process_of_call(int32_t call, const shared_string& code, int32_t flag);
void star_code_hangup_of_call(int32_t call, int32_t leg, int32_t primary);
void star_code_audio_end_of_call(int32_t call);
void star_code_dtmf_of_call(int32_t call, const shared_string& key);

} // namespace pbx
