// The calls the system places itself: creating the call object, the
// starters of the kinds, placing the first call, and what the answer, a key,
// a timeout or a failure leads to.
#include "apps/caller/caller.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/acd/acd.h"
#include "apps/common/app_api.h"
#include "apps/common/say.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/extcall.h"
#include "call/dialplan/failover.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "call/tracking_state.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/send_email.h"
#include "plat/clock.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

shared_string caller_cobj(int32_t call, const char* column) { return tables::cobjs.get(call, shared_string(column)); }

// The save flag goes straight to the table. Code that fills several columns in a row passes false
// until the last one, so the save is asked for once the row is complete.
void caller_set_cobj(int32_t call, const char* column, const shared_string& value, bool save)
{
    tables::cobjs.set(call, shared_string(column), value, save, false);
}

int32_t caller_domain_of(int32_t call) { return caller_cobj(call, "domain").to_int(); }

// Whether the text holds a line break: such a number never becomes part of
// a URI or a request.
bool caller_has_line_break(const shared_string& text)
{
    // A lone CR or a lone LF is enough, no pair is needed. Empty text passes, so a click-to-dial
    // request without a caller number is not refused here.
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) == '\r' || text.at(i) == '\n')
            return true;
    return false;
}

// The owner's local time as hour and minute; false without a time zone
// conversion.
bool caller_local_time(int32_t owner, int& hour, int& minute)
{
    // On failure hour and minute are left untouched, so the values the calling code put there
    // beforehand stay in force.
    const shared_string zone = accounts_neighbours.get_account_timezone(owner);
    plat::broken_time t;
    // The conversion takes a C string, while the zone text is known by pointer and length; the
    // copy supplies the terminating zero and must outlive the call below.
    const std::string zone_text(zone.data(), size_t(zone.length()));
    if (!accounts_neighbours.get_localtime3(time_ms::now().seconds(), zone_text.c_str(), t))
        return false;
    hour = t.hour;
    minute = t.minute;
    return true;
}

} // namespace

int32_t caller_create(int32_t owner, const shared_string& from, const shared_string& to, const shared_string& call_id)
{
    // The domain is stored on the call as well, so that log lines and prompts can read it back
    // from the row without going through the owner.
    const int32_t domain = account_domain(owner);
    const int32_t call = tables::cobjs.create(false);
    caller_set_cobj(call, "id", call_id, false);
    caller_set_cobj(call, "i1", shared_string(owner), false);
    caller_set_cobj(call, "domain", shared_string(domain), false);
    // An owner that is an extension brings its own prompt language; any other kind of account
    // falls back to the language of its domain.
    caller_set_cobj(call, "lang",
                    is_extension(owner) ? account_audio_language(owner, domain) : domain_audio_language(domain),
                    false);
    // Both pairs start out equal. set_from_number later rewrites "from" alone, so "ofrom" still
    // holds the text given here.
    caller_set_cobj(call, "ofrom", from, false);
    caller_set_cobj(call, "from", from, false);
    caller_set_cobj(call, "oto", to, false);
    // The save is asked for with this last column, when the seven others are already filled in.
    caller_set_cobj(call, "to", to, true);
    set_call_owner(call, 0, shared_string("caller"), 0);
    set_call_state(call, call_state_idle);
    return call;
}

// ---- starters ----

void caller::hang_up_busy() { hangup_call(cobj, 486, shared_string("Busy Here"), false); }

// Common tail of the starters. They must fill target, party and param first, because dial reads
// the target at once and the later events read the rest. On false the call has already been hung
// up, so a starter has nothing left to undo.
bool caller::launch(const char* kind_text, int32_t seconds, const shared_string& number, bool intercom)
{
    // Has to precede dial, which looks at the kind to order the addresses and to mark the legs.
    kind = shared_string(kind_text);
    // Kept in seconds; on_response turns it into the milliseconds of the call timer.
    answer_timeout = seconds;
    caller_id = number;
    if (dial(intercom))
        return true;
    hang_up_busy();
    return false;
}

void caller::start_camp(const shared_string& target_text)
{
    target = target_text;
    launch("camp", 30, shared_string(), false);
}

// The waiting time comes from the requester of the call here, where most starters use a fixed
// number of seconds.
void caller::start_mwi(const shared_string& target_text, int32_t seconds)
{
    target = target_text;
    launch("mwi", seconds, shared_string(), false);
}

