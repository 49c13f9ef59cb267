// Putting an attendant's caller through to an extension or a number: the
// extension's own rules in their fixed order, ringing its phones, hunt list
// and cell phones, the timers that end the ringing, redirects with their
// Diversion, the mailboxes and the attendant's music on hold.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/common/ring_identity.h"
#include "apps/neighbours.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/extcall.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "call/tracking_state.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// The delay that stands for "no timer".
constexpr int32_t no_delay = 100000;

// An unset mb_enable counts as enabled, since only the word "false" turns the mailbox off. An
// account that is no extension fails whatever its setting says.
bool mailbox_enabled_extension(int32_t account)
{
    return is_extension(account) && !get_account_setting(account, shared_string("mb_enable")).equals("false");
}

shared_string setting(int32_t account, const char* name) { return get_account_setting(account, shared_string(name)); }

// A decimal number of seconds from the account, else the domain, else 30.
int32_t seconds_setting(int32_t account, const char* name)
{
    // Text that is not a number counts as unset at both levels. With "abc" at the account and "20"
    // at the domain the answer is 20, while a "0" at the account is a number and wins as 0.
    const shared_string own = setting(account, name);
    if (!own.empty() && own.is_number())
        return own.to_int();
    const shared_string of_domain = tables::domains.get(account_domain(account), shared_string(name));
    if (!of_domain.empty() && of_domain.is_number())
        return of_domain.to_int();
    return 30;
}

int32_t contact_count(const account_contacts& c)
{
    // The app registrations are left out because drop_app_contacts looks up their ids among the
    // registrations. Adding them would count such an app twice.
    return c.registrations.size() + c.teams.size() + c.push_tokens.size();
}

// Merges by inserting into what is already there, so hunt_list_contacts can call it once per
// member and collect one common set. The source is left unchanged and still needs its own release.
void add_contacts(account_contacts& to, const account_contacts& from)
{
    to.registrations.insert_all(from.registrations);
    to.teams.insert_all(from.teams);
    to.push_tokens.insert_all(from.push_tokens);
    to.app_registrations.insert_all(from.app_registrations);
}

// Outside working hours an extension's apps do not ring: no push tokens,
// and the registrations of the apps are no contacts.
void drop_app_contacts(account_contacts& c)
{
    c.push_tokens = resultset();
    // Teams contacts and the remaining registrations stay, so desk phones still ring outside
    // working hours. The list of app ids itself is kept, which does no harm because contact_count
    // ignores it.
    for (const int32_t id : c.app_registrations)
        c.registrations.erase(id);
}

// The target's live contacts for a call of the caller: outside working
// hours without its apps. Answers whether its cell phones may take the
// call by the working hours and the caller's number.
bool target_contacts(int32_t target, int32_t call, int32_t domain, account_contacts& contacts)
{
    // The contacts are filled before the hours are looked at, so they can be non-empty even when
    // the answer is false. False rules out the cell phones only. The caller has to release the
    // contacts on each of its exits.
    get_account_contacts(contacts, target);
    if (cell_phone_in_hours(target))
        return cell_phone_allowed(target, attendant_caller_number(call, domain));
    log_call_line(domain, log_category_app, 8, "Extension %s is outside of working hours", account_name(target));
    drop_app_contacts(contacts);
    return false;
}

// Whether one of the cell-phone rows rings (its "out" is not "false"):
// without one, the caller would wait for a ringing that never comes.
bool any_cell_rings(const resultset& cells)
{
    for (const int32_t row : cells)
        if (!tables::cells.get(row, shared_string("out")).equals("false"))
            return true;
    return false;
}

} // namespace

// The number of a call object's From as written: the number of a "tel"
// URI, else the user part.
shared_string written_caller_number(int32_t call)
{
    const name_addr from = name_addr::from_text(tables::cobjs.get(call, shared_string("from")));
    const sip_uri& uri = from.uri();
    return uri.scheme().equals("tel") ? uri.host() : uri.user();
}

// A forwarding destination of the target (cfa, cfb, cfn): normalised, and
// empty unless its time condition holds for the caller and it does not
// lead back to the caller's own extension.
shared_string attendant_forwarding(int32_t domain, int32_t target, int32_t caller_leg, const char* name)
{
    // Empty is the one answer for "do not forward", whatever the cause, so callers need only test
    // for empty. The forwarding is judged at the moment of the call, as it depends on the time and
    // on this caller's leg.
    const shared_string to = db_neighbours.normalize_phone_number(domain, setting(target, name));
    if (to.empty())
        return to;
    const int32_t caller_ext = tables::legs.get(caller_leg, shared_string("ext")).to_int();
    // When extension 40 calls 41 and 41 forwards to 40, the destination resolves to the caller's
    // own account and the forwarding is dropped. An outside caller has no "ext" on the leg, which
    // reads as 0 and skips this test.
    if (caller_ext != 0 && caller_ext == find_account(domain, to))
        return shared_string();
    // The setting names are built from the forwarding's own name: "cfa" is governed by "cfa_times"
    // and "cfa_numbers".
    shared_string times(name), numbers(name);
    times.append("_times");
    numbers.append("_numbers");
    if (!attendant::time_condition(domain, target, get_account_setting(target, times), caller_leg,
                                   get_account_setting(target, numbers)))
        return shared_string();
    return to;
}

