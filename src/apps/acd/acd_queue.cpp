// Waiting in the queue: the end of the prompts the group plays, the music
// and announcement cycle, the caller's position, the call timers and the
// outcome of call-list calls.
#include "accounts/account_accessors.h"
#include "apps/acd/acd.h"
#include "apps/common/say.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "web/forms/phone_number.h"

namespace pbx {

namespace {

// A group without a settings row reads as if all its columns were empty, so the callers fall back
// to their defaults.
shared_string acd_queue_column(int32_t row, const char* column)
{
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

// Seconds between the end of one announcement and the next (30 when below
// 1), and from entering the queue to the first (the second number of
// `gap_time`; else half the first, and 15 when that is 0).
int32_t acd_queue_gap(int32_t row)
{
    // "40 10" gives 40 seconds between announcements, and an empty column gives 30.
    const int32_t gap = acd_queue_column(row, "gap_time").field(0, ' ').to_int();
    return gap < 1 ? 30 : gap;
}

// "40 10" gives 10 seconds, "40" alone gives 20, and "1" gives 15, since half of it is 0 in whole
// numbers.
int32_t acd_queue_first(int32_t row)
{
    const shared_string gap_time = acd_queue_column(row, "gap_time");
    int32_t first = gap_time.field(1, ' ').to_int();
    if (first == 0)
        first = gap_time.field(0, ' ').to_int() / 2;
    return first == 0 ? 15 : first;
}

bool acd_queue_reads_position(const shared_string& readpos)
{
    return readpos.equals("true") || readpos.equals("always");
}

shared_string acd_queue_position_prompt(int32_t position, const shared_string& language)
{
    // One caller ahead has a prompt of its own. Any other count is built as a blank-separated list
    // of prompts, with the spoken number between the two fixed parts.
    if (position == 1)
        return shared_string("$a/pb_one_caller_ahead.wav");
    shared_string out;
    format_text(out, "$a/pb_there_are.wav %s $a/pb_callers_ahead.wav", 1,
                format_arg_string(say_number(position, language)));
    return out;
}

// The form kept in slot_i1: the index of the last announcement, then the last position. on_timeout
// reads them back as fields 0 and 1, so the order must stay.
shared_string acd_queue_pair(int32_t a, int32_t b)
{
    shared_string out;
    format_text(out, "%d %d", 2, format_arg_int(a), format_arg_int(b));
    return out;
}

} // namespace

// What follows a finished prompt depends on the state alone. Together with on_timeout it drives
// the waiting cycle: "mute" picks a text, "prompt" plays it, and the end of that audio comes back
// here, which starts the next "mute".
void acd::on_audio_end()
{
    const int32_t row = acd_settings_row(account);
    // With "ringback" set to "false" the queue's music and announcements go on while an agent
    // rings. on_timeout tests the opposite, so both must change together.
    const bool music_rings = acd_queue_column(row, "ringback").equals("false");
    if (state.equals("init")) {
        set_state(shared_string("waiting"));
        // The call is put in the queue before the selection. Only if this call is the one chosen
        // does it move on at once; otherwise it waits for its turn.
        enter_queue();
        if (acd_select_next_call(account, 0) == cobj)
            next_stage();
    } else if (state.equals("waiting") || state.equals("next") || (state.equals("ringing") && music_rings)) {
        set_music(acd_music::queue);
        // The timer starts at the end of the audio, so the length of an announcement does not
        // shorten the pause after it.
        set_call_timer(cobj, int64_t(acd_queue_gap(row)) * 1000, shared_string("mute"), shared_string());
    } else if (state.equals("rejecting") || state.equals("cbreq")) {
        // The prompt that explains the refusal has been heard by now, so the leg can be ended.
        hangup_leg(cobj, leg, 486, shared_string("Busy Here"));
    } else if (state.equals("obp")) {
        set_state(shared_string("obc"));
    } else if (state.equals("suv2")) {
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    }
}

void acd::enter_queue()
{
    log(7, [] { return shared_string("Entering queue"); });
    const int32_t row = acd_settings_row(account);
    const int32_t first = acd_queue_first(row);
    is_ivr_connect();
    set_music(acd_music::queue);
    // The first announcement uses its own delay. Those after it are timed by on_audio_end.
    set_call_timer(cobj, int64_t(first) * 1000, shared_string("mute"), shared_string());
    set_state(shared_string("waiting"));
    acd_report(*this, "");
}

// Counts the group's other queued calls that entered before this one, so 0 means that nobody is
// ahead. With entry times 1000, 2000 and 3000, the last call gets 2.
int32_t acd::queue_position() const
{
    log(9, [&] {
        shared_string text;
        format_text(text, "Calculating waiting position for %s", 1,
                    format_arg_string(tables::cobjs.get(cobj, shared_string("id"))));
        return text;
    });
    int32_t count = 0;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(account));
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (*it == cobj || tables::cobjs.get(*it, shared_string("type")).not_equals("acd"))
            continue;
        const shared_string other_state = tables::cobjs.get(*it, shared_string("is"));
        if (!other_state.equals("waiting") && !other_state.equals("next") && !other_state.equals("init"))
            continue;
        const time_ms entered = time_ms::parse(tables::cobjs.get(*it, shared_string("i7")));
        // The comparison is strict: two calls that entered in the same millisecond do not count
        // each other. It also keeps the difference logged below above zero.
        if (!(entered.value < entry_time.value))
            continue;
        ++count;
        log(9, [&] {
            shared_string text;
            format_text(text, "%s is ahead of %s (%dms)", 3, format_arg_string(tables::cobjs.get(*it, shared_string("from"))),
                        format_arg_string(tables::cobjs.get(cobj, shared_string("from"))),
                        format_arg_int(int64_t(entry_time.value - entered.value)));
            return text;
        });
    }
    return count;
}

