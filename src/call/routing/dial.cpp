#include "call/routing/dial.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/dialplan/agent_plans.h"
#include "call/dialplan/colines.h"
#include "accounts/number_forms.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/emergency.h"
#include "call/dialplan/extcall.h"
#include "call/routing/ring.h"
#include "call/routing/star_codes.h"
#include "call/tracking_state.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "presence/feature_neighbours.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

shared_string dial_domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

shared_string dial_call_column(int32_t call, const char* column)
{
    return tables::cobjs.get(call, shared_string(column));
}

void set_call_column(int32_t call, const char* column, const shared_string& value)
{
    tables::cobjs.set(call, shared_string(column), value, false, false);
}

bool dial_begins_with(const shared_string& text, const shared_string& code)
{
    return !code.empty() && text.left(code.length()).equals(code);
}

bool equals_code(const shared_string& text, const shared_string& code) { return !code.empty() && text.equals(code); }

// The display name of an address-book row: first name, a blank and name,
// without blanks, tabs and line ends around it.
shared_string address_book_display(int32_t row)
{
    const shared_string first = tables::adrbook.get(row, shared_string("first"));
    const shared_string name = tables::adrbook.get(row, shared_string("name"));
    shared_string display = first;
    display.append(' ');
    display.append(name);
    return display.trim_set(shared_string(" \t\r\n"));
}

// Whether the number is one of the account's fax numbers (its setting
// "fax", blank-separated, each in the domain's normal form).
bool is_fax_number(int32_t account, int32_t domain, const shared_string& number)
{
    const shared_string list = get_account_setting(account, shared_string("fax"));
    const std::string_view v = view_of(list);
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find(' ', start);
        if (end == std::string_view::npos)
            end = v.size();
        if (end > start) {
            const shared_string entry(v.data() + start, int(end - start));
            if (db_neighbours.normalize_phone_number(domain, entry).equals(number))
                return true;
        }
        start = end + 1;
    }
    return false;
}

// The call port reference of a leg; empty for none.
shared_string port_of(int32_t leg) { return leg == 0 ? shared_string() : tables::legs.get(leg, shared_string("id")); }

// The working values of one dialling pass.
struct dial_pass {
    int32_t account = 0;
    int32_t call = 0;
    int32_t domain = 0;
    int32_t leg = 0;
    shared_string dialled;
    shared_string target;
    int32_t emergency = -1;
};

void set_owner(const dial_pass& d, int32_t owner, const char* type, int32_t alias)
{
    set_call_owner(d.call, owner, shared_string(type), alias);
}

void divert_to_mailbox(const dial_pass& d, int32_t mailbox)
{
    shared_string diversion("<");
    diversion.append(account_uri(mailbox));
    diversion.append(">;reason=\"unconditional\"");
    set_call_column(d.call, "diversion", diversion);
}

// The star-code step of an account's call; true when the call has been
// taken care of. Otherwise the target may have changed to the number the
// code stands for.
bool dial_star_code(dial_pass& d)
{
    const bool star = !d.dialled.empty() && is_star_code_number(d.domain, d.dialled, d.emergency) &&
                      is_extension(d.account);
    if (!star) {
        // Remembered for the redial code, even for an empty number.
        if (is_extension(d.account))
            set_account_setting(d.account, shared_string("call_redial"), dial_call_column(d.call, "to"));
        return false;
    }
    log_call_line(d.domain, log_category_app, 8, "Dialing star code %s", d.dialled);
    star_code_result result = star_code_number(d.call, d.account, d.domain, d.dialled);
    if (result.handed_over)
        return true;
    if (result.speed_dial && d.emergency >= 0)
        emergency_call(d.call, d.leg, d.domain, d.account, d.emergency, result.number);
    if (result.number.empty()) {
        if (d.emergency < 0 && handle_star_code(d.call, d.leg, d.account, d.domain, d.dialled))
            return true;
    } else
        d.target = result.number;
    return false;
}

// A mailbox prefix, else an outside number through a trunk call leg.
void dial_outside(const dial_pass& d)
{
    shared_string value;
    const int32_t mailbox = call_applications.attendant_mailbox_prefix(d.domain, d.target, value, d.account);
    if (mailbox != 0) {
        set_owner(d, mailbox, "mailbox", 0);
        divert_to_mailbox(d, mailbox);
        tables::cobjs.write_row(d.call, false);
        call_applications.mailbox_answer(d.call, value);
        if (d.leg != 0)
            post_dialog_cid(port_of(d.leg), account_name_addr(mailbox));
        return;
    }

    // An agent's outside call counts for its agent group when the domain
    // assigns such calls to the group.
    const int32_t group = tables::users.get(d.account, shared_string("acdani")).to_int();
    if (group != 0 && is_acd(group) && is_extension(d.account) && account_domain(group) == d.domain &&
        feature_neighbours.acd_agent_logged_in(d.account, group) &&
        dial_domain_column(d.domain, "assign_to_acd").equals("true")) {
        set_owner(d, group, "extcall", 0);
        set_call_column(d.call, "ia", shared_string(d.account));
    } else
        set_owner(d, d.account, "extcall", 0);
    tables::cobjs.write_row(d.call, false);
    extcall(d.call, 0).start(d.target);

    const shared_string global = to_global_number(d.domain, 0, d.target);
    name_addr called =
        name_addr::from_uri(sip_uri::from_parts(shared_string("sip"), global_to_local_number(d.domain, global),
                                                domain_name(d.domain)));
    const int32_t entry = call_neighbours.adrbook_find_number(d.domain, d.account, global);
    if (entry != 0)
        called.set_display_name(address_book_display(entry));
    if (d.leg != 0)
        post_dialog_cid(port_of(d.leg), called.to_string());
}

