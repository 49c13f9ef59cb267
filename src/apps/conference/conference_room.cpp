// A conference room in use: a caller enters the conversation (the mixing
// group, the entry signal, the moderator's rules, recording, music and the
// dial-out of a calling room) and leaves it (the leave signal, the rules
// for the last moderator, the clean-up of the room's name files).
#include <string>

#include "accounts/account_settings.h"
#include "apps/common/call_app.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/recording.h"
#include "call/tracking_state.h"
#include "core/files.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// Carries a caller's stay in the conversation from entry to hangup. Entering obtains the mixing
// group first, because the announcements and mutes that follow name it, and then settles
// recording, muting and music from two facts: how many are in the conversation and whether a
// moderator is among them. The caller's own role is read from the object, the others' from their
// stored call objects. Leaving reads the same facts before it empties the call's own state, and
// the last caller out gives the group back.
const shared_string confroom_col_iu("iu");
const shared_string confroom_col_i3("i3");
const shared_string confroom_col_i4("i4");
const shared_string confroom_col_i5("i5");
const shared_string confroom_col_leg("leg");
const shared_string confroom_col_id("id");
const shared_string confroom_col_ext("ext");
const shared_string confroom_col_domain("domain");
const shared_string confroom_col_context("context");
const shared_string confroom_col_name("name");
const shared_string confroom_busy("Busy Here");
const shared_string confroom_ok("Ok");

// The SIP Call-ID of a call object's primary leg.
shared_string confroom_port_of(int32_t call)
{
    return tables::legs.get(tables::cobjs.get(call, confroom_col_leg).to_int(), confroom_col_id);
}

// The role is the first word of the field; anything after a blank is cut off.
shared_string confroom_role_of(int32_t call) { return tables::cobjs.get(call, confroom_col_i3).field(0, ' '); }

} // namespace

// Counts this call as well as the others. A call without a room key has no moderator.
bool conference::has_moderator() const
{
    if (room.empty())
        return false;
    if (role.equals("chair"))
        return true;
    for (const int32_t other : others_in_room())
        if (confroom_role_of(other).equals("chair"))
            return true;
    return false;
}

// Looks at the others only, so on_hangup tests this call's own role beside it. A stored role other
// than "participant", even an empty one, makes the answer false; with nobody else in the room it
// is true.
bool conference::moderator_left() const
{
    if (room.empty())
        return false;
    for (const int32_t other : others_in_room())
        if (!confroom_role_of(other).equals("participant"))
            return false;
    return true;
}

