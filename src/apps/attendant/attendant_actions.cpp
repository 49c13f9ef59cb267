// What the auto attendant does once the caller named a destination: the PIN
// check of a special action, the actions themselves, dialling a number a
// menu entry chose, the call-back offer, the door opener, and moving a
// called party's leg into a call object of its own.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/number_forms.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/neighbours.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/dialplan/extcall.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/web_client.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

shared_string atd_act_domain_setting(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

// Moves the leg into a copy of the call object and runs the domain's
// `code_cm` there for the leg's extension.
void atd_act_move_leg(int32_t domain, int32_t call, int32_t moved)
{
    // The whole row is copied first, so the new call object starts with the settings of the old
    // one, and the old row itself is left as it was.
    row_values columns;
    tables::cobjs.get_row(call, columns);
    const int32_t own = tables::cobjs.create(false);
    tables::cobjs.set_row(own, columns, true);
    tables::legs.set(moved, shared_string("ref"), shared_string(own), true, false);
    // The copied row still carries the old call's `leg`, so it is overwritten after set_row.
    // Together with the leg's `ref` this makes the two rows point at each other; setting only one
    // would leave the leg and its new call object disagreeing.
    tables::cobjs.set(own, shared_string("leg"), shared_string(moved), true, false);
    const shared_string code = atd_act_domain_setting(domain, "code_cm");
    // Without a `code_cm` the move above still stands: the leg stays in its own call object, with
    // the owner copied from the old call, and no feature code runs.
    if (code.empty())
        return;
    set_call_owner(own, tables::legs.get(moved, shared_string("ext")).to_int(), shared_string("starcode"), 0);
    call_neighbours.star_code_process(own, code, 1);
}

} // namespace

void attendant_door_opener(const shared_string& context, const shared_string&, const shared_string&, int status,
                           const shared_string&, const header_list&)
{
    // Only the range 200 to 299 counts as opened. With the context "201", a 204 logs "Door was
    // opened by 201", while a 302 or a 404 takes the second branch, for example "Door opening by
    // 201 failed with code 404".
    if (status >= 200 && status <= 299) {
        log_global_text(log_category_app, 5, "Door was opened by %s", context);
        return;
    }
    shared_string line("Door opening by ");
    line.append(context);
    line.append(" failed with code ");
    line.append(shared_string(status));
    log_global_text(log_category_app, 5, "%s", line);
}

void star_code_from_call(int32_t domain, int32_t call, int32_t leg) { atd_act_move_leg(domain, call, leg); }

void attendant::code_cm_check(int32_t moved_leg) { atd_act_move_leg(domain, cobj, moved_leg); }

// Picks the next step by the settings row's `action`. A mailbox, wakeup or conference action runs
// at once through star_feature(), any other non-empty action goes to the "action_pin" state first,
// and a row without an action continues with the ordinary call to the target.
void attendant::action_verify()
{
    const shared_string action = attendant_setting(settings_row, "action");
    if (action.equals("mailbox") || action.equals("wakeup") || action.equals("conference")) {
        star_feature();
        return;
    }
    if (!action.empty()) {
        // Digits collected before this point, such as the menu choice, must not count as the
        // beginning of the PIN.
        collected = shared_string();
        play_state(shared_string("action_pin"));
        return;
    }
    // An empty `verify` counts as on: only the text "false" skips asking for the caller's name.
    // With no target account the name is not asked for either.
    if (target_account != 0 && !attendant_setting(settings_row, "verify").equals("false")) {
        play_state(shared_string("say_name"));
        return;
    }
    check_hours(0);
}

// Runs the row's `action` for target_account. A branch that succeeds returns by itself; a failed
// condition or an unknown action falls through to the "action_failed" state at the end, so a new
// action needs its own return. Branches that hand the call to another application set cobj to 0
// afterwards, so that this attendant no longer refers to a call it has given away.
void attendant::star_feature()
{
    const shared_string action = attendant_setting(settings_row, "action");
    if (action.equals("hotdesk")) {
        // The extension whose PIN was just typed logs in at the desk phone
        // the parameter names: its own forwarding follows the desk phone.
        // Changing the desk phone's forwarding instead would let any PIN
        // redirect that fixed extension.
        const shared_string desk = attendant_setting(settings_row, "parameter");
        // Both ends must be extensions: the desk phone named by the parameter and the account that
        // logs in. The call is not handed over here, so cobj stays set for the "action_thanks"
        // state.
        if (is_extension(find_account(domain, desk)) && is_extension(target_account)) {
            set_account_setting(target_account, shared_string("cfr"), desk);
            shared_string text("Set host desking to ");
            text.append(desk);
            add_audit_log_entry(target_account, tables::legs.get(leg, shared_string("source")), shared_string(),
                                text);
            play_state(shared_string("action_thanks"));
            return;
        }
    } else if (action.equals("mailbox")) {
        if (has_mailbox(target_account)) {
            // The owner and the diversion are set before mailbox_answer() is called, so the
            // mailbox application finds the call already belonging to the target account.
            set_call_owner(cobj, target_account, shared_string("mailbox"), 0);
            set_diversion_unconditional(cobj, target_account);
            call_applications.mailbox_answer(cobj, shared_string("0"));
            cobj = 0;
            return;
        }
    } else if (action.equals("conference")) {
        if (is_conference(target_account)) {
            set_call_owner(cobj, target_account, shared_string("conference"), 0);
            call_applications.conference_start(cobj);
            cobj = 0;
            return;
        }
    } else if (action.equals("callreview")) {
        const shared_string code = atd_act_domain_setting(domain, "code_play_recs");
        if (!code.empty()) {
            // The feature code is dialled in the name of the target account and with its dial
            // plan, not the caller's.
            dial_number(target_account, get_dial_plan(target_account), cobj, code);
            cobj = 0;
            return;
        }
    } else if (action.equals("wakeup")) {
        const shared_string code = atd_act_domain_setting(domain, "code_wakeup");
        if (!code.empty()) {
            // Two accounts matter here: the calling leg's extension must match the `admin`
            // patterns, while the code is then dialled as target_account. A refusal is logged and
            // ends in "action_failed".
            const shared_string caller = account_name(tables::legs.get(leg, shared_string("ext")).to_int());
            if (match_any_pattern(caller, attendant_setting(settings_row, "admin"))) {
                dial_number(target_account, get_dial_plan(target_account), cobj, code);
                cobj = 0;
                return;
            }
            log_call_line(domain, log_category_app, 2,
                          "User %s does not have the permission to set up a wakeup call", caller);
        }
    }
    play_state(shared_string("action_failed"));
}