// Park orbit: dialling it parks the call there, or picks up the call
// parked there by another.
void dial_orbit(const dial_pass& d, int32_t orbit)
{
    if (d.account == 0)
        return;
    log_call_line(d.domain, log_category_app, 5, "Park or retrieve park orbit %s", d.target);
    const int32_t parked = tables::cobjs.find(shared_string("iu"), shared_string(orbit));
    const bool other = parked != 0 && parked != d.call;
    const shared_string code = dial_domain_column(d.domain, other ? "code_retrieve" : "code_park");
    handle_star_code(d.call, d.leg, d.account, d.domain, shared_string::concat(code, d.dialled));
}

// The internal account reached through the alias row.
void dial_account(const dial_pass& d, int32_t target, int32_t alias)
{
    if (d.account != 0) {
        const int32_t held = tables::colines.find(shared_string("user"), shared_string(d.account));
        if (held != 0)
            coline_release(held);
    }

    // The caller sees whom it calls.
    const shared_string port = port_of(d.leg);
    if (d.leg != 0) {
        if (is_extension(tables::legs.get(d.leg, shared_string("ext")).to_int()))
            post_dialog_cid(port, account_name_addr(target));
        else {
            const shared_string number =
                global_to_local_number(d.domain, to_global_number(d.domain, 0, account_ani(target)));
            post_dialog_cid(port, name_addr::from_uri(sip_uri::from_parts(shared_string("sip"), number,
                                                                          domain_name(d.domain)))
                                      .to_string());
        }
    }

    const shared_string type = tables::users.get(target, shared_string("type"));
    call_application_services& apps = call_applications;
    if (type.equals("extensions")) {
        if (is_fax_number(target, d.domain, d.target)) {
            set_owner(d, target, "mailbox", 0);
            divert_to_mailbox(d, target);
            tables::cobjs.write_row(d.call, false);
            apps.mailbox_start(d.call);
        } else {
            set_owner(d, 0, "attendant", alias);
            apps.attendant_start(d.call, target, 0, alias);
        }
    } else if (type.equals("attendants")) {
        set_owner(d, target, "attendant", alias);
        apps.attendant_start(d.call, 0, 1, 0);
    } else if (type.equals("callingcards")) {
        set_owner(d, target, "extcall", alias);
        extcall(d.call, 0).start(shared_string());
    } else if (type.equals("hunts")) {
        set_owner(d, target, "hunt", alias);
        apps.hunt_start(d.call, shared_string());
    } else if (type.equals("conferences")) {
        set_owner(d, target, "conference", alias);
        apps.conference_start(d.call);
    } else if (type.equals("orbits"))
        dial_orbit(d, target);
    else if (type.equals("hoots")) {
        set_owner(d, target, "hoot", alias);
        apps.hoot_start(d.call);
    } else if (type.equals("acds")) {
        set_owner(d, target, "acd", alias);
        apps.acd_start(d.call);
    } else if (type.equals("srvflags")) {
        set_owner(d, target, "srvflag", 0);
        apps.service_flag_start(d.call);
    } else if (type.equals("ivrnodes")) {
        set_owner(d, target, "ivrnode", alias);
        apps.ivr_node_start(d.call);
    } else if (type.equals("alerts")) {
        set_owner(d, target, "alert", alias);
        apps.alert_start(d.call);
    } else
        hangup_call(d.call, 404, shared_string("Not Found"), false);
}

} // namespace

