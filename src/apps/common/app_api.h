#pragma once
// What every call application works with, in one place: the call object's
// objects (call_app.h), the tables, handing a call to another owner
// (set_call_owner), the named call timers, what a call port is told to play
// (post_dialog_state, post_set_moh, post_set_recording), the spoken numbers
// and dates (say.h), and the play lists built for the call ports.
//
// A play list is a text of entries separated by blanks (a run of blanks
// separates like one):
//     "$a/aa_welcome_auto.wav"  a prompt in the call's language folder
//     "$t/ringback.wav"         a tone in the tones' language folder
//     "$m/noise.wav"            a file of "audio_moh"
//     "space10"                 N times 100 ms of silence (N at least 1)
//     anything else             a path under the data directory, as it is
//                               ("audio_de/bi_1.wav", "recordings/att3.wav")
// The folders are resolved when the list is sent; an empty list stops what
// the dialog plays.
//
// Named call timers: set_call_timer replaces the call's timer of the same
// name (a kept timer stays); at expiry the name and the free-text argument
// come back to the owning application, which tells its timers apart by the
// name alone. The name "tocrg" belongs to charging.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "apps/common/call_app.h"
#include "apps/common/say.h"
#include "bus/media_cmds.h"
#include "call/call_timers.h"
#include "call/incall_ctrl.h"
#include "core/shared_string.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"

namespace pbx {

// Adds the entries to the end of the list, one blank between; an empty
// text adds nothing.
inline void play_list_add(shared_string& list, const shared_string& entries)
{
    const shared_string trimmed = entries.trim_set(shared_string(" "));
    if (trimmed.empty())
        return;
    if (!list.empty())
        list.append(" ");
    list.append(trimmed);
}

// The first entry of the list, which is left with the entries after it;
// empty when the list holds none.
inline shared_string play_list_take_first(shared_string& list)
{
    const shared_string first = list.field(0, ' ');
    list = list.rest(1, ' ');
    return first;
}

// The pause entry of tenths * 100 ms ("space10" for a second); the empty
// text (no pause) below one tenth.
inline shared_string pause_entry(int32_t tenths)
{
    if (tenths < 1)
        return shared_string();
    shared_string out("space");
    out.append(shared_string(tenths));
    return out;
}

} // namespace pbx