bool caller::start_click_to_dial(const shared_string& destination, const shared_string& own_number,
                                 const shared_string& caller_number)
{
    // The roles are crossed on purpose of the sequence: the own number is the target that rings
    // first, and the destination waits in party until dial_party uses it.
    target = own_number;
    party = destination;
    if (launch("c2d", 20, caller_number, false))
        return true;
    // launch has already hung up at this point, so what remains is the log line and the false
    // result.
    log_call_line(caller_domain_of(cobj), log_category_app, 5, "Click to dial: Initiate new call from %s to %s failed",
                  own_number, destination);
    return false;
}

bool caller::start_click_to_dial2(const shared_string& destination, const shared_string& own_number,
                                  const shared_string& caller_number)
{
    target = own_number;
    party = destination;
    // The last argument selects the intercom ring tone in dial, which sets this kind apart from
    // "c2d" while the phone is ringing.
    if (launch("c2d2", 20, caller_number, true))
        return true;
    log_call_line(caller_domain_of(cobj), log_category_app, 5, "Click to dial: Creating new call from %s to %s failed",
                  own_number, destination);
    return false;
}

void caller::start_jc(const shared_string& target_text, const shared_string& party_text, int32_t schedule)
{
    target = target_text;
    party = party_text;
    // param holds a row of the schedules table for this kind; on_dtmf looks up the moderator with
    // it and passes it on to the conference.
    param = schedule;
    launch("jc", 30, shared_string(), false);
}

void caller::start_wakeup(const shared_string& target_text, const shared_string& party_text)
{
    target = target_text;
    party = party_text;
    launch("wakeup", 60, shared_string(), false);
}

void caller::start_acd(const shared_string& target_text, const shared_string& party_text, int32_t entry,
                       int32_t seconds)
{
    target = target_text;
    party = party_text;
    // param is the entry that on_response passes to the agent group's start once the call is
    // answered.
    param = entry;
    launch("acd", seconds, shared_string(), false);
}

void caller::start_callback(const shared_string& target_text, const shared_string& party_text, int32_t account_id)
{
    target = target_text;
    party = party_text;
    // param is the account that on_audio_end makes the owner of the call when the number is asked
    // for.
    param = account_id;
    launch("cb", 20, shared_string(), false);
}

void caller::start_ccb(const shared_string& target_text, const shared_string& party_text, int32_t account_id)
{
    target = target_text;
    party = party_text;
    param = account_id;
    launch("ccb", 20, shared_string(), false);
}

// ---- the first call ----

