// A hunt group's call: its start (SPAM screening, conditional routing) and
// the move from stage to stage.
#include "apps/hunt/hunt.h"

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/screening.h"
#include "call/tracking_state.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

const shared_string hunt_blanks(" \t\r\n");

// The fields of the text at each single blank, empty ones kept; none for
// the empty text.
std::vector<shared_string> hunt_fields(const shared_string& text)
{
    std::vector<shared_string> fields;
    if (text.empty())
        return fields;
    int from = 0;
    for (int i = 0; i <= text.length(); ++i) {
        if (i == text.length() || text.at(i) == ' ') {
            fields.push_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    return fields;
}

} // namespace

int32_t hunt_contacts_account(int32_t member)
{
    const shared_string cfr = get_account_setting(member, shared_string("cfr"));
    if (cfr.empty())
        return member;
    const int32_t target = find_account(account_domain(member), cfr);
    return target != 0 ? target : member;
}

shared_string hunt_duration_text(const shared_string& text)
{
    if (text.empty() || text.is_number())
        return text;
    return shared_string("10");
}

shared_string hunt::setting(const char* column) const
{
    return get_account_setting(account, shared_string(column));
}

void hunt::dial(const shared_string& destination)
{
    dial_number(account, get_dial_plan(account), cobj, destination);
    cobj = 0;
}

void hunt::start(const shared_string& click)
{
    if (is_spam_call(cobj, account, domain)) {
        const shared_string destination =
            db_neighbours.normalize_phone_number(domain, setting("hunt_anonymous_dest"));
        if (destination.empty()) {
            const shared_string caller = to_global_number(
                domain, 0, name_addr::from_text(tables::cobjs.get(cobj, shared_string("from"))).uri().number());
            log_call_line(domain, log_category_app, 5, "Hunt: Caller %s is on black list, dropping the call", caller);
            apps_neighbours.email_blacklist_drop_domain(caller, domain);
            set_call_state(cobj, call_state_idle);
            hangup_call(cobj, 486, shared_string("Number Blacklisted"), false);
            cobj = 0;
            return;
        }
        log_call_line(domain, log_category_app, 7, "Hunt group call being redirected to %s because of SPAM detection",
                      destination);
        dial(destination);
        return;
    }

    click_number = click;
    set_call_object_state(cobj, shared_string());
    tables::cobjs.set(cobj, shared_string("sc"), shared_string("487"), false, false);
    if (leg != 0) {
        disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
        clear_call_timers(cobj, false);
        const int32_t code = call_neighbours.ringing_code_for_leg(leg);
        post_dialog_state(leg, call_id, shared_string("$m/noise.wav"), true, false, false, shared_string(), code,
                          shared_string(code == 180 ? "Ringing" : "Session Progress"), false);
    }
    set_call_state(cobj, call_state_idle);
    tables::cobjs.set(cobj, shared_string("dialplan"), shared_string(get_dial_plan(account)), false, false);
    tables::cobjs.set(cobj, shared_string("ia"), shared_string(), false, false);

    // Conditional routing: the first pair whose condition holds takes the
    // call.
    const std::vector<shared_string> flags = hunt_fields(setting("flag"));
    const std::vector<shared_string> nights = hunt_fields(setting("night"));
    const size_t pairs = std::min(flags.size(), nights.size());
    for (size_t i = 0; i < pairs; ++i) {
        const shared_string& flag = flags[i];
        const shared_string condition = flag.to_lower();
        const shared_string destination = db_neighbours.normalize_phone_number(domain, nights[i]);
        if (condition.empty() || destination.empty())
            continue;
        bool holds = false;
        if (condition.equals("#t")) {
            holds = true;
        } else if (condition.equals("#r")) {
            holds = all_members_unregistered();
            if (holds)
                log_call_line(domain, log_category_app, 8, "Hunt: All agents are unregistered. Send calls to %s",
                              destination);
        } else {
            const int32_t named = find_account(domain, flag);
            if (named != 0 && tables::users.get(named, shared_string("type")).equals("srvflags"))
                holds = accounts_neighbours.service_flag_state(named).equals("true");
            else
                log_call_line(domain, log_category_app, 3, "Account %s is not a Service Flag", flag);
        }
        if (holds) {
            log_call_line(domain, log_category_app, 8, "Hunt group: Night service");
            dial(db_neighbours.normalize_phone_number(domain, destination));
            return;
        }
    }

    const shared_string melody = setting("melody");
    if (!melody.empty())
        tables::cobjs.set(cobj, shared_string("melody"), melody, false, false);
    const int32_t call = cobj;
    state = shared_string("stage0");
    next_stage();
    apps_neighbours.announce_call(call, setting("announce"));
}

void hunt::next_stage()
{
    if (redirect_limit_reached(cobj)) {
        hangup_call(cobj, 482, shared_string("Loop Detected"), false);
        cobj = 0;
        return;
    }
    log_call_line(domain, log_category_app, 7, "Hunt Group %s: Moving to next stage", account_name(account));

    const auto duration = [&](const char* column) { return hunt_duration_text(setting(column)); };
    const auto missed = [&](const char* column) { return setting(column).equals("true"); };
    bool started = false;
    if (state.equals("stage0")) {
        started = ring_members(0, setting("st1_ext"), shared_string(), duration("st1_dur"), true);
        state = shared_string("stage1");
    } else if (state.equals("stage1")) {
        started = ring_members(1, setting("st2_ext"), setting("st1_ext"), duration("st2_dur"), missed("st1_miss"));
        state = shared_string("stage2");
    } else if (state.equals("stage2")) {
        started = ring_members(2, setting("st3_ext"), setting("st2_ext"), duration("st3_dur"), missed("st2_miss"));
        state = shared_string("stage3");
    } else if (state.equals("stage3")) {
        ring_members(3, shared_string(), setting("st3_ext"), shared_string(), missed("st3_miss"));
        apps_neighbours.email_missed_call(account, cobj);
        const shared_string destination = db_neighbours.normalize_phone_number(
            domain, setting("st4_ext").trim_set(hunt_blanks).field(0, ' '));
        if (destination.empty() || !click_number.empty()) {
            log_call_line(domain, log_category_app, 6, "Hunt: Last stage, no destination");
            if (tables::cobjs.get(cobj, shared_string("state")).empty())
                set_call_state(cobj, call_state_idle);
            hangup_call(cobj, 486, shared_string("Busy Here"), false);
            cobj = 0;
        } else {
            dial(destination);
        }
        return;
    } else {
        log_call_line(domain, log_category_app, 6, "Hunt: Unknown state %s", state);
        return;
    }
    // A stage that rings nobody, with nobody of the stage before still
    // ringing, is skipped at once. An IVR node that took the call left
    // cobj at 0.
    if (!started && cobj != 0)
        next_stage();
}

bool hunt::all_members_unregistered() const
{
    shared_string names = setting("st1_ext").trim_set(hunt_blanks);
    for (const char* column : {"st2_ext", "st3_ext"}) {
        const shared_string more = setting(column).trim_set(hunt_blanks);
        if (more.empty())
            continue;
        if (!names.empty())
            names.append(' ');
        names.append(more);
    }
    resultset met;
    for (int i = 0; !names.field(i, ' ').empty(); ++i) {
        const int32_t member = find_account(domain, names.field(i, ' '));
        if (member == 0 || !is_extension(member) || met.find(member) != met.end())
            continue;
        met.insert(member);
        const int32_t tested = hunt_contacts_account(member);
        account_contacts contacts;
        get_account_contacts(contacts, tested);
        const bool registered = !contacts.registrations.empty();
        account_contacts_release(contacts);
        if (registered)
            return false;
    }
    return !met.empty();
}

// ---- the entries of the call handling ----

void hunt_start_call(int32_t call, const shared_string& click)
{
    hunt h(call);
    h.start(click);
}

void hunt_next_stage_of_call(int32_t call)
{
    hunt h(call);
    h.next_stage();
}

} // namespace pbx
