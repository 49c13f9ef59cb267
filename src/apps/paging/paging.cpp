// The paging call object: admission, ringing of the members, start and end
// sounds, timers and hangup of live, recorded, stored and queued pages.
#include "apps/paging/paging.h"

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/message_store.h"
#include "apps/neighbours.h"
#include "apps/paging/paging_internal.h"
#include "bus/call_setup.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_event.h"
#include "call/neighbours.h"
#include "call/routing/limits.h"
#include "call/routing/ring.h"
#include "call/tracking_state.h"
#include "apps/attendant/attendant.h"
#include "core/call_id.h"
#include "core/files.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Runs a paging call as a state machine: every event handler builds a hoot for the call, looks at
// its state code and moves it on. hoot_start admits the caller and picks the course: live pages go
// "i", "a", "s", "d" (noise while members ring, start sound, speech, end sound), recorded ones
// "pr" then "dr", stored ones "ps" then "ps1", triggered ones "tt"; a page message plays under
// "2r". hoot_play_file runs the entry action of a state. Two values span the events: pending
// counts rung legs not yet settled, and members lists the ports that get audio.
const shared_string hoot_busy("Busy Here");
const shared_string hoot_ok("Ok");
const shared_string hoot_max_duration("max-duration");

shared_string hoot_text(const char* text) { return shared_string(text); }

// A registration, a team or a push token is enough to count as reachable. The answer is worked out
// before the release because it reads the lists held in contacts.
bool hoot_has_contacts(int32_t account)
{
    account_contacts contacts;
    get_account_contacts(contacts, account);
    const bool any = !contacts.registrations.empty() || !contacts.teams.empty() || !contacts.push_tokens.empty();
    account_contacts_release(contacts);
    return any;
}

// The words of a blank-separated list, empty ones skipped.
std::vector<shared_string> hoot_words(const shared_string& list)
{
    std::vector<shared_string> out;
    for (int i = 0;; ++i) {
        shared_string word = list.field(i, ' ');
        if (word.empty())
            break;
        out.push_back(word);
    }
    return out;
}

// Splits the list that hoot_member_answer_of_call joins with tabs. The first empty field ends the
// walk, so a leading tab would hide every port behind it.
std::vector<shared_string> hoot_member_ports(const shared_string& members)
{
    std::vector<shared_string> out;
    for (int i = 0;; ++i) {
        shared_string word = members.field(i, '\t');
        if (word.empty())
            break;
        out.push_back(word);
    }
    return out;
}

// Answer with noise: the source hears comfort noise without end report.
void hoot_answer_with_noise(hoot& h)
{
    post_dialog_state(h.leg, h.call_id, hoot_text("$m/noise.wav"), true, false, false, shared_string(), 200, hoot_ok,
                      false);
    // On a live page either the last pending member or the source leg's timer moves the call on
    // from here. Both test for "i", so whichever comes second finds another state and does
    // nothing.
    h.state = "i";
}

void hoot_play_to_source(hoot& h, const shared_string& file)
{
    post_dialog_state(h.leg, h.call_id, file, false, true, false, shared_string(), 200, hoot_ok, false);
}

void hoot_mark_answered(hoot& h)
{
    set_call_object_state(h.cobj, hoot_text("dt"));
    tables::cobjs.set(h.cobj, hoot_text("sc"), hoot_text("200"), true, false);
    set_call_state(h.cobj, call_state_connected);
}

// The intercom ringtone goes into the call's melody before each ring.
void hoot_set_melody(int32_t cobj)
{
    tables::cobjs.set(cobj, hoot_text("melody"), call_control.internal_ringtone(), true, false);
}

// The multicast leg: a dialog towards "ip:<ip>" of the group's codec.
void hoot_start_multicast(hoot& h, int32_t domain)
{
    // The new call id becomes the whole member list, so code that plays to hoot_member_ports
    // treats the multicast address as one member.
    h.members = make_call_id();
    shared_string target("ip:");
    target.append(hoot_column(h.account, "ip"));
    shared_string display = hoot_column(h.account, "display");
    if (display.empty())
        display = "PA";
    post_start_dialog_simple(domain, h.members, target, display, hoot_column(h.account, "codec"),
                             0);
    create_leg(false, h.members, h.members, tables::cobjs.get(h.cobj, hoot_text("from")),
               tables::cobjs.get(h.cobj, hoot_text("to")), h.cobj, false);
}

} // namespace