void acd::on_timeout(const shared_string& name)
{
    const int32_t row = acd_settings_row(account);
    const bool ringback_pauses = !acd_queue_column(row, "ringback").equals("false");
    if (name.equals("mute")) {
        // While the caller hears ringback the cycle stops here: no text is chosen and no timer is
        // set.
        if (state.equals("ringing") && ringback_pauses)
            return;
        int32_t index = slot_i1.field(0, ' ').to_int();
        int32_t position = 0;
        // Cleared first, because an empty slot_i2 is how the steps below know that no text has
        // been chosen yet.
        slot_i2 = shared_string();
        const shared_string readpos = acd_queue_column(row, "readpos");
        if (acd_queue_reads_position(readpos)) {
            position = queue_position();
            // A position below "posthres" is not read. With "true" it is read only when it differs
            // from the last one kept: after "4 3", position 3 is skipped and position 2 is spoken.
            // With "always" it is read each time.
            if (position >= acd_queue_column(row, "posthres").to_int() &&
                (readpos.equals("always") || position != slot_i1.field(1, ' ').to_int())) {
                slot_i1 = acd_queue_pair(index, position);
                slot_i2 = acd_queue_position_prompt(position, tables::cobjs.get(cobj, shared_string("lang")));
            }
        }
        // Goes round the indexes 1 to 9, starting after the last one played, and stops at the
        // first with an announcement. After 8 it tries 9, then 1. Ten tries reach every index.
        // When a position was chosen above the loop does not run, and the index is kept for the
        // next round.
        for (int tries = 0; slot_i2.empty() && tries < 10; ++tries) {
            index = index >= 9 ? 1 : index + 1;
            const shared_string announcement = acd_flag_announcement(domain, row, index);
            if (!announcement.empty()) {
                slot_i2 = announcement;
                slot_i1 = acd_queue_pair(index, position);
            }
        }
        // With position reading on, the caller gets at least this prompt. With it off and no
        // announcement set, nothing is played and no further timer is set here.
        if (slot_i2.empty() && acd_queue_reads_position(readpos))
            slot_i2 = shared_string("$a/pb_hold_wait.wav");
        if (!slot_i2.empty()) {
            // The music is switched first and the text follows 2 seconds later, when "prompt"
            // comes in and plays slot_i2.
            set_music(acd_music::under_announcement);
            set_call_timer(cobj, 2000, shared_string("prompt"), shared_string());
        }
    } else if (name.equals("prompt")) {
        if (state.equals("ringing") && ringback_pauses)
            return;
        if (!slot_i2.empty())
            post_ok(slot_i2, false);
    } else if (name.equals("user")) {
        auto_logout_agent();
        const shared_string destination = normalize_phone_number(domain, acd_queue_column(row, "redirect"));
        // A redirect to the group itself would only bring the call back, so the call stays and the
        // ringing agent is treated as having missed it.
        if (!destination.empty() && find_account(domain, destination) == account) {
            if (state.equals("ringing") || state.equals("next"))
                agent_missed();
        } else if (!destination.empty()) {
            missed_check();
            acd_report(*this, "rr");
            redirect_to(destination, shared_string("rr"));
        }
    } else if (name.equals("next_stage")) {
        // The state is tested again because the call may have moved on since the timer was set. In
        // any other state the timer has no effect.
        if (state.equals("ringing") || state.equals("next"))
            next_stage();
    } else if (name.equals("wait")) {
        const shared_string destination = normalize_phone_number(domain, acd_queue_column(row, "wait_dest"));
        // A call that is already ringing at an agent is not taken away by the waiting limit.
        if ((state.equals("waiting") || state.equals("init") || state.equals("next")) && !destination.empty()) {
            log(7, [&] {
                shared_string text;
                format_text(text, "Caller waited too long, redirecting to %s", 1, format_arg_string(destination));
                return text;
            });
            acd_report(*this, "rw");
            redirect_to(destination, shared_string("rw"));
        }
    } else if (name.equals("hangout_timeout")) {
        if (state.equals("wc")) {
            outbound_result(shared_string("P"));
            hangup_call(cobj, 486, shared_string("Busy Here"), false);
        }
    } else if (name.equals("endsurvey")) {
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    }
}

// Acts only on "P" and only for an entry that still exists. Emptying the status reopens the entry
// for a later attempt, while "Error" ends the system's attempts.
void acd::outbound_result(const shared_string& code)
{
    if (!code.equals("P") || outbound_entry <= 0 || !tables::outbounds.exists(outbound_entry))
        return;
    const int32_t attempts = tables::outbounds.get(outbound_entry, shared_string("atts")).to_int();
    const int32_t most = acd_queue_column(acd_settings_row(account), "cumt").to_int();
    // With "cumt" 3, an entry at its second attempt is reopened and one at its third becomes
    // "Error". The attempt was already counted when the call was placed.
    tables::outbounds.set(outbound_entry, shared_string("status"),
                          attempts >= most ? shared_string("Error") : shared_string(), false);
    tables::outbounds.write_row(outbound_entry);
}

// ---- entries for the call handling ----

void acd_timeout_of_call(int32_t call, const shared_string& name, const shared_string&)
{
    // The acd object is built on the call's id for this one event, so what must last until the
    // next event has to be kept with the call.
    acd q(call, 0);
    q.on_timeout(name);
}

void acd_audio_end_of_call(int32_t call)
{
    acd q(call, 0);
    q.on_audio_end();
}

} // namespace pbx