void dial_number(int32_t account, int32_t dial_plan, int32_t call, const shared_string& number)
{
    dial_pass d;
    d.account = account;
    d.call = call;
    d.dialled = number;
    d.target = number;
    d.domain = dial_call_column(call, "domain").to_int();
    tables::cobjs.set(call, shared_string("dialplan"), shared_string(dial_plan), false, false);
    if (account == 0)
        log_call_line(d.domain, log_category_app, 4, "Dial number %s", number);
    else
        // A plan is named by its name, a nameless one by its row; a call
        // without a plan says so.
        log_for_call(d.domain, log_category_app, 4, [&] {
            const shared_string plan =
                dial_plan > 0 ? tables::dial_plan.get(dial_plan, shared_string("name")) : shared_string();
            shared_string text;
            if (!plan.empty())
                return format_text(text, "Dial number %s from user %s and dial plan %s", 3, format_arg_string(number),
                                   format_arg_string(account_name(account)), format_arg_string(plan));
            if (dial_plan > 0 && tables::dial_plan.exists(dial_plan))
                return format_text(text, "Dial number %s from user %s and dial plan %d (without a name)", 3,
                                   format_arg_string(number), format_arg_string(account_name(account)),
                                   format_arg_int(dial_plan));
            return format_text(text, "Dial number %s from user %s and no dial plan", 2, format_arg_string(number),
                               format_arg_string(account_name(account)));
        });
    if (redirect_limit_reached(call)) {
        hangup_call(call, 482, shared_string("Loop Detected"), false);
        return;
    }

    // The call starts over: no timing state, no other party, no music.
    set_call_object_state(call, shared_string());
    d.leg = dial_call_column(call, "leg").to_int();
    disconnect_other_legs(call, d.leg, 486, shared_string("Busy Here"));
    if (d.leg != 0)
        post_set_moh(port_of(d.leg), shared_string(), shared_string(), 0, -4);

    if (account != 0 && dial_star_code(d))
        return;

    if (d.emergency < 0) {
        const account_alias found = find_alias_in_domain(d.domain, d.target);
        if (found.account != 0) {
            dial_account(d, found.account, found.alias);
            return;
        }
    }
    dial_outside(d);
}

int32_t get_dial_plan(int32_t account)
{
    const int32_t domain = account_domain(account);
    int32_t plan = 0;
    if (is_extension(account)) {
        if (get_account_setting(account, shared_string("use_acd_dp")).equals("true") &&
            feature_neighbours.acd_agent_logged_in_any(account))
            return choose_agent_dialplan(account, domain);
        if (get_account_setting(account, shared_string("euse")).equals("hotel") &&
            get_account_setting(account, shared_string("checked_in")).equals("true")) {
            const bool level1 = get_account_setting(account, shared_string("access_level")).to_int() == 1;
            plan = dial_domain_column(domain, level1 ? "roomdp1" : "roomdp0").to_int();
        } else
            plan = tables::users.get(account, shared_string("dial_plan")).to_int();
    } else
        plan = tables::users.get(account, shared_string("dial_plan")).to_int();
    if (plan > 0 && tables::dial_plan.exists(plan))
        return plan;
    return dial_domain_column(domain, "default_dialplan").to_int();
}

bool redirect_limit_reached(int32_t call)
{
    const int32_t max_loop = ctrl_read_registry(setting_max_loop).to_int();
    const int32_t loop = dial_call_column(call, "loop").to_int();
    if (loop > max_loop) {
        log_call_line(dial_call_column(call, "domain").to_int(), log_category_app, 5,
                      "Too many redirections, configured %d, current %d", max_loop, loop);
        return true;
    }
    tables::cobjs.set(call, shared_string("loop"), shared_string(loop + 1), true, false);
    return false;
}

bool is_star_code_number(int32_t domain, const shared_string& number, int32_t& emergency_index)
{
    if (!number.empty() && number.at(0) == '*')
        return true;
    if (dial_begins_with(number, dial_domain_column(domain, "code_govm")))
        return true;
    if (equals_code(number, dial_domain_column(domain, "code_wakeup")) ||
        equals_code(number, dial_domain_column(domain, "code_credit")))
        return true;
    for (const char* column : {"code_intercom", "code_callcell", "code_ob"})
        if (dial_begins_with(number, dial_domain_column(domain, column)))
            return true;
    return find_emergency_number(domain, db_neighbours.normalize_phone_number(domain, number), emergency_index);
}

bool find_emergency_number(int32_t domain, const shared_string& number, int32_t& index)
{
    const shared_string list = dial_domain_column(domain, "e911");
    const std::string_view v = view_of(list);
    size_t start = 0;
    for (int32_t position = 0; start < v.size(); ++position) {
        size_t end = v.find(' ', start);
        if (end == std::string_view::npos)
            end = v.size();
        if (end == start)
            return false;
        const shared_string entry(v.data() + start, int(end - start));
        if (db_neighbours.normalize_phone_number(domain, entry).equals(number)) {
            index = position;
            return true;
        }
        start = end + 1;
    }
    return false;
}

void ring_dialled_extension(int32_t call, int32_t account, int32_t flag, int32_t)
{
    if (flag != 0 || account == 0)
        return;
    account_contacts contacts;
    get_account_contacts(contacts, account);
    const resultset rung = ring_extension(
        contacts, call, dial_call_column(call, "leg").to_int(), name_addr::from_text(dial_call_column(call, "from")),
        name_addr::from_text(dial_call_column(call, "to")), shared_string(), account, false, false);
    account_contacts_release(contacts);
    // The caller waits for the extension: its first ringing turns "noise"
    // into "ringing", which rings back to the caller.
    if (!rung.empty()) {
        tables::cobjs.set(call, shared_string("is"), shared_string("noise"), false, false);
        return;
    }
    // Nobody could be rung (no registration): the caller gets a final
    // answer at once instead of waiting without one.
    log_call_line(dial_call_column(call, "domain").to_int(), log_category_app, 5,
                  "Extension %d has no registration, call %d unavailable", account, call);
    hangup_call(call, 480, shared_string("Temporarily Unavailable"), false);
}

} // namespace pbx