bool caller::dial(bool intercom)
{
    // Places the first call in one of two ways: a target that is an extension of the owner's
    // domain rings on its contacts, and anything else goes out through the dial plan. False means
    // the call could not be placed, and launch then hangs it up.
    const int32_t domain = account_domain(owner);
    const int32_t called = find_account(domain, target);
    caller_set_cobj(cobj, "dialplan", shared_string(get_dial_plan(owner)), true);
    // 0 means the domain has no account of that name. An account that exists but is no extension
    // is treated like an outside number too.
    if (called == 0 || !is_extension(called)) {
        int32_t made = 0;
        if (start_outbound_call(made, cobj, leg, owner, target, outbound_first_preference, false) != outbound_started)
            return false;
        set_call_object_state(cobj, shared_string("dr"));
        calculate_dialog_state(owner);
        return true;
    }

    // The cell phone can take part only for an owner that is an extension and has the setting at
    // exactly "true".
    const shared_string cell = is_extension(owner) ? get_account_setting(owner, shared_string("cell_c2d")) : shared_string();
    const bool with_cell = cell.equals("true");
    account_contacts contacts;
    get_account_contacts(contacts, called);
    const bool none = contacts.registrations.empty() && contacts.teams.empty() && contacts.push_tokens.empty();
    // Missing contacts are tolerated when the cell phone is going to ring, but an unavailable
    // extension ends the attempt either way. With no registration, team or push token and the cell
    // setting on, the code goes on as long as the extension is available.
    if ((none && !with_cell) || !extension_available(called, true, false, true)) {
        // The contacts are released by hand, so a return placed between fetching them and the
        // release further down needs its own release, as here.
        account_contacts_release(contacts);
        return false;
    }
    name_addr from = name_addr::from_text(caller_cobj(cobj, "from"));
    name_addr to = name_addr::from_text(caller_cobj(cobj, "to"));
    // The names come from the address book as seen by the called extension, since its display is
    // the one that shows them. The row keeps the texts without these names.
    from = apply_adrbook_name(domain, called, from);
    to = apply_adrbook_name(domain, called, to);
    const bool camp = kind.equals("camp");
    caller_set_cobj(cobj, "melody",
                    intercom ? apps_neighbours.ring_tone_of_type(shared_string("intercom"))
                             : call_control.internal_ringtone(),
                    true);
    // For "camp" the two addresses are passed in the opposite order to the other kinds.
    const resultset rung = ring_extension(contacts, cobj, leg, camp ? from : to, camp ? to : from, shared_string(),
                                          called, false, false);
    account_contacts_release(contacts);
    // In both click-to-dial kinds the phone ringing first belongs to the person who is placing the
    // call, so its legs are marked as inbound although the system dialled them.
    if (kind.equals("c2d") || kind.equals("c2d2"))
        for (const int32_t l : rung)
            tables::legs.set(l, shared_string("inbound"), shared_string("true"), true, false);

    if (with_cell) {
        shared_string number;
        // Takes the first cell phone row of the owner whose "out" is not "false"; a row with any
        // other value qualifies. If the first row has "false" and the second "true", the second
        // number is used and later rows are not looked at.
        for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(owner)))
            if (!tables::cells.get(row, shared_string("out")).equals("false")) {
                number = tables::cells.get(row, shared_string("number"));
                break;
            }
        if (number.empty())
            return false;
        int32_t made = 0;
        if (start_outbound_call(made, cobj, leg, owner, number, outbound_first_preference, true) != outbound_started)
            return false;
        // The outgoing leg is put down to the owner's extension before the legs are counted again,
        // so that the count can take it in.
        tables::legs.set(made, shared_string("ext"), shared_string(owner), true, false);
        usage_count_extension_legs(owner);
    }
    set_call_object_state(cobj, shared_string("dr"));
    return true;
}

// ---- the answer ----

void caller::set_from_number()
{
    // Without a caller number the From made at creation stays. Of the starters, the two
    // click-to-dial ones are those that pass a number on.
    if (caller_id.empty())
        return;
    name_addr from = name_addr::from_text(caller_cobj(cobj, "from"));
    // Only the user part of the URI is replaced, by the global form of the number; the display
    // name and host stay as they were.
    from.uri().set_user(to_global_number(account_domain(owner), 0, caller_id));
    caller_set_cobj(cobj, "from", from.to_string(), true);
}

// Dials `party` for the owner from the idle call, shown as coming from
// caller_id; the call is no longer this object's.
void caller::dial_party()
{
    // The answered leg loses its present and previous state, and the call goes back to idle, so
    // that dial_number starts from a call that looks new although one side is already connected.
    tables::legs.set(leg, shared_string("state"), shared_string(), false, false);
    tables::legs.set(leg, shared_string("prevstate"), shared_string(), true, false);
    set_call_state(cobj, call_state_idle);
    // Must run before cobj is cleared below, because it reads and writes the row through cobj.
    set_from_number();
    const int32_t domain = account_domain(owner);
    const int32_t call = cobj;
    cobj = 0;
    dial_number(owner, get_dial_plan(owner), call,
                db_neighbours.normalize_phone_number(domain, party));
}