shared_string hoot_column(int32_t account, const char* column)
{
    return tables::hoots.get(tables::users.get(account, hoot_text("id")).to_int(), hoot_text(column));
}

int32_t hoot_domain(const hoot& h)
{
    const int32_t domain = account_domain(h.account);
    return domain != 0 ? domain : tables::cobjs.get(h.cobj, hoot_text("domain")).to_int();
}

shared_string hoot_sound(const hoot& h, bool begin)
{
    const shared_string id = hoot_column(h.account, begin ? "start_page_audio" : "end_page_audio");
    if (!id.empty() && id.is_number()) {
        const shared_string name = tables::audiofiles.get(id.to_int(), hoot_text("name"));
        if (!name.empty() && file_exists(name))
            return name;
    }
    return resolve_audio_file(h.call_id, hoot_text(begin ? "$m/page_begin.wav" : "$m/page_end.wav"));
}

bool hoot_sound_usable(const hoot& h, const shared_string& file)
{
    return !file.empty() && file_exists(file) &&
           hoot_column(h.account, "announce").not_equals("false");
}

void hoot_disconnect_timer(hoot& h)
{
    const int32_t seconds = tables::users.get(h.account, hoot_text("max_call_duration")).to_int();
    if (seconds <= 0)
        return;
    log_call_line(hoot_domain(h), log_category_app, 4, "Paging %s: Paging will be disconnected after %d seconds",
                  account_name(h.account), seconds);
    // Widened before multiplying, since 2147484 seconds times 1000 no longer fits 32 bits.
    // hoot_timeout_of_call tests for this timer name before it looks at the state, so the limit
    // applies in whatever state the page is.
    set_call_timer(h.cobj, int64_t(seconds) * 1000, hoot_max_duration, shared_string());
}

// The state is set first and its entry action second. An action may change the state again, and
// the test at the end sees that later value. A code without a branch, such as "n", just records
// the state.
void hoot_play_file(hoot& h, const char* code)
{
    if (h.state.equals(code))
        return;
    h.state = code;
    const int32_t domain = hoot_domain(h);
    if (h.state.equals("a")) {
        const shared_string start = hoot_sound(h, true);
        if (hoot_sound_usable(h, start)) {
            // The source hears the start sound along with the members: call id c1 with members m1
            // and m2 gives the ports c1, m1, m2.
            std::vector<shared_string> ports{h.call_id};
            for (const shared_string& m : hoot_member_ports(h.members))
                ports.push_back(m);
            post_play_files(ports, start);
        } else {
            log_call_line(domain, log_category_app, 5, "File %s not found for paging", start);
            // With no sound playing, no end-of-audio event would come to advance the page, so it
            // goes straight to live speech. The check at the end then sends the action URL for "s"
            // as usual.
            h.state = "s";
        }
    } else if (h.state.equals("d")) {
        const shared_string end = hoot_sound(h, false);
        if (hoot_sound_usable(h, end)) {
            // The source is not among these ports: hoot_hangup_of_call enters this state when the
            // main leg hangs up. Each member leg is released when its own playback ends.
            const std::vector<shared_string> ports = hoot_member_ports(h.members);
            if (!ports.empty())
                post_play_files(ports, end);
        } else {
            log_call_line(domain, log_category_app, 5, "File %s not found for paging", end);
            // Members are normally released by the end of the sound, so without one the call has
            // to be ended here.
            hangup_call(h.cobj, 486, hoot_busy, false);
            return;
        }
    } else if (h.state.equals("pr")) {
        // The recording starts when the beep has ended, which keeps the beep out of the message.
        hoot_play_to_source(h, hoot_text("$m/mb_beep.wav"));
    } else if (h.state.equals("dr")) {
        // The message row has to exist first, because its "filename" tells the recorder where to
        // write.
        const int32_t message = message_create(h.cobj, h.account, hoot_text("page"), hoot_text("wav"));
        h.message = shared_string(message);
        post_set_recording(h.call_id, hoot_text("page"), tables::messages.get(message, hoot_text("filename")), false,
                           false, shared_string());
    } else if (h.state.equals("ps")) {
        hoot_play_to_source(h, shared_string());
        // The state is already "ps", which selects the matching branch there. That branch rings
        // the members or hangs up, so the method returns without further work on the call.
        hoot_next_message(h);
        return;
    } else if (h.state.equals("tt")) {
        hoot_play_to_source(h, hoot_sound(h, true));
    }
    if (h.state.equals("s") || h.state.equals("tt") || h.state.equals("2r"))
        hoot_action_url(h);
}

