/*
 * Carries out a user's recording command on the legs table and the media bus. "on" and "off" act
 * on the connected leg alone, while the other commands run over the legs that share its "ref". Two
 * leg columns hold the state: "reci" lists the recordings, "rm" is a blank-separated set of mode
 * words.
 */
#include "web/recording_command.h"

#include "accounts/account_accessors.h"
#include "bus/media_cmds.h"
#include "call/leg_lists.h"
#include "call/recording.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "web/neighbours.h"
#include "web/server_log.h"

namespace pbx {

namespace {

// An APP line at level 5, globally and in the log of the account's domain.
void recording_log(int32_t domain, const char* format, const shared_string& a, const shared_string& b)
{
    if (!server_log_on(log_category_app, domain, 5))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
    server_log(log_category_app, domain, 5, text);
}

void abort_recordings(int32_t leg, const shared_string& connected_call_id, int32_t account, int32_t domain)
{
    // Parsed before "reci" is cleared below, since the deletes take their file names from these
    // entries.
    recording_list entries;
    reci_list_parse(tables::legs.get(leg, shared_string("reci")), entries);
    if (!entries.empty()) {
        // Posted once per leg with recordings, ahead of its deletes, and addressed to the
        // connected call, not this leg.
        post_set_recording(connected_call_id, shared_string("tape"), shared_string(), false, false, shared_string());
        const shared_string user = account_name(account);
        for (const recording_entry& e : entries) {
            recording_log(domain, "User %s aborted recording of %s", user, e.file);
            post_delete_file(e.file, false);
        }
    }
    tables::legs.set(leg, shared_string("reci"), shared_string(), true, true);
}

void mute_recording(int32_t leg, bool mute, int32_t account, int32_t domain)
{
    post_mute_recording(tables::legs.get(leg, shared_string("id")), mute);
    // Other mode words survive: "a b" gains or loses just "mute". Being a set, muting twice leaves
    // one "mute", and unmuting when it is absent changes nothing.
    string_set modes = split_set(tables::legs.get(leg, shared_string("rm")), ' ');
    if (mute)
        modes.insert(shared_string("mute"));
    else
        modes.erase(shared_string("mute"));
    tables::legs.set(leg, shared_string("rm"), join_set(modes), true, true);
    recording_log(domain, mute ? "User %s muted recording" : "User %s unmuted recording", account_name(account),
                  shared_string());
}

} // namespace

void web_recording_command(int32_t account, const shared_string& command)
{
    const int32_t leg =
        web_dispatch.connected_leg_of_extension ? web_dispatch.connected_leg_of_extension(account) : 0;
    const int32_t domain = account_domain(account);
    // An unset hook gives 0 and ends here, before a column of the leg is read.
    if (leg <= 0 || !tables::legs.exists(leg))
        return;
    const shared_string call_id = tables::legs.get(leg, shared_string("id"));
    if (command == "on" || command == "off") {
        change_leg_recording(call_id, command);
        recording_log(domain, "Turn recording %s, user %s", command, account_name_addr(account));
        return;
    }
    const bool abort = command == "abort";
    const bool mute = command == "mute";
    // Past this check, a command other than abort is mute or unmute, so in the loop a false mute
    // means unmute.
    if (!abort && !mute && command != "unmute")
        return;
    for (int32_t other : tables::legs.list(shared_string("ref"), tables::legs.get(leg, shared_string("ref")))) {
        if (abort)
            abort_recordings(other, call_id, account, domain);
        else
            mute_recording(other, mute, account, domain);
    }
}

} // namespace pbx