void caller::on_response(const shared_string& leg_call_id)
{
    // The leg is found by its Call-ID. An answer for a leg that no longer exists is ignored and
    // changes nothing.
    const int32_t answered = tables::legs.find(shared_string("id"), leg_call_id);
    if (answered == 0)
        return;
    leg = answered;
    // The call is taken from the "ref" of the answering leg, and all later steps use this row.
    cobj = tables::legs.get(answered, shared_string("ref")).to_int();
    caller_set_cobj(cobj, "leg", shared_string(answered), true);
    // Several phones may have been ringing. The first to answer keeps the call and the other legs
    // are ended, otherwise they would go on ringing.
    for (const int32_t other : tables::legs.list(shared_string("ref"), shared_string(cobj)))
        if (other != answered)
            post_dialog_state(other, tables::legs.get(other, shared_string("id")), shared_string(), false, false,
                              false, shared_string(), 1487, shared_string("Request Terminated"), false);
    // The limit given at launch starts anew with the answer: 30 seconds for "camp" become 30000.
    // The widening to 64 bits comes before the multiplication, so a large value cannot overflow.
    set_call_timer(cobj, int64_t(answer_timeout) * 1000, kind, shared_string());

    // "c2d2", "acd" and "ccb" pass the call on right here; the remaining kinds are answered with a
    // play list and wait for a key or the end of the audio.
    if (kind.equals("c2d2")) {
        dial_party();
    } else if (kind.equals("acd")) {
        // The call is given its new owner and type before the group object is built on it, and
        // cobj is cleared so that this object lets go of the call.
        set_call_owner(cobj, owner, shared_string("acd"), 0);
        const int32_t call = cobj;
        cobj = 0;
        acd group_call(call, 0);
        group_call.start(param);
    } else if (kind.equals("ccb")) {
        const shared_string destination = get_account_setting(owner, shared_string("cell_callback_dest"));
        const int32_t call = cobj;
        // Without a call-back destination the call is treated as if the domain's "code_cm" star
        // code had been dialled; with one, that number is dialled directly.
        if (destination.empty()) {
            set_call_owner(call, owner, shared_string("starcode"), 0);
            cobj = 0;
            const shared_string code = tables::domains.get(account_domain(owner), shared_string("code_cm"));
            call_neighbours.star_code_process(call, code, 1);
        } else {
            // Same order as in dial_party: back to idle, From rewritten while cobj is still set,
            // then cobj cleared and the number dialled.
            set_call_state(call, call_state_idle);
            set_from_number();
            cobj = 0;
            dial_number(owner, get_dial_plan(owner), call,
                        db_neighbours.normalize_phone_number(account_domain(owner), destination));
        }
    } else {
        set_call_state(cobj, call_state_connected);
        set_call_object_state(cobj, shared_string("dw"));
        // The answer carries the play list for the kind. The leg and its Call-ID are those that
        // answered, as the other legs have been ended above.
        post_dialog_state(leg, leg_call_id, prompts(), true, kind.equals("cb"), false, shared_string(), 200,
                          shared_string("Ok"), false);
    }
}

shared_string caller::prompts() const
{
    // Builds one text of sound files and pauses separated by spaces. "space20" is the two seconds
    // of silence of "cb", so by the same measure the closing "space50" leaves about five seconds
    // for pressing a key.
    shared_string list;
    if (kind.equals("camp")) {
        play_list_add(list, shared_string("$a/aa_extension.wav"));
        play_list_add(list, say_characters(account_name(owner), shared_string()));
        play_list_add(list, shared_string("$a/aa_now_available.wav space50"));
    } else if (kind.equals("mwi")) {
        play_list_add(list, shared_string("$a/mb_your_mailbox.wav space50"));
    } else if (kind.equals("c2d")) {
        play_list_add(list, shared_string("$a/aa_clickdial.wav"));
        play_list_add(list, say_phone_number(caller_domain_of(cobj), target));
        play_list_add(list, shared_string("$a/bi_press_1.wav space50"));
    } else if (kind.equals("jc")) {
        play_list_add(list, shared_string("$a/co_welcome_conference.wav $a/co_join.wav space50"));
    } else if (kind.equals("wakeup")) {
        play_list_add(list, shared_string("$a/wk_call.wav space10 $a/wk_curr_time.wav"));
        int hour = 0, minute = 0;
        // If the local time cannot be found, the spoken time is left out and the rest of the
        // announcement still plays.
        if (caller_local_time(owner, hour, minute)) {
            shared_string time;
            format_text(time, "%d:%d", 2, format_arg_int(hour), format_arg_int(minute));
            play_list_add(list, say_time(time, caller_cobj(cobj, "lang")));
        }
        play_list_add(list, shared_string("space10 $a/wk_snooze.wav $a/bi_press_1.wav space50"));
    } else if (kind.equals("cb")) {
        // Nothing but silence: its end, or a key pressed during it, leads to on_audio_end.
        play_list_add(list, shared_string("space20"));
    }
    return list;
}

// ---- keys ----

shared_string caller_snooze_time(int hour, int minute)
{
    // Expects a minute from 0 to 59, since at most one hour is carried. 14:58 gives minute 63,
    // which becomes 3 with hour 15, so the result is "15:3".
    minute += 5;
    if (minute >= 60) {
        minute -= 60;
        hour = hour >= 23 ? 0 : hour + 1;
    }
    shared_string out;
    format_text(out, "%d:%d", 2, format_arg_int(hour), format_arg_int(minute));
    return out;
}