// Runs when no rung leg is outstanding, and directly from "ps". States without a branch are
// ignored, so a member that answers or leaves late does not disturb a live page in "a" or "s".
void hoot_next_message(hoot& h)
{
    const int32_t domain = hoot_domain(h);
    if (h.state.equals("i")) {
        set_call_object_state(h.cobj, hoot_text("dt"));
        set_call_state(h.cobj, call_state_connected);
        hoot_play_file(h, "a");
    } else if (h.state.equals("ps")) {
        hoot_mark_answered(h);
        hoot_disconnect_timer(h);
        const shared_string wavfile = hoot_column(h.account, "wavfile");
        if (wavfile.empty()) {
            shared_string where = account_name(h.account);
            where.append("@");
            where.append(domain_name(domain));
            log_call_line(domain, log_category_app, 5, "Paging: no static file associated with the paging group %s",
                          where);
            hangup_call(h.cobj, 487, hoot_text("Temporarily Unavailable"), false);
            return;
        }
        // Builds one blank-separated play list in the order start sound, file, end sound, for
        // instance "b.wav page.wav e.wav". With `announce` set to "false" both sounds drop out and
        // "page.wav" remains.
        shared_string list;
        const shared_string start = hoot_sound(h, true);
        const shared_string end = hoot_sound(h, false);
        if (hoot_sound_usable(h, start))
            list = start;
        if (!list.empty())
            list.append(" ");
        list.append(wavfile);
        if (hoot_sound_usable(h, end)) {
            list.append(" ");
            list.append(end);
        }
        h.prompts = list;
        // h.prompts must be set by now, because a multicast group starts playing it inside this
        // call. The 0 stands for "no message row": a stored page plays the group's own file.
        hoot_page_members(h, "ps1", 0);
    } else if (h.state.equals("2r") || h.state.equals("ps1")) {
        hoot_mark_answered(h);
        const std::vector<shared_string> ports = hoot_member_ports(h.members);
        // A pending count of zero does not mean that somebody answered, as legs also count down
        // when they end or time out. The list holds answered ports, so an empty one means there is
        // nobody to play to.
        if (!ports.empty()) {
            post_play_files(ports, h.prompts);
        } else {
            hoot_playback_failed(domain, h.message.to_int());
            log_call_line(domain, log_category_app, 5, "Paging: No device available for message playback");
            hangup_call(h.cobj, 503, hoot_text("Service Unavailable"), false);
        }
    }
}

