// What becomes of an attendant's call when its timers expire, a called leg
// answers, a party hangs up or puts the other on hold.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/failover.h"
#include "call/dialplan/outbound.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/hangup.h"
#include "call/routing/dial.h"
#include "call/tracking_state.h"
#include "presence/dialog_state.h"
#include "call/routing/ring.h"
#include "core/logging.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

int32_t leg_by_port(const shared_string& port)
{
    return port.empty() ? 0 : tables::legs.find(shared_string("id"), port);
}

// Forwarding on no answer when it applies for the caller.
shared_string no_answer_forward(int32_t domain, int32_t target, int32_t caller_leg)
{
    const shared_string to = db_neighbours.normalize_phone_number(domain, get_account_setting(target, shared_string("cfn")));
    if (to.empty())
        return to;
    const int32_t caller_ext = tables::legs.get(caller_leg, shared_string("ext")).to_int();
    if (caller_ext != 0 && caller_ext == find_account(domain, to))
        return shared_string();
    if (!attendant::time_condition(domain, target, get_account_setting(target, shared_string("cfn_times")), caller_leg,
                                   get_account_setting(target, shared_string("cfn_numbers"))))
        return shared_string();
    return to;
}

bool has_word(const shared_string& words, const shared_string& word)
{
    for (int n = 0;; ++n) {
        const shared_string w = words.field(n, ' ');
        if (w.empty()) {
            if (words.field(n + 1, ' ').empty())
                return false;
            continue;
        }
        if (w.equals(word))
            return true;
    }
}

} // namespace

void attendant::on_timeout(const shared_string& name, const shared_string& argument)
{
    const bool connected = state.equals("connected");
    if (name.equals("timeout") || name.equals("loopout")) {
        if (connected) {
            log_call_line(domain, log_category_app, 8, "Attendant: Received timeout when connected");
            return;
        }
        log_call_line(domain, log_category_app, 8, "Attendant: Timeout in state %s", state);
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    } else if (name.equals("blind")) {
        if (!attendant_state_ringing(state))
            return;
        log_call_line(domain, log_category_app, 5, "Transfer call back to the origin");
        if (!is_extension(find_account(domain, return_extension)))
            return;
        set_call_owner(cobj, 0, shared_string("attendant"), 0);
        welcome(return_extension, false);
    } else if (name.equals("press")) {
        if (call_applications.attendant_on_dtmf != nullptr)
            call_applications.attendant_on_dtmf(cobj, argument);
    } else if (name.equals("cell")) {
        if (connected)
            return;
        for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(target_account)))
            if (!tables::cells.get(row, shared_string("out")).equals("false"))
                ring_noise(tables::cells.get(row, shared_string("number")));
    } else if (name.equals("extension")) {
        if (state.equals("ask4") || connected)
            return;
        const shared_string cfn = no_answer_forward(domain, target_account, leg);
        if (cfn.empty())
            return;
        disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
        redirect(cfn, shared_string("no-answer"));
    } else if (name.equals("noanswer") || name.equals("mailbox")) {
        if (state.equals("ask4") || connected)
            return;
        disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
        if (camp_on_allowed(cobj, leg, domain, target_account)) {
            set_call_state(cobj, call_state_connected);
            play_state(shared_string("ask_cb2"));
            return;
        }
        if (name.equals("mailbox")) {
            if (has_mailbox(target_account))
                to_mailbox(shared_string("0"));
            return;
        }
        const shared_string cfn = no_answer_forward(domain, target_account, leg);
        if (!cfn.empty())
            redirect(cfn, shared_string("no-answer"));
        else
            finish(shared_string("no_answer"), 408, shared_string("Request Timeout"));
    } else if (name.equals("operator")) {
        if (connected)
            return;
        disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
        const shared_string to =
            db_neighbours.normalize_phone_number(domain, attendant_setting(settings_row, "operator").field(0, ' '));
        if (settings_row != 0)
            post_fax_detection(call_id, false);
        post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
        dial_number(account, get_dial_plan(account), cobj, to);
        cobj = 0;
    } else if (name.equals("wait")) {
        if (connected)
            return;
        play_state(shared_string("welcome"));
        set_call_object_state(cobj, shared_string("dt"));
    } else if (name.equals("on_dtmf_timeout")) {
        log_call_line(account_domain(account), log_category_app, 6,
                      "Attendant: No input for 5 seconds, clearing collected DTMF %s", collected);
        collected = shared_string();
    } else if (name.equals("max_call_duration")) {
        log_call_line(domain, log_category_app, 5, "Hangup: Due to max duration");
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    }
}

