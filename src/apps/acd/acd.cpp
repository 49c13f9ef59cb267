/*
 * Moves an agent-group call through its states, sets the music that goes with them and sends the
 * call elsewhere on request. A state change goes through set_state, which writes the call's row in
 * "cobjs" and, on connection, adds the waiting time to the group's row in "acds", where
 * acd_last_wait averages it later. To play music, a source is found first, the group's own or else
 * the domain's, then a gain is computed, and both are posted for the call. Group settings are read
 * from the tables at each use, so nothing here has to be refreshed after a change.
 */
#include "apps/acd/acd.h"

#include "accounts/account_accessors.h"
#include "apps/common/app_api.h"
#include "bus/media_cmds.h"
#include "call/call_object.h"
#include "call/incall_ctrl.h"
#include "call/routing/dial.h"
#include "call/tracking_state.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "db/moh_mask.h"
#include "db/schema.h"
#include "web/forms/phone_number.h"

namespace pbx {

namespace {

shared_string acd_call_column(int32_t call, const char* column) { return tables::cobjs.get(call, shared_string(column)); }

// A group without a row reads like a row whose column is empty, so callers need no separate test.
shared_string acd_group_column(int32_t group, const char* column)
{
    const int32_t row = acd_settings_row(group);
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

// The group's `moh` row when it is system-wide or of the domain, else the
// domain's music.
void acd_group_moh_source(int32_t group, int32_t domain, shared_string& source, shared_string& seek, int32_t& volume,
                          int32_t& row)
{
    const int32_t moh = acd_group_column(group, "moh").to_int();
    const shared_string owner = moh > 0 ? tables::mohs.get(moh, shared_string("domain")) : shared_string();
    // An empty owner marks a system-wide row. For domain 3, a row owned by domain 5 or one that no
    // longer exists falls back to the domain's music.
    if (moh <= 0 || !tables::mohs.exists(moh) || (!owner.empty() && owner.to_int() != domain)) {
        int value = volume;
        domain_moh_source(domain, source, seek, value, row);
        volume = value;
        return;
    }
    source = moh_source_string(tables::mohs.get(moh, shared_string("type")), tables::mohs.get(moh, shared_string("file")));
    seek = tables::mohs.get(moh, shared_string("seek"));
    // An empty level keeps the volume the caller passed in, which is 100 when the request comes
    // from set_music.
    const shared_string level = tables::mohs.get(moh, shared_string("volume"));
    if (!level.empty())
        volume = level.to_int();
    row = moh;
}

} // namespace

int32_t acd_settings_row(int32_t group)
{
    if (group <= 0 || !is_acd(group))
        return 0;
    // The account's `id` column holds the row number in "acds". A number whose row does not exist
    // is turned into 0, so callers test for 0 alone.
    const int32_t row = tables::users.get(group, shared_string("id")).to_int();
    return row > 0 && tables::acds.exists(row) ? row : 0;
}

// The product is taken in 64 bits because a volume above 32767 would overflow 32. Volume 80 gives
// 5242880 / 100 = 52428.
int32_t acd_music_queue_gain(int32_t volume) { return int32_t(int64_t(volume) * 65536 / 100); }

// An empty `muting` means an eighth of the queue gain, while "0" is a real value and gives gain 0.
// For volume 80, empty gives 655360 / 100 = 6553, and "25" gives 131072000 / 10000 = 13107.
int32_t acd_music_under_gain(int32_t volume, const shared_string& muting)
{
    if (muting.empty())
        return int32_t(int64_t(volume) * 8192 / 100);
    return int32_t(int64_t(muting.to_int()) * volume * 65536 / 10000);
}

// ---- the object's services ----

shared_string acd::log_line(const shared_string& text) const
{
    shared_string out;
    format_text(out, "Call %d: [ACD %s] %s", 3, format_arg_int(cobj), format_arg_string(account_name(account)),
                format_arg_string(text));
    return out;
}

// The loop flag and its opposite are passed side by side, so exactly one of the two is set.
void acd::post_ok(const shared_string& list, bool loop)
{
    post_dialog_state(leg, call_id, list, loop, !loop, false, shared_string(), 200, shared_string("Ok"), false);
}

// Setting the current state again does nothing, so a repeated "connected" stores no second waiting
// time. The member `state` changes last, which lets the log line and missed_check still see the
// state being left.
void acd::set_state(const shared_string& new_state)
{
    if (new_state.equals(state))
        return;
    log(9, [&] {
        shared_string text;
        format_text(text, "Go from state %s to state %s", 2, format_arg_string(state), format_arg_string(new_state));
        return text;
    });
    const bool connected = new_state.equals("connected");
    if (connected) {
        missed_check();
        // One clock reading serves both the length of the wait and the time stored with it, so the
        // two agree.
        const time_ms now = time_ms::now();
        acd_store_last_wait(account, int32_t(time_ms::diff_seconds(now, entry_time)), now);
        tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), false, false);
        tables::cobjs.write_row(cobj, true);
    }
    // The row is written before log_call_state, which gets just the row number and not the new
    // state.
    tables::cobjs.set(cobj, shared_string("is"), new_state, false, false);
    tables::cobjs.write_row(cobj, true);
    log_call_state(cobj);
    // "connected" and "obc" both end the music and set "dt". "ringing" sets "dr", and the
    // remaining states set "dw".
    if (!connected && !new_state.equals("obc")) {
        set_call_object_state(cobj, shared_string(new_state.equals("ringing") ? "dr" : "dw"));
    } else {
        set_music(acd_music::off);
        set_call_object_state(cobj, shared_string("dt"));
    }
    state = new_state;
}