void hoot_page_members(hoot& h, const char* code, int32_t message)
{
    const int32_t domain = hoot_domain(h);
    // A multicast group has no members to wait for, so playback is posted at once, without pending
    // or leg timers.
    if (hoot_column(h.account, "mode").equals("multicast")) {
        hoot_start_multicast(h, domain);
        post_play_files({h.members}, h.prompts);
        set_call_state(h.cobj, call_state_connected);
        hoot_play_file(h, code);
        hoot_action_url(h);
        return;
    }
    // A page without a source leg has no maker. Otherwise "playback" decides about the maker:
    // "false" leaves them out even if "ext" names them, any other value adds them even if it does
    // not.
    const int32_t maker = h.leg != 0 ? tables::legs.get(h.leg, hoot_text("ext")).to_int() : 0;
    const bool maker_paged = hoot_column(h.account, "playback").not_equals("false");
    std::vector<int32_t> set;
    if (maker != 0 && maker_paged && is_extension(maker))
        set.push_back(maker);
    for (const shared_string& name : hoot_words(hoot_column(h.account, "ext"))) {
        const int32_t member = find_account(domain, name);
        if (member != 0 && member == maker && !maker_paged)
            continue;
        if (member != 0 && is_extension(member) && hoot_has_contacts(member)) {
            // Two names can lead to the same account. A second entry would ring it twice and count
            // it twice against the call limit.
            bool seen = false;
            for (const int32_t s : set)
                seen = seen || s == member;
            if (!seen)
                set.push_back(member);
        } else {
            log_call_line(domain, log_category_app, 5, "Paging: Extension %s cannot be paged", name);
        }
    }
    if (set.empty()) {
        hoot_playback_failed(domain, message);
        log_call_line(domain, log_category_app, 5, "Paging: No registered destinations at this moment");
        set_call_state(h.cobj, call_state_idle);
        hangup_call(h.cobj, 404, hoot_text("Not Found"), false);
        return;
    }
    // The limit is checked for the whole set before the first ring, so a page is refused as a
    // whole instead of being rung in part. Members that turn out to be unavailable below are
    // counted here too.
    if (!check_call_limits(domain, int32_t(set.size()), false)) {
        hoot_playback_failed(domain, message);
        log_call_line(domain, log_category_app, 5, "Paging: Paging would cause too many active calls");
        hoot_play_file(h, "n");
        hangup_call(h.cobj, 503, hoot_text("Service Unavailable"), false);
        return;
    }
    // Assigned directly, because hoot_play_file would send the action URL for "2r" before it is
    // known whether a leg could be rung.
    h.state = code;
    std::sort(set.begin(), set.end());
    const name_addr to = name_addr::from_text(tables::cobjs.get(h.cobj, hoot_text("to")));
    for (const int32_t member : set) {
        if (!extension_available(member, true, true, true))
            continue;
        account_contacts contacts;
        get_account_contacts(contacts, member);
        hoot_set_melody(h.cobj);
        const resultset rung = ring_extension(contacts, h.cobj, h.leg, to, to, shared_string(), member, false, true);
        account_contacts_release(contacts);
        // Legs are counted, not members: one member ringing on two devices and another on one make
        // pending 3.
        h.pending += int32_t(rung.size());
        // A leg that has not connected when its 3 seconds are up is counted down by
        // hoot_timeout_of_call, so one unanswered phone cannot hold back playback. The member's
        // name is passed along for the log line there.
        for (const int32_t rung_leg : rung)
            set_leg_timer(h.cobj, rung_leg, 3000, shared_string(), account_name(member), false);
    }
    if (h.pending > 0) {
        hoot_action_url(h);
    } else {
        hoot_playback_failed(domain, message);
        hangup_call(h.cobj, 486, hoot_busy, false);
    }
}