namespace {

void arm(int32_t call, int32_t seconds, const char* name)
{
    // The seconds are widened to 64 bits before the multiplication, so a large setting cannot
    // overflow on its way to milliseconds. Callers test for no_delay themselves, since this would
    // arm it as a real timer of 100000 seconds.
    set_call_timer(call, int64_t(seconds) * 1000, shared_string(name), shared_string());
}

// The ring melody of the call: the target's, else the call's own, else the
// system's melody for internal or for outside callers.
void choose_melody(int32_t call, int32_t target, bool internal_caller)
{
    // The target's melody replaces one already on the call, but the system's melody does not. The
    // middle test keeps a melody chosen earlier when the target has none of its own.
    const shared_string own = setting(target, "melody");
    if (!own.empty()) {
        tables::cobjs.set(call, shared_string("melody"), own, false, false);
        return;
    }
    if (!tables::cobjs.get(call, shared_string("melody")).empty())
        return;
    const shared_string system =
        internal_caller ? call_control.internal_ringtone() : apps_neighbours.ring_tone_of_type(shared_string("external"));
    tables::cobjs.set(call, shared_string("melody"), system, false, false);
}

// The Diversion of a call passed on by the account for the reason.
shared_string diversion_text(int32_t account, const shared_string& reason)
{
    // For the reason "unconditional" this gives the account's URI in angle brackets followed by
    // ;reason="unconditional". The reason is quoted but not escaped, so it has to be a plain word
    // as the callers here pass it.
    shared_string out("<");
    out.append(account_uri(account));
    out.append(">;reason=\"");
    out.append(reason);
    out.append("\"");
    return out;
}

} // namespace

// Without a mailbox the answer is no_delay, which callers compare against before arming a timer.
// With one it is the configured "mb_timeout", or 30 if neither the account nor its domain has a
// number.
int32_t mailbox_timeout(int32_t account)
{
    if (!has_mailbox(account))
        return no_delay;
    return seconds_setting(account, "mb_timeout");
}

// The same delay serves two ends: callers use it for the forwarding when "cfn" has a destination,
// and for the no-answer timer when it has none.
int32_t cfn_timeout_of(int32_t account) { return seconds_setting(account, "cfn_timeout"); }

// Splits a dialled number into mailbox prefix, extension and option. With prefix "8", "841*2"
// gives the mailbox of 41 and option "2". A bare "8*2" names no extension and falls back to the
// account passed in. The answer 0 means the number is no mailbox number, and the option is then
// "0".
int32_t attendant_mailbox_prefix(int32_t domain, const shared_string& number, shared_string& option, int32_t account)
{
    option = shared_string("0");
    const shared_string prefix = tables::domains.get(domain, shared_string("mb_prefix"));
    if (prefix.empty() || number.length() < prefix.length() || !number.left(prefix.length()).equals(prefix))
        return 0;
    // The prefix is matched first, so this line is logged only for numbers that would otherwise
    // have reached a mailbox.
    if (!tables::domains.get(domain, shared_string("voicemail")).empty()) {
        log_call_line(domain, log_category_app, 7, "Mailbox prefix ignored because external voicemail in use");
        return 0;
    }
    const shared_string rest = number.substr_from(prefix.length());
    const shared_string name = rest.field(0, '*');
    // Going through a number turns a missing option into "0": "841" has no field after a star and
    // yields the same option as "841*0".
    const shared_string chosen(rest.field(1, '*').to_int());
    if (name.empty()) {
        if (!mailbox_enabled_extension(account))
            return 0;
        option = chosen;
        return account;
    }
    const int32_t mailbox = find_account(domain, name);
    if (!mailbox_enabled_extension(mailbox))
        return 0;
    option = chosen;
    return mailbox;
}

void attendant::to_mailbox(const shared_string& option)
{
    // An empty return_extension means the call ends up in the target's mailbox. Otherwise the
    // caller goes back to the attendant's welcome for that extension, and the call stays with the
    // attendant.
    if (return_extension.empty()) {
        // Owner and Diversion are written before the mailbox answers, while the attendant still
        // has the call. Setting cobj to 0 afterwards marks the call as given away, so later code
        // in this object must not touch it.
        set_call_owner(cobj, target_account, shared_string("mailbox"), 0);
        set_diversion_unconditional(cobj, target_account);
        call_applications.mailbox_answer(cobj, option);
        cobj = 0;
        return;
    }
    if (!is_extension(find_account(domain, return_extension)))
        return;
    set_call_owner(cobj, 0, shared_string("attendant"), 0);
    welcome(return_extension, false);
}

void attendant::play_moh(shared_string& source, shared_string& seek, int32_t& volume)
{
    // The three outputs keep the caller's values unless a usable row is found, so the caller has
    // to preset its defaults. The volume is overwritten only when the row has one.
    const int32_t row = attendant_setting(settings_row, "moh").to_int();
    if (row == 0 || !tables::mohs.exists(row))
        return;
    // Music without a domain may be used by each domain. A row that belongs to another domain is
    // ignored, which keeps a wrong or outdated setting from playing a different tenant's music.
    const shared_string owner = tables::mohs.get(row, shared_string("domain"));
    if (!owner.empty() && owner.to_int() != domain)
        return;
    source = moh_source_string(tables::mohs.get(row, shared_string("type")), tables::mohs.get(row, shared_string("file")));
    seek = tables::mohs.get(row, shared_string("seek"));
    const shared_string level = tables::mohs.get(row, shared_string("volume"));
    if (!level.empty())
        volume = level.to_int();
}

