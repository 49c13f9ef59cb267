// A target that cannot take the call: do-not-disturb, busy handling, the
// offer to camp on, the call-back list of an extension, and the pending
// camp-on requests (table "autocallback", memory only) with the start of
// their call-backs once both parties are free.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/outbound.h"
#include "call/neighbours.h"
#include "core/call_id.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_camp_enabled = 256;

shared_string busy_setting(int32_t account, const char* name)
{
    return get_account_setting(account, shared_string(name));
}

// The domain's camp_enabled, else the system's.
shared_string camp_enabled(int32_t domain)
{
    const shared_string own = tables::domains.get(domain, shared_string("camp_enabled"));
    return own.empty() ? settings_store_read(setting_camp_enabled) : own;
}

// Account 0 stands for an outside party and counts as free, which lets check_auto_callback() start
// requests whose `fuser` is empty.
bool on_a_call(int32_t account)
{
    return account != 0 && tables::legs.find(shared_string("ext"), shared_string(account)) != 0;
}

// Whether the account is on a call other than this one. The legs that rang
// it for this call, the one that failed among them, do not make it busy: an
// extension that did not answer is free, and offering its caller a call-back
// for when it is free would leave the caller waiting on an offer.
bool on_another_call(int32_t account, int32_t call)
{
    if (account == 0)
        return false;
    // A leg's `ref` is the row of its call object. For call 12, an extension whose legs all have
    // ref 12 is not busy, while a single leg with ref 15 makes it busy.
    for (const int32_t leg : tables::legs.list(shared_string("ext"), shared_string(account)))
        if (tables::legs.get(leg, shared_string("ref")).to_int() != call)
            return true;
    return false;
}

// Counts everything that could ring for the account: registrations, teams and push tokens. The sum
// is taken before the contacts are released.
int32_t live_contact_count(int32_t account)
{
    account_contacts contacts;
    get_account_contacts(contacts, account);
    const int32_t n = contacts.registrations.size() + contacts.teams.size() + contacts.push_tokens.size();
    account_contacts_release(contacts);
    return n;
}

} // namespace

bool extension_dnd_active(int32_t account, int32_t caller)
{
    // Any value but "true", the empty one included, means do-not-disturb is off. The exceptions
    // below are looked at only for a known caller.
    if (!get_account_setting(account, shared_string("dnd")).equals("true"))
        return false;
    if (caller == 0)
        return true;
    if (call_control.check_permission(account, caller, shared_string("disturb"), 0))
        return false;
    const int32_t domain = account_domain(account);
    // Both conditions are needed: a class-room extension outside a class-room domain keeps its
    // do-not-disturb.
    if (tables::domains.get(domain, shared_string("callclassroom")).equals("true") &&
        get_account_setting(account, shared_string("euse")).equals("class"))
        return false;
    return true;
}

int32_t adrbook_find_number(int32_t domain, int32_t user, const shared_string& number)
{
    const shared_string columns[] = {shared_string("number"), shared_string("mobile"), shared_string("fax")};
    table& adrbook = tables::adrbook;
    // The user's three columns are all searched before any shared entry, so a private fax match
    // wins over a shared number match. User 0 goes straight to the shared entries.
    if (user != 0)
        for (const shared_string& column : columns)
            if (const int32_t row = adrbook.find2(column, number, shared_string("user"), shared_string(user)))
                return row;
    for (const shared_string& column : columns)
        if (const int32_t row = adrbook.find3(column, number, shared_string("domain"), shared_string(domain),
                                              shared_string("user"), shared_string()))
            return row;
    return 0;
}

// ---- busy handling ----

bool attendant::camp_on_allowed(int32_t call, int32_t caller_leg, int32_t domain_id, int32_t target)
{
    if (camp_enabled(domain_id).equals("false"))
        return false;
    const shared_string number = attendant_caller_number(call, domain_id);
    if (number.empty())
        return false;
    const int32_t entry = adrbook_find_number(account_domain(target), target, number);
    // With no entry this reads row 0, so the type counts only together with the entry != 0 tests
    // below.
    const shared_string type = tables::adrbook.get(entry, shared_string("type"));
    if (entry != 0 && type.equals("black")) {
        log_call_line(domain_id, log_category_app, 5, "Caller %s is on the black list, not allowing camp on", number);
        return false;
    }
    if (entry != 0 && type.equals("white")) {
        log_call_line(domain_id, log_category_app, 5, "Caller %s is on the white list, allowing camp on", number);
        return true;
    }
    if (find_cell_phone_owner(domain_id, number) != 0) {
        log_call_line(domain_id, log_category_app, 5, "Caller %s is known cell phone, allowing camp on", number);
        return true;
    }
    // What remains is decided by the leg: internal callers may camp on, unknown outside callers
    // may not.
    return tables::legs.get(caller_leg, shared_string("ext")).to_int() != 0;
}