// Without usable music moh_row becomes 0 and the other outputs keep what the caller put in.
// Callers therefore pass an empty source, to recognise that case, and a default volume.
void conference::moh_source(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const
{
    moh_row = room_setting("moh").to_int();
    if (moh_row == 0 || !tables::mohs.exists(moh_row)) {
        moh_row = 0;
        return;
    }
    // A row without a domain may be used by any domain; a row of another domain counts as no
    // music.
    const shared_string owner = tables::mohs.get(moh_row, confroom_col_domain);
    if (!owner.empty() && owner.to_int() != domain) {
        moh_row = 0;
        return;
    }
    source = moh_source_string(tables::mohs.get(moh_row, shared_string("type")),
                               tables::mohs.get(moh_row, shared_string("file")));
    seek = tables::mohs.get(moh_row, shared_string("seek"));
    // An empty volume keeps the caller's default, whereas "0" is taken as the number 0.
    const shared_string percent = tables::mohs.get(moh_row, shared_string("volume"));
    if (!percent.empty())
        volume = percent.to_int();
}

void conference::set_moh()
{
    shared_string source;
    shared_string seek;
    int32_t volume = 100;
    int32_t row = 0;
    moh_source(source, seek, volume, row);
    // Percent becomes a factor in which 65536 is full volume: 100 gives 65536, 50 gives 32768. The
    // product is formed in 64 bits, since 32 bits would overflow from a volume of 32768 on.
    if (!source.empty())
        post_set_moh(call_id, source, seek, int32_t(int64_t(volume) * 65536 / 100), 4);
}

void conference::stop_others_music()
{
    if (room.empty())
        return;
    for (const int32_t row : tables::cobjs.list(confroom_col_i4, room))
        if (row != cobj)
            post_set_moh(confroom_port_of(row), shared_string(), shared_string(), 0, -512);
}

// A caller alone in the conversation hears music; as soon as there is company, the music of the
// others ends.
void conference::music_rule()
{
    if (participants(true) == 1)
        set_moh();
    else
        stop_others_music();
}

// Starts the recording on the leg of an entering moderator, if the booking or else the room asks
// for one, and enters the file under the same id and name as the recording request.
void conference::record_moderator()
{
    const int32_t caller = tables::legs.get(leg, confroom_col_ext).to_int();
    shared_string format = get_account_setting(account, shared_string("compress"));
    if (format.empty())
        format = shared_string("gsm");
    // Only "gsm", which also stands for an empty setting, sets the flag. Another format is passed
    // on to the recording entry as it is.
    const bool compress = format.equals("gsm");
    if (schedule != 0) {
        if (!tables::schedules.get(schedule, shared_string("record")).equals("true"))
            return;
        // The room key of a booking is its moderator PIN, so PIN 482913 gives
        // "recordings/conference482913.wav".
        const shared_string file = conference_recording_name(room);
        const shared_string id(schedule);
        post_set_recording(call_id, id, file, compress, true, shared_string());
        add_recording_entry(leg, account, caller, id, file, format);
        return;
    }
    if (!room_setting("record").equals("true"))
        return;
    // The first moderator of the room records: the others' roles as
    // stored, this call's own as it stands now.
    int32_t moderators = 1;
    for (const int32_t other : others_in_room())
        if (confroom_role_of(other).equals("chair"))
            ++moderators;
    // One other moderator already makes the count 2, and this call leaves the recording alone.
    if (moderators != 1)
        return;
    // For example "conf-1700000000-57": the seconds tell the sessions of a room apart, the account
    // tells rooms apart that start in the same second.
    const std::string name =
        "conf-" + std::to_string(time_ms::now().seconds()) + "-" + std::to_string(account);
    const shared_string file(name.c_str());
    post_set_recording(call_id, room, file, compress, true, shared_string());
    add_recording_entry(leg, account, caller, room, file, format);
}

// The caller's role and room key must be set before this runs: the group, the recording and the
// rules below depend on them.
void conference::enter_conversation()
{
    const bool moderator = role.equals("chair");
    const int32_t group = conference_group(account, room);
    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(group), 200, confroom_ok,
                      moderator);
    // The time of entry, which the statistics mail lists for this caller.
    tables::cobjs.set(cobj, confroom_col_i5, time_ms::now().to_text(), false, false);

    if (name_file.empty()) {
        if (!room_setting("intro").equals("none"))
            post_conference_announcement(call_id, group, shared_string("$m/dingdong.wav"));
    } else if (name_file.equals("false")) {
        // "false" is a marker, not a file name: the signal plays alone, whatever the room's intro
        // setting says.
        post_conference_announcement(call_id, group, shared_string("$m/dingdong.wav"));
    } else {
        // One text with two files separated by a blank: the signal, then the caller's recorded
        // name.
        shared_string signal("$m/dingdong.wav ");
        signal.append(name_file);
        post_conference_announcement(call_id, group, signal);
    }

    shared_string entry = rule("mod_enter");
    if (entry.empty())
        entry = shared_string("no_mod");
    const bool unmute_enter = entry.equals("unmute_enter");
    const bool unmute_explicit = entry.equals("unmute_explicit");
    // With unmute_enter the group is silent until a moderator comes in; with unmute_explicit the
    // moderator's entry mutes it, and the unmute-all command opens it. Under any other rule,
    // "no_mod" included, nobody is muted here and the head count alone decides about music.
    if (moderator) {
        record_moderator();
        if (unmute_enter) {
            log_call_line(domain, log_category_app, 8, "Conference %s is configured to unmute when the moderator enters",
                          room);
            post_conf_mute(group, false);
        } else if (unmute_explicit) {
            log_call_line(domain, log_category_app, 8,
                          "Conference %s is configured to unmute explicitily by the moderator", room);
            post_conf_mute(group, true);
        }
        music_rule();
    } else if (has_moderator()) {
        // Under unmute_explicit the moderator's presence does not yet open the room, so the music
        // is left as it is.
        if (!unmute_explicit)
            stop_others_music();
    } else if (!unmute_enter && !unmute_explicit) {
        music_rule();
    } else {
        log_call_line(domain, log_category_app, 8, "No moderator present in conference %s yet", room);
        // Waiting for the moderator: the group is muted and this caller gets music even if others
        // are waiting too.
        post_conf_mute(group, true);
        set_moh();
    }
    if (schedule != 0)
        music_rule();

    // Only the first caller in the conversation sets off the dial-out; later ones would otherwise
    // ring all numbers again. "101 102" plans two calls, both due at once.
    if (room_setting("type").equals("call") && participants(true) == 1) {
        const int32_t room_domain = tables::users.get(account, confroom_col_domain).to_int();
        for (const shared_string& word : split_words(room_setting("numbers"), ' ')) {
            const shared_string number = word.trim_set(shared_string(" \t\r\n"));
            if (number.empty())
                continue;
            scheduled_calls_add(time_ms::now().value, account, shared_string("conf_join"),
                                db_neighbours.normalize_phone_number(room_domain, number), shared_string());
        }
    }
}

