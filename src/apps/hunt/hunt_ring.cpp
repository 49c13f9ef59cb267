// Ringing the members of a hunt stage: who may ring, the round robin, the
// legs of desk phones, apps, cell phones, numbers and IVR nodes, and the
// stage timer.
#include <set>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "apps/attendant/attendant.h"
#include "apps/common/ring_identity.h"
#include "apps/hunt/hunt.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Member lists as ordered sets of names (byte-wise, duplicates merged,
// empty fields dropped).
using hunt_member_set = std::set<std::string>;

// Only blanks separate names; tabs and line ends are cut from the ends of each field. "501 502\r\n
// 501" gives {"501", "502"}. The order is that of text, not of numbers, so "1000" comes before
// "501".
hunt_member_set hunt_member_names(const shared_string& list)
{
    hunt_member_set names;
    const std::string text(list.data(), size_t(list.length()));
    size_t at = 0;
    // `at` ends one past the text length after the last field, which stops the loop. An empty text
    // takes one pass and adds nothing.
    while (at <= text.size()) {
        size_t blank = text.find(' ', at);
        if (blank == std::string::npos)
            blank = text.size();
        std::string name = text.substr(at, blank - at);
        const size_t first = name.find_first_not_of("\t\r\n");
        const size_t last = name.find_last_not_of("\t\r\n");
        if (first != std::string::npos)
            names.insert(name.substr(first, last - first + 1));
        at = blank + 1;
    }
    return names;
}

// The decimal ids of a blank-separated list, in order.
std::vector<int32_t> hunt_id_words(const shared_string& list)
{
    // Unlike the member sets, order and duplicates are kept: round_robin_choice relies on the most
    // recent choice being first.
    std::vector<int32_t> ids;
    const shared_string text = list.trim_set(shared_string(" \t\r\n"));
    for (int i = 0; !text.field(i, ' ').empty(); ++i)
        ids.push_back(text.field(i, ' ').to_int());
    return ids;
}

shared_string hunt_text(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// The caller's number in global form: the user part of the From URI, or
// the number of a "tel" URI.
shared_string hunt_caller_number(int32_t call, int32_t domain)
{
    return to_global_number(domain, 0,
                            name_addr::from_text(tables::cobjs.get(call, shared_string("from"))).uri().number());
}

// The contacts that ring: outside the working hours, without the app's
// push tokens and the registrations the app answered after a push.
void hunt_drop_app_contacts(account_contacts& contacts)
{
    // The registrations must be reduced first, while the list of app registrations is still
    // filled.
    contacts.registrations.erase_all(contacts.app_registrations);
    contacts.push_tokens = resultset();
    contacts.app_registrations = resultset();
}

int32_t hunt_contact_count(const account_contacts& contacts)
{
    return contacts.registrations.size() + contacts.teams.size() + contacts.push_tokens.size();
}

// Whether one of the extension's cell phones may be called out.
bool hunt_has_outgoing_cell(int32_t member)
{
    // A cell phone row is usable unless `out` is exactly "false"; an empty value permits the call.
    for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(member)))
        if (!tables::cells.get(row, shared_string("out")).equals("false"))
            return true;
    return false;
}

// No call object is owned by the IVR node.
bool hunt_node_idle(int32_t node) { return tables::cobjs.find(shared_string("iu"), shared_string(node)) == 0; }

} // namespace

// May replace `member` by the extension it forwards to, so callers must pass a copy and use the
// changed value from then on. The account may still be unreachable, which is checked separately.
bool hunt::member_allowed(int32_t& member) const
{
    if (get_account_setting(member, shared_string("dnd")).equals("true"))
        return false;
    const shared_string cfa = get_account_setting(member, shared_string("cfa"));
    // A forward counts only while its times and caller numbers match; otherwise the member is
    // treated as if he had none.
    if (!cfa.empty() &&
        attendant::time_condition(domain, member, get_account_setting(member, shared_string("cfa_times")), leg,
                                  get_account_setting(member, shared_string("cfa_numbers")))) {
        // Without `fra` at "true", a member with an active forward is left out of the group
        // altogether.
        if (!setting("fra").equals("true"))
            return false;
        const int32_t target = find_account(domain, cfa);
        // The target has to be an extension without "dnd". Its own forward is not followed, so
        // there is one hop at most and two members forwarding to each other cannot cause a loop.
        if (!is_extension(target) || get_account_setting(target, shared_string("dnd")).equals("true"))
            return false;
        member = target;
        return true;
    }
    return !get_account_setting(member, shared_string("euse")).equals("resident");
}

