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
// per state. A waiting state replays its prompt and ends the call when more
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

// The call layer's entries: each builds the call's object for one event.
void star_code_process_of_call(int32_t call, const shared_string& code, int32_t flag);
void star_code_hangup_of_call(int32_t call, int32_t leg, int32_t primary);
void star_code_audio_end_of_call(int32_t call);

} // namespace pbx
