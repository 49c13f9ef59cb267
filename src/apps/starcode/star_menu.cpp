// The call menu of a user who calls in from the cell phone: outside
// dialling, a call-back, the mailbox, the auto attendant, the call-back
// list and the balance; while the user has parked calls, taking them back,
// transfer, conference and bridging. Also the outbound call list's key.
//
// The user's parked calls are the "orbit" call objects whose `ia` is the
// user, lowest id first.
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/common/call_app.h"
#include "apps/flags/scheduled_calls.h"
#include "apps/starcode/star_code.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/dialplan/extcall.h"
#include "call/hangup.h"
#include "call/leg_usage.h"
#include "call/routing/dial.h"
#include "call/routing/route.h"
#include "call/tracking_state.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Call-backs of the menu wait this long after the hangup.
constexpr uint64_t starmenu_callback_delay_ms = 10000;

// Copies the ids into a vector, so that menu_key can count them, pick them by position and give
// the calls to new owners while it walks through them.
std::vector<int32_t> starmenu_parked(int32_t account)
{
    std::vector<int32_t> out;
    for (const int32_t call :
         tables::cobjs.list2(shared_string("type"), shared_string("orbit"), shared_string("ia"), shared_string(account)))
        out.push_back(call);
    return out;
}

// Reads a column as a number; the callers take 0 as "not set".
int32_t starmenu_slot(int32_t call, const char* column)
{
    return tables::cobjs.get(call, shared_string(column)).to_int();
}

// Keeps "*", "#" and an empty key out of the list states.
bool starmenu_number_key(const shared_string& key)
{
    return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9';
}

} // namespace

// The setting "callback" is one text with the numbers separated by spaces, and index 0 is the
// number at its head. An account that is not an extension gives an empty text.
shared_string callback_setting_field(int32_t account, int index)
{
    if (!is_extension(account))
        return shared_string();
    return get_account_setting(account, shared_string("callback")).field(index, ' ');
}

// Moves one parked call into the room and returns the name of a follow-up state, "trans" or
// "unavail". Both checks stand before the first change, so a call that cannot join stays parked as
// it was.
shared_string star_code::join_conference(int32_t parked, int32_t room)
{
    if (room == 0) {
        log_call_line(domain, log_category_app, 5, "Conference: No suitable conference room found");
        return shared_string("unavail");
    }
    const int32_t parked_leg = starmenu_slot(parked, "leg");
    if (parked_leg == 0) {
        log_call_line(domain, log_category_app, 5, "Conference: cobj %d does not have any primary leg", parked);
        return shared_string("unavail");
    }
    set_call_object_state(cobj, shared_string());
    // Just the primary leg goes into the room; the others are disconnected first, so they do not
    // come along when the owner changes.
    disconnect_other_legs(parked, parked_leg, 486, shared_string("Busy Here"));
    const shared_string port = tables::legs.get(parked_leg, shared_string("id"));
    post_dialog_state(parked_leg, port, shared_string(), false, false, false, shared_string(), 200,
                      shared_string("Ok"), false);
    post_set_moh(port, shared_string(), shared_string(), 0, -512);
    // The call must belong to the room before the conference object is built on it and joins.
    set_call_owner(parked, room, shared_string("conference"), 0);
    conference joined(parked);
    joined.join_room(account);
    return shared_string("trans");
}