namespace {

void hoot_start(hoot& h)
{
    const int32_t domain = hoot_domain(h);
    // Later events append to members and count pending down, so both must start empty before a
    // member is rung.
    h.members = shared_string();
    set_call_object_state(h.cobj, shared_string());
    disconnect_other_legs(h.cobj, h.leg, 486, hoot_busy);
    set_call_state(h.cobj, call_state_idle);
    set_call_object_state(h.cobj, hoot_text("dr"));
    h.pending = 0;

    const shared_string mode = hoot_column(h.account, "mode");
    const shared_string ext = hoot_column(h.account, "ext");
    const bool multicast = mode.equals("multicast");
    shared_string perm = hoot_column(h.account, "perm");
    // Without "perm", the members of a group may page it themselves: "ext" of "40 41" admits 40
    // but not 55. A multicast group gets no such default.
    if (perm.empty() && !multicast)
        perm = ext;
    const int32_t caller = tables::legs.get(h.leg, hoot_text("ext")).to_int();
    if (perm.not_equals("*")) {
        // Any value but "*" needs a caller with an account, so caller 0 is refused before the
        // patterns are tried. With "*" even that caller passes.
        if (caller == 0 || !match_any_pattern(account_name(caller), perm)) {
            hoot_play_file(h, "n");
            hangup_call(h.cobj, 403, hoot_text("Permission Denied"), false);
            return;
        }
    }

    shared_string uri("<sip:");
    uri.append(account_name(h.account));
    uri.append("@");
    uri.append(domain_name(domain));
    uri.append(">");
    name_addr to = name_addr::from_text(uri);
    to.set_display_name(hoot_column(h.account, "display"));
    // Stored before the courses part, because the multicast leg and both ringing loops read the
    // group's address back from "to".
    tables::cobjs.set(h.cobj, hoot_text("to"), to.to_string(), true, false);

    const shared_string record = hoot_column(h.account, "record");
    if (record.equals("true")) {
        hoot_play_file(h, "pr");
        return;
    }
    if (record.equals("static")) {
        hoot_play_file(h, "ps");
        return;
    }
    if (record.equals("trigger")) {
        const shared_string wavfile = hoot_column(h.account, "wavfile");
        if (wavfile.empty()) {
            log_call_line(domain, log_category_app, 3, "Paging: No file defined for playback");
            hangup_call(h.cobj, 404, hoot_text("Not Found"), false);
            return;
        }
        // The file is played by the queue, not by this call, which gives the source the start
        // sound and hangs up when it ends. A caller without an account is replaced by the paging
        // account as requester; 1 marks the request urgent.
        hoot_request(caller != 0 ? caller : h.account, domain, account_name(h.account), wavfile, 1);
        hoot_play_file(h, "tt");
        return;
    }
    if (multicast) {
        hoot_answer_with_noise(h);
        // This creates the port in h.members that the source's audio is directed to below, so it
        // must come first. Nobody has to answer, so the page goes on to "a" without waiting.
        hoot_start_multicast(h, domain);
        post_dialog_state(h.leg, h.call_id, shared_string(), true, false, false, shared_string(), 200, hoot_ok, false);
        post_change_rtp_dest(h.call_id, h.members);
        set_call_state(h.cobj, call_state_connected);
        hoot_play_file(h, "a");
        return;
    }

    std::vector<int32_t> set;
    for (const shared_string& name : hoot_words(ext)) {
        const int32_t member = find_account(domain, name);
        if (member == 0 || !is_extension(member)) {
            log_call_line(domain, log_category_app, 5, "Paging: Extension %s cannot be found in domain %s", name,
                          domain_name(domain));
            continue;
        }
        bool seen = false;
        for (const int32_t s : set)
            seen = seen || s == member;
        // The caller is the one speaking and would otherwise be paged with their own voice.
        if (member != caller && !seen && hoot_has_contacts(member))
            set.push_back(member);
    }
    std::sort(set.begin(), set.end());
    if (set.empty()) {
        log_call_line(domain, log_category_app, 5, "Paging: No registered destinations at this moment");
        set_call_state(h.cobj, call_state_idle);
        hangup_call(h.cobj, 404, hoot_text("Not Found"), false);
        return;
    }
    if (!check_call_limits(domain, int32_t(set.size()), false)) {
        log_call_line(domain, log_category_app, 5, "Paging: Paging would cause too many active calls");
        hoot_play_file(h, "n");
        hangup_call(h.cobj, 503, hoot_text("Service Unavailable"), false);
        return;
    }
    // Answering comes after the refusals above, so those still reach an unanswered caller with
    // their own codes, and before the ringing, so the source hears noise while it waits.
    hoot_answer_with_noise(h);
    const bool secure = tables::legs.get(h.leg, hoot_text("sec")).equals("true");
    const name_addr group = name_addr::from_text(tables::cobjs.get(h.cobj, hoot_text("to")));
    for (const int32_t member : set) {
        if (!extension_available(member, true, true, true))
            continue;
        account_contacts contacts;
        get_account_contacts(contacts, member);
        hoot_set_melody(h.cobj);
        const resultset rung = ring_extension(contacts, h.cobj, h.leg, group, group, shared_string(), member, secure,
                                              true);
        account_contacts_release(contacts);
        h.pending += int32_t(rung.size());
    }
    if (h.pending > 0) {
        // One timer on the source leg limits the wait for the whole group, unlike
        // hoot_page_members, which sets one on each rung leg. After 3 seconds the page starts with
        // whoever has answered.
        set_leg_timer(h.cobj, h.leg, 3000, shared_string(), shared_string(), false);
        return;
    }
    // Nobody could be rung: the source would hear noise until it hangs up.
    hangup_call(h.cobj, 486, hoot_busy, false);
}

// Drops legs that are still "alerting" when the page ends. They have no port in members, so the
// end sound, whose completion releases the answered legs, does not reach them and they would ring
// on.
void hoot_end_members(int32_t cobj)
{
    const int32_t domain = tables::cobjs.get(cobj, hoot_text("domain")).to_int();
    for (const int32_t l : tables::legs.list(hoot_text("ref"), shared_string(cobj))) {
        if (tables::legs.get(l, hoot_text("state")).not_equals("alerting"))
            continue;
        log_call_line(domain, log_category_app, 6, "Paging ended. Member %s is still ringing. Disconnecting now...",
                      tables::legs.get(l, hoot_text("to")));
        hangup_leg(cobj, l, 486, hoot_busy);
    }
}

// Members can also leave after the count has reached zero. Resetting it keeps it from going
// negative, and hoot_next_message decides by the state whether anything is left to do.
void hoot_count_down(hoot& h)
{
    --h.pending;
    if (h.pending <= 0) {
        h.pending = 0;
        hoot_next_message(h);
    }
}

} // namespace