void caller::on_dtmf(const shared_string& digits)
{
    // Exactly one key is accepted. Empty or longer input is logged and leaves the timers running,
    // so the call still ends by its timeout.
    if (digits.length() != 1) {
        log_call_line(caller_domain_of(cobj), log_category_app, 0, "Caller: Received unknown DTMF %s", digits);
        return;
    }
    // The time limit for pressing a key must not strike while the next application has the call.
    // This has to happen here, while cobj still names the call.
    clear_call_timers(cobj, false);
    const bool one = digits.equals("1");
    if (kind.equals("camp") && one) {
        // The same pattern serves the handovers below: keep the row in a local, set the new owner
        // and type, clear cobj, then build the next application on the row.
        const int32_t call = cobj;
        set_call_owner(call, 0, shared_string("attendant"), 0);
        cobj = 0;
        attendant a(call);
        a.welcome(account_name(owner), false);
    } else if (kind.equals("camp") && digits.equals("2")) {
        hang_up_busy();
    } else if (kind.equals("mwi") && one) {
        const int32_t call = cobj;
        set_call_owner(call, owner, shared_string("mailbox"), 0);
        // The call is marked as diverted from the owner before the mailbox answers, so the mailbox
        // finds it on the call from its first step.
        set_diversion_unconditional(call, owner);
        cobj = 0;
        mailbox m(call);
        m.answer(true, 0);
    } else if (kind.equals("c2d") && one) {
        dial_party();
    } else if (kind.equals("jc") && one) {
        const int32_t call = cobj;
        set_call_owner(call, owner, shared_string("conference"), 0);
        cobj = 0;
        conference c(call);
        set_call_state(call, call_state_connected);
        c.digits = shared_string();
        c.command = shared_string();
        const int32_t moderator = tables::schedules.get(param, shared_string("moderator")).to_int();
        // With a moderator in the schedule, the role depends on whom the system called: if the
        // moderator's account is named 41, target "41" becomes chair and "42" participant. Without
        // one, the role is the first word of party.
        if (moderator != 0)
            c.role = shared_string(account_name(moderator).equals(target) ? "chair" : "participant");
        else
            c.role = party.field(0, ' ');
        c.schedule = param;
        // The room is the owner's account number with its sign turned, so owner 12 gives "-12".
        // Role, schedule and room must be in place before ask_name starts the dialogue.
        c.room = shared_string(-owner);
        c.ask_name();
    } else if (kind.equals("wakeup") && one) {
        int hour = 0, minute = 0;
        caller_local_time(owner, hour, minute);
        // Snoozing just moves the stored wake-up time of the owner; this call then ends, and no
        // new one is placed from here.
        set_account_setting(owner, shared_string("wakeup"), caller_snooze_time(hour, minute));
        hang_up_busy();
    } else if (kind.equals("cb")) {
        // For "cb" any single key cuts the silence short and does what its end would have done.
        on_audio_end();
    }
}

void caller::on_audio_end()
{
    const int32_t call = cobj;
    // Here param is the account that start_callback stored, and it becomes the owner of the call
    // under its new type.
    set_call_owner(call, param, shared_string("extcall"), 0);
    // Until now "i1" held the owner's account number from caller_create; from here on it holds the
    // account's name.
    caller_set_cobj(call, "i1", account_name(owner), true);
    cobj = 0;
    extcall e(call, leg);
    e.ask_for_number();
}

// ---- failures ----

void caller::return_to_group(const char* outcome)
{
    // The call gets the type "acd" again before the group object is built on it. The outcome
    // letter is "U" from on_timeout and "P" from on_rejected.
    set_call_owner(cobj, owner, shared_string("acd"), 0);
    acd group_call(cobj, 0);
    group_call.outbound_result(shared_string(outcome));
}

void caller::on_timeout(int32_t timer_leg)
{
    log_call_line(caller_domain_of(cobj), log_category_app, 6, "Caller: No answer from called party, hanging up");
    // The leg is needed to find out which room was called, so without one no notice about the
    // missed wake-up goes out.
    if (timer_leg != 0 && caller_cobj(cobj, "is").equals("wakeup"))
        wakeup_failed(timer_leg, shared_string("timeout"));
    if (kind.equals("acd"))
        return_to_group("U");
    hang_up_busy();
}