void attendant::on_response(int32_t code, const shared_string& port, const shared_string& contact)
{
    const int32_t failed = leg_by_port(port);
    if (failed == 0)
        return;
    tables::cobjs.set(cobj, shared_string("sc"), shared_string(code), false, false);
    const int32_t trunk = tables::legs.get(failed, shared_string("trunk")).to_int();
    const shared_string failed_number = tables::legs.get(failed, shared_string("number"));
    if (trunk != 0 && trunk_failover_check(trunk, code, failed_number)) {
        int32_t next = 0;
        const bool cell_leg = !tables::legs.get(failed, shared_string("cell_leg")).empty();
        if (start_outbound_call(next, cobj, leg, target_account, failed_number,
                                tables::legs.get(failed, shared_string("prio")).to_int(), cell_leg) == 0) {
            if (next != 0)
                tables::legs.set(next, shared_string("ext"), shared_string(target_account), false, false);
            usage_count_extension_legs(target_account);
            calculate_dialog_state(target_account);
            return;
        }
    }
    const int32_t leg_count = tables::legs.count(shared_string("ref"), shared_string(cobj));
    const bool several = leg_count != 2;
    if (several) {
        if (!has_word(tables::domains.get(domain, shared_string("urc")), shared_string(code)))
            return;
        clear_call_timers(cobj, true);
        for (const int32_t other : tables::legs.list(shared_string("ref"), shared_string(cobj)))
            if (other != failed && other != leg && !tables::legs.get(other, shared_string("inbound")).equals("true"))
                hangup_leg(cobj, other, 1487, shared_string("Request Terminated"));
    } else {
        clear_call_timers(cobj, true);
    }
    const int32_t callee = tables::legs.get(failed, shared_string("ext")).to_int();
    if (code < 300 || code > 399 || contact.empty()) {
        if (code == 486)
            busy();
        else
            busy_handling();
        return;
    }
    const name_addr moved = name_addr::from_text(contact);
    const shared_string to = moved.uri().scheme().equals("tel") ? moved.uri().host() : moved.uri().user();
    const int32_t named = find_account(domain, to);
    if (has_mailbox(callee) &&
        (named == callee || to.equals(tables::domains.get(domain, shared_string("code_govm"))))) {
        to_mailbox(shared_string("0"));
        return;
    }
    if (!several && is_orbit(named)) {
        if (tables::cobjs.find(shared_string("iu"), shared_string(named)) != 0) {
            busy_handling();
            return;
        }
        call_neighbours.park_call_in_orbit(cobj, leg, failed, tables::legs.get(leg, shared_string("ext")).to_int(),
                                           false);
        calculate_dialog_state(named);
        cobj = 0;
        return;
    }
    redirect(to, shared_string("user-busy"));
}

void attendant::report_leg_response(int32_t answered_leg)
{
    leg_event event;
    event.port = tables::legs.get(answered_leg, shared_string("id"));
    event.code = 200;
    event.reason = shared_string("Internally Generated");
    event.internal = true;
    handle_leg_response(event);
}

void attendant::on_hold(int32_t holding_leg, int32_t domain_id, shared_string& source, shared_string& seek,
                        int32_t& volume, int32_t& moh_row)
{
    const int32_t ext = tables::legs.get(holding_leg, shared_string("ext")).to_int();
    const int32_t row = is_extension(ext) ? get_account_setting(ext, shared_string("moh")).to_int() : 0;
    if (row != 0 && tables::mohs.exists(row)) {
        const shared_string owner = tables::mohs.get(row, shared_string("domain"));
        if (owner.empty() || owner.to_int() == domain_id) {
            source = moh_source_string(tables::mohs.get(row, shared_string("type")),
                                       tables::mohs.get(row, shared_string("file")));
            seek = tables::mohs.get(row, shared_string("seek"));
            const shared_string level = tables::mohs.get(row, shared_string("volume"));
            if (!level.empty())
                volume = level.to_int();
            moh_row = row;
            return;
        }
    }
    int percent = volume;
    domain_moh_source(domain_id, source, seek, percent, moh_row);
    volume = percent;
}

