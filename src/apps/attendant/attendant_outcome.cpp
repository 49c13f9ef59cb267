// What becomes of an attendant's call when its timers expire, a called leg
// answers, a party hangs up or puts the other on hold.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/routing/dial.h"
#include "call/tracking_state.h"
#include "presence/dialog_state.h"
#include "call/routing/ring.h"
#include "core/logging.h"
#include "db/neighbours.h"

namespace pbx {

namespace {

using text = const shared_string&;

int32_t leg_by_port(text port) { return port.empty() ? 0 : tables::legs.find(shared_string("id"), port); }

} // namespace

void attendant::on_timeout(text name, text)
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

bool attendant::on_answer(text port, bool internal)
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
    }
    const int32_t target = target_account;
    hangup_call(cobj, 486, shared_string("Busy Here"), false);
    calculate_dialog_state(target);
}

void attendant::finish(text final_state, int32_t code, text reason)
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