// Offers two menus under the same digits, chosen by whether the user has parked calls. The list is
// read anew for each key, so the meaning of a digit follows calls that were parked or ended in the
// meantime.
void star_code::menu_key(const shared_string& key)
{
    const std::vector<int32_t> parked = starmenu_parked(account);
    if (parked.empty()) {
        const char first = key.empty() ? 0 : key.at(0);
        const int32_t call = cobj;
        if (first == '1') {
            // An unset "disa_cid" counts as yes; the text "false" alone turns it off, and then the
            // leg gets no extension and no usage is counted.
            const bool disa = !tables::domains.get(domain, shared_string("disa_cid")).equals("false");
            tables::cobjs.set(call, shared_string("disa"), shared_string(disa ? "true" : "false"), true, false);
            tables::legs.set(leg, shared_string("ext"), disa ? shared_string(account) : shared_string(), true, false);
            if (disa)
                usage_count_extension_legs(account);
            // The handover used throughout this menu: set the new owner, clear cobj, then start
            // the other application with the saved call number, so that two objects do not work on
            // one call.
            set_call_owner(call, account, shared_string("extcall"), 0);
            cobj = 0;
            extcall outside(call, 0);
            // The number is asked for directly if the setting is exactly "true"; unset or anything
            // else leads to the PIN first.
            if (tables::domains.get(domain, shared_string("trust_callerid")).equals("true"))
                outside.ask_for_number();
            else
                outside.ask_for_pin();
        } else if (first == '2') {
            const resultset cards = search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                                 shared_string("callingcards"));
            // Without a calling card account nobody could call back, so the key is ignored and the
            // caller stays in the menu.
            if (cards.empty())
                return;
            // Every card gets an entry with the same due time. A hangup at 5000 ms gives 15000.
            // The caller's number is read from the call and stored before the call is ended.
            const uint64_t due = time_ms::now().value + starmenu_callback_delay_ms;
            const shared_string caller =
                name_addr::from_text(tables::cobjs.get(call, shared_string("from"))).uri().number();
            const shared_string number = to_global_number(domain, 0, caller);
            for (const int32_t card : cards)
                scheduled_calls_add(due, card, shared_string("callback"), number, shared_string());
            hangup_call(call, 486, shared_string("Busy Here"), false);
        } else if (first == '3') {
            if (!has_mailbox(account))
                return;
            set_call_owner(call, account, shared_string("mailbox"), 0);
            set_diversion_unconditional(call, account);
            cobj = 0;
            mailbox box(call);
            box.answer(true, 0);
        } else if (first == '4') {
            // An attendant already chosen in i3 is preferred. If i3 is empty or no attendant, the
            // first one of the domain is taken, and with none at all the key does nothing.
            int32_t target = i3.to_int();
            if (target == 0 || !is_attendant(target)) {
                target = 0;
                for (const int32_t a : search_users(shared_string("domain"), shared_string(domain),
                                                    shared_string("type"), shared_string("attendants"))) {
                    target = a;
                    break;
                }
            }
            if (target == 0)
                return;
            set_call_owner(call, target, shared_string("attendant"), 0);
            cobj = 0;
            attendant desk(call);
            desk.start(0, true, 0);
        } else if (first == '5') {
            if (!callback_setting_field(account, 0).empty())
                set_state(shared_string("cblist"));
        } else if (first == '6') {
            // An empty credit is what blocks the key; a credit of zero that is written out still
            // leads to the balance.
            if (!tables::users.get(account, shared_string("credit")).empty())
                set_state(shared_string("rb"));
        }
        return;
    }
    const int32_t count = int32_t(parked.size());
    if (key.equals("0")) {
        const int32_t first = parked.front();
        const int32_t own_leg = leg;
        // The code gets the number of the user's own leg appended, so with leg 12 the dialled text
        // ends in 12. It is dialled on the parked call, which thereby asks to be connected to this
        // leg.
        shared_string number = tables::domains.get(domain, shared_string("code_connect"));
        number.append(shared_string(own_leg));
        // The menu's call takes over the leg of the parked call and the type kept in its i8. Both
        // are read before dial_number changes the parked call.
        tables::cobjs.set(cobj, shared_string("leg"), tables::cobjs.get(first, shared_string("leg")), false, false);
        tables::cobjs.set(cobj, shared_string("type"), tables::cobjs.get(first, shared_string("i8")), true, false);
        dial_number(account, get_dial_plan(account), first, number);
    } else if (key.equals("1")) {
        i1 = shared_string();
        // Asks for a number to call; "cmt" below asks for a transfer target and is offered with
        // exactly one parked call, so there is no doubt which one is meant.
        set_state(shared_string("cmd"));
    } else if (key.equals("2") && count == 1) {
        i1 = shared_string();
        set_state(shared_string("cmt"));
    } else if (key.equals("3") && count > 1) {
        const int32_t call = cobj;
        dial_number(account, get_dial_plan(account), call, tables::domains.get(domain, shared_string("code_conf")));
        // The conference code leaves the call in the room it chose.
        const int32_t room = starmenu_slot(call, "iu");
        if (room != 0 && is_conference(room))
            for (const int32_t p : parked)
                join_conference(p, room);
        // A type other than "starcode" shows that the conference code has given the call to
        // another application, so this object lets go of it.
        if (!tables::cobjs.get(call, shared_string("type")).equals("starcode"))
            cobj = 0;
    } else if (key.equals("4") && count == 2) {
        // With exactly two parked calls, the first gets an owner that is no longer an orbit, and
        // then the primary legs of both are connected.
        set_call_owner(parked[0], account, shared_string("starcode"), 0);
        drop_after_connect(parked[1], starmenu_slot(parked[0], "leg"), starmenu_slot(parked[1], "leg"));
        set_state(shared_string("cmbs"));
    } else if (key.equals("4") && count > 2) {
        // With three or more it is open which two are meant, so nothing is connected.
        set_state(shared_string("cmbf"));
    }
}