// Hands the call to the dial plan with the attendant's `number` as destination, and gives up the
// call object afterwards.
void attendant::hold_caller()
{
    if (settings_row != 0)
        post_fax_detection(call_id, false);
    post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
    const shared_string to = db_neighbours.normalize_phone_number(domain, number);
    // The attendant's timers have to go before the dial plan takes over; one left running could
    // still act on a call that has moved on.
    clear_call_timers(cobj, false);
    const int32_t extension = tables::legs.get(leg, shared_string("ext")).to_int();
    // A calling extension dials with its own dial plan. An outside caller has no `ext` on the leg,
    // so the attendant's account dials instead: with `ext` 0 and account 40, the dial plan of 40
    // applies.
    const int32_t dialler = extension != 0 ? extension : account;
    dial_number(dialler, get_dial_plan(dialler), cobj, to);
    cobj = 0;
}

// Stores a camp-on request that check_auto_callback() and auto_callback_start() pick up later.
// `fuser` is the requester, `tuser` the extension waited for, `number` the number to call back,
// and `ts` the time from which auto_callback_find() counts the age.
void attendant::register_callback()
{
    const shared_string extension_text = tables::legs.get(leg, shared_string("ext"));
    const int32_t extension = extension_text.to_int();
    shared_string callback_number;
    if (extension != 0) {
        callback_number = account_name(extension);
    } else {
        callback_number = to_global_number(domain, 0, written_caller_number(cobj));
    }
    const shared_string target(target_account);
    // `active` is "true" when the target has no leg at this moment. check_auto_callback() reads
    // it: such a request is not started merely because the requester becomes free.
    const bool on_call = tables::legs.find(shared_string("ext"), target) != 0;
    table& requests = tables::autocallback;
    const int32_t row = requests.create(false);
    requests.set(row, shared_string("active"), shared_string(on_call ? "false" : "true"), true, false);
    // An outside caller leaves `fuser` empty. It reads as 0 in auto_callback_start(), which then
    // builds the caller's address from `number`.
    requests.set(row, shared_string("fuser"), extension != 0 ? extension_text : shared_string(), true, false);
    requests.set(row, shared_string("number"), callback_number, true, false);
    requests.set(row, shared_string("tuser"), target, true, false);
    requests.set(row, shared_string("ts"), time_ms::now().to_text(), true, false);
    requests.write_row(row, true);
    play_state(shared_string("callback_active"));
}

// Sends the call to the first cell phone of the target whose `out` is not "false"; later rows are
// not tried. If the target is no extension, the caller is not allowed, or no row qualifies, the
// call is left unchanged.
void attendant::call_target_cell()
{
    if (!is_extension(target_account))
        return;
    const shared_string caller = to_global_number(domain, 0, written_caller_number(cobj));
    if (!cell_phone_offer_allowed(domain, target_account, caller))
        return;
    for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(target_account))) {
        if (tables::cells.get(row, shared_string("out")).equals("false"))
            continue;
        const shared_string cell = tables::cells.get(row, shared_string("number"));
        // The row is kept in a local because cobj is zeroed before the outside call is built from
        // it.
        const int32_t call = cobj;
        set_call_owner(call, target_account, shared_string("extcall"), 0);
        cobj = 0;
        extcall trunk_call(call, 0);
        trunk_call.start(cell);
        return;
    }
}

void attendant::open_door()
{
    const shared_string url = get_account_setting(target_account, shared_string("door_url"));
    if (url.empty())
        return;
    // The name of the calling extension travels as the context of the request and comes back in
    // attendant_door_opener(), which uses it in the log line. The state of the call is not touched
    // here.
    const shared_string context = account_name(tables::legs.get(leg, shared_string("ext")).to_int());
    webclient_get_url(domain, context, url, attendant_door_opener);
}

} // namespace pbx