// ---- time conditions ----

bool attendant::time_condition(int32_t domain_id, int32_t account_id, const shared_string& condition,
                               int32_t caller_leg, const shared_string& filter)
{
    // An "ext" on the caller's leg is what makes a caller internal. The filter is checked before
    // the times, and a text other than "internal" or "external", including an empty one, lets both
    // kinds through.
    const bool internal_caller = !tables::legs.get(caller_leg, shared_string("ext")).empty();
    if (filter.equals("internal") && !internal_caller)
        return false;
    if (filter.equals("external") && internal_caller)
        return false;
    // What is missing or unusable does not restrict: no condition, no selection, an unknown flag
    // and a malformed week all count as holding. Only the caller filter, a known flag or a
    // complete week can make the answer false.
    if (condition.empty())
        return true;
    const json_value parsed(condition);
    const shared_string selected = parsed.get_string("selected");
    if (selected.empty())
        return true;
    // Any other selection is the name of a service flag. The condition holds while that flag's
    // state is "false", the opposite of hunt_condition_met, which wants "true". A flag of another
    // domain is treated like one that does not exist.
    if (!selected.equals("specify") && !selected.equals("specify2")) {
        const int32_t flag = find_account(domain_id, selected);
        if (flag == 0 || account_domain(flag) != domain_id)
            return true;
        return accounts_neighbours.service_flag_state(flag).equals("false");
    }
    // The stored week starts with Monday, so entry 6 is Sunday and has to move to the front below.
    // The indexing there relies on exactly seven entries, which is why another size leaves early.
    const json_value& days = parsed.get_array("days");
    if (days.array.size() != 7)
        return true;
    // The week is compared with the local time of the account whose setting it is, not with the
    // caller's or the server's time zone.
    const shared_string zone = accounts_neighbours.get_account_timezone(account_id);
    const shared_string now = accounts_neighbours.format_local_time_numeric(time_ms::now().seconds(), zone);
    // Sunday first, as the week ranges of the service flags are kept.
    const shared_string ranges[7] = {days.array[6].string, days.array[0].string, days.array[1].string,
                                     days.array[2].string, days.array[3].string, days.array[4].string,
                                     days.array[5].string};
    return apps_neighbours.week_hours_match(now, parsed.get_string("holidays"), ranges, selected.equals("specify"));
}

bool attendant::hunt_condition_met()
{
    const shared_string condition = setting(target_account, "hunt_condition");
    if (condition.equals("busy"))
        return tables::legs.find(shared_string("ext"), shared_string(target_account)) == 0;
    // A numeric condition is the row of a service flag. The type and the domain are both checked,
    // because the number alone could point to another kind of account or to another tenant's flag.
    if (!condition.empty() && condition.is_number()) {
        const int32_t flag = condition.to_int();
        if (tables::users.get(flag, shared_string("type")).equals("srvflags") && account_domain(flag) == domain)
            return accounts_neighbours.service_flag_state(flag).equals("true");
    }
    // Reached with no condition, with other text, or with a number that is no service flag of this
    // domain. The hunt list then rings without restriction.
    return true;
}

// Starts one outbound leg to a cell phone on behalf of the target. The number is stored as the
// destination before the attempt, so after several calls it holds the last one tried, even if that
// attempt failed.
bool attendant::ring_noise(const shared_string& cell_number)
{
    destination = cell_number;
    int32_t made = 0;
    if (start_outbound_call(made, cobj, leg, target_account, cell_number, outbound_first_preference, true) != 0)
        return false;
    if (made != 0) {
        // The new leg must carry the extension before the usage is counted, or it would be missing
        // from the count. A start that succeeds without reporting a leg skips this part but still
        // refreshes the dialog state.
        tables::legs.set(made, shared_string("ext"), shared_string(target_account), false, false);
        usage_count_extension_legs(target_account);
        // Only an empty state is filled in. A state set earlier survives, so ringing a cell phone
        // from a later step does not throw the attendant back.
        if (state.empty())
            state = shared_string("noise");
    }
    calculate_dialog_state(target_account);
    return true;
}

// ---- putting the caller through ----

namespace {

// Hands the call to the application of a target that is no extension.
void hand_over(int32_t call, int32_t target, const shared_string& type)
{
    const int32_t domain = account_domain(target);
    if (domain_canon_enabled(domain))
        tables::cobjs.set(call, shared_string("to"), account_name_addr(target), false, false);
    // The state left by the attendant is cleared before the next application sees the call, as its
    // words mean nothing there. Each branch then names the new owner before starting the
    // application, so that it runs on a call that is already its own.
    set_call_object_state(call, shared_string());
    const auto owner = [&](const char* application) { set_call_owner(call, target, shared_string(application), 0); };
    if (type.equals("attendants")) {
        owner("attendant");
        attendant(call).welcome(shared_string(), true);
    } else if (type.equals("callingcards")) {
        owner("extcall");
        extcall(call, 0).start(shared_string());
    } else if (type.equals("hunts")) {
        owner("hunt");
        call_applications.hunt_start(call, shared_string());
    } else if (type.equals("conferences")) {
        owner("conference");
        call_applications.conference_start(call);
    } else if (type.equals("hoots")) {
        owner("hoot");
        call_applications.hoot_start(call);
    } else if (type.equals("acds")) {
        owner("acd");
        call_applications.acd_start(call);
    } else if (type.equals("srvflags")) {
        owner("srvflag");
        call_applications.service_flag_start(call);
    } else if (type.equals("ivrnodes")) {
        owner("ivrnode");
        call_applications.ivr_node_start(call);
    } else if (type.equals("alerts")) {
        owner("alert");
    }
}

} // namespace