namespace {

// Sends the missed-call mail for the target and marks the call's `tr` as "missed". A call without
// a target account is left unmarked.
void missed_call(int32_t call, int32_t target)
{
    if (target == 0)
        return;
    apps_neighbours.email_missed_call(target, call);
    tables::cobjs.set(call, shared_string("tr"), shared_string("missed"), false, false);
}

} // namespace

// Handles a busy target in a fixed order: busy on busy, forwarding on busy, the call-back offer,
// the mailbox, and finally 486. The first step that applies ends the method, so a `bob` of "true"
// also switches off forwarding and the mailbox for this case.
void attendant::busy()
{
    clear_call_timers(cobj, true);
    if (busy_setting(target_account, "bob").equals("true")) {
        log_call_line(domain, log_category_app, 7, "Attendant: Busy on busy");
        finish(shared_string("busy"), 486, shared_string("Busy Here"));
        return;
    }
    const shared_string cfb = attendant_forwarding(domain, target_account, leg, "cfb");
    if (!cfb.empty()) {
        redirect(cfb, shared_string("user-busy"));
        return;
    }
    // Both parts are needed: a call-back waits for the target to become free, which makes sense
    // only while it is on some other call.
    if (on_another_call(target_account, cobj) && camp_on_allowed(cobj, leg, domain, target_account)) {
        set_call_state(cobj, call_state_connected);
        play_state(shared_string("ask_cb"));
        return;
    }
    // Reached only when the call was neither forwarded nor offered a call-back, but before the
    // mailbox, so a call that ends in the mailbox is marked as missed too.
    missed_call(cobj, target_account);
    if (has_mailbox(target_account)) {
        to_mailbox(shared_string("0"));
        return;
    }
    log_call_line(domain, log_category_app, 7, "Attendant: No mailbox on busy, disconnecting");
    finish(shared_string("busy"), 486, shared_string("Busy Here"));
}

// Works like busy() for a target that does not accept the call, with other choices: it follows
// `cfa` instead of `cfb`, ignores `bob`, offers the call-back in the "ask_cb2" state and ends with
// 480 instead of 486.
void attendant::busy_handling()
{
    clear_call_timers(cobj, true);
    const shared_string cfa = attendant_forwarding(domain, target_account, leg, "cfa");
    if (!cfa.empty()) {
        redirect(cfa, shared_string("unknown"));
        return;
    }
    if (on_another_call(target_account, cobj) && camp_on_allowed(cobj, leg, domain, target_account)) {
        set_call_state(cobj, call_state_connected);
        play_state(shared_string("ask_cb2"));
        return;
    }
    // This test differs from has_mailbox(): only "false" excludes the mailbox here, so an
    // extension with `mb_enable` set to "fax" still gets the call. On this path the call is not
    // marked as missed.
    if (is_extension(target_account) && !busy_setting(target_account, "mb_enable").equals("false")) {
        to_mailbox(shared_string("0"));
        return;
    }
    missed_call(cobj, target_account);
    log_call_line(domain, log_category_app, 3, "Busy: Not accepting this call");
    finish(shared_string("busy"), 480, shared_string("Temporarily Unavailable"));
}

// The call is marked as missed before the forwarding is looked up, so this also holds for a call
// that is then redirected. Without a destination the caller gets the "blocked" state; neither a
// call-back nor the mailbox is tried.
void attendant::forward_on_busy()
{
    missed_call(cobj, target_account);
    const shared_string cfb = attendant_forwarding(domain, target_account, leg, "cfb");
    if (!cfb.empty()) {
        redirect(cfb, shared_string("user-busy"));
        return;
    }
    play_state(shared_string("blocked"));
}