void caller::on_rejected(int32_t status, const shared_string& leg_call_id)
{
    // A refusal for a leg that cannot be found any more is dropped, as in on_response.
    const int32_t failed = tables::legs.find(shared_string("id"), leg_call_id);
    if (failed == 0)
        return;
    const int32_t trunk = tables::legs.get(failed, shared_string("trunk")).to_int();
    const shared_string number = tables::legs.get(failed, shared_string("number"));
    // Only a leg that went out over a trunk can be retried. The same number is tried again with
    // the failed leg's own "prio" where the first attempt used outbound_first_preference, and the
    // cell phone mark is carried over. If the new call starts, the failure has no further effect.
    if (trunk != 0 && trunk_failover_check(trunk, status, number)) {
        int32_t made = 0;
        const int32_t preference = tables::legs.get(failed, shared_string("prio")).to_int();
        const bool cell_leg = !tables::legs.get(failed, shared_string("cell_leg")).empty();
        if (start_outbound_call(made, cobj, failed, owner, number, preference, cell_leg) == outbound_started)
            return;
    }
    // The failed leg is still in the table and counts itself. With another phone ringing the count
    // is 2 and the call goes on; at 1 the failed leg was the last.
    if (tables::legs.count(shared_string("ref"), shared_string(cobj)) != 1)
        return; // other contacts still ring
    caller_set_cobj(cobj, "leg", shared_string(failed), true);
    log_call_line(caller_domain_of(cobj), log_category_app, 6,
                  "Caller: Called party rejected or did not press any DTMF after connecting");
    if (caller_cobj(cobj, "is").equals("wakeup"))
        wakeup_failed(failed, shared_string("error"));
    if (kind.equals("acd"))
        return_to_group("P");
    hang_up_busy();
}

// Tells the outside world that a guest missed the wake-up call, by action URL and by e-mail. The
// result is true on all paths, also when nothing was sent.
bool caller::wakeup_failed(int32_t failed_leg, const shared_string& reason)
{
    // The room is the extension noted on the failed leg. A leg without one, or with another kind
    // of account, gives no notice.
    const int32_t room = tables::legs.get(failed_leg, shared_string("ext")).to_int();
    if (room == 0 || !is_extension(room))
        return true;
    const int32_t domain = account_domain(room);
    // One set of fields serves both URLs below, so a value added here reaches the room's own URL
    // and the domain's.
    const action_url_fields fields = {
        {shared_string("domain"), domain_name(domain)},
        {shared_string("extension"), account_name(room)},
        {shared_string("email_vmail"), get_account_setting(room, shared_string("email_vmail"))},
        {shared_string("email_address"), get_account_setting(room, shared_string("email_address"))},
        {shared_string("parm1"), tables::users.get(room, shared_string("param1"))},
        {shared_string("parm2"), tables::users.get(room, shared_string("param2"))},
        {shared_string("parm3"), tables::users.get(room, shared_string("param3"))},
    };
    const shared_string own = tables::users.get(room, shared_string("acturl_missedwakeup"));
    if (!own.empty())
        call_neighbours.action_url_send(domain, own, fields);
    // The domain's URL is called in addition to the room's own, not in its place; with both set,
    // two requests go out.
    const shared_string shared = tables::domains.get(domain, shared_string("acturl_missedwakeup"));
    if (!shared.empty())
        call_neighbours.action_url_send(domain, shared, fields);

    // Unlike the URLs, the mail goes to one setting only: the domain's recipient is used when the
    // room has none, and with neither no mail is sent.
    shared_string recipient = get_account_setting(room, shared_string("wakeup_fail_email"));
    if (recipient.empty())
        recipient = tables::domains.get(domain, shared_string("wakeup_fail_email"));
    if (!recipient.empty()) {
        shared_string subject, body;
        format_text(subject, "Wakeup service: %s did not answer the wakeup call.", 1,
                    format_arg_string(account_address(room)));
        format_text(body, "Reason %s\n. Please send someone to the guest room and wake them up!", 1,
                    format_arg_string(reason));
        mail_header_list headers;
        header_list_set(shared_string("Subject"), subject, headers, true);
        send_email_to_address(domain, recipient, body, headers);
    }
    return true;
}