// Collects a number for "cmd" (a new call) or "cmt" (a transfer) in i1. "#" sends it, and "#"
// without digits is ignored.
void star_code::menu_number_key(const shared_string& key)
{
    stop_prompt();
    if (key.equals("#")) {
        if (i1.empty())
            return;
        const shared_string number = to_global_number(domain, 0, i1);
        const int32_t call = cobj;
        if (state.equals("cmd")) {
            // The outgoing call should carry the user's own address, so it has to be in place
            // before the number is dialled.
            tables::cobjs.set(call, shared_string("from"), account_name_addr(account), true, false);
            cobj = 0;
            dial_number(account, get_dial_plan(account), call, number);
            return;
        }
        // The call that is transferred is the user's lowest parked call,
        // the one the menu counted.
        const std::vector<int32_t> parked = starmenu_parked(account);
        // The parked call may have ended while the number was typed; then nothing is dialled, but
        // the menu still starts again.
        if (!parked.empty())
            dial_number(account, get_dial_plan(account), parked.front(), number);
        tables::cobjs.set(call, shared_string("from"), tables::cobjs.get(call, shared_string("to")), true, false);
        cobj = 0;
        // A new object runs the menu code on the same call, and cobj was cleared above so that
        // this one no longer owns it.
        star_code menu(call);
        menu.process(tables::domains.get(domain, shared_string("code_cm")), true);
        return;
    }
    // After digits, "*" cancels and returns to the menu. As the first key it is appended instead,
    // so a number such as *12 can be typed.
    if (key.equals("*") && !i1.empty()) {
        i1 = shared_string();
        set_state(shared_string("cm"));
        return;
    }
    i1.append(key);
}

void star_code::menu_list_key(const shared_string& key)
{
    if (!starmenu_number_key(key))
        return;
    if (state.equals("ob")) {
        // In "ob" i1 carries the agent group and not typed digits. A group that is gone or of
        // another kind makes the key do nothing.
        const int32_t group = i1.to_int();
        if (key.equals("1") && group > 0 && is_acd(group)) {
            // The agent is taken off the pending list before the group gets the call, as the
            // answer has now been given.
            acd_pending_callup_agents.erase(account);
            // The agent group takes the call over from here.
            const int32_t call = cobj;
            cobj = 0;
            acd_outbound_call_of_call(call, group, account, true);
        }
        return;
    }
    if (key.equals("0")) {
        const shared_string number = db_neighbours.normalize_phone_number(domain, callback_setting_field(account, 0));
        const int32_t call = cobj;
        cobj = 0;
        dial_number(account, get_dial_plan(account), call, number);
    } else if (key.equals("1")) {
        i1 = shared_string();
        set_state(shared_string("cmd"));
    } else if (key.equals("2") || key.equals("3")) {
        // Key 2 moves the first number to the end and key 3 drops it. From "100 200 300", key 2
        // makes "200 300 100" and key 3 makes "200 300". With a single number the rest is empty,
        // no space is added, and key 2 leaves the list as it was.
        const shared_string list = get_account_setting(account, shared_string("callback"));
        shared_string rest = list.rest(1, ' ').trim_set(shared_string(" "));
        if (key.equals("2")) {
            const shared_string first = list.field(0, ' ');
            if (!rest.empty() && !first.empty())
                rest.append(" ");
            rest.append(first);
        }
        set_account_setting(account, shared_string("callback"), rest);
        // Entering the state again makes the number now at the head the one that key 0 dials.
        set_state(shared_string("cblist"));
    }
}

} // namespace pbx