// Works as a chain of early exits: the first rule that applies decides the call, and ringing is
// what remains when none does. Moving a rule changes its precedence. The unnamed parameter is not
// used.
void attendant::check_hours(int32_t)
{
    if (settings_row != 0)
        post_fax_detection(call_id, false);
    post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
    // Target 0 is the normal result of a number that matched no account. check_destination passes
    // it on without a test of its own and relies on this answer.
    if (target_account == 0) {
        play_state(shared_string("not_existing"));
        return;
    }
    const int32_t target = target_account;
    accounts_neighbours.set_lastcall(target);
    const shared_string type = tables::users.get(target, shared_string("type"));
    if (!type.equals("extensions")) {
        const int32_t call = cobj;
        // The attendant lets go first: the application takes the row over.
        cobj = 0;
        hand_over(call, target, type);
        return;
    }

    // From here on the call carries the target's dial plan, not the caller's.
    tables::cobjs.set(cobj, shared_string("dialplan"), shared_string(get_dial_plan(target)), false, false);
    const int32_t caller_ext = tables::legs.get(leg, shared_string("ext")).to_int();
    // An extension that calls itself gets its mailbox. With "mailbox_call" set to "false" in the
    // domain, the call continues through the rules like that of another caller.
    if (!tables::domains.get(domain, shared_string("mailbox_call")).equals("false") && caller_ext == target) {
        set_call_owner(cobj, target, shared_string("mailbox"), 0);
        to_mailbox(shared_string("0"));
        return;
    }
    tables::cobjs.set(cobj, shared_string("ia"), shared_string(target), false, false);

    const shared_string cfn = attendant_forwarding(domain, target, leg, "cfn");
    const int32_t mailbox_delay = mailbox_timeout(target);
    // At most one of the next two delays is real. With a "cfn" destination and a timeout of 20,
    // extension_delay is 20 and noanswer_delay is no_delay; without a destination it is the other
    // way round. The mailbox delay is independent of both.
    const int32_t extension_delay = cfn.empty() ? no_delay : cfn_timeout_of(target);
    const int32_t noanswer_delay = cfn.empty() ? cfn_timeout_of(target) : no_delay;

    // Do not disturb is tested before the unconditional forwarding, so an extension with both set
    // is busy and does not forward.
    if (extension_dnd_active(target, caller_ext)) {
        busy();
        return;
    }
    const shared_string cfa = attendant_forwarding(domain, target, leg, "cfa");
    if (!cfa.empty()) {
        redirect(cfa, shared_string("unconditional"));
        return;
    }

    account_contacts contacts;
    // Once this has run, the contacts have to be released on each way out. A new early return
    // further down needs the same release before it hands the call on.
    bool cell_ok = target_contacts(target, cobj, domain, contacts);
    const resultset cells = tables::cells.list(shared_string("user"), shared_string(target));
    // No contacts alone does not make the extension unreachable, because a cell phone may still
    // take the call. The rows are checked here so that cell phones that are all switched off do
    // not count as a way to reach it.
    if (contact_count(contacts) == 0) {
        if (!any_cell_rings(cells))
            cell_ok = false;
        // This forwarding goes ahead of cell phones that could still ring. It has no time
        // condition, but like the others it does not lead an internal caller back to their own
        // extension.
        const shared_string cfd = db_neighbours.normalize_phone_number(domain, setting(target, "cfd"));
        if (!cfd.empty() && (caller_ext == 0 || caller_ext != find_account(domain, cfd))) {
            account_contacts_release(contacts);
            redirect(cfd, shared_string("out-of-service"));
            return;
        }
        if (!cell_ok) {
            account_contacts_release(contacts);
            busy_handling();
            return;
        }
    }
    // Comes after the out-of-service forwarding, so a target without contacts is forwarded even if
    // it has no room for another call.
    if (!extension_available(target, true, false, caller_ext != 0)) {
        account_contacts_release(contacts);
        busy();
        return;
    }

    const shared_string caller = written_caller_number(cobj);
    const shared_string anonymous = setting(target, "anonymous");
    // With "all" the screening does not depend on the caller's number: each call that came in over
    // a trunk is asked, while internal callers pass.
    if (anonymous.equals("all") && !tables::legs.get(leg, shared_string("trunk")).empty()) {
        account_contacts_release(contacts);
        play_state(shared_string("ask1"));
        return;
    }
    // Settings other than the four words below let a suspected caller ring, unless the score is
    // "black". The four words are tried first, so with "ask" even a blacklisted caller is asked
    // and not blocked.
    if (is_spam_call(cobj, target, domain)) {
        const auto screened = [&](const char* state_word) {
            account_contacts_release(contacts);
            play_state(shared_string(state_word));
        };
        if (anonymous.equals("true")) {
            log_call_line(domain, log_category_app, 7, "Attendant: Block suspected SPAM caller %s", caller);
            account_contacts_release(contacts);
            forward_on_busy();
            return;
        }
        if (anonymous.equals("ask")) {
            log_call_line(domain, log_category_app, 7, "Attendant: Ask suspected SPAM caller %s for name", caller);
            screened("ask1");
            return;
        }
        if (anonymous.equals("mailbox")) {
            account_contacts_release(contacts);
            // has_mailbox is tested first because to_mailbox does not test it. Without a mailbox
            // the caller is turned away with 486.
            if (has_mailbox(target)) {
                log_call_line(domain, log_category_app, 7, "Attendant: Send suspected SPAM caller %s to mailbox", caller);
                to_mailbox(shared_string("0"));
            } else {
                log_call_line(domain, log_category_app, 7,
                              "Attendant: No mailbox for suspected SPAM caller %s, disconnecting", caller);
                finish(shared_string("busy"), 486, shared_string("Busy Here"));
            }
            return;
        }
        if (anonymous.equals("reject")) {
            log_call_line(domain, log_category_app, 7, "Attendant: Reject suspected SPAM caller %s", caller);
            apps_neighbours.email_blacklist_drop(target, caller);
            screened("blocked");
            return;
        }
        if (tables::cobjs.get(cobj, shared_string("score")).equals("black")) {
            log_call_line(domain, log_category_app, 7, "Attendant: Caller %s is on black list", caller);
            apps_neighbours.email_blacklist_drop(target, caller);
            screened("blocked");
            return;
        }
    }

    // Stays empty when the hunt condition is not met. An empty set counts as 0 in the total and
    // makes ring_target skip the hunt phones.
    account_contacts hunt_contacts;
    if (hunt_condition_met())
        hunt_contacts = hunt_list_contacts(target);

    bool extension_armed = false;
    if (mailbox_delay != no_delay)
        arm(cobj, mailbox_delay, "mailbox");
    if (extension_delay != no_delay) {
        arm(cobj, extension_delay, "extension");
        extension_armed = true;
    }
    if (noanswer_delay != no_delay)
        set_call_timer(cobj, extension_armed ? int64_t(extension_delay) * 1000 : int64_t(100000000),
                       shared_string("noanswer"), shared_string());

    const int32_t total = contact_count(contacts) + contact_count(hunt_contacts);
    const shared_string cell_time = setting(target, "cell_time");
    // An empty "cell_time" keeps the cell phones silent, which is different from "0". That one
    // rings them at once.
    const bool cells_may_ring = cell_ok && !cells.empty() && !cell_time.empty();
    // Waiting makes sense only while something else rings. With "cell_time" 10 and two contacts
    // the cell phones follow after 10 seconds; with 10 and no contacts at all they ring at once in
    // the loop below.
    if (cells_may_ring && total != 0 && cell_time.to_int() > 0)
        arm(cobj, cell_time.to_int(), "cell");

    // A pending automatic callback between these two extensions is dropped in both directions,
    // because they are being connected now and the callback would ring them again for nothing.
    if (caller_ext != 0) {
        const shared_string t(target), c(caller_ext);
        tables::autocallback.remove_where2(shared_string("tuser"), t, shared_string("fuser"), c);
        tables::autocallback.remove_where2(shared_string("tuser"), c, shared_string("fuser"), t);
    }

    set_call_state(cobj, call_state_alerting);
    const shared_string from_text = tables::cobjs.get(cobj, shared_string("from"));
    // Only callers whose From user is no account of the domain are remembered for "call_return",
    // so an internal call does not overwrite the last outside caller.
    if (find_account(domain, name_addr::from_text(from_text).uri().user()) == 0)
        set_account_setting(target, shared_string("call_return"), from_text);

    ring_target(target, contacts, hunt_contacts, caller_ext != 0);
    account_contacts_release(contacts);
    account_contacts_release(hunt_contacts);

    // The exact complement of the timer above: either the timer is armed or the cell phones ring
    // here, so they are not rung twice. This is safe after the release because it reads the cell
    // rows and not the contacts.
    if (cells_may_ring && (total == 0 || cell_time.to_int() == 0))
        for (const int32_t row : cells)
            if (!tables::cells.get(row, shared_string("out")).equals("false"))
                ring_noise(tables::cells.get(row, shared_string("number")));
    // A cobj of 0 means the call is no longer the attendant's, and there is nothing left to play
    // to.
    if (cobj != 0)
        play_state(shared_string("noise"));
}