void hoot_start_call(int32_t call)
{
    hoot h(call);
    hoot_start(h);
}

// Moves on when a file played to the source has ended: from start sound to speech, from beep to
// recording, or from the start sound of a triggered page to hangup. The duration limit is armed
// here for the first two, so the time spent ringing members does not use it up.
void hoot_audio_end_of_call(int32_t call)
{
    hoot h(call);
    if (h.state.equals("a")) {
        hoot_play_file(h, "s");
        hoot_disconnect_timer(h);
    } else if (h.state.equals("pr")) {
        hoot_play_file(h, "dr");
        hoot_disconnect_timer(h);
    } else if (h.state.equals("tt")) {
        hangup_call(h.cobj, 486, hoot_busy, false);
    }
}

// After a live page each member is released as its own end sound finishes. For a message or stored
// file, the first member to finish ends the call for all of them.
void hoot_member_audio_end_of_call(int32_t call, int32_t leg)
{
    hoot h(call);
    if (h.state.equals("d")) {
        hangup_leg(h.cobj, leg, 486, hoot_busy);
    } else if (h.state.equals("2r")) {
        message_delete(h.message.to_int());
        hangup_call(h.cobj, 486, hoot_busy, false);
    } else if (h.state.equals("ps1")) {
        hangup_call(h.cobj, 486, hoot_busy, false);
    }
}

void hoot_timeout_of_call(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument)
{
    hoot h(call);
    const int32_t domain = hoot_domain(h);
    if (name.equals(hoot_max_duration)) {
        log_call_line(domain, log_category_app, 6, "Paging max call duration timeout");
        hangup_call(h.cobj, 486, hoot_busy, false);
        return;
    }
    // The wait for members is over. pending is left as it is: late answers still join the list,
    // and when they bring it to zero hoot_next_message finds a state other than "i".
    if (h.state.equals("i")) {
        hoot_play_file(h, "a");
        for (const shared_string& m : hoot_member_ports(h.members))
            post_change_rtp_dest(h.call_id, m);
        return;
    }
    // A connected leg was already counted down when it answered, so its timer must not count it a
    // second time.
    if ((h.state.equals("2r") || h.state.equals("ps1")) &&
        tables::legs.get(leg, hoot_text("state")).not_equals("connected")) {
        log_call_line(domain, log_category_app, 6, "Paging member timeout: Looks like %s is on another call", argument);
        hoot_count_down(h);
    }
}

void hoot_member_answer_of_call(int32_t call, const leg_event& event)
{
    hoot h(call);
    const int32_t member = tables::legs.find(hoot_text("id"), event.port);
    // Checked before anything changes, so that an event for an unknown port neither joins the list
    // nor moves the countdown.
    if (member == 0 || event.port.empty())
        return;
    if (h.leg != 0)
        post_change_rtp_dest(h.call_id, event.port);
    if (!h.members.empty())
        h.members.append("\t");
    h.members.append(event.port);
    const shared_string state = tables::legs.get(member, hoot_text("state"));
    if (state.not_equals("connected")) {
        tables::legs.set(member, hoot_text("prevstate"), state, false, false);
        tables::legs.set(member, hoot_text("state"), hoot_text("connected"), true, false);
    }
    // The port has to be in the list by now, because the last countdown starts playback at once to
    // the ports found there.
    hoot_count_down(h);
}

void hoot_member_ended_of_call(int32_t call, int32_t, const leg_event& event)
{
    hoot h(call);
    if (event.port.empty() || tables::legs.find(hoot_text("id"), event.port) == 0)
        return;
    hoot_count_down(h);
}

void hoot_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg)
{
    // A member leaving does not end the page; the hangup of the main leg does.
    if (leg != main_leg)
        return;
    hoot h(call);
    // Done before any hangup, while the call object is still there to describe the page.
    if (h.state.equals("s") || h.state.equals("dr"))
        hoot_page_email(h);
    if (h.state.equals("s")) {
        hoot_play_file(h, "d");
        // Without a usable end sound, hoot_play_file has already hung up the call, so its row may
        // be gone.
        if (tables::cobjs.exists(h.cobj))
            hoot_end_members(h.cobj);
        return;
    }
    hangup_call(h.cobj, 486, hoot_busy, false);
}

} // namespace pbx