// Adds the caller's number, as written in From, to the blank-separated `callback` setting of the
// extension in the call's `ia` column. A number already listed is not added again, but the setting
// is written and "callback_added" played all the same.
void attendant::add_callback()
{
    const int32_t extension = tables::cobjs.get(cobj, shared_string("ia")).to_int();
    const shared_string number = written_caller_number(cobj);
    shared_string list = busy_setting(extension, "callback");
    bool listed = false;
    for (int n = 0; !listed; ++n) {
        // A single empty field does not end the scan, only two in a row do. In a list with a
        // doubled blank between 201 and 305, field 1 is empty but field 2 is 305, so the search
        // goes on and still finds 305.
        const shared_string entry = list.field(n, ' ');
        if (entry.empty() && list.field(n + 1, ' ').empty())
            break;
        listed = !entry.empty() && entry.equals(number);
    }
    if (list.empty())
        list = number;
    else if (!listed) {
        list.append(" ");
        list.append(number);
    }
    set_account_setting(extension, shared_string("callback"), list);
    play_state(shared_string("callback_added"));
}

// ---- camp-on requests ----

int32_t auto_callback_find(int32_t account, bool as_requester)
{
    table& requests = tables::autocallback;
    const shared_string column(as_requester ? "fuser" : "tuser");
    // Each round deletes the row it rejects, so the search ends.
    for (;;) {
        const int32_t row = requests.find(column, shared_string(account));
        if (row == 0)
            return 0;
        const shared_string enabled = camp_enabled(account_domain(account));
        bool expired = enabled.equals("false");
        // Only a numeric `camp_enabled` sets an age limit; an empty value or a word such as "true"
        // lets requests live on without one.
        if (!expired && !enabled.empty() && enabled.is_number()) {
            const time_ms made = time_ms::parse(requests.get(row, shared_string("ts")));
            // The times are in milliseconds and the division drops the fraction. With
            // `camp_enabled` "600", a request made 600999 ms ago gives 600 and is still valid; at
            // 601000 ms it gives 601 and is deleted.
            const int64_t passed = (int64_t(time_ms::now().value) - int64_t(made.value)) / 1000;
            expired = passed > enabled.to_int();
        }
        if (!expired)
            return row;
        requests.remove(row);
    }
}

// Looks at the account in both roles, first as the extension waited for, then as the requester. At
// most one request is started per call, and if the first one's requester is busy, the second role
// still gets its chance.
void check_auto_callback(int32_t account)
{
    table& requests = tables::autocallback;
    const int32_t waiting = auto_callback_find(account, false);
    if (waiting != 0 && !on_a_call(requests.get(waiting, shared_string("fuser")).to_int())) {
        auto_callback_start(waiting);
        return;
    }
    const int32_t made = auto_callback_find(account, true);
    // A request stored with `active` "true" is passed over here and starts only through the branch
    // above, when the check runs for the extension waited for.
    if (made == 0 || requests.get(made, shared_string("active")).equals("true") ||
        on_a_call(requests.get(made, shared_string("tuser")).to_int()))
        return;
    auto_callback_start(made);
}

void auto_callback_start(int32_t row)
{
    table& requests = tables::autocallback;
    // Everything needed is read before any removal, since the row is gone by the time the call
    // starts.
    const int32_t requester = requests.get(row, shared_string("fuser")).to_int();
    const int32_t camped_on = requests.get(row, shared_string("tuser")).to_int();
    const shared_string number = requests.get(row, shared_string("number"));
    const shared_string to = account_name_addr(camped_on);
    if (requester == 0) {
        // The request is used up before the call is placed, so a later check cannot start it a
        // second time.
        requests.remove(row);
        sip_uri uri;
        make_sip_uri(uri, number, account_domain(camped_on));
        apps_neighbours.camp_call_start(camped_on, make_call_id(), name_addr::from_uri(uri).to_string(), to, number,
                                        true);
        return;
    }
    // Returning without removing anything keeps the request, so a later check can try again once
    // the requester has a contact and no active do-not-disturb. The extension camped on is passed
    // as the caller, so its "disturb" permission counts.
    if (extension_dnd_active(requester, camped_on) || live_contact_count(requester) == 0)
        return;
    const shared_string a(requester), b(camped_on);
    // One call serves both directions: if 201 camps on 305 and 305 on 201, both requests go, along
    // with duplicates of either. Otherwise the same two parties would be connected again later.
    requests.remove_where2(shared_string("fuser"), a, shared_string("tuser"), b);
    requests.remove_where2(shared_string("fuser"), b, shared_string("tuser"), a);
    apps_neighbours.camp_call_start(camped_on, make_call_id(), account_name_addr(requester), to,
                                    account_name(requester), false);
}

} // namespace pbx