// Collects the phones of the extensions listed in "hunt" into one set. The caller owns the result
// and has to release it. Names that are unknown or are no extensions are skipped, so one stale
// entry does not stop the others.
account_contacts attendant::hunt_list_contacts(int32_t target)
{
    account_contacts out;
    const shared_string list = setting(target, "hunt");
    resultset seen_members;
    for (int n = 0; n < 1000; ++n) {
        const shared_string name = list.field(n, ' ');
        // One empty field comes from a double space and is skipped: "41  42" still yields both.
        // Two empty fields in a row end the list, and 1000 fields are the upper limit.
        if (name.empty()) {
            if (list.field(n + 1, ' ').empty())
                break;
            continue;
        }
        const int32_t member = find_account(domain, name);
        // An extension listed twice, or under two names that lead to the same account, is added
        // only once. The check uses the account and not the text for that reason.
        if (member == 0 || !is_extension(member) || seen_members.find(member) != seen_members.end())
            continue;
        seen_members.insert(member);
        account_contacts theirs;
        get_account_contacts(theirs, member);
        add_contacts(out, theirs);
        account_contacts_release(theirs);
    }
    return out;
}

// Rings the target after the caller has been screened. Time has passed since check_hours, so
// contacts, cell phones, hunt list and free capacity are looked up again. Do not disturb, the
// other forwardings and the screening are not repeated.
void attendant::ring_anonymous()
{
    const int32_t target = target_account;
    account_contacts contacts;
    const resultset cells = tables::cells.list(shared_string("user"), shared_string(target));
    const bool cell_ok = target_contacts(target, cobj, domain, contacts) && any_cell_rings(cells);
    if (contact_count(contacts) == 0 && !cell_ok) {
        log_call_line(domain, log_category_app, 5, "Attendant: Registration lost while anonymous call intercept");
        account_contacts_release(contacts);
        busy_handling();
        return;
    }
    account_contacts hunt_contacts;
    if (hunt_condition_met())
        hunt_contacts = hunt_list_contacts(target);
    const int32_t caller_ext = tables::legs.get(leg, shared_string("ext")).to_int();
    if (!extension_available(target, true, false, caller_ext != 0)) {
        log_call_line(domain, log_category_app, 5,
                      "Attendant: Extension has too many calls to complete anonymous intercept");
        // The hunt list was gathered before this check, so both sets have to be released here,
        // unlike on the exit above.
        account_contacts_release(contacts);
        account_contacts_release(hunt_contacts);
        busy_handling();
        return;
    }

    const shared_string cfn = attendant_forwarding(domain, target, leg, "cfn");
    const int32_t mailbox_delay = mailbox_timeout(target);
    const int32_t extension_delay = cfn.empty() ? no_delay : cfn_timeout_of(target);
    const int32_t noanswer_delay = cfn.empty() ? cfn_timeout_of(target) : no_delay;
    // The mailbox takes precedence over the no-answer timer: with a mailbox delay of 30 and no
    // "cfn" only "mailbox" is armed. The forwarding timer is armed in addition to either.
    if (mailbox_delay != no_delay)
        arm(cobj, mailbox_delay, "mailbox");
    else if (noanswer_delay != no_delay)
        arm(cobj, noanswer_delay, "noanswer");
    if (extension_delay != no_delay)
        arm(cobj, extension_delay, "extension");
    const shared_string cell_time = setting(target, "cell_time");
    const bool cells_may_ring = cell_ok && !cells.empty() && !cell_time.empty();
    const int32_t total = contact_count(contacts) + contact_count(hunt_contacts);
    if (cells_may_ring && cell_time.to_int() > 0 && total > 0)
        arm(cobj, cell_time.to_int(), "cell");

    set_call_state(cobj, call_state_alerting);
    // The last argument turns off the alias naming, so the phones see the extension's own name and
    // number in To even if the caller dialled an alias.
    ring_target(target, contacts, hunt_contacts, caller_ext != 0, false);
    account_contacts_release(contacts);
    account_contacts_release(hunt_contacts);
    if (cells_may_ring && (total == 0 || cell_time.to_int() == 0))
        for (const int32_t row : cells)
            if (!tables::cells.get(row, shared_string("out")).equals("false"))
                ring_noise(tables::cells.get(row, shared_string("number")));
    // Ends in "ask3" where check_hours ends in "noise", so the screening remains visible in the
    // attendant's state while the phones ring.
    if (cobj != 0)
        play_state(shared_string("ask3"));
}

