/*
 * Keeps the last dialog list of each account and passes on its changes. calculate_dialog_state
 * builds a fresh list, compares it with the stored one and stores a difference under the next
 * version; then come the script hook, the dialog subscriptions, the steps for extensions or IVR
 * nodes, and finally the user state. set_call_owner moves a call between accounts and has both
 * recalculated. The stored map may change during a send, so entries are looked up again instead of
 * being held by reference.
 */
#include "presence/dialog_state.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "core/uuid.h"
#include "db/schema.h"
#include "presence/dialog_info.h"
#include "presence/dialog_lists.h"
#include "presence/dialog_neighbours.h"
#include "presence/live_contacts.h"
#include "presence/pickup_groups.h"
#include "presence/reg_control.h"
#include "presence/user_state.h"

namespace pbx {

std::map<int32_t, dialog_list> dialog_states;

namespace {

struct dialog_state_names_type {
    shared_string dialog{"dialog"}, code_intercom{"code_intercom"}, domain{"domain"}, tuser{"tuser"},
        event{"event"}, id{"id"}, active_calls{"active_calls"}, lync_username{"lync_username"},
        lync_uuid{"lync_uuid"}, iu{"iu"}, il{"il"}, type{"type"}, acd{"acd"}, terminated{"terminated"},
        redirected{"redirected"};
};

const dialog_state_names_type& dialog_state_names()
{
    static const dialog_state_names_type n;
    return n;
}

void log_state(int32_t domain, int level, const char* format, int32_t account)
{
    // Checked first, so a suppressed message costs no name lookup or formatting. The format must
    // take exactly one text argument.
    if (!log_domain_enabled(domain, log_category_app, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(account_name(account)));
    log_add_message_domain(domain, text, shared_string(), log_category_app, level);
}

// Sends the stored list to each subscription, in ascending row id order,
// each on its own copy cut down for its phone.
void notify_subscriptions(int32_t account, const resultset& rows)
{
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        // Looked up anew for each row, because a send may lead to a recalculation: later
        // subscribers then get the newest list, and a missing entry ends the loop.
        const auto stored = dialog_states.find(account);
        if (stored == dialog_states.end())
            return;
        dialog_list copy = stored->second;
        reduce_dialogs_for_phone(*it, copy);
        notify_dialog_subscription(account, *it, subscription_entity(*it), copy);
    }
}

} // namespace

bool dialog_party::operator==(const dialog_party& other) const
{
    return display.equals(other.display) && identity.equals(other.identity) && target.equals(other.target) &&
           tag.equals(other.tag);
}

// The user field takes no part, so a difference in user alone does not count as a change.
bool dialog_list_entry::operator==(const dialog_list_entry& other) const
{
    return id.equals(other.id) && cid.equals(other.cid) && dir.equals(other.dir) && state == other.state &&
           rendering == other.rendering && resume == other.resume && remote == other.remote && local == other.local;
}

void dialog_list::clear()
{
    entries.clear();
    body.clear();
}

// Position counts as well as content, and so do terminated entries that an earlier update left
// behind.
bool dialog_list::same_entries(const dialog_list& other) const { return entries == other.entries; }

// Takes over the fresh entries and appends those that vanished, marked terminated, so subscribers
// learn that they ended. Stored A, B and fresh B, C give B, C, A terminated; the next update drops
// A, because terminated entries are not carried on. The version is left to the caller.
void dialog_list::update(const dialog_list& fresh)
{
    std::vector<dialog_list_entry> ended;
    for (const dialog_list_entry& e : entries) {
        if (e.state == dialog_terminated)
            continue;
        bool kept = false;
        for (const dialog_list_entry& f : fresh.entries)
            if (f.id.equals(e.id)) {
                kept = true;
                break;
            }
        if (kept)
            continue;
        ended.push_back(e);
        ended.back().state = dialog_terminated;
    }
    entries = fresh.entries;
    for (dialog_list_entry& e : ended)
        entries.push_back(std::move(e));
    body.clear();
}

void calculate_dialog_state(int32_t account)
{
    const dialog_state_names_type& n = dialog_state_names();
    const int32_t domain = account_domain(account);
    dialog_list fresh;
    dialog_state_for_account_type(domain, account, fresh);

    auto stored = dialog_states.find(account);
    if (stored == dialog_states.end()) {
        log_state(domain, 7, "Calculate dialog state for user %s", account);
        stored = dialog_states.emplace(account, std::move(fresh)).first;
        // The increment below makes this 1, so a first calculation is sent even when its list is
        // empty.
        stored->second.version = 0;
    } else if (stored->second.same_entries(fresh)) {
        log_state(domain, 9, "Dialog state for user %s has not changed", account);
        // Unchanged entries skip the new version and all later steps, yet the pick-up watchers are
        // still refreshed.
        refresh_pickup_watchers(domain, account);
        return;
    } else {
        log_state(domain, 9, "Dialog state for user %s has changed", account);
        stored->second.update(fresh);
    }
    stored->second.version += 1;
    stored->second.body.clear();

    // From here on every outward call may recalculate this very account:
    // the entry is found again after each of them.
    dialog_neighbours.jsEmitDialogState(domain, account, dialog_states[account]);

    account_contacts own;
    message_waiting_targets(own, account, n.dialog);
    notify_subscriptions(account, own.registrations);

    if (is_extension(account)) {
        const shared_string code = tables::domains.get(domain, n.code_intercom);
        if (!code.empty()) {
            // Subscriptions may also name the intercom code followed by the account number: code
            // "*90" and account 17 give "*9017".
            shared_string intercom = code;
            intercom.append(shared_string(account));
            const int64_t now = ticks_now();
            resultset alive;
            const resultset rows =
                tables::registrations.list3(n.domain, shared_string(domain), n.tuser, intercom, n.event, n.dialog);
            for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
                if (registration_is_alive(*it, now))
                    alive.insert(*it);
            notify_subscriptions(account, alive);
        }

        refresh_pickup_watchers(domain, account);

        // The count is stored before the callback check: a callback that
        // starts a call recalculates, and its count must not be overwritten
        // by this older one.
        const int32_t row = tables::users.get(account, n.id).to_int();
        const int32_t active = account_active_calls(account);
        // Read before the new count is written, because only the step from busy to free starts the
        // callback check: 1 to 0 does, 0 to 0 does not.
        const bool was_busy = tables::extensions.get(row, n.active_calls).to_int() != 0;
        tables::extensions.set(row, n.active_calls, shared_string(active), false, false);
        if (active == 0 && was_busy)
            dialog_neighbours.check_auto_callback(account);

        // The identifier is made only while it is empty, so later calculations keep the same one.
        if (!get_account_setting(account, n.lync_username).empty() &&
            get_account_setting(account, n.lync_uuid).empty())
            set_account_setting(account, n.lync_uuid, format_uuid_v4(random_bytes(16)));

        dialog_neighbours.csta_notify_extension(account, dialog_states[account]);
    } else if (is_ivrnode(account)) {
        log_state(domain, 9, "IVR node dialog state has changed for %s", account);
        dialog_neighbours.csta_notify_ivr_node(account, dialog_states[account]);
    }

    send_user_state(account, domain);
}

// All columns are written before either account is recalculated, so the old owner's list no longer
// finds the call and the new owner's does. If the owner stays the same, nothing is recalculated,
// even when the type changes.
void set_call_owner(int32_t call, int32_t owner, const shared_string& type, int32_t reference)
{
    const dialog_state_names_type& n = dialog_state_names();
    table& t = tables::cobjs;
    const int32_t old_owner = t.get(call, n.iu).to_int();
    // Kept before the type is overwritten, since the report at the end depends on what the call
    // was.
    const shared_string old_type = t.get(call, n.type);
    t.set(call, n.iu, owner != 0 ? shared_string(owner) : shared_string(), false, false);
    t.set(call, n.il, reference != 0 ? shared_string(reference) : shared_string(), false, false);
    t.set(call, n.type, type, true, false);
    if (owner == old_owner)
        return;
    if (old_owner != 0)
        calculate_dialog_state(old_owner);
    if (owner != 0)
        calculate_dialog_state(owner);
    if (old_type.equals(n.acd))
        dialog_neighbours.acd_report_event(old_owner, call, n.terminated, n.redirected);
}

void set_diversion_unconditional(int32_t call, int32_t account)
{
    // The angle brackets separate parameters inside the URI from the reason parameter behind it.
    shared_string diversion("<");
    diversion.append(account_uri(account));
    diversion.append(">;reason=\"unconditional\"");
    tables::cobjs.set(call, shared_string("diversion"), diversion, true, false);
}

// The next calculation of an account finds no entry, so its version starts again at 1.
void clear_dialog_states() { dialog_states.clear(); }

const char* dialog_state_word(int32_t state)
{
    switch (state) {
    case dialog_trying:
        return "trying";
    case dialog_early:
        return "early";
    case dialog_confirmed:
        return "confirmed";
    // Covers dialog_terminated and any value without a case of its own.
    default:
        return "terminated";
    }
}

} // namespace pbx
