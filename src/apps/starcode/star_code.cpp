// The star-code object on a call: its slots, running a code, states and
// their prompt queue, the end of a prompt and hangup.
#include "apps/starcode/star_code.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/mailbox.h"
#include "apps/starcode/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/tracking_state.h"
#include "core/time_ms.h"

namespace pbx {

namespace {

// One bit per slot, placed by its app_slot value. The constructor hands this mask to the base and
// the destructor hands it to write_back, so a slot added to the class belongs here as well as in
// both of those lists.
constexpr unsigned starcode_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) |
                                    (1u << int(app_slot::i1)) | (1u << int(app_slot::i2)) |
                                    (1u << int(app_slot::i3)) | (1u << int(app_slot::i4)) |
                                    (1u << int(app_slot::i5)) | (1u << int(app_slot::i6));

// A waiting state ends the call this many whole seconds after its entry.
constexpr uint32_t starcode_wait_seconds = 20;

bool starcode_one_of(const shared_string& word, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (word.equals(w))
            return true;
    return false;
}

// States whose prompt repeats while the caller is to press keys.
bool starcode_waiting(const shared_string& state)
{
    // "cm" is absent on purpose: on_audio_end gives it a branch of its own, because parked calls
    // lift its time limit.
    return starcode_one_of(state, {"cfr1", "cfr2", "wkw", "pin", "ie", "pe", "cleanup", "cmd", "cmt", "cblist",
                                   "cmbc", "re", "ob"});
}

// The state that follows when the prompt of the state ends; empty for none.
const char* starcode_follow_on(const shared_string& state)
{
    // Each pair is the ended state and its successor. "prerec" leads to "record", where set_state
    // starts a recording in place of a prompt; "wrongpin" leads back to "pin" for another try.
    static constexpr const char* pairs[][2] = {
        {"cfr6", "cfr2"},   {"cfae", "cfae1"}, {"cfbe", "cfbe1"},   {"cfne", "cfne1"}, {"cfaa", "cfaa1"},
        {"prerec", "record"}, {"wrongpin", "pin"}, {"cmbs", "cmbc"}, {"cmbf", "cmd"},   {"rb", "cm"}};
    for (const auto& p : pairs)
        if (state.equals(p[0]))
            return p[1];
    // on_audio_end tests the pointer itself, so no match has to be null; an empty text would count
    // as a successor.
    return nullptr;
}

int32_t starcode_parked_calls(int32_t account)
{
    return tables::cobjs.count2(shared_string("type"), shared_string("orbit"), shared_string("ia"),
                                shared_string(account));
}

} // namespace

// The base is built before the members, so snapshot can already read the slots here. From then on
// the event works on these copies, and changes reach the row only through the destructor.
star_code::star_code(int32_t call)
    : call_application(call, 0, true, starcode_slots),
      domain(tables::cobjs.get(call, shared_string("domain")).to_int()),
      state(snapshot(app_slot::is)),
      prompts(snapshot(app_slot::if_)),
      i1(snapshot(app_slot::i1)),
      i2(snapshot(app_slot::i2)),
      i3(snapshot(app_slot::i3)),
      i4(snapshot(app_slot::i4)),
      i5(snapshot(app_slot::i5)),
      i6(snapshot(app_slot::i6))
{
}

star_code::~star_code()
{
    if (!row_alive())
        return;
    const shared_string texts[int(app_slot::count)] = {state, prompts, i1, i2, i3, i4, i5, i6};
    write_back(texts, starcode_slots, false);
}

shared_string star_code::language() const { return tables::cobjs.get(cobj, shared_string("lang")); }

void star_code::process(const shared_string& code, bool flag)
{
    log_call_line(domain, log_category_app, 5, "Process star code %s", code);
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
    set_call_state(cobj, "connected");
    // The slots of an earlier code on this call are cleared, but i6 stays, so wrong PINs add up
    // across codes. i4 is set by hand because the first state is assigned directly below and not
    // through set_state.
    i1 = shared_string();
    i2 = shared_string();
    i3 = shared_string();
    i4 = time_ms::now().to_text();
    i5 = shared_string();
    state = feature(code, flag);
    // A feature that handed the call over has cleared cobj; there is no row left here to play
    // prompts on.
    if (cobj == 0)
        return;
    const shared_string word = state.field(0, ' ');
    const bool to_mailbox = word.equals("mailbox");
    if (to_mailbox || word.equals("mailbox_rec") || word.equals("readvm")) {
        // The number is copied first because cobj is cleared before the mailbox object is built.
        const int32_t call = cobj;
        set_call_owner(call, account, shared_string("mailbox"), 0);
        if (to_mailbox) {
            shared_string diversion("<");
            diversion.append(account_uri(account));
            diversion.append(">;reason=\"unconditional\"");
            tables::cobjs.set(call, shared_string("diversion"), diversion, true, false);
        }
        const shared_string message = i1;
        // Letting go of the row before the mailbox takes it keeps one writer: with cobj 0 the
        // destructor stores nothing, so old star-code slots cannot overwrite what the mailbox puts
        // there.
        cobj = 0;
        mailbox box(call);
        if (to_mailbox)
            box.answer(false, 0);
        else if (word.equals("mailbox_rec"))
            box.record_greeting();
        else
            box.start_direct(message);
        return;
    }
    prompts = state_prompts();
    play_next_prompt();
}