void attendant::ring_target(int32_t target, const account_contacts& contacts, const account_contacts& hunt_contacts,
                            bool internal_caller, bool by_alias)
{
    shared_string display;
    // The text of the alias row noted on the call goes first, and the attendant's own display
    // setting fills in when there is no row or no text.
    const int32_t alias_in = tables::cobjs.get(cobj, shared_string("il")).to_int();
    if (alias_in != 0)
        display = tables::user_alias.get(alias_in, shared_string("text"));
    if (display.empty())
        display = attendant_setting(settings_row, "display");
    // Kept here and written back at the end, so that a change made to the field for ringing this
    // target does not stay on the call for a later target.
    const shared_string clip = tables::cobjs.get(cobj, shared_string("clip"));
    const name_addr from =
        ring_display_name(domain, cobj, target, display, attendant_setting(settings_row, "from_header"));

    shared_string user = account_name(target);
    shared_string shown = account_display_name(target);
    // Here user and display name come from the alias, so the phone shows which of its numbers was
    // called. An alias without a text still replaces the number and keeps the extension's display
    // name.
    if (alias != 0 && by_alias) {
        user = global_to_local_number(domain, tables::user_alias.get(alias, shared_string("name")));
        const shared_string alias_text = tables::user_alias.get(alias, shared_string("text"));
        if (!alias_text.empty())
            shown = alias_text;
    }
    name_addr to;
    to.set_uri(sip_uri::from_parts(shared_string("sip"), user, domain_name(domain)));
    to.set_display_name(shown);

    choose_melody(cobj, target, internal_caller);
    const int32_t caller_leg = leg;
    const shared_string ppi = tables::legs.get(caller_leg, shared_string("ppi"));
    const bool secure = tables::legs.get(caller_leg, shared_string("sec")).equals("true");
    ring_extension(contacts, cobj, caller_leg, from, to, ppi, target, secure, false);
    if (contact_count(hunt_contacts) != 0) {
        // Hunt phones are told that the call was passed on by the target, but a Diversion from an
        // earlier hop is left as it is. One written here is removed after ringing, or the call
        // would carry it into its next step.
        const bool set_here = tables::cobjs.get(cobj, shared_string("diversion")).empty();
        if (set_here)
            tables::cobjs.set(cobj, shared_string("diversion"), diversion_text(target, shared_string("unconditional")),
                              false, false);
        ring_extension(hunt_contacts, cobj, caller_leg, from, to, ppi, target, secure, false);
        if (set_here)
            tables::cobjs.set(cobj, shared_string("diversion"), shared_string(), false, false);
    }
    tables::cobjs.set(cobj, shared_string("clip"), clip, false, false);
}