// Collects the members who could ring now, removes those chosen most recently, and takes the
// lowest account id of what is left. The group's own `state` setting holds the memory, as account
// ids with the latest choice first. Returns 0, with the memory unchanged, when nobody can ring.
int32_t hunt::round_robin_choice(const shared_string& list, bool no_cell_forking) const
{
    const bool internal_caller = !tables::legs.get(leg, shared_string("ext")).empty();
    std::set<int32_t> candidates;
    for (const std::string& name : hunt_member_names(list)) {
        const int32_t named = find_account(domain, hunt_text(name));
        if (is_extension(named)) {
            int32_t member = named;
            if (!member_allowed(member) || !extension_available(member, true, false, internal_caller))
                continue;
            const int32_t tested = hunt_contacts_account(member);
            account_contacts contacts;
            get_account_contacts(contacts, tested);
            const bool in_hours = cell_phone_in_hours(member);
            if (!in_hours) {
                log_call_line(domain, log_category_app, 8, "Extension %s is outside of working hours",
                              account_name(member));
                hunt_drop_app_contacts(contacts);
            }
            bool reachable = !contacts.registrations.empty();
            account_contacts_release(contacts);
            // A member without a registration still qualifies through his cell phone. "unreg" and
            // "true" are equal here, because the missing registration already fulfils "unreg".
            if (!reachable && !no_cell_forking && in_hours) {
                const shared_string cell_hunt = get_account_setting(member, shared_string("cell_hunt"));
                reachable = (cell_hunt.equals("unreg") || cell_hunt.equals("true")) &&
                            cell_phone_allowed(member, hunt_caller_number(cobj, domain)) &&
                            hunt_has_outgoing_cell(member);
            }
            // After a forward this is the target, so two members forwarding to the same extension
            // make one candidate.
            if (reachable)
                candidates.insert(member);
        } else if (named != 0 && is_ivrnode(named) && hunt_node_idle(named)) {
            candidates.insert(named);
        }
    }

    // The least recently chosen: drop the most recent ones while more than
    // one is left.
    const std::vector<int32_t> memory = hunt_id_words(setting("state"));
    // With candidates {17, 23, 41} and memory "17 23 41", 17 and 23 are dropped and 41 stays. An
    // account missing from the memory outlives those that are in it, so a new member gets his turn
    // early. Ids that are not candidates are erased without effect.
    for (size_t i = 0; i < memory.size() && candidates.size() > 1; ++i)
        candidates.erase(memory[i]);
    if (candidates.empty())
        return 0;

    const int32_t chosen = *candidates.begin();
    // The choice moves to the front and the others keep their order: "17 23 41" with 41 chosen
    // becomes "41 17 23". Skipping the old entry keeps each choice from being listed twice, and
    // accounts that cannot ring now keep their place.
    shared_string written{shared_string(chosen)};
    for (const int32_t entry : memory) {
        if (entry == chosen)
            continue;
        written.append(' ');
        written.append(shared_string(entry));
    }
    set_account_setting(account, shared_string("state"), written);
    return chosen;
}

