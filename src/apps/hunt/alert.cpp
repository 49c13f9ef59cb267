// An alert call: the names of its play list, one per end of playback, and
// the acknowledgement (a key, or the end of the list) that resets the
// call's redirection counter.
#include "accounts/account_accessors.h"
#include "apps/hunt/hunt.h"
#include "call/call_log.h"
#include "call/incall_ctrl.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

bool alert::play()
{
    const shared_string blanks(" \t\r\n");
    shared_string name;
    const shared_string list = play_list.trim_set(blanks);
    if (!list.empty()) {
        name = list.field(0, ' ');
        play_list = list.substr_from(name.length()).trim_set(blanks);
    }
    post_dialog_state(leg, call_id, name, false, true, false, shared_string(), 200, shared_string("Ok"), false);
    return !name.empty();
}

void alert::on_dtmf(const shared_string& digits)
{
    if (digits.length() != 1) {
        log_call_line(domain, log_category_app, 0, "IVR Node: Received unknown DTMF %s", digits);
        return;
    }
    log_call_line(domain, log_category_app, 6, "IVR Node: Received DTMF %s", digits);
    tables::cobjs.set(cobj, shared_string("loop"), shared_string("0"), true, false);
}

// ---- the entries of the call handling ----

// The hand-over plays nothing: the alert starts at the first end of
// playback or key.
void alert_start_call(int32_t call) { alert a(call); }

bool alert_play_next(int32_t call)
{
    alert a(call);
    return a.play();
}

bool alert_play_announcement(int32_t call, const shared_string& announcement)
{
    alert a(call);
    a.play_list = announcement;
    return a.play();
}

void alert_dtmf_of_call(int32_t call, const shared_string& digits)
{
    alert a(call);
    a.on_dtmf(digits);
}

} // namespace pbx