// ---- redirects ----

void attendant::redirect(const shared_string& to, const shared_string& reason)
{
    // Forwardings can point at each other, and this limit is what ends such a circle, with 482.
    // The call is gone after the hangup, hence the 0 in cobj.
    if (redirect_limit_reached(cobj)) {
        hangup_call(cobj, 482, shared_string("Loop Detected"), false);
        cobj = 0;
        return;
    }
    // Timers armed for the old target must not fire once the call is on its way elsewhere. They go
    // before the checks below, so also when the redirect ends in busy handling.
    clear_call_timers(cobj, false);
    const int32_t named = find_account(domain, to);
    // A destination that resolves to the current target would start the same rules again. It is
    // handled as busy instead.
    if (named != 0 && named == target_account) {
        log_call_line(domain, log_category_app, 3, "Cannot redirect to myself");
        busy_handling();
        return;
    }
    // While the phones are already ringing, an outside number is not dialled here. It is stored as
    // the destination and left to the "redirecting" state, and the reason for the Diversion is not
    // written on this path.
    if ((state.equals("ringing") || state.equals("ring_redirect")) && named == 0) {
        log_call_line(domain, log_category_app, 5, "Attendant: Redirecting to external number %s", to);
        destination = to;
        play_state(shared_string("redirecting"));
        return;
    }
    log_call_line(domain, log_category_app, 5, "Attendant: Redirect to %s", to);
    const shared_string number = db_neighbours.normalize_phone_number(domain, to);
    if (settings_row != 0)
        post_fax_detection(call_id, false);
    post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
    // An empty reason leaves a Diversion already on the call untouched.
    if (!reason.empty())
        tables::cobjs.set(cobj, shared_string("diversion"), diversion_text(target_account, reason), false, false);
    // The number is dialled as the target and with its dial plan, because it is the target that
    // passes the call on. Afterwards the call belongs to the dialling code and cobj is cleared.
    dial_number(target_account, get_dial_plan(target_account), cobj, number);
    cobj = 0;
}

void attendant::check_destination(const shared_string& number_text)
{
    target_account = find_account(domain, number_text);
    post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
    // An extension marked as "resident" cannot be reached through the attendant and gets the busy
    // handling before any of its own rules are looked at.
    if (is_extension(target_account) && setting(target_account, "euse").equals("resident")) {
        log_call_line(0, log_category_app, 1, "Extension %s is a residential", number_text);
        busy_handling();
        return;
    }
    // An account wins over the mailbox prefix: with prefix "8", "841" means the mailbox of 41 only
    // if no account is called 841. The 0 passed as account means that a bare prefix has no mailbox
    // to fall back on.
    if (target_account == 0) {
        shared_string option;
        if (const int32_t mailbox = attendant_mailbox_prefix(domain, number_text, option, 0)) {
            target_account = mailbox;
            to_mailbox(option);
            return;
        }
    }
    check_hours(0);
}

// The exclusion list is tested first, so a number on both lists is refused. With "41" in
// "excluded" the answer for 41 is false, unless "excldirect" is "true", which switches that list
// off.
bool attendant::extension_allowed(const shared_string& number_text)
{
    // Words are compared as a whole, so "4" does not match 41. The list is read as in
    // hunt_list_contacts: one empty field is skipped and two in a row end it.
    const auto listed = [&number_text](const shared_string& words) {
        for (int n = 0;; ++n) {
            const shared_string word = words.field(n, ' ');
            if (word.empty()) {
                if (words.field(n + 1, ' ').empty())
                    return false;
                continue;
            }
            if (word.equals(number_text))
                return true;
        }
    };
    if (!attendant_setting(settings_row, "excldirect").equals("true") &&
        listed(attendant_setting(settings_row, "excluded")))
        return false;
    const shared_string limited = attendant_setting(settings_row, "limited");
    // An empty "limited" allows each number that was not excluded. Once it has entries, only those
    // are allowed.
    return limited.empty() || listed(limited);
}

// ---- intercom and cell-phone calls ----

void attendant::enter_direct(const shared_string& number_text)
{
    // Brings a call that may be in the middle of something else back to a fresh start: other legs
    // are ended, timers are cleared and what the caller entered so far is forgotten.
    // target_account is not reset, so both callers set it right afterwards.
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
    clear_call_timers(cobj, false);
    set_call_state(cobj, call_state_idle);
    number = number_text;
    destination = shared_string();
    name_file = shared_string();
    collected = shared_string();
    name_letters = shared_string();
    return_extension = shared_string();
    loop_count = 0;
}