void acd::moh_source(shared_string& source, shared_string& seek, int32_t& volume, int32_t& row) const
{
    acd_group_moh_source(account, domain, source, seek, volume, row);
}

void acd::set_music(acd_music kind)
{
    if (kind == acd_music::off) {
        post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
        return;
    }
    shared_string source;
    shared_string seek;
    int32_t volume = 100;
    int32_t row = 0;
    moh_source(source, seek, volume, row);
    if (kind == acd_music::queue) {
        post_set_moh(call_id, source, seek, acd_music_queue_gain(volume), 4);
        return;
    }
    // Both announcement kinds aim at the same gain and differ in the step: -128 under the entry
    // announcements, -4 under a periodic one.
    const int32_t target = acd_music_under_gain(volume, acd_group_column(account, "muting"));
    post_set_moh(call_id, source, seek, target, kind == acd_music::under_entry ? -128 : -4);
}

void acd::is_ivr_connect()
{
    if (acd_group_column(account, "contyp").equals("ivr"))
        set_call_state(cobj, "connected");
}

// Counts distinct extensions, not legs, and leaves out the primary leg. With the primary leg, two
// legs of extension 20, one of 21 and one without an extension, the result is 2.
int32_t acd::agent_leg_count() const
{
    const int32_t primary = acd_call_column(cobj, "leg").to_int();
    string_set extensions;
    const resultset legs = tables::legs.list(shared_string("ref"), shared_string(cobj));
    for (resultset::iterator it = legs.begin(); *it > 0; it.next()) {
        if (*it == primary)
            continue;
        const shared_string extension = tables::legs.get(*it, shared_string("ext"));
        if (!extension.empty() && extension.to_int() != 0)
            extensions.insert(extension);
    }
    return int32_t(extensions.size());
}

// An empty destination leaves the call untouched. The reason is written to `tr` and the caller ID
// changed while the object still holds the call.
void acd::redirect_to(const shared_string& destination, const shared_string& reason)
{
    if (destination.empty())
        return;
    const shared_string number = normalize_phone_number(domain, destination);
    tables::cobjs.set(cobj, shared_string("tr"), reason, false, false);
    tables::cobjs.write_row(cobj, true);
    change_caller_id();
    const int32_t call = cobj;
    // The object gives up the call before dialling, so it no longer names the row that dial_number
    // works on. The local copy carries the number across.
    cobj = 0;
    dial_number(account, get_dial_plan(account), call, number);
}

// ---- stored waiting times ----

void acd_store_last_wait(int32_t group, int32_t seconds, time_ms time)
{
    const int32_t row = acd_settings_row(group);
    if (row == 0)
        return;
    string_list entries = split_list(tables::acds.get(row, shared_string("lastwait")), ' ');
    // Dropping one of four entries before adding the new one keeps the list at four.
    if (entries.size() > 3)
        entries.pop_front();
    shared_string entry;
    format_text(entry, "%d:%s", 2, format_arg_int(seconds), format_arg_string(time.to_text()));
    entries.push_back(entry);
    tables::acds.set(row, shared_string("lastwait"), join_list(entries), false, false);
    tables::acds.write_row(row, true);
}

// Ages are compared in whole seconds, and an entry exactly 7200 seconds old is already left out.
// Waits of 80 and 110 seconds average 95, and (95 + 30) / 60 gives 2 minutes.
int32_t acd_last_wait(int32_t group, time_ms reference)
{
    int64_t sum = 0;
    int64_t count = 0;
    for (const shared_string& entry : split_list(acd_group_column(group, "lastwait"), ' ')) {
        // The seconds end at the first colon; the remainder is taken whole, because the time text
        // may contain colons itself.
        const time_ms at = time_ms::parse(entry.rest(1, ':'));
        if (int64_t(reference.value / 1000) - int64_t(at.value / 1000) >= 7200)
            continue;
        sum += entry.field(0, ':').to_int();
        ++count;
    }
    return count == 0 ? 0 : int32_t((sum / count + 30) / 60);
}

// ---- entries for the call handling ----

void acd_set_state_of_call(int32_t call, const shared_string& state)
{
    acd q(call, 0);
    q.set_state(state);
}

void acd_hold_music_of_call(int32_t call, int32_t domain, shared_string& source, shared_string& seek,
                            int32_t& volume, int32_t& moh_row)
{
    // No object is built: holding changes nothing of the call's slots.
    acd_group_moh_source(acd_call_column(call, "iu").to_int(), domain, source, seek, volume, moh_row);
}

} // namespace pbx