// Moves the call from one stage to the next: ends the legs of `to_end`, rings `to_ring` and starts
// the stage timer. Returns true if a leg was started, an earlier one still lives or an IVR node
// took the call. False means that nobody rings.
bool hunt::ring_members(int stage, const shared_string& to_ring, const shared_string& to_end,
                        const shared_string& duration, bool missed)
{
    clear_call_timers(cobj, false);
    hunt_member_set ending = hunt_member_names(to_end);
    const bool no_cell_forking = setting("ncf").equals("true");
    const shared_string group_name = account_name(account);

    hunt_member_set ringing;
    // Round robin applies to stages 1 and 2; stage 3 rings its whole list. If there is no
    // candidate, the set stays empty, and only legs left from the stage before can keep the stage
    // alive.
    if (stage < 3 && setting("algo").equals("roundrobin")) {
        const int32_t chosen = round_robin_choice(to_ring, no_cell_forking);
        if (chosen != 0) {
            const shared_string name = account_name(chosen);
            ringing.emplace(name.data(), size_t(name.length()));
        }
    } else {
        ringing = hunt_member_names(to_ring);
    }

    // Members of both stages keep their legs.
    for (auto it = ringing.begin(); it != ringing.end();) {
        // A name in both lists leaves both sets, so its leg is neither ended nor rung again. With
        // "501 502" to ring and "501 503" to end, 501 rings on, 502 is started and 503 is ended.
        if (ending.erase(*it) != 0)
            it = ringing.erase(it);
        else
            ++it;
    }

    // The end of the stage before.
    bool alive = false;
    for (const int32_t member_leg : tables::legs.list(shared_string("ref"), shared_string(cobj))) {
        // The caller's leg hangs on the same call object. If it were not skipped, it would count
        // as alive and a stage without members would look as if it rang.
        if (member_leg == leg)
            continue;
        const shared_string party = tables::legs.get(member_leg, shared_string("party"));
        // Legs are matched by the listed name in `party`, not by account. `missed` only selects
        // the code the leg is ended with.
        if (ending.count(std::string(party.data(), size_t(party.length()))) != 0)
            hangup_leg(cobj, member_leg, missed ? 487 : 1487, shared_string("Request Terminated"));
        else if (tables::legs.get(member_leg, shared_string("state")).not_equals(leg_state_terminated))
            alive = true;
    }

    // This is a log entry and no limit; all of them are rung.
    if (ringing.size() > 3)
        log_call_line(domain, log_category_app, 3, "Hunt group %s wants to add %d members", group_name,
                      int32_t(ringing.size()));

    shared_string display;
    const int32_t alias = tables::cobjs.get(cobj, shared_string("il")).to_int();
    if (alias != 0)
        display = tables::user_alias.get(alias, shared_string("text"));
    // The text of the alias that was called wins over the group's own `display`, which also steps
    // in when the alias has no text.
    if (display.empty())
        display = setting("display");
    const shared_string mode = setting("from_header");
    const bool secure = tables::legs.get(leg, shared_string("sec")).equals("true");
    const bool internal_caller = !tables::legs.get(leg, shared_string("ext")).empty();
    const bool keep_identity = !mode.empty() && !mode.equals("original") && !mode.equals("id");

    int32_t started = 0;
    for (const std::string& listed : ringing) {
        const shared_string name = hunt_text(listed);
        const int32_t named = find_account(domain, name);
        // A name that is no account is dialled as an outside number, charged to no extension: the
        // leg gets a `party` but no `ext`.
        if (named == 0) {
            int32_t out = 0;
            if (start_outbound_call(out, cobj, leg, account, name, outbound_first_preference, false) ==
                outbound_started) {
                tables::legs.set(out, shared_string("party"), name, true, false);
                ++started;
            }
            continue;
        }
        if (is_ivrnode(named)) {
            if (!hunt_node_idle(named))
                continue;
            // An IVR node takes over the whole call. The other legs and the timers go first, then
            // the owner changes and the node starts. Members that come later in name order are not
            // rung, and no stage timer is set.
            disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
            clear_call_timers(cobj, false);
            set_call_owner(cobj, named, shared_string(call_type_ivrnode), 0);
            call_applications.ivr_node_start(cobj);
            // The call belongs to the node from here on, so this object gives up its reference to
            // it.
            cobj = 0;
            return true;
        }
        if (!is_extension(named)) {
            log_call_line(domain, log_category_app, 5, "Hunt %s: Account %s cannot be included in hunt group in domain %s",
                          group_name, name, domain_name(domain));
            continue;
        }
        int32_t member = named;
        if (!member_allowed(member) || !extension_available(member, true, false, internal_caller))
            continue;

        // Kept because `clip` belongs to the call and not to the member. It is written back after
        // ringing, so that each member starts from the same value.
        const shared_string clip = tables::cobjs.get(cobj, shared_string("clip"));
        const name_addr from = ring_display_name(domain, cobj, member, display, mode);
        const name_addr to =
            apply_adrbook_name(domain, member, name_addr::from_text(tables::cobjs.get(cobj, shared_string("to"))));

        account_contacts contacts;
        get_account_contacts(contacts, member);
        const bool in_hours = cell_phone_in_hours(member);
        if (!in_hours) {
            log_call_line(domain, log_category_app, 8, "Extension %s is outside of working hours", name);
            hunt_drop_app_contacts(contacts);
        }
        const int32_t contact_count = hunt_contact_count(contacts);
        if (contact_count != 0) {
            const resultset rung = ring_extension(contacts, cobj, leg, from, to,
                                                  tables::legs.get(leg, shared_string("ppi")), member, secure,
                                                  keep_identity);
            // `party` takes the name from the list even if a forward changed the member, since the
            // next stage compares it with the listed names.
            for (const int32_t rung_leg : rung)
                tables::legs.set(rung_leg, shared_string("party"), name, true, false);
            started += rung.size();
        }
        account_contacts_release(contacts);
        tables::cobjs.set(cobj, shared_string("clip"), clip, true, false);

        if (no_cell_forking || !in_hours) {
            log_call_line(domain, log_category_app, 8,
                          "Hunt %s: Cell phone forking is turned off. So no need to even check the extension's cell "
                          "phone settings",
                          group_name);
            continue;
        }
        const shared_string cell_hunt = get_account_setting(member, shared_string("cell_hunt"));
        // "true" rings the cell phone along with the other devices, "unreg" only when there are
        // none. Teams contacts and push tokens are in the count too, so a single push token is
        // enough to hold back an "unreg" cell phone.
        const bool wanted = cell_hunt.equals("true") || (cell_hunt.equals("unreg") && contact_count == 0);
        if (!wanted) {
            log_call_line(domain, log_category_app, 8, "Hunt %s: Do not include the cell phone for member %s, regs %d",
                          group_name, name, contact_count);
            continue;
        }
        if (!cell_phone_allowed(member, hunt_caller_number(cobj, domain))) {
            log_call_line(domain, log_category_app, 8,
                          "Hunt %s: Do not call the cell phone of member %s at this time, reg %d", group_name, name,
                          contact_count);
            continue;
        }
        bool cell_started = false;
        for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(member))) {
            if (tables::cells.get(row, shared_string("out")).equals("false"))
                continue;
            int32_t out = 0;
            // A cell phone that cannot be called is passed over and the member's remaining ones
            // are still tried.
            if (start_outbound_call(out, cobj, leg, account, tables::cells.get(row, shared_string("number")),
                                    outbound_first_preference, true) != outbound_started)
                continue;
            // The extension on the leg is what lets on_connected look up `cell_conn` and ask for a
            // key.
            tables::legs.set(out, shared_string("ext"), shared_string(member), false, false);
            usage_count_extension_legs(member);
            tables::legs.set(out, shared_string("party"), name, true, false);
            ++started;
            cell_started = true;
        }
        // Done once after the loop, when all the member's cell phone legs carry his extension.
        if (cell_started)
            calculate_dialog_state(member);
    }

    log_call_line(domain, log_category_app, 7, "Hunt %s: started %d calls", group_name, started);
    // Seconds become milliseconds, "20" giving 20000; the product is taken in 64 bits, as anything
    // above 2147483 seconds would overflow 32. An empty duration sets no timer, and the stage then
    // lasts until an answer or until its last member fails.
    if (duration.is_number())
        set_call_timer(cobj, int64_t(duration.to_int()) * 1000, shared_string("next_hunt"), shared_string());
    return started > 0 || alive;
}

} // namespace pbx