// Rings the extension's own phones only. Forwardings, the hunt list, cell phones, spam screening
// and the ringing timers of check_hours play no part here.
void attendant::call_extension(const shared_string& number_text)
{
    enter_direct(number_text);
    target_account = find_account(domain, number_text);
    if (target_account == 0) {
        play_state(shared_string("not_existing"));
        return;
    }
    const int32_t target = target_account;
    const int32_t caller_ext = tables::legs.get(leg, shared_string("ext")).to_int();
    if (!extension_available(target, true, true, true)) {
        log_call_line(domain, log_category_app, 5, "Extension %s has already maximum number of calls", number_text);
        busy();
        return;
    }
    if (extension_dnd_active(target, caller_ext)) {
        busy();
        return;
    }
    account_contacts contacts;
    get_account_contacts(contacts, target);
    if (contact_count(contacts) == 0) {
        account_contacts_release(contacts);
        busy_handling();
        return;
    }
    shared_string display;
    const int32_t alias_in = tables::cobjs.get(cobj, shared_string("il")).to_int();
    if (alias_in != 0)
        display = tables::user_alias.get(alias_in, shared_string("text"));
    if (display.empty())
        display = attendant_setting(settings_row, "display");
    const shared_string clip = tables::cobjs.get(cobj, shared_string("clip"));
    const name_addr from =
        ring_display_name(domain, cobj, target, display, attendant_setting(settings_row, "from_header"));
    // To starts from what is already on the call and takes its name from the target's address
    // book. ring_target builds it anew from the extension or alias instead.
    const name_addr to =
        apply_adrbook_name(domain, target, name_addr::from_text(tables::cobjs.get(cobj, shared_string("to"))));
    const bool secure = tables::legs.get(leg, shared_string("sec")).equals("true");
    // An intercom call needs one definite phone. With exactly one registration the Teams contacts
    // are dropped and the intercom melody is set; with two registrations, or none but other
    // contacts, the extension rings normally.
    if (contacts.registrations.size() == 1) {
        contacts.teams = resultset();
        tables::cobjs.set(cobj, shared_string("melody"), apps_neighbours.ring_tone_of_type(shared_string("intercom")), false, false);
    } else {
        log_call_line(domain, log_category_app, 7, "Extension %s has more than 1 regs, not performing intercom",
                      number_text);
        const shared_string melody = setting(target, "melody");
        if (!melody.empty())
            tables::cobjs.set(cobj, shared_string("melody"), melody, false, false);
    }
    ring_extension(contacts, cobj, leg, from, to, shared_string(), target, secure, false);
    account_contacts_release(contacts);
    tables::cobjs.set(cobj, shared_string("clip"), clip, false, false);
    play_state(shared_string("noise"));
}

void attendant::call_extension_direct(const shared_string& number_text)
{
    enter_direct(number_text);
    // Set before any cell phone is called, so ring_noise finds a state that is not empty and
    // leaves it alone.
    state = shared_string("noise");
    target_account = find_account(domain, number_text);
    if (target_account == 0) {
        play_state(shared_string("not_existing"));
        return;
    }
    const int32_t target = target_account;
    // The call object and the dialog both get the target's name and address, so that the caller's
    // side shows the extension and not the cell phone behind it.
    if (domain_canon_enabled(domain)) {
        tables::cobjs.set(cobj, shared_string("to"), account_name_addr(target), false, false);
        post_dialog_cid(call_id, account_name_addr(target));
    }
    const int32_t caller_ext = tables::legs.get(leg, shared_string("ext")).to_int();
    if (!extension_available(target, true, false, caller_ext != 0)) {
        log_call_line(domain, log_category_app, 5, "Extension %s has already maximum number of calls", number_text);
        busy();
        return;
    }
    if (extension_dnd_active(target, caller_ext)) {
        busy();
        return;
    }
    bool rung = false;
    // Goes straight to the cell phones, without asking for registrations, working hours or
    // "cell_time". Rows with "out" set to "false" are passed over, and busy handling follows only
    // if no row was left to try.
    for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(target)))
        if (!tables::cells.get(row, shared_string("out")).equals("false")) {
            ring_noise(tables::cells.get(row, shared_string("number")));
            rung = true;
        }
    if (!rung)
        busy_handling();
}

void attendant_call_extension_of_call(int32_t call, const shared_string& number_text)
{
    // The attendant object is a temporary that ends with this statement, so the caller must not
    // expect to keep a reference to it.
    attendant(call).call_extension(number_text);
}

void attendant_call_extension_direct_of_call(int32_t call, const shared_string& number_text)
{
    attendant(call).call_extension_direct(number_text);
}

// Free means no leg at all, no do not disturb, at least one live contact and room for a call. Cell
// phones do not count as a contact here, and working hours are not considered.
bool extension_is_free(int32_t account)
{
    if (tables::legs.count(shared_string("ext"), shared_string(account)) != 0 || extension_dnd_active(account, 0))
        return false;
    account_contacts contacts;
    get_account_contacts(contacts, account);
    // The count is taken before the release, as the contacts are not to be read after it.
    const bool reachable = contact_count(contacts) != 0;
    account_contacts_release(contacts);
    return reachable && extension_available(account, true, false, true);
}

} // namespace pbx