bool attendant::on_answer(const shared_string& port, bool internal)
{
    const int32_t answered = leg_by_port(port);
    if (answered == 0)
        return true;
    const shared_string ext = tables::legs.get(answered, shared_string("ext"));
    const bool trunk_leg = !tables::legs.get(answered, shared_string("trunk")).empty();
    if (!internal && trunk_leg && !ext.empty() &&
        !get_account_setting(ext.to_int(), shared_string("cell_conn")).empty()) {
        post_dialog_state(answered, port, get_prompts(), false, true, false, shared_string(), 200, shared_string("Ok"),
                          false);
        return false;
    }
    if (state.equals("ask3") && !internal) {
        for (const int32_t other : tables::legs.list(shared_string("ref"), shared_string(cobj)))
            if (other != answered && other != leg)
                hangup_leg(cobj, other, 1487, shared_string("Request Terminated"));
        post_dialog_state(answered, port, get_prompts(), false, true, false, shared_string(), 200, shared_string("Ok"),
                          false);
        play_state(shared_string("ask4"));
        return false;
    }
    clear_call_timers(cobj, false);
    tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), false, false);
    play_state(shared_string("connected"));
    return true;
}

void attendant::on_hangup(int32_t hung_up, int32_t primary)
{
    if (hung_up != primary && !state.equals("connected")) {
        if (state.equals("ask4"))
            state = shared_string("ask3");
        return;
    }
    clear_call_timers(cobj, false);
    if (!name_file.empty()) {
        post_delete_file(name_file, false);
        name_file = shared_string();
    }
    if (attendant_state_ringing(state) || state.equals("no_answer")) {
        tables::cobjs.set(cobj, shared_string("sc"), shared_string("487"), false, false);
        if (target_account != 0) {
            apps_neighbours.email_missed_call(target_account, cobj);
            tables::cobjs.set(cobj, shared_string("tr"), shared_string("missed"), false, false);
        }
    }
    const int32_t primary_ext = tables::legs.get(primary, shared_string("ext")).to_int();
    const bool teams =
        is_extension(primary_ext) && get_account_setting(primary_ext, shared_string("euse")).equals("teams");
    if (!teams && !tables::legs.get(hung_up, shared_string("cell_leg")).empty()) {
        const shared_string owner = tables::legs.get(hung_up, shared_string("ext"));
        for (const int32_t parked : tables::cobjs.list2(shared_string("type"), shared_string("orbit"),
                                                        shared_string("ia"), owner))
            hangup_call(parked, 486, shared_string("Busy Here"), false);
    } else if (!teams && state.equals("connected")) {
        // The party of a cell phone user hung up: the confirmed cell leg
        // goes on alone under the domain's call menu instead of losing the
        // line. Without a call menu there is nothing to go on with.
        const int32_t remaining = find_other_leg(cobj, hung_up);
        if (remaining != 0 && tables::legs.get(remaining, shared_string("cell_leg")).equals("confirmed") &&
            !tables::domains.get(domain, shared_string("code_cm")).empty())
            code_cm_check(remaining);
    }
    const int32_t target = target_account;
    hangup_call(cobj, 486, shared_string("Busy Here"), false);
    calculate_dialog_state(target);
}

void attendant::finish(const shared_string& final_state, int32_t code, const shared_string& reason)
{
    if (!return_extension.empty()) {
        if (is_extension(find_account(domain, return_extension))) {
            set_call_owner(cobj, 0, shared_string("attendant"), 0);
            welcome(return_extension, false);
        }
        return;
    }
    disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
    const shared_string call_state = tables::cobjs.get(cobj, shared_string("state"));
    if (settings_row != 0 || call_state.equals("connected") || call_state.equals("onhold") ||
        call_state.equals("holding")) {
        play_state(final_state);
        return;
    }
    hangup_call(cobj, code, reason, false);
}

} // namespace pbx