// ---- entries ----

namespace {

// The call object of a click-to-dial request from the owner's number to the
// destination; 0 when a number holds a line break.
int32_t caller_click_call(const shared_string& call_id, int32_t owner, const shared_string& own_number,
                          const shared_string& destination, const shared_string& caller_number)
{
    // Checked before caller_create, so a refused request leaves no call object behind that would
    // have to be hung up.
    if (caller_has_line_break(own_number) || caller_has_line_break(destination) ||
        caller_has_line_break(caller_number))
        return 0;
    const int32_t domain = account_domain(owner);
    // From is the own number and To the destination, although the own phone is the one that rings
    // first.
    return caller_create(owner, angle_address(domain, own_number), angle_address(domain, destination), call_id);
}

} // namespace

bool click_to_dial(const shared_string& call_id, int32_t owner, const shared_string& own_number,
                   const shared_string& destination, const shared_string& caller_number)
{
    const int32_t call = caller_click_call(call_id, owner, own_number, destination, caller_number);
    if (call == 0)
        return false;
    caller c(call);
    // The starter takes the destination first and the own number second, the reverse of this
    // function. All are texts, so the compiler would not notice a mix-up.
    return c.start_click_to_dial(destination, own_number, caller_number);
}

bool click_to_dial2(const shared_string& call_id, int32_t owner, const shared_string& own_number,
                    const shared_string& destination, const shared_string& caller_number)
{
    const int32_t call = caller_click_call(call_id, owner, own_number, destination, caller_number);
    if (call == 0)
        return false;
    caller c(call);
    return c.start_click_to_dial2(destination, own_number, caller_number);
}

void caller_response_of_call(int32_t call, const leg_event& event)
{
    caller c(call);
    // The event's port field carries the Call-ID of the leg here; on_response searches the legs by
    // it.
    c.on_response(event.port);
}

void caller_rejected_of_call(int32_t call, int32_t code, const leg_event& event, int32_t)
{
    caller c(call);
    c.on_rejected(code, event.port);
}

void caller_audio_end_of_call(int32_t call)
{
    caller c(call);
    c.on_audio_end();
}

void caller_dtmf_of_call(int32_t call, const shared_string& digits)
{
    caller c(call);
    c.on_dtmf(digits);
}

void caller_timeout_of_call(int32_t call, int32_t leg)
{
    caller c(call);
    // The leg may be 0; on_timeout then skips the wake-up notice but still ends the call.
    c.on_timeout(leg);
}

void caller_camp_start(int32_t account, const shared_string& call_id, const shared_string& from,
                       const shared_string& to, const shared_string& target, bool)
{
    const int32_t call = caller_create(account, from, to, call_id);
    caller c(call);
    c.start_camp(target);
}

void caller_mwi_start(int32_t account, const shared_string& from, const shared_string& to,
                      const shared_string& call_id, const shared_string& number, int32_t hangup_seconds)
{
    // The Call-ID is the third text here but the first in caller_camp_start, while caller_create
    // wants it last.
    const int32_t call = caller_create(account, from, to, call_id);
    caller c(call);
    c.start_mwi(number, hangup_seconds);
}

void caller_scheduled_start(const shared_string& kind, int32_t account, const shared_string& first,
                            const shared_string& second, const shared_string& call_id, const shared_string& number,
                            const shared_string& extra)
{
    // The call is created before the kind is looked at, which is why an unknown kind has to be
    // hung up at the end instead of just being ignored.
    const int32_t call = caller_create(account, first, second, call_id);
    caller c(call);
    // The names used by the scheduler differ from the stored kinds: "callback" starts "cb",
    // "cell_callback" starts "ccb" and "conf_join" starts "jc". The extra text is the party for
    // the two call-backs but a schedule row for the conference, and a wake-up uses the account's
    // own name instead of number and extra.
    if (kind.equals("wakeup"))
        c.start_wakeup(account_name(account), account_name(account));
    else if (kind.equals("callback"))
        c.start_callback(number, extra, account);
    else if (kind.equals("cell_callback"))
        c.start_ccb(number, extra, account);
    else if (kind.equals("conf_join"))
        c.start_jc(number, account_name(account), extra.to_int());
    else
        hangup_call(call, 486, shared_string("Busy Here"), false);
}

} // namespace pbx