void star_code::set_state(const shared_string& new_state)
{
    const bool dw = new_state.equals("prerec") || new_state.equals("deleted");
    set_call_object_state(cobj, shared_string(dw ? "dw" : "dt"));
    // A replay enters the same state again. Were i4 renewed then, the limit in on_audio_end would
    // start over with each replay and never be reached.
    if (!new_state.equals(state))
        i4 = time_ms::now().to_text();
    // Kept because state is overwritten next, while the step out of "record" further down depends
    // on the state being left.
    const shared_string old_state = state;
    state = new_state;
    if (state.equals("record")) {
        start_greeting_recording();
        return;
    }
    if (state.equals("cmbc")) {
        // The flag is true, so the own-phone test for code_cm in feature, which applies only
        // without the flag, does not refuse this run.
        star_code inner(cobj);
        inner.process(tables::domains.get(domain, shared_string("code_cm")), true);
        return;
    }
    if (old_state.equals("record"))
        post_set_recording(call_id, shared_string("prompt"), shared_string(), false, false, shared_string());
    prompts = state_prompts();
    if (!prompts.empty())
        play_next_prompt();
}

bool star_code::play_next_prompt()
{
    if (prompts.empty())
        return false;
    // With "a.wav b.wav" queued, a.wav is played and "b.wav" stays in the `if` slot until the next
    // end of audio. The trim matters because leftover blanks would make a finished queue look
    // non-empty.
    const shared_string item = prompts.field(0, ' ');
    prompts = prompts.rest(1, ' ').trim_set(shared_string(" \t\r\n"));
    const bool loop = item.equals("$m/noise.wav");
    post_dialog_state(leg, call_id, item, loop, !loop, false, shared_string(), 200, shared_string("Ok"), false);
    return true;
}

void star_code::on_audio_end()
{
    // The state is looked at only once its queue has run out; until then each end of audio just
    // starts the next item.
    if (play_next_prompt())
        return;
    const auto wait_or_end = [this] {
        // The limit is tested only when a prompt ends. With an 8 second prompt the ends at 8 and
        // 16 seconds replay it and the one at 24 hangs up; exactly 20 still replays.
        if (time_ms::diff_seconds(time_ms::now(), time_ms::parse(i4)) <= starcode_wait_seconds)
            set_state(state);
        else
            hangup_call(cobj, 486, shared_string("Busy Here"), false);
    };
    if (starcode_waiting(state)) {
        wait_or_end();
    } else if (state.equals("cm")) {
        // While a call is parked for the account the menu repeats without limit. Once none is
        // left, the time since i4 counts in full, so a menu entered long ago ends at its next
        // prompt end.
        if (starcode_parked_calls(account) > 0)
            set_state(state);
        else
            wait_or_end();
    } else if (const char* next = starcode_follow_on(state)) {
        set_state(shared_string(next));
    } else if (starcode_one_of(state, {"rec_play1", "rec_play2", "rec_play3"})) {
        // The mark goes to the current recording, so it must come before play_recording steps on
        // to another one.
        if (state.equals("rec_play2"))
            recording_mark(true);
        set_state(play_recording(-1));
    } else if (state.equals("tap")) {
    } else if (state.equals("review_rec1") || state.equals("review_rec2")) {
        set_state(shared_string("review_rec1"));
    } else {
        // States with no successor, such as "dnde", end here: their prompt is the whole answer and
        // the call is over after it.
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    }
}

void star_code::on_hangup(int32_t hung_up, int32_t primary)
{
    // Another leg's hangup ends the call only while the state is "connected"; in other states the
    // star code runs on for the primary leg.
    if (hung_up != primary && state.not_equals("connected"))
        return;
    const shared_string ext = tables::legs.get(leg, shared_string("ext"));
    const shared_string trunk = tables::legs.get(leg, shared_string("trunk"));
    if (!ext.empty() && !trunk.empty()) {
        // Taken first: hanging up changes the rows.
        std::vector<int32_t> parked;
        for (const int32_t other :
             tables::cobjs.list2(shared_string("type"), shared_string("orbit"), shared_string("ia"), ext))
            parked.push_back(other);
        for (const int32_t other : parked) {
            // The call's own row may be in the list; it is left for the final hangup below, after
            // the others.
            if (other == cobj)
                continue;
            log_call_line(domain, log_category_app, 5, "starcode cobj %d: hangup cobj %d too", cobj, other);
            hangup_call(other, 486, shared_string("Busy Here"), false);
        }
    }
    hangup_call(cobj, 486, shared_string("Busy Here"), false);
}

void star_code_process_of_call(int32_t call, const shared_string& code, int32_t flag)
{
    star_code object(call);
    object.process(code, flag != 0);
}
void star_code_hangup_of_call(int32_t call, int32_t leg, int32_t primary)
{
    star_code object(call);
    object.on_hangup(leg, primary);
}
void star_code_audio_end_of_call(int32_t call)
{
    star_code object(call);
    object.on_audio_end();
}
void star_code_dtmf_of_call(int32_t call, const shared_string& key)
{
    star_code object(call);
    object.on_dtmf(key);
}

} // namespace pbx