// Handles a hangup in any state. Signals and rules apply only to a call that was in the
// conversation.
void conference::on_hangup()
{
    // Read before the state is emptied at the end, as the count still includes this call: 1 means
    // that it is the last one.
    const int32_t in_conversation = participants(true);
    const bool last_moderator = role.equals("chair") && moderator_left();
    const bool talking = state.equals("conference");
    if (talking && in_conversation > 1) {
        // Looks the group up without making one, unlike the entry.
        const int32_t group = conference_group_find(account, room);
        if (name_file.empty()) {
            if (!room_setting("intro").equals("none"))
                post_conference_announcement(call_id, group, shared_string("$m/dongding.wav"));
        } else {
            shared_string signal("$m/dongding.wav ");
            signal.append(name_file);
            post_conference_announcement(call_id, group, signal);
        }
        if (last_moderator) {
            // A rule other than these two, or an empty one, leaves the remaining callers as they
            // are.
            shared_string exit_rule = rule("mod_exit");
            if (exit_rule.equals("mute_all")) {
                log_call_line(domain, log_category_app, 8,
                              "Conference %s is configured to mute when last moderator exited", room);
                post_conf_mute(group, true);
            } else if (exit_rule.equals("hangup_all")) {
                log_call_line(domain, log_category_app, 5,
                              "Conference %s is configured to hang up all when the last moderator exited", room);
                for (const int32_t other : others_in_room()) {
                    set_call_object_state(other, shared_string());
                    log_call_line(domain, log_category_app, 8,
                                  "Conference is configured to clear call %d when last moderator exited", other);
                    hangup_call(other, 486, confroom_busy, false);
                }
            }
        }
    } else if (talking && in_conversation == 1) {
        // The room's files are listed under "c:" and the room key, such as "c:-57". They go when
        // the last caller leaves.
        shared_string context("c:");
        context.append(room);
        for (const int32_t wiper : tables::wipers.list(confroom_col_context, context)) {
            // The file name is in the row, so the file has to go before the row does.
            remove_file(tables::wipers.get(wiper, confroom_col_name));
            tables::wipers.remove(wiper);
        }
        conference_group_release(account, room);
    }
    // Done in each case, also for a caller who never got past the PIN.
    set_call_object_state(cobj, shared_string());
}

} // namespace pbx
